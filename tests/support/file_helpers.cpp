/*
 * Reads and writes whole files for tests, and builds a fault hook that spoils one file when
 * another is renamed.
 */
#include "support/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace vnk_test {
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed check leaves only this function; the caller runs on.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(data), data.size());
}

FileFaultHook damage_when_placed(const QString& trigger, const QString& victim)
{
    // Both paths are captured by value, so the hook may outlive the arguments.
    return [trigger, victim](FileOp op, const QString& path) {
        if (op == FileOp::Rename && path == trigger) {
            QFile damaged(victim);
            if (damaged.open(QIODevice::WriteOnly | QIODevice::Truncate))
                damaged.write("not a PDF any more");
        }
        return 0;
    };
}
}  // namespace vnk_test
