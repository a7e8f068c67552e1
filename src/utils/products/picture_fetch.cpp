/*
 * Downloads a picture over http or https into memory, within limits on size, idle time and total
 * time. fetch checks the address, then calls get_once for each hop and decides whether to follow a
 * redirect, fail or return the body. get_once waits in a local event loop, so the call blocks its
 * caller while other events of that thread still run. Failures leave as FetchError with a kind and
 * a Chinese message.
 */
#include "utils/products/picture_fetch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace picture_fetch {

namespace {

bool web_scheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// What one request brought back. status stays 0 when no HTTP answer arrived, and fetch then goes
// by error.
struct Reply {
    QByteArray body;
    int status = 0;
    QUrl redirect;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString error_text;
};

Reply get_once(QNetworkAccessManager& nam, const QUrl& url, const Limits& limits, qint64 remaining_ms,
               const std::function<bool()>& should_stop)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", USER_AGENT.toUtf8());
    const QString referer = referer_of(url.toString());
    if (!referer.isEmpty())
        request.setRawHeader("Referer", referer.toUtf8());
    // Redirects are followed here, one by one, so each target is checked first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // This limit runs out when no data moves for wait_ms; the timer below bounds the whole
    // request, so a slow trickle cannot go on forever.
    request.setTransferTimeout(limits.wait_ms);

    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    Reply out;
    bool too_big = false, timed_out = false, stopped = false;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        out.body += reply->readAll();
        // Checked as data arrives, so an oversized picture is dropped early whatever length the
        // server announced.
        if (out.body.size() > limits.max_bytes) {
            too_big = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer total;
    total.setSingleShot(true);
    QObject::connect(&total, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    // At least 1 ms, since the timer needs a positive wait to cover what is left of the budget.
    total.start(int(std::max<qint64>(1, remaining_ms)));
    QTimer poll;
    if (should_stop) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (should_stop()) {
                stopped = true;
                reply->abort();
            }
        });
        // Asks every 50 ms, so a cancel takes effect even while the server sends nothing.
        poll.start(50);
    }
    // finished may already have been emitted; entering the loop then would miss its quit.
    if (!reply->isFinished())
        loop.exec();
    // Collects what came after the last readyRead. An aborted reply is closed and must not be
    // read, and the size is tested again below because of this tail.
    if (!too_big && reply->isOpen())
        out.body += reply->readAll();
    // abort() ends a reply with the same cancel error whatever the cause, so the flags are tested
    // first to name the real one.
    if (stopped)
        throw FetchError(QStringLiteral("Cancelled"), QStringLiteral("已取消"));
    if (too_big || out.body.size() > limits.max_bytes)
        throw FetchError(QStringLiteral("ValueError"),
                         QStringLiteral("图片超过 %1MB，已放弃").arg(limits.max_bytes >> 20));
    if (timed_out)
        throw FetchError(QStringLiteral("TimeoutError"), QStringLiteral("下载超时"));
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    out.error = reply->error();
    out.error_text = reply->errorString();
    return out;
}

}  // namespace

QString referer_of(const QString& url)
{
    const QUrl u(url);
    if (u.host().isEmpty())
        return {};
    QString out = u.scheme() + QStringLiteral("://") + u.host();
    // port() is -1 when the URL names none, so only an explicit port such as 8080 is added. Path
    // and query are left out.
    if (u.port() >= 0)
        out += QLatin1Char(':') + QString::number(u.port());
    return out + QLatin1Char('/');
}

QByteArray fetch(const QString& url, const Limits& limits, const std::function<bool()>& should_stop)
{
    QUrl current(url, QUrl::TolerantMode);
    if (!current.isValid() || !web_scheme(current) || current.host().isEmpty())
        throw FetchError(QStringLiteral("URLError"), QStringLiteral("只支持 http 或 https 图片链接：%1").arg(url));
    // One manager serves all hops, so cookies set by a redirect go along with the next request.
    QNetworkAccessManager nam;
    QElapsedTimer clock;
    clock.start();
    for (int hop = 0;; ++hop) {
        // The budget covers all hops together: of 20000 ms, a first hop of 15000 leaves 5000 for
        // the next.
        const qint64 left = limits.total_ms - clock.elapsed();
        if (left <= 0)
            throw FetchError(QStringLiteral("TimeoutError"), QStringLiteral("下载超时"));
        Reply reply = get_once(nam, current, limits, left, should_stop);
        if (reply.status >= 300 && reply.status < 400 && reply.redirect.isValid()) {
            // The target may be relative, so it is resolved against the address just asked before
            // its scheme and host are checked.
            const QUrl next = current.resolved(reply.redirect);
            // If MAX_REDIRECTS were 5, hops 0 to 4 could redirect and a redirect from hop 5 would
            // fail, six requests in all.
            if (hop + 1 > MAX_REDIRECTS)
                throw FetchError(QStringLiteral("URLError"), QStringLiteral("重定向次数过多"));
            if (!web_scheme(next) || next.host().isEmpty())
                throw FetchError(QStringLiteral("URLError"),
                                 QStringLiteral("拒绝跳转到非 http/https 地址：%1").arg(next.toString()));
            if (current.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https"))
                throw FetchError(QStringLiteral("URLError"), QStringLiteral("拒绝从 https 跳转到 http"));
            current = next;
            continue;
        }
        // Tested before the network error because Qt also reports an error for 4xx and 5xx
        // answers, which would otherwise read as a failed connection.
        if (reply.status >= 400)
            throw FetchError(QStringLiteral("HTTPError"), QStringLiteral("服务器返回 %1").arg(reply.status));
        // The idle limit aborts the reply without setting a flag in get_once, so it shows up here
        // as a cancel and is reported as a timeout.
        if (reply.error == QNetworkReply::OperationCanceledError || reply.error == QNetworkReply::TimeoutError)
            throw FetchError(QStringLiteral("TimeoutError"), QStringLiteral("下载超时"));
        if (reply.error != QNetworkReply::NoError)
            throw FetchError(QStringLiteral("URLError"), QStringLiteral("连接失败：%1").arg(reply.error_text));
        return reply.body;
    }
}

}  // namespace picture_fetch
