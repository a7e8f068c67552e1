#pragma once
// The loopback manifest server of the update tests (manifest_server.py beside this file): real
// HTTP on 127.0.0.1, stopped with the object. With TLS, a second port speaks https with a
// certificate made for the occasion (trusted by this process only) and redirects to plain http.

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QtTest>

#include "support/test_env.h"

class ManifestServer {
public:
    explicit ManifestServer(bool with_tls = false)
    {
        QStringList args{QStringLiteral(VNK_TEST_SOURCE_DIR "/update/manifest_server.py")};
        if (with_tls) {
            const QString dir = vnk_test::make_temp_dir(QStringLiteral("tls"));
            cert_ = dir + QStringLiteral("/cert.pem");
            const QString key = dir + QStringLiteral("/key.pem");
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert_, "-days", "1",
                           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
                return;
            args << cert_ << key;
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.addCaCertificates(QSslCertificate::fromPath(cert_));
            QSslConfiguration::setDefaultConfiguration(conf);
        }
        process_.start(QStringLiteral("/usr/bin/python3"), args);
        if (!process_.waitForStarted(10000))
            return;
        // The port line comes once the sockets listen.
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        const QStringList ports = QString::fromLatin1(process_.readLine()).trimmed().split(QLatin1Char(' '));
        port_ = ports.value(0).toInt();
        tls_port_ = ports.value(1).toInt();
    }
    ~ManifestServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool running() const { return port_ > 0; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    QString tls_url(const QString& path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(tls_port_).arg(path); }
    bool tls_running() const { return tls_port_ > 0; }

private:
    QProcess process_;
    QString cert_;
    int port_ = 0;
    int tls_port_ = 0;
};
