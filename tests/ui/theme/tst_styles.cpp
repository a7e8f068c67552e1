/*
 * Checks the theme tables, the palettes and the style sheets built from them, partly as text and
 * partly as drawn pixels. The text checks turn a sheet into rules with a small regular-expression
 * parser and look properties up in them. The drawing checks set a sheet on the application, render
 * widgets into an image and compare single pixels or whole images. The saved theme, the font
 * family, the application's sheet and the resource root are shared by the whole process. The first
 * three are reset after each test, while a test that moves the resource root has to put it back
 * itself.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QRegularExpression>
#include <QtTest>

#include "platform/runtime_paths.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_marks.h"

namespace {

// One block of a sheet. Declarations stay in source order with duplicates kept, because value()
// depends on that order.
struct Rule {
    QStringList selectors;
    QList<std::pair<QString, QString>> decls;

    // Scans to the end instead of stopping at the first match, so a repeated property resolves as
    // in a cascade: "color: red; color: blue" gives "blue". A property that is not set gives a
    // null string, which compares equal to an empty one.
    QString value(const QString& prop) const
    {
        QString v;
        for (const auto& [p, val] : decls) {
            if (p == prop)
                v = val;
        }
        return v;
    }
};

// Reads a sheet into its rules; whitespace carries no meaning.
QList<Rule> parse(const QString& sheet)
{
    QList<Rule> rules;
    // A selector part is everything before an opening brace, and a body ends at the first closing
    // brace. The sheets read here must therefore hold no nested blocks and no braces inside
    // values.
    static const QRegularExpression block(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    auto it = block.globalMatch(sheet);
    while (it.hasNext()) {
        const auto m = it.next();
        Rule r;
        for (const QString& s : m.captured(1).split(QLatin1Char(',')))
            r.selectors.append(s.simplified());
        // The piece after the last semicolon is only blank space; it has no colon and is dropped
        // below.
        for (const QString& d : m.captured(2).split(QLatin1Char(';'))) {
            const qsizetype colon = d.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            // Cuts at the first colon only, so a value keeps its own: image: url("C:/a.png") gives
            // the property "image" and the value url("C:/a.png").
            r.decls.append({d.left(colon).trimmed(), d.mid(colon + 1).trimmed()});
        }
        rules.append(r);
    }
    return rules;
}

// The last rule whose selector list holds `selector`.
Rule find_rule(const QList<Rule>& rules, const QString& selector)
{
    // Rules for the same selector are not merged. If a later rule for it lacks a property that an
    // earlier one set, value() on the result is empty. A selector that no rule names gives an
    // empty Rule, so lookups on it also give an empty string.
    Rule found;
    for (const Rule& r : rules) {
        if (r.selectors.contains(selector))
            found = r;
    }
    return found;
}

// Building a QColor from a QRgb drops the alpha, so the result is opaque and compares equal to a
// colour made from a "#RRGGBB" token. The coordinates must lie inside the image.
QColor pixel(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

}  // namespace

// Qt Test runs the private slots by name: a slot ending in _data fills the rows for the slot it is
// named after, and initTestCase and cleanup are hooks rather than tests.
class TestStyles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { vnk_test::use_built_resources(); }
    // Runs after every test and after every data row, also when one has failed, so a check that
    // returns early cannot leave its theme, font or sheet to the next one.
    void cleanup()
    {
        vnk_test::clear_saved_theme();
        set_font_family();
        qApp->setStyleSheet(QString());
    }

    // Adding or removing a token means changing both counts here: 52 tokens in all, of which 48
    // are upper-case six-digit hex and the other four are a colour name, an rgba() value or
    // "transparent". A lower-case hex value would pass the check in the else branch but leave
    // hex_count at 47, so the final count still catches it.
    void every_theme_has_all_tokens_in_a_valid_form()
    {
        QCOMPARE(theme_names(), (QStringList{"light", "dark", "indigo"}));
        QCOMPARE(theme_token_keys().size(), 52);
        static const QRegularExpression hex(QStringLiteral("^#[0-9A-F]{6}$"));
        for (const QString& theme : theme_names()) {
            const ThemeColors& c = get_theme_colors(theme);
            // With distinct keys, the equal size together with a value for each key means that a
            // theme can neither lack a token nor carry an extra one.
            QCOMPARE(c.size(), 52);
            int hex_count = 0;
            for (const QString& key : theme_token_keys()) {
                const QString v = c.value(key);
                QVERIFY2(!v.isEmpty(), qPrintable(theme + ":" + key));
                if (hex.match(v).hasMatch())
                    ++hex_count;
                else
                    QVERIFY2(QColor::isValidColorName(v) || v.startsWith("rgba(") || v == "transparent",
                             qPrintable(theme + ":" + key + "=" + v));
            }
            QCOMPARE(hex_count, 48);
        }
    }

    // Names are matched exactly, case included: "Dark" gives light's primary #4D73CC and not
    // dark's #7B95DC.
    void unknown_theme_names_give_the_light_table_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("primary");
        QTest::newRow("dark") << "dark" << "#7B95DC";
        QTest::newRow("indigo") << "indigo" << "#5B5BD6";
        QTest::newRow("capitalised") << "Dark" << "#4D73CC";
        QTest::newRow("empty") << "" << "#4D73CC";
        QTest::newRow("unknown") << "blue" << "#4D73CC";
    }
    void unknown_theme_names_give_the_light_table()
    {
        QFETCH(QString, name);
        QFETCH(QString, primary);
        QCOMPARE(get_theme_colors(name).value("primary"), primary);
        // The palette takes its highlight from the primary token, so this shows that it falls back
        // in the same way as the table.
        QCOMPARE(get_theme_palette(name).color(QPalette::Highlight), QColor(primary));
    }

    // An invalid QVariant stands for having no entry at all. QVariant turns a list into a string
    // only when it holds exactly one element, so the two-element row offers no usable name
    // although its first entry is "dark".
    void theme_color_follows_the_saved_theme_data()
    {
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("primary");
        QTest::newRow("nothing saved") << QVariant() << "light" << "#4D73CC";
        QTest::newRow("indigo") << QVariant("indigo") << "indigo" << "#5B5BD6";
        QTest::newRow("dark") << QVariant("dark") << "dark" << "#7B95DC";
        QTest::newRow("unknown name") << QVariant("blue") << "light" << "#4D73CC";
        QTest::newRow("wrong case") << QVariant("Indigo") << "light" << "#4D73CC";
        QTest::newRow("a list") << QVariant(QStringList{"dark", "x"}) << "light" << "#4D73CC";
    }
    void theme_color_follows_the_saved_theme()
    {
        QFETCH(QVariant, saved);
        QFETCH(QString, current);
        QFETCH(QString, primary);
        QSettings s(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
        // The row without a value removes the key outright, so it does not depend on what was
        // stored before it.
        if (saved.isValid())
            s.setValue("theme", saved);
        else
            s.remove("theme");
        s.sync();
        QCOMPARE(current_theme_name(), current);
        QCOMPARE(theme_color("primary"), primary);
        // The first token is not a hex colour and comes through as it stands; an unknown token
        // gives an empty string rather than some default colour.
        QCOMPARE(theme_color("tab_active"), QString("transparent"));
        QCOMPARE(theme_color("no_such_token"), QString());
    }

    // The colour group is named in each lookup because a role can differ between groups: Text is
    // #E8EAEE when active but #7C8797 when disabled.
    void dark_palette_roles()
    {
        const QPalette p = get_theme_palette("dark");
        QCOMPARE(p.color(QPalette::Active, QPalette::Window), QColor("#0F1216"));
        QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), QColor("#7B95DC"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), QColor("#7C8797"));
        QCOMPARE(p.color(QPalette::Active, QPalette::Text), QColor("#E8EAEE"));
        QCOMPARE(p.color(QPalette::Inactive, QPalette::ButtonText), QColor("#E8EAEE"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::WindowText), QColor("#7C8797"));
        QCOMPARE(p.color(QPalette::Active, QPalette::LinkVisited), QColor("#6883CE"));
    }

    void font_family_reaches_the_widget_rule()
    {
        // The chain contains commas and quotes. It survives parse() because only selectors are
        // split at commas, while a declaration's value is kept whole.
        const QString before = find_rule(parse(get_global_qss()), "QWidget").value("font-family");
        QCOMPARE(before, FONT_FAMILY);
        const QString chain = QStringLiteral("\"Noto Sans CJK SC\", ") + FONT_FAMILY;
        set_font_family(chain);
        const QString sheet = get_global_qss("dark", 10);
        QCOMPARE(find_rule(parse(sheet), "QWidget").value("font-family"), chain);
        // An empty family means the default chain, the same as calling without an argument.
        set_font_family("");
        QCOMPARE(find_rule(parse(get_global_qss()), "QWidget").value("font-family"), FONT_FAMILY);
        set_font_family(chain);
        set_font_family();
        QCOMPARE(current_font_family(), FONT_FAMILY);
        // A sheet built earlier keeps the chain it was built with.
        QVERIFY(sheet.contains(chain));
    }

    void icon_urls_are_quoted_forward_slash_paths()
    {
        vnk_test::set_resource_root(QStringLiteral("C:\\App (x86)\\Var nook"));
        const QString url = icon_url("radio_on.png");
        // The root goes back before the first check, since a failing QCOMPARE returns from the
        // test at once and cleanup() does not restore the root.
        vnk_test::use_built_resources();
        QCOMPARE(url, QString("url(\"C:/App (x86)/Var nook/resources/icons/radio_on.png\")"));
        QVERIFY(!url.contains('\\'));
        QVERIFY(icon_url("check_on.png").endsWith("/resources/icons/check_on.png\")"));
    }

    void sheet_has_seven_sections_in_cascade_order()
    {
        const ThemeColors& c = get_theme_colors("light");
        // Each entry counts blocks, so a rule with a long selector list still counts as one. The
        // parts add up to the total checked below: 24 + 33 + 20 + 43 + 32 + 9 + 14 = 175. A rule
        // added to any section changes both its own entry and that total.
        const QList<int> sizes{
            int(parse(qss_base(c, "light", 11)).size()),   int(parse(qss_buttons(c, "light", 11)).size()),
            int(parse(qss_inputs(c, "light", 11)).size()), int(parse(qss_table(c, "light", 11)).size()),
            int(parse(qss_chrome(c, "light", 11)).size()), int(parse(qss_dialogs(c, "light", 11)).size()),
            int(parse(qss_shape_skin(c)).size())};
        QCOMPARE(sizes, (QList<int>{24, 33, 20, 43, 32, 9, 14}));
        const QString sheet = get_global_qss();
        QVERIFY(sheet.startsWith('\n'));
        QVERIFY(sheet.endsWith('\n'));
        const QList<Rule> all = parse(sheet);
        QCOMPARE(all.size(), 175);
        // The shape skin comes last: its rules close the sheet.
        const QList<Rule> skin = parse(qss_shape_skin(c));
        // The skin's 14 rules are lined up with the end of the 175, so its rule 0 is compared with
        // rule 161 of the whole sheet.
        for (qsizetype i = 0; i < skin.size(); ++i)
            QCOMPARE(all[all.size() - skin.size() + i].selectors, skin[i].selectors);
        QVERIFY(sheet.trimmed().endsWith(qss_shape_skin(c).trimmed()));
    }

    // The outer navigation bar is two points above the base and the inner one is one point above
    // it: base 9 gives 11pt and 10pt.
    void sizes_follow_the_base_point_size_data()
    {
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("outer");
        QTest::addColumn<QString>("inner");
        QTest::newRow("9") << 9 << "9pt" << "11pt" << "10pt";
        QTest::newRow("11") << 11 << "11pt" << "13pt" << "12pt";
        QTest::newRow("12") << 12 << "12pt" << "14pt" << "13pt";
    }
    void sizes_follow_the_base_point_size()
    {
        QFETCH(int, base);
        QFETCH(QString, widget);
        QFETCH(QString, outer);
        QFETCH(QString, inner);
        const QList<Rule> rules = parse(get_global_qss("indigo", base));
        QCOMPARE(find_rule(rules, "QWidget").value("font-size"), widget);
        // find_rule() returns the skin's rule for the button, which sets no font size, hence the
        // empty string. The next line parses the button section alone to reach the rule that does
        // set it.
        QCOMPARE(find_rule(rules, "QPushButton").value("font-size"), QString());  // skin rule last
        QCOMPARE(parse(qss_buttons(get_theme_colors("indigo"), "indigo", base)).first().value("font-size"), widget);
        QCOMPARE(find_rule(rules, "QTabWidget#NavRoot > QTabBar").value("font-size"), outer);
        // The inner bar's size rule is the first of its two base rules.
        for (const Rule& r : rules) {
            // A later rule for this bar has no font size, so find_rule() would give an empty
            // string. The loop looks at each rule that names the bar and skips those without a
            // size.
            if (r.selectors.contains("QTabWidget#NavInner > QTabBar") && !r.value("font-size").isEmpty())
                QCOMPARE(r.value("font-size"), inner);
        }
        // Typed labels keep fixed sizes whatever the base size.
        QCOMPARE(find_rule(rules, "QLabel[type=\"heading\"]").value("font-size"), QString("12pt"));
        QCOMPARE(find_rule(rules, "QLabel[type=\"subheading\"]").value("font-size"), QString("11pt"));
        QCOMPARE(find_rule(rules, "QLabel[type=\"muted\"]").value("font-size"), QString("9pt"));
        QCOMPARE(find_rule(rules, "QLabel[type=\"amountTotal\"]").value("font-size"), QString("14pt"));
    }

    // Indigo shares the light arrows, and "Dark" with a capital gets them too because it is not a
    // known theme name.
    void arrow_pictures_match_the_theme_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("variant");
        QTest::newRow("light") << "light" << "onlight.png";
        QTest::newRow("dark") << "dark" << "ondark.png";
        QTest::newRow("indigo") << "indigo" << "onlight.png";
        QTest::newRow("unknown") << "Dark" << "onlight.png";
    }
    void arrow_pictures_match_the_theme()
    {
        QFETCH(QString, theme);
        QFETCH(QString, variant);
        // The pattern accepts any "on..." ending, not just the expected one, so a picture of the
        // wrong variant is found and fails the check instead of being passed over.
        static const QRegularExpression arrow(QStringLiteral("arrow_(down|up)_on[a-z]+\\.png"));
        auto it = arrow.globalMatch(get_global_qss(theme));
        int n = 0;
        while (it.hasNext()) {
            QVERIFY(it.next().captured(0).endsWith(variant));
            ++n;
        }
        QCOMPARE(n, 4);
        // Every picture the sheet names exists in the program's icon folder.
        static const QRegularExpression url(QStringLiteral("url\\(\"([^\"]+)\"\\)"));
        // These are file paths under the resource root, so the check relies on initTestCase()
        // having set that root to the built resources.
        auto urls = url.globalMatch(get_global_qss(theme));
        while (urls.hasNext()) {
            const QString path = urls.next().captured(1);
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        }
    }

    void shape_skin_has_one_structure_in_every_theme()
    {
        // Reduces each rule to its selectors and property names in order and leaves the values
        // out: "A, B { x: 1; y: 2 }" becomes "A,B{x,y}". Themes may therefore differ in values but
        // not in rules, properties or their order.
        auto shape = [](const QString& theme) {
            QStringList out;
            for (const Rule& r : parse(qss_shape_skin(get_theme_colors(theme)))) {
                QStringList props;
                for (const auto& d : r.decls)
                    props.append(d.first);
                out.append(r.selectors.join(',') + '{' + props.join(',') + '}');
            }
            return out;
        };
        QCOMPARE(shape("dark"), shape("light"));
        QCOMPARE(shape("indigo"), shape("light"));
        // Equal structure alone would also hold for a skin that ignored its colours; this shows
        // that the theme's values reach the text.
        QVERIFY(qss_shape_skin(get_theme_colors("dark")) != qss_shape_skin(get_theme_colors("light")));
    }

    void sheet_parses_without_complaint_data()
    {
        QTest::addColumn<QString>("theme");
        // The rows come from theme_names(), so a new theme is covered without a change here.
        for (const QString& t : theme_names())
            QTest::newRow(qPrintable(t)) << t;
    }
    void sheet_parses_without_complaint()
    {
        QFETCH(QString, theme);
        // Qt reports a sheet it cannot parse only as a warning, so the catcher has to exist before
        // the sheet is set. Warnings on other matters are let through by the filter below.
        vnk_test::WarningCatcher warnings;
        qApp->setStyleSheet(get_global_qss(theme, 10));
        QWidget w;
        auto* b = new QPushButton("保存", &w);
        b->setProperty("type", "primary");
        vnk_test::render(&w);
        for (const QString& m : warnings.messages())
            QVERIFY2(!m.contains("parse", Qt::CaseInsensitive), qPrintable(m));
    }

    // The mark goes on each selector's subject, after its class name, whatever stands around it.
    void scope_to_theme_marks_each_subject_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("scoped");
        // The expected mark is an attribute selector, which matches widgets whose "theme" property
        // has that value.
        const QString m = QStringLiteral("[theme=\"dark\"]");
        QTest::newRow("class") << "QPushButton {\n    color: red;\n}\n" << "QPushButton" + m + " {\n    color: red;\n}\n";
        QTest::newRow("attribute and state") << "QPushButton[type=\"primary\"]:hover {}"
                                             << "QPushButton" + m + "[type=\"primary\"]:hover {}";
        // The subject is the last element of the chain, so QTabBar gets the mark and its parent
        // does not. The mark stands before "::tab" because the attribute belongs to the widget and
        // not to its sub-control.
        QTest::newRow("child, sub-control and states")
            << "QTabWidget#NavInner > QTabBar::tab:hover:!selected {}"
            << "QTabWidget#NavInner > QTabBar" + m + "::tab:hover:!selected {}";
        QTest::newRow("descendant") << "QFrame[type=\"stats\"] QLabel[type=\"danger\"] {}"
                                    << "QFrame[type=\"stats\"] QLabel" + m + "[type=\"danger\"] {}";
        QTest::newRow("object name") << "QWidget#metricCard {}" << "QWidget" + m + "#metricCard {}";
        // Without a class name the mark comes first, before the object name, while "*" is treated
        // like a class name and has the mark after it.
        QTest::newRow("no class") << "#NavRoot {} * {}" << m + "#NavRoot {} *" + m + " {}";
        QTest::newRow("list over lines") << "QSpinBox::up-button,\nQDoubleSpinBox::up-button {}"
                                         << "QSpinBox" + m + "::up-button,\nQDoubleSpinBox" + m + "::up-button {}";
        // Commas, blanks and ">" within single or double quotes belong to the value and must not
        // end a selector or start a new subject.
        QTest::newRow("comma, blank and > inside a value")
            << "QLabel[text=\"a, b > c\"], QLabel[text='x y'] {}"
            << "QLabel" + m + "[text=\"a, b > c\"], QLabel" + m + "[text='x y'] {}";
        QTest::newRow("declarations untouched") << "QCheckBox::indicator {\n    image: url(\"C:/a b (x86)/c.png\");\n}"
                                                << "QCheckBox" + m + "::indicator {\n    image: url(\"C:/a b (x86)/c.png\");\n}";
    }
    void scope_to_theme_marks_each_subject()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, scoped);
        QCOMPARE(scope_to_theme(sheet, QStringLiteral("dark")), scoped);
    }

    // The application's sheet holds every theme: a widget marked with a theme is drawn exactly as
    // under that theme's own sheet, every kind of control and state the sheet knows, and the sheet
    // parses without a word.
    void app_sheet_draws_a_marked_widget_as_its_theme_sheet_does_data() { vnk_test::theme_rows(); }
    void app_sheet_draws_a_marked_widget_as_its_theme_sheet_does()
    {
        QFETCH(QString, theme);
        // Every widget carries the mark from the moment it is made, as in the program.
        theme_marks::install(qApp);
        theme_marks::set_theme(theme, false);
        // Builds the whole panel anew for each sheet, so the two images can differ only through
        // the sheet. The layout hands every widget to the panel, which deletes them all when the
        // function returns.
        const auto draw = [&](const QString& sheet) {
            qApp->setStyleSheet(sheet);
            QWidget panel;
            auto* grid = new QGridLayout(&panel);
            int row = 0;
            for (const char* kind : {"", "primary", "secondary", "info", "success", "warning", "danger", "danger-ghost",
                                     "icon", "ghost"}) {
                auto* b = new QPushButton(QStringLiteral("保存"));
                // The property is set before the widget is first drawn, so the rules that select
                // on it apply without polishing the widget again.
                b->setProperty("type", QString::fromLatin1(kind));
                auto* off = new QPushButton(QStringLiteral("删除"));
                off->setProperty("type", QString::fromLatin1(kind));
                off->setEnabled(false);
                grid->addWidget(b, row, 0);
                grid->addWidget(off, row++, 1);
            }
            for (const char* kind : {"title", "heading", "muted", "danger", "amountTotal", "info-box", "emptyText"}) {
                auto* l = new QLabel(QStringLiteral("金额 ¥1,234.50"));
                l->setProperty("type", QString::fromLatin1(kind));
                grid->addWidget(l, row++, 0);
            }
            auto* stats = new QFrame;
            // The frame holds one plain label and one typed label, so rules that reach a label
            // through its "stats" parent are drawn as well.
            stats->setProperty("type", "stats");
            auto* inside = new QVBoxLayout(stats);
            inside->addWidget(new QLabel(QStringLiteral("本月")));
            auto* figure = new QLabel(QStringLiteral("12"));
            figure->setProperty("type", "title");
            inside->addWidget(figure);
            grid->addWidget(stats, row++, 0);
            for (const char* state : {"default", "success", "error", "drop", "active"}) {
                auto* f = new QFrame;
                f->setProperty("state", QString::fromLatin1(state));
                f->setMinimumSize(60, 20);
                grid->addWidget(f, row++, 1);
            }
            auto* read_only = new QLineEdit(QStringLiteral("只读"));
            read_only->setReadOnly(true);
            grid->addWidget(new QLineEdit(QStringLiteral("客户")), row, 0);
            grid->addWidget(read_only, row++, 1);
            auto* combo = new QComboBox;
            combo->addItems({QStringLiteral("个"), QStringLiteral("米")});
            grid->addWidget(combo, row, 0);
            grid->addWidget(new QDoubleSpinBox, row++, 1);
            auto* check = new QCheckBox(QStringLiteral("含税"));
            check->setChecked(true);
            grid->addWidget(check, row, 0);
            grid->addWidget(new QRadioButton(QStringLiteral("现金")), row++, 1);
            auto* card = new QGroupBox(QStringLiteral("合同信息"));
            // A boolean property reads as "true" when a selector compares it with text.
            card->setProperty("card", true);
            card->setMinimumHeight(60);
            grid->addWidget(card, row++, 0);
            auto* table = new QTableWidget(3, 3);
            table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("螺丝")));
            table->selectRow(1);
            grid->addWidget(table, row, 0, 1, 2);
            auto* tabs = new QTabWidget;
            tabs->setObjectName(QStringLiteral("NavInner"));
            tabs->addTab(new QWidget, QStringLiteral("合同条款"));
            tabs->addTab(new QWidget, QStringLiteral("商品明细"));
            // The table did not advance the row counter, so the tabs and the progress bar advance
            // it before use. By then the table is in row 27, the tabs go to 28 and the bar to 29.
            grid->addWidget(tabs, ++row, 0, 1, 2);
            auto* progress = new QProgressBar;
            progress->setValue(40);
            grid->addWidget(progress, ++row, 0);
            // A fixed size keeps both images equal in dimensions, which the comparison of whole
            // images needs.
            panel.resize(560, 1100);
            return vnk_test::render(&panel);
        };
        vnk_test::WarningCatcher warnings;
        // Both sheets use base size 10; a different size in either one would change the text and
        // hide what is being compared.
        const QImage own = draw(get_global_qss(theme, 10));
        const QImage app = draw(get_app_qss(10));
        for (const QString& m : warnings.messages())
            QVERIFY2(!m.contains("parse", Qt::CaseInsensitive), qPrintable(m));
        QCOMPARE(app, own);
        // One sheet for every theme: the others' rules stand in it too.
        const QString other = theme == QStringLiteral("dark") ? QStringLiteral("light") : QStringLiteral("dark");
        // The other theme's complete sheet must stand in one piece in the application's sheet,
        // marked exactly as scope_to_theme() marks it. Dark looks for light here, and the other
        // themes look for dark.
        QVERIFY(get_app_qss(10).contains(scope_to_theme(get_global_qss(other, 10), other)));
    }

    // Every solid kind's own rule outranks the plain :disabled rule; the last rule of the button
    // section brings disabled buttons of every kind back to the disabled look.
    void disabled_buttons_of_every_kind_look_disabled_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* k : {"primary", "success", "warning", "danger", "danger-ghost", "info", "secondary"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void disabled_buttons_of_every_kind_look_disabled()
    {
        QFETCH(QString, kind);
        qApp->setStyleSheet(get_global_qss("light", 11));
        QPushButton button("删除");
        button.setProperty("type", kind);
        button.setEnabled(false);
        button.resize(120, 40);
        const QImage img = vnk_test::render(&button);
        // The point is centred across the 120 by 40 button but near its top, away from the label,
        // so it shows the fill. QColor::name() gives lower-case hex while the table holds upper
        // case, hence toUpper().
        QCOMPARE(pixel(img, 60, 6).name().toUpper(), get_theme_colors("light").value("disabled"));
    }

    void a_type_the_sheet_does_not_know_looks_like_a_plain_button()
    {
        qApp->setStyleSheet(get_global_qss("dark", 11));
        // Both buttons have the same text and get the same size, so any difference between the
        // images would come from the "type" property.
        QPushButton plain("确定"), odd("确定");
        odd.setProperty("type", "fancy");
        plain.resize(100, 40);
        odd.resize(100, 40);
        QCOMPARE(vnk_test::render(&odd), vnk_test::render(&plain));
    }

    void drop_frame_has_a_dashed_info_border()
    {
        qApp->setStyleSheet(get_global_qss("light", 11));
        QFrame frame;
        frame.setProperty("state", "drop");
        frame.resize(200, 100);
        const QImage img = vnk_test::render(&frame);
        const QColor info(get_theme_colors("light").value("info"));
        const QColor fill(get_theme_colors("light").value("info_container"));
        QCOMPARE(pixel(img, 100, 50), fill);
        int border = 0, gaps = 0;
        for (int x = 20; x < 180; ++x) {
            const QColor c = pixel(img, x, 0);
            if (c == info)
                ++border;
            else
                ++gaps;
        }
        QVERIFY(border > 20);
        QVERIFY(gaps > 20);  // dashed, not solid
    }

    // The check mark is a picture in the icon folder; an install folder with spaces and
    // parentheses ("Program Files (x86)") must not lose it.
    void check_mark_shows_from_a_folder_with_spaces_and_parentheses_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "plain";
        QTest::newRow("spaces and parentheses") << "Program Files (x86)/Var nook";
        QTest::newRow("unbalanced parenthesis") << "Var nook (copy";
        QTest::newRow("closing parenthesis") << "backup) old";
        QTest::newRow("quote and semicolon") << "a \"b\"; c";
    }
    void check_mark_shows_from_a_folder_with_spaces_and_parentheses()
    {
        QFETCH(QString, folder);
        const QString root = vnk_test::make_temp_dir("res") + '/' + folder;
        // mkpath() also creates the missing parents, which the row with a slash in its folder name
        // needs.
        QVERIFY(QDir().mkpath(root + "/resources/icons"));
        for (const char* f : {"check_on.png", "check_on@2x.png"})
            QVERIFY(QFile::copy(vnk_test::bin_dir() + "/resources/icons/" + f,
                                root + "/resources/icons/" + f));
        vnk_test::set_resource_root(root);
        vnk_test::WarningCatcher warnings;
        qApp->setStyleSheet(get_global_qss("light", 11));
        // The picture paths were written into the sheet when it was built, so the root can go back
        // before the box is drawn. No check stands between moving the root and this line that
        // could return early and leave it moved.
        vnk_test::use_built_resources();
        QCheckBox box;
        box.setChecked(true);
        box.resize(box.sizeHint());
        const QImage img = vnk_test::render(&box);
        // Stricter than the parse tests: any warning at all fails here.
        QVERIFY2(warnings.messages().isEmpty(), qPrintable(warnings.messages().join('\n')));
        // The indicator is filled with the brand colour and carries the white mark.
        const QColor primary(get_theme_colors("light").value("primary"));
        int white = 0, fill = 0;
        for (int y = 0; y < img.height(); ++y) {
            // Only the leftmost 26 columns are searched, where the indicator is drawn; the width
            // test keeps pixel() inside a narrower image.
            for (int x = 0; x < 26 && x < img.width(); ++x) {
                const QColor c = pixel(img, x, y);
                // Each comparison adds 0 or 1. Smoothed edge pixels match neither colour exactly,
                // so the limits below are set low. The fill count shows that the checked rule
                // applied, and the white count shows that the picture was loaded.
                white += c == QColor(Qt::white);
                fill += c == primary;
            }
        }
        QVERIFY2(fill > 100, qPrintable(QString("indicator fill pixels: %1").arg(fill)));
        QVERIFY2(white >= 6, qPrintable(QString("white pixels of the mark: %1").arg(white)));
    }
};

// The class is declared in a source file, so moc's output for it has to be included after it for
// the meta-object to be built.
VNK_WIDGET_TEST_MAIN(TestStyles)
#include "tst_styles.moc"
