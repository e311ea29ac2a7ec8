// The probe of one file: does it begin with the UTF-8 byte order mark?
#pragma once

#include <cstddef>

namespace bomscan {

/// The UTF-8 byte order mark, compared byte for byte.
inline constexpr unsigned char UTF8BOM[3] = {0xEF, 0xBB, 0xBF};

/// One entry of a directory's listing, as the listing saw it.
struct ListedFile {
  const char* name = nullptr;  ///< the bare name
  bool is_link = false;        ///< listed as a symbolic link
};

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

/// The answer for a listed file whose open, read or close failed with the system's error code:
/// false when the entry, not followed if it is a link, is no regular file by now (a socket, a
/// FIFO, a device or a directory put in its place); otherwise throws that failure's EInOutError.
bool ListedFileFailed(const ListedFile& file, int error);

}  // namespace bomscan
