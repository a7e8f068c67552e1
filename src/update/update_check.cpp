/*
 * Fetches an update manifest over HTTP or from disk, turns it into an UpdateInfo and ranks version
 * texts. check_for_update lets manifest_source pick the place, _read_manifest load and parse the
 * JSON, and text_of and size_of flatten its loosely typed fields. Network, file and format
 * problems leave as UpdateError with a user text, while technical detail goes to the log. The
 * time-out override is the one piece of mutable state shared between threads; each request keeps
 * its own objects on the stack of the calling thread.
 */
#include "update/update_check.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/version.h"
#include "text/text_util.h"
#include "update/update_endpoints.h"

Q_LOGGING_CATEGORY(lcUpdateCheck, "update_check")

namespace update {

namespace {

// Zero or less means no override. Atomic because the setter and a check may run on different
// threads.
std::atomic<int> g_timeout_ms{0};

int timeout_ms()
{
    const int t = g_timeout_ms.load();
    return t > 0 ? t : TIMEOUT_MS;
}

const QString FORMAT_ERROR = QStringLiteral("更新清单格式不对，请向售后索取新的清单文件");
const QString NO_VERSION = QStringLiteral("更新清单缺少 version 字段");

[[noreturn]] void fail_network(const QString& description)
{
    throw UpdateError(QStringLiteral("连不上更新服务器：") + description);
}

// What went wrong on the network, for the user, in Chinese. The client's own (English) text
// goes to the log only.
QString network_error_text(QNetworkReply::NetworkError error)
{
    // fetch looks at the HTTP status before it comes here, so an answer such as 404 is reported by
    // its status and not by this table.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝连接");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器中途断开了连接");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器，请检查网络或更新地址");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("连接超时");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败（证书无效或不受信任）");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("网络暂时不可用");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("服务器转向次数过多");
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("服务器把请求转到了不安全的地址");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("代理服务器连接失败");
    default:
        return QStringLiteral("网络错误（代码 %1）").arg(int(error));
    }
}

// One GET; the body, or UpdateError. Runs a local event loop on the calling thread. The whole
// request (connecting, redirects and every byte of the answer) must end within timeout_ms(): a
// server that sends a byte every few seconds is given up as surely as one that never answers.
QByteArray fetch(const QString& address)
{
    // Created inside the call because a network manager belongs to the thread that creates it, and
    // this must be the thread that runs the loop below.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(USER_AGENT));
    // Redirects are followed, but never from https to http (nor to another scheme).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);

    // Each flag records why abort() was called. The reply reports the same cancelled error for all
    // three, so only the flags can tell them apart afterwards.
    QByteArray body;
    bool too_long = false;
    bool interrupted = false;
    bool timed_out = false;
    QEventLoop loop;
    // A redirecting answer may carry a body of its own; those bytes must not end up in front of
    // the manifest or count towards its limit.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&] { body.clear(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Exactly 1048576 bytes still pass; one more aborts the request.
        body += reply->readAll();
        if (body.size() > MAX_MANIFEST_BYTES && !too_long) {
            too_long = true;
            reply->abort();
        }
    });
    // abort() emits finished too, so the deadline, the size limit and an interruption all leave
    // the loop through this connection.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        // A timer event that comes due just as the reply ends must not turn a complete answer into
        // a time-out.
        if (!reply->isFinished()) {
            timed_out = true;
            reply->abort();
        }
    });
    deadline.start(timeout_ms());
    // The request is given up as soon as the owner of this thread asks for it (a closing
    // window waits only a moment for it).
    QTimer poll;
    poll.setInterval(INTERRUPTION_POLL_MS);
    // With the reply as context the lambda runs on the thread that called fetch, so
    // currentThread() is the thread whose owner asks for the stop.
    QObject::connect(&poll, &QTimer::timeout, reply, [&] {
        if (QThread::currentThread()->isInterruptionRequested() && !interrupted && !reply->isFinished()) {
            interrupted = true;
            reply->abort();
        }
    });
    poll.start();
    // If the reply has already finished, its quit came before exec() and had no effect; the loop
    // would then wait for ever.
    if (!reply->isFinished())
        loop.exec();
    poll.stop();
    deadline.stop();
    // Picks up bytes that no readyRead delivered. A closed reply cannot be read, hence the test.
    if (!too_long && reply->isOpen())
        body += reply->readAll();

    // Copied out before the reply is deleted, since each failure path below throws and would
    // otherwise have to free it.
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString error_text = reply->errorString();
    delete reply;

    // The reasons for an abort go ahead of the status: an answer cut off halfway may already carry
    // a good status such as 200.
    if (too_long)
        fail_network(QStringLiteral("服务器返回的内容超过 1 MB，已停止读取"));
    if (interrupted)
        fail_network(QStringLiteral("检查已取消"));
    // Dividing by 1000.0 keeps fractions: 8000 ms reads as 8, 2500 ms as 2.5.
    if (timed_out)
        fail_network(QStringLiteral("等待超时（%1 秒内没有完成）").arg(timeout_ms() / 1000.0));
    // The status comes first: an error status also sets a network error, and the server's own
    // wording (any text, even markup) is kept for the log.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        qCInfo(lcUpdateCheck).noquote() << "update server answered" << status.toInt() << reason;
        fail_network(QStringLiteral("服务器返回了错误（状态码 %1）").arg(status.toInt()));
    }
    // Reached when no status arrived or it was 2xx, for example when the connection broke in the
    // middle of the body. Throwing here keeps a partial body from being parsed.
    if (error != QNetworkReply::NoError) {
        qCInfo(lcUpdateCheck).noquote() << "update request failed:" << int(error) << error_text;
        fail_network(network_error_text(error));
    }
    return body;
}

// What the system said about a file, for the user, in Chinese.
QString file_error_text(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::PermissionsError:
        return QStringLiteral("没有读取权限");
    case QFileDevice::OpenError:
        return QStringLiteral("文件打不开");
    default:
        return QStringLiteral("读取出错");
    }
}

// The full path and the system's wording go to the log; the user sees only the short reason.
[[noreturn]] void fail_read(const QFile& file)
{
    qCInfo(lcUpdateCheck).noquote() << "update manifest not read:" << file.fileName() << file.errorString();
    throw UpdateError(QStringLiteral("读不了更新清单：") + file_error_text(file.error()));
}

QByteArray read_file(const QString& path)
{
    const QFileInfo info(path);
    // False for a folder as well as for a missing path. cleanPath drops a trailing slash, so
    // "a/b/" is named "b" in the message instead of nothing.
    if (!info.isFile())
        throw UpdateError(QStringLiteral("找不到更新清单：") + QFileInfo(QDir::cleanPath(path)).fileName());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail_read(file);
    // Asking for one byte beyond the limit reveals a file that is too long without loading the
    // rest of it.
    const QByteArray data = file.read(MAX_MANIFEST_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        fail_read(file);
    if (data.size() > MAX_MANIFEST_BYTES)
        throw UpdateError(QStringLiteral("读不了更新清单：文件超过 1 MB"));
    return data;
}

// Empty in the manifest's sense: absent, null, false, zero, "", [] or {}.
bool is_empty_value(const QVariant& v)
{
    // A missing key arrives as an invalid variant, a JSON null as a null one.
    if (!v.isValid() || v.isNull())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        // Only the length counts: "0" and " " are not empty here. A blank version therefore passes
        // _read_manifest and is refused later by parse_version.
        return v.toString().isEmpty();
    case QMetaType::QVariantList:
        return v.toList().isEmpty();
    case QMetaType::QVariantMap:
        return v.toMap().isEmpty();
    case QMetaType::Bool:
        return !v.toBool();
    default:
        return holds_number(v) && v.toDouble() == 0.0;
    }
}

// Accepts whatever JSON type the manifest holds: a list or object becomes compact JSON text, such
// as ["a","b"], and false or 0 becomes empty text.
QString text_of(const QVariant& v)
{
    if (is_empty_value(v))
        return QString();
    QString text;
    if (v.typeId() == QMetaType::QVariantList)
        text = QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(v.toList())).toJson(QJsonDocument::Compact));
    else if (v.typeId() == QMetaType::QVariantMap)
        text = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(v.toMap())).toJson(QJsonDocument::Compact));
    else
        text = value_text(v);
    return strip_ws(text);
}

// Never fails the check over a bad size: what cannot be read as a number becomes 0, which
// size_text shows as nothing.
qint64 size_of(const QVariant& v)
{
    if (is_empty_value(v))
        return 0;
    switch (v.typeId()) {
    // Only true gets this far; false was already taken as empty.
    case QMetaType::Bool:
        return 1;
    case QMetaType::QString:
        return integer_value(v.toString()).value_or(0);
    case QMetaType::Double:
    case QMetaType::Float: {
        // Drops the fraction towards zero: 1536.9 gives 1536.
        const double d = std::trunc(v.toDouble());
        // The bound lies just under the largest qint64 (about 9.22e18). Casting a double outside
        // that range is undefined, so the test must precede the cast.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<qint64>(d);
    }
    default:
        return holds_number(v) ? v.toLongLong() : 0;
    }
}

}  // namespace

// Applies to requests started afterwards; one already running keeps its deadline.
void set_timeout_for_tests(int ms) { g_timeout_ms.store(ms); }

// Parts stay digit strings, so a number of any length is kept without overflow. "v2.0.28" closes
// "2" and "0" at the dots and "28" at the end of the text.
QStringList parse_version(const QString& text)
{
    QStringList runs;
    QString run;
    // Does nothing between two separators, so "1..2" gives the same parts as "1.2".
    auto close_run = [&] {
        if (run.isEmpty())
            return;
        qsizetype lead = 0;
        // Stops before the last digit, so "000" becomes "0" and not an empty part.
        while (lead + 1 < run.size() && run.at(lead) == QLatin1Char('0'))
            ++lead;
        runs.append(run.mid(lead));
        run.clear();
    };
    for (const char32_t c : to_u32(text)) {
        // Digits of other scripts are stored as ASCII, which lets compare_versions compare the
        // parts as plain text.
        const int d = is_decimal_digit(c) ? digit_value(c) : -1;
        if (d >= 0)
            run.append(QLatin1Char(char('0' + d)));
        else
            close_run();
        if (runs.size() == 3)
            break;
    }
    // A text that ends in a digit leaves its last run open; no separator came to close it.
    if (runs.size() < 3)
        close_run();
    if (runs.isEmpty())
        throw UpdateError(QStringLiteral("版本号无法识别：'") + text + QLatin1Char('\''));
    return runs.mid(0, 3);
}

int compare_versions(const QString& left, const QString& right)
{
    QStringList a = update::parse_version(left);
    QStringList b = update::parse_version(right);
    while (a.size() < b.size())
        a.append(QStringLiteral("0"));
    while (b.size() < a.size())
        b.append(QStringLiteral("0"));
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Digit strings without leading zeros: the longer is the larger, whatever the length.
        if (a[i].size() != b[i].size())
            return a[i].size() > b[i].size() ? 1 : -1;
        // Equal length makes text order the same as numeric order: "28" is below "31", while "9"
        // against "10" was settled by length. The result is reduced to 1 or -1 because has_update
        // and requires_update test for exactly these values.
        const int c = a[i].compare(b[i]);
        if (c != 0)
            return c > 0 ? 1 : -1;
    }
    return 0;
}

bool UpdateInfo::has_update() const { return compare_versions(latest, current) == 1; }

bool UpdateInfo::requires_update() const
{
    if (min_version.isEmpty())
        return false;
    // The minimum is advisory, so an unreadable version answers false here, whereas has_update
    // lets the error through.
    try {
        return compare_versions(current, min_version) == -1;
    } catch (const UpdateError&) {
        return false;
    }
}

QString UpdateInfo::size_text() const
{
    if (size == 0)
        return QString();
    // 1572864 bytes give "1.5 MB"; a small file of 40000 bytes shows as "0.0 MB".
    return QString::number(double(size) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

// The keys must match those in from_dict, or a field is lost on the way back.
QVariantMap UpdateInfo::to_dict() const
{
    return {{"current", current},         {"latest", latest}, {"notes", notes},   {"published", published},
            {"download_url", download_url}, {"size", size},     {"sha256", sha256}, {"min_version", min_version}};
}

// Nothing is checked: a missing key leaves empty text or 0, and has_update on the result can still
// throw for a version without digits.
UpdateInfo UpdateInfo::from_dict(const QVariantMap& d)
{
    UpdateInfo info;
    info.current = d.value("current").toString();
    info.latest = d.value("latest").toString();
    info.notes = d.value("notes").toString();
    info.published = d.value("published").toString();
    info.download_url = d.value("download_url").toString();
    info.size = d.value("size").toLongLong();
    info.sha256 = d.value("sha256").toString();
    info.min_version = d.value("min_version").toString();
    return info;
}

QVariantMap _read_manifest(const QString& source)
{
    if (source.isEmpty())
        throw UpdateError(NO_SOURCE_MESSAGE);
    QByteArray data = is_online_source(source) ? fetch(source) : read_file(source);

    // A byte order mark left in place would land inside the brackets of the second parse below,
    // where it is not valid JSON.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // Decoded only to find invalid UTF-8; the text is dropped. Converting to QString is what runs
    // the decoder, so hasError() must be asked afterwards. Stateless makes a sequence cut off at
    // the end count as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(data));
    if (utf8.hasError())
        throw UpdateError(FORMAT_ERROR);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        // A single JSON value that is no object or array ("abc", 2) is valid JSON, just not a
        // manifest: read it wrapped in a list to tell it apart from broken text.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + data + "]", &error);
        if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            throw UpdateError(NO_VERSION);
        throw UpdateError(FORMAT_ERROR);
    }
    if (!doc.isObject())
        throw UpdateError(NO_VERSION);
    const QVariantMap manifest = doc.object().toVariantMap();
    if (is_empty_value(manifest.value(QStringLiteral("version"))))
        throw UpdateError(NO_VERSION);
    return manifest;
}

UpdateInfo check_for_update(const QString& source)
{
    const QVariantMap m = _read_manifest(manifest_source(source));
    UpdateInfo info;
    info.current = QString::fromUtf8(VERSION);
    info.latest = text_of(m.value("version"));
    info.notes = text_of(m.value("notes"));
    info.published = text_of(m.value("published"));
    info.download_url = text_of(m.value("download_url"));
    info.size = size_of(m.value("size"));
    info.sha256 = text_of(m.value("sha256"));
    info.min_version = text_of(m.value("min_version"));
    // Called only for its exception: a manifest whose version holds no digit fails the check here,
    // before a caller can compare it. A minimum version, when given, must pass the same test.
    update::parse_version(info.latest);
    if (!info.min_version.isEmpty())
        update::parse_version(info.min_version);
    return info;
}

}  // namespace update
