#include "menubar/qt/status_client_qt.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include "menubar/core/daemon_identity.h"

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
      context_,
      [this, completion = std::move(completion)] {
        get(QUrl(url_), kMaxStatusBody, [completion](std::optional<QByteArray> body) {
          if (!body) return completion(std::nullopt);
          completion(decodeStatus(
              std::string_view(body->constData(), static_cast<std::size_t>(body->size()))));
        });
      },
      Qt::QueuedConnection);
}

void QtStatusClient::prove(std::string challengeHex, ProofCompletion completion) {
  QUrl url(url_);
  const std::string path = identityPath(challengeHex);
  const std::size_t query = path.find('?');
  url.setPath(QString::fromStdString(path.substr(0, query)));
  url.setQuery(QString::fromStdString(path.substr(query + 1)));
  QMetaObject::invokeMethod(
      context_,
      [this, url, completion = std::move(completion)] {
        get(url, kMaxIdentityBody, [completion](std::optional<QByteArray> body) {
          if (!body) return completion(std::nullopt);
          completion(body->toStdString());
        });
      },
      Qt::QueuedConnection);
}

void QtStatusClient::get(const QUrl& url, std::size_t maxBody, const BodyCompletion& completion) {
  QNetworkRequest request{url};
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

  QNetworkReply* reply = nam_->get(request);
  // Counted before any answer can arrive on the new connection.
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply,
                   [this] { connections_.fetch_add(1); });
  struct State {
    QByteArray body;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  auto finish = [reply, state, completion](std::optional<QByteArray> result) {
    if (state->done) return;
    state->done = true;
    state->body.clear();
    reply->deleteLater();
    completion(std::move(result));
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, finish, maxBody] {
    state->body += reply->readAll();
    if (static_cast<std::size_t>(state->body.size()) > maxBody) {
      finish(std::nullopt);
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, finish, maxBody] {
    if (state->done) return;
    int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || code != 200) {
      finish(std::nullopt);
      return;
    }
    state->body += reply->readAll();
    if (static_cast<std::size_t>(state->body.size()) > maxBody) return finish(std::nullopt);
    finish(std::move(state->body));
  });
  QTimer::singleShot(kOverallTimeoutMs, reply, [reply, finish] {
    finish(std::nullopt);
    reply->abort();
  });
}

}  // namespace hearthold::menubar
