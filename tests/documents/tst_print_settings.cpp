/*
 * Checks how print preferences are stored under "print/", read back with defaults and limits,
 * parsed as whole numbers and summed up in a line of Chinese text. Values go in raw through
 * store(), or through print_settings::save(), and come out through load() or describe(). The state
 * they share is the settings file in the data folder, which init() sets up anew before each test
 * function and each data row, so rows do not depend on their order. A function with a _data
 * partner runs once per row of that table, and its QFETCH names must match the column names there.
 */
#include <QSettings>
#include <QtTest>
#include <cmath>
#include <limits>

#include "documents/print_settings.h"
#include "settings/app_settings.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

namespace {

// Writes a raw value the way a hand-edited "app.ini" or an older version would have left it.
void store(const QString& key, const QVariant& value)
{
    const auto s = app_settings();
    // An invalid QVariant stands for a key that is absent, which differs from a key holding empty
    // text.
    if (value.isValid())
        s->setValue(QStringLiteral("print/") + key, value);
    else
        s->remove(QStringLiteral("print/") + key);
    // sync() writes pending changes out at once, so the value is in the file before load() runs.
    s->sync();
}

}  // namespace

class TestPrintSettings : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init() before each data row as well, so a value stored by one row cannot reach
    // the next.
    void init()
    {
        // A data folder of its own: the preferences go to its "app.ini".
        vnk_test::make_data_folder();
    }

    void nothing_stored()
    {
        const QVariantMap prefs = print_settings::load();
        QCOMPARE(prefs.value(QStringLiteral("printer")), QVariant(QString()));
        QCOMPARE(prefs.value(QStringLiteral("page_size")), QVariant(QStringLiteral("a5")));
        QCOMPARE(prefs.value(QStringLiteral("copies")), QVariant(1));
        QCOMPARE(prefs.value(QStringLiteral("margin_mm")), QVariant(0.0));
        QCOMPARE(prefs.value(QStringLiteral("skip_dialog")), QVariant(false));
        // The count catches an extra key in the map, which the five lookups above would not
        // notice.
        QCOMPARE(prefs.size(), 5);
    }

    // Stored values as text (how an INI file gives them back) or typed, each key read alone.
    void reading_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("read");
        // Paper names must match exactly: "A4" and " a4" are not "a4" and fall back to the default
        // a5. Copies and skip_dialog are more lenient about blanks.
        QTest::newRow("paper upper case") << "page_size" << QVariant("A4") << QVariant("a5");
        QTest::newRow("paper with blank") << "page_size" << QVariant(" a4") << QVariant("a5");
        QTest::newRow("paper a3") << "page_size" << QVariant("a3") << QVariant("a5");
        QTest::newRow("paper a4") << "page_size" << QVariant("a4") << QVariant("a4");
        QTest::newRow("paper auto") << "page_size" << QVariant("auto") << QVariant("auto");
        // Copies are limited to 1..99, so 0 and -3 become 1 and 150 becomes 99.
        QTest::newRow("copies 0") << "copies" << QVariant("0") << QVariant(1);
        QTest::newRow("copies -3") << "copies" << QVariant("-3") << QVariant(1);
        QTest::newRow("copies 150") << "copies" << QVariant("150") << QVariant(99);
        QTest::newRow("copies with blanks") << "copies" << QVariant(" 7 ") << QVariant(7);
        // Text must be a whole number as written. "2.0" gives the default 1, not 2.
        QTest::newRow("copies 2.0 text") << "copies" << QVariant("2.0") << QVariant(1);
        QTest::newRow("copies letters") << "copies" << QVariant("abc") << QVariant(1);
        // Too large for 64 bits, yet it must end at the upper limit 99 and not at the default 1
        // that unreadable text gets.
        QTest::newRow("copies huge") << "copies" << QVariant("99999999999999999999999") << QVariant(99);
        QTest::newRow("copies typed") << "copies" << QVariant(3) << QVariant(3);
        // Margins are limited to 0..30 mm: 45 becomes 30 and -2 becomes 0.
        QTest::newRow("margin 45") << "margin_mm" << QVariant("45") << QVariant(30.0);
        QTest::newRow("margin -2") << "margin_mm" << QVariant("-2") << QVariant(0.0);
        QTest::newRow("margin 2.5") << "margin_mm" << QVariant("2.5") << QVariant(2.5);
        // A decimal comma is not read as a point, so the default 0.0 comes back rather than 2.5 or
        // 2.
        QTest::newRow("margin comma") << "margin_mm" << QVariant("2,5") << QVariant(0.0);
        QTest::newRow("margin letters") << "margin_mm" << QVariant("abc") << QVariant(0.0);
        QTest::newRow("margin nan") << "margin_mm" << QVariant("nan") << QVariant(0.0);
        // "true", "on" and "1" mean yes, here also with blanks and capitals. Other text, "y" and
        // empty text included, reads as false.
        QTest::newRow("skip TRUE with blanks") << "skip_dialog" << QVariant(" TRUE ") << QVariant(true);
        QTest::newRow("skip on") << "skip_dialog" << QVariant("on") << QVariant(true);
        QTest::newRow("skip 1") << "skip_dialog" << QVariant("1") << QVariant(true);
        QTest::newRow("skip 0") << "skip_dialog" << QVariant("0") << QVariant(false);
        QTest::newRow("skip false") << "skip_dialog" << QVariant("false") << QVariant(false);
        QTest::newRow("skip no") << "skip_dialog" << QVariant("no") << QVariant(false);
        QTest::newRow("skip y") << "skip_dialog" << QVariant("y") << QVariant(false);
        QTest::newRow("skip empty") << "skip_dialog" << QVariant("") << QVariant(false);
        // The name comes back as stored, without being replaced when no such printer is installed.
        QTest::newRow("printer gone stays") << "printer" << QVariant("Office-HP") << QVariant("Office-HP");
    }
    void reading()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, read);
        // Stored before the row's own key, so that a row about copies overwrites the 4, while in
        // the other rows it shows that a bad neighbour leaves a good value alone.
        store(QStringLiteral("copies"), QStringLiteral("4"));
        store(key, stored);
        const QVariantMap prefs = print_settings::load();
        // The text comparison alone would accept "7" for 7. The type check after it makes sure a
        // value stored as text comes back in the type of its default.
        QCOMPARE(prefs.value(key).toString(), read.toString());
        QCOMPARE(prefs.value(key).typeId(), print_settings::default_of(key).typeId());
        if (key != QLatin1String("copies"))
            QCOMPARE(prefs.value(QStringLiteral("copies")), QVariant(4));
    }

    // Saving writes only the keys given, unchecked; reading limits them.
    void saving()
    {
        print_settings::save({{QStringLiteral("printer"), QStringLiteral("Printer-2")},
                              {QStringLiteral("page_size"), QStringLiteral("auto")},
                              {QStringLiteral("copies"), 2},
                              {QStringLiteral("margin_mm"), 2.5},
                              {QStringLiteral("skip_dialog"), true},
                              {QStringLiteral("colour"), QStringLiteral("mono")}});
        // The second call names one key. The printer, paper, margin and dialog values of the first
        // call must survive it.
        print_settings::save({{QStringLiteral("copies"), 150}});
        // The raw setting keeps 150, while load() below gives 99: the limit is applied on reading,
        // so the file may hold values out of range.
        QCOMPARE(app_settings()->value(QStringLiteral("print/copies")).toInt(), 150);
        // "colour" is not one of the five preferences, and save() drops it instead of writing it.
        QVERIFY(!app_settings()->contains(QStringLiteral("print/colour")));
        const QVariantMap prefs = print_settings::load();
        QCOMPARE(prefs.value(QStringLiteral("printer")).toString(), QStringLiteral("Printer-2"));
        QCOMPARE(prefs.value(QStringLiteral("page_size")).toString(), QStringLiteral("auto"));
        QCOMPARE(prefs.value(QStringLiteral("copies")).toInt(), 99);
        QCOMPARE(prefs.value(QStringLiteral("margin_mm")).toDouble(), 2.5);
        QCOMPARE(prefs.value(QStringLiteral("skip_dialog")).toBool(), true);
    }

    // Copies as whole numbers, the way printing reads them from a mapping it is given.
    void whole_numbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("whole");   // invalid: no whole number
        QTest::newRow("integer") << QVariant(3) << QVariant(3LL);
        // Real numbers are cut, not rounded or floored: 2.9 gives 2 and -2.9 gives -2, where
        // flooring would give -3. A fraction in text, as in "2.5" below, is refused instead.
        QTest::newRow("fraction cut toward zero") << QVariant(2.9) << QVariant(2LL);
        QTest::newRow("negative fraction") << QVariant(-2.9) << QVariant(-2LL);
        QTest::newRow("flag") << QVariant(true) << QVariant(1LL);
        QTest::newRow("text") << QVariant("12") << QVariant(12LL);
        QTest::newRow("text with sign and blanks") << QVariant(" -3 ") << QVariant(-3LL);
        // One underscore between digits is skipped, so "1_000" is 1000. Two in a row, as in
        // "1__0", make the text invalid.
        QTest::newRow("text with underscore") << QVariant("1_000") << QVariant(1000LL);
        QTest::newRow("text fraction") << QVariant("2.5") << QVariant();
        QTest::newRow("text letters") << QVariant("two") << QVariant();
        QTest::newRow("empty text") << QVariant("") << QVariant();
        QTest::newRow("lone sign") << QVariant("-") << QVariant();
        QTest::newRow("double underscore") << QVariant("1__0") << QVariant();
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << QVariant();
        QTest::newRow("null") << QVariant() << QVariant();
    }
    void whole_numbers()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, whole);
        const std::optional<qint64> got = print_settings::whole_number(value);
        // Compared first, because a mismatch leaves the test here. The guard below then keeps an
        // empty optional from being dereferenced.
        QCOMPARE(got.has_value(), whole.isValid());
        if (got)
            QCOMPARE(*got, whole.toLongLong());
    }

    void describing_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("text");
        // A margin of 0 and a dialog that is not skipped are left out, so the defaults need three
        // parts where the next row needs five.
        QTest::newRow("defaults") << QVariantMap{{"printer", ""}, {"page_size", "a5"}, {"copies", 1}, {"margin_mm", 0.0},
                                                 {"skip_dialog", false}}
                                  << "系统默认打印机 · A5 · 1 份";
        QTest::newRow("everything") << QVariantMap{{"printer", "Printer-2"}, {"page_size", "auto"}, {"copies", 2},
                                                   {"margin_mm", 2.5}, {"skip_dialog", true}}
                                    << "Printer-2 · 跟随打印机默认 · 2 份 · 边距 2.5mm · 不弹对话框";
        // Keys missing from a map that is not empty take the defaults, not the stored preferences.
        QTest::newRow("no paper key") << QVariantMap{{"copies", 3}} << "系统默认打印机 · A5 · 3 份";
        QTest::newRow("unknown paper") << QVariantMap{{"page_size", "a3"}} << "系统默认打印机 · A5 · 1 份";
        // The margin prints without trailing zeros: 3.0 as "3mm", and 12.25 in full in the next
        // row.
        QTest::newRow("a4, whole margin") << QVariantMap{{"page_size", "a4"}, {"margin_mm", 3.0}}
                                          << "系统默认打印机 · A4 · 1 份 · 边距 3mm";
        QTest::newRow("margin 12.25") << QVariantMap{{"margin_mm", 12.25}} << "系统默认打印机 · A5 · 1 份 · 边距 12.25mm";
        // describe() does not limit what it is given: 150 stays 150, although load() would have
        // returned 99.
        QTest::newRow("unchecked copies") << QVariantMap{{"copies", 150}} << "系统默认打印机 · A5 · 150 份";
    }
    void describing()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, text);
        QCOMPARE(print_settings::describe(values), text);
    }

    void describing_the_stored_preferences()
    {
        print_settings::save({{QStringLiteral("printer"), QStringLiteral("Office")}, {QStringLiteral("copies"), 2}});
        QCOMPARE(print_settings::describe(), QStringLiteral("Office · A5 · 2 份"));
        // An empty map counts as no map, so the stored preferences are described here too.
        QCOMPARE(print_settings::describe(QVariantMap()), QStringLiteral("Office · A5 · 2 份"));
    }
};

// The class is declared in a .cpp file, so the moc output it needs is included below, after the
// class.
VNK_TEST_MAIN(TestPrintSettings)
#include "tst_print_settings.moc"
