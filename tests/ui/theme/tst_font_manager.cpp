/*
 * Checks how the program picks its font: which Siyuan family is found among the installed fonts or
 * in the program's own resources, which choice is stored and loaded, and what apply() puts into
 * the style sheet and the application font. The tests share the user settings, the resource root
 * and the font manager's state, so init() sets all of them back first. A test then simulates a
 * machine by handing reset_for_tests() a list of installed families, and calls init_fonts() before
 * it reads results, except where the state before that call is the point.
 */
#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLayout>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/styles.h"

namespace fm = font_manager;

namespace {
QVariant stored(const QString& key) { return vnk_test::user_setting(key); }
void put(const QString& key, const QVariant& v) { vnk_test::set_user_setting(key, v); }

// True when every character of `text` is drawn with a real glyph (fallback fonts included).
bool all_glyphs_present(const QFont& font, const QString& text)
{
    // Laying out a single line is enough to make Qt choose fonts, fallbacks included, and yield
    // the glyph runs.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
            // Index 0 is a font's glyph for a missing character, the empty box.
            if (index == 0)
                return false;
            ++glyphs;
        }
    }
    // Guards against a layout that yields too few glyphs or none, which the loop alone would pass.
    // Blanks need no glyph: a text of 23 characters with 3 blanks must give at least 20.
    return glyphs >= text.size() - text.count(' ');
}
}  // namespace

class TestFontManager : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and each data row. The resource root comes first
    // because some rows point it at a folder without fonts, and an invalid QVariant stands for a
    // setting that was not stored.
    void init()
    {
        vnk_test::use_built_resources();
        put(fm::KEY_FONT, QVariant());
        put(fm::KEY_SIZE, QVariant());
        fm::detail::reset_for_tests();
        set_font_family();
    }

    void match_family_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("found");
        // The order of the probe list decides, not the order of the installed families.
        QTest::newRow("probe order") << QStringList{"Source Han Sans SC", "Noto Sans SC"} << "Noto Sans SC";
        // A longer installed name counts when it continues a probe name, but the result is the
        // probe name and not the installed one.
        QTest::newRow("prefix gives the probe name") << QStringList{"Source Han Sans SC Medium"} << "Source Han Sans SC";
        // Exact names are tried over the whole probe list before prefixes; otherwise the Bold
        // entry would win here for Noto Sans SC, which is probed earlier.
        QTest::newRow("exact beats an earlier prefix") << QStringList{"Noto Sans SC Bold", "Source Han Sans SC"}
                                                       << "Source Han Sans SC";
        QTest::newRow("letter case differs") << QStringList{"noto sans sc"} << "";
        // A prefix has to be followed by a blank, so a different family that merely starts alike
        // is not taken.
        QTest::newRow("continues without a blank") << QStringList{"Noto Sans SCX"} << "";
        QTest::newRow("chinese name") << QStringList{"Arial", "思源黑体"} << "思源黑体";
        QTest::newRow("the collection's face") << QStringList{"Noto Sans CJK JP", "Noto Sans CJK SC"} << "Noto Sans CJK SC";
        QTest::newRow("nothing") << QStringList{} << "";
    }
    void match_family()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, found);
        QCOMPARE(fm::match_family(installed, fm::SIYUAN_PROBE), found);
    }

    void init_fonts_finds_the_siyuan_family_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("resource_file");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("first_run_choice");
        // An installed copy wins although the program's own file is there as well.
        QTest::newRow("installed copy") << QStringList{"Source Han Sans SC", "Noto Sans SC"} << true << "Noto Sans SC"
                                        << "system" << "系统已安装" << "siyuan";
        QTest::newRow("program's own file") << QStringList{"DejaVu Sans"} << true << "Noto Sans CJK SC" << "bundled"
                                            << "随软件提供" << "siyuan";
        // With neither source the family, origin and label are empty, and the first run settles on
        // the system font.
        QTest::newRow("neither") << QStringList{"DejaVu Sans"} << false << "" << "" << "" << "system";
    }
    void init_fonts_finds_the_siyuan_family()
    {
        QFETCH(QStringList, installed);
        QFETCH(bool, resource_file);
        QFETCH(QString, family);
        QFETCH(QString, origin);
        QFETCH(QString, label);
        QFETCH(QString, first_run_choice);
        // Must precede init_fonts(), which looks for the program's font file below the resource
        // root.
        if (!resource_file)
            vnk_test::set_resource_root(vnk_test::make_temp_dir("nofonts"));
        fm::detail::reset_for_tests(installed);

        const QHash<QString, QString> found = fm::init_fonts();
        QCOMPARE(found.value(fm::FONT_SIYUAN), family);
        // A second call has to give the same result as the first.
        QCOMPARE(fm::init_fonts(), found);
        QCOMPARE(fm::is_available(fm::FONT_SIYUAN), !family.isEmpty());
        QVERIFY(fm::is_available(fm::FONT_SYSTEM));
        QCOMPARE(fm::origin(fm::FONT_SIYUAN), origin);
        QCOMPARE(fm::origin_label(fm::FONT_SIYUAN), label);
        QCOMPARE(fm::origin(fm::FONT_SYSTEM), QString());
        // init() left no stored choice, so init_fonts() itself has written this one.
        QCOMPARE(stored(fm::KEY_FONT).toString(), first_run_choice);
        QCOMPARE(fm::load_choice(), first_run_choice);

        const QList<fm::FontOption> options = fm::font_options();
        QCOMPARE(options.size(), 2);
        QCOMPARE(options[0].key, fm::FONT_SYSTEM);
        QVERIFY(options[0].available);
        QCOMPARE(options[1].label, QStringLiteral("思源黑体"));
        QCOMPARE(options[1].available, !family.isEmpty());

        // Without a family the Siyuan key falls back to the system chain, whose first name is
        // PingFang SC. With one, the quoted family goes in front of that chain.
        if (family.isEmpty()) {
            QCOMPARE(fm::css_family(fm::FONT_SIYUAN), fm::SYSTEM_FAMILY_CSS);
            QCOMPARE(fm::family_name(fm::FONT_SIYUAN), QStringLiteral("PingFang SC"));
        } else {
            QCOMPARE(fm::css_family(fm::FONT_SIYUAN), '"' + family + "\", " + fm::SYSTEM_FAMILY_CSS);
            QCOMPARE(fm::family_name(fm::FONT_SIYUAN), family);
        }
    }

    void a_stored_choice_is_never_overwritten()
    {
        put(fm::KEY_FONT, "system");
        // A Siyuan family is offered here, so a first run would store "siyuan"; the stored
        // "system" must hold against that.
        fm::detail::reset_for_tests(QStringList{"Noto Sans SC"});
        fm::init_fonts();
        QCOMPARE(fm::load_choice(), fm::FONT_SYSTEM);
        QCOMPARE(stored(fm::KEY_FONT).toString(), QStringLiteral("system"));
    }

    void load_choice_data()
    {
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<bool>("siyuan_available");
        QTest::addColumn<QString>("choice");
        QTest::newRow("siyuan available") << QVariant("siyuan") << true << "siyuan";
        // The stored wish survives while the font is missing: load_choice() answers "system", yet
        // the setting still says "siyuan" and can take effect once the font is there.
        QTest::newRow("siyuan unavailable") << QVariant("siyuan") << false << "system";
        QTest::newRow("unknown text") << QVariant("xyz") << true << "system";
        QTest::newRow("not text") << QVariant(5) << true << "system";
        QTest::newRow("system") << QVariant("system") << true << "system";
    }
    void load_choice()
    {
        QFETCH(QVariant, saved);
        QFETCH(bool, siyuan_available);
        QFETCH(QString, choice);
        put(fm::KEY_FONT, saved);
        fm::detail::reset_for_tests(siyuan_available ? QStringList{"Noto Sans SC"} : QStringList{});
        if (!siyuan_available)
            vnk_test::set_resource_root(vnk_test::make_temp_dir("nofonts"));
        fm::init_fonts();
        QCOMPARE(fm::load_choice(), choice);
        // Reading never rewrites the store.
        QCOMPARE(stored(fm::KEY_FONT), saved);
    }

    void save_choice_stores_only_the_two_keys()
    {
        fm::save_choice("siyuan");
        QCOMPARE(stored(fm::KEY_FONT).toString(), QStringLiteral("siyuan"));
        fm::save_choice("comic");
        // An unknown key is ignored and the value saved before it stays, rather than being reset
        // to a default.
        QCOMPARE(stored(fm::KEY_FONT).toString(), QStringLiteral("siyuan"));
        fm::save_choice("system");
        QCOMPARE(stored(fm::KEY_FONT).toString(), QStringLiteral("system"));
    }

    void font_pt_data()
    {
        QTest::addColumn<double>("base");
        QTest::addColumn<QVariant>("step");
        QTest::addColumn<int>("pt");
        // The large step adds 2, so 11 becomes 13. The result does not go below 8, as 7 with the
        // normal step shows, and a fraction is cut off instead of rounded: 10.9 gives 10. A
        // missing or unknown step counts as normal.
        QTest::newRow("9 small") << 9.0 << QVariant("small") << 8;
        QTest::newRow("7 normal") << 7.0 << QVariant("normal") << 8;
        QTest::newRow("11 large") << 11.0 << QVariant("large") << 13;
        QTest::newRow("10.9 normal") << 10.9 << QVariant("normal") << 10;
        QTest::newRow("no step stored") << 10.0 << QVariant() << 10;
        QTest::newRow("unknown step") << 10.0 << QVariant("huge") << 10;
    }
    void font_pt()
    {
        QFETCH(double, base);
        QFETCH(QVariant, step);
        QFETCH(int, pt);
        put(fm::KEY_SIZE, step);
        QCOMPARE(fm::font_pt(base), pt);
    }

    void apply_before_init_uses_the_system_chain()
    {
        // init_fonts() is deliberately not called, so no family is known yet. apply() must then
        // use the system chain and leave the stored "siyuan" alone.
        put(fm::KEY_FONT, "siyuan");
        QCOMPARE(fm::apply(qApp, "dark", 10), 10);
        QVERIFY(qApp->styleSheet().contains("font-family: " + fm::SYSTEM_FAMILY_CSS + ';'));
        QCOMPARE(QApplication::font().family(), QStringLiteral("PingFang SC"));
        QCOMPARE(stored(fm::KEY_FONT).toString(), QStringLiteral("siyuan"));
    }

    void apply_sets_sheet_and_font_from_one_choice()
    {
        fm::detail::reset_for_tests(QStringList{});
        // With nothing installed, the program's own file is found and "siyuan" is stored as the
        // first choice, which apply() then picks up without a save_choice() here.
        fm::init_fonts();
        put(fm::KEY_SIZE, "large");
        // The base of 9 with the large step gives 11, and the sheet and the application font below
        // must both carry that size.
        QCOMPARE(fm::apply(qApp, "light", 9), 11);
        QVERIFY(qApp->styleSheet().contains("font-family: \"Noto Sans CJK SC\", PingFang SC"));
        QVERIFY(qApp->styleSheet().contains("font-size: 11pt"));
        QCOMPARE(QApplication::font().family(), QStringLiteral("Noto Sans CJK SC"));
        QCOMPARE(QApplication::font().pointSize(), 11);
        QCOMPARE(QApplication::font().styleHint(), QFont::SansSerif);
    }

    // A machine without the fonts the chain names first still draws every Chinese character.
    void chinese_text_has_glyphs_with_either_choice_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("system") << "system";
        QTest::newRow("siyuan") << "siyuan";
    }
    void chinese_text_has_glyphs_with_either_choice()
    {
        QFETCH(QString, choice);
        fm::init_fonts();  // the isolated font set: only the program's own fonts
        // The system row rests on this font as well: where PingFang SC is absent, its characters
        // are drawn from a fallback.
        QVERIFY(QFontDatabase::families().contains("Noto Sans CJK SC"));
        fm::save_choice(choice);
        fm::apply(qApp, "light", 10);
        QVERIFY(all_glyphs_present(QApplication::font(), QStringLiteral("客户管理 应收账款 ¥1,234.50 已结清")));
    }
};

VNK_WIDGET_TEST_MAIN(TestFontManager)
#include "tst_font_manager.moc"
