/*
 * Tests SettingsIni on texts held in memory: reading, writing and the independence of copies.
 * Reading is driven by a table, where each row gives a text, a section, a key and the wanted
 * outcome, and outcome() turns errors into marker strings so that they compare like values.
 * Writing changes a parsed object, compares its text exactly, and parses that text again to show
 * that nothing is lost on the way.
 */
#include <QtTest>

#include "settings/settings_ini.h"
#include "support/test_env.h"

// Reading outcome of one key: the expanded value, "<missing>", "<unreadable value>" or, for
// the whole text, "<unreadable file>".
static QString outcome(const QString& text, const QString& section, const QString& key)
{
    // Declared outside the try blocks, because parsing and lookup are caught apart: an error in
    // parse() concerns the whole text, one in get() only the key asked for.
    SettingsIni ini;
    try {
        ini = SettingsIni::parse(text);
    } catch (const SettingsIniError&) {
        return QStringLiteral("<unreadable file>");
    }
    try {
        const std::optional<QString> v = ini.get(section, key);
        // A key that is absent gives no value at all, while "k =" gives an empty one; the marker
        // keeps the two apart.
        return v ? *v : QStringLiteral("<missing>");
    } catch (const SettingsIniError&) {
        return QStringLiteral("<unreadable value>");
    }
}

class TestSettingsIni : public QObject {
    Q_OBJECT
private slots:
    void reading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("want");

        const QString base = "[backup]\nkeep = 7\n";
        QTest::newRow("plain") << base << "backup" << "keep" << "7";
        QTest::newRow("key case-insensitive") << base << "backup" << "KEEP" << "7";
        QTest::newRow("section case-sensitive") << base << "Backup" << "keep" << "<missing>";
        QTest::newRow("missing key") << base << "backup" << "dir" << "<missing>";
        QTest::newRow("colon and blanks") << "[S]\n  Key :  a b  \n" << "S" << "key" << "a b";
        QTest::newRow("first delimiter splits") << "[S]\nurl = a=b:c\n" << "S" << "url" << "a=b:c";
        // Whichever delimiter comes first splits the line, here the colon, so the equals sign
        // stays in the value.
        QTest::newRow("colon before equals") << "[S]\nk: x = y\n" << "S" << "k" << "x = y";
        QTest::newRow("empty value") << "[S]\nk =\n" << "S" << "k" << "";
        QTest::newRow("comments skipped") << "# top\n[S]\n; note\n  # indented\nk = v # not a comment\n" << "S" << "k" << "v # not a comment";
        // Indented lines continue the value, without their indentation. The empty line between
        // "two" and "three" is kept because the value goes on after it; the one before "next" is
        // dropped.
        QTest::newRow("continuation") << "[S]\nk = one\n  two\n\n  three\n\nnext = x\n" << "S" << "k" << "one\ntwo\n\nthree";
        QTest::newRow("trailing empty lines dropped") << "[S]\nk = one\n\n\n" << "S" << "k" << "one";
        QTest::newRow("comment inside value skipped") << "[S]\nk = one\n# c\n  two\n" << "S" << "k" << "one\ntwo";
        QTest::newRow("CR LF line ends") << "[S]\r\nk = v\r\n" << "S" << "k" << "v";
        QTest::newRow("two percent signs") << "[S]\nk = 50%%\n" << "S" << "k" << "50%";
        QTest::newRow("lone percent sign") << "[S]\nk = 50%\n" << "S" << "k" << "<unreadable value>";
        // Percent signs are judged when a value is read, not while parsing, so the broken k does
        // not stop j from being read.
        QTest::newRow("lone percent spoils only its key") << "[S]\nk = 50%\nj = ok\n" << "S" << "j" << "ok";
        // The name in a reference ignores case like a key does: HOME finds "home".
        QTest::newRow("reference") << "[S]\nhome = D:/x\nout = %(HOME)s/out\n" << "S" << "out" << "D:/x/out";
        QTest::newRow("reference to DEFAULT") << "[DEFAULT]\nroot = R\n[S]\nk = %(root)s/a\n" << "S" << "k" << "R/a";
        QTest::newRow("DEFAULT inherited") << "[DEFAULT]\nroot = R\n[S]\n" << "S" << "root" << "R";
        // DEFAULT fills in keys only for a section that is present in the text; here there is no
        // [S], so the lookup finds nothing.
        QTest::newRow("DEFAULT not for missing section") << "[DEFAULT]\nroot = R\n" << "S" << "root" << "<missing>";
        // References expand step by step: a is 1, so b becomes 12 and c becomes 123.
        QTest::newRow("nested reference") << "[S]\na = 1\nb = %(a)s2\nc = %(b)s3\n" << "S" << "c" << "123";
        QTest::newRow("reference to missing key") << "[S]\nk = %(nope)s\n" << "S" << "k" << "<unreadable value>";
        // A value that refers to itself must end in an error rather than expand without end.
        QTest::newRow("self reference") << "[S]\nk = %(k)s\n" << "S" << "k" << "<unreadable value>";
        QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + base << "backup" << "keep" << "<unreadable file>";
        QTest::newRow("repeated section") << base + "[backup]\ndir = x\n" << "backup" << "dir" << "<unreadable file>";
        // KEEP and keep are one key, so this is a repetition although the spelling differs.
        QTest::newRow("repeated key") << base + "KEEP = 8\n" << "backup" << "keep" << "<unreadable file>";
        QTest::newRow("same key in two sections") << base + "[S]\nkeep = 8\n" << "S" << "keep" << "8";
        QTest::newRow("entry before section") << "k = v\n[S]\n" << "S" << "k" << "<unreadable file>";
        QTest::newRow("line without delimiter") << "[S]\njust words\n" << "S" << "k" << "<unreadable file>";
        QTest::newRow("entry without key") << "[S]\n= v\n" << "S" << "k" << "<unreadable file>";
        QTest::newRow("empty brackets") << "[]\n" << "S" << "k" << "<unreadable file>";
        QTest::newRow("header with text after") << "[S] extra\nk = v\n" << "S" << "k" << "v";
        // Indentation makes a continuation only while there is an entry to continue. Right after a
        // header there is none, so the line counts as a header itself and k lands in T.
        QTest::newRow("indented header line") << "[S]\n  [T]\nk = v\n" << "T" << "k" << "v";
        QTest::newRow("empty file") << "" << "S" << "k" << "<missing>";
        QTest::newRow("chinese") << "[Templates]\ncontract_templates = 标准::templates/标准.xlsx\n" << "Templates"
                                 << "contract_templates" << "标准::templates/标准.xlsx";
    }

    void reading()
    {
        QFETCH(QString, text);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, want);
        QCOMPARE(outcome(text, section, key), want);
    }

    void writing()
    {
        SettingsIni ini = SettingsIni::parse("[DEFAULT]\nroot = R\n[General]\noutput_dir = output\n");
        ini.add_section("Shipping");
        ini.set("Shipping", "First_Fee", "15.0");
        ini.set("Shipping", "first_weight", "1.0");
        ini.set("General", "OUTPUT_DIR", "D:/out");   // replaced where it stands
        // The line break is written as a newline and a tab, so that the second line reads back as
        // a continuation of the value.
        ini.set("General", "note", "line1\nline2");
        // set() takes the raw form: the text keeps "%%" and the reference as they stand, and only
        // get() turns them into "50% of R".
        ini.set("General", "ok", "50%% of %(root)s");
        QVERIFY_THROWS_EXCEPTION(SettingsIniError, ini.set("Missing", "x", "y"));
        QVERIFY_THROWS_EXCEPTION(SettingsIniError, ini.set("General", "x", "50%"));
        QVERIFY_THROWS_EXCEPTION(SettingsIniError, ini.set("General", "x", "%(a"));
        QVERIFY_THROWS_EXCEPTION(SettingsIniError, ini.add_section("General"));
        QVERIFY_THROWS_EXCEPTION(SettingsIniError, ini.add_section("DEFAULT"));
        // The refused calls above must leave no trace, not even a key with an empty value.
        QVERIFY(!ini.get_raw("General", "x"));
        const QString text = ini.to_text();
        QCOMPARE(text, QString("[DEFAULT]\nroot = R\n\n"
                               "[General]\noutput_dir = D:/out\nnote = line1\n\tline2\nok = 50%% of %(root)s\n\n"
                               "[Shipping]\nfirst_fee = 15.0\nfirst_weight = 1.0\n\n"));
        const SettingsIni back = SettingsIni::parse(text);
        QCOMPARE(back.get("General", "note").value(), QString("line1\nline2"));
        QCOMPARE(back.get("General", "ok").value(), QString("50% of R"));
        QCOMPARE(back.sections(), (QStringList{"General", "Shipping"}));
        QCOMPARE(back.keys("Shipping"), (QStringList{"first_fee", "first_weight"}));
        // Writing what was just read gives the same text, so loading and saving without a change
        // does not alter the layout.
        QCOMPARE(back.to_text(), text);
    }

    void changing_a_copy_leaves_the_original()
    {
        // readers keep the parsed file while a writer changes its own copy
        const SettingsIni original = SettingsIni::parse("[DEFAULT]\nd = 0\n[S]\nk = 1\n");
        // The changes below cover an existing key, a new key, DEFAULT and a new section, since a
        // copy could share one of these with the original and not the others.
        SettingsIni copy = original;
        copy.set("S", "k", "2");
        copy.set("S", "new", "x");
        copy.set("DEFAULT", "d", "9");
        copy.add_section("T");
        QCOMPARE(original.get("S", "k").value(), QString("1"));
        QCOMPARE(original.keys("S"), QStringList{"k"});
        QCOMPARE(original.get("S", "d").value(), QString("0"));
        QCOMPARE(original.sections(), QStringList{"S"});
        QVERIFY(copy.remove("S", "k"));
        QCOMPARE(original.get("S", "k").value(), QString("1"));
        // S never had its own d, so this reads the copy's DEFAULT, while the original still gave 0
        // above.
        QCOMPARE(copy.get("S", "d").value(), QString("9"));
    }
};

VNK_TEST_MAIN(TestSettingsIni)
#include "tst_settings_ini.moc"
