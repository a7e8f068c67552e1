/*
 * Downloads one picture by GET and blocks the caller until the body is there or a FetchError is
 * thrown. fetch runs one loop pass per hop: get_once does a single request inside a local event
 * loop and hands back a Reply, which fetch judges in the order redirect, HTTP status, network
 * error. Endings that get_once brings about itself (cancel, size cap, total time) are thrown there
 * and never reach that judgement. One clock in fetch covers all hops, so each request gets only
 * the time the earlier ones left.
 */
#include "products/picture_fetch.h"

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

// Applied to the first link and again to each redirect target. A link without a scheme fails as
// well, since its scheme is empty.
bool web_scheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// What one request left behind, copied out because the QNetworkReply dies when get_once returns.
// `status` stays 0 when no HTTP answer arrived, for example after a refused connection.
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
    // Limits a silence, not the download: the timeout starts again whenever bytes move. A slow but
    // steady transfer is ended only by the `total` timer below.
    request.setTransferTimeout(limits.wait_ms);

    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    Reply out;
    // abort() leaves the same cancelled error whatever the cause, so these flags remember who
    // called it.
    bool too_big = false, timed_out = false, stopped = false;
    // The loop is the context object of the connections below and is declared after the reply and
    // the flags. It is destroyed before them, which cuts the lambdas off while the variables they
    // capture still exist.
    QEventLoop loop;
    // The body is gathered as it arrives so that an oversized one is stopped midway, whatever
    // length the server announced. The abort emits finished, which ends the loop.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        out.body += reply->readAll();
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
    total.start(int(std::max<qint64>(1, remaining_ms)));
    QTimer poll;
    if (should_stop) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (should_stop()) {
                stopped = true;
                reply->abort();
            }
        });
        poll.start(50);
    }
    // A reply that has already finished will not emit finished again, so entering the loop then
    // would wait for a quit that never comes.
    if (!reply->isFinished())
        loop.exec();
    // Picks up bytes that came with the end of the reply. An aborted reply is closed and must not
    // be read.
    if (!too_big && reply->isOpen())
        out.body += reply->readAll();
    if (stopped)
        throw FetchError(QStringLiteral("Cancelled"), QStringLiteral("已取消"), false, url.toString());
    // The size is tested again because the last read above bypasses the readyRead handler. The
    // shift turns bytes into whole megabytes: 20971520 gives 20.
    if (too_big || out.body.size() > limits.max_bytes)
        throw FetchError(QStringLiteral("ValueError"), QStringLiteral("图片超过 %1MB，已放弃").arg(limits.max_bytes >> 20),
                         false, url.toString());
    if (timed_out)
        throw FetchError(QStringLiteral("TimeoutError"), QStringLiteral("下载超时"), true, url.toString());
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    out.error = reply->error();
    out.error_text = reply->errorString();
    return out;
}

// The Chinese reason for a failure of the network layer; its own (English) text goes to the
// detail only.
FetchError network_failure(QNetworkReply::NetworkError error, const QString& text)
{
    const QString detail = QStringLiteral("%1 (%2)").arg(text).arg(int(error));
    const auto fail = [&](const char* utf8, bool transient) {
        return FetchError(QStringLiteral("URLError"), QString::fromUtf8(utf8), transient, detail);
    };
    // The second argument marks what a later try may mend. Time-outs do not come through here,
    // because fetch turns them into its own error first.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return fail("连不上图片服务器（连接被拒绝）", true);
    case QNetworkReply::HostNotFoundError:
        return fail("找不到图片服务器（网址不对，或者没有联网）", true);
    case QNetworkReply::RemoteHostClosedError:
        return fail("图片服务器中途断开了连接", true);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return fail("网络连接出错", true);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return fail("代理服务器连接出错", true);
    case QNetworkReply::SslHandshakeFailedError:
        return fail("网站的安全证书有问题，无法安全连接", false);
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolFailure:
        // Also what a compressed body that unpacks past the network layer's limits gives.
        return fail("图片数据损坏，或者解压后大得不正常，已放弃", false);
    default:
        return fail("下载失败", false);
    }
}

// Called for 400 and above only. 408 and 429 get the bare number as text, although
// transient_status marks them as worth another try.
QString status_text(int status)
{
    switch (status) {
    case 403:
        return QStringLiteral("服务器返回 403（网站不让下载这张图片）");
    case 404:
    case 410:
        return QStringLiteral("服务器返回 %1（图片不存在）").arg(status);
    default:
        if (status >= 500)
            return QStringLiteral("服务器返回 %1（网站暂时出错）").arg(status);
        return QStringLiteral("服务器返回 %1").arg(status);
    }
}

}  // namespace

bool transient_status(int status) { return status >= 500 || status == 408 || status == 429; }

// Path, query and user name are dropped. port() is -1 unless the link spells a port out, so
// ":8443" is kept and a default port is not added.
QString referer_of(const QString& url)
{
    const QUrl u(url);
    if (u.host().isEmpty())
        return {};
    QString out = u.scheme() + QStringLiteral("://") + u.host();
    if (u.port() >= 0)
        out += QLatin1Char(':') + QString::number(u.port());
    return out + QLatin1Char('/');
}

QByteArray fetch(const QString& url, const Limits& limits, const std::function<bool()>& should_stop)
{
    QUrl current(url, QUrl::TolerantMode);
    if (!current.isValid() || !web_scheme(current) || current.host().isEmpty())
        throw FetchError(QStringLiteral("URLError"), QStringLiteral("只支持 http 或 https 开头的图片链接"), false, url);
    // One manager serves all hops, so a cookie set by a redirecting page is sent along to the next
    // request on a matching host.
    QNetworkAccessManager nam;
    QElapsedTimer clock;
    clock.start();
    // The loop ends only by return or throw. Hop 0 is the link itself; a redirect met at hop 5
    // gives 6 > 5 and fails, so at most six requests go out.
    for (int hop = 0;; ++hop) {
        const qint64 left = limits.total_ms - clock.elapsed();
        if (left <= 0)
            throw FetchError(QStringLiteral("TimeoutError"), QStringLiteral("下载超时"), true, current.toString());
        Reply reply = get_once(nam, current, limits, left, should_stop);
        // A 3xx answer without a target is no redirect and falls through to the checks below.
        if (reply.status >= 300 && reply.status < 400 && reply.redirect.isValid()) {
            // Targets may be relative, so they are resolved against the address just asked, not
            // the first link.
            const QUrl next = current.resolved(reply.redirect);
            if (hop + 1 > MAX_REDIRECTS)
                throw FetchError(QStringLiteral("URLError"), QStringLiteral("网站跳转次数过多"), false, next.toString());
            if (!web_scheme(next) || next.host().isEmpty())
                throw FetchError(QStringLiteral("URLError"), QStringLiteral("网站要跳转到 http/https 以外的地址，已拒绝"), false,
                                 next.toString());
            // Compared with the current hop: http may move up to https, but from then on the chain
            // cannot go back.
            if (current.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https"))
                throw FetchError(QStringLiteral("URLError"), QStringLiteral("网站要从 https 跳转到不安全的 http，已拒绝"), false,
                                 next.toString());
            current = next;
            continue;
        }
        // Must come before the error checks: Qt also sets a network error for 4xx and 5xx, and a
        // 404 would otherwise end as the general download failure.
        if (reply.status >= 400)
            throw FetchError(QStringLiteral("HTTPError"), status_text(reply.status), transient_status(reply.status),
                             current.toString());
        // get_once has already thrown for its own aborts, so a cancelled reply seen here was ended
        // by the wait_ms transfer timeout.
        if (reply.error == QNetworkReply::OperationCanceledError || reply.error == QNetworkReply::TimeoutError)
            throw FetchError(QStringLiteral("TimeoutError"), QStringLiteral("下载超时"), true, current.toString());
        if (reply.error != QNetworkReply::NoError) {
            FetchError e = network_failure(reply.error, reply.error_text);
            e.detail = current.toString() + QStringLiteral(": ") + e.detail;
            throw e;
        }
        return reply.body;
    }
}

}  // namespace picture_fetch
