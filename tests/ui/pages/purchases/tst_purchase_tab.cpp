// The purchasing page over the program's own database in a temporary data folder, driven through
// its buttons and dialogs: a day of purchasing (catalogue and typed lines, saving with stock moves
// checked against the ledger after each save and delete, the amount entered later, payments),
// the editor's rules (taken numbers, owed amount, the automatic number, emptying the form), the
// history's search and selection, the order PDFs read back with pdftotext, merges with their
// bookmarks, the clipboard, file names made from hostile numbers and supplier names, and the
// page in each theme.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTableWidget>
#include <QUrl>
#include <QThreadPool>
#include <QtTest>

#include <memory>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/db_users.h"
#include "database/store/sqlite_manager.h"
#include "platform/platform.h"
#include "records/sample_rows.h"
#include "services/backup/backup_service.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/purchase_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/hostile_texts.h"
#include "support/money_ties.h"
#include "support/pdf_readback.h"
#include "support/scripted_prompt.h"
#include "support/stock_invariant.h"
#include "support_ui/held_write.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/look/toast.h"

using vnk_test::on_dialog;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }
QString db_file() { return store().db_file; }
QVariant value(const QString& sql, const QVariantList& params = {}) { return vnk_test::query_value(db_file(), sql, params); }
double stock_now(qint64 product_id) { return value(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {product_id}).toDouble(); }

// Records what the page hands to the desktop to open.
class Opener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};


qint64 add_product(const QString& name, const QString& model, double stock)
{
    Product p({.name = name, .model = model, .unit = s("个"), .price = QStringLiteral("1.00"), .stock = stock});
    return store().insert_product(p);
}

qint64 add_supplier(const QString& name)
{
    Supplier sup{.name = name};
    return store().insert_supplier(sup);
}

// A stored order dated 2026-11-14 with one typed line.
qint64 add_order(const QString& number, const QString& supplier, const QVariant& amount = {}, const QString& remark = {},
                 const QString& date = QStringLiteral("2026-11-14"))
{
    Purchase p({.number = number,
                .supplier_name = supplier,
                .purchase_date = date,
                .items = {PurchaseItem({.name = s("临时调货阀门"), .unit = s("只"), .quantity = 3})},
                .remark = remark,
                .total_amount = amount});
    return store().create_purchase(p);
}

// A shop that never bought anything: no orders, no numbers given before, no order files.
void clear_store()
{
    store().with_conn([](Connection& c) {
        for (const char* t : {"DELETE FROM purchase_items", "DELETE FROM purchases", "DELETE FROM stock_moves",
                              "DELETE FROM products", "DELETE FROM suppliers", "DELETE FROM document_numbers"})
            c.execute(QString::fromLatin1(t));
    });
    const PurchaseService orders;
    QDir(orders.output_dir()).removeRecursively();
    // What the program knows of the folder follows at once, not when a page next reads it.
    archive_numbers::refresh(orders.output_dir());
}

// Waits until the history the page reads on a worker has landed, as a user waits for the list.
const PurchaseTab& landed(const PurchaseTab& page)
{
    (void)QTest::qWaitFor([&] { return !page.history_reading(); });
    return page;
}

// The page with room for the history under the editor (the tests click in both), its data in.
std::unique_ptr<PurchaseTab> shown_page()
{
    auto page = std::make_unique<PurchaseTab>();
    page->resize(1366, 900);
    page->show();
    (void)QTest::qWaitForWindowExposed(page.get());
    (void)QTest::qWaitFor([&] { return vnk_test::probe(page)._read_once; });
    landed(*page);
    (void)QTest::qWaitFor([&] { return !vnk_test::probe(page).number_edit->text().isEmpty(); });   // the number comes from a worker
    return page;
}


// Adds a line through "添加明细": a name the dialog knows typed and picked from the completion
// list (which fills code and unit), any other name typed whole; the quantity retyped.
void add_line(PurchaseTab& page, const QString& name, const QString& quantity)
{
    on_dialog<PurchaseItemDialog>([name, quantity](PurchaseItemDialog* d) {
        vnk_test::names_in(d);
        if (d->entry(name)) {
            vnk_test::pick_completion(d->name_input, name, name);
        } else {
            d->name_input->setText(name);
        }
        vnk_test::retype(d->quantity_spin, quantity);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
    });
    QTest::mouseClick(vnk_test::probe(page).add_item_button, Qt::LeftButton);
}

// The names the line dialog offers when "添加明细" is clicked now (the dialog is then closed).
QStringList offered(PurchaseTab& page)
{
    QStringList names;
    on_dialog<PurchaseItemDialog>([&names](PurchaseItemDialog* d) {
        vnk_test::names_in(d);
        names = d->completion_names();
        d->reject();
    });
    QTest::mouseClick(vnk_test::probe(page).add_item_button, Qt::LeftButton);
    return names;
}

// The line table as "name|code|unit|qty" rows.
QStringList lines(const PurchaseTab& page)
{
    QStringList out;
    for (int r = 0; r < vnk_test::probe(page).item_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << vnk_test::probe(page).item_table->item(r, c)->text();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

QStringList history_row(const PurchaseTab& page, int row)
{
    landed(page);
    QStringList out;
    for (int c = 0; c < vnk_test::probe(page).history_model->columnCount(); ++c)
        out << vnk_test::probe(page).history_model->data(vnk_test::probe(page).history_model->index(row, c)).toString();
    return out;
}

// Answers the next amount box with `value` typed (none: cancel) and keeps what it asked; the
// most is what the box lets be confirmed.
struct NumberBox {
    QString label;
    double proposed = -1;
    double maximum = -1;
    bool shown = false;
};
std::shared_ptr<NumberBox> answer_number(std::optional<double> value)
{
    auto seen = std::make_shared<NumberBox>();
    on_dialog<AmountDialog>([seen, value](AmountDialog* d) {
        seen->shown = true;
        seen->label = d->label->text();
        seen->proposed = d->amount_spin->value();
        seen->maximum = d->most.value_or(d->amount_spin->maximum());
        // The house's buttons, without the platform's pictures.
        QVERIFY(d->ok_button->icon().isNull() && d->cancel_button->icon().isNull());
        QCOMPARE(d->ok_button->property("type").toString(), QStringLiteral("success"));
        if (!value) {
            QTest::mouseClick(d->cancel_button, Qt::LeftButton);
            return;
        }
        vnk_test::retype(d->amount_spin, QString::number(*value));
        QTest::mouseClick(d->ok_button, Qt::LeftButton);
        if (d->isVisible())
            d->reject();   // not taken: the test's own checks tell
    });
    return seen;
}

// Types an amount and confirms it with Enter (the amount field takes a value once it is typed).
void enter_amount(QDoubleSpinBox* spin, const QString& text)
{
    vnk_test::retype(spin, text);
    QTest::keyClick(spin->findChild<QLineEdit*>(), Qt::Key_Return);
}

QVariantMap stored_order(const QString& number)
{
    const QList<QVariantMap> rows =
        vnk_test::query_rows(db_file(), QStringLiteral("SELECT * FROM purchases WHERE number = ?"), {number});
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

// Every file below `root`, relative to it.
QStringList files_below(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

class TestPurchaseTab : public QObject {
    Q_OBJECT

    Opener opener_;
    QString data_;
    std::unique_ptr<vnk_test::QuietPopups> quiet_;   // the line dialog's completion list opens
    ScriptedPrompt* prompt = nullptr;

    QString archive() const { return QDir(data_).filePath(s("output/采购单")); }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        data_ = vnk_test::make_data_folder();
        vnk_test::own_seller_company();
        qApp->setStyleSheet(get_global_qss("light", 10));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
        set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30, 15)));
        quiet_ = std::make_unique<vnk_test::QuietPopups>();
        const ConfigManager settings;   // lays out "settings.ini" before any file is counted
        // Merged copies of earlier runs would make the merge take the next free name.
        QDir(private_temp_dir(purchase_page::MERGED_TEMP_FOLDER)).removeRecursively();
    }
    void cleanupTestCase()
    {
        quiet_.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_clock_for_tests({});
    }
    void init()
    {
        clear_store();
        opener_.urls.clear();
        prompt = new ScriptedPrompt;
    }
    void cleanup() { vnk_test::end_page_test(prompt); }

    // The line dialog offers exactly what the store holds: the lists are read on a worker when
    // the page is entered (a dialog opened while that read runs waits for it), the names bought
    // before again after a save, without reading the catalogue again.
    void line_lists_stay_current()
    {
        const qint64 pipe = add_product(s("水管"), QStringLiteral("SG-20"), 4);
        auto page = shown_page();
        QCOMPARE(offered(*page), QStringList{s("水管")});
        const int reads = page->_list_reads_started;

        // Changed on another page while this one was away: offered at once on the next entry.
        add_product(s("弯头"), QStringLiteral("WT-1"), 0);
        Product renamed({.name = s("PPR水管"), .model = QStringLiteral("SG-20"), .unit = s("个"),
                         .price = QStringLiteral("1.00"), .stock = 4});
        renamed.id = pipe;
        store().update_product(renamed);
        page->refresh_data();
        // The read begins once the entry's own reads are done; a dialog opened before waits.
        QVERIFY(page->_lists_due);
        QCOMPARE(page->_list_reads_started, reads);
        QCOMPARE(offered(*page), (QStringList{s("PPR水管"), s("弯头")}));
        store().delete_products({pipe});
        page->refresh_data();
        QTRY_VERIFY(page->_list_reads_started > reads + 1);
        QCOMPARE(offered(*page), QStringList{s("弯头")});

        // A save teaches the names it bought; the catalogue read before serves on.
        const PurchaseItemLookup* catalogue = page->_catalogue.get();
        add_line(*page, s("临时调货阀门"), QStringLiteral("2"));
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(page->items.size(), 0);
        QCOMPARE(offered(*page), (QStringList{s("临时调货阀门"), s("弯头")}));
        QCOMPARE(page->_catalogue.get(), catalogue);
        QCOMPARE(lines(*page), QStringList());

        // A read that fails is told when a dialog needs the lists; the lists last read serve, and
        // the next dialog reads again.
        // Both reads failing (as when another program holds the file) tell the store's failure,
        // not the wrapper a worker's future puts around the second one.
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE products RENAME TO products_away"));
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE purchase_items RENAME TO purchase_items_away"));
        {
            const vnk_test::ExpectedWarnings failing({QStringLiteral("product lists not read")});
            page->refresh_data();
            QCOMPARE(offered(*page), (QStringList{s("临时调货阀门"), s("弯头")}));
            QCOMPARE(prompt->asked().size(), 1);
            QCOMPARE(prompt->asked().last().text, s("加载基础数据失败：数据库读写失败（详见日志）"));
        }
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE products_away RENAME TO products"));
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE purchase_items_away RENAME TO purchase_items"));
        add_product(s("三通"), QStringLiteral("ST-1"), 0);
        QCOMPARE(offered(*page), (QStringList{s("三通"), s("临时调货阀门"), s("弯头")}));
        QCOMPARE(prompt->asked().size(), 1);
    }

    // A name bought before whose product was deleted since (and added again under its code with
    // a name of today's) links to nothing: the dialog calls it a temporary line, the order keeps
    // no id of a product gone, and the stock of the product added again is what the shop sees.
    // A name bought before of a product that stands links to it, its new name or not.
    void bought_before_of_a_product_gone()
    {
        const qint64 old_bolt = add_product(s("螺栓"), QStringLiteral("M8"), 0);
        const qint64 washer = add_product(s("垫片"), QStringLiteral("W8"), 0);
        auto page = shown_page();
        add_line(*page, s("螺栓"), QStringLiteral("5"));
        add_line(*page, s("垫片"), QStringLiteral("2"));
        QTest::mouseClick(vnk_test::probe(page).save_button, Qt::LeftButton);
        QCOMPARE(stock_now(old_bolt), 5.0);
        store().delete_products({old_bolt});
        const qint64 new_bolt = add_product(s("六角螺栓"), QStringLiteral("M8"), 0);
        Product renamed({.name = s("平垫片"), .model = QStringLiteral("W8"), .unit = s("个"),
                         .price = QStringLiteral("1.00"), .stock = 2});
        renamed.id = washer;
        store().update_product(renamed);
        page->refresh_data();

        QStringList hints;
        for (const QString& name : {s("螺栓"), s("垫片")}) {
            on_dialog<PurchaseItemDialog>([&hints, name](PurchaseItemDialog* d) {
                vnk_test::names_in(d);
                vnk_test::pick_completion(d->name_input, name, name);
                hints << d->link_label->text();
                vnk_test::retype(d->quantity_spin, QStringLiteral("3"));
                QTest::mouseClick(d->save_button, Qt::LeftButton);
            });
            QTest::mouseClick(vnk_test::probe(page).add_item_button, Qt::LeftButton);
        }
        QCOMPARE(hints, (QStringList{s("临时商品：档案里没有这一项，只记在采购单里，不影响商品档案"),
                                     s("✓ 已关联商品档案，数量会记入该商品库存")}));
        QTest::mouseClick(vnk_test::probe(page).save_button, Qt::LeftButton);
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 2);
        const QList<QVariantMap> stored = vnk_test::query_rows(
            db_file(), QStringLiteral("SELECT product_name, product_id FROM purchase_items WHERE purchase_id = "
                                      "(SELECT MAX(id) FROM purchases) ORDER BY line_no"));
        QCOMPARE(stored.size(), 2);
        QVERIFY(stored[0].value(QStringLiteral("product_id")).isNull());
        QCOMPARE(stored[1].value(QStringLiteral("product_id")).toLongLong(), washer);
        QCOMPARE(stock_now(new_bolt), 0.0);
        QCOMPARE(stock_now(washer), 5.0);
    }

    // A line on the form whose product changes elsewhere before the order is saved. Deleted (by
    // another page, or a restore of a snapshot older than the product), it is gone, and its id
    // is never given again by adding a product, except after such a restore, which gives it to
    // the next product added: the save is refused naming the line, the order stays as typed, no
    // stock moves. Renamed or given another code, it is the same product: the stock goes to it.
    void line_whose_product_changes_elsewhere_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        QTest::newRow("deleted elsewhere") << "delete" << true;
        QTest::newRow("deleted, a product added again") << "delete, add" << true;
        QTest::newRow("older snapshot restored") << "restore" << true;
        QTest::newRow("older snapshot restored, its id given to a new product") << "restore, add" << true;
        QTest::newRow("renamed elsewhere") << "rename" << false;
        QTest::newRow("code changed elsewhere") << "recode" << false;
    }
    void line_whose_product_changes_elsewhere()
    {
        QFETCH(QString, change);
        QFETCH(bool, refused);
        const QString backups = vnk_test::make_temp_dir(QStringLiteral("snapshots"));
        SnapshotItem older;
        if (change.startsWith(QLatin1String("restore"))) {
            older.path = BackupService().create_snapshot(backups, false, false).value_or(QString());
            wait_for_snapshot_checks();
            QVERIFY(!older.path.isEmpty());
        }
        const qint64 pipe = add_product(s("水管"), QStringLiteral("SG-20"), 4);
        auto page = shown_page();
        add_line(*page, s("水管"), QStringLiteral("6"));
        if (change.startsWith(QLatin1String("delete"))) {
            store().delete_products({pipe});
        } else if (change.startsWith(QLatin1String("restore"))) {
            // The snapshot knows no such product, and counts ids only as far as its own.
            BackupService().restore(older, {false, backups});
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = ?"), {pipe}).toInt(), 0);
        } else {
            Product edited({.name = change == QLatin1String("rename") ? s("PPR 水管") : s("水管"),
                            .model = change == QLatin1String("recode") ? QStringLiteral("PPR-20") : QStringLiteral("SG-20"),
                            .unit = s("个"), .price = QStringLiteral("1.00"), .stock = 4});
            edited.id = pipe;
            store().update_product(edited);
        }
        qint64 other = 0;
        if (change.endsWith(QLatin1String(", add"))) {
            other = add_product(s("三通"), QStringLiteral("ST-20"), 1);
            // Ids are never given twice by adding, but counted again from a restored snapshot's.
            QCOMPARE(other == pipe, change.startsWith(QLatin1String("restore")));
        }
        {
            const vnk_test::ExpectedWarnings refusal({QStringLiteral("purchase not saved")});
            QTest::mouseClick(vnk_test::probe(page).save_button, Qt::LeftButton);
            QCOMPARE(refusal.count(QStringLiteral("purchase not saved")), refused ? 1 : 0);
        }
        if (refused) {
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 0);
            QCOMPARE(prompt->asked().size(), 1);
            QCOMPARE(prompt->asked().last().title, s("保存失败"));
            QVERIFY2(prompt->asked().last().text.contains(s("第 1 行「水管」")), qPrintable(prompt->asked().last().text));
            QCOMPARE(vnk_test::probe(page).item_table->rowCount(), 1);
            QCOMPARE(vnk_test::probe(page).items.first().quantity, 6.0);
            if (other)
                QCOMPARE(stock_now(other), 1.0);
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM stock_moves")).toInt(), 0);
        } else {
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 1);
            QCOMPARE(prompt->asked().size(), 0);
            QCOMPARE(stock_now(pipe), 10.0);
            QCOMPARE(value(QStringLiteral("SELECT product_id FROM purchase_items")).toLongLong(), pipe);
        }
    }

    // A line dialog whose catalogue could not be read never calls a name missing from it: the
    // catalogue may hold it, and its quantity would then not reach the stock.
    void line_dialog_without_a_catalogue_says_why()
    {
        add_product(s("水管"), QStringLiteral("SG-20"), 4);
        const auto put_back = [] { vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE products_away RENAME TO products")); };
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE products RENAME TO products_away"));
        const auto restore = qScopeGuard(put_back);
        const vnk_test::ExpectedWarnings failing({QStringLiteral("product lists not read")});
        auto page = shown_page();
        QString hint;
        on_dialog<PurchaseItemDialog>([&hint](PurchaseItemDialog* d) {
            vnk_test::names_in(d);
            d->name_input->setText(s("水管"));
            hint = d->link_label->text();
            d->reject();
        });
        QTest::mouseClick(page->add_item_button, Qt::LeftButton);
        QVERIFY2(hint.startsWith(s("商品库没能读出来：")), qPrintable(hint));
        QVERIFY(hint.contains(s("数量不记入库存")));
        QCOMPARE(prompt->asked().last().text, s("加载基础数据失败：数据库读写失败（详见日志）"));
    }

    // A history the store could not give says so in the empty table, never that the shop has
    // no order yet; a read that works again shows the orders.
    void history_that_cannot_be_read_says_why()
    {
        prompt->answer(1);   // 关闭: no retry now
        auto page = shown_page();
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE purchases RENAME TO purchases_away"));
        {
            const vnk_test::ExpectedWarnings failing({QStringLiteral("history not read"), QStringLiteral("no automatic number"),
                                                      QStringLiteral("product lists not read")});
            page->refresh_data();
            QTRY_VERIFY(!page->history_reading());
            // The page's other reads meet the missing table too, and end within this scope.
            QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
            QCoreApplication::processEvents();
        }
        QCOMPARE(vnk_test::shown_hint(page->history_table), s("采购记录没能读出来：数据库读写失败（详见日志）（点「刷新」再读一次）"));
        vnk_test::run_sql(db_file(), QStringLiteral("ALTER TABLE purchases_away RENAME TO purchases"));
        page->refresh_data();
        QTRY_VERIFY(!page->history_reading());
        QCOMPARE(vnk_test::shown_hint(page->history_table), s("还没有采购单。录好明细点「保存采购单」，记录就出现在这里"));
    }

    // The page answers at once when entered: the history is read on a worker, the page saying so
    // meanwhile. "添加明细" clicked just after an entry opens its dialog at once; it says the
    // names are being read, waits for them before "确定", and then links a catalogue name.
    void entry_and_line_dialog_wait_on_workers()
    {
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), 10);
        auto page = shown_page();
        page->refresh_data();
        QCOMPARE(vnk_test::shown_hint(page->history_table), s("正在读取采购记录…"));
        landed(*page);
        QCOMPARE(vnk_test::shown_hint(page->history_table), s("还没有采购单。录好明细点「保存采购单」，记录就出现在这里"));

        page->refresh_data();
        vnk_test::FirstLook first;
        on_dialog<PurchaseItemDialog>([&](PurchaseItemDialog* d) { first = vnk_test::type_linked_name(d, s("螺丝M8")); });
        QTest::mouseClick(page->add_item_button, Qt::LeftButton);
        QCOMPARE(first.hint, s("正在读取商品库…"));
        QVERIFY(!first.can_save);
        QCOMPARE(page->items.size(), 1);
        QCOMPARE(page->items[0].product_id, std::optional<qint64>(screw));
    }

    // A day of purchasing: a catalogue line and a typed line saved without an amount, the stock
    // posted and the ledger whole, the amount entered from the history, payments until paid.
    void purchasing_day()
    {
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), 10);
        const qint64 pipe = add_product(s("水管"), QStringLiteral("SG-20"), 4);
        const QHash<qint64, double> opening{{screw, 10}, {pipe, 4}};
        add_supplier(s("永立建材"));
        add_supplier(s("华丰五金"));
        auto page = shown_page();

        // A fresh page: today's date and number, the empty editor, the history below.
        QCOMPARE(page->date_edit->date(), QDate(2026, 11, 14));
        QTRY_COMPARE(page->number_edit->text(), QStringLiteral("CG20261114-001"));
        QCOMPARE(page->amount_spin->text(), s("待录入"));
        QVERIFY(!page->paid_spin->isEnabled());
        QCOMPARE(page->unpaid_label->text(), s("录结算金额后显示欠付"));
        QCOMPARE(page->status_label->text(), QString());
        QCOMPARE(page->supplier_combo->itemText(0), s("（未指定供应商）"));
        QCOMPARE(page->supplier_combo->itemText(1), s("华丰五金"));
        page->supplier_combo->setCurrentIndex(1);

        // "清空" on an empty form asks nothing.
        QTest::mouseClick(page->reset_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 0);

        add_line(*page, s("螺丝M8"), QStringLiteral("5"));
        add_line(*page, s("临时调货阀门"), QStringLiteral("2000000"));
        QCOMPARE(lines(*page), (QStringList{s("螺丝M8|LS-08|个|5"), s("临时调货阀门|||2000000")}));
        QCOMPARE(page->item_table->item(1, 0)->toolTip(), s("临时商品（档案里没有）"));
        QCOMPARE(page->item_table->item(0, 0)->toolTip(), QString());

        // A double-click opens the dialog on that line, whatever line was current.
        page->item_table->setCurrentCell(1, 0);
        on_dialog<PurchaseItemDialog>([](PurchaseItemDialog* d) {
            QCOMPARE(d->name_input->text(), s("螺丝M8"));
            vnk_test::retype(d->quantity_spin, QStringLiteral("6.5"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        const QPoint first = page->item_table->visualItemRect(page->item_table->item(0, 1)).center();
        QTest::mouseClick(page->item_table->viewport(), Qt::LeftButton, {}, first);
        page->item_table->setCurrentCell(1, 0);
        QTest::mouseDClick(page->item_table->viewport(), Qt::LeftButton, {}, first);
        QCOMPARE(lines(*page).first(), s("螺丝M8|LS-08|个|6.5"));

        // "清空" with something entered asks; "取消" keeps everything.
        prompt->answer(false);
        QTest::mouseClick(page->reset_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("清空采购单"));
        QCOMPARE(page->items.size(), 2);

        vnk_test::type_text(page->remark_edit, s("月底前送到"));
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(vnk_test::toast_texts().last(), s("CG20261114-001 已保存（待录入结算金额，拿到对方账单后补录）"));
        const QVariantMap saved = stored_order(QStringLiteral("CG20261114-001"));
        QCOMPARE(saved.value("status").toString(), Purchase::STATUS_PENDING);
        QVERIFY(saved.value("total_amount").isNull());
        QCOMPARE(saved.value("paid").toDouble(), 0.0);
        QCOMPARE(saved.value("supplier_name").toString(), s("华丰五金"));
        QCOMPARE(saved.value("remark").toString(), s("月底前送到"));
        QCOMPARE(value(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {screw}).toDouble(), 16.5);
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM stock_moves WHERE ref_type = 'purchase' AND remark = '采购入库'")).toInt(), 1);
        QCOMPARE(value(QStringLiteral("SELECT product_key FROM purchase_items WHERE product_id IS NULL")).toString(),
                 normalize_product_key(s("临时调货阀门")));
        VNK_VERIFY_STOCK_INVARIANT(db_file(), opening);

        // The editor is empty again with the next number; the supplier stays.
        QCOMPARE(page->items.size(), 0);
        QCOMPARE(page->item_table->rowCount(), 0);
        QCOMPARE(page->remark_edit->text(), QString());
        QTRY_COMPARE(page->number_edit->text(), QStringLiteral("CG20261114-002"));
        QCOMPARE(page->supplier_combo->currentText(), s("华丰五金"));
        // The line dialog now knows the typed name from the history.
        QVERIFY(offered(*page).contains(s("临时调货阀门")));

        QCOMPARE(history_row(*page, 0),
                 (QStringList{"2026-11-14", "CG20261114-001", s("华丰五金"), s("待录入"), s("—"), s("—"), s("待结算")}));
        QCOMPARE(page->history_model->data(page->history_model->index(0, 3), Qt::ForegroundRole).value<QColor>(),
                 QColor(theme_color("warning")));

        // A double-click on an order without an amount opens the amount entry.
        auto box = answer_number(100);
        const QPoint row0 = page->history_table->visualRect(page->history_model->index(0, 2)).center();
        QTest::mouseClick(page->history_table->viewport(), Qt::LeftButton, {}, row0);
        QTest::mouseDClick(page->history_table->viewport(), Qt::LeftButton, {}, row0);
        QVERIFY(box->shown);
        QCOMPARE(box->label, s("CG20261114-001\n供应商：华丰五金\n\n按对方结账单/合同上的金额填："));
        QCOMPARE(box->maximum, purchase_page::MAX_AMOUNT);
        QCOMPARE(page->status_label->text(), s("CG20261114-001 结算金额已记为 ¥100.00，可点「登记付款」记已付"));
        QCOMPARE(history_row(*page, 0).mid(3), (QStringList{s("¥100.00"), s("¥0.00"), s("¥100.00"), s("未付清")}));
        QCOMPARE(page->history_model->data(page->history_model->index(0, 6), Qt::ForegroundRole).value<QColor>(),
                 QColor(theme_color("danger")));

        // Payments: the dialog proposes what is owed and never takes more; the store gets the
        // running total.
        struct Payment {
            double amount;
            QString owed_before;
            QString message;
            double paid_total;
        };
        const QList<Payment> payments = {
            {30, s("¥100.00"), s("CG20261114-001 本次付款 ¥30.00，还欠 ¥70.00"), 30},
            {20, s("¥70.00"), s("CG20261114-001 本次付款 ¥20.00，还欠 ¥50.00"), 50},
            {50, s("¥50.00"), s("CG20261114-001 已付清"), 100},
        };
        for (const Payment& p : payments) {
            vnk_test::select_rows(page->history_table, {0});
            box = answer_number(p.amount);
            QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
            QVERIFY(box->label.contains(s("还欠 ") + p.owed_before));
            QCOMPARE(box->maximum, box->proposed);
            QCOMPARE(page->status_label->text(), p.message);
            QCOMPARE(stored_order(QStringLiteral("CG20261114-001")).value("paid").toDouble(), p.paid_total);
        }
        QCOMPARE(stored_order(QStringLiteral("CG20261114-001")).value("status").toString(), Purchase::STATUS_SETTLED);

        // Nothing owed: no dialog.
        vnk_test::select_rows(page->history_table, {0});
        page->_flash(QString());
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("CG20261114-001 已付清"));

        // Deleting the order takes its stock out again; the ledger stays whole.
        const qint64 id = stored_order(QStringLiteral("CG20261114-001")).value("id").toLongLong();
        QVERIFY(store().delete_purchase(id));
        QCOMPARE(value(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {screw}).toDouble(), 10.0);
        VNK_VERIFY_STOCK_INVARIANT(db_file(), opening);
    }

    // An order whose amount was stored with more than cents (an older release, another program):
    // the history shows its cents by the money rule, the payment box proposes them, and paying
    // them settles the order through the purchase service.
    void figures_to_the_cent_data() { vnk_test::money_tie_rows(true); }
    void figures_to_the_cent()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        add_order(QStringLiteral("CG-T"), s("华丰五金"), 100);
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE purchases SET total_amount = ?, paid = 0, unpaid = ?, status = ?"),
                      {amount, amount, Purchase::STATUS_UNSETTLED});
        });
        auto page = shown_page();
        const QString text = QStringLiteral("¥%1").arg(cents, 0, 'f', 2);
        QCOMPARE(history_row(*page, 0).mid(3), (QStringList{text, s("¥0.00"), text, s("未付清")}));
        vnk_test::select_rows(page->history_table, {0});
        const auto box = answer_number(cents);
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
        QVERIFY(box->label.contains(s("还欠 ") + text));
        QCOMPARE(box->proposed, cents);
        QCOMPARE(page->status_label->text(), s("CG-T 已付清"));
        QCOMPARE(stored_order(QStringLiteral("CG-T")).value("paid").toDouble(), cents);
        QCOMPARE(stored_order(QStringLiteral("CG-T")).value("status").toString(), Purchase::STATUS_SETTLED);
    }

    // A typed number another order has is given up for the next free one, as on the bill page,
    // and the note says so first: the delivery is recorded, its stock moved once.
    void taken_number_is_renumbered_with_the_reason()
    {
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), 10);
        add_order(QStringLiteral("CG-TAKEN"), s("华丰五金"));
        auto page = shown_page();
        add_line(*page, s("螺丝M8"), QStringLiteral("3"));
        page->number_edit->clear();
        vnk_test::type_text(page->number_edit, QStringLiteral("CG-TAKEN"));
        const int asked = prompt->asked().size();
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), asked);
        QCOMPARE(vnk_test::toast_texts().last(),
                 s("单号「CG-TAKEN」已被占用，改用 CG20261114-001；CG20261114-001 已保存（待录入结算金额，拿到对方账单后补录）"));
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 2);
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases WHERE number = ?"), {QStringLiteral("CG20261114-001")}).toInt(), 1);
        QCOMPARE(value(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {screw}).toDouble(), 13.0);
        QVERIFY(page->items.isEmpty());
        VNK_VERIFY_STOCK_INVARIANT(db_file(), (QHash<qint64, double>{{screw, 10}}));

        // Saving without lines says so and stores nothing.
        page->items.clear();
        page->_fill_items();
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先添加采购明细"));
        // "修改" and "删除行" without a line.
        QTest::mouseClick(page->remove_item_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先选中一行明细"));
    }

    // The owed amount beside the paid field, and what a save stores and says.
    void settlement_in_the_editor_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("paid");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("stored_paid");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no amount") << "0" << "0" << s("录结算金额后显示欠付") << "muted" << s("待结算") << 0.0
                                   << s(" 已保存（待录入结算金额，拿到对方账单后补录）");
        QTest::newRow("part paid") << "100" << "30" << s("欠付 ¥70.00") << "danger" << s("未付清") << 30.0
                                   << s(" 已保存，结算金额 ¥100.00");
        QTest::newRow("paid in full") << "100" << "100" << s("欠付 ¥0.00") << "muted" << s("已付清") << 100.0
                                      << s(" 已保存，结算金额 ¥100.00");
        QTest::newRow("thousands") << "1234567.5" << "0.25" << s("欠付 ¥1,234,567.25") << "danger" << s("未付清") << 0.25
                                   << s(" 已保存，结算金额 ¥1,234,567.50");
        QTest::newRow("the largest amount") << "99999999" << "0" << s("欠付 ¥99,999,999.00") << "danger" << s("未付清")
                                            << 0.0 << s(" 已保存，结算金额 ¥99,999,999.00");
    }
    void settlement_in_the_editor()
    {
        QFETCH(QString, amount);
        QFETCH(QString, paid);
        QFETCH(QString, label);
        QFETCH(QString, type);
        QFETCH(QString, status);
        QFETCH(double, stored_paid);
        QFETCH(QString, toast);
        auto page = shown_page();
        add_line(*page, s("临时调货阀门"), QStringLiteral("1"));
        enter_amount(page->amount_spin, amount);
        QCOMPARE(page->paid_spin->isEnabled(), amount != "0");
        if (page->paid_spin->isEnabled())
            vnk_test::retype(page->paid_spin, paid);
        QCOMPARE(page->unpaid_label->text(), label);
        QCOMPARE(page->unpaid_label->property("type").toString(), type);
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(vnk_test::toast_texts().last(), QStringLiteral("CG20261114-001") + toast);
        const QVariantMap saved = stored_order(QStringLiteral("CG20261114-001"));
        QCOMPARE(saved.value("status").toString(), status);
        QCOMPARE(saved.value("paid").toDouble(), stored_paid);
        // The form is empty again: no amount, paid field off.
        QCOMPARE(page->amount_spin->text(), s("待录入"));
        QVERIFY(!page->paid_spin->isEnabled());
    }

    // The number: a typed one survives a date change; an emptied field is refilled for the new
    // date; a lowered amount lowers the paid value with it.
    void number_and_amount_follow_the_form()
    {
        add_order(QStringLiteral("CG20261115-001"), QString(), {}, {}, QStringLiteral("2026-11-15"));
        auto page = shown_page();
        page->number_edit->clear();
        vnk_test::type_text(page->number_edit, QStringLiteral("MY-1"));
        page->date_edit->setDate(QDate(2026, 11, 15));
        QCOMPARE(page->number_edit->text(), QStringLiteral("MY-1"));
        page->number_edit->selectAll();
        QTest::keyClick(page->number_edit, Qt::Key_Backspace);
        page->date_edit->setDate(QDate(2026, 11, 16));
        QTRY_COMPARE(page->number_edit->text(), QStringLiteral("CG20261116-001"));
        page->date_edit->setDate(QDate(2026, 11, 15));
        QTRY_COMPARE(page->number_edit->text(), QStringLiteral("CG20261115-002"));

        enter_amount(page->amount_spin, QStringLiteral("100"));
        vnk_test::retype(page->paid_spin, QStringLiteral("80"));
        enter_amount(page->amount_spin, QStringLiteral("50"));
        QCOMPARE(page->paid_spin->value(), 50.0);
        enter_amount(page->amount_spin, QStringLiteral("0"));
        QCOMPARE(page->paid_spin->value(), 0.0);
        QVERIFY(!page->paid_spin->isEnabled());
        QCOMPARE(page->unpaid_label->text(), s("录结算金额后显示欠付"));

        // Confirmed "清空" empties the form and puts back today's date and number.
        vnk_test::type_text(page->remark_edit, s("备注"));
        prompt->answer(true);
        QTest::mouseClick(page->reset_button, Qt::LeftButton);
        QCOMPARE(page->remark_edit->text(), QString());
        QCOMPARE(page->date_edit->date(), QDate(2026, 11, 14));
        QTRY_COMPARE(page->number_edit->text(), QStringLiteral("CG20261114-001"));
    }

    // A window left open overnight: entering the page the next morning, an editor holding
    // nothing entered takes today's date and number; one the user is filling, or a date or
    // number the user set, stays as it is.
    void editor_follows_the_new_day_data()
    {
        QTest::addColumn<QString>("filled");
        QTest::addColumn<bool>("follows");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("emptied with 清空") << "emptied" << true;
        QTest::newRow("a line") << "line" << false;
        // The supplier alone does not count: a save empties the editor and keeps the supplier.
        QTest::newRow("a supplier") << "supplier" << true;
        QTest::newRow("an amount") << "amount" << false;
        QTest::newRow("a remark") << "remark" << false;
        QTest::newRow("a date chosen") << "date" << false;
        QTest::newRow("a number typed") << "number" << false;
    }
    void editor_follows_the_new_day()
    {
        QFETCH(QString, filled);
        QFETCH(bool, follows);
        const auto restore = qScopeGuard([] { set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30, 15))); });
        add_supplier(s("永固五金"));
        auto page = shown_page();
        if (filled == QLatin1String("emptied")) {
            page->date_edit->setDate(QDate(2026, 11, 10));
            prompt->answer(true);
            QTest::mouseClick(page->reset_button, Qt::LeftButton);
        } else if (filled == QLatin1String("line")) {
            add_line(*page, s("临时调货阀门"), QStringLiteral("2"));
        } else if (filled == QLatin1String("supplier")) {
            page->supplier_combo->setCurrentIndex(page->supplier_combo->findText(s("永固五金")));
        } else if (filled == QLatin1String("amount")) {
            enter_amount(page->amount_spin, QStringLiteral("120"));
        } else if (filled == QLatin1String("remark")) {
            vnk_test::type_text(page->remark_edit, s("月底结"));
        } else if (filled == QLatin1String("date")) {
            page->date_edit->setDate(QDate(2026, 11, 10));
        } else if (filled == QLatin1String("number")) {
            page->number_edit->clear();
            vnk_test::type_text(page->number_edit, QStringLiteral("MY-1"));
        }
        const QString evening = vnk_test::dated_number(page->date_edit, page->number_edit);
        vnk_test::enter_again_at(page.get(), QDateTime(QDate(2026, 11, 15), QTime(8, 5)));
        QTRY_COMPARE(vnk_test::dated_number(page->date_edit, page->number_edit),
                     follows ? QStringLiteral("2026-11-15 CG20261115-001") : evening);
        if (!follows)
            return;
        // The morning's first order is the morning's.
        add_line(*page, s("临时调货阀门"), QStringLiteral("2"));
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(value(QStringLiteral("SELECT purchase_date || ' ' || number FROM purchases")).toString(),
                 QStringLiteral("2026-11-15 CG20261115-001"));
    }

    // The history: search in number, supplier and remark (trimmed, not in lines), selections in
    // on-screen order, the current row for money actions, and a reload that clears them.
    void history_search_and_selection()
    {
        for (int i = 1; i <= 10; ++i)
            add_order(QStringLiteral("CG20261114-%1").arg(i, 3, 10, QLatin1Char('0')),
                      i == 3 ? s("上海浦东五金") : s("华丰五金"), {}, i == 7 ? s("浦东仓库收") : QString());
        auto page = shown_page();
        QCOMPARE(page->history_model->rowCount(), 10);
        QCOMPARE(history_row(*page, 0)[1], QStringLiteral("CG20261114-010"));

        vnk_test::type_text(page->search_input, s("  浦东 "));
        QCOMPARE(page->history_model->rowCount(), 2);
        QCOMPARE(history_row(*page, 0)[1], QStringLiteral("CG20261114-007"));
        page->search_input->clear();
        vnk_test::type_text(page->search_input, s("阀门"));   // only in the lines
        QCOMPARE(page->history_model->rowCount(), 0);
        page->search_input->setText(QStringLiteral("   "));
        QCOMPARE(page->history_model->rowCount(), 10);
        // A number typed as the store compares numbers (without its zeros, full-width): that
        // order first, then those whose text holds the keyword (CG20261114-010).
        page->search_input->clear();
        vnk_test::type_text(page->search_input, s("ＣＧ２０２６１１１４－０１"));
        QCOMPARE(page->history_model->rowCount(), 2);
        QCOMPARE(history_row(*page, 0)[1], QStringLiteral("CG20261114-001"));
        QCOMPARE(history_row(*page, 1)[1], QStringLiteral("CG20261114-010"));
        page->search_input->setText(QStringLiteral("   "));

        vnk_test::select_rows(page->history_table, {5, 2, 9});
        QStringList numbers;
        for (const auto& r : page->_selected_records())
            numbers << r->number;
        QCOMPARE(numbers, (QStringList{"CG20261114-008", "CG20261114-005", "CG20261114-001"}));
        QCOMPARE(page->_selected_record()->number, QStringLiteral("CG20261114-001"));

        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("刷新")), Qt::LeftButton);
        QVERIFY(!page->_selected_record());
        QVERIFY(page->_selected_records().isEmpty());
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先在采购记录里选中一张单"));

        // A supplier deleted elsewhere falls back to the placeholder at the next entry, and the
        // order being entered says so (it would be saved under no supplier).
        const qint64 gone = add_supplier(s("临时供货商"));
        page->refresh_data();
        landed(*page);
        page->supplier_combo->setCurrentIndex(page->supplier_combo->findData(gone));
        store().delete_suppliers({gone});
        vnk_test::drop_toasts();
        page->refresh_data();
        landed(*page);
        QCOMPARE(page->supplier_combo->currentIndex(), 0);
        QCOMPARE(vnk_test::toast_texts(),
                 QStringList{s("供应商「临时供货商」已不在（可能已被删除），这张采购单改成了未指定供应商，请重新选择")});
        // Read again with the placeholder chosen: nothing more to say.
        page->refresh_data();
        landed(*page);
        QCOMPARE(vnk_test::toast_texts().size(), 1);
    }

    // Order PDFs: one order copied is its archive file; several copied are merged into this
    // user's temporary folder; "合并出单" keeps the merge in "合并" and opens it.
    // A purchase order names the shop as the buyer: under the untouched sample company it is
    // asked about before any file is made, for one order and for a merge.
    void order_under_the_sample_company_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("road");
        QTest::newRow("one copied") << QList<int>{0} << s("复制文件");
        QTest::newRow("two merged") << QList<int>{0, 1} << s("合并出单");
    }
    void order_under_the_sample_company()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QString, road);
        QList<Company> sample{sample_rows::company()};
        store().save_companies(sample);
        const auto own_again = qScopeGuard([] { vnk_test::own_seller_company(); });
        add_order(QStringLiteral("CG20261114-001"), s("华丰五金"), 100);
        add_order(QStringLiteral("CG20261114-002"), s("华丰五金"), 50);
        auto page = shown_page();
        vnk_test::select_rows(page->history_table, rows);
        prompt->answer(false);
        QTest::mouseClick(vnk_test::button_with_text(page.get(), road), Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("抬头还是示例公司"));
        QVERIFY(prompt->asked().first().text.contains(s("这份采购单")));
        QCOMPARE(QDir(archive()).entryList({QStringLiteral("*.pdf")}, QDir::Files), QStringList());
        QVERIFY(opener_.urls.isEmpty());
    }

    void files_copied_and_merged()
    {
        const qint64 a = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"), 100, s("月底前送到"));
        add_order(QStringLiteral("CG20261114-002"), QString());
        add_order(QStringLiteral("CG20261114-003"), s("上海/浦东 五金:批发 有限公司"), 50.5);
        auto page = shown_page();
        QCOMPARE(history_row(*page, 0)[1], QStringLiteral("CG20261114-003"));

        vnk_test::select_rows(page->history_table, {2});
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("复制文件")), Qt::LeftButton);
        const QString one = QDir(archive()).filePath(s("20261114_CG20261114-001_华丰五金.pdf"));
        QVERIFY(QFileInfo::exists(one));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(one)});
        QCOMPARE(page->status_label->text(), s("CG20261114-001 的 PDF 已复制，到微信窗口右键粘贴发送"));
        const QString text = vnk_test::without_space(vnk_test::pdf_text(one));
        for (const char* part : {"单号：CG20261114-001", "供应商：华丰五金", "临时调货阀门", "备注：月底前送到"})
            QVERIFY2(text.contains(s(part)), part);
        QVERIFY(!text.contains(QStringLiteral("100.00")) && !text.contains(s("¥")));

        // Edited lines reach the file the next time it is made.
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE purchase_items SET product_name = '不锈钢球阀' WHERE purchase_id = ?"), {a});
        });
        vnk_test::select_rows(page->history_table, {2});
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("复制文件")), Qt::LeftButton);
        QVERIFY(vnk_test::pdf_text(one).contains(s("不锈钢球阀")));

        // Three copied: one merged file in the private temporary folder, nothing in "合并".
        vnk_test::select_rows(page->history_table, {2, 0, 1});
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("复制文件")), Qt::LeftButton);
        const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls.size(), 1);
        const QString copied = urls.first().toLocalFile();
        QCOMPARE(QFileInfo(copied).absolutePath(), private_temp_dir(purchase_page::MERGED_TEMP_FOLDER));
        QCOMPARE(QFileInfo(copied).fileName(), s("采购合并_20261114_093015_3张.pdf"));
        QCOMPARE(page->status_label->text(), s("3 张采购单 的 PDF 已复制，到微信窗口右键粘贴发送"));
        QVERIFY(!QFileInfo::exists(QDir(archive()).filePath(s("合并"))));
        QVERIFY(QFileInfo::exists(QDir(archive()).filePath(s("20261114_CG20261114-003_上海浦东 五金批发 有限.pdf"))));
        QVERIFY(QFileInfo::exists(QDir(archive()).filePath(s("20261114_CG20261114-002_供应商.pdf"))));

        // "合并出单": bookmarks in on-screen order, the total of the entered amounts.
        QTest::mouseClick(page->merge_button, Qt::LeftButton);   // still three selected
        QCOMPARE(opener_.urls.size(), 1);
        const QString merged = opener_.urls.first().toLocalFile();
        QCOMPARE(QFileInfo(merged).absolutePath(), QDir(archive()).filePath(s("合并")));
        QCOMPARE(page->status_label->text(), s("已合并 3 张（合计 ¥150.50）：采购合并_20261114_093015_3张.pdf"));
        QCOMPARE(vnk_test::pdf_bookmarks(merged),
                 (QStringList{s("CG20261114-003 上海/浦东 五金:批发 有限公司@0"), s("CG20261114-002@1"),
                              s("CG20261114-001 华丰五金@2")}));
        QVERIFY(vnk_test::pdf_text(merged, 3).contains(s("不锈钢球阀")));

        vnk_test::select_rows(page->history_table, {0});
        QTest::mouseClick(page->merge_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("只选了 1 张：单张直接点「复制文件」就行"));
        page->history_table->clearSelection();
        QTest::mouseClick(page->merge_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先在采购记录里选中单据（按住 Ctrl / Shift 可多选）"));
        QCOMPARE(opener_.urls.size(), 1);

        // An order deleted meanwhile is left out of a merge without a word.
        vnk_test::select_rows(page->history_table, {0, 1, 2});
        QVERIFY(store().delete_purchase(a));
        opener_.urls.clear();
        QTest::mouseClick(page->merge_button, Qt::LeftButton);
        QCOMPARE(vnk_test::pdf_page_count(opener_.urls.first().toLocalFile()), 2);
        QVERIFY(opener_.urls.first().toLocalFile().endsWith(s("_2张.pdf")));
    }

    // Several orders are made and merged on a worker behind a progress box: the window's loop
    // runs meanwhile (a second request is refused with a note), and cancel leaves no file.
    void merge_made_on_a_worker_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("left to finish") << false;
        QTest::newRow("cancelled part way") << true;
    }
    void merge_made_on_a_worker()
    {
        QFETCH(bool, cancel);
        for (int i = 1; i <= 12; ++i)
            add_order(QStringLiteral("CG20261114-%1").arg(i, 3, 10, QLatin1Char('0')), s("月结五金"), 10);   // files of their own
        auto page = shown_page();
        const QDir kept(QDir(archive()).filePath(s("合并")));
        QDir(kept).removeRecursively();
        QList<int> all;
        for (int r = 0; r < 12; ++r)
            all << r;
        vnk_test::select_rows(page->history_table, all);
        if (cancel)
            prompt->cancel_progress_at = [](int value) { return value == 3; };
        QString second_request;
        QVERIFY(vnk_test::click_answering(page->merge_button, [&] {
            QTest::mouseClick(page->merge_button, Qt::LeftButton);
            second_request = page->status_label->text();
        }));
        QCOMPARE(second_request, s("正在生成 PDF，请等它做完"));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().kind, QStringLiteral("progress"));
        QCOMPARE(prompt->asked().first().title, s("生成 PDF"));
        if (cancel) {
            QCOMPARE(page->status_label->text(), s("已取消，没有生成合并的 PDF"));
            QVERIFY(opener_.urls.isEmpty());
            QCOMPARE(kept.entryList(QDir::Files), QStringList());
        } else {
            QCOMPARE(page->status_label->text(), s("已合并 12 张（合计 ¥120.00）：采购合并_20261114_093015_12张.pdf"));
            QCOMPARE(opener_.urls.size(), 1);
            QCOMPARE(vnk_test::pdf_page_count(opener_.urls.first().toLocalFile()), 12);
            QCOMPARE(vnk_test::pdf_bookmarks(opener_.urls.first().toLocalFile()).size(), 12);
        }
    }

    // A merge counts, totals and names its file by the orders in it, and names those left out:
    // an order whose PDF could not be made, one the merge could not read (damaged after it was
    // made), one deleted meanwhile.
    void merge_counts_what_is_in_the_file_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("skipped");
        QTest::newRow("PDF not made") << "blocked" << "CG20261114-002";
        QTest::newRow("file damaged before the merge") << "damaged" << "CG20261114-002";
        QTest::newRow("deleted meanwhile") << "deleted" << s("CG20261114-002（已删除）");
    }
    void merge_counts_what_is_in_the_file()
    {
        QFETCH(QString, fault);
        QFETCH(QString, skipped);
        add_order(QStringLiteral("CG20261114-001"), s("华丰五金"), 100);
        const qint64 second = add_order(QStringLiteral("CG20261114-002"), s("华丰五金"), 88.8);
        add_order(QStringLiteral("CG20261114-003"), s("华丰五金"), 100);
        auto page = shown_page();
        QDir(QDir(archive()).filePath(s("合并"))).removeRecursively();
        const QString second_file =
            QDir(archive()).filePath(purchase_page::archive_name(purchase_page::document_record(*store().get_purchase(second))));
        const QString last_file = QDir(archive()).filePath(s("20261114_CG20261114-001_华丰五金.pdf"));
        const auto cleanup = qScopeGuard([&] { QDir(second_file).removeRecursively(); });
        // The second order's file damaged when the last one's is put in place.
        const vnk_test::FaultGuard damage(fault == "damaged" ? vnk_test::damage_when_placed(last_file, second_file)
                                                             : FileFaultHook());
        if (fault == "blocked")
            QVERIFY(QDir().mkpath(second_file));   // a folder where its file must go
        vnk_test::select_rows(page->history_table, {0, 1, 2});
        if (fault == "deleted")
            QVERIFY(store().delete_purchase(second));

        vnk_test::ExpectedWarnings expected({QStringLiteral("purchase PDF not made"), QStringLiteral("skipped")});
        QTest::mouseClick(page->merge_button, Qt::LeftButton);
        const QString name = s("采购合并_20261114_093015_2张.pdf");
        QCOMPARE(page->status_label->text(), s("已合并 2 张（合计 ¥200.00）：") + name + s("；1 张没能生成，已跳过：") + skipped);
        QCOMPARE(opener_.urls.size(), 1);
        const QString merged = opener_.urls.first().toLocalFile();
        QCOMPARE(QFileInfo(merged).fileName(), name);
        QCOMPARE(vnk_test::pdf_bookmarks(merged),
                 (QStringList{s("CG20261114-003 华丰五金@0"), s("CG20261114-001 华丰五金@1")}));

        // Copied, the same three count as the two in the file.
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("复制文件")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("2 张采购单 的 PDF 已复制，到微信窗口右键粘贴发送；1 张没能生成，已跳过：") + skipped);
        const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls.size(), 1);
        QVERIFY(urls.first().toLocalFile().endsWith(s("_2张.pdf")));
        QFile::remove(urls.first().toLocalFile());
    }

    // A payment larger than what is owed stays as typed: the box says the most that can be
    // registered and neither "确定" nor Enter takes it; within it, it is registered whole.
    void payment_above_what_is_owed()
    {
        QVERIFY(store().set_purchase_amount(add_order(QStringLiteral("CG20261114-001"), s("华丰五金")), 170));   // nothing paid
        auto page = shown_page();
        vnk_test::select_rows(page->history_table, {0});
        bool checked = false;
        on_dialog<AmountDialog>([&](AmountDialog* d) {
            const auto close = qScopeGuard([d] {
                if (d->isVisible())
                    d->reject();   // a failed check below leaves no box open
            });
            QLineEdit* edit = d->amount_spin->findChild<QLineEdit*>();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("500"));
            QCOMPARE(edit->text(), QStringLiteral("500"));
            QTest::keyClick(edit, Qt::Key_Return);
            QVERIFY(d->isVisible());
            QCOMPARE(edit->text(), QStringLiteral("500.00"));
            QVERIFY(d->limit_hint->isVisible());
            QCOMPARE(d->limit_hint->text(), s("最多可登记 ¥170.00"));
            QCOMPARE(d->limit_hint->property("type").toString(), QStringLiteral("danger"));
            QVERIFY(!d->ok_button->isEnabled());
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
            QVERIFY(d->isVisible());
            vnk_test::retype(d->amount_spin, QStringLiteral("170"));
            QVERIFY(d->limit_hint->isHidden());
            QVERIFY(d->ok_button->isEnabled());
            checked = true;
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(page->status_label->text(), s("CG20261114-001 已付清"));
        QCOMPARE(stored_order(QStringLiteral("CG20261114-001")).value("paid").toDouble(), 170.0);
    }

    // A payment another program registered while the box was open is not overwritten by the
    // running total worked out from the older figure: refused, told over the box (which keeps
    // what was typed until it is closed), and the list read again.
    void payment_meanwhile_from_another_writer()
    {
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        QVERIFY(store().set_purchase_amount(id, 100));
        auto page = shown_page();
        SQLiteManager other(store().base_dir);
        vnk_test::select_rows(page->history_table, {0});
        bool stayed = false;
        on_dialog<AmountDialog>([&](AmountDialog* d) {
            QVERIFY(other.settle_purchase(id, 30));
            vnk_test::retype(d->amount_spin, QStringLiteral("50"));
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
            stayed = d->isVisible() && d->amount_spin->value() == 50.0;
            d->reject();
        });
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
        QVERIFY(stayed);
        QCOMPARE(stored_order(QStringLiteral("CG20261114-001")).value("paid").toDouble(), 30.0);
        QVERIFY(!prompt->asked().isEmpty());
        QCOMPARE(prompt->asked().last().title, s("登记失败"));
        QVERIFY2(prompt->asked().last().text.contains(s("已有变动（现已付 30.00 元）")), qPrintable(prompt->asked().last().text));

        // Read again, the rest is paid on top of the other payment.
        vnk_test::select_rows(page->history_table, {0});
        on_dialog<AmountDialog>([&](AmountDialog* d) { QTest::mouseClick(d->ok_button, Qt::LeftButton); });
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记付款")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("CG20261114-001 已付清"));
        QCOMPARE(stored_order(QStringLiteral("CG20261114-001")).value("paid").toDouble(), 100.0);
    }

    // The settlement amount and a payment go to the order the box was opened on, as it listed
    // it: one changed meanwhile by another program (an amount entered, a payment registered)
    // or another order a restore put under its id, figures and all, is left as it is; the box
    // says so and keeps the figure typed, and the list is read again. Entered again on the
    // order as it is listed now, the figure is taken.
    void amount_or_payment_on_the_order_as_listed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("change");   // "none", "amount", "payment", "replaced"
        for (const char* command : {"录入金额", "登记付款"})
            for (const char* change : {"none", "amount", "payment", "replaced"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(s(command), QLatin1String(change))))
                    << s(command) << QString::fromLatin1(change);
    }
    void amount_or_payment_on_the_order_as_listed()
    {
        QFETCH(QString, command);
        QFETCH(QString, change);
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        QVERIFY(store().set_purchase_amount(id, 100, 20));
        auto page = shown_page();
        SQLiteManager other(store().base_dir);
        vnk_test::select_rows(page->history_table, {0});
        const bool amount = command == s("录入金额");
        bool kept = false;
        on_dialog<AmountDialog>([&](AmountDialog* d) {
            if (change == "amount")
                QVERIFY(other.set_purchase_amount(id, 120));
            else if (change == "payment")
                QVERIFY(other.settle_purchase(id, 50));
            else if (change == "replaced")
                // What a restore of an older snapshot leaves: another order under the same id,
                // with the same figures.
                other.with_conn([&](Connection& c) {
                    c.execute(QStringLiteral("UPDATE purchases SET number = 'CG20261101-007', supplier_name = '城北管材', "
                                             "purchase_date = '2026-11-01' WHERE id = ?"),
                              {id});
                    c.commit();
                });
            vnk_test::retype(d->amount_spin, QStringLiteral("30"));
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
            kept = d->isVisible() && d->amount_spin->value() == 30.0;
            if (d->isVisible())
                d->reject();
        });
        QTest::mouseClick(vnk_test::button_with_text(page.get(), command), Qt::LeftButton);
        const QVariantMap after = vnk_test::query_rows(db_file(), QStringLiteral("SELECT number, total_amount, paid FROM purchases WHERE id = ?"), {id}).value(0);
        if (change == "none") {
            QVERIFY(!kept);
            QVERIFY(prompt->asked().isEmpty());
            QCOMPARE(after.value("total_amount").toDouble(), amount ? 30.0 : 100.0);
            QCOMPARE(after.value("paid").toDouble(), amount ? 20.0 : 50.0);
            return;
        }
        QVERIFY(kept);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, amount ? s("录入失败") : s("登记失败"));
        QVERIFY2(prompt->asked().first().text.contains(s("已有变动")), qPrintable(prompt->asked().first().text));
        // The other program's figures stand.
        QCOMPARE(after.value("total_amount").toDouble(), change == "amount" ? 120.0 : 100.0);
        QCOMPARE(after.value("paid").toDouble(), change == "payment" ? 50.0 : 20.0);
        QCOMPARE(after.value("number").toString(),
                 change == "replaced" ? QStringLiteral("CG20261101-007") : QStringLiteral("CG20261114-001"));
        // Read again behind the box: the order as it is now, and the figure then taken on it.
        QTRY_COMPARE(history_row(*page, 0).value(1), after.value("number").toString());
        QTRY_COMPARE(history_row(*page, 0).mid(3, 2),
                     (QStringList{s("¥") + (change == "amount" ? s("120.00") : s("100.00")),
                                  s("¥") + (change == "payment" ? s("50.00") : s("20.00"))}));
        vnk_test::select_rows(page->history_table, {0});
        on_dialog<AmountDialog>([&](AmountDialog* d) {
            vnk_test::retype(d->amount_spin, QStringLiteral("30"));
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
            if (d->isVisible())
                d->reject();
        });
        QTest::mouseClick(vnk_test::button_with_text(page.get(), command), Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        const QVariantMap taken = vnk_test::query_rows(db_file(), QStringLiteral("SELECT total_amount, paid FROM purchases WHERE id = ?"), {id}).value(0);
        QCOMPARE(taken.value("total_amount").toDouble(), amount ? 30.0 : after.value("total_amount").toDouble());
        QCOMPARE(taken.value("paid").toDouble(),
                 amount ? std::min(30.0, after.value("paid").toDouble()) : after.value("paid").toDouble() + 30.0);
    }

    // An amount the store does not take (a restore still to settle, a failure of the disk, the
    // order deleted meanwhile) is told over the box, which stays open with the figure typed;
    // nothing is written. Once the store writes again the figure still in the box is taken.
    void amounts_not_taken_keep_the_box_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("amount, restore still to settle") << s("录入金额") << "blocked" << s("保存失败")
                                                         << s("保存失败：上次的恢复还没处理完");
        QTest::newRow("amount, disk failure") << s("录入金额") << "trigger" << s("保存失败")
                                              << s("保存失败：数据库读写失败（详见日志）");
        QTest::newRow("amount, order deleted") << s("录入金额") << "deleted" << s("录入失败")
                                               << s("这张单可能已被删除，结算金额没有记下。");
        QTest::newRow("payment, restore still to settle") << s("登记付款") << "blocked" << s("登记失败")
                                                          << s("上次的恢复还没处理完");
        QTest::newRow("payment, disk failure") << s("登记付款") << "trigger" << s("登记失败")
                                               << s("数据库读写失败（详见日志）");
        QTest::newRow("payment, order deleted") << s("登记付款") << "deleted" << s("登记失败")
                                                << s("这张单可能已被删除，这次付款没有登记。");
    }
    void amounts_not_taken_keep_the_box()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const vnk_test::ExpectedWarnings logged;   // the write refused or failed
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        QVERIFY(store().set_purchase_amount(id, 100, 20));
        auto page = shown_page();
        vnk_test::select_rows(page->history_table, {0});
        const auto writable = qScopeGuard([] {
            set_store_write_block(store().base_dir, {});
            vnk_test::run_sql(db_file(), QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
        });
        std::optional<QString> kept;
        bool taken_after = false;
        on_dialog<AmountDialog>([&](AmountDialog* d) {
            if (fault == "blocked")
                set_store_write_block(store().base_dir, s("上次的恢复还没处理完"));
            else if (fault == "trigger")
                vnk_test::run_sql(db_file(), QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON purchases "
                                                            "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"));
            else
                vnk_test::run_sql(db_file(), QStringLiteral("DELETE FROM purchases"));
            vnk_test::retype(d->amount_spin, QStringLiteral("55.5"));
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
            if (d->isVisible())
                kept = d->amount_spin->text();
            set_store_write_block(store().base_dir, {});
            vnk_test::run_sql(db_file(), QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
            if (fault != "deleted" && d->isVisible()) {
                QTest::mouseClick(d->ok_button, Qt::LeftButton);
                taken_after = !d->isVisible();
            }
            if (d->isVisible())
                d->reject();
        });
        QTest::mouseClick(vnk_test::button_with_text(page.get(), command), Qt::LeftButton);
        QVERIFY2(kept == std::optional<QString>(QStringLiteral("55.5")), qPrintable(kept.value_or("(closed)")));   // as typed
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, title);
        QCOMPARE(prompt->asked().first().text, text);
        if (fault == "deleted") {
            QVERIFY(stored_order(QStringLiteral("CG20261114-001")).isEmpty());
            // read again behind the box
            QVERIFY(QTest::qWaitFor([&] { return page->history_model->rowCount() == 0; }));
            return;
        }
        QVERIFY(taken_after);
        const QVariantMap after = stored_order(QStringLiteral("CG20261114-001"));
        if (command == s("录入金额")) {
            QCOMPARE(after.value("total_amount").toDouble(), 55.5);
            QCOMPARE(after.value("paid").toDouble(), 20.0);
            QCOMPARE(page->status_label->text(), s("CG20261114-001 结算金额已记为 ¥55.50，可点「登记付款」记已付"));
        } else {
            QCOMPARE(after.value("total_amount").toDouble(), 100.0);
            QCOMPARE(after.value("paid").toDouble(), 75.5);
            QCOMPARE(page->status_label->text(), s("CG20261114-001 本次付款 ¥55.50，还欠 ¥24.50"));
        }
        const QStringList shown = command == s("录入金额")
                                      ? QStringList{s("¥55.50"), s("¥20.00"), s("¥35.50"), s("未付清")}
                                      : QStringList{s("¥100.00"), s("¥75.50"), s("¥24.50"), s("未付清")};
        QCOMPARE(history_row(*page, 0).mid(3), shown);
    }

    // Another program keeps the database to itself while an order, its settlement amount or a
    // payment is saved: the write waits off the window's thread, whose event loop goes on, and
    // goes in once the database is free; nothing is asked.
    void writes_while_the_database_is_held_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("order") << s("保存");
        QTest::newRow("settlement amount") << s("录入金额");
        QTest::newRow("payment") << s("登记付款");
    }
    void writes_while_the_database_is_held()
    {
        QFETCH(QString, command);
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), 10);
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        QVERIFY(store().set_purchase_amount(id, 100, 20));
        auto page = shown_page();
        std::optional<vnk_test::HeldWrite> held;
        if (command == s("保存")) {
            add_line(*page, s("螺丝M8"), QStringLiteral("3"));
            held.emplace(db_file());
            QTest::mouseClick(page->save_button, Qt::LeftButton);
            held->returned();
        } else {
            vnk_test::select_rows(page->history_table, {0});
            on_dialog<AmountDialog>([&](AmountDialog* d) {
                vnk_test::retype(d->amount_spin, QStringLiteral("55.5"));
                held.emplace(db_file());
                QTest::mouseClick(d->ok_button, Qt::LeftButton);
                held->returned();
                if (d->isVisible())
                    d->reject();
            });
            QTest::mouseClick(vnk_test::button_with_text(page.get(), command), Qt::LeftButton);
        }
        QVERIFY(held);
        QVERIFY2(held->served(), "the window's event loop waited for the store");
        QVERIFY2(held->on_window_thread().isEmpty(), qPrintable(held->on_window_thread().join('\n')));
        QVERIFY(prompt->asked().isEmpty());
        const QVariantMap first = stored_order(QStringLiteral("CG20261114-001"));
        if (command == s("保存")) {
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 2);
            QCOMPARE(value(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {screw}).toDouble(), 13.0);
            QTRY_COMPARE(page->history_model->rowCount(), 2);
        } else if (command == s("录入金额")) {
            QCOMPARE(first.value("total_amount").toDouble(), 55.5);
        } else {
            QCOMPARE(first.value("paid").toDouble(), 75.5);
        }
    }

    // The editor's paid amount above the settlement amount stays as typed, the hint beside it
    // says the most, and the order cannot be saved until it is within it.
    void paid_above_the_amount_in_the_editor()
    {
        auto page = shown_page();
        add_line(*page, s("临时调货阀门"), QStringLiteral("1"));
        enter_amount(page->amount_spin, QStringLiteral("170"));
        vnk_test::retype(page->paid_spin, QStringLiteral("500"));
        QCOMPARE(page->paid_spin->value(), 500.0);
        QCOMPARE(page->unpaid_label->text(), s("最多可登记 ¥170.00"));
        QCOMPARE(page->unpaid_label->property("type").toString(), QStringLiteral("danger"));
        QVERIFY(!page->save_button->isEnabled());
        page->save_purchase();   // not through the button either
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 0);
        vnk_test::retype(page->paid_spin, QStringLiteral("170"));
        QCOMPARE(page->unpaid_label->text(), s("欠付 ¥0.00"));
        QVERIFY(page->save_button->isEnabled());
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(stored_order(QStringLiteral("CG20261114-001")).value("paid").toDouble(), 170.0);
    }

    // A number pasted with what cannot be seen: the field never takes the hidden characters, and
    // the order is stored, listed, printed and bookmarked with what is seen.
    void hostile_typed_number_data() { vnk_test::hostile_text_rows(QStringLiteral("CG20261114-010")); }
    void hostile_typed_number()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        auto page = shown_page();
        add_line(*page, s("临时调货阀门"), QStringLiteral("2"));
        vnk_test::paste_text(page->number_edit, typed);
        QCOMPARE(page->number_edit->text(), without_hidden(typed));
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QCOMPARE(stored_order(stored).value(QStringLiteral("number")).toString(), stored);
        QCOMPARE(history_row(*page, 0)[1], stored);

        vnk_test::select_rows(page->history_table, {0, 1});
        QTest::mouseClick(page->merge_button, Qt::LeftButton);
        QCOMPARE(opener_.urls.size(), 1);
        const QString merged = opener_.urls.first().toLocalFile();
        QCOMPARE(vnk_test::pdf_bookmarks(merged).first(), stored + QStringLiteral("@0"));
        const QString text = vnk_test::pdf_text(merged, 1);
        QVERIFY2(vnk_test::without_space(text).contains(vnk_test::without_space(s("单号：") + stored)), qPrintable(text));
        QVERIFY(!text.contains(QChar(0x202E)) && !text.contains(QChar(0x200B)));
    }

    // The number field takes 40 characters, counted once the hidden ones are gone; the store
    // refuses a longer number however it comes (here: an order saved by other code) and the
    // form is kept.
    void number_of_forty_characters()
    {
        auto page = shown_page();
        add_line(*page, s("临时调货阀门"), QStringLiteral("2"));
        vnk_test::paste_text(page->number_edit, QString(300, QLatin1Char('9')));
        QCOMPARE(page->number_edit->text(), QString(40, QLatin1Char('9')));
        vnk_test::paste_text(page->number_edit, QStringLiteral("\u202E") + QString(40, QLatin1Char('8')) + QStringLiteral("\t"));
        QCOMPARE(page->number_edit->text(), QString(40, QLatin1Char('8')));
        QTest::mouseClick(page->save_button, Qt::LeftButton);
        QVERIFY(!stored_order(QString(40, QLatin1Char('8'))).isEmpty());

        Purchase longer({.number = QString(41, QLatin1Char('7')), .purchase_date = QStringLiteral("2026-11-14"),
                         .items = {PurchaseItem({.name = s("阀门")})}});
        QVERIFY_THROWS_EXCEPTION(UserError, store().create_purchase(longer));
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM purchases")).toInt(), 1);
    }

    // A supplier name stored by an older release with a direction override at its start prints
    // as it reads, not reversed, on the order and in its bookmark.
    void supplier_name_prints_without_direction_characters()
    {
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        add_order(QStringLiteral("CG20261114-002"), s("永立建材"));
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE purchases SET supplier_name = ? WHERE id = ?"),
                      {QStringLiteral("\u202E") + s("华丰五金 ltd"), id});
        });
        auto page = shown_page();
        vnk_test::select_rows(page->history_table, {0, 1});
        QTest::mouseClick(page->merge_button, Qt::LeftButton);
        QCOMPARE(opener_.urls.size(), 1);
        const QString merged = opener_.urls.first().toLocalFile();
        QVERIFY(vnk_test::pdf_bookmarks(merged).contains(s("CG20261114-001 华丰五金 ltd@1")));
        const QString text = vnk_test::pdf_text(merged, 2);
        QVERIFY2(vnk_test::without_space(text).contains(s("供应商：华丰五金ltd")), qPrintable(text));
        QVERIFY(!text.contains(QChar(0x202E)));
    }

    // Two numbers that differ only in letter case would be one file on the shops' disks (a merge
    // of both would print one order twice): their archive names differ there too, while numbers
    // as the program draws them keep their bare names.
    void archive_names_alike_but_for_case_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("lower-case prefix") << "cg20261218-001" << "CG20261218-001";
        QTest::newRow("mixed case both") << "Cg1" << "cG1";
        QTest::newRow("composed and decomposed") << QStringLiteral("\u00C9-1") << QStringLiteral("E\u0301-1");
    }
    void archive_names_alike_but_for_case()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const auto key = [](const QString& number) {
            const QString name = purchase_page::archive_name(
                Purchase({.number = number, .supplier_name = s("华丰五金"), .purchase_date = QStringLiteral("2026-12-18")}));
            return name.normalized(QString::NormalizationForm_D).toCaseFolded();
        };
        QVERIFY(key(first) != key(second));
        QCOMPARE(purchase_page::archive_name(Purchase({.number = QStringLiteral("CG20261218-001"),
                                                       .supplier_name = s("华丰五金"),
                                                       .purchase_date = QStringLiteral("2026-12-18")})),
                 s("20261218_CG20261218-001_华丰五金.pdf"));
    }

    // Stored numbers and supplier names (as older releases or other programs left them) that try
    // to leave the folder, name a device, hide a tab or run to 300 characters: one file each,
    // directly in the archive folder, nothing elsewhere.
    void hostile_names_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("supplier");
        QTest::newRow("climbing up") << "../../x" << "../../供应商";
        QTest::newRow("absolute") << "/etc/passwd" << "/tmp/x";
        QTest::newRow("device") << "CON" << "NUL.txt";
        QTest::newRow("tab") << "CG\t01" << s("华丰\t五金");
        QTest::newRow("300 characters") << QString(300, QLatin1Char('9')) << QString(300, QChar(0x5382));
        QTest::newRow("dots only") << "..." << "..";
    }
    void hostile_names()
    {
        QFETCH(QString, number);
        QFETCH(QString, supplier);
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE purchases SET number = ?, supplier_name = ? WHERE id = ?"),
                      {number, supplier, id});
        });
        auto page = shown_page();
        const QStringList before = files_below(data_);
        vnk_test::select_rows(page->history_table, {0});
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("复制文件")), Qt::LeftButton);
        const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls.size(), 1);
        const QString written = urls.first().toLocalFile();
        QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(archive()).canonicalFilePath());
        QVERIFY(QFileInfo(written).fileName().toUtf8().size() <= 255);
        QStringList after = files_below(data_);
        for (const QString& f : before)
            after.removeOne(f);
        after.removeIf([](const QString& f) { return f.endsWith(QLatin1String("-wal")) || f.endsWith(QLatin1String("-shm")); });
        after.removeAll(QStringLiteral("output/") + s("采购单/") + QFileInfo(written).fileName());
        QVERIFY2(after.isEmpty(), qPrintable(after.join(", ")));
        QVERIFY(vnk_test::pdf_text(written).contains(s("临时调货阀门")));
        QFile::remove(written);
    }

    // An empty line table, an empty history and a search that finds nothing each say why.
    void empty_lists_say_why()
    {
        auto page = shown_page();
        const auto hint_on = vnk_test::shown_hint;
        QCOMPARE(hint_on(page->item_table), s("还没有明细：点「添加明细」录入这次要进的货和数量"));
        QCOMPARE(hint_on(page->history_table), s("还没有采购单。录好明细点「保存采购单」，记录就出现在这里"));
        add_order(QStringLiteral("CG20261114-001"), s("华丰五金"));
        page->reload_history();
        landed(*page);
        QCOMPARE(hint_on(page->history_table), QString());
        vnk_test::type_text(page->search_input, s("没有这家"));
        QCOMPARE(hint_on(page->history_table), s("没有匹配的采购单，换个关键词或清空搜索试试"));
        add_line(*page, s("临时调货阀门"), QStringLiteral("2"));
        QCOMPARE(hint_on(page->item_table), QString());
    }

    // The largest amount an order takes, paid in part, shows whole in each money column at a
    // laptop's width.
    void largest_amounts_shown_whole()
    {
        const qint64 id = add_order(QStringLiteral("CG20261114-001"), s("温州瓯海精工阀门有限公司"), purchase_page::MAX_AMOUNT);
        store().settle_purchase(id, 12345678.9);
        auto page = shown_page();
        page->resize(1326, 900);
        QCoreApplication::processEvents();
        const QStringList row = history_row(*page, 0);
        QCOMPARE(row.mid(3, 3), (QStringList{s("¥99,999,999.00"), s("¥12,345,678.90"), s("¥87,654,320.10")}));
        for (int c : {3, 4, 5})
            QVERIFY2(page->history_table->columnWidth(c) >= page->history_table->fontMetrics().horizontalAdvance(row[c]) + 24,
                     qPrintable(QString("%1: %2 px").arg(c).arg(page->history_table->columnWidth(c))));
    }

    // The supplier list shows every entry whole while they are few, and at least ten rows of
    // a long list.
    void supplier_list_shows_its_entries_data()
    {
        QTest::addColumn<int>("suppliers");
        QTest::addColumn<int>("whole");
        QTest::newRow("three") << 3 << 4;
        QTest::newRow("many") << 40 << 10;
    }
    void supplier_list_shows_its_entries()
    {
        QFETCH(int, suppliers);
        QFETCH(int, whole);
        for (int i = 0; i < suppliers; ++i)
            add_supplier(s("供应商%1号").arg(i + 1, 2, 10, QLatin1Char('0')));
        auto page = shown_page();
        QComboBox* box = page->supplier_combo;
        QCOMPARE(box->count(), suppliers + 1);
        const vnk_test::ExpectedWarnings headless({QStringLiteral("This plugin does not support")});
        box->showPopup();
        QAbstractItemView* list = box->view();
        QTRY_VERIFY(list->isVisible());
        int shown = 0;
        QCoreApplication::processEvents();
        for (int row = 0; row < box->count(); ++row) {
            const QRect item = list->visualRect(list->model()->index(row, 0));
            if (item.top() >= 0 && item.bottom() <= list->viewport()->rect().bottom())
                ++shown;
        }
        QVERIFY2(shown >= whole, qPrintable(QString("%1 of %2 whole").arg(shown).arg(box->count())));
        box->hidePopup();
    }

    // The page in each theme at a laptop's and a large screen's size.
    void looks_data() { vnk_test::theme_rows(); }
    void looks()
    {
        QFETCH(QString, theme);
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), 10);
        Q_UNUSED(screw);
        add_supplier(s("华丰五金"));
        add_order(QStringLiteral("CG20261114-001"), s("华丰五金"), 100);
        add_order(QStringLiteral("CG20261114-002"), s("上海浦东五金"));
        qApp->setStyleSheet(get_global_qss(theme, 10));
        auto page = shown_page();
        add_line(*page, s("螺丝M8"), QStringLiteral("5"));
        add_line(*page, s("临时调货阀门"), QStringLiteral("2.5"));
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
            page->resize(size);
            QApplication::processEvents();
            QVERIFY(vnk_test::cut_off_texts(page.get()).isEmpty());
            QVERIFY(vnk_test::save_gallery(page.get(), QStringLiteral("purchase-%1-%2").arg(theme).arg(size.width())));
        }
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
};

VNK_WIDGET_TEST_MAIN(TestPurchaseTab)
#include "tst_purchase_tab.moc"
