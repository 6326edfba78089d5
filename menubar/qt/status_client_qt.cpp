#include "menubar/qt/status_client_qt.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace hearthold::menubar {
namespace {

constexpr int kTransferTimeoutMs = 3000;
constexpr int kOverallTimeoutMs = 4000;

}  // namespace

QtStatusClient::QtStatusClient(QString url) : url_(std::move(url)) {
  thread_.setObjectName("status-client");
  context_ = new QObject;
  context_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(
      context_,
      [this] {
        nam_ = new QNetworkAccessManager(context_);
        nam_->setProxy(QNetworkProxy::NoProxy);
        nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
      },
      Qt::BlockingQueuedConnection);
}

QtStatusClient::~QtStatusClient() {
  // The manager and its replies belong to the networking thread and die there.
  QMetaObject::invokeMethod(
      context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void QtStatusClient::fetch(Completion completion) {
  QMetaObject::invokeMethod(
      context_, [this, completion = std::move(completion)] { start(completion); },
      Qt::QueuedConnection);
}

void QtStatusClient::start(const Completion& completion) {
  QNetworkRequest request{QUrl(url_)};
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

  QNetworkReply* reply = nam_->get(request);
  struct State {
    QByteArray body;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  auto finish = [reply, state, completion](std::optional<StatusResponse> result) {
    if (state->done) return;
    state->done = true;
    state->body.clear();
    reply->deleteLater();
    completion(std::move(result));
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, finish] {
    state->body += reply->readAll();
    if (static_cast<std::size_t>(state->body.size()) > kMaxStatusBody) {
      finish(std::nullopt);
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, finish] {
    if (state->done) return;
    int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || code != 200) {
      finish(std::nullopt);
      return;
    }
    state->body += reply->readAll();
    finish(decodeStatus(
        std::string_view(state->body.constData(), static_cast<std::size_t>(state->body.size()))));
  });
  QTimer::singleShot(kOverallTimeoutMs, reply, [reply, finish] {
    finish(std::nullopt);
    reply->abort();
  });
}

}  // namespace hearthold::menubar
