#include "tests/menubar/qt/qt_harness.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>

#include "fakes/loopback.h"
#include "identity/listener.h"
#include "identity/proof.h"

namespace hearthold::menubar::testing {

QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "menubar_qt_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

int freePort() { return hearthold::testing::freeLoopbackPort(); }

Daemon::Daemon(const std::string& configName, int port) : port_(port) {
  QFile::copy(QString(HEARTHOLD_MENUBAR_TEST_DATA "/") + QString::fromStdString(configName),
              dir_.filePath("config.json"));
  QFile::setPermissions(dir_.filePath("config.json"), QFile::ReadOwner | QFile::WriteOwner);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // A test that dies (an assertion abort, a sanitizer report) must not leave its daemon
  // behind: an orphan keeps the test runner waiting on the output it inherited.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process_.start(HEARTHOLD_BINARY_DIR "/hearthold",
                 {"run", "--data-dir", dir_.path(), "--port", QString::number(port)});
  QByteArray out;
  started_ = waitUntil([&] {
               out += process_.readAll();
               return out.contains("listening on") || process_.state() == QProcess::NotRunning;
             }) &&
             out.contains("listening on");
}

Daemon::~Daemon() { stop(); }

void Daemon::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(10000)) process_.kill();
  process_.waitForFinished(5000);
}

std::string Daemon::keyPath() const { return dir_.filePath("daemon-key.pub").toStdString(); }

IdentitySources testDaemonIdentity(int port, std::string keyPath, base::RandomSource& random) {
  const auto p = static_cast<std::uint16_t>(port);
  return IdentitySources{
      p,
      [p, keyPath]() -> std::optional<std::vector<uid_t>> {
        if (QFile::exists(QString::fromStdString(keyPath))) return std::nullopt;
        return identity::readLoopbackListenerOwners(p);
      },
      [keyPath] { return identity::readPublicKey(keyPath); },
      &random,
  };
}

QString Daemon::url(const char* path) const {
  return QString("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

}  // namespace hearthold::menubar::testing

// Under LeakSanitizer: fontconfig keeps a cache Qt never frees, and Qt WebEngine's Chromium
// leaves some of its objects to process exit; neither is ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n";
}
