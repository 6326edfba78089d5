#include "sync/errors.h"

#include <string>

namespace hearthold::sync {

base::Error NetError(base::Error err) {
  std::string message = err.message();
  return base::Error::wrapping(std::move(message), std::move(err), std::string(kNetErrorCode));
}

bool isNetError(const base::Error& err) { return base::hasCode(err, kNetErrorCode); }

bool isCanceled(const base::Error& err) { return base::hasCode(err, "canceled"); }

}  // namespace hearthold::sync
