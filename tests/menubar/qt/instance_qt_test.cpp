#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "menubar/qt/local_instance.h"
#include "tests/menubar/qt/qt_harness.h"

namespace hearthold::menubar {
namespace {

TEST(LocalSocketChannel, ALaterCopyReachesTheFirst) {
  testing::qtApp();
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  const std::string id = "com.hearthold.menubar.test";

  LocalSocketChannel first(QString::fromStdString(id));
  EXPECT_FALSE(first.signalRunningCopy(id));  // nobody there yet
  int requests = 0;
  first.observe(id, [&] { ++requests; });

  LocalSocketChannel second(QString::fromStdString(id));
  EXPECT_EQ(applySingleInstanceRule(nullptr, second, [] { FAIL() << "second observed"; }),
            Launch::yield);
  ASSERT_TRUE(testing::waitUntil([&] { return requests == 1; }));
  // Switched off, a copy neither yields nor answers.
  LocalSocketChannel third(QString::fromStdString(id));
  EXPECT_EQ(applySingleInstanceRule("1", third, [] { FAIL() << "third observed"; }), Launch::run);
  EXPECT_FALSE(LocalSocketChannel(QString()).identifier());
  qunsetenv("XDG_RUNTIME_DIR");
}

// A copy running with the rule switched off answers nobody, but later copies still find it
// and yield, as they would find it among the running applications on macOS.
TEST(LocalSocketChannel, ACopyWithoutObserverIsStillFound) {
  testing::qtApp();
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  const std::string id = "com.hearthold.menubar.test";
  auto multi = std::make_unique<LocalSocketChannel>(QString::fromStdString(id));
  ASSERT_EQ(applySingleInstanceRule("1", *multi, [] {}), Launch::run);

  {
    // A copy that yields exits, which drops its share of the lock.
    LocalSocketChannel later(QString::fromStdString(id));
    EXPECT_EQ(applySingleInstanceRule(nullptr, later, [] {}), Launch::yield);
  }

  // Once it has gone, the next copy runs and observes.
  multi.reset();
  LocalSocketChannel next(QString::fromStdString(id));
  int requests = 0;
  EXPECT_EQ(applySingleInstanceRule(nullptr, next, [&] { ++requests; }), Launch::run);
  LocalSocketChannel after(QString::fromStdString(id));
  EXPECT_EQ(applySingleInstanceRule(nullptr, after, [] {}), Launch::yield);
  EXPECT_TRUE(testing::waitUntil([&] { return requests == 1; }));
  qunsetenv("XDG_RUNTIME_DIR");
}

TEST(LocalSocketChannel, ALeftoverSocketIsReplaced) {
  testing::qtApp();
  const std::string id = "com.hearthold.menubar.test";

  // A socket file left by a crashed copy does not make the next one yield.
  QTemporaryDir other;
  qputenv("XDG_RUNTIME_DIR", other.path().toUtf8());
  {
    QFile stale(LocalSocketChannel::socketPath(QString::fromStdString(id)));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  LocalSocketChannel fresh(QString::fromStdString(id));
  EXPECT_EQ(applySingleInstanceRule(nullptr, fresh, [] {}), Launch::run);
  qunsetenv("XDG_RUNTIME_DIR");
}

// The real program: a second copy exits 0 at once; one started with HEARTHOLD_ALLOW_MULTI=1
// keeps running beside the first.
TEST(MenubarProgram, SecondCopyYields) {
  testing::qtApp();
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.remove("HEARTHOLD_ALLOW_MULTI");
  const QString program = HEARTHOLD_BINARY_DIR "/hearthold-menubar";

  QProcess first;
  first.setProcessEnvironment(env);
  first.start(program);
  ASSERT_TRUE(first.waitForStarted());
  const QString socket = runtime.path() + "/com.hearthold.menubar.app.sock";
  ASSERT_TRUE(testing::waitUntil([&] { return QFile::exists(socket); }));

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(program);
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  for (const char* value : {"true", "01", ""}) {
    QProcess other;
    QProcessEnvironment e = env;
    e.insert("HEARTHOLD_ALLOW_MULTI", value);
    other.setProcessEnvironment(e);
    other.start(program);
    ASSERT_TRUE(other.waitForFinished(15000)) << value;
    EXPECT_EQ(other.exitCode(), 0) << value;
  }

  QProcess multi;
  env.insert("HEARTHOLD_ALLOW_MULTI", "1");
  multi.setProcessEnvironment(env);
  multi.start(program);
  ASSERT_TRUE(multi.waitForStarted());
  // Still running after a later copy (without the switch) has come and gone.
  QProcess later;
  env.remove("HEARTHOLD_ALLOW_MULTI");
  later.setProcessEnvironment(env);
  later.start(program);
  ASSERT_TRUE(later.waitForFinished(15000));
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_EQ(multi.state(), QProcess::Running);
  EXPECT_EQ(first.state(), QProcess::Running);

  // With only the switched-off copy left, a later copy still finds it and exits 0.
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(10000));
  QProcess last;
  last.setProcessEnvironment(env);
  last.start(program);
  ASSERT_TRUE(last.waitForFinished(15000));
  EXPECT_EQ(last.exitCode(), 0);
  EXPECT_EQ(multi.state(), QProcess::Running);

  for (QProcess* p : {&multi}) {
    p->terminate();
    ASSERT_TRUE(p->waitForFinished(10000));
  }
}

}  // namespace
}  // namespace hearthold::menubar
