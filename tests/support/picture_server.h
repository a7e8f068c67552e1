#pragma once
#include <QProcess>
#include <QString>

// The loopback picture server of the download tests (picture_server.py): started by the
// constructor on a free port, stopped by the destructor. Paths: /pic.png (the given picture),
// /redirect, /to-file (a redirect to file://), /hop0 (endless redirects), /empty, /text,
// /missing (404), /endless (an endless body), /slow (a body that stalls), /bomb (a gzip body that
// unpacks to 200 MB), /busy (503), /flaky (503 on the first request of each link, then the
// picture), /flaky3 (503 on the first three requests of each link, then the picture) and
// /seen?<path and query> (how many requests that link had: /missing, /flaky and /flaky3 count
// theirs). closed_url() names a loopback port nothing listens on.
class PictureServer {
public:
    explicit PictureServer(const QString& picture_path);
    ~PictureServer();
    PictureServer(const PictureServer&) = delete;
    PictureServer& operator=(const PictureServer&) = delete;

    bool ok() const { return port_ > 0; }
    QString url(const QString& path) const;
    static QString closed_url(const QString& path);

private:
    QProcess process_;
    int port_ = 0;
};
