// The contract between the scan's source and its engine, checked where asserts are on. Death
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

// Lists and probes every file, as a scan does, its first batch_from files before the engine.
void ListAll(testing::FakeSystem& system, std::size_t batch_from) {
  NobodyWatches screen;
  ListedFiles files(system, screen, batch_from);
  while (files.Next() != nullptr) files.HasBOM();
}

// The files listed before the engine is opened must all fit into it.
TEST(ListedFilesContractTest, TheFirstFilesMustFitTheEngine) {
  if (!testing::AssertsOn()) GTEST_SKIP() << "this build has no asserts";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string log, shown;
  testing::FakeSystem system(log, shown);
  system.listing = {"f1", "f2", "f3", "f4", "f5", "f6"};
  system.window = 3;
  EXPECT_DEATH(ListAll(system, 3), "the engine cannot take the first files");
  ListAll(system, 2);
  EXPECT_EQ(system.queued, system.listing);
  EXPECT_FALSE(system.overfilled);
}

}  // namespace
}  // namespace bomscan
