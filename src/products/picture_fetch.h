#pragma once
// Fetching a product picture from a link on the calling thread (a worker thread, or the GUI
// thread through a local event loop, which runs other events meanwhile).
//
//   const QByteArray body = picture_fetch::fetch(url);   // FetchError on any failure
//
// Links come from imported sheets, so they are treated as outside input: only http and https;
// at most five redirects, each again to http or https and never from https down to http; the
// body is capped at 20 MB; each wait for data and the whole fetch are time-limited.
#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

namespace picture_fetch {

inline constexpr qint64 MAX_BODY_BYTES = 20LL << 20;
inline constexpr int MAX_REDIRECTS = 5;
inline const QString USER_AGENT = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36");

struct Limits {
    int wait_ms = 6000;          // one wait for data
    int total_ms = 30000;        // the whole fetch, redirects included
    qint64 max_bytes = MAX_BODY_BYTES;
};

// A failed fetch: `kind` names the failure ("HTTPError", "URLError", "TimeoutError",
// "ValueError", "Cancelled"), `message` says it in Chinese for the user, the same for every link
// that failed the same way (no link in it, so failures can be counted by it); `detail` holds
// what the log needs beside it (the link concerned, the network layer's own text). `transient`:
// the failure may mend itself (a time-out, a refused or broken connection, a server error 5xx,
// 408 or 429), so trying the link again later makes sense; a missing page, a refused link, a
// body over the cap or a broken one stays as it is.
class FetchError : public std::runtime_error {
public:
    FetchError(const QString& kind, const QString& message, bool transient = false, const QString& detail = {})
        : std::runtime_error((kind + QLatin1Char(' ') + message).toStdString()),
          kind(kind),
          message(message),
          transient(transient),
          detail(detail)
    {
    }
    QString kind;
    QString message;
    bool transient = false;
    QString detail;
};

// Whether an answer of the server with this status may be a passing one (5xx, 408, 429).
bool transient_status(int status);

// "scheme://host[:port]/" of a link with a host, else "".
QString referer_of(const QString& url);
// The body of a GET of `url` (a User-Agent like a browser's and the Referer above). Raises
// FetchError; `should_stop` (polled while waiting) answering yes aborts with kind "Cancelled".
QByteArray fetch(const QString& url, const Limits& limits = {}, const std::function<bool()>& should_stop = {});

}  // namespace picture_fetch
