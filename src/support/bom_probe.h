#pragma once

#include <cstddef>

namespace bomscan {

/// The UTF-8 byte order mark, compared byte for byte.
inline constexpr unsigned char UTF8BOM[3] = {0xEF, 0xBB, 0xBF};

/// True when the bytes read from the start of a file are exactly UTF8BOM.
bool IsUTF8BOM(const unsigned char* bytes, std::ptrdiff_t count);

/// True when the named file starts with UTF8BOM; throws EInOutError if open, read or close fails.
bool FileHasBOM(const char* name);

/// FileHasBOM for a file a scan listed as a link or not: what is not a regular file by now, a
/// link's target included, is not opened for reading, and gives false.
bool ListedFileHasBOM(const char* name, bool is_link);

}  // namespace bomscan
