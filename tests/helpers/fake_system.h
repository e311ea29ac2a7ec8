// A file system in memory for the unit tests: a listing, the probe's answers and failures, and
// an engine that answers many files at once.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checker/system.h"
#include "helpers/fake_batch_probe.h"
#include "support/exceptions.h"

namespace bomscan::testing {

/// The error code of a probe that finds no descriptor free, as this system gives it: EMFILE, or
/// Windows' ERROR_TOO_MANY_OPEN_FILES.
inline int NoDescriptorLeft() {
  constexpr int kWindowsTooManyOpenFiles = 4;
  return OutOfDescriptors(EMFILE) ? EMFILE : kWindowsTooManyOpenFiles;
}

class FakeSystem final : public System {
 public:
  // One wait of the source for the engine's oldest result.
  struct Take {
    std::string name;
    Deadline until;
    Deadline::Clock::time_point at;  // when the wait began
    std::size_t queued_before;       // how many files had been queued by then
    std::string shown;               // what a screen showed meanwhile
  };

  // log is all that was written and shown what a screen shows, each as of the moment it is read:
  // both are recorded at each probe, shown at each wait too.
  FakeSystem(const std::string& log, const std::string& shown) : log_(log), shown_(shown) {}

  bool FileExists(const char* path) override { return existing.count(path) != 0; }

  bool FileHasBOM(const char* name) override {
    probed.push_back(name);
    log_at_probe.push_back(log_);
    shown_at_probe.push_back(shown_);
    if ((engine_open || opening) && short_of_descriptors) throw EInOutError(NoDescriptorLeft());
    if (failures.count(name) != 0) throw EInOutError(failures.at(name));
    return marked.count(name) != 0;
  }

  bool ListedFileHasBOM(const ListedFile& file) override {
    if (file.is_link != (links.count(file.name) != 0)) wrong_kind = true;
    return FileHasBOM(file.name);
  }

  void ThrowUnlessNoLongerAFile(const ListedFile& file, ProbeStep step, int error) override {
    failed.push_back(file.name);
    failed_steps.push_back(step);
    if (no_files.count(file.name) == 0) throw EInOutError(error);
  }

  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    class Search final : public DirectorySearch {
     public:
      explicit Search(const FakeSystem& system) : system_(system) {}
      bool Next(ListedFile& file) override {
        if (next_ == system_.listing.size()) return false;
        const std::string& name = system_.listing[next_++];
        file = {name.c_str(), system_.links.count(name) != 0};
        return true;
      }

     private:
      const FakeSystem& system_;
      std::size_t next_ = 0;
    };
    return std::make_unique<Search>(*this);
  }

  // Probes through an engine that keeps up to window files in flight, when that is set.
  std::unique_ptr<BatchProbe> OpenBatchProbe() override {
    if (window == 0) return nullptr;
    ++engines_opened;
    class Engine final : public FakeBatchProbe {
     public:
      explicit Engine(FakeSystem& system) : FakeBatchProbe(system.window), system_(system) {
        system_.engine_open = true;
      }
      // As the real engine may, reads the names it still holds as it goes.
      ~Engine() override {
        for (const char* name : held()) system_.held_at_teardown.push_back(name);
        system_.shown_at_teardown = system_.shown_;
        system_.engine_open = false;
      }

     private:
      void Queued() override {
        system_.queued.push_back(held().back());
        if (held().size() > Capacity()) system_.overfilled = true;
      }
      ProbeAnswer Answer(const std::string& name, Deadline until) override {
        system_.takes.push_back(
            {name, until, Deadline::Clock::now(), system_.queued.size(), system_.shown_});
        // A slow file outlasts every wait with a limit.
        if (system_.slow.count(name) != 0 && !until.IsNever()) return {ProbeResult::kTimedOut};
        if (system_.breaks_at == name) return {ProbeResult::kBroken};
        if (system_.handed_over.count(name) != 0) return {ProbeResult::kHandedOver};
        if (system_.failures.count(name) != 0) {
          return {ProbeResult::kFailed, system_.failures.at(name)};
        }
        if (system_.engine_failures.count(name) != 0) {
          const auto [step, error] = system_.engine_failures.at(name);
          return {ProbeResult::kFailed, error, step};
        }
        return {system_.marked.count(name) != 0 ? ProbeResult::kMark : ProbeResult::kNoMark};
      }

      FakeSystem& system_;
    };
    return std::make_unique<Engine>(*this);
  }

  // An opening that a look finds unsettled unsettled_looks times before it settles, when that
  // is set; else one settled at once.
  std::unique_ptr<EngineOpening> StartBatchProbe() override {
    if (unsettled_looks == 0) return SettledOpening(OpenBatchProbe());
    class Opening final : public EngineOpening {
     public:
      explicit Opening(FakeSystem& system) : system_(system) { system_.opening = true; }
      ~Opening() override { system_.opening = false; }
      bool Settled() override { return ++system_.looks > system_.unsettled_looks; }
      std::unique_ptr<BatchProbe> Take() override {
        EXPECT_GT(system_.looks, system_.unsettled_looks) << "a take waited for the opening";
        return system_.OpenBatchProbe();
      }

     private:
      FakeSystem& system_;
    };
    return std::make_unique<Opening>(*this);
  }

  std::vector<std::string> listing;
  std::set<std::string> links;  // listed as symbolic links
  bool wrong_kind = false;      // a listed file was probed as a link, or a link as a file
  std::set<std::string> existing;
  std::set<std::string> marked;
  std::map<std::string, int> failures;
  std::vector<std::string> probed;  // by FileHasBOM, one by one
  std::vector<std::string> log_at_probe;
  std::vector<std::string> shown_at_probe;
  std::size_t window = 0;
  std::set<std::string> slow;  // outlast every bounded wait in the engine
  // failures the engine reports, and only it, at their steps
  std::map<std::string, std::pair<ProbeStep, int>> engine_failures;
  std::set<std::string> handed_over;          // left by the engine to the one-by-one probe
  std::set<std::string> no_files;             // no regular file by the time a failure is checked
  std::vector<std::string> failed;            // failures of the engine checked by the system
  std::vector<ProbeStep> failed_steps;        // and the steps that failed
  std::string breaks_at;                      // the engine fails while this file is oldest
  std::vector<std::string> held_at_teardown;  // names the engine still held as it went
  std::string shown_at_teardown;              // what a screen showed as the engine went
  bool short_of_descriptors = false;  // while the engine is open, no probe finds a descriptor
  bool engine_open = false;
  std::size_t unsettled_looks = 0;
  std::size_t looks = 0;  // at the engine's opening
  bool opening = false;   // an opening has started and not ended
  int engines_opened = 0;
  std::vector<std::string> queued;
  std::vector<Take> takes;
  bool overfilled = false;

 private:
  const std::string& log_;
  const std::string& shown_;
};

}  // namespace bomscan::testing
