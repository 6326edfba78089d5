#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/fakes.h"
#include "identity/daemon_key.h"
#include "identity/proof.h"

namespace hearthold::identity {
namespace {

const std::string kChallenge(kChallengeBytes, '\x5a');

crypto::Ed25519KeyPair keyFrom(char fill) {
  return *crypto::ed25519FromSeed(std::string(32, fill));
}

TEST(IdentityProof, AnswerVerifiesOnlyForTheKeyPortAndChallengeItWasMadeFor) {
  auto daemon = keyFrom('d');
  auto other = keyFrom('o');
  auto body = answerChallenge(daemon, 41777, hexOf(kChallenge));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_TRUE(checkAnswer(daemon.public_key, 41777, kChallenge, *body));

  struct Case {
    const char* what;
    crypto::Ed25519PublicKey trusted;
    std::uint16_t port;
    std::string challenge;
  };
  const Case cases[] = {
      {"another key", other.public_key, 41777, kChallenge},
      {"relayed from another port", daemon.public_key, 41778, kChallenge},
      {"an old challenge replayed", daemon.public_key, 41777, std::string(kChallengeBytes, 'x')},
  };
  for (const auto& c : cases) {
    auto st = checkAnswer(c.trusted, c.port, c.challenge, *body);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().code(), "not_daemon") << c.what;
  }
}

TEST(IdentityProof, ForgedOrBrokenAnswersAreNotTheDaemon) {
  auto daemon = keyFrom('d');
  auto squatter = keyFrom('s');
  // A squatter that copies the published key but signs with its own.
  auto forged = answerChallenge(squatter, 41777, hexOf(kChallenge));
  std::string stolen_key = crypto::base64Encode(
      std::string_view(reinterpret_cast<const char*>(daemon.public_key.data()), 32));
  std::string copied = *forged;
  auto at = copied.find("\"key\":\"") + 7;
  copied.replace(at, copied.find('"', at) - at, stolen_key);
  for (std::string body : {copied, std::string("<html>PIN</html>"), std::string("{}"),
                           std::string(R"({"key":1,"signature":"x"})")}) {
    auto st = checkAnswer(daemon.public_key, 41777, kChallenge, body);
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error().code(), "not_daemon");
  }
}

TEST(IdentityProof, DaemonRefusesChallengesThatAreNotSixtyFourHexDigits) {
  auto daemon = keyFrom('d');
  for (std::string bad : {std::string(), std::string(63, 'a'), std::string(64, 'g'),
                          std::string(66, 'a'), std::string(64, 'A') + "\n"}) {
    auto body = answerChallenge(daemon, 41777, bad);
    ASSERT_FALSE(body) << bad;
    EXPECT_EQ(body.error().code(), "bad_challenge");
  }
}

TEST(DaemonKey, MadeOnceKeptPrivateAndPublished) {
  testing::TempDir dir;
  testing::FakeRandom random;
  auto first = loadOrCreateKey(dir.path(), random);
  ASSERT_TRUE(first) << first.error().message();
  auto again = loadOrCreateKey(dir.path(), random);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->public_key, again->public_key);

  struct stat st {};
  ASSERT_EQ(::stat(dir.file("daemon-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto pub = readPublicKey(dir.file("daemon-key.pub"));
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, first->public_key);

  const std::string published = dir.file("etc/hearthold/daemon-key.pub");
  ASSERT_TRUE(publishPublicKey(first->public_key, published));
  ASSERT_EQ(::stat(published.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dir.file("etc/hearthold").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(*readPublicKey(published), first->public_key);
}

TEST(DaemonKey, UnreadableKeyIsReplacedAndThePublicHalfFollows) {
  testing::TempDir dir;
  testing::FakeRandom random;
  auto first = loadOrCreateKey(dir.path(), random);
  ASSERT_TRUE(first);
  ASSERT_TRUE(base::writeFile(dir.file("daemon-key"), "not a key\n"));
  auto second = loadOrCreateKey(dir.path(), random);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(second->public_key, first->public_key);
  EXPECT_EQ(*readPublicKey(dir.file("daemon-key.pub")), second->public_key);
}

TEST(DaemonKey, PublicKeyFileMustHoldOneKey) {
  testing::TempDir dir;
  EXPECT_TRUE(base::isNotExist(readPublicKey(dir.file("missing")).error()));
  ASSERT_TRUE(base::writeFile(dir.file("short"), "AAAA\n"));
  EXPECT_EQ(readPublicKey(dir.file("short")).error().code(), "bad_key");
}

}  // namespace
}  // namespace hearthold::identity
