// The text cells of the list tables: painted from texts laid out once (and a cell painted again
// from its picture), they look exactly as the style sheet draws them (each theme; plain, alternate, hovered and selected rows; left, centred
// and right texts; a column too narrow for its text), a row whose record changed shows its new
// text, a marked text keeps its colour on a selected row, and a repaint lays nothing out again.
// The real customer page over 20,000 customers is drawn both ways and compared pixel for pixel.
#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/lists/cell_delegate.h"
#include "ui/lists/product_pick_table.h"
#include "ui/lists/table_model.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

struct Line {
    QString name;
    QString place;
    QString amount;
    bool owed = false;
};

QList<Column> line_columns()
{
    return {Column{.header = s("名称"), .getter = by<Line>(&Line::name), .width = 150},
            Column{.header = s("地区"), .getter = by<Line>(&Line::place), .width = 110, .align = ALIGN_CENTER},
            Column{.header = s("金额"), .getter = by<Line>(&Line::amount), .width = 60, .align = ALIGN_RIGHT,
                   .foreground = by<Line>([](const Line& l) -> QVariant {
                       return l.owed ? QVariant(QColor(theme_color("danger"))) : QVariant();
                   })}};
}

QList<std::shared_ptr<Line>> some_lines(int n)
{
    QList<std::shared_ptr<Line>> out;
    for (int i = 0; i < n; ++i)
        out.append(std::make_shared<Line>(Line{
            .name = i % 3 == 0 ? s("宁波永立五金机电设备有限公司第%1分公司").arg(i) : s("华丰%1号").arg(i),
            .place = i % 2 ? s("浙江省 宁波市") : s("江苏"),
            .amount = i % 4 == 0 ? s("1,234,567.89") : s("%1.50").arg(i * 7),
            .owed = i % 5 == 1}));
    return out;
}

// `view` as painted by its own delegates, and as the style alone paints its text cells (the
// columns' own delegates, check boxes and thumbnails, stay as they are). Its own paint is made
// three times, as a cell is painted first, when its picture is made and from its picture: the
// first of them that differs from the last is given (the last when none does).
std::pair<QImage, QImage> both_ways(QTableView* view)
{
    const QImage first = vnk_test::render(view);
    const QImage second = vnk_test::render(view);
    const QImage last = vnk_test::render(view);
    const QImage own = first != last ? first : second != last ? second : last;
    QAbstractItemDelegate* kept = view->itemDelegate();
    QStyledItemDelegate style_only;
    view->setItemDelegate(&style_only);
    const QImage by_style = vnk_test::render(view);
    view->setItemDelegate(kept);
    return {own, by_style};
}

// Where two pictures differ, for a failure message.
QString first_difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("first at (%1, %2): %3 against %4")
                    .arg(x).arg(y).arg(QColor(a.pixel(x, y)).name(), QColor(b.pixel(x, y)).name());
    return {};
}

#define SAME_PICTURE(a, b) QVERIFY2((a) == (b), qPrintable(first_difference(a, b)))

// Sixty lines of names and places numbered after `name` and `place`: more than a screen.
QList<std::shared_ptr<Line>> screen_of_lines(const QString& name, const QString& place)
{
    QList<std::shared_ptr<Line>> lines;
    for (int i = 0; i < 60; ++i)
        lines.append(std::make_shared<Line>(
            Line{.name = name + QString::number(i), .place = place + QString::number(i), .amount = s("%1.25").arg(i * 13)}));
    return lines;
}

// A list table of lines as the pages set theirs up, shown at `size`.
struct LineTable {
    explicit LineTable(const QList<std::shared_ptr<Line>>& lines, QSize size, bool alternate = false)
    {
        view.setModel(&model);
        view.verticalHeader()->hide();
        view.verticalHeader()->setDefaultSectionSize(34);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::MultiSelection);
        view.setAlternatingRowColors(alternate);
        view.setWordWrap(false);
        model.set_items(rows_of(lines));
        apply_column_sizes(&view, line_columns());
        view.resize(size);
        view.show();
    }
    CrudTableModel model{line_columns()};
    CrudTableView view;
};

struct Themed {
    explicit Themed(const QString& theme) { themes.apply_theme(theme); }
    ~Themed() { themes.apply_theme(QStringLiteral("light")); }
    ThemeManager themes{qApp, 10};
};

}  // namespace

class TestCellDelegate : public QObject {
    Q_OBJECT

    static int made(const QTableView* view)
    {
        const auto* d = qobject_cast<const CellDelegate*>(view->itemDelegate());
        return d ? d->_made : -1;
    }
    // The texts the delegate of `view` has laid out (what it shows, elided where it had to).
    static QStringList laid_texts(const QTableView* view)
    {
        const auto* d = qobject_cast<const CellDelegate*>(view->itemDelegate());
        return d ? d->laid_texts() : QStringList();
    }

    // How many cell grounds the delegate of `view` keeps.
    static int grounds(const QTableView* view)
    {
        const auto* d = qobject_cast<const CellDelegate*>(view->itemDelegate());
        const auto [banded, other] = d->ground_kinds();
        return banded + other;
    }

    // Every cell ground of `view` was drawn from bands of colour, none through the style.
    static bool all_banded(const QTableView* view)
    {
        const auto* d = qobject_cast<const CellDelegate*>(view->itemDelegate());
        const auto [banded, other] = d->ground_kinds();
        return banded > 0 && other == 0;
    }

    // The pictures the delegate made at the view's last paint.
    static int made_at_last_paint(const CellDelegate* d) { return d->_pictures_frame == d->_frame ? d->_pictures_made : 0; }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }

    // ---- the kernel's table ----

    void looks_as_the_style_draws_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("hovered");   // row under the mouse, -1: none
        QTest::addColumn<int>("width");     // of the name column
        for (const QString& theme : theme_names()) {
            const QByteArray t = theme.toUtf8();
            QTest::newRow(t + " plain") << theme << false << QList<int>{} << -1 << 150;
            QTest::newRow(t + " alternate rows") << theme << true << QList<int>{} << -1 << 150;
            QTest::newRow(t + " selected rows") << theme << true << QList<int>{0, 2, 3} << -1 << 150;
            QTest::newRow(t + " hovered row") << theme << false << QList<int>{4} << 6 << 150;
            QTest::newRow(t + " narrow column") << theme << true << QList<int>{2} << 3 << 64;
            QTest::newRow(t + " wide column") << theme << false << QList<int>{} << -1 << 420;
        }
    }
    void looks_as_the_style_draws()
    {
        QFETCH(QString, theme);
        QFETCH(bool, alternate);
        QFETCH(QList<int>, selected);
        QFETCH(int, hovered);
        QFETCH(int, width);
        const Themed themed(theme);
        // Selected marked cells keep their colour (compared below): this table marks none of them.
        QList<std::shared_ptr<Line>> lines = some_lines(14);
        for (const int r : selected)
            lines[r]->owed = false;
        LineTable table(lines, QSize(700, 420), alternate);
        CrudTableView& view = table.view;
        const CrudTableModel& model = table.model;
        view.setColumnWidth(0, width);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const int r : selected)
            view.selectionModel()->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (hovered >= 0)
            QTest::mouseMove(view.viewport(), view.visualRect(model.index(hovered, 0)).center());
        const auto [own, by_style] = both_ways(&view);
        SAME_PICTURE(own, by_style);
        QVERIFY(all_banded(&view));
        if (width < 100)
            QVERIFY2(!laid_texts(&view).filter(QChar(0x2026)).isEmpty(), qPrintable(laid_texts(&view).join(' ')));
    }

    // A figure cell shows its figure while it fits its column, "…" once the column or the font no
    // longer leaves it room (the widths the cells measured belong to the font they measured in).
    void figure_cells_follow_their_room_and_font()
    {
        pick_table::PickTable t = pick_table::build_pick_table();
        const std::unique_ptr<QTableView> owner(t.view);
        QTableView* v = t.view;
        v->resize(700, 300);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v));
        const QString price = QStringLiteral("1234567.89");
        t.model->set_items(rows_of(QList<std::shared_ptr<Product>>{std::make_shared<Product>(Product({.model = "A1", .price = price}))}));
        const auto shown = [v] {
            const auto* d = qobject_cast<const CellDelegate*>(v->itemDelegateForColumn(3));
            return d ? d->laid_texts() : QStringList();
        };
        const auto painted = [v] {
            v->viewport()->repaint();
            QCoreApplication::processEvents();
        };
        v->setColumnWidth(3, v->fontMetrics().horizontalAdvance(price) + pick_table::CELL_ROOM + 2);
        painted();
        QVERIFY2(shown().contains(price) && !shown().contains(QStringLiteral("…")), qPrintable(shown().join(' ')));
        QFont larger = v->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.5);
        v->setFont(larger);
        painted();
        QVERIFY2(shown().contains(QStringLiteral("…")), qPrintable(shown().join(' ')));
    }

    // A selected row keeps the colour of a marked text (the style paints every selected text in
    // one colour); the rest of the row is as the style draws it.
    void marked_text_keeps_its_colour_when_selected_data() { vnk_test::theme_rows(); }
    void marked_text_keeps_its_colour_when_selected()
    {
        QFETCH(QString, theme);
        const Themed themed(theme);
        LineTable table(some_lines(8), QSize(500, 320));   // row 1 is owed
        CrudTableView& view = table.view;
        const CrudTableModel& model = table.model;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectRow(1);
        const auto [own, by_style] = both_ways(&view);
        const QRect amount = view.visualRect(model.index(1, 2)).translated(view.viewport()->pos());
        const QColor danger(theme_color("danger"));
        QVERIFY(vnk_test::pixels_like(own, danger, amount, 30) > 10);
        QCOMPARE(vnk_test::pixels_like(by_style, danger, amount, 30), 0);
        // Outside the marked cell both agree.
        QImage a = own, b = by_style;
        for (QImage* img : {&a, &b}) {
            QPainter p(img);
            p.fillRect(amount, Qt::black);
        }
        SAME_PICTURE(a, b);
    }

    // A record changed in place shows its new text at the next paint, and a repaint of texts
    // already laid out lays none out again, nor draws a cell's ground again (the marked cells,
    // whose own text colour is not part of their ground, included).
    void new_text_after_a_change_and_none_laid_out_again()
    {
        const QList<std::shared_ptr<Line>> lines = some_lines(10);   // rows 1 and 6 are owed
        LineTable table(lines, QSize(500, 400));
        CrudTableView& view = table.view;
        CrudTableModel& model = table.model;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        vnk_test::render(view.viewport());
        const int first = made(&view);
        const int drawn = grounds(&view);
        QVERIFY(first > 0);
        QVERIFY(drawn > 0);
        vnk_test::render(view.viewport());
        vnk_test::render(view.viewport());
        QCOMPARE(made(&view), first);
        QCOMPARE(grounds(&view), drawn);

        lines[2]->name = s("温州瓯海精工阀门厂");
        model.refresh_row(2);
        const auto [own, by_style] = both_ways(&view);
        SAME_PICTURE(own, by_style);
        QVERIFY(laid_texts(&view).contains(s("温州瓯海精工阀门厂")));
        QCOMPARE(made(&view), first + 1);
    }

    // A screen of cells painted again all at once makes their pictures a few dozen at a paint,
    // the rest at the next paints, and looks the same at every paint.
    void pictures_made_a_few_dozen_at_a_paint()
    {
        LineTable table(screen_of_lines(s("分批画"), s("台州")), QSize(500, 2100));
        CrudTableView& view = table.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const auto* d = qobject_cast<const CellDelegate*>(view.itemDelegate());
        const QImage shown = vnk_test::render(view.viewport());
        QList<int> made_at;
        for (int paint = 0; paint < 4; ++paint) {
            SAME_PICTURE(vnk_test::render(view.viewport()), shown);
            made_at << made_at_last_paint(d);
        }
        // 40 at the first paint again, the rest at the next, none after.
        QCOMPARE(made_at[0], 40);
        QVERIFY2(made_at[1] > 0 && made_at[1] < 40 && made_at[2] == 0 && made_at[3] == 0,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(made_at[1]).arg(made_at[2]).arg(made_at[3])));
    }

    // Cells shown once have their pictures made once the window is idle, and a later paint of the
    // same screen (the list shown again after a search) is all copies that look the same.
    void pictures_made_when_idle()
    {
        QList<std::shared_ptr<Line>> lines = screen_of_lines(s("闲时画"), s("温州"));
        LineTable table(lines, QSize(500, 2100));
        CrudTableView& view = table.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const auto* d = qobject_cast<const CellDelegate*>(view.itemDelegate());
        const QImage shown = vnk_test::render(view.viewport());
        QVERIFY(!d->_pending.isEmpty());
        QTRY_VERIFY(d->_pending.isEmpty());
        SAME_PICTURE(vnk_test::render(view.viewport()), shown);
        QCOMPARE(made_at_last_paint(d), 0);
        // A new text in a row: only its cell is drawn anew, the others stay copies.
        lines[3]->name = s("闲时改过");
        table.model.set_items(rows_of(lines));
        const QImage changed = vnk_test::render(view.viewport());
        QVERIFY(changed != shown);
        QCOMPARE(made_at_last_paint(d), 0);
        QTRY_VERIFY(d->_pending.isEmpty());
        SAME_PICTURE(vnk_test::render(view.viewport()), changed);
    }

    // A theme switched while a table is up: its cells are drawn in the new theme's colours, the
    // selected row in its selection colour.
    void theme_switch_draws_cells_anew_data() { vnk_test::theme_rows(); }
    void theme_switch_draws_cells_anew()
    {
        QFETCH(QString, theme);
        LineTable table(some_lines(10), QSize(500, 360), true);
        CrudTableView& view = table.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectRow(2);
        vnk_test::render(&view);
        const Themed themed(theme);
        const auto [own, by_style] = both_ways(&view);
        SAME_PICTURE(own, by_style);
        const QRect selected = view.visualRect(table.model.index(2, 1)).translated(view.viewport()->pos());
        QVERIFY(vnk_test::pixels_like(own, QColor(theme_color("selection")), selected, 2) > selected.width() * 10);
    }

    // A table whose cells are in two fonts (a bold default company beside plain texts) shows each
    // cell in its own font, the same text in both included, however the cells are painted in turn.
    void cells_of_two_fonts()
    {
        QTableWidget table(6, 2);
        table.setItemDelegate(new CellDelegate(&table));
        table.setWordWrap(false);
        QFont bold = table.font();
        bold.setBold(true);
        for (int r = 0; r < 6; ++r) {
            table.setItem(r, 0, new QTableWidgetItem(s("宁波永立五金%1").arg(r)));
            auto* flag = new QTableWidgetItem(s("宁波永立五金%1").arg(r));   // the same text, bold or not
            if (r % 2)
                flag->setFont(bold);
            table.setItem(r, 1, flag);
        }
        table.resize(420, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        for (int round = 0; round < 2; ++round) {
            const auto [own, by_style] = both_ways(&table);
            SAME_PICTURE(own, by_style);
        }
    }

    // Drawn at two pixels a point (a picture of the window on a sharper screen), the cells are
    // drawn as the style draws them, not from what was kept at one pixel a point.
    void cells_at_two_pixels_a_point()
    {
        LineTable table(some_lines(14), QSize(600, 300));
        QVERIFY(QTest::qWaitForWindowExposed(&table.view));
        const auto drawn = [&] {
            QImage image(table.view.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(Qt::white);
            table.view.render(&image);
            return image;
        };
        for (int i = 0; i < 3; ++i)
            vnk_test::render(&table.view);   // kept: the laid-out texts and the cells' pictures
        const QImage own = drawn();
        QAbstractItemDelegate* kept = table.view.itemDelegate();
        QStyledItemDelegate style_only;
        table.view.setItemDelegate(&style_only);
        const QImage by_style = drawn();
        table.view.setItemDelegate(kept);
        SAME_PICTURE(own, by_style);
    }

    // ---- the real page ----

    // The customer page's check column (boxes checked and not, on plain, selected and hovered
    // rows), switched from theme to theme with the page open: its cells' ground, drawn from the
    // bands the style draws, is the style's own.
    void check_column_looks_as_the_style_draws()
    {
        // The cell through the style, then the box as the column draws it (over its own ground
        // within the box only, and the half pixel its smoothed edge reaches past it).
        struct StyledGround : CheckDelegate {
            using CheckDelegate::CheckDelegate;
            void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
            {
                QStyleOptionViewItem opt(option);
                initStyleOption(&opt, index);
                opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
                opt.text.clear();
                opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
                painter->save();
                painter->setClipRect(_check_rect(option.rect).adjusted(-1, -1, 1, 1), Qt::IntersectClip);
                CheckDelegate::paint(painter, option, index);
                painter->restore();
            }
        };
        QList<Customer> customers;
        for (int i = 0; i < 40; ++i)
            customers.append(Customer{.name = s("华丰%1号五金店").arg(i), .contact = s("王经理"),
                                      .phone = QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0'))});
        get_shared_manager().with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM customers")); });
        get_shared_manager().insert_customers(customers);
        CustomerTab page;
        page.resize(1000, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load_customers();
        CrudTableView* table = vnk_test::probe(page).table;
        QTRY_COMPARE(vnk_test::probe(page).model->rowCount(), 40);
        for (const int r : {1, 2, 5})
            vnk_test::probe(page).model->set_checked(r, true);
        vnk_test::select_rows(table, {2, 3});
        QAbstractItemDelegate* own = table->itemDelegateForColumn(0);
        QVERIFY(qobject_cast<CheckDelegate*>(own));
        StyledGround styled;
        for (const QString& theme : theme_names()) {
            const Themed themed(theme);
            QTest::mouseMove(table->viewport(), table->visualRect(vnk_test::probe(page).model->index(5, 0)).center());
            const QImage painted = vnk_test::render(table);
            table->setItemDelegateForColumn(0, &styled);
            const QImage by_style = vnk_test::render(table);
            table->setItemDelegateForColumn(0, own);
            QVERIFY2(painted == by_style, qPrintable(theme + QStringLiteral(": ") + first_difference(painted, by_style)));
        }
    }

    // The customer page of a large shop, searched, with rows selected and the mouse over one, in
    // each theme: its table is drawn as the style draws it, also with its columns narrowed.
    void customer_page_looks_as_the_style_draws_data() { vnk_test::theme_rows(); }
    void customer_page_looks_as_the_style_draws()
    {
        QFETCH(QString, theme);
        QList<Customer> customers;
        for (int i = 0; i < 20000; ++i)
            customers.append(Customer{.name = s("宁波永立%1号五金机电有限公司").arg(i, 5, 10, QLatin1Char('0')),
                                      .contact = i % 2 ? s("王经理") : s("张老板"),
                                      .phone = QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')),
                                      .address = s("浙江省宁波市海曙区某路%1号").arg(i % 300 + 1)});
        get_shared_manager().with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM customers")); });
        get_shared_manager().insert_customers(customers);
        const Themed themed(theme);
        CustomerTab page;
        page.resize(1366, 768);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load_customers();
        QTRY_COMPARE(vnk_test::probe(page).model->rowCount(), 20000);
        QTest::keyClicks(vnk_test::probe(page).search_input, QStringLiteral("wang"));
        QTRY_VERIFY(vnk_test::probe(page).model->rowCount() > 0 && vnk_test::probe(page).model->rowCount() < 20000);
        vnk_test::probe(page).model->set_checked(1, true);
        vnk_test::select_rows(vnk_test::probe(page).table, {0, 3});
        QTest::mouseMove(vnk_test::probe(page).table->viewport(), vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(5, 2)).center());
        {
            const auto [own, by_style] = both_ways(vnk_test::probe(page).table);
            SAME_PICTURE(own, by_style);
            QVERIFY(all_banded(vnk_test::probe(page).table));
        }
        // The painted name of a row is the model's, whole where it fits.
        const QString name = vnk_test::probe(page).model->index(0, 1).data().toString();
        QVERIFY2(laid_texts(vnk_test::probe(page).table).contains(name), qPrintable(name));

        for (int c = 1; c < vnk_test::probe(page).model->columnCount(); ++c)
            vnk_test::probe(page).table->setColumnWidth(c, 48);
        const auto [own, by_style] = both_ways(vnk_test::probe(page).table);
        SAME_PICTURE(own, by_style);
        QVERIFY(!laid_texts(vnk_test::probe(page).table).filter(QChar(0x2026)).isEmpty());
    }
};

VNK_WIDGET_TEST_MAIN(TestCellDelegate)
#include "tst_cell_delegate.moc"
