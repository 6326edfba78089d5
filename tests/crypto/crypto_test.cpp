#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace hearthold::crypto {
namespace {

std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hexOf(std::string_view s) {
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// RFC 8032 §7.1, TEST 1 (empty message).
constexpr std::string_view kSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

Ed25519PublicKey rfcPublic() {
  Ed25519PublicKey k{};
  auto raw = unhex(kPublic);
  std::copy(raw.begin(), raw.end(), k.begin());
  return k;
}

TEST(Sha256, KnownDigestsAndPiecesMatchWhole) {
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Sha256 s;
  for (std::size_t i = 0; i < big.size(); i += 4093)
    s.update(std::string_view(big).substr(i, 4093));
  EXPECT_EQ(s.finish(), sha256(big));
  s.update("abc");  // usable again after finish
  EXPECT_EQ(s.finish(), sha256("abc"));
}

TEST(Ed25519, RfcVector1SignsAndVerifies) {
  auto pair = ed25519FromSeed(unhex(kSeed));
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(pair->public_key, rfcPublic());
  EXPECT_EQ(hexOf(ed25519Sign(*pair, "")), kSignature);
  EXPECT_TRUE(ed25519Verify(rfcPublic(), "", unhex(kSignature)));
}

TEST(Ed25519, VerifyRefusesAnyChange) {
  const std::string sig = unhex(kSignature);
  std::string flipped = sig;
  flipped[10] ^= 1;
  auto otherKey = rfcPublic();
  otherKey[0] ^= 1;
  EXPECT_FALSE(ed25519Verify(rfcPublic(), "x", sig));
  EXPECT_FALSE(ed25519Verify(rfcPublic(), "", flipped));
  EXPECT_FALSE(ed25519Verify(rfcPublic(), "", sig.substr(0, 63)));
  EXPECT_FALSE(ed25519Verify(rfcPublic(), "", sig + '\0'));
  EXPECT_FALSE(ed25519Verify(otherKey, "", sig));
}

TEST(Ed25519, GeneratedKeysSignWhatTheyVerify) {
  testing::FakeRandom random;
  auto pair = ed25519Generate(random);
  ASSERT_TRUE(pair);
  const std::string message = "{\"version\":3}";
  EXPECT_TRUE(ed25519Verify(pair->public_key, message, ed25519Sign(*pair, message)));
  random.failing = true;
  EXPECT_FALSE(ed25519Generate(random));
  EXPECT_FALSE(ed25519FromSeed("short"));
}

TEST(Ed25519SPKI, RoundTripAndRefusals) {
  const std::string der = ed25519SPKI(rfcPublic());
  EXPECT_EQ(der.size(), 44u);
  auto back = parseEd25519SPKI(der);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rfcPublic());

  // An X25519 key (OID 1.3.101.110) of the same shape.
  std::string x25519 = der;
  x25519[8] = 0x6e;
  // Ed25519 with (forbidden) NULL parameters.
  std::string withParams = unhex("302c300706032b65700500032100") + unhex(kPublic);
  // A P-256 SubjectPublicKeyInfo.
  std::string p256 = unhex(
      "3059301306072a8648ce3d020106082a8648ce3d030107034200046b17d1f2e12c4247f8bce6e563a440f27703"
      "7d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51"
      "f5");
  struct Case {
    const char* name;
    std::string der;
  } cases[] = {
      {"trailing byte", der + '\0'},
      {"missing byte", der.substr(0, 43)},
      {"empty", ""},
      {"raw key only", unhex(kPublic)},
      {"x25519", x25519},
      {"parameters present", withParams},
      {"p256", p256},
      {"bad outer length", std::string("\x30\x2b") + der.substr(2)},
  };
  for (const auto& c : cases) {
    auto r = parseEd25519SPKI(c.der);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code(), "bad_key") << c.name;
  }
}

TEST(Base64, EncodesAndDecodesEveryTailLength) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    auto d = base64Decode(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.bytes);
  }
}

TEST(Base64, StrictDecoderRefuses) {
  const char* cases[] = {
      "Zm9",         // length not a multiple of 4
      "Zm9v ",       // trailing blank
      " Zm9v",       // leading blank
      "Zm 9v",       // blank inside
      "Zm9v\nYmFy",  // line break
      "Zg=",         // short padding
      "Zg",          // padding missing
      "Z===",        // too much padding
      "====",        // nothing but padding
      "Zg==Zm9v",    // padding in the middle
      "Zm=v",        // '=' between data
      "-_-_",        // url-safe alphabet
      "Zh==",        // non-zero bits after the last byte
      "Zm9=",        // same for a two-byte tail
      "Zm9v=Zg=",    // padding inside
  };
  for (const char* c : cases) {
    auto r = base64Decode(c);
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error().code(), "bad_base64") << c;
  }
  EXPECT_FALSE(base64Decode(std::string_view("Zm9v\0\0\0\0", 8)));
  EXPECT_FALSE(base64Decode("Zm9v\xc3\xa9=="));
}

}  // namespace
}  // namespace hearthold::crypto
