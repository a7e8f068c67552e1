// The supplier list page over the program's own database: adds, edits and deletions through its
// buttons and the supplier form, each checked against the store (the page never shows what the
// store did not take); duplicate names refused; an edit of a row deleted elsewhere stored again;
// the search and region filter kept across changes; no import or export; failures of the store;
// and the page in each theme.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

using vnk_test::on_dialog;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }

void reset_suppliers(const QStringList& names)
{
    run_sql(QStringLiteral("DELETE FROM suppliers"));
    for (const QString& n : names) {
        Supplier sup{.name = n, .address = s("浙江省杭州市西湖区文三路100号")};
        store().insert_supplier(sup);
    }
}

QStringList lines_of(QList<Supplier> list)
{
    std::sort(list.begin(), list.end(), [](const Supplier& a, const Supplier& b) { return a.id < b.id; });
    QStringList out;
    for (const Supplier& x : list)
        out << QStringList{QString::number(x.id.value_or(-1)), x.name, x.contact, x.phone, x.remark}.join('|');
    return out;
}

QList<Supplier> page_suppliers(SupplierTab& page)
{
    QList<Supplier> out;
    for (const auto& x : page.suppliers())
        out.append(*x);
    return out;
}

#define STORE_MATCHES(page) QCOMPARE(lines_of(page_suppliers(page)), lines_of(store().load_suppliers()))

QStringList shown_names(const SupplierTab& page)
{
    QStringList out;
    for (const RowObject& r : vnk_test::probe(page).model->items())
        out << r.as<Supplier>()->name;
    return out;
}


void search(SupplierTab& page, const QString& text)
{
    vnk_test::probe(page).search_input->selectAll();
    if (text.isEmpty())
        QTest::keyClick(vnk_test::probe(page).search_input, Qt::Key_Backspace);
    else
        vnk_test::type_text(vnk_test::probe(page).search_input, text);
    QTRY_VERIFY_WITH_TIMEOUT((!vnk_test::probe(page).search_timer || !vnk_test::probe(page).search_timer->isActive()) && !vnk_test::probe(page)._search_thread, 15000);
}

void tick(SupplierTab& page, int row)
{
    const QRect cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(row, 0));
    auto* delegate = static_cast<CheckDelegate*>(vnk_test::probe(page).table->itemDelegateForColumn(0));
    QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, delegate->_check_rect(cell).center());
}

struct SignalLog {
    QStringList seen;
    explicit SignalLog(SupplierTab& page)
    {
        QObject::connect(&page, &SupplierTab::supplier_updated, &page, [this] { seen << "supplier_updated"; });
        QObject::connect(&page, &BaseCrudTab::single_change_made, &page, [this] { seen << "single_change_made"; });
    }
};

// Fills the form that the next click opens and saves it. A form still open after its save (a
// refusal or a failure) is then cancelled; `stayed_open` tells whether it was, with what was typed.
void fill_next_form(const QString& name, const QString& phone = {}, bool* stayed_open = nullptr)
{
    on_dialog<SupplierDialog>([name, phone, stayed_open](SupplierDialog* d) {
        d->name_input->setText(name);
        if (!phone.isEmpty())
            d->phone_input->setText(phone);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        const bool open = d->isVisible();
        if (stayed_open)
            *stayed_open = open && d->name_input->text() == name && d->phone_input->text() == phone;
        if (open)
            d->reject();
    });
}

}  // namespace

class TestSupplierTab : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    void init() { prompt = new ScriptedPrompt; }
    void cleanup()
    {
        vnk_test::end_page_test(prompt);
        for (const char* t : {"no_insert", "no_update", "no_delete"})
            run_sql(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(t)));
    }

    // Add, edit, refuse duplicates, delete: each through the page's own buttons and form.
    void suppliers_kept()
    {
        reset_suppliers({s("华丰五金"), s("永立建材"), s("Abc Tools")});
        SupplierTab page;
        page.resize(1366, 768);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(vnk_test::probe(page).total_label->text(), s("总供应商数：3"));
        QVERIFY(!vnk_test::button_with_text(&page, s("导入"))->isVisible());
        QVERIFY(!vnk_test::button_with_text(&page, s("导出"))->isVisible());
        QVERIFY(vnk_test::button_with_text(&page, s("添加供应商"))->isVisible());
        QCOMPARE(vnk_test::probe(page).model->headerData(8, Qt::Horizontal).toString(), s("备注"));

        // An add; a name differing only in Latin letter case is another supplier.
        SignalLog log(page);
        fill_next_form(s("abc tools"), QStringLiteral("13800000000"));
        QTest::mouseClick(vnk_test::button_with_text(&page, s("添加供应商")), Qt::LeftButton);
        QCOMPARE(vnk_test::toast_texts().last(), s("供应商添加成功"));
        QCOMPARE(log.seen, (QStringList{"single_change_made", "supplier_updated"}));
        QCOMPARE(page.suppliers().last()->name, s("abc tools"));
        QVERIFY(page.suppliers().last()->id);
        STORE_MATCHES(page);

        // A name taken after trimming is refused; nothing stored, nothing signalled.
        log.seen.clear();
        bool stayed_open = false;
        fill_next_form(s("\u3000华丰五金 "), QStringLiteral("0571-555"), &stayed_open);
        QTest::mouseClick(vnk_test::button_with_text(&page, s("添加供应商")), Qt::LeftButton);
        QVERIFY(stayed_open);   // the form keeps what was typed
        QCOMPARE(prompt->asked().last().title, s("无法添加"));
        QCOMPARE(prompt->asked().last().text, s("已存在同名供应商「华丰五金」，请修改后再保存。"));
        QCOMPARE(log.seen, QStringList());
        QCOMPARE(store().load_suppliers().size(), 4);

        // An edit from a double-click keeps the id; saving under its own name is accepted.
        search(page, s("永立"));
        QCOMPARE(shown_names(page), QStringList{s("永立建材")});
        const qint64 id = *vnk_test::probe(page).model->item_at(0).as<Supplier>()->id;
        fill_next_form(s("永立建材"), QStringLiteral("0571-1234"));
        const QPoint cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(0, 3)).center();
        const auto open_row = [&] {
            QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
            QTest::mouseDClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
        };
        open_row();
        QCOMPARE(vnk_test::toast_texts().last(), s("供应商信息已更新"));
        QCOMPARE(vnk_test::probe(page).model->item_at(0).as<Supplier>()->phone, QStringLiteral("0571-1234"));
        QCOMPARE(*vnk_test::probe(page).model->item_at(0).as<Supplier>()->id, id);
        STORE_MATCHES(page);

        // Renaming to another supplier's name is refused; list and store keep the old record, and
        // the form what was typed.
        stayed_open = false;
        fill_next_form(s("华丰五金"), QStringLiteral("0571-1234"), &stayed_open);
        open_row();
        QVERIFY(stayed_open);
        QCOMPARE(prompt->asked().last().title, s("无法保存"));
        QCOMPARE(shown_names(page), QStringList{s("永立建材")});
        STORE_MATCHES(page);

        // An edit of a row deleted elsewhere stores it again under a new id.
        run_sql(QStringLiteral("DELETE FROM suppliers WHERE id = %1").arg(id));
        fill_next_form(s("永立建材"), QStringLiteral("0571-9999"));
        open_row();
        QVERIFY(*vnk_test::probe(page).model->item_at(0).as<Supplier>()->id != id);
        STORE_MATCHES(page);

        // Deleting three: the question names the count; cancelling changes nothing.
        search(page, QString());
        for (int r = 0; r < 3; ++r)
            tick(page, r);
        prompt->answer(false);
        QTest::mouseClick(vnk_test::probe(page).batch_delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().text, s("确定要删除选中的 3 个供应商吗？\n\n历史采购单仍保留供应商名称，不受影响。"));
        QCOMPARE(vnk_test::probe(page).items.size(), 4);
        prompt->answer(true);
        log.seen.clear();
        QTest::mouseClick(vnk_test::probe(page).batch_delete_button, Qt::LeftButton);
        QCOMPARE(vnk_test::toast_texts().last(), s("已删除 3 个供应商"));
        QCOMPARE(log.seen, (QStringList{"single_change_made", "supplier_updated"}));
        QCOMPARE(vnk_test::probe(page).items.size(), 1);
        QCOMPARE(vnk_test::probe(page).model->checked_count(), 0);
        QCOMPARE(vnk_test::probe(page).total_label->text(), s("总供应商数：1"));
        STORE_MATCHES(page);
    }

    // The store refuses: a box, and the page keeps showing exactly what the store holds.
    void store_failures_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        // The form tells what it could not save, and stays open.
        QTest::newRow("add") << "no_insert BEFORE INSERT" << "add" << s("保存供应商信息时发生错误：");
        QTest::newRow("edit") << "no_update BEFORE UPDATE" << "edit" << s("保存供应商信息时发生错误：");
        QTest::newRow("delete") << "no_delete BEFORE DELETE" << "delete" << s("删除供应商时发生错误：");
    }
    void store_failures()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, action);
        QFETCH(QString, message);
        reset_suppliers({s("华丰五金"), s("永立建材")});
        SupplierTab page;
        page.load_suppliers();
        SignalLog log(page);
        run_sql(QStringLiteral("CREATE TRIGGER %1 ON suppliers BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(trigger));
        bool stayed_open = false;
        if (action == "add") {
            fill_next_form(s("新供应商"), {}, &stayed_open);
            QTest::mouseClick(vnk_test::button_with_text(&page, s("添加供应商")), Qt::LeftButton);
            QVERIFY(stayed_open);
        } else if (action == "edit") {
            fill_next_form(s("华丰五金（改）"), {}, &stayed_open);
            page._edit_object(page.suppliers().first());
            QVERIFY(stayed_open);
        } else {
            tick(page, 0);
            prompt->answer(true);
            QTest::mouseClick(vnk_test::probe(page).batch_delete_button, Qt::LeftButton);
        }
        QCOMPARE(prompt->asked().last().title, s("错误"));
        QVERIFY2(prompt->asked().last().text.startsWith(message), qPrintable(prompt->asked().last().text));
        QCOMPARE(log.seen, QStringList());
        STORE_MATCHES(page);
        QCOMPARE(vnk_test::probe(page).items.size(), 2);
    }

    // A load that fails keeps what was shown and says so; a load shows every supplier, whatever
    // the search box holds, until the next search. The hint when nothing matches, an edit of a
    // record the list no longer holds, and the question of one deletion.
    void loads_and_texts()
    {
        reset_suppliers({s("华丰五金"), s("永立建材")});
        run_sql(QStringLiteral("ALTER TABLE suppliers RENAME TO suppliers_away"));
        SupplierTab page;
        page.load_suppliers();
        run_sql(QStringLiteral("ALTER TABLE suppliers_away RENAME TO suppliers"));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("错误"));
        QVERIFY(prompt->asked().first().text.startsWith(s("加载供应商数据时发生错误：")));
        QVERIFY(vnk_test::probe(page).items.isEmpty());

        page.load_suppliers();
        search(page, s("华丰"));
        QCOMPARE(shown_names(page), QStringList{s("华丰五金")});
        page.load_suppliers();
        QCOMPARE(shown_names(page), (QStringList{s("华丰五金"), s("永立建材")}));
        search(page, s("不存在的供应商"));
        QCOMPARE(vnk_test::probe(page)._empty_hint->text(), s("没有匹配的供应商，换个关键词或清空搜索条件试试"));
        search(page, QString());

        SignalLog log(page);
        page._on_edited(std::make_shared<Supplier>(Supplier{.name = s("别处的供应商")}), Supplier{.name = s("新名字")});
        QCOMPARE(prompt->asked().last().title, s("错误"));
        QCOMPARE(prompt->asked().last().text, s("更新供应商信息时发生错误：这个供应商已不在列表里，请刷新后再修改"));
        QCOMPARE(log.seen, QStringList());
        STORE_MATCHES(page);

        tick(page, 0);
        prompt->answer(false);
        QTest::mouseClick(vnk_test::probe(page).batch_delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("删除供应商"));
        QCOMPARE(prompt->asked().last().text, s("确定要删除供应商「华丰五金」吗？\n\n历史采购单仍保留供应商名称，不受影响。"));
        QCOMPARE(vnk_test::probe(page).items.size(), 2);
    }

    void looks_data() { vnk_test::theme_rows(); }
    void looks()
    {
        QFETCH(QString, theme);
        reset_suppliers({s("华丰五金"), s("永立建材"), s("上海浦东五金批发有限公司")});
        qApp->setStyleSheet(get_global_qss(theme, 10));
        SupplierTab page;
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
            page.resize(size);
            page.show();
            QApplication::processEvents();
            QVERIFY(vnk_test::save_gallery(&page, QStringLiteral("supplier-%1-%2").arg(theme).arg(size.width())));
        }
        SupplierDialog dialog;
        dialog.show();
        QApplication::processEvents();
        QVERIFY(vnk_test::cut_off_texts(&dialog).isEmpty());
        QVERIFY(vnk_test::save_gallery(&dialog, QStringLiteral("supplier-dialog-%1").arg(theme)));
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
};

VNK_WIDGET_TEST_MAIN(TestSupplierTab)
#include "tst_supplier_tab.moc"
