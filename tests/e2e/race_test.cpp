// Files that change between the listing and the probe, as other processes may make them change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "checker/checker.h"
#include "helpers/expected_output.h"
#include "helpers/output_checks.h"
#include "helpers/temp_dir.h"
#include "helpers/tool_process.h"

namespace bomscan::testing {
namespace {

class TextConsole final : public Console {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  void WriteLine(std::string_view text) override { text_.append(text).append("\n"); }
  void SetTextAttribute(TextAttribute) override {}
  void ReadLine() override {}
  bool Flush() override { return true; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The real system, one file at a time or through the engine, but the victim is changed once, right
// before the probe that takes it first.
class RacedSystem final : public System {
 public:
  RacedSystem(std::string victim, std::function<void(const std::string&)> change, bool batches)
      : victim_(std::move(victim)), change_(std::move(change)), batches_(batches) {}
  bool FileExists(const char* path) override { return real_->FileExists(path); }
  bool FileHasBOM(const char* name) override {
    ChangeIfVictim(name);
    return real_->FileHasBOM(name);
  }
  std::unique_ptr<DirectorySearch> SearchWorkingDirectory() override {
    return real_->SearchWorkingDirectory();
  }
  std::unique_ptr<BatchProbe> OpenBatchProbe() override {
    if (!batches_) return nullptr;
    class RacedBatches final : public BatchProbe {
     public:
      RacedBatches(RacedSystem& system, std::unique_ptr<BatchProbe> real)
          : system_(system), real_(std::move(real)) {}
      std::size_t Capacity() const override { return real_->Capacity(); }
      void Queue(const char* name) override {
        system_.ChangeIfVictim(name);
        real_->Queue(name);
      }
      ProbeWait TakeOldest(ProbeResult& result, int timeout_ms) override {
        return real_->TakeOldest(result, timeout_ms);
      }

     private:
      RacedSystem& system_;
      std::unique_ptr<BatchProbe> real_;
    };
    std::unique_ptr<BatchProbe> real = real_->OpenBatchProbe();
    if (real == nullptr) return nullptr;
    return std::make_unique<RacedBatches>(*this, std::move(real));
  }

 private:
  void ChangeIfVictim(const char* name) {
    if (changed_ || victim_ != name) return;
    changed_ = true;
    change_(name);
  }

  std::unique_ptr<System> real_ = OpenSystem();
  bool changed_ = false;
  std::string victim_;
  std::function<void(const std::string&)> change_;
  bool batches_;
};

struct RaceCase {
  std::string name;
  std::function<void(const std::string&)> change;
  std::string answer;  // the victim's line after its name
  bool completes;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class ChangedBeforeProbeTest : public ::testing::TestWithParam<RaceCase> {
 protected:
  void RunRace(bool batches);
};

// The second file listed is changed after the listing has named it and before it is opened, on
// both probe paths (where this kernel batches at all).
TEST_P(ChangedBeforeProbeTest, GivesTheFailureLineOrTheNewAnswer) {
  for (const bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "in batches" : "one by one");
    RunRace(batches);
  }
}

void ChangedBeforeProbeTest::RunRace(bool batches) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.WriteFile(name, "plain");
  std::vector<std::string> order;
  for (const std::string& name : dir.ListingOrder()) {
    if (name[0] != '.') order.push_back(name);
  }
  const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  RacedSystem system(order[1], GetParam().change, batches);
  TextConsole console;
  Checker run{system, console, "."};
  const int status = RunChecker(run, "");
  ASSERT_EQ(fchdir(previous), 0);
  close(previous);

  std::string expected = kHeader + "\n" + order[0] + ": No BOM is present.\n" + order[1] + ": " +
                         GetParam().answer + "\n";
  if (GetParam().completes) {
    expected += order[2] + ": No BOM is present.\n" + ExpectedSummary(3, 0, "0");
  }
  EXPECT_EQ(console.text(), expected);
  EXPECT_EQ(status, GetParam().completes ? 0 : 1);
}

void Replace(const std::string& name, const std::function<int(const char*)>& make) {
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(make(name.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedBeforeProbeTest,
    ::testing::Values(RaceCase{"Removed",
                               [](const std::string& n) { ASSERT_EQ(unlink(n.c_str()), 0); },
                               "EInOutError: File not found", false},
                      RaceCase{"ReplacedByFifo",
                               [](const std::string& n) {
                                 Replace(n, [](const char* p) { return mkfifo(p, 0644); });
                               },
                               "No BOM is present.", true},
                      RaceCase{"ReplacedByDirectory",
                               [](const std::string& n) {
                                 Replace(n, [](const char* p) { return mkdir(p, 0755); });
                               },
                               "EInOutError: I/O error 21", false},
                      RaceCase{"ReplacedByLinkLoop",
                               [](const std::string& n) {
                                 Replace(n, [](const char* p) { return symlink(p, p); });
                               },
                               "EInOutError: I/O error 40", false}),
    [](const auto& info) { return info.param.name; });

// The real program against a process that keeps swapping files for FIFOs and back.
TEST(RaceTest, ARacingWriterNeverHangsNorCrashesTheScan) {
  TempDir dir;
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) dir.WriteFile("f" + std::to_string(i), kMarked);
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    for (int round = 0; !stop && round < 200; ++round) {
      for (int i = round % 2; i < kFiles && !stop; i += 7) {
        const std::string path = dir.Path("f" + std::to_string(i));
        unlink(path.c_str());
        if (round % 2 == 0) mkfifo(path.c_str(), 0644);
      }
      for (int i = round % 2; i < kFiles && !stop; i += 7) {
        const std::string name = "f" + std::to_string(i);
        unlink(dir.Path(name).c_str());  // a FIFO opened for writing would wait for a reader
        dir.WriteFile(name, kMarked);
      }
    }
  });
  for (int run = 0; run < 5; ++run) {
    RunOptions options;
    options.directory = dir.path();
    options.timeout_seconds = 10;
    const RunResult result = RunTool(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status;
    EXPECT_EQ(FindForeignLine(result.output), "");
    if (result.exit_status == 0) {
      EXPECT_NE(result.output.find("of them contained the BOM.\n"), std::string::npos);
    }
  }
  stop = true;
  racer.join();
}

}  // namespace
}  // namespace bomscan::testing
