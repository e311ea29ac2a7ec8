// The probe of one file: does it begin with the UTF-8 byte order mark?
#pragma once

#include <cstddef>
#include <optional>

namespace bomscan {

/// The UTF-8 byte order mark, compared byte for byte.
inline constexpr unsigned char UTF8BOM[3] = {0xEF, 0xBB, 0xBF};

/// One entry of a directory's listing, as the listing saw it.
struct ListedFile {
  const char* name = nullptr;  ///< the bare name
  bool is_link = false;        ///< listed as a symbolic link
};

/// The steps of one file's probe, in the order they are made.
enum class ProbeStep { kOpen, kRead, kClose };

/// True when the bytes read from the start of a file are exactly UTF8BOM.
bool IsUTF8BOM(const unsigned char* bytes, std::ptrdiff_t count);

/// True when the named file starts with UTF8BOM; throws EInOutError if open, read or close fails.
bool FileHasBOM(const char* name);

/// FileHasBOM for an entry of a scan's listing; false for what is no regular file by now. A link
/// is followed once and its target read only if that is a regular file. Anything else put in the
/// entry's place since the listing (a FIFO, a terminal, a directory) is opened without blocking,
/// never read nor waited on, and gives false; only a device that can be read at an offset, which
/// only a privileged user can make, is read like a file.
bool ListedFileHasBOM(const ListedFile& file);

/// What the probe of a listed entry found: whether it starts with the mark, or which step failed.
struct ProbeOutcome {
  bool has_bom = false;
  int error = 0;                      ///< the system's error code of the failed step; 0 if none
  ProbeStep step = ProbeStep::kOpen;  ///< the step that failed, where one did
};

/// ListedFileHasBOM's finding, with the failure that it would throw returned instead.
ProbeOutcome ProbeListedFile(const ListedFile& file);

/// How a probe ahead of the scan reads the file it opened.
enum class AheadRead : unsigned char {
  kMayWait,     ///< as the scan's own probe, where the file system cannot be asked not to wait
  kCachedOnly,  ///< only what the page cache holds (RWF_NOWAIT); the rest is left to the scan
};

/// ProbeListedFile for an entry listed as no link, probed ahead of its turn, which goes nowhere
/// the scan's own probe might never reach and waits for no disk to find the entry: an entry that
/// is by now a link or a mount, or whose name the kernel has not cached, is not opened, and one
/// whose bytes read would wait for the disk is not read. Then nothing is returned, so that the
/// scan's own probe decides it in its turn.
std::optional<ProbeOutcome> ProbeListedFileAhead(const ListedFile& file, AheadRead read);

/// True where ProbeListedFileAhead can tell a link or a mount from a file on this system.
bool ProbesAheadInPlace();

/// The outcome's finding; throws the EInOutError of its failure.
bool FindingOf(const ProbeOutcome& outcome);

/// Throws the EInOutError of a listed file's step that failed with the system's error code, as
/// ListedFileHasBOM would, unless an open failed on what is no regular file by now (a socket, a
/// FIFO, a device or a directory put in the entry's place, not followed if it is a link): that
/// returns, and the entry has no mark. A read or a close of what was opened always throws.
void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error);

/// True for a failure's error code that says the process or the system has no descriptor left.
bool OutOfDescriptors(int error);

}  // namespace bomscan
