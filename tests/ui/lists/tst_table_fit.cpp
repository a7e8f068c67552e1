// Widening columns to the table's font: only columns too narrow for their cell texts grow, the
// headers and rows past the scan limit are not measured, both table widgets and model views are
// read, hidden tables too.
#include <QFontMetrics>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "support_ui/widget_test_main.h"
#include "ui/lists/table_fit.h"
#include "ui/lists/table_model.h"

namespace {

struct Line {
    QString name;
    QString amount;
};

// A model view of `n` rows: column 0 the check marks, 1 short names, 2 amounts.
std::unique_ptr<QTableView> amounts_view(CrudTableModel& model, int n, const QString& wide_at = QString(),
                                         int wide_row = -1)
{
    QList<std::shared_ptr<Line>> lines;
    for (int i = 0; i < n; ++i)
        lines << std::make_shared<Line>(Line{"件", i == wide_row ? wide_at : QStringLiteral("12.00")});
    model.set_items(rows_of(lines));
    auto view = std::make_unique<QTableView>();
    view->horizontalHeader()->setMinimumSectionSize(1);
    view->setModel(&model);
    for (int c = 0; c < 3; ++c)
        view->setColumnWidth(c, 20);
    return view;
}

QList<Column> amount_columns()
{
    return {Column{.header = "", .role = ROLE_CHECK},
            Column{.header = "一个很长很长很长的表头", .getter = by<Line>(&Line::name)},
            Column{.header = "金额", .getter = by<Line>(&Line::amount), .align = ALIGN_RIGHT}};
}

int need(const QTableView& t, const QString& text) { return QFontMetrics(t.font()).horizontalAdvance(text) + CELL_EXTRA; }

}  // namespace

class TestTableFit : public QObject {
    Q_OBJECT
private slots:
    void nothing_to_measure()
    {
        QCOMPARE(fit_columns_to_text(nullptr), QList<int>());
        QTableView no_model;
        QCOMPARE(fit_columns_to_text(&no_model), QList<int>());
        QCOMPARE(_row_count(&no_model), 0);
        QCOMPARE(_column_count(&no_model), 0);
        CrudTableModel empty(amount_columns());
        QTableView no_rows;
        no_rows.horizontalHeader()->setMinimumSectionSize(1);
        no_rows.setModel(&empty);
        no_rows.setColumnWidth(1, 5);
        QCOMPARE(fit_columns_to_text(&no_rows), QList<int>());
        QCOMPARE(no_rows.columnWidth(1), 5);
    }

    void widens_only_what_its_texts_need()
    {
        CrudTableModel model(amount_columns());
        auto view = amounts_view(model, 5, "1280000.00", 3);
        const int names = need(*view, "件");
        const int amounts = need(*view, "1280000.00");
        view->setColumnWidth(1, names);   // exactly enough: kept
        QCOMPARE(fit_columns_to_text(view.get()), QList<int>{2});
        QCOMPARE(view->columnWidth(0), 20);   // the check column has no text
        QCOMPARE(view->columnWidth(1), names);   // the long header is not measured
        QCOMPARE(view->columnWidth(2), amounts);
        // A narrower font later narrows nothing.
        QFont small = view->font();
        small.setPointSize(std::max(4, small.pointSize() - 4));
        view->setFont(small);
        QCOMPARE(fit_columns_to_text(view.get()), QList<int>());
        QCOMPARE(view->columnWidth(2), amounts);
    }

    void scans_only_the_first_rows_and_listed_columns()
    {
        CrudTableModel model(amount_columns());
        auto view = amounts_view(model, 301, "99999999999.00", 300);
        QCOMPARE(fit_columns_to_text(view.get(), CELL_EXTRA, QList<int>{7, 2, -1}), QList<int>{2});
        QCOMPARE(view->columnWidth(2), need(*view, "12.00"));
        // A larger extra margin and a longer scan reach the wider text in the 301st row.
        QCOMPARE(fit_columns_to_text(view.get(), 40, QList<int>{2}, 301), QList<int>{2});
        QCOMPARE(view->columnWidth(2), need(*view, "99999999999.00") - CELL_EXTRA + 40);
    }

    void serves_table_widgets_and_hidden_pages()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* widget_table = new QTableWidget(2, 2);
        widget_table->horizontalHeader()->setMinimumSectionSize(1);
        widget_table->setItem(0, 1, new QTableWidgetItem("¥1,280.00"));
        widget_table->setColumnWidth(0, 10);
        widget_table->setColumnWidth(1, 10);
        layout->addWidget(widget_table);
        QWidget* hidden_page = new QWidget;
        auto* inner = new QVBoxLayout(hidden_page);
        CrudTableModel model(amount_columns());
        QList<std::shared_ptr<Line>> lines{std::make_shared<Line>(Line{"螺丝", "3.50"})};
        model.set_items(rows_of(lines));
        auto* view = new CrudTableView;
        view->horizontalHeader()->setMinimumSectionSize(1);
        view->setModel(&model);
        for (int c = 0; c < 3; ++c)
            view->setColumnWidth(c, 10);
        inner->addWidget(view);
        layout->addWidget(hidden_page);
        hidden_page->hide();

        QCOMPARE(_cell_text(widget_table, 0, 1), QString("¥1,280.00"));
        QCOMPARE(_cell_text(widget_table, 1, 1), QString());   // no item
        QCOMPARE(_cell_text(view, 0, 0), QString());           // the check column
        // Table widget: column 1; model view: columns 1 and 2 (the check column stays).
        QCOMPARE(fit_all_tables(&window), 3);
        QCOMPARE(widget_table->columnWidth(0), 10);
        QCOMPARE(widget_table->columnWidth(1), need(*widget_table, "¥1,280.00"));
        QCOMPARE(view->columnWidth(2), need(*view, "3.50"));
        QCOMPARE(fit_all_tables(&window), 0);
        QCOMPARE(fit_all_tables(nullptr), 0);
    }
};

VNK_WIDGET_TEST_MAIN(TestTableFit)
#include "tst_table_fit.moc"
