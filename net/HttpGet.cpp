/*
 * Fetches one address synchronously. HttpGet checks the scheme with IsHttpAddress, starts the
 * request on a local network manager and runs a local event loop until the reply finishes.
 * Handlers on the reply abort it for an oversized body or a redirect to another scheme, and two
 * timers abort it at the overall deadline or on a stop request. After the loop, the flags and the
 * reply's error choose one error text in a fixed order; only when none applies is the body kept.
 */
#include "net/HttpGet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace lumenote {

bool IsHttpAddress(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

THttpResult HttpGet(const std::string& url, const THttpLimits& limits, const std::string& userAgent,
                    std::stop_token stop) {
  THttpResult result;
  // Rejected before any network object exists, so status stays 0.
  if (!IsHttpAddress(url)) {
    result.error = "not an http or https address: " + url;
    return result;
  }
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent));
  // Redirects are followed by the manager, but never from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(limits.maxRedirects);
  request.setTransferTimeout(static_cast<int>(limits.timeout.count()));
  // Declared after the manager, so the reply is deleted before the manager that made it.
  std::unique_ptr<QNetworkReply> reply(manager.get(request));

  QEventLoop loop;
  QByteArray body;
  bool tooLarge = false;
  bool timedOut = false;
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
    body += reply->readAll();
    if (static_cast<size_t>(body.size()) > limits.maxBytes) {
      tooLarge = true;
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) reply->abort();
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The whole fetch, not only a silence, is bounded; a stop is looked at every 50 ms.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply->abort();
  });
  deadline.start(static_cast<int>(limits.timeout.count()));
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
    if (stop.stop_requested()) reply->abort();
  });
  stopPoll.start(50);
  // The reply may already have finished, and its finished signal would then have gone by with no
  // loop to quit; exec would never return.
  if (!reply->isFinished()) loop.exec();

  // Collects bytes that arrived after the last readyRead was handled.
  body += reply->readAll();
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // The size check comes first because the abort it causes also leaves a cancellation error, which
  // the next branch would report as a timeout or a stop.
  if (tooLarge || static_cast<size_t>(body.size()) > limits.maxBytes) {
    result.error = "the answer is larger than " + std::to_string(limits.maxBytes) + " bytes";
  } else if (timedOut || reply->error() == QNetworkReply::OperationCanceledError) {
    // A stop and the deadline both abort the reply, and the token tells which one it was. The
    // seconds are whole, so a 1500 ms limit reads as "1 s".
    result.error = stop.stop_requested() ? std::string("stopped")
                                         : "no answer within " + std::to_string(limits.timeout.count() / 1000) + " s";
  } else if (reply->error() == QNetworkReply::TooManyRedirectsError) {
    result.error = "more than " + std::to_string(limits.maxRedirects) + " redirects";
  } else if (reply->error() != QNetworkReply::NoError) {
    result.error = reply->errorString().toStdString();
  } else if (result.status < 200 || result.status >= 300) {
    result.error = "HTTP " + std::to_string(result.status);
  } else {
    result.body = body.toStdString();
  }
  return result;
}

}  // namespace lumenote
