// The writes of the list pages (customers, suppliers, products) while another program holds the
// database: each add, edit and delete, started through the page's own buttons and forms, waits
// for the store on a worker while the window's thread serves its event loop; once the database
// is free the record is stored once and the list shows it once, also when a read of the list
// lands while the write waits (before the write went in, or after). Held throughout, the write
// fails after the store's busy time and the user is told in Chinese.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "database/store/sqlite_manager.h"
#include "products/image_utils.h"
#include "services/backup/backup_service.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/test_env.h"
#include "support_ui/held_write.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }

const QStringList SEEDED = {s("甲公司"), s("乙公司"), s("丙公司")};

// One list page under test, named by its kind ("customers", "suppliers", "products").
struct ListPage {
    std::unique_ptr<BaseCrudTab> tab;
    QString table;    // its table in the store
    QString add_text;
    std::function<void()> read;                       // the page's own read of its records
    std::function<QStringList()> names;               // the names of the records it holds
    std::function<void(QDialog*, const QString&)> fill;   // types a name into its form
    std::function<QAbstractButton*(QDialog*)> save;   // the form's save button
};

template <class R>
QStringList names_of(const BaseCrudTab& tab)
{
    QStringList out;
    for (const RowObject& row : vnk_test::probe(tab).items)
        if (const R* r = row.as<R>())
            out << r->name;
    return out;
}

template <class Form>
void fill_party(QDialog* d, const QString& name)
{
    qobject_cast<Form*>(d)->name_input->setText(name);
}

ListPage make_page(const QString& kind)
{
    ListPage page;
    if (kind == "customers") {
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM customers")); });
        QList<Customer> seeded;
        for (const QString& n : SEEDED)
            seeded.append(Customer{.name = n});
        store().insert_customers(seeded);
        auto* tab = new CustomerTab;
        page.tab.reset(tab);
        page.table = "customers";
        page.add_text = s("添加客户");
        page.read = [tab] { tab->load_customers(); };
        page.names = [tab] { return names_of<Customer>(*tab); };
        page.fill = &fill_party<CustomerDialog>;
        page.save = [](QDialog* d) { return qobject_cast<CustomerDialog*>(d)->save_button; };
    } else if (kind == "suppliers") {
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM suppliers")); });
        for (const QString& n : SEEDED) {
            Supplier sup{.name = n};
            store().insert_supplier(sup);
        }
        auto* tab = new SupplierTab;
        page.tab.reset(tab);
        page.table = "suppliers";
        page.add_text = s("添加供应商");
        page.read = [tab] { tab->load_records(); };
        page.names = [tab] { return names_of<Supplier>(*tab); };
        page.fill = &fill_party<SupplierDialog>;
        page.save = [](QDialog* d) { return qobject_cast<SupplierDialog*>(d)->save_button; };
    } else {
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("DELETE FROM stock_moves"));
            c.execute(QStringLiteral("DELETE FROM products"));
        });
        QList<Product> seeded;
        for (const QString& n : SEEDED) {
            Product p;
            p.name = n;
            p.model = QStringLiteral("SKU-") + QString::number(seeded.size());
            p.unit = s("个");
            p.price = QStringLiteral("12.50");
            seeded.append(p);
        }
        store().save_products(seeded);
        auto* tab = new ProductTab;
        page.tab.reset(tab);
        page.table = "products";
        page.add_text = s("添加商品");
        page.read = [tab] { tab->load_products(); };
        page.names = [tab] { return names_of<Product>(*tab); };
        page.fill = [](QDialog* d, const QString& name) {
            auto* form = qobject_cast<ProductDialog*>(d);
            vnk_test::probe(form).name_edit->setText(name);
            // A code of its own: the page refuses a product that repeats another's code.
            if (vnk_test::probe(form).model_edit->isEnabled())
                vnk_test::probe(form).model_edit->setText(QStringLiteral("SKU-NEW"));
        };
        page.save = [](QDialog* d) { return vnk_test::probe(qobject_cast<ProductDialog*>(d)).save_button; };
    }
    return page;
}

// The names in order of their text: each page lists in an order of its own.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

QStringList stored_names(const ListPage& page)
{
    QStringList out;
    for (const QVariantMap& row : vnk_test::query_rows(store().db_file, QStringLiteral("SELECT name FROM %1").arg(page.table)))
        out << row.value("name").toString();
    return sorted(out);
}

QStringList shown_names(const BaseCrudTab& tab)
{
    QStringList out;
    for (const RowObject& row : vnk_test::probe(tab).model->items()) {
        if (const auto* c = row.as<Customer>())
            out << c->name;
        else if (const auto* x = row.as<Supplier>())
            out << x->name;
        else if (const auto* p = row.as<Product>())
            out << p->name;
    }
    return out;
}

// A product picture file of that name in the pictures folder.
void write_picture(const QString& name)
{
    const QString file = image_utils::get_product_image_path(name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (!image.save(file, "PNG"))
        qFatal("fixture picture not written");
}

// Stores a record of the page's kind as another program would; a product gets the code and the
// picture given (the picture file is written). Returns its id.
qint64 store_record(const QString& kind, const QString& name, const QString& model = {}, const QString& picture = {})
{
    if (kind == "customers") {
        Customer c{.name = name};
        return store().insert_customer(c);
    }
    if (kind == "suppliers") {
        Supplier x{.name = name};
        return store().insert_supplier(x);
    }
    Product p;
    p.name = name;
    p.model = model;
    p.unit = s("个");
    p.price = QStringLiteral("12.50");
    p.image = picture;
    if (!picture.isEmpty())
        write_picture(picture);
    return store().insert_product(p);
}

bool picture_kept(const QString& picture) { return QFile::exists(image_utils::get_product_image_path(picture)); }

// How the other program holds the database while the write waits.
enum class Hold {
    Whole,     // to itself: reads wait too
    Writes,    // writing: reads go on, writes wait
};

// What else happens while the write waits.
enum class Meanwhile {
    Nothing,        // the database is let go
    ReadBefore,     // the page reads its list again, then the database is let go
    ReadAfter,      // the database is let go, and once the write is in the page reads its list again
};

}  // namespace

Q_DECLARE_METATYPE(Hold)
Q_DECLARE_METATYPE(Meanwhile)

class TestListPageWrites : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;

    // Holds the database as `hold` says and, on the first turn of the event loop, does what
    // `meanwhile` says and lets go: the turn comes while the write waits (it says so in
    // `served`), or, when the write waits on the window's thread, only after it failed.
    struct Holder {
        std::variant<std::monostate, vnk_test::HeldDatabase, vnk_test::HeldWrites> held;
        bool write_returned = false;
        bool served = false;
        QStringList on_window_thread;   // statements the window's thread started while held
    };

    static void arm(Holder& h, Hold hold, Meanwhile meanwhile, ListPage& page, vnk_test::StatementLog& log,
                    const std::function<bool()>& written)
    {
        if (hold == Hold::Whole)
            h.held.emplace<vnk_test::HeldDatabase>(store().db_file);
        else
            h.held.emplace<vnk_test::HeldWrites>(store().db_file);
        log.clear();   // the other program's own statements
        QTimer::singleShot(0, page.tab.get(), [&h, &page, &log, meanwhile, written] {
            h.served = !h.write_returned;
            h.on_window_thread = log.gui_thread_statements();
            if (meanwhile == Meanwhile::ReadBefore)
                page.read();
            h.held.emplace<std::monostate>();
            if (meanwhile == Meanwhile::ReadAfter) {
                (void)QTest::qWaitFor(written, 10000);
                page.read();
            }
        });
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    void init() { prompt = new ScriptedPrompt; }
    void cleanup() { vnk_test::end_page_test(prompt); }

    void writes_while_the_database_is_held_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Hold>("hold");
        QTest::addColumn<Meanwhile>("meanwhile");
        for (const char* kind : {"customers", "suppliers", "products"})
            for (const char* action : {"add", "edit", "delete"}) {
                const QString name = QStringLiteral("%1 %2").arg(kind, action);
                QTest::newRow(qPrintable(name + " held")) << kind << action << Hold::Whole << Meanwhile::Nothing;
                QTest::newRow(qPrintable(name + ", list read again before the write"))
                    << kind << action << Hold::Writes << Meanwhile::ReadBefore;
                QTest::newRow(qPrintable(name + ", list read again after the write"))
                    << kind << action << Hold::Whole << Meanwhile::ReadAfter;
            }
    }
    void writes_while_the_database_is_held()
    {
        QFETCH(QString, kind);
        QFETCH(QString, action);
        QFETCH(Hold, hold);
        QFETCH(Meanwhile, meanwhile);
        ListPage page = make_page(kind);
        BaseCrudTab& tab = *page.tab;
        page.read();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QCOMPARE(sorted(page.names()), sorted(SEEDED));

        const QString typed = s("新来的公司");
        // The second row shown is the one edited or deleted.
        const QString chosen = shown_names(tab).value(1);
        QStringList expected = SEEDED;
        if (action == "add")
            expected.append(typed);
        else if (action == "edit")
            expected.replace(expected.indexOf(chosen), typed);
        else
            expected.removeAll(chosen);
        expected = sorted(expected);
        const auto written = [&] { return stored_names(page) == expected; };

        vnk_test::StatementLog log;
        Holder h;
        bool form_closed = false;
        if (action == "delete") {
            vnk_test::probe(tab).model->set_checked(1, true);
            // Held once the question is answered: the write itself waits.
            prompt->answer(true);
            prompt->before_answer = [&](const ScriptedPrompt::Asked& asked) {
                if (asked.kind == "confirm")
                    arm(h, hold, meanwhile, page, log, written);
            };
            QTest::mouseClick(vnk_test::probe(tab).delete_button, Qt::LeftButton);
            h.write_returned = true;
            form_closed = true;
        } else {
            vnk_test::on_dialog<QDialog>([&](QDialog* d) {
                page.fill(d, typed);
                arm(h, hold, meanwhile, page, log, written);
                QTest::mouseClick(page.save(d), Qt::LeftButton);
                h.write_returned = true;
                form_closed = !d->isVisible();
                if (d->isVisible())
                    d->reject();
            });
            if (action == "add") {
                QTest::mouseClick(vnk_test::button_with_text(&tab, page.add_text), Qt::LeftButton);
            } else {
                vnk_test::probe(tab).model->set_checked(1, true);
                QTest::mouseClick(vnk_test::probe(tab).edit_button, Qt::LeftButton);
            }
        }
        QVERIFY2(h.served, "the window's event loop waited for the store");
        QVERIFY2(h.on_window_thread.isEmpty(), qPrintable(h.on_window_thread.join('\n')));
        QVERIFY(form_closed);
        QVERIFY2(prompt->asked().size() == (action == "delete" ? 1 : 0),
                 qPrintable(prompt->asked().isEmpty() ? QString() : prompt->asked().last().text));
        // Stored once, held once, shown once.
        QCOMPARE(stored_names(page), expected);
        QTRY_COMPARE(sorted(page.names()), expected);
        QTRY_COMPARE(sorted(shown_names(tab)), expected);
        QVERIFY(!vnk_test::toast_texts().isEmpty());
    }

    // Held for longer than the store waits: the write fails, the user is told in Chinese, the
    // store and the list are as they were, and the form keeps what was typed.
    void write_fails_once_the_store_gives_up_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("action");
        for (const char* kind : {"customers", "suppliers", "products"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 add").arg(kind))) << kind << "add";
            QTest::newRow(qPrintable(QStringLiteral("%1 delete").arg(kind))) << kind << "delete";
        }
    }
    void write_fails_once_the_store_gives_up()
    {
        QFETCH(QString, kind);
        QFETCH(QString, action);
        ListPage page = make_page(kind);
        BaseCrudTab& tab = *page.tab;
        page.read();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
        std::optional<vnk_test::HeldDatabase> held;
        bool served = false;
        bool returned = false;
        bool kept = false;
        const auto serve = [&] { QTimer::singleShot(0, &tab, [&] { served = !returned; }); };
        const QString typed = s("新来的公司");
        if (action == "delete") {
            vnk_test::probe(tab).model->set_checked(1, true);
            prompt->answer(true);
            prompt->before_answer = [&](const ScriptedPrompt::Asked& asked) {
                if (asked.kind == "confirm") {
                    held.emplace(store().db_file);
                    serve();
                }
            };
            QTest::mouseClick(vnk_test::probe(tab).delete_button, Qt::LeftButton);
            returned = true;
        } else {
            vnk_test::on_dialog<QDialog>([&](QDialog* d) {
                page.fill(d, typed);
                held.emplace(store().db_file);
                serve();
                QTest::mouseClick(page.save(d), Qt::LeftButton);
                returned = true;
                kept = d->isVisible() && d->findChildren<QLineEdit*>().size() > 0;
                bool typed_kept = false;
                for (QLineEdit* e : d->findChildren<QLineEdit*>())
                    typed_kept = typed_kept || e->text() == typed;
                kept = kept && typed_kept;
                d->reject();
            });
            QTest::mouseClick(vnk_test::button_with_text(&tab, page.add_text), Qt::LeftButton);
        }
        QVERIFY(served);
        const auto& told = prompt->asked().last();
        QVERIFY2(told.text.contains(s("数据库正被其他程序占用")), qPrintable(told.text));
        if (action == "add")
            QVERIFY(kept);
        held.reset();
        QCOMPARE(stored_names(page), sorted(SEEDED));
        QTRY_COMPARE(sorted(page.names()), sorted(SEEDED));
        QTRY_COMPARE(sorted(shown_names(tab)), sorted(SEEDED));
    }

    // Ids come again after a restore: a snapshot taken before a record was added, put back while
    // its deletion is asked about, and another program adding a record then, puts that other
    // record under the ticked id. The delete is checked against what was ticked: nothing of the
    // other record (nor of another ticked one) is lost, the user is warned, the list shows the
    // store; asked again about what the list now shows, the delete goes through.
    void delete_meets_another_record_under_the_ticked_id_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("many");
        QTest::addColumn<QString>("noun");
        for (const auto& [kind, noun] : {std::pair<const char*, const char*>{"customers", "客户"},
                                         {"suppliers", "供应商"},
                                         {"products", "商品"}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, one ticked").arg(kind))) << kind << false << s(noun);
            QTest::newRow(qPrintable(QStringLiteral("%1, two ticked, one changed").arg(kind))) << kind << true << s(noun);
        }
    }
    void delete_meets_another_record_under_the_ticked_id()
    {
        QFETCH(QString, kind);
        QFETCH(bool, many);
        QFETCH(QString, noun);
        const bool products = kind == "products";
        ListPage page = make_page(kind);
        // A picture of a product that stays ticked and unchanged.
        if (products) {
            write_picture(QStringLiteral("jia.png"));
            vnk_test::run_sql(store().db_file, QStringLiteral("UPDATE products SET image = 'jia.png' WHERE name = '%1'")
                                                   .arg(SEEDED.first()));
        }
        const QString backups = vnk_test::make_temp_dir(QStringLiteral("list-backups"));
        const std::optional<QString> snap = BackupService().create_snapshot(backups);
        QVERIFY(snap);
        wait_for_snapshot_checks();
        const QString asked_name = s("新来的公司");
        const QString other_name = s("别家公司");
        const qint64 asked_id = store_record(kind, asked_name, QStringLiteral("SKU-X"), QStringLiteral("shared.png"));

        BaseCrudTab& tab = *page.tab;
        page.read();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QStringList before = SEEDED;
        before << asked_name;
        QCOMPARE(sorted(shown_names(tab)), sorted(before));
        vnk_test::probe(tab).model->set_checked(int(shown_names(tab).indexOf(asked_name)), true);
        if (many)
            vnk_test::probe(tab).model->set_checked(int(shown_names(tab).indexOf(SEEDED.first())), true);

        qint64 other_id = 0;
        prompt->before_answer = [&](const ScriptedPrompt::Asked& asked) {
            if (asked.kind != "confirm")
                return;
            SnapshotItem item;
            item.path = *snap;
            BackupService().restore(item, {false, backups});
            // Another program's record, with the picture file of the same name.
            other_id = store_record(kind, other_name, QStringLiteral("SKU-Y"), QStringLiteral("shared.png"));
        };
        prompt->answer(true);
        QTest::mouseClick(vnk_test::probe(tab).delete_button, Qt::LeftButton);
        prompt->before_answer = {};
        QCOMPARE(other_id, asked_id);
        QStringList expected = SEEDED;
        expected << other_name;
        expected = sorted(expected);
        QCOMPARE(stored_names(page), expected);
        if (products) {
            QVERIFY(picture_kept(QStringLiteral("shared.png")));
            QVERIFY(picture_kept(QStringLiteral("jia.png")));
        }
        QCOMPARE(prompt->asked().size(), 2);
        QCOMPARE(prompt->asked().first().kind, QString("confirm"));
        const ScriptedPrompt::Asked& warned = prompt->asked().last();
        QCOMPARE(warned.title, noun + s("已变化"));
        QCOMPARE(warned.icon, Prompt::Icon::Warning);
        QCOMPARE(warned.text, many ? s("勾选的 2 个") + noun + s("中有的在确认删除后已有变动，都没有删除，请核对后再操作。")
                                   : noun + s("「") + asked_name + s("」在确认删除后已有变动，没有删除，请核对后再操作。"));
        // The list shows what is stored.
        QTRY_COMPARE(sorted(shown_names(tab)), expected);
        QTRY_COMPARE(sorted(page.names()), expected);

        // Asked again about what it shows now, the delete goes through.
        for (int row = 0; row < vnk_test::probe(tab).model->rowCount(); ++row)
            vnk_test::probe(tab).model->set_checked(row, false);
        vnk_test::probe(tab).model->set_checked(int(shown_names(tab).indexOf(other_name)), true);
        prompt->answer(true);
        QTest::mouseClick(vnk_test::probe(tab).delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 3);
        QVERIFY2(prompt->asked().last().text.startsWith(s("确定要删除") + noun + s("「") + other_name + s("」吗？")),
                 qPrintable(prompt->asked().last().text));
        expected.removeAll(other_name);
        QCOMPARE(stored_names(page), expected);
        QTRY_COMPARE(sorted(shown_names(tab)), expected);
        if (products) {
            QVERIFY(!picture_kept(QStringLiteral("shared.png")));
            QVERIFY(picture_kept(QStringLiteral("jia.png")));
        }
    }

    // "地区识别" counts the records without a region and fills them in: both wait for the store
    // off the window's thread, and the regions go in once the database is free.
    void region_recognition_while_the_database_is_held()
    {
        ListPage page = make_page("suppliers");
        vnk_test::run_sql(store().db_file, QString::fromUtf8("UPDATE suppliers SET address = '浙江省杭州市西湖区文三路100号', "
                                                             "province = '', city = ''"));
        BaseCrudTab& tab = *page.tab;
        page.read();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        prompt->answer(true);
        vnk_test::HeldWrite held(store().db_file);
        QTest::mouseClick(vnk_test::probe(tab).region_backfill_button, Qt::LeftButton);
        held.returned();
        QVERIFY2(held.served(), "the window's event loop waited for the store");
        QVERIFY2(held.on_window_thread().isEmpty(), qPrintable(held.on_window_thread().join('\n')));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("地区识别"));
        QCOMPARE(vnk_test::query_value(store().db_file, QStringLiteral("SELECT COUNT(*) FROM suppliers WHERE city <> ''")).toInt(),
                 SEEDED.size());
    }

    // The customers' delete question reads what they still owe: that read waits off the window's
    // thread too, and the question is asked once it is in.
    void delete_question_while_the_database_is_held()
    {
        ListPage page = make_page("customers");
        BaseCrudTab& tab = *page.tab;
        page.read();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        vnk_test::StatementLog log;
        std::optional<vnk_test::HeldDatabase> held(std::in_place, store().db_file);
        log.clear();
        bool returned = false;
        bool served = false;
        QStringList on_window_thread;
        QTimer::singleShot(0, &tab, [&] {
            served = !returned;
            on_window_thread = log.gui_thread_statements();
            held.reset();
        });
        vnk_test::probe(tab).model->set_checked(0, true);
        prompt->answer(false);
        QTest::mouseClick(vnk_test::probe(tab).delete_button, Qt::LeftButton);
        returned = true;
        QVERIFY(served);
        QVERIFY2(on_window_thread.isEmpty(), qPrintable(on_window_thread.join('\n')));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().kind, QString("confirm"));
        QCOMPARE(stored_names(page), sorted(SEEDED));
    }
};

VNK_WIDGET_TEST_MAIN(TestListPageWrites)
#include "tst_list_page_writes.moc"
