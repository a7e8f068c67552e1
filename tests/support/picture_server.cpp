/*
 * Runs the picture script as a child process, reads the port from the first line it prints, and
 * builds loopback links from that number. Destruction ends the child.
 */
#include "support/picture_server.h"

#include <QDir>
#include <QTcpServer>


PictureServer::PictureServer(const QString& picture_path)
{
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments({QDir(QStringLiteral(VNK_TEST_SOURCE_DIR)).filePath(QStringLiteral("support/picture_server.py")),
                           picture_path});
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(10000))
        return;
    // Gives up after 10 seconds without output or when the process ends. A line that is no number
    // leaves port_ at 0, so ok() is false.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    port_ = process_.readLine().trimmed().toInt();
}

PictureServer::~PictureServer()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    // The script gets 3 seconds to end after its input closes, then it is killed.
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString PictureServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QString PictureServer::closed_url(const QString& path)
{
    // A port that was free a moment ago: nothing listens there once the server is gone.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}
