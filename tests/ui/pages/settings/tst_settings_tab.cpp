// The settings page and its sub-pages, driven by clicks: the menu list and its stack, the entry
// grids, the theme buttons, the page links and the icon colours after a theme change.
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/settings/settings_action_page.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

namespace {

// True when the most opaque pixel of the icon drawn at `size` (the middle of a stroke) has
// `colour`, give or take the rounding of a not quite opaque stroke
// (the themes differ by far more).
bool drawn_in(const QIcon& icon, int size, const QString& colour)
{
    // The size passed to pixmap() is in device-independent pixels, so on a scaled screen the image
    // can be larger than `size`. The loops therefore take their bounds from the image itself.
    const QImage img = icon.pixmap(size).toImage();
    // Starts fully transparent, and a later pixel must be strictly more opaque to replace it. An
    // empty or blank icon leaves the alpha at 0, which fails the 128 floor below, so a missing
    // icon counts as not drawn in the colour.
    QRgb best = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > qAlpha(best))
                best = img.pixel(x, y);
    const QColor want(colour);
    return qAlpha(best) >= 128 && qAbs(qRed(best) - want.red()) <= 8 && qAbs(qGreen(best) - want.green()) <= 8
           && qAbs(qBlue(best) - want.blue()) <= 8;
}

// Makes n entries with the keys k0, k1 and so on, numbered titles and one shared icon name. n = 0
// gives an empty list, which the "empty" row of entry_grid relies on.
QList<SettingsEntry> entries(int n)
{
    QList<SettingsEntry> out;
    for (int i = 0; i < n; ++i)
        out.append({QStringLiteral("k%1").arg(i), QStringLiteral("项目 %1").arg(i), QString(), QStringLiteral("id")});
    return out;
}

// The frame is looked up by its object name and the grid as its descendant, so renaming the frame
// makes this return nullptr.
QGridLayout* grid_of(QWidget* page)
{
    auto* frame = page->findChild<QFrame*>(QStringLiteral("SettingsPanel"));
    return frame ? frame->findChild<QGridLayout*>() : nullptr;
}

// (line, column) of each push button in the grid, in the order they were added.
QList<QPoint> cells(QGridLayout* grid)
{
    QList<QPoint> out;
    for (int i = 0; i < grid->count(); ++i) {
        // getItemPosition fills in all four values, but the two spans are not used. The point
        // holds the column as x and the row as y, so the first button on the second line is (0,
        // 1), not (1, 0).
        int row = 0, column = 0, rs = 0, cs = 0;
        grid->getItemPosition(i, &row, &column, &rs, &cs);
        out.append(QPoint(column, row));
    }
    return out;
}

QStringList texts(const QList<QPushButton*>& buttons)
{
    QStringList out;
    for (const QPushButton* b : buttons)
        out << b->text();
    return out;
}

}  // namespace

// Each test builds its own tab or page, so a selection or a checked theme does not carry over. The
// saved theme and the cache outlive a widget, which is why init and cleanup reset them. A slot
// ending in _data fills the table for the test of the same name.
class TestSettingsTab : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vnk_test::use_built_resources(); }
    // Qt Test calls this before every test function and again for each data row, so each row of
    // icons_follow_the_theme starts without the theme saved by the row before.
    void init()
    {
        vnk_test::clear_saved_theme();
        clear_cache();
    }
    // Runs after a failed test too, so the last theme saved does not stay behind when the program
    // ends.
    void cleanup()
    {
        vnk_test::clear_saved_theme();
        clear_cache();
    }

    void menus_after_construction()
    {
        SettingsTab tab;
        QCOMPARE(tab.nav->objectName(), QStringLiteral("SettingsNav"));
        QCOMPARE(tab.nav->width(), SettingsTab::NAV_WIDTH);
        QCOMPARE(tab.nav->iconSize(), QSize(18, 18));
        QStringList titles;
        for (int row = 0; row < tab.nav->count(); ++row) {
            titles << tab.nav->item(row)->text();
            // An item has an invalid size hint until one is set, so this holds only if the tab
            // gives each row its height explicitly.
            QCOMPARE(tab.nav->item(row)->sizeHint().height(), 42);
            QVERIFY(!tab.nav->item(row)->icon().isNull());
        }
        QCOMPARE(titles, QStringList({"公司与单据", "数据与备份", "软件更新", "帮助与关于", "外观", "全部页面"}));
        QCOMPARE(tab.nav->currentRow(), 0);
        QCOMPARE(tab.current_menu(), SettingsTab::MENU_COMPANY);
        QCOMPARE(tab.stack->count(), 6);
        QCOMPARE(tab.stack->currentIndex(), 0);
        // The stack order is the menu order.
        for (int i = 0; i < SettingsTab::MENUS.size(); ++i)
            QCOMPARE(tab.stack->widget(i), tab._pages.value(SettingsTab::MENUS[i].key));
        // Every entry key in its menu order: the window's dispatch is tested against this list.
        QStringList keys;
        // The sections are walked in their own order, not through MENUS, so the list below fixes
        // both the order of the sections and the order of the entries within each.
        for (const auto& [menu, section] : SettingsTab::SECTIONS)
            for (const SettingsEntry& e : section.entries)
                keys << e.key;
        QCOMPARE(keys, QStringList({"company", "template", "freight", "print", "system", "backup", "data_location",
                                    "data_dir", "output_dir", "export", "update", "help", "eula", "licenses", "about"}));
    }

    // `row` is the row expected after the second selection. For the unknown key that is the row of
    // `first`: menu_help is row 3 and stays current.
    void menu_selection_data()
    {
        QTest::addColumn<QString>("first");    // a menu selected before (empty: none)
        QTest::addColumn<QString>("key");      // the key passed to goto_menu
        QTest::addColumn<int>("row");
        QTest::newRow("appearance") << "" << "menu_theme" << 4;
        QTest::newRow("pages") << "" << "menu_pages" << 5;
        QTest::newRow("unknown key keeps the menu") << "menu_help" << "menu_nowhere" << 3;
        QTest::newRow("same menu again") << "menu_data" << "menu_data" << 1;
        QTest::newRow("back to the first") << "menu_pages" << "menu_company" << 0;
    }
    void menu_selection()
    {
        QFETCH(QString, first);
        QFETCH(QString, key);
        QFETCH(int, row);
        SettingsTab tab;
        if (!first.isEmpty())
            tab.goto_menu(first);
        // Created after the first selection, so that only the signals of the second goto_menu are
        // counted.
        QSignalSpy rows(tab.nav, &QListWidget::currentRowChanged);
        tab.goto_menu(key);
        QCOMPARE(tab.nav->currentRow(), row);
        QCOMPARE(tab.stack->currentIndex(), row);
        QCOMPARE(tab.current_menu(), SettingsTab::MENUS[row].key);
        // The list signals only a real change of row. "same menu again" goes from 1 to 1 and
        // "unknown key" stays at 3, so both expect 0; "back to the first" goes from 5 to 0 and
        // expects 1.
        QCOMPARE(rows.count(), key == first || key == "menu_nowhere" ? 0 : 1);
    }

    void click_on_menu_row_switches_the_stack()
    {
        SettingsTab tab;
        tab.resize(1100, 700);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // visualItemRect gives viewport coordinates, so the click below goes to the viewport and
        // not to the list widget. The tab has to be shown first so that the rows are laid out.
        const QRect rect = tab.nav->visualItemRect(tab.nav->item(2));
        QTest::mouseClick(tab.nav->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(tab.current_menu(), SettingsTab::MENU_SERVICE);
        QCOMPARE(tab.stack->currentWidget(), tab._pages.value(SettingsTab::MENU_SERVICE));
    }

    void no_current_row()
    {
        SettingsTab tab;
        tab.goto_menu(SettingsTab::MENU_HELP);
        // Clearing the row separates the two answers: current_menu() falls back to the first menu,
        // while the stack stays on the help page at index 3. Code that needs the visible page
        // should not derive it from current_menu() in this state.
        tab.nav->setCurrentRow(-1);
        QCOMPARE(tab.nav->currentRow(), -1);
        QCOMPARE(tab.current_menu(), SettingsTab::MENU_COMPANY);
        QCOMPARE(tab.stack->currentIndex(), 3);
        // One past the last of the six rows, 0 to 5. The handler must leave the stack alone for an
        // index above the range, as it did for -1.
        tab._on_menu_changed(6);
        QCOMPARE(tab.stack->currentIndex(), 3);
    }

    void menu_without_a_page_fails()
    {
        SettingsTab tab;
        try {
            tab._build_page(QStringLiteral("menu_extra"));
            // QFAIL records the failure and returns from the test, so it is reached only if
            // _build_page did not throw.
            QFAIL("a menu without a page was built");
        } catch (const std::out_of_range& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("设置菜单 menu_extra 没有对应的页面实现"));
        }
    }

    // Every entry button of every menu, clicked: each emits its own key once, the tab relays it
    // once, and nothing else is emitted.
    void every_entry_emits_its_own_key()
    {
        SettingsTab tab;
        tab.resize(1200, 700);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QSignalSpy actions(&tab, &SettingsTab::action_requested);
        QSignalSpy themes(&tab, &SettingsTab::theme_requested);
        QSignalSpy pages(&tab, &SettingsTab::page_requested);
        QStringList expected;
        for (const auto& [menu, section] : SettingsTab::SECTIONS) {
            // The page has to be the current one in the stack, or its buttons would be hidden and
            // the visibility check below would fail.
            tab.goto_menu(menu);
            auto* page = qobject_cast<SettingsActionPage*>(tab.stack->currentWidget());
            QVERIFY(page);
            // Checked before the loop because QCOMPARE leaves the test on a mismatch; the loop
            // indexes both lists with the same i.
            QCOMPARE(page->_entry_buttons.size(), section.entries.size());
            for (int i = 0; i < section.entries.size(); ++i) {
                QPushButton* button = page->_entry_buttons[i].first;
                QCOMPARE(button->text(), section.entries[i].title);
                QCOMPARE(button->toolTip(), section.entries[i].tooltip);
                QVERIFY(button->isVisible());
                // Comparing with the count just before the click ties each signal to its button. A
                // total taken at the end could hide one button that emits twice and another that
                // emits nothing.
                const int before = actions.count();
                QTest::mouseClick(button, Qt::LeftButton);
                QCOMPARE(actions.count(), before + 1);
                expected << section.entries[i].key;
            }
        }
        QStringList emitted;
        for (const QList<QVariant>& call : actions)
            emitted << call.first().toString();
        QCOMPARE(emitted, expected);
        QCOMPARE(themes.count(), 0);
        QCOMPARE(pages.count(), 0);
    }

    // Three buttons to a line: button i belongs at (i % 3, i / 3). Of four, i = 3 goes to (0, 1)
    // and starts the second line. With no entries the card and its grid must still exist.
    void entry_grid_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<QPoint>>("cells");   // (column, line) of each button
        QTest::newRow("empty") << 0 << QList<QPoint>{};
        QTest::newRow("four") << 4 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}};
        QTest::newRow("six") << 6 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    }
    void entry_grid()
    {
        QFETCH(int, rows);
        QFETCH(QList<QPoint>, cells);
        SettingsActionPage page(QStringLiteral("提示一行"), entries(rows));
        page.resize(900, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QGridLayout* grid = grid_of(&page);
        QVERIFY(grid);
        // The fetched column `cells` hides the helper of the same name, so the helper is called
        // with the leading `::`.
        QCOMPARE(::cells(grid), cells);
        QVERIFY(vnk_test::label_with_text(&page, QStringLiteral("提示一行")));
        QCOMPARE(page.findChildren<QPushButton*>().size(), rows);
        // Equal column shares: a lone button on the last line is as wide as those above it.
        for (const auto& [button, icon] : page._entry_buttons)
            QVERIFY(qAbs(button->width() - page._entry_buttons.first().first->width()) <= 1);
        // The fourth button shares column 0 with the first, so their widths must match exactly.
        // Buttons in different columns may differ by a pixel when the width does not divide by
        // three.
        if (rows == 4)
            QCOMPARE(page._entry_buttons.last().first->width(), page._entry_buttons.first().first->width());
        // Checked for the empty page as well, so the stretch has to be set for all three columns
        // whether or not they hold a button.
        for (int c = 0; c < 3; ++c)
            QCOMPARE(grid->columnStretch(c), 1);
        auto* card = page.findChild<QFrame*>(QStringLiteral("SettingsPanel"));
        QCOMPARE(card->maximumWidth(), BLOCK_MAX_WIDTH);
    }

    void card_keeps_its_width_on_a_wide_window()
    {
        SettingsActionPage page(QStringLiteral("提示"), entries(3));
        page.resize(1800, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto* card = page.findChild<QFrame*>(QStringLiteral("SettingsPanel"));
        QCOMPARE(card->width(), BLOCK_MAX_WIDTH);
        // The card stays at the top left with a margin of 28, so the spare width of a wide window
        // falls to its right instead of centring it.
        QCOMPARE(card->x(), 28);
        QCOMPARE(card->y(), 28);
    }

    void theme_buttons()
    {
        SettingsTab tab;
        tab.resize(1100, 600);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        auto* page = qobject_cast<SettingsThemePage*>(tab._pages.value(SettingsTab::MENU_THEME));
        QVERIFY(page);
        QSignalSpy requested(&tab, &SettingsTab::theme_requested);
        QCOMPARE(tab.marked_theme(), QString());   // none checked after construction
        QStringList titles, tips;
        // The buttons are looked up by theme name, so the order of the titles and tips compared
        // below comes from THEMES.
        for (const ThemeChoice& t : THEMES) {
            titles << page->_buttons.value(t.name)->text();
            tips << page->_buttons.value(t.name)->toolTip();
        }
        QCOMPARE(titles, QStringList({"浅色", "深色", "靛蓝"}));
        QCOMPARE(tips, QStringList({"白底，适合明亮环境", "深色底，长时间看不刺眼",
                                    "紫调主色、更淡的边框，界面更轻（v2.0.12 新增）"}));

        tab.set_theme("dark");
        tab.set_theme("indigo");   // moves the mark
        QCOMPARE(tab.marked_theme(), QStringLiteral("indigo"));
        QVERIFY(!page->_buttons.value("dark")->isChecked());
        tab.set_theme("neon");     // unknown: nothing changes
        tab.set_theme("indigo");   // already marked: nothing changes
        QCOMPARE(tab.marked_theme(), QStringLiteral("indigo"));
        // set_theme only moves the mark. It must not emit theme_requested, or setting the theme
        // from outside would look like a request by the user.
        QCOMPARE(requested.count(), 0);

        tab.goto_menu(SettingsTab::MENU_THEME);
        // A click on the checked button still sends a request, which is why two are expected
        // below. The click on "light" then moves the mark by itself, without a call to set_theme.
        QTest::mouseClick(page->_buttons.value("indigo"), Qt::LeftButton);   // the one already checked
        QTest::mouseClick(page->_buttons.value("light"), Qt::LeftButton);
        QCOMPARE(requested.count(), 2);
        QCOMPARE(requested[0].first().toString(), QStringLiteral("indigo"));
        QCOMPARE(requested[1].first().toString(), QStringLiteral("light"));
        QCOMPARE(page->checked_theme(), QStringLiteral("light"));
        // The buttons keep their natural width at the card's left.
        for (QPushButton* b : page->_buttons)
            QVERIFY(b->width() <= 220);
    }

    void page_links()
    {
        SettingsTab tab;
        tab.resize(1200, 600);
        tab.show();
        tab.goto_menu(SettingsTab::MENU_PAGES);
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QWidget* page = tab.stack->currentWidget();
        QVERIFY(qobject_cast<SettingsPagesPage*>(page));
        const QList<QPushButton*> links = page->findChildren<QPushButton*>();
        QCOMPARE(texts(links), QStringList({"工作台", "快速开单", "合同生成", "客户管理", "商品管理", "供应商管理",
                                            "采购管理", "应收账款", "经营汇总", "Word/Excel 转 PDF", "PDF 转图片"}));
        QList<QPoint> expected_cells;
        // Four links to a line, unlike the three of the entry grids: the last link, i = 10, is at
        // (2, 2).
        for (int i = 0; i < 11; ++i)
            expected_cells << QPoint(i % 4, i / 4);
        QCOMPARE(cells(grid_of(page)), expected_cells);
        QSignalSpy requested(&tab, &SettingsTab::page_requested);
        for (QPushButton* link : links) {
            QCOMPARE(link->objectName(), QStringLiteral("SettingsPageLink"));
            QTest::mouseClick(link, Qt::LeftButton);
        }
        QStringList keys;
        for (const QList<QVariant>& call : requested)
            keys << call.first().toString();
        QCOMPARE(keys, business_pages());
        QVERIFY(!keys.contains(PageKey::SETTINGS));
        // A fixed key next to the comparison with business_pages(): position 9 is also the
        // position of the title "Word/Excel 转 PDF" above, so title and key are tied together here.
        QCOMPARE(keys.at(9), QStringLiteral("word_pdf"));
    }

    void icons_follow_the_theme_data() { vnk_test::theme_rows(); }
    void icons_follow_the_theme()
    {
        QFETCH(QString, theme);
        // Built before the theme is saved, so its icons date from the state left by init and the
        // checks depend on refresh_icons redrawing them.
        SettingsTab tab;
        vnk_test::save_theme(theme);
        // Must come after saving the theme and before the refresh, so that nothing cached under
        // the earlier theme is used again.
        clear_cache();
        tab.refresh_icons();
        const QString colour = get_theme_colors(theme).value("on_surface_secondary").toLower();
        for (int row = 0; row < tab.nav->count(); ++row)
            QVERIFY2(drawn_in(tab.nav->item(row)->icon(), 18, colour), qPrintable(tab.nav->item(row)->text()));
        // Collects the icon name stored beside each button. The first and last names checked below
        // belong to the "company" and "about" entries, the two ends of the section list.
        QStringList names;
        for (const auto& [menu, section] : SettingsTab::SECTIONS) {
            auto* page = qobject_cast<SettingsActionPage*>(tab._pages.value(menu));
            for (const auto& [button, icon] : page->_entry_buttons) {
                QVERIFY2(drawn_in(button->icon(), 16, colour), qPrintable(button->text()));
                names << icon;
            }
        }
        QCOMPARE(names.first(), QStringLiteral("id"));
        QCOMPARE(names.last(), QStringLiteral("info-circle"));
        // The theme buttons are not among the section entries, so the loop above does not reach
        // them and they need their own check.
        auto* themes = qobject_cast<SettingsThemePage*>(tab._pages.value(SettingsTab::MENU_THEME));
        for (QPushButton* b : themes->_buttons)
            QVERIFY2(drawn_in(b->icon(), 16, colour), qPrintable(b->text()));
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it for the test slots to be found and linked.
VNK_WIDGET_TEST_MAIN(TestSettingsTab)
#include "tst_settings_tab.moc"
