// Windows path forms, as plain strings, so that every platform's tests can check them.
#include "checker/literal_path.h"

namespace bomscan {
namespace {

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::wstring LiteralPrefixOf(std::wstring_view directory) {
  if (directory.empty()) return {};
  std::wstring prefix;
  if (StartsWith(directory, L"\\\\?\\")) {
    prefix = directory;
  } else if (StartsWith(directory, L"\\\\.\\")) {
    // The device form names the same object as the literal one: "\\.\C:\dir", "\\.\UNC\s\x".
    prefix = L"\\\\?\\" + std::wstring(directory.substr(4));
  } else if (StartsWith(directory, L"\\\\")) {
    prefix = L"\\\\?\\UNC\\" + std::wstring(directory.substr(2));
  } else {
    prefix = L"\\\\?\\" + std::wstring(directory);
  }
  if (prefix.back() != L'\\') prefix.push_back(L'\\');
  return prefix;
}

}  // namespace bomscan
