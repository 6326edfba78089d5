#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "wire/sync_service.h"

namespace hearthold::sync {

// The fixed errors of the sync client. Each is an error whose message and code are the
// quoted text; errors built on top of them wrap them, so callers test with
// base::hasCode(err, kInvalidCode) and never compare messages.
using wire::kAlreadyPaired;
using wire::kInvalidCode;
using wire::kNotPaired;
using wire::kPolicyBadSignature;
using wire::kPolicyRejected;
using wire::kSyncUnauthorized;

// The fixed error with that code.
inline base::Error fixedError(std::string_view code) { return wire::syncError(code); }

// The longest error text the client keeps, logs, records as an event or shows in its
// status. Server answers can be megabytes; what they put into an error is cut to this.
inline constexpr std::size_t kMaxErrorText = 400;

// `err` unchanged when its message fits kMaxErrorText; otherwise an error with the message
// cut on a character boundary ("…" marking the cut) that wraps `err`, so its codes stay
// recognisable.
base::Error bounded(base::Error err);

// The code that marks a NetError anywhere in a chain.
inline constexpr std::string_view kNetErrorCode = "net_error";

// A failure of the network or of the server: the request got no usable answer. Its
// message is the wrapped error's and it unwraps to it (cancellation stays recognisable).
base::Error NetError(base::Error err);
bool isNetError(const base::Error& err);
// The daemon is stopping: the context's cancellation anywhere in the chain.
bool isCanceled(const base::Error& err);

}  // namespace hearthold::sync
