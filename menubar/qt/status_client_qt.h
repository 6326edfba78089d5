#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>

#include "menubar/core/status.h"

class QNetworkAccessManager;
class QObject;

namespace hearthold::menubar {

// GETs of the daemon on a networking thread of its own, so neither the transfer nor the
// decoding of a large body ever runs on the GUI thread. No credentials, cookies, proxy,
// cache or redirects; 3 s without progress or 4 s overall abort a request; bodies over
// their cap are abandoned as they arrive. Connections are kept alive between requests and
// counted as they are opened. The completions run on the networking thread. Destroying
// the client drops completions still pending.
class QtStatusClient final : public StatusClient {
 public:
  // `url` is the status URL; the identity path is asked of the same host and port.
  explicit QtStatusClient(QString url);
  ~QtStatusClient() override;
  QtStatusClient(const QtStatusClient&) = delete;
  QtStatusClient& operator=(const QtStatusClient&) = delete;

  void fetch(Completion completion) override;
  void prove(std::string challengeHex, ProofCompletion completion) override;
  std::uint64_t connectionsOpened() const override { return connections_.load(); }

 private:
  using BodyCompletion = std::function<void(std::optional<QByteArray>)>;
  void get(const QUrl& url, std::size_t maxBody, const BodyCompletion& completion);

  QString url_;
  QThread thread_;
  QObject* context_ = nullptr;            // lives on thread_
  QNetworkAccessManager* nam_ = nullptr;  // lives on thread_, made there
  std::atomic<std::uint64_t> connections_ = 0;
};

}  // namespace hearthold::menubar
