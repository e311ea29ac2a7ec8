// Unit tests of the literal prefix of a Windows working directory.
#include "checker/literal_path.h"

#include <gtest/gtest.h>

#include <utility>

namespace bomscan {
namespace {

TEST(LiteralPrefixOfTest, GivesTheLiteralFormOfEveryDirectoryForm) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\dir", L"\\\\?\\C:\\dir\\"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir\\"},
      {L"\\\\?\\C:\\dir", L"\\\\?\\C:\\dir\\"},
      {L"\\\\?\\C:\\dir\\", L"\\\\?\\C:\\dir\\"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\.\\C:\\dir", L"\\\\?\\C:\\dir\\"},
      {L"\\\\.\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      {L"", L""},
  };
  for (const auto& [directory, prefix] : cases) {
    // Narrowing character by character keeps the message readable because these directories are
    // ASCII.
    EXPECT_EQ(LiteralPrefixOf(directory), prefix)
        << std::string(directory.begin(), directory.end());
  }
}

}  // namespace
}  // namespace bomscan
