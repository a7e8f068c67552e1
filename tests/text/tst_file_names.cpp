// Names made from typed text: cut to the file system's byte limit between whole characters,
// whatever the width of each character in UTF-8.
#include <QtTest>

#include "support/test_env.h"
#include "text/file_names.h"

namespace {
QString s(const char* utf8) { return QString::fromUtf8(utf8); }
QString times(const QString& piece, int n) { return piece.repeated(n); }
}  // namespace

class TestFileNames : public QObject {
    Q_OBJECT
private slots:
    void cut_to_bytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max_bytes");
        QTest::addColumn<QString>("expected");
        // One row per UTF-8 width (1, 2, 3 and 4 bytes), each cut just before, at and just after
        // a character's end.
        QTest::newRow("ascii fits") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("ascii cut") << QStringLiteral("abcd") << 3 << QStringLiteral("abc");
        QTest::newRow("2-byte at the end") << times(s("é"), 3) << 6 << times(s("é"), 3);
        QTest::newRow("2-byte one short") << times(s("é"), 3) << 5 << times(s("é"), 2);
        QTest::newRow("3-byte at the end") << times(s("单"), 4) << 12 << times(s("单"), 4);
        QTest::newRow("3-byte two short") << times(s("单"), 4) << 10 << times(s("单"), 3);
        QTest::newRow("4-byte at the end") << times(s("𠮷"), 3) << 12 << times(s("𠮷"), 3);
        QTest::newRow("4-byte one short") << times(s("𠮷"), 3) << 11 << times(s("𠮷"), 2);
        QTest::newRow("4-byte three short") << times(s("𠮷"), 3) << 9 << times(s("𠮷"), 2);
        QTest::newRow("4-byte x100 at 255") << times(s("𠮷"), 100) << 255 << times(s("𠮷"), 63);
        QTest::newRow("4-byte x100 at 120") << times(s("𠮷"), 100) << 120 << times(s("𠮷"), 30);
        QTest::newRow("emoji x100 at 255") << times(s("😀"), 100) << 255 << times(s("😀"), 63);
        QTest::newRow("mixed widths") << s("a é 单𠮷z") << 10 << s("a é 单");
        QTest::newRow("mixed widths to the 4-byte") << s("a é 单𠮷z") << 12 << s("a é 单𠮷");
        QTest::newRow("nothing fits") << s("𠮷") << 3 << QString();
        QTest::newRow("empty") << QString() << 10 << QString();
    }
    void cut_to_bytes()
    {
        QFETCH(QString, text);
        QFETCH(int, max_bytes);
        QFETCH(QString, expected);
        const QString cut = file_names::cut_to_bytes(text, max_bytes);
        QCOMPARE(cut, expected);
        QVERIFY(cut.toUtf8().size() <= max_bytes);
        // Never half a surrogate pair: the cut reads back as the same text.
        QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
    }
};

VNK_TEST_MAIN(TestFileNames)
#include "tst_file_names.moc"
