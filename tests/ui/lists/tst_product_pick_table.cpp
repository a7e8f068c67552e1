// The product pick table of the contract and bill pages: its columns and cells, the fitted code
// column, the split of the page width, and the remembered column widths (user drags told apart
// from the program's own width changes, the settle after a drag, restore, reset).
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/lists/product_pick_table.h"
#include "ui/theme/styles.h"

using namespace pick_table;

namespace {

std::shared_ptr<Product> product(const QString& model, const QString& name, const QVariant& price,
                                 const QVariant& cost = QStringLiteral("0.00"))
{
    auto p = std::make_shared<Product>(Product::Args{.name = name, .model = model, .unit = "个", .price = price});
    p->cost_price = cost.toString();   // as stored: any text may come back from an old database
    return p;
}

QList<int> widths_of(const QTableView* view)
{
    QList<int> w;
    for (int c = 0; c < 5; ++c)
        w.append(view->columnWidth(c));
    return w;
}

QString stored_widths() { return vnk_test::user_setting(COLUMN_WIDTHS_KEY).toString(); }

// A shown pick table whose viewport is `viewport_w` pixels wide.
struct ShownTable {
    PickTable pick;
    std::unique_ptr<QTableView> owner;
    PickColumnWidths* widths = nullptr;

    explicit ShownTable(int viewport_w)
    {
        pick = build_pick_table();
        owner.reset(pick.view);
        widths = column_widths_of(pick.view);
        pick.view->resize(viewport_w + 40, 300);
        pick.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(pick.view));
        const int frame = pick.view->width() - pick.view->viewport()->width();
        pick.view->resize(viewport_w + frame, 300);
        QCoreApplication::processEvents();
        QCOMPARE(pick.view->viewport()->width(), viewport_w);
    }
};

}  // namespace

class TestProductPickTable : public QObject {
    Q_OBJECT

    vnk_test::QuietPopups quiet;   // the context menu opens in these tests

private slots:
    void init() { vnk_test::set_user_setting(COLUMN_WIDTHS_KEY, QVariant()); }

    void columns_and_cells()
    {
        const QList<Column> cols = product_pick_columns();
        QCOMPARE(cols.size(), 5);
        CrudTableModel model(cols);
        model.set_items(rows_of(QList<std::shared_ptr<Product>>{product("GB-304-M8", "不锈钢螺丝 M8×80", "12.5", "7.2")}));
        QStringList headers;
        for (int c = 0; c < 5; ++c)
            headers << model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, QStringList({"商家编码", "规格名称", "单位", "批发价(元)", "成本(元)"}));
        const Qt::Alignment aligns[] = {ALIGN_LEFT, ALIGN_LEFT, ALIGN_CENTER, ALIGN_RIGHT, ALIGN_RIGHT};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(Qt::Alignment(model.data(model.index(0, c), Qt::TextAlignmentRole).toInt()), aligns[c]);
        QCOMPARE(model.data(model.index(0, 3)).toString(), QStringLiteral("12.50"));
        QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("7.20"));
        // Code and name show their whole text as tooltip (cells are cut short, no word wrap).
        QCOMPARE(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("GB-304-M8"));
        QCOMPARE(model.data(model.index(0, 1), Qt::ToolTipRole).toString(), QStringLiteral("不锈钢螺丝 M8×80"));
        // So do the figures: one too wide for a narrowed column is cut with "…", never shown as
        // another number without its whole self at hand.
        QCOMPARE(model.data(model.index(0, 3), Qt::ToolTipRole).toString(), QStringLiteral("12.50"));
        QCOMPARE(model.data(model.index(0, 4), Qt::ToolTipRole).toString(), QStringLiteral("7.20"));
        // Only the cost header explains itself; the cost is drawn in the theme's secondary colour.
        for (int c = 0; c < 4; ++c)
            QVERIFY(!model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QCOMPARE(model.headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("进货成本，只在本机显示给你自己看\n不会出现在销售单、报价单和合同上"));
        vnk_test::save_theme("dark");
        QCOMPARE(model.data(model.index(0, 4), Qt::ForegroundRole).value<QColor>(),
                 QColor(get_theme_colors("dark").value("on_surface_secondary")));
        vnk_test::save_theme("light");
        QCOMPARE(model.data(model.index(0, 4), Qt::ForegroundRole).value<QColor>(),
                 QColor(get_theme_colors("light").value("on_surface_secondary")));
        vnk_test::clear_saved_theme();
    }

    void money_cells_data()
    {
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("price_text");
        QTest::addColumn<QString>("cost_text");
        QTest::newRow("cost entered") << QVariant("12.50") << "12.5" << "12.50" << "12.50";
        QTest::newRow("cost zero means not entered") << QVariant("3") << "0" << "3.00" << "—";
        QTest::newRow("cost negative") << QVariant("3") << "-3" << "3.00" << "—";
        QTest::newRow("cost empty") << QVariant("3") << "" << "3.00" << "—";
        QTest::newRow("cost letters, price letters") << QVariant("abc") << "abc" << "0.00" << "—";
        QTest::newRow("price zero shows zero") << QVariant("0") << "0.01" << "0.00" << "0.01";
    }
    void money_cells()
    {
        QFETCH(QVariant, price);
        QFETCH(QString, cost);
        QFETCH(QString, price_text);
        QFETCH(QString, cost_text);
        auto p = product("A1", "货", QVariant());
        p->price = price.toString();
        p->cost_price = cost;
        CrudTableModel model(product_pick_columns());
        model.set_items(rows_of(QList<std::shared_ptr<Product>>{p}));
        QCOMPARE(model.data(model.index(0, 3)).toString(), price_text);
        QCOMPARE(model.data(model.index(0, 4)).toString(), cost_text);
        QCOMPARE(pick_table::cost_text(*p), cost_text);
    }

    void fresh_table()
    {
        ShownTable t(620);
        QTableView* v = t.pick.view;
        QCOMPARE(t.pick.model->columnCount(), 5);
        QCOMPARE(t.pick.model->rowCount(), 0);
        QVERIFY(!v->verticalHeader()->isVisible());
        QCOMPARE(v->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(v->verticalHeader()->defaultSectionSize(), ROW_HEIGHT);
        QCOMPARE(v->horizontalHeader()->minimumHeight(), HEADER_HEIGHT);
        QVERIFY(!v->horizontalHeader()->stretchLastSection());
        for (int c = 0; c < 5; ++c)
            QCOMPARE(v->horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive);
        QCOMPARE(v->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(v->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!v->wordWrap());
        QVERIFY(v->alternatingRowColors());
        QCOMPARE(v->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(v->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(!v->isSortingEnabled());
        QVERIFY(!t.widths->tuned());
        // The name column takes the rest, 2 pixels short of the viewport.
        QCOMPARE(widths_of(v), QList<int>({144, 620 - 144 - 52 - 88 - 80 - 2, 52, 88, 80}));
        // Without a parent the model goes with the view.
        QCOMPARE(t.pick.model->parent(), v);
        QVERIFY(stored_widths().isEmpty());

        // A click on a header does not sort: rows keep the page's order.
        t.pick.model->set_items(rows_of(QList<std::shared_ptr<Product>>{product("B", "乙", "9"), product("A", "甲", "1")}));
        QTest::mouseClick(v->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(v->horizontalHeader()->sectionViewportPosition(3) + 10, 10));
        QCOMPARE(t.pick.model->data(t.pick.model->index(0, 0)).toString(), QStringLiteral("B"));
    }

    void name_column_follows_the_viewport()
    {
        ShownTable t(620);
        QTableView* v = t.pick.view;
        t.pick.view->resize(v->width() + 100, 300);
        QCoreApplication::processEvents();
        QCOMPARE(v->columnWidth(NAME_COLUMN), 720 - 364 - 2);
        // On a tiny viewport the others give way to what their headers and texts need, and the
        // name is never narrower than 90.
        t.pick.view->resize(v->width() - 500, 300);
        QCoreApplication::processEvents();
        const auto given_way = [&](int c, int preset) { return std::min(preset, t.widths->_least_width(c)); };
        QCOMPARE(widths_of(v), (QList<int>{given_way(0, 144), NAME_MIN_WIDTH, given_way(2, 52), given_way(3, 88),
                                           given_way(4, 80)}));
        QVERIFY(!t.widths->tuned());
        QVERIFY(stored_widths().isEmpty());

        // Once tuned, a resize changes nothing.
        t.pick.view->horizontalHeader()->resizeSection(2, 60);   // a drag
        QVERIFY(t.widths->tuned());
        const QList<int> before = widths_of(v);
        t.pick.view->resize(v->width() + 300, 300);
        QCoreApplication::processEvents();
        QCOMPARE(widths_of(v), before);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("plain") << "150,236,52,88,80" << true << QList<int>{150, 236, 52, 88, 80};
        QTest::newRow("blanks and trailing comma") << "144 , 230,52,88,80," << true << QList<int>{144, 230, 52, 88, 80};
        QTest::newRow("empty piece") << "144,,230,52,88,80" << true << QList<int>{144, 230, 52, 88, 80};
        QTest::newRow("sign") << "+144,230,52,88,80" << true << QList<int>{144, 230, 52, 88, 80};
        QTest::newRow("four widths") << "144,230,52,88" << false << QList<int>{};
        QTest::newRow("six widths") << "144,230,52,88,80,10" << false << QList<int>{};
        QTest::newRow("a zero") << "144,0,52,88,80" << false << QList<int>{};
        QTest::newRow("a negative") << "144,-20,52,88,80" << false << QList<int>{};
        QTest::newRow("pixels suffix") << "144,12px,52,88,80" << false << QList<int>{};
        QTest::newRow("fraction") << "144,1.5,52,88,80" << false << QList<int>{};
        QTest::newRow("nothing") << "" << false << QList<int>{};
        // -1 stands for the available width of the screen.
        QTest::newRow("wider than the screen") << "144,1000000,52,88,80" << true << QList<int>{144, -1, 52, 88, 80};
    }
    void restore()
    {
        QFETCH(QString, stored);
        QFETCH(bool, applied);
        QFETCH(QList<int>, widths);
        for (int& w : widths)
            if (w == -1)
                w = QGuiApplication::primaryScreen()->availableGeometry().width();
        if (!stored.isEmpty())
            vnk_test::set_user_setting(COLUMN_WIDTHS_KEY, stored);
        ShownTable t(620);
        QCOMPARE(t.widths->tuned(), applied);
        if (applied) {
            QCOMPARE(widths_of(t.pick.view), widths);   // shown exactly as stored, no fitting
        } else {
            QCOMPARE(widths_of(t.pick.view), QList<int>({144, 254, 52, 88, 80}));
            QCOMPARE(stored_widths(), stored);   // an unusable value stays until overwritten
        }
        // Restored widths are the user's: a library reload leaves the code column alone.
        const int code = t.pick.view->columnWidth(0);
        QCOMPARE(fit_code_column(t.pick.view, QStringList{"X"}), applied ? code : CODE_MIN_WIDTH);
    }

    void program_changes_are_not_drags()
    {
        ShownTable t(620);
        auto* timer = t.widths->findChild<QTimer*>();
        QVERIFY(timer);
        t.widths->refit_name();
        fit_code_column(t.pick.view, QStringList{"MAKER-ARTICLE-000123456"});
        t.widths->set_width(3, 99);
        t.widths->set_widths({150, 200, 60, 90, 80});
        t.widths->reset();
        t.pick.view->resize(t.pick.view->width() + 50, 300);
        // Whatever Qt reports late arrives before this point; with no save pending none can
        // follow.
        QCoreApplication::processEvents();
        QVERIFY(!timer->isActive());
        QVERIFY(!t.widths->tuned());
        QVERIFY(stored_widths().isEmpty());
    }

    void drag_settles_and_saves_data()
    {
        QTest::addColumn<int>("name_before");
        QTest::addColumn<int>("drag");
        QTest::addColumn<QList<int>>("settled");
        // Columns 2 pixels short of the viewport; the code column dragged 40 wider: the name
        // column gives the 38 back.
        QTest::newRow("name column gives way") << 200 << 40 << QList<int>{184, 162, 52, 88, 80};
        // Narrower: nothing widened, a blank strip stays.
        QTest::newRow("dragged narrower") << 200 << -30 << QList<int>{114, 200, 52, 88, 80};
    }
    void drag_settles_and_saves()
    {
        QFETCH(int, name_before);
        QFETCH(int, drag);
        QFETCH(QList<int>, settled);
        ShownTable t(144 + name_before + 52 + 88 + 80 + 2);
        QCOMPARE(t.pick.view->columnWidth(NAME_COLUMN), name_before);
        QHeaderView* header = t.pick.view->horizontalHeader();
        // A drag arrives as several resize signals; one settle follows the last.
        header->resizeSection(0, 144 + drag / 2);
        QCoreApplication::processEvents();
        QVERIFY(t.widths->findChild<QTimer*>()->isActive());
        QVERIFY(stored_widths().isEmpty());
        header->resizeSection(0, 144 + drag);
        QVERIFY(t.widths->tuned());
        QStringList expected;
        for (int w : settled)
            expected << QString::number(w);
        QTRY_COMPARE(stored_widths(), expected.join(','));
        QCOMPARE(widths_of(t.pick.view), settled);
        // A reload of the library never resets what the user chose.
        QCOMPARE(fit_code_column(t.pick.view, QStringList{}), settled[0]);
        QCOMPARE(widths_of(t.pick.view), settled);
    }

    // On a table so narrow that the other columns gave way to the name: the name gives what it
    // can (down to 90), no other column can give, and only the rest is taken back from the
    // dragged column, so no column hangs over the edge with its figures cut.
    void drag_at_the_floor()
    {
        QList<int> least;
        {
            ShownTable probe(620);
            const QList<int> presets{144, 0, 52, 88, 80};
            for (int c = 0; c < 5; ++c)
                least << (c == NAME_COLUMN ? 120 : std::min(presets[c], probe.widths->_least_width(c)));
        }
        ShownTable t(least[0] + least[1] + least[2] + least[3] + least[4] + 2);
        QCOMPARE(widths_of(t.pick.view), least);
        t.pick.view->horizontalHeader()->resizeSection(0, least[0] + 40);
        QList<int> settled = least;
        settled[NAME_COLUMN] = NAME_MIN_WIDTH;   // 30 of the 38 pixels over
        settled[0] += 40 - 8;
        QStringList expected;
        for (int w : settled)
            expected << QString::number(w);
        QTRY_COMPARE(stored_widths(), expected.join(','));
        QCOMPARE(widths_of(t.pick.view), settled);
    }

    // A dragged divider keeps what the user dragged: the columns right of it give the overflow
    // back, nearest first and down to what each needs, then those left of it; the dragged one
    // only gets less when every other column is down to what it needs, and then all the room.
    void dragged_column_keeps_its_width_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("drag");
        QTest::newRow("name wider") << NAME_COLUMN << 20;
        QTest::newRow("name wider than the room") << NAME_COLUMN << 200;
        QTest::newRow("code wider") << 0 << 60;
        QTest::newRow("unit wider") << 2 << 50;
        QTest::newRow("cost, the last, wider") << 4 << 30;
    }
    void dragged_column_keeps_its_width()
    {
        QFETCH(int, column);
        QFETCH(int, drag);
        ShownTable t(620);
        QTableView* v = t.pick.view;
        const QList<Product> catalogue{Product({.model = "JL-60055", .price = "1234567.89"})};
        fit_to_catalogue(v, measure_catalogue(v->font(), catalogue), catalogue);
        const QList<int> before = widths_of(v);
        const int dragged = before[column] + drag;
        v->horizontalHeader()->resizeSection(column, dragged);
        QTRY_VERIFY(!stored_widths().isEmpty());
        const QList<int> after = widths_of(v);
        int sum = 0, floors = 0;
        for (int c = 0; c < 5; ++c) {
            sum += after[c];
            if (c == column)
                continue;
            const int floor = std::min(before[c], c == NAME_COLUMN ? NAME_MIN_WIDTH : t.widths->_least_width(c));
            floors += floor;
            QVERIFY2(after[c] >= floor, qPrintable(QString::number(c)));
        }
        QCOMPARE(after[column], std::min(dragged, v->viewport()->width() - floors));
        QVERIFY2(sum <= v->viewport()->width(), qPrintable(QString::number(sum)));
    }

    // A width the program sets is drawn at once: the cells move with the header, not at the next
    // hover.
    void body_follows_width_changes()
    {
        ShownTable t(620);
        QTableView* v = t.pick.view;
        t.pick.model->set_items(rows_of(QList<std::shared_ptr<Product>>{product("A1", "甲", "9")}));
        QCoreApplication::processEvents();
        vnk_test::PaintCount paints;
        v->viewport()->installEventFilter(&paints);
        // Everything the table had to draw is drawn first.
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
        paints.n = 0;
        t.widths->set_width(2, 90);
        QTRY_VERIFY(paints.n > 0);
        const QImage shown = v->viewport()->grab().toImage();
        // The row's unit "个" is drawn inside the unit column as it is now.
        const int left = v->columnViewportPosition(2), width = v->columnWidth(2);
        QCOMPARE(width, 90);
        bool inked = false;
        for (int x = left + width / 2 - 8; x < left + width / 2 + 8 && !inked; ++x)
            for (int y = 4; y < ROW_HEIGHT - 4 && !inked; ++y)
                inked = qGray(shown.pixel(x, y)) < 128;
        QVERIFY(inked);
    }

    // The price and cost columns take the catalogue's widest figures while the widths are
    // automatic; on a panel too narrow for them and the name, a figure that does not fit shows
    // "…" (its tooltip holds it), never a cut figure, and no column hangs over the edge.
    void figures_fit_their_columns_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<bool>("whole");
        QTest::newRow("wide") << 620 << true;
        QTest::newRow("a laptop's library") << 400 << false;
    }
    void figures_fit_their_columns()
    {
        QFETCH(int, viewport);
        QFETCH(bool, whole);
        ShownTable t(viewport);
        QTableView* v = t.pick.view;
        QList<Product> catalogue{Product({.model = "A1", .price = "1234567.89"}), Product({.model = "A2", .price = "-12.5"})};
        catalogue[0].cost_price = QStringLiteral("987654.3");
        auto shown = std::make_shared<Product>(catalogue[0]);
        t.pick.model->set_items(rows_of(QList<std::shared_ptr<Product>>{shown}));
        fit_to_catalogue(v, measure_catalogue(v->font(), catalogue), catalogue);
        const QFontMetrics fm = v->fontMetrics();
        if (whole) {
            QVERIFY(v->columnWidth(3) >= fm.horizontalAdvance(QStringLiteral("1234567.89")) + CELL_ROOM);
            QVERIFY(v->columnWidth(4) >= fm.horizontalAdvance(QStringLiteral("987654.30")) + CELL_ROOM);
        }
        if (v->columnWidth(NAME_COLUMN) > NAME_MIN_WIDTH) {
            int sum = 0;
            for (int c = 0; c < 5; ++c)
                sum += v->columnWidth(c);
            QVERIFY(sum <= viewport);
        }
        // Each figure cell draws through the figure rule, its tooltip holding the whole figure.
        for (const int c : {3, 4}) {
            const QModelIndex cell = t.pick.model->index(0, c);
            QVERIFY(v->itemDelegateForColumn(c));
            QCOMPARE(t.pick.model->data(cell, Qt::ToolTipRole).toString(), t.pick.model->data(cell).toString());
        }
        QVERIFY(!v->itemDelegateForColumn(1));
        QCOMPARE(fitted_figure(QStringLiteral("1234567.89"), fm, fm.horizontalAdvance(QStringLiteral("1234567.8"))),
                 QStringLiteral("…"));
        // Measured in another font, the widths are measured again in the view's.
        QFont larger = v->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.5);
        fit_to_catalogue(v, measure_catalogue(larger, catalogue), catalogue);
        if (whole)
            QVERIFY(v->columnWidth(3) < QFontMetrics(larger).horizontalAdvance(QStringLiteral("1234567.89")) + CELL_ROOM);
    }

    // The name keeps ten characters in view before the other columns keep their preset widths;
    // they give way cost first, then price, code and unit, never under what their header and
    // texts need; a wide table keeps the presets.
    void narrow_table_gives_the_name_room_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::newRow("wide") << 620;
        QTest::newRow("a laptop's library") << 400;
        QTest::newRow("narrower") << 330;
    }
    void narrow_table_gives_the_name_room()
    {
        QFETCH(int, viewport);
        ShownTable t(viewport);
        QTableView* v = t.pick.view;
        fit_code_column(v, QStringList{"JL-60055", "YG-61978"});
        const int wanted = v->fontMetrics().horizontalAdvance(QString(NAME_ROOM_CHARS, QChar(0x4E2D))) + CELL_ROOM;
        const QList<int> w = widths_of(v);
        const QList<int> presets{CODE_MIN_WIDTH, 0, 52, 88, 80};
        const auto least = [&](int c) { return std::min(presets[c], t.widths->_least_width(c)); };
        int sum = 0;
        for (int c = 0; c < 5; ++c) {
            sum += w[c];
            if (c != NAME_COLUMN)
                QVERIFY2(w[c] >= least(c) && w[c] <= presets[c], qPrintable(QString::number(c)));
        }
        if (w[NAME_COLUMN] > NAME_MIN_WIDTH)
            QCOMPARE(sum, viewport - 2);   // the name takes the rest
        if (viewport - 2 - (CODE_MIN_WIDTH + 52 + 88 + 80) >= wanted) {
            for (int c : {0, 2, 3, 4})
                QCOMPARE(w[c], presets[c]);
            return;
        }
        QVERIFY(w[NAME_COLUMN] >= std::min(wanted, viewport - 2 - (least(0) + least(2) + least(3) + least(4))));
        // Cost gives way first: a column keeps its preset only while those before it sufficed.
        if (w[0] < presets[0] || w[2] < presets[2])
            QCOMPARE(w[4], least(4));
        QVERIFY(!t.widths->tuned());
    }

    void reset_from_the_menu()
    {
        vnk_test::set_user_setting(COLUMN_WIDTHS_KEY, "170,300,60,90,90");
        ShownTable t(620);
        QVERIFY(t.widths->tuned());
        std::unique_ptr<QMenu> menu(t.widths->_build_menu(t.pick.view));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("恢复默认列宽"));
        menu->actions().first()->trigger();
        QVERIFY(!t.widths->tuned());
        QVERIFY(!vnk_test::user_setting(COLUMN_WIDTHS_KEY).isValid());
        QCOMPARE(widths_of(t.pick.view), QList<int>({144, 254, 52, 88, 80}));
        // Automatic again: the next start is automatic too, and viewport resizes refit.
        t.pick.view->resize(t.pick.view->width() + 20, 300);
        QCoreApplication::processEvents();
        QCOMPARE(t.pick.view->columnWidth(NAME_COLUMN), 274);
        ShownTable next(620);
        QVERIFY(!next.widths->tuned());

        // The right-click pops up that menu over the table.
        menu.reset();
        QMetaObject::invokeMethod(t.pick.view, "customContextMenuRequested", Q_ARG(QPoint, QPoint(20, 20)));
        QMenu* popup = t.pick.view->findChild<QMenu*>();
        QVERIFY(popup);
        QTRY_VERIFY(popup->isVisible());
        popup->close();
    }

    void two_tables_share_the_setting()
    {
        ShownTable bill(620);
        ShownTable contract(620);
        bill.pick.view->horizontalHeader()->resizeSection(2, 70);
        QTRY_VERIFY(!stored_widths().isEmpty());
        // The other table keeps its widths until it is built again.
        QCOMPARE(widths_of(contract.pick.view), QList<int>({144, 254, 52, 88, 80}));
        ShownTable next_start(620);
        QVERIFY(next_start.widths->tuned());
        QCOMPARE(widths_of(next_start.pick.view), widths_of(bill.pick.view));
    }

    // Only the codes that can be the widest are shaped: the answer is still the widest advance
    // of them all, whatever the mix of narrow and wide letters, kerning pairs, CJK, combining
    // marks or joined scripts.
    void widest_code_is_the_widest_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("narrow long, wide short") << QStringList{"iiiiiiiiiiii", "WWWW", "MDL-46446-2", "1111111", ""};
        QTest::newRow("kerning pairs") << QStringList{"AVAVAVAV", "To.To.To", "WAWAWAW", "LTLTLTL", "VAVAVAVA"};
        QTest::newRow("cjk and latin") << QStringList{QStringLiteral("螺丝M8"), "ABC-123", QStringLiteral("不锈钢合页加长"), QStringLiteral("ＡＢＣ１２")};
        QTest::newRow("marks and joined scripts")
            << QStringList{QStringLiteral("e\u0301e\u0301e\u0301e\u0301"), QStringLiteral("سلام عليكم"), "AB", QStringLiteral("😀😀")};
        QStringList catalogue;
        for (int i = 0; i < 3000; ++i)
            catalogue << QStringLiteral("MDL-%1-2").arg(i * 7 % 100000, 5, 10, QLatin1Char('0'))
                      << QStringLiteral("JL-%1").arg(i, 5, 10, QLatin1Char('0'));
        catalogue.insert(4321, QStringLiteral("MDL-00000-2W"));
        QTest::newRow("a large catalogue, one wider code") << catalogue;
    }

    void widest_code_is_the_widest()
    {
        QFETCH(QStringList, codes);
        ShownTable t(620);
        const QFontMetrics fm = t.pick.view->fontMetrics();
        int expected = 0;
        for (const QString& c : std::as_const(codes))
            expected = std::max(expected, fm.horizontalAdvance(c));
        const int got = t.widths->widest_code(codes.size(), [&](const PickColumnWidths::CodeVisitor& visit) {
            for (const QString& c : std::as_const(codes))
                visit(c);
        });
        QCOMPARE(got, expected);
    }

    void code_column_fits_the_codes()
    {
        ShownTable t(620);
        QTableView* v = t.pick.view;
        const QFontMetrics fm = v->fontMetrics();
        QCOMPARE(fit_code_column(v, QStringList{}), CODE_MIN_WIDTH);
        QCOMPARE(fit_code_column(v, QStringList{"A1", ""}), CODE_MIN_WIDTH);
        // A maker's article number between the bounds gets exactly its width plus the padding.
        QString code = QStringLiteral("MA-");
        while (fm.horizontalAdvance(code) + CELL_TEXT_PADDING <= CODE_MIN_WIDTH)
            code += QLatin1Char('7');
        const int expected = fm.horizontalAdvance(code) + CELL_TEXT_PADDING;
        QVERIFY(expected < CODE_MAX_WIDTH);
        QCOMPARE(fit_code_column(v, QList<Product>{Product({.model = "X"}), Product({.model = code})}), expected);
        QCOMPARE(v->columnWidth(0), expected);
        // The name column takes what is left.
        QCOMPARE(v->columnWidth(NAME_COLUMN), 620 - expected - 52 - 88 - 80 - 2);
        QCOMPARE(fit_code_column(v, rows_of(QList<std::shared_ptr<Product>>{product(QString(60, 'W'), "长", "1")})),
                 CODE_MAX_WIDTH);
        QVERIFY(!t.widths->tuned());

        // The same catalogue measured again gives the same width; a changed code of a list of
        // the same length, or another font, is measured anew.
        QStringList codes(50, QStringLiteral("A1"));
        QCOMPARE(fit_code_column(v, codes), CODE_MIN_WIDTH);
        QCOMPARE(fit_code_column(v, codes), CODE_MIN_WIDTH);
        codes[37] = code;
        QCOMPARE(fit_code_column(v, codes), expected);
        QFont larger = v->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.25);
        v->setFont(larger);
        QCOMPARE(fit_code_column(v, codes),
                 std::min(QFontMetrics(larger).horizontalAdvance(code) + CELL_TEXT_PADDING, CODE_MAX_WIDTH));

        // A view of another kind gets its column fitted directly.
        QTableView plain;
        CrudTableModel model(product_pick_columns());
        plain.setModel(&model);
        plain.setColumnWidth(1, 77);
        QCOMPARE(fit_code_column(&plain, QStringList{}), CODE_MIN_WIDTH);
        QCOMPARE(plain.columnWidth(1), 77);
    }

    void split_of_the_page_width_data()
    {
        QTest::addColumn<int>("avail");
        QTest::addColumn<int>("right_need");
        QTest::addColumn<int>("min_left");   // 0: the default
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("wide window") << 1600 << 820 << 0 << 680 << 920;
        QTest::newRow("exactly enough") << 1400 << 720 << 0 << 680 << 720;
        QTest::newRow("narrow screen gives way") << 1399 << 720 << 0 << 679 << 720;
        QTest::newRow("narrow screen floor 430") << 1300 << 820 << 0 << 480 << 820;
        QTest::newRow("wide screen floor 520") << 1400 << 900 << 0 << 520 << 880;
        QTest::newRow("form gets less than it needs") << 1200 << 836 << 0 << 430 << 770;
        QTest::newRow("tiny") << 500 << 0 << 0 << 499 << 1;
        QTest::newRow("nothing available") << 0 << 300 << 0 << 1 << 1;
        QTest::newRow("one pixel") << 1 << 0 << 0 << 1 << 1;
        QTest::newRow("own floor") << 1000 << 500 << 600 << 600 << 400;
    }
    void split_of_the_page_width()
    {
        QFETCH(int, avail);
        QFETCH(int, right_need);
        QFETCH(int, min_left);
        QFETCH(int, left);
        QFETCH(int, right);
        const auto got = min_left ? panel_split_widths(avail, right_need, min_left) : panel_split_widths(avail, right_need);
        QCOMPARE(got, std::make_pair(left, right));
        QCOMPARE(panel_min_width(1399), NARROW_PANEL_MIN_WIDTH);
        QCOMPARE(panel_min_width(1400), PANEL_MIN_WIDTH);
    }
};

VNK_WIDGET_TEST_MAIN(TestProductPickTable)
#include "tst_product_pick_table.moc"
