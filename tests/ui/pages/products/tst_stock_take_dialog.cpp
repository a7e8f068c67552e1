// The batch stock take over a real store: the count text rules, the table as loaded, counts
// typed into the real table with the mouse and keyboard, the filter, the summary, saving (in
// full, declined, partly failed, refused by the store) and the count sheet read back by
// openpyxl and LibreOffice.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QScopeGuard>
#include <QtTest>

#include <optional>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/products/stock_take_model.h"
#include "ui/kit/store_follow.h"
#include "stock_take_driver.h"
#include "base/clock.h"
#include "support_ui/page_probes.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/look/toast.h"

using namespace stock_take;
using stock_test::type_count;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

const QString SEP(QChar(0x3000));

// The shop of most tests: four products in catalogue order.
struct Item {
    const char* name;
    const char* model;
    const char* unit;
    double stock;
};
const Item ITEMS[] = {
    {"不锈钢螺丝", "M6-20", "个", 10},
    {"M6 螺丝", "", "个", 10},
    {"卷尺", "JC-5", "把", 0.1},
    {"胶带", "", "卷", 5},
};

QString cell(const StockTakeDialog& d, int row, int col)
{
    const int v = vnk_test::probe(d).model->view_row(row);
    return v < 0 ? QString() : vnk_test::probe(d).model->index(v, col).data().toString();
}

QColor colour(const StockTakeDialog& d, int row, int col)
{
    const QVariant brush = vnk_test::probe(d).model->index(vnk_test::probe(d).model->view_row(row), col).data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
}

QList<int> shown_rows(const StockTakeDialog& d)
{
    QList<int> out;
    for (int row = 0; row < vnk_test::probe(d).model->line_count(); ++row)
        if (!d._row_hidden(row))
            out << row;
    return out;
}

}  // namespace

class TestStockTakeDialog : public QObject {
    Q_OBJECT

    // Tests that only read share one shop; a test that writes gets a fresh one.
    std::unique_ptr<SQLiteManager> shared_shop;
    QList<qint64> shared_ids;
    std::unique_ptr<SQLiteManager> own_shop;
    SQLiteManager* db = nullptr;
    QList<qint64> ids;

    // Adds products in one transaction: (name, model, unit, stock) each.
    static QList<qint64> add_products(SQLiteManager& store, const QList<Item>& items)
    {
        QList<qint64> added;
        store.with_conn([&](Connection& c) {
            Statement st = c.prepare("INSERT INTO products (name, model, unit, stock) VALUES (?, ?, ?, ?)");
            for (const Item& it : items) {
                st.reset();
                st.bind_text(1, s(it.name)).bind_text(2, s(it.model)).bind_text(3, s(it.unit)).bind_real(4, it.stock).run();
                added << c.last_insert_id();
            }
        });
        return added;
    }
    static QList<Item> shop_items() { return QList<Item>(std::begin(ITEMS), std::end(ITEMS)); }

    std::unique_ptr<StockTakeDialog> open(QWidget* parent = nullptr)
    {
        auto d = std::make_unique<StockTakeDialog>(*db, parent);
        stock_test::show_active(d.get());
        stock_test::loaded(*d);
        return d;
    }
    int moves() { return static_cast<int>(vnk_test::count_of(*db, "SELECT COUNT(*) FROM stock_moves")); }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    void init()
    {
        static const QSet<QString> READ_ONLY{"parse_number", "fmt", "table_as_loaded", "typed_count",
                                             "keys_do_not_edit", "filter", "only_differences", "summary"};
        set_clock_for_tests(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
        if (READ_ONLY.contains(QString::fromLatin1(QTest::currentTestFunction()))) {
            if (!shared_shop) {
                shared_shop = vnk_test::make_empty_store();
                shared_ids = add_products(*shared_shop, shop_items());
            }
            db = shared_shop.get();
            ids = shared_ids;
        } else {
            own_shop = vnk_test::make_empty_store();
            db = own_shop.get();
            ids = add_products(*db, shop_items());
        }
    }
    void cleanup()
    {
        vnk_test::drop_toasts();
        VNK_VERIFY_STOCK_INVARIANT(db->db_file);
        if (db == shared_shop.get())
            QCOMPARE(moves(), 0);   // the shared shop stays as it was made
        own_shop.reset();
        set_clock_for_tests({});
    }

    void parse_number_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("value");   // null: no value
        QTest::newRow("whole") << "12" << QVariant(12.0);
        QTest::newRow("negative fraction") << "-2.5" << QVariant(-2.5);
        QTest::newRow("white space around") << s("\u3000 12.5\t") << QVariant(12.5);
        QTest::newRow("thousands comma") << "1,200" << QVariant(1200.0);
        QTest::newRow("full-width comma") << s("1，200") << QVariant(1200.0);
        // A comma is a thousands separator only before groups of three digits: never a count
        // ten or a hundred times the one written.
        QTest::newRow("decimal comma") << "12,5" << QVariant(12.5);
        QTest::newRow("full-width decimal comma") << s("8，25") << QVariant(8.25);
        QTest::newRow("thousands and a point") << "12,345.5" << QVariant(12345.5);
        QTest::newRow("commas that cannot be told") << "1,2,3" << QVariant();
        QTest::newRow("point before a comma") << "1.234,5" << QVariant();
        QTest::newRow("full-width digits") << s("１２") << QVariant(12.0);
        // One number rule for every width.
        QTest::newRow("full-width digits, comma") << s("１,２００") << QVariant(1200.0);
        QTest::newRow("full-width digits and comma") << s("１，２００") << QVariant(1200.0);
        QTest::newRow("full-width decimal comma") << s("１２,５") << QVariant(12.5);
        QTest::newRow("underscore between digits") << "1_000" << QVariant(1000.0);
        QTest::newRow("exponent") << "1e3" << QVariant(1000.0);
        QTest::newRow("point first") << ".5" << QVariant(0.5);
        QTest::newRow("point last") << "5." << QVariant(5.0);
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("blank") << "   " << QVariant();
        QTest::newRow("only commas") << ",," << QVariant();
        QTest::newRow("full-width point") << s("１.５").replace('.', QChar(0xFF0E)) << QVariant(1.5);
        QTest::newRow("full-width minus") << s("－5") << QVariant(-5.0);
        QTest::newRow("double underscore") << "1__0" << QVariant();
        QTest::newRow("word") << "abc" << QVariant();
        QTest::newRow("unit after number") << s("5个") << QVariant();
        QTest::newRow("nan") << "nan" << QVariant();
        QTest::newRow("inf") << "inf" << QVariant();
        QTest::newRow("overflowing exponent") << "1e999" << QVariant();
    }
    void parse_number()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, value);
        const std::optional<double> got = _parse_number(text);
        QCOMPARE(got.has_value(), value.isValid());
        if (got)
            QCOMPARE(*got, value.toDouble());
    }

    void fmt_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 12.0 << "12";
        QTest::newRow("half") << 2.5 << "2.5";
        QTest::newRow("rounded to three") << 1.23456 << "1.235";
        QTest::newRow("almost whole") << 7.0000000004 << "7";
        QTest::newRow("below the third decimal") << 5.0004 << "5";
        QTest::newRow("tie to even on the binary value") << 0.0625 << "0.062";
        QTest::newRow("negative") << -0.25 << "-0.25";
        QTest::newRow("tiny negative") << -0.0001 << "0";
        QTest::newRow("a million") << 1e6 << "1000000";
    }
    void fmt()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(_fmt(value), text);
    }

    void table_as_loaded()
    {
        auto d = open();
        QCOMPARE(d->windowTitle(), s("批量盘点"));
        QVERIFY(d->isModal());
        QCOMPARE(d->minimumSize(), QSize(860, 560));
        QCOMPARE(d->model->rowCount(), 4);
        QCOMPARE(d->products.size(), 4);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(d->model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), HEADERS[c]);
        QCOMPARE((QStringList{cell(*d, 2, 0), cell(*d, 2, 1), cell(*d, 2, 2), cell(*d, 2, 3), cell(*d, 2, 4), cell(*d, 2, 5)}),
                 (QStringList{s("卷尺"), "JC-5", s("把"), "0.1", "0.1", "0"}));
        for (int c = 0; c < 6; ++c) {
            const QModelIndex idx = d->model->index(0, c);
            QCOMPARE(bool(d->model->flags(idx) & Qt::ItemIsEditable), c == EDITABLE_COLUMN);
            QVERIFY(d->model->flags(idx) & Qt::ItemIsSelectable);
            QCOMPARE(idx.data(Qt::TextAlignmentRole).isValid(), c >= 3);
            QVERIFY(!idx.data(Qt::ForegroundRole).isValid());
        }
        QCOMPARE(d->model->index(0, EDITABLE_COLUMN).data(Qt::ToolTipRole).toString(), COUNT_TIP);
        QCOMPARE(d->table->editTriggers(), QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
        QCOMPARE(d->table->verticalHeader()->defaultSectionSize(), 30);
        QCOMPARE(d->table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
        QCOMPARE(d->table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
        QCOMPARE(d->table->columnWidth(1), 140);
        QVERIFY(d->differences().isEmpty());
        const QList<RowRecord> rows = d->_row_products();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[2].product->name, s("卷尺"));
        QCOMPARE(rows[2].system, 0.1);
        QCOMPARE(rows[2].counted, std::optional<double>(0.1));
        QCOMPARE(d->summary_label->text(), s("共 4 个商品") + SEP + s("还没有填出差异") + SEP + s("保存后只给有差异的商品记「调整」流水"));
        QVERIFY(!d->save_button->isEnabled());
        QCOMPARE(d->search_input->placeholderText(), s("搜索规格名称 / 商家编码"));
    }

    // What one typed count shows and whether it is a difference.
    void typed_count_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("diff");
        QTest::addColumn<QString>("diff_colour");   // theme token
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("differs");
        QTest::newRow("zero against ten") << 0 << "0" << "-10" << "danger" << true << true;
        QTest::newRow("more") << 0 << "12" << "+2" << "danger" << true << true;
        QTest::newRow("thousands separator") << 0 << "1,200" << "+1190" << "danger" << true << true;
        QTest::newRow("full-width comma") << 0 << s("1，200") << "+1190" << "danger" << true << true;
        QTest::newRow("decimal comma") << 0 << "12,5" << "+2.5" << "danger" << true << true;
        QTest::newRow("commas that cannot be told") << 0 << "1,2,3" << s("—") << "danger" << false << false;
        QTest::newRow("spaces around") << 0 << " 12 " << "+2" << "danger" << true << true;
        QTest::newRow("full-width digits") << 0 << s("１２") << "+2" << "danger" << true << true;
        QTest::newRow("full-width digits and comma") << 0 << s("１，２００") << "+1190" << "danger" << true << true;
        QTest::newRow("full-width decimal comma") << 0 << s("１２,５") << "+2.5" << "danger" << true << true;
        QTest::newRow("no long fraction") << 2 << "0.3" << "+0.2" << "danger" << true << true;
        QTest::newRow("large, three decimals") << 0 << "12355.678" << "+12345.678" << "danger" << true << true;
        QTest::newRow("a million more") << 0 << "1000010" << "+1000000" << "danger" << true << true;
        QTest::newRow("back to the stock") << 0 << "10" << "0" << "on_surface_secondary" << true << false;
        QTest::newRow("emptied") << 0 << "" << s("—") << "danger" << false << false;
        QTest::newRow("word") << 0 << "abc" << s("—") << "danger" << false << false;
        QTest::newRow("full-width point") << 0 << s("１\uFF0E５") << "-8.5" << "danger" << true << true;
        QTest::newRow("nan") << 0 << "nan" << s("—") << "danger" << false << false;
        QTest::newRow("inf") << 0 << "inf" << s("—") << "danger" << false << false;
        QTest::newRow("overflow") << 0 << "1e999" << s("—") << "danger" << false << false;
    }
    void typed_count()
    {
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, diff);
        QFETCH(QString, diff_colour);
        QFETCH(bool, valid);
        QFETCH(bool, differs);
        auto d = open();
        type_count(*d, row, typed);
        QCOMPARE(d->count_text(row), typed);
        QCOMPARE(cell(*d, row, EDITABLE_COLUMN), typed);
        QCOMPARE(cell(*d, row, DIFF_COLUMN), diff);
        QCOMPARE(colour(*d, row, DIFF_COLUMN), QColor(theme_color(diff_colour)));
        QCOMPARE(colour(*d, row, EDITABLE_COLUMN), QColor(theme_color(valid ? "on_surface" : "danger")));
        QCOMPARE(d->model->index(d->model->view_row(row), EDITABLE_COLUMN).data(Qt::ToolTipRole).toString(),
                 valid ? COUNT_TIP : NUMBERS_ONLY_TIP);
        QCOMPARE(d->_row_products()[row].counted.has_value(), valid);
        const QList<Difference> diffs = d->differences();
        QCOMPARE(diffs.size(), differs ? 1 : 0);
        if (differs) {
            QCOMPARE(diffs[0].product->id, std::optional<qint64>(ids[row]));
            QCOMPARE(diffs[0].counted, *_parse_number(typed));   // unrounded
        }
        QCOMPARE(d->summary_label->text().contains(s("1 项填的不是数字")), !valid);
        QCOMPARE(d->save_button->isEnabled(), differs);
        // the other rows are untouched
        QCOMPARE(cell(*d, 3, DIFF_COLUMN), QString("0"));
        QVERIFY(!colour(*d, 3, DIFF_COLUMN).isValid());
    }

    // A count has three decimals at most, as every stock: the fourth is refused as it is typed,
    // and one that arrives otherwise (pasted into the cell, an exponent) is no count: marked, said
    // in the summary, and nothing is saved until it is changed.
    void fourth_decimal_data()
    {
        QTest::addColumn<bool>("typed");     // through the cell's editor, else set as pasted
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");   // what the cell holds then
        QTest::addColumn<bool>("marked");
        QTest::newRow("typed 10.0004") << true << "10.0004" << "10.000" << false;
        QTest::newRow("typed 10.0006") << true << "10.0006" << "10.000" << false;
        QTest::newRow("typed 9.12345") << true << "9.12345" << "9.123" << false;
        QTest::newRow("pasted 10.0006") << false << "10.0006" << "10.0006" << true;
        QTest::newRow("pasted as an exponent") << false << "1.00006e1" << "1.00006e1" << true;
        QTest::newRow("pasted three decimals") << false << "10.125" << "10.125" << false;
    }
    void fourth_decimal()
    {
        QFETCH(bool, typed);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QFETCH(bool, marked);
        auto d = open();
        if (typed)
            type_count(*d, 0, text);
        else
            QVERIFY(d->model->setData(d->model->index(d->model->view_row(0), EDITABLE_COLUMN), text, Qt::EditRole));
        QCOMPARE(d->count_text(0), kept);
        QCOMPARE(d->model->index(d->model->view_row(0), EDITABLE_COLUMN).data(Qt::ToolTipRole).toString(),
                 marked ? THREE_DECIMALS_TIP : COUNT_TIP);
        QCOMPARE(d->_row_products()[0].counted.has_value(), !marked);
        QCOMPARE(d->summary_label->text().contains(s("1 项超过三位小数")), marked);
        if (marked) {
            QCOMPARE(cell(*d, 0, DIFF_COLUMN), s("—"));
            QVERIFY(d->differences().isEmpty());
            // A real difference elsewhere is not saved while this one stands.
            type_count(*d, 1, QStringLiteral("99"));
            QVERIFY(!d->save_button->isEnabled());
        } else {
            QCOMPARE(d->differences().size(), kept == "10.000" ? 0 : 1);
        }
    }

    // Keys never open a count for editing, and only the count column can be edited.
    void keys_do_not_edit()
    {
        auto d = open();
        const QModelIndex idx = d->model->index(0, EDITABLE_COLUMN);
        QTest::mouseClick(d->table->viewport(), Qt::LeftButton, {}, d->table->visualRect(idx).center());
        QTest::keyClick(d->table, Qt::Key_F2);
        QTest::keyClick(d->table, Qt::Key_5);
        QVERIFY(!d->table->indexWidget(idx));
        const QModelIndex name = d->model->index(1, 0);
        QTest::mouseClick(d->table->viewport(), Qt::LeftButton, {}, d->table->visualRect(name).center());
        QTest::mouseDClick(d->table->viewport(), Qt::LeftButton, {}, d->table->visualRect(name).center());
        QVERIFY(!d->table->indexWidget(name));
        QVERIFY(!d->model->setData(name, "x", Qt::EditRole));
        QCOMPARE(cell(*d, 0, 0), s("不锈钢螺丝"));
        QCOMPARE(d->count_text(0), QString("10"));
    }

    // Counts typed and then Esc or 取消: asked before they are dropped; none typed, no question.
    void typed_counts_are_asked_about()
    {
        ScriptedPrompt prompt;
        {
            auto d = open();
            QTest::keyClick(d.get(), Qt::Key_Escape);
            QVERIFY(d->isHidden());
            QVERIFY(prompt.asked().isEmpty());
        }
        auto d = open();
        type_count(*d, 1, QStringLiteral("7"));
        prompt.answer(2);   // 取消
        QTest::mouseClick(d->cancel_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().buttons, (QStringList{s("保存"), s("不保存"), s("取消")}));
        QVERIFY(d->isVisible());
        QCOMPARE(d->count_text(1), QStringLiteral("7"));
        prompt.answer(1);   // 不保存
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(d->isHidden());
        QCOMPARE(prompt.unexpected, 0);
    }

    // A count still in its open editor (typed, no Enter, no click elsewhere) and the window's
    // close button: the count goes into the table and is asked about like any typed count —
    // 保存 stores it, 不保存 closes without it, 取消 goes back with it in its cell.
    void count_in_an_open_editor_is_asked_about_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("保存") << 0;
        QTest::newRow("不保存") << 1;
        QTest::newRow("取消") << 2;
    }
    void count_in_an_open_editor_is_asked_about()
    {
        QFETCH(int, answer);
        ScriptedPrompt prompt;
        auto d = open();
        QLineEdit* editor = nullptr;
        stock_test::type_count_open(*d, 1, QStringLiteral("7"), editor);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(d->count_text(1), QStringLiteral("10"));   // not in the table yet
        prompt.answer(answer);
        if (answer == 0)
            prompt.answer(true);   // the save's own question
        d->close();
        QCOMPARE(prompt.unexpected, 0);
        QCOMPARE(prompt.asked().size(), answer == 0 ? 2 : 1);
        QCOMPARE(prompt.asked().first().buttons, (QStringList{s("保存"), s("不保存"), s("取消")}));
        QCOMPARE(d->isVisible(), answer == 2);
        QCOMPARE(vnk_test::stock_of(*db, ids[1]), answer == 0 ? 7.0 : 10.0);
        QCOMPARE(moves(), answer == 0 ? 1 : 0);
        if (answer == 2) {
            QCOMPARE(d->count_text(1), QStringLiteral("7"));
            QVERIFY(d->save_button->isEnabled());
        }
    }

    void filter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("only_diff");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("nothing") << "" << false << QList<int>{0, 1, 2, 3};
        QTest::newRow("only spaces") << "   " << false << QList<int>{0, 1, 2, 3};
        QTest::newRow("code, any case") << "m6-2" << false << QList<int>{0};
        QTest::newRow("name or code") << "m6" << false << QList<int>{0, 1};
        QTest::newRow("across name and code") << s("螺丝 m6") << false << QList<int>{0};
        QTest::newRow("unit is not searched") << s("卷") << false << QList<int>{2};
        QTest::newRow("no match") << "zz" << false << QList<int>{};
        QTest::newRow("only differences, none counted") << "" << true << QList<int>{};
    }
    void filter()
    {
        QFETCH(QString, search);
        QFETCH(bool, only_diff);
        QFETCH(QList<int>, shown);
        auto d = open();
        d->search_input->setFocus();
        vnk_test::type_text(d->search_input, search);
        if (only_diff)
            QTest::mouseClick(d->only_diff_box, Qt::LeftButton, {}, QPoint(5, d->only_diff_box->height() / 2));
        QCOMPARE(shown_rows(*d), shown);
        QCOMPARE(d->model->rowCount(), shown.size());
        // Enter in the search box presses no button of the dialog
        ScriptedPrompt prompt;
        QTest::keyClick(d->search_input, Qt::Key_Return);
        QVERIFY(d->isVisible());
        QVERIFY(prompt.asked().isEmpty());
        // the summary always covers every row
        QVERIFY(d->summary_label->text().startsWith(s("共 4 个商品")));
    }

    // The box keeps rows whose count differs; a later edit does not re-filter until asked.
    void only_differences()
    {
        auto d = open();
        type_count(*d, 0, "12");
        type_count(*d, 2, "x");
        type_count(*d, 3, "5.0004");
        QTest::mouseClick(d->only_diff_box, Qt::LeftButton, {}, QPoint(5, d->only_diff_box->height() / 2));
        QVERIFY(d->only_diff_box->isChecked());
        QCOMPARE(shown_rows(*d), QList<int>{0});
        type_count(*d, 0, "10");
        QCOMPARE(shown_rows(*d), QList<int>{0});   // stays until the filter runs again
        vnk_test::type_text(d->search_input, " ");
        QCOMPARE(shown_rows(*d), QList<int>{});
    }

    // Typing on narrows the shown rows from the last result; deleting widens again. Each step
    // must equal a search over every row.
    void typing_on_and_back()
    {
        QList<QByteArray> texts;
        QList<Item> more;
        for (int i = 0; i < 30; ++i) {
            texts << QString("M%1 螺栓").arg(i).toUtf8() << QString("B-%1").arg(i).toUtf8();
            more.append({nullptr, nullptr, "个", double(i)});
        }
        for (int i = 0; i < 30; ++i) {
            more[i].name = texts[2 * i].constData();
            more[i].model = texts[2 * i + 1].constData();
        }
        add_products(*db, more);
        auto d = open();
        const QStringList steps{"m", "m1", "m1 ", "m1 螺", "m1 ", "m1", "m", "", "b-2", "b-", "-", ""};
        for (const QString& text : steps) {
            d->search_input->setText(text);
            QList<int> expected;
            for (int row = 0; row < d->products.size(); ++row) {
                const Product& p = d->products[row];
                if ((p.name + " " + p.model).toLower().contains(text.trimmed().toLower()))
                    expected << row;
            }
            QCOMPARE(shown_rows(*d), expected);
        }
    }

    void summary_data()
    {
        QTest::addColumn<QStringList>("counts");   // per row, "" keeps the row untouched
        QTest::addColumn<QString>("middle");
        QTest::addColumn<bool>("can_save");
        QTest::newRow("a gain and a loss") << QStringList{"12", "7", "", ""} << s("已填出 2 项差异（盘盈 +2 / 盘亏 3）") << true;
        QTest::newRow("losses only") << QStringList{"9.5", "", "0", ""} << s("已填出 2 项差异（盘盈 +0 / 盘亏 0.6）") << true;
        QTest::newRow("rounding to the stock") << QStringList{"10.0004", "", "", ""} << s("还没有填出差异") << false;
        QTest::newRow("an invalid count beside a difference")
            << QStringList{"12", "", "", "?"} << s("已填出 1 项差异（盘盈 +2 / 盘亏 0）") + SEP + s("1 项填的不是数字") << false;
    }
    void summary()
    {
        QFETCH(QStringList, counts);
        QFETCH(QString, middle);
        QFETCH(bool, can_save);
        auto d = open();
        for (int row = 0; row < counts.size(); ++row)
            if (!counts[row].isEmpty())
                type_count(*d, row, counts[row] == "?" ? QString() : counts[row]);
        QCOMPARE(d->summary_label->text(),
                 s("共 4 个商品") + SEP + middle + SEP + s("保存后只给有差异的商品记「调整」流水"));
        QCOMPARE(d->save_button->isEnabled(), can_save);
    }

    // Every difference is saved, also in rows the filter hides; equal rows get no move.
    void save_all()
    {
        QWidget page;
        page.resize(1000, 700);
        page.show();
        ScriptedPrompt prompt;
        prompt.answer(true);
        auto d = open(&page);
        type_count(*d, 0, "12");
        type_count(*d, 2, "0");
        type_count(*d, 3, "5.0004");
        vnk_test::type_text(d->search_input, s("螺丝"));
        QCOMPARE(shown_rows(*d), (QList<int>{0, 1}));
        QTest::mouseClick(d->save_button, Qt::LeftButton);

        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked()[0].title, s("保存盘点"));
        QCOMPARE(prompt.asked()[0].buttons.first(), s("保存"));
        QCOMPARE(prompt.asked()[0].text, s("共 2 个商品的库存会有变化：\n") + SEP + s("盘盈合计 +2") + SEP + s("盘亏合计 0.1")
                                             + s("\n\n每项都会记一条「调整」流水，可追溯。"));
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(!d->isVisible());
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("盘点完成：2 个商品的库存已更新")});
        QCOMPARE(Toast::live().first()->window(), &page);
        QCOMPARE(vnk_test::stock_of(*db, ids[0]), 12.0);
        QCOMPARE(vnk_test::stock_of(*db, ids[2]), 0.0);
        QCOMPARE(vnk_test::stock_of(*db, ids[3]), 5.0);
        const auto rows = vnk_test::query_rows(db->db_file, "SELECT product_id, quantity, kind, ref_type, remark "
                                                            "FROM stock_moves ORDER BY id");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value("product_id").toLongLong(), ids[0]);
        QCOMPARE(rows[1].value("quantity").toDouble(), -0.1);
        for (const QVariantMap& r : rows) {
            QCOMPARE(r.value("kind").toString(), QString("adjust"));
            QCOMPARE(r.value("ref_type").toString(), QString("manual"));
            QCOMPARE(r.value("remark").toString(), s("批量盘点 2026-03-09"));
        }
    }

    void save_declined_or_nothing_to_save()
    {
        ScriptedPrompt prompt;
        auto d = open();
        d->save();   // the button is disabled; the operation still answers
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("没有差异，不用保存")});
        QCOMPARE(prompt.asked().size(), 0);

        prompt.answer(false);
        type_count(*d, 1, "3");
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QVERIFY(d->isVisible());
        QCOMPARE(moves(), 0);
        QCOMPARE(d->count_text(1), QString("3"));
        QCOMPARE(cell(*d, 1, DIFF_COLUMN), QString("-7"));
    }

    // A product deleted after the table was read: the others are saved, the notice names it,
    // the table is read again and the dialog stays open.
    void save_with_a_product_gone()
    {
        ScriptedPrompt prompt;
        prompt.answer(true);
        auto d = open();
        type_count(*d, 0, "12");
        type_count(*d, 3, "4");
        db->delete_products({ids[3]});
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        stock_test::loaded(*d);   // the table is read again on a worker
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("有 1 个商品没能保存（可能已被删除），已保存 1 个：胶带")});
        QCOMPARE(Toast::live().first()->kind(), QString("warning"));
        QVERIFY(d->isVisible());
        QCOMPARE(d->result(), 0);
        QCOMPARE(d->products.size(), 3);
        QCOMPARE(cell(*d, 0, 3), QString("12"));
        QCOMPARE(d->count_text(0), QString("12"));
        QVERIFY(d->differences().isEmpty());
        QCOMPARE(moves(), 1);
    }

    // Ids come again after a restore: a product put under a counted id while the save is
    // confirmed (a snapshot without the counted one put back, another program adding one) keeps
    // its stock, and the count typed for the one that went is not put on it; the others are saved.
    void save_with_another_product_under_a_counted_id()
    {
        ScriptedPrompt prompt;
        prompt.answer(true);
        prompt.before_answer = [&](const ScriptedPrompt::Asked& asked) {
            if (asked.kind == "confirm")
                vnk_test::run_sql(db->db_file, QString::fromUtf8("DELETE FROM products WHERE id = %1; "
                                                                 "INSERT INTO products (id, name, model, unit, price, stock) "
                                                                 "VALUES (%1, '水管', 'SG-20', '根', '5.00', 7)")
                                                   .arg(ids[3]));
        };
        auto d = open();
        type_count(*d, 0, "12");
        type_count(*d, 3, "4");
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        stock_test::loaded(*d);   // the table is read again on a worker
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("有 1 个商品没能保存（可能已被删除），已保存 1 个：胶带")});
        QVERIFY(d->isVisible());
        QCOMPARE(vnk_test::stock_of(*db, ids[3]), 7.0);
        QCOMPARE(vnk_test::stock_of(*db, ids[0]), 12.0);
        QCOMPARE(moves(), 1);
        QCOMPARE(d->products.size(), 4);
        QStringList names;
        for (const Product& p : d->products)
            names << p.name;
        QVERIFY2(names.contains(s("水管")), qPrintable(names.join(',')));
        QVERIFY(d->differences().isEmpty());
    }

    // The store refuses the whole save: nothing is written and every typed count stays.
    void save_refused_by_the_store()
    {
        ScriptedPrompt prompt;
        prompt.answer(true);
        auto d = open();
        type_count(*d, 0, "12");
        type_count(*d, 3, "4");
        vnk_test::run_sql(db->db_file, QString("CREATE TRIGGER refuse BEFORE INSERT ON stock_moves WHEN NEW.product_id = %1 "
                                               "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;").arg(ids[3]));
        vnk_test::LogCapture log;
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked()[1].kind, QString("message"));
        QCOMPARE(prompt.asked()[1].icon, Prompt::Icon::Critical);
        QVERIFY2(prompt.asked()[1].text.startsWith(s("盘点没能保存，库存一项也没有改动：\n数据库读写失败（详见日志）")),
                 qPrintable(prompt.asked()[1].text));
        QVERIFY(log.has(QtWarningMsg, "disk trouble"));
        QVERIFY(d->isVisible());
        QCOMPARE(moves(), 0);
        QCOMPARE(vnk_test::stock_of(*db, ids[0]), 10.0);
        QCOMPARE(d->count_text(0), QString("12"));
        QCOMPARE(d->count_text(3), QString("4"));
        QCOMPARE(d->differences().size(), 2);
        // once the store takes it again, the same counts go in
        vnk_test::run_sql(db->db_file, "DROP TRIGGER refuse;");
        prompt.answer(true);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(moves(), 2);
    }

    // Another program keeps the database to itself while the count is saved: the write waits
    // its busy time off the window's thread, behind a box; the user is told in Chinese, nothing
    // is written and the counts stay; once the database is free the same counts go in.
    void save_while_the_database_is_held()
    {
        ScriptedPrompt prompt;
        prompt.answer(true);
        auto d = open();
        type_count(*d, 0, "12");
        vnk_test::LogCapture log;
        vnk_test::StatementLog statements;
        std::optional<vnk_test::HeldDatabase> held(std::in_place, db->db_file);
        statements.clear();
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QVERIFY2(statements.gui_thread_statements().isEmpty(), qPrintable(statements.gui_thread_statements().join('\n')));
        QCOMPARE(prompt.waits, 1);
        QCOMPARE(prompt.asked().size(), 2);
        QVERIFY2(prompt.asked()[1].text.startsWith(s("盘点没能保存，库存一项也没有改动：\n数据库正被其他程序占用，请稍后再试")),
                 qPrintable(prompt.asked()[1].text));
        held.reset();
        QCOMPARE(moves(), 0);
        QCOMPARE(d->count_text(0), QString("12"));
        prompt.answer(true);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(moves(), 1);
    }

    // Another program sells, buys and deletes while the count is under way: the system stocks
    // and the untouched counts follow the store, the counts typed stay on their products (also
    // one whose editor was open when the change came: it is read after the typing), and the save
    // measures against the store as it is now. Left on the stock the dialog read, an untouched
    // row would say "no difference" over a stock that moved, and a count typed over a stock that
    // rose would be told as a shortage of the wrong size.
    void follows_the_store_while_open()
    {
        ScriptedPrompt prompt;
        prompt.answer(true);
        StoreFollow::shared().start(*db);
        const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });
        auto d = open();
        type_count(*d, 0, "12");
        QTest::mouseClick(d->table->viewport(), Qt::LeftButton, {},
                          d->table->visualRect(d->model->index(d->model->view_row(3), 0)).center());
        // A purchase of 10 screws and a sale of 3 of the others, a product deleted: another
        // program, each with its ledger move.
        const auto outside = [&](const QString& sql) {
            QVERIFY(vnk_test::run_sql_in_shell(db->db_file, sql));
            StoreFollow::shared().look_now();
        };
        outside(QString("UPDATE products SET stock = 20 WHERE id = %1; "
                        "INSERT INTO stock_moves (product_id, product_name, kind, quantity, balance_after, ref_type) "
                        "VALUES (%1, '不锈钢螺丝', 'purchase', 10, 20, 'purchase'); "
                        "UPDATE products SET stock = 7 WHERE id = %2; "
                        "INSERT INTO stock_moves (product_id, product_name, kind, quantity, balance_after, ref_type) "
                        "VALUES (%2, 'M6 螺丝', 'sale', -3, 7, 'bill'); "
                        "DELETE FROM products WHERE id = %3;")
                    .arg(ids[0])
                    .arg(ids[1])
                    .arg(ids[2]));
        QTRY_COMPARE_WITH_TIMEOUT(d->products.size(), 3, 10000);
        stock_test::loaded(*d);
        QCOMPARE(cell(*d, 0, 3), QString("20"));
        QCOMPARE(d->count_text(0), QString("12"));
        QCOMPARE(cell(*d, 0, DIFF_COLUMN), QString("-8"));
        QCOMPARE(cell(*d, 1, 3), QString("7"));
        QCOMPARE(d->count_text(1), QString("7"));
        QCOMPARE(d->products[2].name, s("胶带"));
        QCOMPARE(d->model->product(d->model->row_of(d->table->currentIndex().row())).name, s("胶带"));

        // A count being typed when the store moves: the rows wait for it.
        const QModelIndex idx = d->model->index(d->model->view_row(2), EDITABLE_COLUMN);
        d->table->edit(idx);
        auto* editor = qobject_cast<QLineEdit*>(d->table->indexWidget(idx));
        QVERIFY(editor);
        editor->setText("4");
        outside(QString("UPDATE products SET stock = 6 WHERE id = %1; "
                        "INSERT INTO stock_moves (product_id, product_name, kind, quantity, balance_after, ref_type) "
                        "VALUES (%1, '胶带', 'purchase', 1, 6, 'purchase');")
                    .arg(ids[3]));
        QTest::qWait(StoreFollow::LONGEST_MS + StoreFollower::BUSY_RETRY_MS);
        QCOMPARE(d->table->indexWidget(idx), editor);
        QCOMPARE(cell(*d, 2, 3), QString("5"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(cell(*d, 2, 3), QString("6"), 10000);
        stock_test::loaded(*d);
        QCOMPARE(d->count_text(2), QString("4"));
        QCOMPARE(cell(*d, 2, DIFF_COLUMN), QString("-2"));

        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QVERIFY2(prompt.asked()[0].text.contains(s("盘亏合计 10")), qPrintable(prompt.asked()[0].text));
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(vnk_test::stock_of(*db, ids[0]), 12.0);
        QCOMPARE(vnk_test::stock_of(*db, ids[1]), 7.0);
        QCOMPARE(vnk_test::stock_of(*db, ids[3]), 4.0);
        QCOMPARE(moves(), 5);
    }

    // Ids come again after a restore: another program puts another product under the id of one
    // whose count was typed (a snapshot without it put back, a product added). The table follows
    // the store; the count typed for the product that went is not put on the one under its id,
    // while a count typed for a product renamed meanwhile stays with it.
    void a_typed_count_stays_off_another_product_under_its_id()
    {
        StoreFollow::shared().start(*db);
        const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });
        auto d = open();
        type_count(*d, 0, "12");
        type_count(*d, 3, "4");
        QVERIFY(vnk_test::run_sql_in_shell(
            db->db_file, QString::fromUtf8("UPDATE products SET name = '不锈钢螺丝 A2' WHERE id = %1; "
                                           "DELETE FROM products WHERE id = %2; "
                                           "INSERT INTO products (id, name, model, unit, price, stock) "
                                           "VALUES (%2, '水管', 'SG-20', '根', '5.00', 7)")
                             .arg(ids[0])
                             .arg(ids[3])));
        StoreFollow::shared().look_now();
        QTRY_COMPARE_WITH_TIMEOUT(d->products[3].name, s("水管"), 10000);
        stock_test::loaded(*d);
        QCOMPARE(d->products[0].name, s("不锈钢螺丝 A2"));
        QCOMPARE(d->count_text(0), QString("12"));
        QCOMPARE(d->count_text(3), QString("7"));
        QCOMPARE(d->differences().size(), 1);
    }

    // The products are read on a worker: the dialog is up at once and says so, with nothing to
    // search, export or save until they are in.
    void products_read_on_a_worker()
    {
        StockTakeDialog d(*db);
        QVERIFY(d.loading());
        QCOMPARE(d.summary_label->text(), s("正在读取商品…"));
        for (QWidget* w : {static_cast<QWidget*>(d.search_input), static_cast<QWidget*>(d.export_button),
                           static_cast<QWidget*>(d.save_button)})
            QVERIFY(!w->isEnabled());
        stock_test::loaded(d);
        QCOMPARE(d.model->rowCount(), int(ids.size()));
        QVERIFY(d.search_input->isEnabled());
        QVERIFY(d.export_button->isEnabled());
    }

    void unreadable_products()
    {
        vnk_test::run_sql(db->db_file, "ALTER TABLE products RENAME TO old_products;");
        vnk_test::LogCapture log;
        StockTakeDialog d(*db);
        stock_test::loaded(d);
        QCOMPARE(d.model->rowCount(), 0);
        QVERIFY2(d.summary_label->text().startsWith(s("商品没能读出来：")), qPrintable(d.summary_label->text()));
        QVERIFY(!d.save_button->isEnabled());
        QVERIFY(log.has(QtWarningMsg, "products"));
        vnk_test::run_sql(db->db_file, "ALTER TABLE old_products RENAME TO products;");
    }

    // The exported sheet lists every product whatever the filter, and no typed count.
    void count_sheet()
    {
        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("openpyxl is missing (scripts/setup.sh installs it)");
        ScriptedPrompt prompt;
        const QString path = vnk_test::make_temp_dir("sheet") + s("/盘点表.xlsx");
        prompt.answer(path);
        auto d = open();
        type_count(*d, 0, "12");
        vnk_test::type_text(d->search_input, s("卷尺"));
        QTest::mouseClick(d->export_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().first().kind, QString("save_file"));
        QCOMPARE(prompt.asked().first().title, s("导出盘点表"));
        QCOMPARE(prompt.asked().first().text, s("库存盘点表_2026-03-09.xlsx"));
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("盘点表已导出：") + path});
        QCOMPARE(Toast::live().first()->duration(), 6000);

        const QJsonObject dump = vnk_test::openpyxl_dump(path);
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
        const QJsonObject cells = dump.value(s("库存盘点")).toObject().value("cells").toObject();
        for (int r = 0; r < 4; ++r) {
            const QString n = QString::number(r + 2);
            QCOMPARE(cells.value("A" + n).toObject().value("v").toString(), s(ITEMS[r].name));
            QCOMPARE(cells.value("D" + n).toObject().value("v").toDouble(), ITEMS[r].stock);
            for (const char* blank : {"E", "F"})
                QVERIFY(!cells.contains(blank + n) || cells.value(blank + n).toObject().value("v").isNull());
        }
        QVERIFY(!cells.contains("A6"));
    }

    void count_sheet_cancelled_or_failing()
    {
        ScriptedPrompt prompt;
        prompt.answer(QString());
        auto d = open();
        QTest::mouseClick(d->export_button, Qt::LeftButton);
        QVERIFY(vnk_test::toast_texts().isEmpty());
        // a folder stands where the file must go: nothing is written over it
        const QString taken = vnk_test::make_temp_dir("taken") + s("/盘点.xlsx");
        QVERIFY(QDir().mkpath(taken));
        prompt.answer(taken);
        vnk_test::LogCapture log;
        QTest::mouseClick(d->export_button, Qt::LeftButton);
        QCOMPARE(vnk_test::toast_texts().size(), 1);
        QVERIFY2(vnk_test::toast_texts().first().startsWith(s("导出失败：")), qPrintable(vnk_test::toast_texts().first()));
        QCOMPARE(Toast::live().first()->kind(), QString("error"));
        QVERIFY(QFileInfo(taken).isDir());
        QCOMPARE(QDir(QFileInfo(taken).path()).entryList({"*.tmp"}), QStringList());
        // a folder that is not there: the message names the file asked for, not a temporary
        for (Toast* t : Toast::live())
            delete t;
        const QString missing = vnk_test::make_temp_dir("gone") + s("/x/盘点.xlsx");
        prompt.answer(missing);
        QTest::mouseClick(d->export_button, Qt::LeftButton);
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("导出失败：文件夹不存在：") + missing});
    }

    void empty_catalogue()
    {
        db->with_conn([](Connection& c) { c.execute("DELETE FROM products"); });
        ScriptedPrompt prompt;
        const QString path = vnk_test::make_temp_dir("sheet") + "/empty.xlsx";
        prompt.answer(path);
        auto d = open();
        QCOMPARE(d->model->rowCount(), 0);
        QCOMPARE(d->summary_label->text(), s("共 0 个商品") + SEP + s("还没有填出差异") + SEP + s("保存后只给有差异的商品记「调整」流水"));
        QTest::mouseClick(d->export_button, Qt::LeftButton);
        QVERIFY(QFileInfo::exists(path));
        if (!vnk_test::openpyxl_python().isEmpty()) {
            const QJsonObject cells = vnk_test::openpyxl_dump(path).value(s("库存盘点")).toObject().value("cells").toObject();
            QVERIFY(cells.contains("G1"));
            QVERIFY(!cells.contains("A2"));
        }
    }

    void gallery_data() { vnk_test::theme_rows(); }
    void gallery()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        QCOMPARE(themes.apply_theme(theme), theme);
        const auto back = qScopeGuard([&] { themes.apply_theme("light"); });
        QList<QByteArray> texts;
        QList<Item> more;
        for (int i = 0; i < 40; ++i)
            texts << QString("六角螺栓 M%1×%2").arg(6 + i % 6).arg(20 + i).toUtf8() << QString("LS-%1").arg(i).toUtf8();
        for (int i = 0; i < 40; ++i)
            more.append({texts[2 * i].constData(), texts[2 * i + 1].constData(), "个", i * 1.5});
        add_products(*db, more);
        auto d = open();
        type_count(*d, 0, "12");
        type_count(*d, 2, "x");
        // the smallest window and one on a large screen
        for (const QSize size : {d->minimumSize(), QSize(1500, 950)}) {
            d->resize(size);
            QVERIFY(vnk_test::save_gallery(d.get(), QString("stock-take-%1-%2").arg(theme).arg(size.width())));
            QVERIFY2(vnk_test::cut_off_texts(d.get()).isEmpty(), qPrintable(vnk_test::cut_off_texts(d.get()).join(", ")));
        }
    }
};

VNK_WIDGET_TEST_MAIN(TestStockTakeDialog)
#include "tst_stock_take_dialog.moc"
