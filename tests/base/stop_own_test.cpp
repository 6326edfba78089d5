// Our own stop mechanism, the one libc++ before LLVM 18 gets, tested here where the
// standard library has its own. Nothing else may be included in this translation unit:
// everything that uses base/stop.h elsewhere in the program sees the standard's.
#define HEARTHOLD_OWN_STOP 1
#include "base/stop.h"

#include <stop_token>
#include <type_traits>

static_assert(!std::is_same_v<hearthold::base::stop_token, std::stop_token>);

#define STOP_SUITE OwnStop
#include "base/stop_cases.inc"
