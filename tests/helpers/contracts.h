// Whether this build checks the contracts that its asserts state.
#pragma once

#include <cassert>

namespace bomscan::testing {

/// True where asserts are compiled in, as in the sanitizer builds; false in a release build.
inline bool AssertsOn() {
  bool on = false;
  assert((on = true));
  return on;
}

}  // namespace bomscan::testing
