#pragma once

#include <QString>
#include <QThread>

#include "menubar/core/status.h"

class QNetworkAccessManager;
class QObject;

namespace hearthold::menubar {

// GET of the status URL on a networking thread of its own, so neither the transfer nor the
// decoding of a large body ever runs on the GUI thread. No credentials, cookies, proxy,
// cache or redirects; 3 s without progress or 4 s overall abort the request; bodies over
// kMaxStatusBody are abandoned as they arrive. The completion runs on the networking
// thread. Destroying the client drops completions still pending.
class QtStatusClient final : public StatusClient {
 public:
  explicit QtStatusClient(QString url);
  ~QtStatusClient() override;
  QtStatusClient(const QtStatusClient&) = delete;
  QtStatusClient& operator=(const QtStatusClient&) = delete;

  void fetch(Completion completion) override;

 private:
  void start(const Completion& completion);

  QString url_;
  QThread thread_;
  QObject* context_ = nullptr;            // lives on thread_
  QNetworkAccessManager* nam_ = nullptr;  // lives on thread_, made there
};

}  // namespace hearthold::menubar
