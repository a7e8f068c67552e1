/*
 * Builds pairs of typed text and the text expected to be stored from one clean core, and feeds
 * them to Qt Test as data rows. Marks go before, inside and after the core, so a rule that only
 * trims the ends fails on some rows.
 */
#include "support/hostile_texts.h"

#include <QtTest>

namespace vnk_test {

QList<HostileText> hostile_texts(const QString& core)
{
    // "KD-001" splits into "KD-" and "001". A core of one character would leave the head empty,
    // and the inner blank would become a leading one.
    const QString head = core.left(core.size() / 2);
    const QString tail = core.mid(core.size() / 2);
    return {
        {"clean", core, core},
        {"right-to-left override inside", head + QChar(0x202E) + tail, core},
        {"override before a file name", core + QStringLiteral("\u202Efdp.exe"), core + QStringLiteral("fdp.exe")},
        {"zero-width space", head + QChar(0x200B) + tail, core},
        {"isolates and marks", QStringLiteral("\u2066") + core + QStringLiteral("\u2069\u200E"), core},
        {"byte-order mark", QChar(0xFEFF) + core, core},
        {"tab inside, line break after", head + QLatin1Char('\t') + tail + QStringLiteral("\r\n"), core},
        {"blanks around", QStringLiteral("  ") + core + QLatin1Char(' '), core},
        {"ideographic and no-break spaces", QChar(0x3000) + core + QChar(0x00A0), core},
        {"hidden between blanks at the end", core + QStringLiteral(" \u200B "), core},
        {"a blank inside stays", head + QLatin1Char(' ') + tail, head + QLatin1Char(' ') + tail},
    };
}

void hostile_text_rows(const QString& core)
{
    // Columns must exist before the first row, in the order the values are streamed.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    for (const HostileText& t : hostile_texts(core))
        QTest::newRow(t.tag) << t.typed << t.stored;
}

}  // namespace vnk_test
