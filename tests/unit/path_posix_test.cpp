// Unit tests of the last path component on POSIX.
#include <gtest/gtest.h>

#include "checker/system.h"

namespace bomscan {
namespace {

TEST(LastPathComponentTest, IsThePartAfterTheLastSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "a.txt"}, {"sub/a.txt", "a.txt"},       {"/abs/dir/a.txt", "a.txt"}, {"sub/", ""},
      {"/", ""},          {"sub\\a.txt", "sub\\a.txt"}, {"C:a.txt", "C:a.txt"},      {"", ""},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(LastPathComponent(path), last) << path;
}

}  // namespace
}  // namespace bomscan
