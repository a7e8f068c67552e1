/*
 * Runs outside programs and hands back what they read or wrote. Each start goes through
 * run_program, which blocks until the child ends or its time is up; the openpyxl and LibreOffice
 * helpers build the arguments, then look for the output file as well as the exit code before they
 * report a result.
 */
#include "support/external_readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "documents/office_profile.h"
#include "support/test_env.h"

namespace vnk_test {

bool run_program(const QString& program, const QStringList& args, int timeout_ms, QString* output)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FONTCONFIG_FILE"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Also false when the program could not be started; `output` is then left untouched, as it is
    // after a timeout.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        // Reaps the killed child, since a QProcess destroyed while still running logs a warning.
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardError()) + QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString openpyxl_python()
{
    // Probed once per process: starting Python for the import is slow, and later calls reuse the
    // answer, "" included.
    static const QString found = [] {
        const QString python = QStringLiteral("/usr/bin/python3");
        return QFile::exists(python) && run_program(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")})
                   ? python
                   : QString();
    }();
    return found;
}

bool has_libreoffice() { return !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty(); }

QJsonObject openpyxl_dump(const QString& xlsx_path)
{
    const QString json = make_temp_dir(QStringLiteral("dump")) + QStringLiteral("/dump.json");
    QString err;
    // Without openpyxl the program name is empty and the start fails, so "error" may hold an empty
    // text: check for the key, not its value.
    if (!run_program(openpyxl_python(), {QStringLiteral(VNK_TEST_SOURCE_DIR "/xlsx/xlsx_dump.py"), json, xlsx_path},
                     120000, &err))
        return {{QStringLiteral("error"), err}};
    QFile f(json);
    if (!f.open(QIODevice::ReadOnly))
        return {{QStringLiteral("error"), QStringLiteral("no output")}};
    // The dump is keyed by the path exactly as passed; a missing key or unreadable JSON gives an
    // empty object without "error".
    return QJsonDocument::fromJson(f.readAll()).object().value(xlsx_path).toObject();
}

QString libreoffice_convert(const QString& source, const QString& out_dir, const QString& filter,
                            const QString& extension)
{
    return libreoffice_convert_all({source}, out_dir, filter, extension).value(0);
}

QStringList libreoffice_convert_all(const QStringList& sources, const QString& out_dir, const QString& filter,
                                    const QString& extension, bool recalculate)
{
    QDir().mkpath(out_dir);
    // A profile that recalculates on load: the test reads what the formulas give today.
    const QString dir = make_temp_dir(QStringLiteral("lo"));
    const QString profile = office_profile::user_installation_arg(recalculate ? office_profile::create(dir) : dir);
    QString err;
    const bool ok = run_program(QStringLiteral("soffice"),
                                QStringList{profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"), filter,
                                            QStringLiteral("--outdir"), out_dir}
                                    + sources,
                                180000, &err);
    QStringList out;
    for (const QString& source : sources) {
        // Only the last suffix is replaced ("a.b.xlsx" to "pdf" gives "a.b.pdf"), so sources in
        // one call need different base names.
        const QString path = out_dir + QLatin1Char('/') + QFileInfo(source).completeBaseName() + QLatin1Char('.') + extension;
        out << (ok && QFile::exists(path) ? path : QString());
    }
    // Under exec_failing_on_warnings this warning fails the running test unless it is expected.
    if (!ok || out.contains(QString()))
        qWarning().noquote() << "LibreOffice conversion failed:" << err;
    return out;
}

}  // namespace vnk_test
