#include <QHBoxLayout>
#include <QSpacerItem>
#include <QWidget>
#include <QtTest>

#include <memory>

#include "support_ui/widget_test_main.h"
#include "ui/widgets/layout/flow_layout.h"

namespace {

// An item of a fixed size hint.
QLayoutItem* box(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

using Sizes = QList<QSize>;
using Points = QList<QPoint>;

}  // namespace

namespace {

// A page holding a bar of four items 100 x 30 (20 apart, rows 6 apart) above the rest of the
// page, which needs 100 px; the bar within the page, or growing its window.
std::pair<QWidget*, QWidget*> bar_above_the_rest(QWidget& page, bool within_page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Built from what the helpers give back: they return the widget they were given.
    QWidget* bar = within_page ? wrap_within_page(new QWidget) : keep_height_for_width(new QWidget);
    auto* flow = new FlowLayout(bar, 0, 20, 6);
    for (int i = 0; i < 4; ++i) {
        auto* item = new QWidget;
        item->setFixedSize(100, 30);
        flow->addWidget(item);
    }
    column->addWidget(bar);
    auto* rest = new QWidget;
    rest->setMinimumHeight(100);
    column->addWidget(rest, 1);
    return {bar, rest};
}

}  // namespace

class TestFlowLayout : public QObject {
    Q_OBJECT
private slots:
    void wraps_by_width_data()
    {
        QTest::addColumn<Sizes>("items");
        QTest::addColumn<int>("width");
        QTest::addColumn<Points>("places");
        QTest::addColumn<int>("height");
        // Gaps 20 and 6, margins 0, 8, 0, 8 (the contract page's amount bar).
        QTest::newRow("two fit") << Sizes{{100, 30}, {100, 30}} << 220 << Points{{0, 8}, {120, 8}} << 46;
        QTest::newRow("one pixel short") << Sizes{{100, 30}, {100, 30}} << 219 << Points{{0, 8}, {0, 44}} << 82;
        QTest::newRow("wider than the width") << Sizes{{300, 30}} << 100 << Points{{0, 8}} << 46;
        QTest::newRow("tallest sets the row") << Sizes{{50, 10}, {50, 40}, {200, 20}} << 150
                                              << Points{{0, 8}, {70, 8}, {0, 54}} << 82;
        QTest::newRow("zero-height row never wraps") << Sizes{{100, 0}, {100, 0}, {100, 0}} << 150
                                                     << Points{{0, 8}, {120, 8}, {240, 8}} << 16;
        QTest::newRow("empty") << Sizes{} << 200 << Points{} << 16;
    }
    void wraps_by_width()
    {
        QFETCH(Sizes, items);
        QFETCH(int, width);
        QFETCH(Points, places);
        QFETCH(int, height);
        FlowLayout flow(nullptr, 0, 20, 6);
        flow.setContentsMargins(0, 8, 0, 8);
        QList<QLayoutItem*> added;
        for (const QSize& s : items) {
            added.append(box(s.width(), s.height()));
            flow.addItem(added.last());
        }
        QCOMPARE(flow.heightForWidth(width), height);
        // The height does not depend on where the rectangle starts.
        flow.setGeometry(QRect(0, 10, width, height));
        QCOMPARE(flow.heightForWidth(width), height);
        flow.setGeometry(QRect(0, 0, width, height));
        for (qsizetype i = 0; i < added.size(); ++i) {
            QCOMPARE(added[i]->geometry().topLeft(), places[i]);
            QCOMPARE(added[i]->geometry().size(), items[i]);  // never stretched
        }
    }

    void fits_exactly_on_the_last_pixel()
    {
        FlowLayout flow(nullptr, 0, 0, 0);
        QLayoutItem* a = box(60, 10);
        QLayoutItem* b = box(40, 10);
        flow.addItem(a);
        flow.addItem(b);
        flow.setGeometry(QRect(0, 0, 100, 20));
        QCOMPARE(b->geometry().topLeft(), QPoint(60, 0));  // touches, and stays on the row
        flow.setGeometry(QRect(0, 0, 99, 20));
        QCOMPARE(b->geometry().topLeft(), QPoint(0, 10));
    }

    void minimum_is_the_widest_item_not_the_sum()
    {
        FlowLayout flow(nullptr, 0, 20, 6);
        flow.setContentsMargins(0, 8, 0, 8);
        QCOMPARE(flow.minimumSize(), QSize(-1, -1) + QSize(0, 16));
        flow.addItem(box(100, 30));
        flow.addItem(box(140, 20));
        QCOMPARE(flow.minimumSize(), QSize(140, 46));
        QCOMPARE(flow.sizeHint(), flow.minimumSize());
        QCOMPARE(flow.expandingDirections(), Qt::Orientations());
        QVERIFY(flow.hasHeightForWidth());
    }

    void out_of_range_indexes_change_nothing()
    {
        FlowLayout flow;
        flow.addItem(box(10, 10));
        QCOMPARE(flow.itemAt(-1), nullptr);
        QCOMPARE(flow.itemAt(1), nullptr);
        QCOMPARE(flow.takeAt(-1), nullptr);
        QCOMPARE(flow.takeAt(1), nullptr);
        QCOMPARE(flow.count(), 1);
        std::unique_ptr<QLayoutItem> taken(flow.takeAt(0));
        QVERIFY(taken);
        QCOMPARE(flow.count(), 0);
    }

    void gaps_come_from_the_style_when_negative()
    {
        FlowLayout orphan(nullptr, 0, -1, -1);
        QCOMPARE(orphan.horizontalSpacing(), 6);
        QCOMPARE(orphan.verticalSpacing(), 6);

        QWidget host;
        auto* flow = new FlowLayout(&host, 0, -1, 0);
        QCOMPARE(host.layout(), flow);
        QCOMPARE(flow->horizontalSpacing(), host.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &host));
        QCOMPARE(flow->verticalSpacing(), 0);

        QWidget other;
        auto* outer = new QHBoxLayout(&other);
        outer->setSpacing(13);
        auto* nested = new FlowLayout(nullptr, 0, -1, -1);
        outer->addLayout(nested);
        QCOMPARE(nested->horizontalSpacing(), 13);
    }

    void hidden_widgets_take_no_room_but_keep_their_gap()
    {
        QWidget host;
        auto* flow = new FlowLayout(&host, 0, 10, 0);
        auto* a = new QWidget(&host);
        auto* hidden = new QWidget(&host);
        auto* c = new QWidget(&host);
        for (QWidget* w : {a, hidden, c})
            w->setFixedSize(30, 10);
        for (QWidget* w : {a, hidden, c})
            flow->addWidget(w);
        hidden->hide();
        flow->setGeometry(QRect(0, 0, 500, 10));
        QCOMPARE(c->geometry().topLeft(), QPoint(50, 0));
    }

    void a_container_grows_taller_when_its_items_wrap()
    {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QWidget;
        QSizePolicy before = bar->sizePolicy();
        QCOMPARE(keep_height_for_width(bar), bar);
        QCOMPARE(bar->sizePolicy().horizontalPolicy(), before.horizontalPolicy());
        QCOMPARE(bar->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QVERIFY(bar->sizePolicy().hasHeightForWidth());
        auto* flow = new FlowLayout(bar, 0, 20, 6);
        flow->setContentsMargins(0, 8, 0, 8);
        for (int i = 0; i < 4; ++i) {
            auto* item = new QWidget;
            item->setFixedSize(100, 30);
            flow->addWidget(item);
        }
        column->addWidget(bar);
        column->addStretch(1);
        window.resize(500, 300);
        window.show();
        column->activate();
        QCOMPARE(bar->height(), 46);
        window.resize(230, 300);  // two items a row: two rows
        column->activate();
        QCOMPARE(bar->height(), 46 + 36);
        window.resize(110, 300);  // one item a row: four rows
        column->activate();
        QCOMPARE(bar->height(), 46 + 3 * 36);
    }

    // On a page of a height of its own the flow's rows still come from its width, but the page's
    // least height counts one row, not the stack the narrowest width would need.
    void a_container_within_a_page_counts_one_row_in_the_least_height_data()
    {
        QTest::addColumn<bool>("within_page");
        QTest::newRow("within a page") << true;
        QTest::newRow("growing its window") << false;
    }
    void a_container_within_a_page_counts_one_row_in_the_least_height()
    {
        QFETCH(bool, within_page);
        QWidget page;
        auto [bar, rest] = bar_above_the_rest(page, within_page);
        QVERIFY(bar->sizePolicy().hasHeightForWidth());
        QCOMPARE(bar->sizePolicy().verticalPolicy(), within_page ? QSizePolicy::Preferred : QSizePolicy::Minimum);
        QVBoxLayout* column = static_cast<QVBoxLayout*>(page.layout());
        // Four rows at the narrowest width.
        QCOMPARE(page.minimumSizeHint().height(), 100 + (within_page ? 30 : 4 * 30 + 3 * 6));
        page.resize(230, 300);   // two items a row
        page.show();
        column->activate();
        QCOMPARE(bar->height(), 2 * 30 + 6);
        QCOMPARE(rest->height(), 300 - bar->height());
    }

    // Shown, a container within a page makes the page's least height count the rows it wraps to
    // at the width it has: a box layout gives it those rows anyway, and a page that counted one
    // would squeeze the widgets beside it below their own least height.
    void a_container_within_a_page_counts_its_rows_at_its_width()
    {
        QWidget page;
        auto [bar, rest] = bar_above_the_rest(page, true);
        QVBoxLayout* column = static_cast<QVBoxLayout*>(page.layout());
        page.resize(230, 100 + 30);   // two items a row, in a page one row high
        page.show();
        QTRY_COMPARE(page.minimumSizeHint().height(), 100 + 2 * 30 + 6);
        page.resize(page.width(), page.minimumSizeHint().height());
        column->activate();
        QCOMPARE(bar->height(), 2 * 30 + 6);
        QCOMPARE(rest->height(), 100);   // never below its own least height
        page.resize(500, page.height());   // one row again
        QTRY_COMPARE(page.minimumSizeHint().height(), 100 + 30);
    }
};

VNK_WIDGET_TEST_MAIN(TestFlowLayout)
#include "tst_flow_layout.moc"
