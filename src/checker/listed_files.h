// The scan's one ordered source of files and answers, whatever probes them beneath.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "checker/system.h"
#include "engine/tuning.h"
#include "support/deadline.h"

namespace bomscan {

/// What a source of answers may ask of the screen that shows them, while it waits for a file.
class Screen {
 public:
  virtual ~Screen() = default;

  /// When Show is due for an answer still awaited; never when nobody watches.
  virtual Deadline ShowDue() const = 0;

  /// Brings the screen up to date with all that was written, the awaited file's name included.
  virtual void Show() = 0;
};

/// The files of the working directory in listing order, each with the answer the one-by-one
/// probe gives it or its failure, however many files are probed at once beneath. It writes
/// nothing; it only asks the screen to show what was written before a wait.
class ListedFiles {
 public:
  /// Starts the listing; the batch probe, where the system has one, serves a listing of more
  /// than batch_from files.
  ListedFiles(System& system, Screen& screen, std::size_t batch_from = kBatchFrom);
  ~ListedFiles();
  ListedFiles(const ListedFiles&) = delete;
  ListedFiles& operator=(const ListedFiles&) = delete;

  /// The next file's name, valid until the next call; nullptr once the listing has ended.
  const char* Next();

  /// True when the file Next named last starts with the mark; throws its EInOutError.
  bool HasBOM();

 private:
  // An entry waiting for its answer; the strings are reused, so memory does not grow with the
  // directory.
  struct Entry {
    std::string name;
    bool is_link = false;
  };

  void Decide();
  void TakeEngineOnceOpen();
  void Fill();
  bool TakeFromEngine(const Entry& entry);
  ProbeAnswer AwaitOldest();
  bool ProbeOneByOne(const Entry& entry);
  void GiveUpEngine();

  System& system_;
  Screen& screen_;
  const std::size_t batch_from_;
  std::unique_ptr<DirectorySearch> search_;
  // The files listed and not yet answered, oldest first: the engine's files in flight. The
  // engine holds pointers to their names, so the window is declared before it and outlives it.
  std::vector<Entry> window_;
  std::size_t oldest_ = 0;  // the window's index of the oldest file
  std::size_t count_ = 0;
  std::unique_ptr<BatchProbe> engine_;
  std::unique_ptr<EngineOpening> opening_;  // the engine still opening; the scan goes on without
  std::size_t answered_while_opening_ = 0;
  std::size_t given_ = 0;  // the oldest files of the window that the engine has been given
  std::size_t handed_over_in_a_row_ = 0;  // the engine's last answers that handed a file over
  bool listing_ = true;
  bool decided_ = false;  // whether the engine serves this listing is settled
};

}  // namespace bomscan
