#include "support/hostile_texts.h"

#include <QtTest>

namespace vnk_test {

void hostile_text_rows(const QString& core)
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    const QString head = core.left(core.size() / 2);
    const QString tail = core.mid(core.size() / 2);
    QTest::newRow("clean") << core << core;
    QTest::newRow("right-to-left override inside") << head + QChar(0x202E) + tail << core;
    QTest::newRow("override before a file name") << core + QStringLiteral("\u202Efdp.exe") << core + QStringLiteral("fdp.exe");
    QTest::newRow("zero-width space") << head + QChar(0x200B) + tail << core;
    QTest::newRow("isolates and marks") << QStringLiteral("\u2066") + core + QStringLiteral("\u2069\u200E") << core;
    QTest::newRow("byte-order mark") << QChar(0xFEFF) + core << core;
    QTest::newRow("tab inside, line break after") << head + QLatin1Char('\t') + tail + QStringLiteral("\r\n") << core;
    QTest::newRow("blanks around") << QStringLiteral("  ") + core + QLatin1Char(' ') << core;
    QTest::newRow("ideographic and no-break spaces") << QChar(0x3000) + core + QChar(0x00A0) << core;
    QTest::newRow("hidden between blanks at the end") << core + QStringLiteral(" \u200B ") << core;
    QTest::newRow("a blank inside stays") << head + QLatin1Char(' ') + tail << head + QLatin1Char(' ') + tail;
}

}  // namespace vnk_test
