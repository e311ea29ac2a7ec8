// The contract between the scan and its source of answers, checked where asserts are on. Death
// tests start the test program afresh, which only the POSIX builds do here.
#include <gtest/gtest.h>

#include <string>

#include "checker/listed_files.h"
#include "helpers/contracts.h"
#include "helpers/fake_system.h"

namespace bomscan {
namespace {

class NobodyWatches final : public Screen {
 public:
  Deadline ShowDue() const override { return Deadline::Never(); }
  void Show() override {}
};

// HasBOM answers the file that Next named last: asked after the listing's end, it would take an
// answer for a file that no one named.
TEST(ListedFilesContractTest, EachAnswerIsForAFileThatNextNamed) {
  if (!testing::AssertsOn()) GTEST_SKIP() << "this build has no asserts";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string log, shown;
  testing::FakeSystem system(log, shown);
  system.listing = {"f1", "f2"};
  for (const std::size_t window : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(window == 0 ? "one by one" : "through the engine");
    system.window = window;
    NobodyWatches screen;
    EXPECT_DEATH(
        {
          ListedFiles files(system, screen, 0);
          while (files.Next() != nullptr) files.HasBOM();
          files.HasBOM();
        },
        "an answer for no file that Next named");
    ListedFiles files(system, screen, 0);
    int answered = 0;
    while (files.Next() != nullptr) {
      files.HasBOM();
      ++answered;
    }
    EXPECT_EQ(answered, 2);
  }
}

}  // namespace
}  // namespace bomscan
