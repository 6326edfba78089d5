#include "wire/token.h"

#include "json/decode.h"
#include "json/writer.h"

namespace hearthold::wire {

std::string encode(const TokenResponse& t) {
  json::Writer out(128);
  out.beginObject().key("token").str(t.token).key("expires_at").str(t.expires_at).endObject();
  return std::move(out.text());
}

base::Result<TokenResponse> decodeToken(std::string_view text) {
  TokenResponse t;
  auto st = json::decodeObject(text, [&](json::ObjectDecoder& d) {
    d.required("token", t.token).required("expires_at", t.expires_at);
  });
  if (!st) return base::fail(st.error());
  return t;
}

}  // namespace hearthold::wire
