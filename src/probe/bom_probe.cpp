// The comparison with the UTF-8 byte order mark, the same on every system.
#include "probe/bom_probe.h"

namespace bomscan {

bool IsUTF8BOM(const unsigned char* bytes, std::ptrdiff_t count) {
  return count == 3 && bytes[0] == UTF8BOM[0] && bytes[1] == UTF8BOM[1] && bytes[2] == UTF8BOM[2];
}

}  // namespace bomscan
