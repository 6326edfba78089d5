#include "sync/errors.h"

#include <string>

#include "base/text.h"

namespace hearthold::sync {

base::Error NetError(base::Error err) {
  std::string message = err.message();
  return base::Error::wrapping(std::move(message), std::move(err), std::string(kNetErrorCode));
}

base::Error bounded(base::Error err) {
  if (err.message().size() <= kMaxErrorText) return err;
  std::string message = base::clipUtf8(err.message(), kMaxErrorText);
  return base::Error::wrapping(std::move(message), std::move(err));
}

bool isNetError(const base::Error& err) { return base::hasCode(err, kNetErrorCode); }

bool isCanceled(const base::Error& err) { return base::hasCode(err, "canceled"); }

}  // namespace hearthold::sync
