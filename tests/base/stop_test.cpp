#include "base/stop.h"

#include <type_traits>

#ifdef __cpp_lib_jthread
static_assert(std::is_same_v<hearthold::base::stop_token, std::stop_token>,
              "with a library that has them, base/stop.h is the standard's");
#endif

#define STOP_SUITE Stop
#include "base/stop_cases.inc"
