// The comparison with the UTF-8 byte order mark and the failure of a listed entry's probe, the
// same on every system.
#include "probe/bom_probe.h"

#include "support/exceptions.h"

namespace bomscan {

bool IsUTF8BOM(const unsigned char* bytes, std::ptrdiff_t count) {
  return count == 3 && bytes[0] == UTF8BOM[0] && bytes[1] == UTF8BOM[1] && bytes[2] == UTF8BOM[2];
}

bool ListedFileHasBOM(const ListedFile& file) { return FindingOf(ProbeListedFile(file)); }

bool FindingOf(const ProbeOutcome& outcome) {
  if (outcome.error != 0) throw EInOutError(outcome.error);
  return outcome.has_bom;
}

}  // namespace bomscan
