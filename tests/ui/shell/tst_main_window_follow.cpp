// The real main window follows every change of the store: a bill saved, a purchase received, a
// stock take, a payment and its undoing, a restore from the backup dialog, a restore settled by
// the unsettled restore's retry and another program's write (the sqlite3 shell). After each
// step every figure the product, customer, receivables, summary, bill history and workbench
// pages show equals plain SQL, the page in view follows without being entered again, the ticks
// on the list pages stay, and a product form opened before the step and saved with one field
// changed writes only that field, asking first when the product changed underneath.
#include <QAbstractButton>
#include <QCheckBox>
#include <QTableWidget>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <optional>

#include "database/store/sqlite_manager.h"
#include "records/bill.h"
#include "services/backup/backup_service.h"
#include "services/bills/bill_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "support/unsettled_restore.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "recording_services.h"
#include "window_settle.h"
#include "base/clock.h"
#include "support_ui/page_probes.h"
#include "text/text_util.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/store_follow.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/look/metric_card.h"

using namespace vnk_test;

namespace {

const QString TODAY = clock_today().toString(QStringLiteral("yyyy-MM-dd"));

// An amount a card shows ("¥1,234.50", "600.00") as cents.
qint64 cents_of(const QString& shown)
{
    QString digits = shown;
    digits.remove(QChar(0xA5)).remove(QLatin1Char(',')).remove(QChar(0xFFE5));
    return std::llround(digits.trimmed().toDouble() * 100);
}
qint64 cents(const QVariant& sql) { return std::llround(sql.toDouble() * 100); }

// Types `weight` into the product form and saves it: true when it closed saved, else it is
// closed unsaved.
bool save_weight(ProductDialog* form, const QString& weight)
{
    retype(vnk_test::probe(form).weight_spin, weight);
    QTest::mouseClick(vnk_test::probe(form).save_button, Qt::LeftButton);
    if (!form->isVisible())
        return true;
    form->reject();
    return false;
}

// The product form's fields a save may not write unless typed, as the store holds them.
QVariantMap product_row(const QString& db, qint64 id)
{
    return query_rows(db, QStringLiteral("SELECT name, model, unit, price, cost_price, weight, ROUND(stock, 3) AS stock, "
                                         "COALESCE(image, '') AS image FROM products WHERE id = ?"),
                      {id})
        .value(0);
}

}  // namespace

class TestMainWindowFollow : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;
    QString db_;
    QString snap_;
    QStringList calls_;
    std::unique_ptr<MainWindow> w_;
    qint64 first_bill_ = 0;
    int step_ = 0;
    std::optional<qint64> chosen_bill_;

    static constexpr qint64 P1 = 1, P2 = 2, P3 = 3;
    static constexpr qint64 C2 = 2;

    // ---- what each view shows, against plain SQL ----

    QString product_page_problems()
    {
        ProductTab* page = w_->product_page();
        QStringList problems;
        const QList<QVariantMap> rows = query_rows(db_, QStringLiteral("SELECT id, name, price, stock, weight FROM products ORDER BY id"));
        if (vnk_test::probe(page).model->rowCount() != rows.size())
            problems << QStringLiteral("%1 rows, %2 stored").arg(vnk_test::probe(page).model->rowCount()).arg(rows.size());
        QHash<qint64, QVariantMap> by_id;
        for (const QVariantMap& r : rows)
            by_id.insert(r.value("id").toLongLong(), r);
        for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i) {
            const Product* p = vnk_test::probe(page).model->item_at(i).as<Product>();
            const QVariantMap r = p && p->id ? by_id.value(*p->id) : QVariantMap();
            if (r.isEmpty()) {
                problems << QStringLiteral("row %1 not stored").arg(i);
                continue;
            }
            if (p->name != r.value("name").toString() || cents(p->price) != cents(r.value("price"))
                || std::fabs(p->stock - r.value("stock").toDouble()) > 1e-6 || std::fabs(p->weight - r.value("weight").toDouble()) > 1e-9)
                problems << QStringLiteral("%1: %2 %3 %4 shown, %5 %6 %7 stored")
                                .arg(p->name, p->price, qty_text(p->stock), qty_text(p->weight), r.value("price").toString(),
                                     qty_text(r.value("stock").toDouble()), qty_text(r.value("weight").toDouble()));
        }
        if (by_id.contains(P2) && !ticked_ids(page).contains(P2))
            problems << QStringLiteral("the ticked product lost its tick");
        return problems.join("; ");
    }

    template <class Page>
    static QSet<qint64> ticked_ids(Page* page)
    {
        QSet<qint64> ids;
        for (const RowObject& row : vnk_test::probe(page).model->checked_objects())
            if (const auto id = page->config().RECORDS.id_of(row))
                ids.insert(*id);
        return ids;
    }

    QString customer_page_problems()
    {
        CustomerTab* page = w_->customer_page();
        QStringList shown, stored;
        for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
            if (const Customer* c = vnk_test::probe(page).model->item_at(i).as<Customer>())
                shown << QString::number(*c->id) + ":" + c->name;
        for (const QVariantMap& r : query_rows(db_, QStringLiteral("SELECT id, name FROM customers ORDER BY id")))
            stored << r.value("id").toString() + ":" + r.value("name").toString();
        shown.sort();
        stored.sort();
        QString problems = shown == stored ? QString() : QStringLiteral("shown %1, stored %2").arg(shown.join(','), stored.join(','));
        if (query_value(db_, QStringLiteral("SELECT 1 FROM customers WHERE id = ?"), {C2}).isValid()
            && !ticked_ids(page).contains(C2))
            problems += QStringLiteral(" the ticked customer lost its tick");
        return problems;
    }

    QString receivable_page_problems()
    {
        ReceivableTab* page = w_->receivable_page();
        if (page->is_loading())
            return QStringLiteral("loading");
        // The page counts a customer by its record, else by the name on the bill.
        const QString stored_customers =
            query_value(db_, QStringLiteral("SELECT COUNT(DISTINCT COALESCE(customer_id, customer_name)) FROM bills "
                                            "WHERE unpaid > 0"))
                .toString()
            + QStringLiteral(" 家");
        const qint64 stored_total = cents(query_value(db_, QStringLiteral("SELECT COALESCE(SUM(unpaid), 0) FROM bills WHERE unpaid > 0")));
        QStringList problems;
        if (vnk_test::probe(page).card_customers->value_label->text() != stored_customers)
            problems << QStringLiteral("%1 owing, %2 stored").arg(vnk_test::probe(page).card_customers->value_label->text(), stored_customers);
        if (cents_of(vnk_test::probe(page).card_total->value_label->text()) != stored_total)
            problems << QStringLiteral("total %1, stored %2").arg(vnk_test::probe(page).card_total->value_label->text()).arg(stored_total);
        return problems.join("; ");
    }

    QString summary_page_problems()
    {
        SummaryTab* page = w_->summary_page();
        const auto [start, end] = page->date_range();
        const qint64 stored = cents(query_value(
            db_, QStringLiteral("SELECT COALESCE(SUM(total_amount), 0) FROM bills WHERE bill_date >= ? AND bill_date <= ?"),
            {start, end}));
        const QString shown = vnk_test::probe(page).card_income->value_label->text();
        return cents_of(shown) == stored ? QString() : QStringLiteral("income %1, stored %2").arg(shown).arg(stored);
    }

    QString bill_page_problems()
    {
        BillTab* page = w_->bill_page();
        QSet<qint64> listed, stored;
        QStringList problems;
        for (const auto& b : vnk_test::probe(page)._history) {
            listed.insert(*b->id);
            if (vnk_test::probe(page)._history_bare.contains(b.get()))
                continue;
            const QVariantMap r = query_rows(db_, QStringLiteral("SELECT number, received, status FROM bills WHERE id = ?"), {*b->id}).value(0);
            if (r.isEmpty() || b->number != r.value("number").toString() || cents(b->received) != cents(r.value("received")))
                problems << QStringLiteral("bill %1 shown %2 %3, stored %4 %5")
                                .arg(*b->id)
                                .arg(b->number)
                                .arg(b->received)
                                .arg(r.value("number").toString(), r.value("received").toString());
        }
        for (const QVariantMap& r : query_rows(db_, QStringLiteral("SELECT id FROM bills")))
            stored.insert(r.value("id").toLongLong());
        // The bill chosen in the list stays chosen while it is listed.
        if (chosen_bill_ && listed.contains(*chosen_bill_)) {
            const auto selected = vnk_test::probe(page).history_table->selectionModel()->selectedRows();
            const bool kept = std::any_of(selected.cbegin(), selected.cend(), [&](const QModelIndex& i) {
                const Bill* b = vnk_test::probe(page).history_model->item_at(i.row()).as<Bill>();
                return b && b->id == chosen_bill_;
            });
            if (!kept)
                problems << QStringLiteral("the chosen bill lost its selection");
        }
        // The newest HISTORY_PAGE bills are listed, the rest are reached by "显示更多".
        if (!stored.contains(listed) || listed.size() != std::min<qsizetype>(stored.size(), BillTab::HISTORY_PAGE))
            problems << QStringLiteral("%1 bills listed, %2 stored").arg(listed.size()).arg(stored.size());
        return problems.join("; ");
    }

    QString dashboard_problems()
    {
        DashboardTab* page = w_->dashboard_page();
        const QString customers = query_value(db_, QStringLiteral("SELECT COUNT(*) FROM customers")).toString();
        const QString products = query_value(db_, QStringLiteral("SELECT COUNT(*) FROM products")).toString();
        const QString shown_c = vnk_test::probe(page).card_customers->value_label->text();
        const QString shown_p = vnk_test::probe(page).card_products->value_label->text();
        return shown_c == customers && shown_p == products
                   ? QString()
                   : QStringLiteral("%1 customers, %2 products shown; %3, %4 stored").arg(shown_c, shown_p, customers, products);
    }

    QString problems_of(const QString& key)
    {
        if (key == PageKey::PRODUCT)
            return product_page_problems();
        if (key == PageKey::CUSTOMER)
            return customer_page_problems();
        if (key == PageKey::RECEIVABLE)
            return receivable_page_problems();
        if (key == PageKey::SUMMARY)
            return summary_page_problems();
        if (key == PageKey::BILL)
            return bill_page_problems();
        return dashboard_problems();
    }

    static QStringList views()
    {
        return {PageKey::PRODUCT, PageKey::CUSTOMER, PageKey::RECEIVABLE, PageKey::SUMMARY, PageKey::BILL, PageKey::DASHBOARD};
    }

    // Every view entered (the one in view first, as it is), then checked against SQL.
    void verify_views(const QString& in_view)
    {
        StoreFollow::shared().flush();
        QTRY_COMPARE_WITH_TIMEOUT(problems_of(in_view), QString(), 15000);
        for (const QString& key : views()) {
            w_->goto_page(key);
            settle(*w_);
            QTRY_COMPARE_WITH_TIMEOUT(key + ": " + problems_of(key), key + ": ", 15000);
        }
    }

    // Ticks the second product and the second customer, and chooses the second bill of the
    // history, as a user choosing rows does.
    void tick_rows()
    {
        BillTab* bills = w_->bill_page();
        chosen_bill_.reset();
        if (vnk_test::probe(bills).history_model->rowCount() > 1) {
            vnk_test::probe(bills).history_table->selectRow(1);
            if (const Bill* b = vnk_test::probe(bills).history_model->item_at(1).as<Bill>())
                chosen_bill_ = b->id;
        }
        for (auto* page : {static_cast<BaseCrudTab*>(w_->product_page()), static_cast<BaseCrudTab*>(w_->customer_page())}) {
            const qint64 wanted = page == w_->product_page() ? P2 : C2;
            for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
                if (page->config().RECORDS.id_of(vnk_test::probe(page).model->item_at(i)) == wanted)
                    vnk_test::probe(page).model->set_checked(i, true);
        }
    }

    void do_step(const QString& step, ScriptedPrompt& prompt)
    {
        SQLiteManager& db = get_shared_manager();
        if (step == "bill saved") {
            Bill bill = vnk_test::bill(TODAY, QStringLiteral("客户甲"),
                                       {line(QStringLiteral("商品1"), QStringLiteral("M1"), 10, 12.5, P1),
                                        line(QStringLiteral("商品2"), QStringLiteral("M2"), 999, 3.5, P2)});
            BillService(&db).save(bill);
        } else if (step == "purchase received") {
            Purchase order = purchase(TODAY, {purchase_line(QStringLiteral("商品2"), 10, P2)}, 100.0);
            db.create_purchase(order);
        } else if (step == "stock take") {
            db.adjust_products_stock({{P1, 30}, {P3, 2}}, QStringLiteral("批量盘点 ") + TODAY);
        } else if (step == "payment") {
            QVERIFY(db.settle_bill(first_bill_, query_value(db_, "SELECT total_amount FROM bills WHERE id = ?", {first_bill_}).toDouble()));
        } else if (step == "改回未结清") {
            QVERIFY(db.settle_bill(first_bill_, 0));
        } else if (step == "restore from the dialog") {
            prompt.answer(true);   // "确认恢复"
            restore_through_dialog(backups_, snap_, false);
            w_->_on_settings_action(QStringLiteral("backup"));
            QCOMPARE(query_value(db_, "SELECT price FROM products WHERE id = 2").toString(), QStringLiteral("12.00"));
        } else if (step == "another program writes") {
            QVERIFY(run_sql_in_shell(db_, QStringLiteral("UPDATE products SET price = '77.00' WHERE id = 2;"
                                                         "UPDATE customers SET name = '客户乙（改名）' WHERE id = 2;"
                                                         "UPDATE bills SET received = total_amount, unpaid = 0, status = '已结清' "
                                                         "WHERE id = (SELECT MAX(id) FROM bills);")));
        }
    }

private slots:
    void initTestCase()
    {
        use_built_resources();
        install_recording_services(calls_);
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        fill_store(folder_, backups_, 0);   // the settings and folders of a shop
        db_ = folder_ + "/data/vnk.db";
        const QString yesterday = clock_today().addDays(-1).toString("yyyy-MM-dd");
        run_sql(db_, QStringLiteral(
                         "DELETE FROM customers; DELETE FROM products; DELETE FROM bills; DELETE FROM bill_items;"
                         "DELETE FROM purchases; DELETE FROM purchase_items; DELETE FROM expenses;"
                         "INSERT INTO products (id, name, model, unit, price, stock, weight, sort_order) VALUES "
                         "(1, '商品1', 'M1', '个', '10.00', 20, 0, 1), (2, '商品2', 'M2', '个', '12.00', 500, 1, 2),"
                         "(3, '商品3', 'M3', '个', '5.00', 5, 0, 3);"
                         "INSERT INTO customers (id, name) VALUES (1, '客户甲'), (2, '客户乙');"
                         "INSERT INTO bills (id, number, bill_date, customer_name, customer_id, total_amount, received, unpaid, status) "
                         "VALUES (1, 'KD1', '%1', '客户甲', 1, 100, 0, 100, '未结清'),"
                         "(2, 'KD2', '%1', '客户乙', 2, 250, 50, 200, '未结清');")
                         .arg(yesterday));
        first_bill_ = 1;
        snap_ = *BackupService().create_snapshot(backups_);
        wait_for_snapshot_checks();
        // What the restore will undo: the shop's price typed in later.
        run_sql(db_, QStringLiteral("UPDATE products SET price = '999.00' WHERE id = 2"));

        w_ = std::make_unique<MainWindow>();
        w_->resize(1366, 768);
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        for (const QString& key : views()) {
            w_->goto_page(key);
            settle(*w_);
        }
        vnk_test::probe(w_->bill_page()).range_combo->setCurrentText(QStringLiteral("全部"));
        settle(*w_);
        tick_rows();
        verify_views(PageKey::DASHBOARD);
    }
    void cleanupTestCase()
    {
        w_.reset();
        wait_for_snapshot_checks();
    }

    void views_follow_each_change_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"bill saved", "purchase received", "stock take", "payment", "改回未结清",
                                 "restore from the dialog", "another program writes"})
            QTest::newRow(step) << QString::fromUtf8(step);
    }
    void views_follow_each_change()
    {
        QFETCH(QString, step);
        const QString in_view = views().at(step_++ % views().size());
        w_->goto_page(in_view);
        settle(*w_);
        tick_rows();
        ScriptedPrompt prompt;
        const QString weight = QString::number(2 + step_) + QStringLiteral(".5");

        // The form is opened on the product as the page holds it; the step happens while it is
        // open; only the weight is then changed and the form saved.
        QVariantMap after_step;
        bool form_closed = false;
        on_dialog<ProductDialog>([&](ProductDialog* form) {
            do_step(step, prompt);
            after_step = product_row(db_, P2);
            if (!after_step.isEmpty())
                prompt.answer(0);   // asked: "保留我的修改"
            form_closed = save_weight(form, weight);
        });
        const QVariantMap before_step = product_row(db_, P2);
        w_->product_page()->edit_product(QString::number(P2));
        QVERIFY(form_closed);
        const QVariantMap after_save = product_row(db_, P2);
        QVariantMap expected = after_step;
        expected.insert("weight", weight.toDouble());
        QCOMPARE(after_save, expected);
        // Asked exactly when the product changed underneath the form.
        QStringList asked;
        for (const auto& a : prompt.asked())
            if (a.kind == "choose")
                asked << a.title;
        const bool changed = after_step != before_step;
        QCOMPARE(asked, changed ? QStringList{QStringLiteral("商品已被改过")} : QStringList{});
        QCOMPARE(prompt.unexpected, 0);

        verify_views(in_view);
    }

    // A change made elsewhere a moment before the product page opens its form (the page heard of
    // it but has not read it yet): the form starts from the product as stored, so its save asks
    // nothing and writes only the weight onto the stored row.
    void form_opened_right_after_a_change_starts_from_it_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"bill saved", "stock take", "payment"})
            QTest::newRow(step) << QString::fromUtf8(step);
    }
    void form_opened_right_after_a_change_starts_from_it()
    {
        QFETCH(QString, step);
        w_->goto_page(PageKey::PRODUCT);
        settle(*w_);
        ScriptedPrompt prompt;
        do_step(step, prompt);
        StoreFollow::shared().flush();
        const QVariantMap stored = product_row(db_, P2);
        const QString weight = QString::number(40 + step_++) + QStringLiteral(".5");
        QString stock_shown;
        bool form_closed = false;
        on_dialog<ProductDialog>([&](ProductDialog* form) {
            stock_shown = form->values().to_dict().value(QStringLiteral("stock")).toString();
            form_closed = save_weight(form, weight);
        });
        w_->product_page()->edit_product(QString::number(P2));
        QVERIFY(form_closed);
        QCOMPARE(stock_shown, stored.value(QStringLiteral("stock")).toString());
        QVariantMap expected = stored;
        expected.insert("weight", weight.toDouble());
        QCOMPARE(product_row(db_, P2), expected);
        QStringList asked;
        for (const auto& a : prompt.asked())
            if (a.kind == "choose")
                asked << a.title;
        QCOMPARE(asked, QStringList{});
        QCOMPARE(prompt.unexpected, 0);
        verify_views(PageKey::PRODUCT);
    }

    // Among 6,000 unpaid bills (where the receivables page works its figures out on a worker), a
    // payment and its undoing with the page in view: its figures follow each.
    void receivables_follow_payments_among_many_bills()
    {
        const QString yesterday = clock_today().addDays(-1).toString("yyyy-MM-dd");
        run_sql(db_, QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 6000) "
                                    "INSERT INTO bills (number, bill_date, customer_name, customer_id, total_amount, received, "
                                    "unpaid, status) SELECT 'MB' || i, '%1', '客户甲', 1, 100, 0, 100, '未结清' FROM k")
                         .arg(yesterday));
        w_->goto_page(PageKey::RECEIVABLE);
        settle(*w_);
        StoreFollow::shared().look_now();
        verify_views(PageKey::RECEIVABLE);
        w_->goto_page(PageKey::RECEIVABLE);
        settle(*w_);
        const qint64 paid = query_value(db_, QStringLiteral("SELECT id FROM bills WHERE number = 'MB1'")).toLongLong();
        for (const double received : {100.0, 0.0}) {
            QVERIFY(get_shared_manager().settle_bill(paid, received));
            StoreFollow::shared().flush();
            QTRY_COMPARE_WITH_TIMEOUT(receivable_page_problems(), QString(), 20000);
        }
    }

    // The road: a restore cut off in its commit step, the program running on the data of
    // before, the write block lifted by the retry the notice runs. Every view follows the
    // restored data; a form opened on a product of the data the restore threw away writes
    // nothing (the product is gone) and says so.
    void views_follow_a_restore_settled_by_the_retry()
    {
        ExpectedWarnings logged;   // the restore that could not be settled
        chosen_bill_.reset();   // the bills are replaced whole: none stays listed throughout
        w_->goto_page(PageKey::PRODUCT);
        settle(*w_);
        UnsettledRestore restore(folder_, make_temp_dir("waiting"));
        restore.leave(QStringLiteral("commit"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(restore_unsettled(folder_));
        verify_views(PageKey::PRODUCT);
        const qint64 shown = query_value(db_, QStringLiteral("SELECT MIN(id) FROM products")).toLongLong();

        ScriptedPrompt prompt;
        bool form_closed = false;
        on_dialog<ProductDialog>([&](ProductDialog* form) {
            restore.lift();
            // Tried as the notice's timer tries it, until the pages' reads under way let go.
            QTRY_VERIFY(retry_interrupted_restore(folder_));
            form_closed = save_weight(form, QStringLiteral("9.5"));
        });
        w_->product_page()->edit_product(QString::number(shown));
        QVERIFY(form_closed);
        QVERIFY(!restore_unsettled(folder_));
        QCOMPARE(query_value(db_, QStringLiteral("SELECT COUNT(*) FROM products WHERE weight = 9.5")).toInt(), 0);
        QVERIFY(!prompt.asked().isEmpty());
        QVERIFY2(prompt.asked().last().text.contains(QStringLiteral("已经不存在了")), qPrintable(prompt.asked().last().text));
        verify_views(PageKey::PRODUCT);
    }
};

VNK_WIDGET_TEST_MAIN(TestMainWindowFollow)
#include "tst_main_window_follow.moc"
