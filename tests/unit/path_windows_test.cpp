// Unit tests of the last path component on Windows.
#include <gtest/gtest.h>

#include "checker/system.h"

namespace bomscan {
namespace {

TEST(LastPathComponentTest, IsThePartAfterTheLastBackslashOrColon) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "a.txt"},           {"sub\\a.txt", "a.txt"},
      {"C:\\Temp\\a.txt", "a.txt"}, {"C:\\Temp\\", ""},
      {"C:a.txt", "a.txt"},         {"\\\\server\\share\\a.txt", "a.txt"},
      {"sub/a.txt", "sub/a.txt"},   {"", ""},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(LastPathComponent(path), last) << path;
}

}  // namespace
}  // namespace bomscan
