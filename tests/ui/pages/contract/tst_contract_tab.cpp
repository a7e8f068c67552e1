// The contract page over the program's own database in a temporary data folder, with the real
// customer page, the catalogue read from the store and a document service of the test's own
// that writes small real files (a workbook stand-in and a one-page PDF) and can be told to fail,
// to hold a generation back or to have no seal picture. Driven through its widgets and the
// prompt seam: the lines and their repairs, the totals against the workbook's rounding chain,
// freight and free shipping, the parties, the numbering, the preferences, the splitter, and the
// whole generation flow with its seal placement step.
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCompleter>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QMutex>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSemaphore>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QScrollBar>
#include <QtTest>

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "platform/runtime_paths.h"
#include "records/sample_rows.h"
#include "seals/seal_layout.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/external_readers.h"
#include "support/hostile_texts.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support_ui/held_line_dialog.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/company/seal_preview_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/kit/store_follow.h"
#include "ui/kit/widget_prompt.h"
#include "ui/lists/product_pick_table.h"
#include "ui/lists/table_model.h"
#include "ui/pages/contract/contract_filters.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/shell/page_links.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/layout/split_or_tabs.h"
#include "ui/widgets/look/toast.h"
#include "xlsx/xlsx.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }

const QString SEAL = QStringLiteral("公司章.png");

bool clipboard_has_files()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasUrls();
}

// The scripted prompt, with a look at the page at the moment a question is asked. For a person
// to look at: with VNK_SHOTS naming a folder, the real box is shown and drawn there with the
// page behind it.
class CheckingPrompt : public ScriptedPrompt {
public:
    std::function<void()> on_confirm;
    QWidget* page = nullptr;
    bool confirm(QObject* parent, Icon icon, const QString& title, const QString& text, const QString& yes_text,
                 const QString& no_text, bool default_yes) override
    {
        if (on_confirm)
            on_confirm();
        return ScriptedPrompt::confirm(parent, icon, title, text, yes_text, no_text, default_yes);
    }
    bool confirm_with_detail(QObject* parent, Icon icon, const QString& title, const QString& text,
                             const QString& informative, const QString& yes_text, const QString& no_text,
                             bool default_yes) override
    {
        if (const QString shots = qEnvironmentVariable("VNK_SHOTS"); !shots.isEmpty()) {
            auto* look = new QTimer(QApplication::instance());
            QObject::connect(look, &QTimer::timeout, look, [look, shots, this] {
                QWidget* box = QApplication::activeModalWidget();
                if (!box || !box->isVisible())
                    return;
                if (page)
                    page->window()->grab().save(shots + QStringLiteral("/contract_warned_page.png"));
                box->grab().save(shots + QStringLiteral("/contract_warned_box.png"));
                box->close();
                look->deleteLater();
            });
            look->start(20);
            WidgetPrompt().confirm_with_detail(parent, icon, title, text, informative, yes_text, no_text, default_yes);
        }
        return ScriptedPrompt::confirm_with_detail(parent, icon, title, text, informative, yes_text, no_text, default_yes);
    }
};

// The program's document service, with a generation that can be told to fail or to wait, and a
// record of the contracts as they reached it.
class ShopDocuments : public ContractDocuments {
public:
    DocumentService real{&store()};
    QString fail_text;            // non-empty: generation raises it
    QSemaphore* gate = nullptr;   // held: generation waits for a release
    std::optional<QList<QPair<QString, QString>>> templates;   // in place of the configured ones

    mutable QMutex mutex;
    QList<Contract> generated;   // as they reached the service
    QList<int> types;
    QList<bool> deferred;
    QList<Contract> reviewed;    // after the placement step
    QList<GenerationResult> results;
    qsizetype result_count() const
    {
        QMutexLocker lock(&mutex);
        return results.size();
    }

    GenerationResult generate_document(Contract& c, int type, bool defer_seal) override
    {
        if (gate)
            gate->acquire();
        {
            QMutexLocker lock(&mutex);
            generated << c;
            types << type;
            deferred << defer_seal;
        }
        if (!fail_text.isEmpty())
            throw UserError(fail_text);
        const GenerationResult r = real.generate_document(c, type, defer_seal);
        QMutexLocker lock(&mutex);
        results << r;
        return r;
    }
    GenerationResult await_review(Contract& c, const GenerationResult& deferred_result, SealReview& review,
                                  const DocumentService::ReviewRequest& ask, std::chrono::milliseconds wait) override
    {
        const GenerationResult r = real.await_review(c, deferred_result, review, ask, wait);
        QMutexLocker lock(&mutex);
        reviewed << c;
        results << r;
        return r;
    }
    void discard(const GenerationResult& result, const QString& number) override { real.discard(result, number); }
    QString get_output_folder() const override { return real.get_output_folder(); }
    QList<QPair<QString, QString>> list_templates(int type) const override
    {
        return templates ? *templates : real.list_templates(type);
    }
    Contract last() const
    {
        QMutexLocker lock(&mutex);
        return generated.last();
    }
    GenerationResult last_result() const
    {
        QMutexLocker lock(&mutex);
        return results.last();
    }
};

void reset_store()
{
    store().with_conn([](Connection& c) {
        // A fresh shop: no documents, and no numbers given before either.
        for (const char* t : {"products", "customers", "companies", "documents", "document_numbers"})
            c.execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
    });
}

Product product(const QString& name, const QString& model, const QString& price, double weight = 0.0,
                const QString& unit = QStringLiteral("个"))
{
    return Product({.name = name, .model = model, .unit = unit, .price = price, .weight = weight});
}

void store_products(QList<Product> products)
{
    for (Product& p : products)
        store().insert_product(p);
}

void store_companies(const QList<Company>& companies)
{
    QList<Company> copy = companies;
    store().save_companies(copy);
}

void store_customers(const QList<Customer>& customers)
{
    QList<Customer> copy = customers;
    store().insert_customers(copy);
}

using vnk_test::on_dialog;

QStringList toasts()
{
    QStringList out;
    for (Toast* t : Toast::live())
        for (QLabel* l : t->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                out << l->text();
    return out;
}

QString today8() { return clock_today().toString(QStringLiteral("yyyyMMdd")); }

}  // namespace

class TestContractTab : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;
    CustomerTab* customers = nullptr;
    std::shared_ptr<ShopDocuments> docs;
    ContractTab* page = nullptr;

    // A page over what the store holds now.
    ContractTab* make_page()
    {
        delete page;
        customers->load_customers();
        page = new ContractTab(docs);
        page_links::link_customers(page, customers);
        page->resize(1500, 900);
        // The customers and the catalogue as the page finds them when it is first shown.
        page->update_customer_combo();
        page->products->refresh();
        // The default number and the companies, read on a worker as the page is built.
        if (!QTest::qWaitFor([this] { return page->header_read(); }, 20000))
            qWarning("the page's number and companies did not land");
        return page;
    }

    QTableWidget* lines() const { return page->contract_items_table; }
    QString cell(int row, int column) const
    {
        const QTableWidgetItem* item = lines()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Adds the pick table's row showing `name` (typed search cleared first).
    void pick(const QString& name)
    {
        page->product_search->clear();
        page->filter_products();
        for (int r = 0; r < page->product_model->rowCount(); ++r)
            if (page->product_model->item_at(r).as<Product>()->name == name) {
                page->add_to_contract(page->product_model->index(r, 1));
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no product ") + name));
    }
    // Types into a line's cell as the in-cell editor commits it.
    void edit_cell(int row, int column, const QString& text)
    {
        QTableWidgetItem* item = lines()->item(row, column);
        QVERIFY(item);
        item->setText(text);
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& a : prompt->asked())
            if (a.kind == QLatin1String("message"))
                out << a.text;
        return out;
    }
    // A shop with one customer, one default own company and a few products.
    void small_shop()
    {
        reset_store();
        store_customers({Customer{.name = s("宁波永立五金有限公司"), .contact = s("王经理")}});
        store_companies({Company{.name = s("杭州华丰机电有限公司"), .is_default = true, .seal_image = SEAL},
                         Company{.name = s("温州瓯海精工阀门厂")}});
        store_products({product(s("不锈钢六角螺栓"), s("M8X80"), s("12.50"), 0.05),
                        product(s("膨胀螺丝"), s("M10"), s("3.20"), 0.02),
                        product(s("不锈钢六角螺栓"), s("M8X100"), s("13.00"), 0.06),
                        product(s("赠品"), s("ZP-1"), s("0.00"))});
    }
    void choose_customer(const QString& name)
    {
        page->customer_combo->lineEdit()->setText(name);
        page->update_customer_combo();
    }
    // Adds `added` to the store and shows the page over them as the active window.
    void show_with_customers(const QList<Customer>& added)
    {
        store_customers(added);
        customers->load_customers();
        page->update_customer_combo();
        page->show();
        QApplication::setActiveWindow(page);
        QVERIFY(QTest::qWaitForWindowActive(page));
    }
    void wait_generation()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!page->is_generating(), 20000);
        QTRY_VERIFY(page->header_read());   // the next number is read on a worker
    }
    // Advances the number as a generation does, and waits for the store's answer.
    void advance_number()
    {
        page->increment_contract_number();
        QTRY_VERIFY(!page->_number_read.running());
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::prepare_document_environment();
        vnk_test::save_png(vnk_test::make_seal(300, 300), get_seals_dir() + QLatin1Char('/') + SEAL);
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_snapshot_service([](const std::optional<QString>&, int, bool) -> std::optional<QString> { return std::nullopt; });
        customers = new CustomerTab;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "on_open_url");
    }
    void cleanupTestCase()
    {
        delete page;
        delete customers;
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_snapshot_service({});
    }
    void init()
    {
        QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).clear();
        vnk_test::set_user_setting(QStringLiteral("open_folder_after_generate"), false);
        opened.clear();
        docs = std::make_shared<ShopDocuments>();
        docs->real.excel_handler().log_callback = [](const QString&) {};
        prompt = new ScriptedPrompt;
        small_shop();
        make_page();
    }
    void cleanup()
    {
        delete page;
        page = nullptr;
        vnk_test::end_page_test(prompt);
    }

public slots:
    void on_open_url(const QUrl& url) { opened << url.toLocalFile(); }

private:
    QStringList opened;

private slots:
    // ---- the page as built ----

    // A read on this thread while the first showing's read runs supersedes it; a page closed
    // while reading goes quietly.
    void catalogue_read_superseded_or_abandoned()
    {
        page->show();
        QVERIFY(page->_product_read.running());
        store_products({product(s("铸铁阀门"), s("FM-1"), s("100.00"))});
        page->update_product_table();
        QVERIFY(!page->_product_read.running());
        QCOMPARE(page->product_model->rowCount(), 5);   // the small shop's four and the new one
        QCoreApplication::processEvents();
        QCOMPARE(page->product_model->rowCount(), 5);   // the older read never lands

        make_page()->show();
        QVERIFY(page->_product_read.running());
        delete page;
        page = nullptr;
        QCoreApplication::processEvents();
    }

    // The first showing asks the customer page for its customers; one that has not read them
    // yet reads them on its worker, and the customer list is filled when they are in.
    void customers_read_on_the_customer_page_worker()
    {
        CustomerTab fresh_customers;
        ContractTab fresh(docs);
        page_links::link_customers(&fresh, &fresh_customers);
        fresh.resize(1500, 900);
        fresh.show();
        QVERIFY(fresh_customers.reading());
        QCOMPARE(fresh.customer_combo->count(), 0);
        QTRY_VERIFY(!fresh_customers.reading());
        QTRY_COMPARE(fresh.customer_combo->count(), int(store().load_customers().size()));
        QCOMPARE(fresh._all_customers.size(), store().load_customers().size());
    }

    // The page is built and shown without a statement on the window's thread: the number, the
    // companies, the customers and the catalogue are read on workers while the number box says
    // so, and what lands is what the store gives.
    void first_show_reads_the_store_on_workers_only_data()
    {
        // Today's workbooks in the index: "<kind>" or "<kind> <number printed>" ("T" is today).
        QTest::addColumn<QStringList>("indexed");
        QTest::addColumn<int>("expected");   // today's sequence number the page offers
        QTest::newRow("fresh shop") << QStringList() << 1;
        QTest::newRow("two workbooks today") << QStringList{"contract", "quote"} << 3;
        QTest::newRow("numbered ones") << QStringList{"contract SC-T-002", "quote SC-T-0003"} << 4;
        QTest::newRow("a typed number ahead") << QStringList{"contract SC-T-007"} << 8;
        QTest::newRow("another form of number") << QStringList{"contract HT-A-002"} << 2;
    }
    void first_show_reads_the_store_on_workers_only()
    {
        QFETCH(QStringList, indexed);
        QFETCH(int, expected);
        delete page;
        page = nullptr;
        for (int i = 0; i < indexed.size(); ++i) {
            const QStringList parts = indexed[i].split(QLatin1Char(' '));
            const QString path = QDir(docs->get_output_folder()).filePath(QStringLiteral("indexed-%1.xlsx").arg(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            store().index_document(path, parts[0], std::nullopt, {},
                                   parts.size() > 1 ? QString(parts[1]).replace(QStringLiteral("-T-"), QStringLiteral("-%1-").arg(today8()))
                                                    : QString());
        }
        const QString number = QStringLiteral("SC-%1-%2").arg(today8()).arg(expected, 3, 10, QLatin1Char('0'));
        QCOMPARE(ContractTab::default_contract_number(store()), number);

        customers->load_customers();
        vnk_test::StatementLog log;
        page = new ContractTab(docs);
        page_links::link_customers(page, customers);
        page->resize(1500, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        // Until the number lands the box says it is being read and takes no typing.
        if (!page->header_read()) {
            QVERIFY(page->contract_number()->text().isEmpty());
            QVERIFY(page->contract_number()->isReadOnly());
            QCOMPARE(page->contract_number()->placeholderText(), s("正在读取编号…"));
        }
        QTRY_VERIFY(page->header_read());
        QTRY_COMPARE(page->product_model->rowCount(), 4);
        QCOMPARE(page->contract_number()->text(), number);
        QVERIFY(!page->contract_number()->isReadOnly());
        QCOMPARE(page->company_combo->currentText(), s("杭州华丰机电有限公司"));   // the default company
        QVERIFY2(log.gui_thread_statements().isEmpty(), qPrintable(log.gui_thread_statements().join(QLatin1Char('\n'))));
        QVERIFY(!log.statements().isEmpty());   // the log sees the workers' reads
    }

    // The page is on screen before its terms form: the first turn shows the library, the parties,
    // the lines and the totals, and the form comes the turn after, laid out as in a page built
    // whole before it was shown (the same split, the same panes), on a desktop's window and on a
    // laptop's, where the terms and the lines become tabs.
    void terms_form_comes_the_turn_after_the_first_paint_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("tabbed");
        QTest::newRow("desktop") << QSize(1900, 1000) << false;
        QTest::newRow("laptop") << QSize(1340, 660) << true;
    }
    void terms_form_comes_the_turn_after_the_first_paint()
    {
        QFETCH(QSize, size);
        QFETCH(bool, tabbed);
        delete page;
        page = nullptr;
        customers->load_customers();
        ContractTab whole(docs);
        page_links::link_customers(&whole, customers);
        whole.resize(size);
        QVERIFY(whole.contract_number());   // asking for a widget of the form builds it
        QVERIFY(whole.form_scroll->widget());
        whole.show();
        QVERIFY(QTest::qWaitForWindowExposed(&whole));
        QTRY_VERIFY(whole.header_read());

        page = new ContractTab(docs);
        page_links::link_customers(page, customers);
        page->resize(size);
        page->show();
        // Shown, and no turn of the loop yet: no form, and the caption of the stored type.
        QVERIFY(!page->form_scroll->widget());
        QCOMPARE(page->generate_btn->text(), s("生成合同"));
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTRY_VERIFY(page->form_scroll->widget());
        QTRY_VERIFY(page->header_read());
        QCOMPARE(page->contract_number()->text(), whole.contract_number()->text());
        QVERIFY(!page->contract_number()->isReadOnly());
        QCOMPARE(page->company_combo->currentText(), s("杭州华丰机电有限公司"));
        QTRY_COMPARE(page->splitter->sizes(), whole.splitter->sizes());
        QCOMPARE(page->form_scroll->minimumWidth(), whole.form_scroll->minimumWidth());
        QTRY_COMPARE(page->form_panes->tabbed(), tabbed);
        QCOMPARE(whole.form_panes->tabbed(), tabbed);
        if (!tabbed)
            QTRY_COMPARE(page->form_panes->splitter()->sizes(), whole.form_panes->splitter()->sizes());
        QCOMPARE(page->template_combo()->currentData().toString(), QStringLiteral("builtin"));
        QVERIFY(page->_empty_hint->isVisibleTo(page));
    }

    // What reaches the page before its form is built (right after it is made or first shown)
    // finds the whole page: a generation, the stored preferences, the window's calls after a
    // settings dialog, a cleared contract, a theme switch.
    void asked_before_the_form_is_built_data()
    {
        QTest::addColumn<QString>("what");
        for (const char* what : {"generation", "stored preferences", "after the settings dialogs", "new contract",
                                 "theme switch", "terms tab"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }
    void asked_before_the_form_is_built()
    {
        QFETCH(QString, what);
        delete page;
        page = nullptr;
        customers->load_customers();
        QSettings prefs(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
        if (what == QLatin1String("generation")) {
            prefs.setValue(QStringLiteral("seal_enabled"), false);
            prefs.setValue(QStringLiteral("image_pdf"), false);
        } else if (what == QLatin1String("stored preferences")) {
            prefs.setValue(QStringLiteral("doc_type"), 1);
            prefs.setValue(QStringLiteral("seal_enabled"), false);
            prefs.setValue(QStringLiteral("seal_pages"), seal_layout::PAGES_ALL);
            prefs.setValue(QStringLiteral("seal_width_mm"), 50.0);
        }
        prefs.sync();
        if (what == QLatin1String("theme switch")) {
            qApp->setPalette(get_theme_palette("dark"));
            qApp->setStyleSheet(get_global_qss("dark", 10));
        }
        const auto light_again = qScopeGuard([] {
            qApp->setPalette(get_theme_palette("light"));
            qApp->setStyleSheet(get_global_qss("light", 10));
        });
        page = new ContractTab(docs);
        page_links::link_customers(page, customers);
        page->resize(1500, 900);
        const auto not_built = [this] { return !page->form_scroll->widget(); };
        QVERIFY(not_built());
        if (what == QLatin1String("generation")) {
            page->products->take(make_rows(store().load_products()));
            page->company_combo->lineEdit()->setText(s("杭州华丰机电有限公司"));
            choose_customer(s("宁波永立五金有限公司"));
            pick(s("膨胀螺丝"));
            QVERIFY(page->generate_contract());
            wait_generation();
            QCOMPARE(docs->last().number, QStringLiteral("SC-%1-001").arg(today8()));
            QCOMPARE(docs->last().add_seal, std::optional<bool>(false));
            QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-002").arg(today8()));
        } else if (what == QLatin1String("stored preferences")) {
            page->show();
            QCOMPARE(page->generate_btn->text(), s("生成报价单"));   // before the form, already
            QVERIFY(not_built());
            QTRY_VERIFY(!not_built());
            QVERIFY(page->doc_type_quote()->isChecked());
            QCOMPARE(page->generate_btn->text(), s("生成报价单"));
            QVERIFY(!page->seal_check()->isChecked());
            QVERIFY(!page->seal_pages_combo()->isEnabled());
            QCOMPARE(page->seal_pages_combo()->currentData().toString(), seal_layout::PAGES_ALL);
            QCOMPARE(page->seal_width_spin()->value(), 50.0);
        } else if (what == QLatin1String("after the settings dialogs")) {
            docs->templates = QList<QPair<QString, QString>>{{QStringLiteral("builtin"), s("内置默认")},
                                                             {QStringLiteral("A"), s("店铺合同模板")}};
            page->update_company_combo();
            page->refresh_template_options();
            page->calculate_total();
            QCOMPARE(page->template_combo()->count(), 2);
            QCOMPARE(page->company_combo->currentText(), s("杭州华丰机电有限公司"));
            QCOMPARE(page->service_fee_row_amount()->text(), page->service_fee_label->text());
        } else if (what == QLatin1String("new contract")) {
            page->show();
            page->clear_contract();
            QCOMPARE(page->delivery_date()->text(), s("款到14天内"));
            QCOMPARE(page->sign_date()->date(), clock_today());
            QTRY_VERIFY(page->header_read());
            QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-001").arg(today8()));
        } else if (what == QLatin1String("terms tab")) {
            // A laptop's window: the terms' tab, brought forward at once, shows the whole form.
            page->resize(1340, 660);
            page->show();
            QTRY_VERIFY(page->form_panes->tabbed());
            page->form_panes->tabs()->setCurrentWidget(page->form_scroll);
            QVERIFY(!not_built());
            QTRY_VERIFY(page->form_scroll->height() > 0);
            QTRY_VERIFY(page->form_scroll->widget()->height() >= page->form_scroll->widget()->minimumSizeHint().height());
            QVERIFY(page->contract_number()->isVisibleTo(page));
        } else {
            // Built after the switch: its boxes look as those the switch restyled.
            page->show();
            QVERIFY(QTest::qWaitForWindowExposed(page));
            QTRY_VERIFY(!not_built());
            QTRY_VERIFY(page->header_read());
            QCoreApplication::processEvents();
            const auto background = [](QWidget* box) {
                return box->grab().toImage().pixelColor(box->width() - 8, box->height() / 2);
            };
            QCOMPARE(background(page->delivery_date()), background(page->product_search));
            QVERIFY(background(page->delivery_date()).lightness() < 128);   // dark
        }
        QVERIFY(!not_built());
    }

    // A generation pressed before the number has landed waits for it (the store held by another
    // program for a while meanwhile) and prints the store's number, never a guess.
    void generate_right_after_entry_waits_for_the_number_data()
    {
        QTest::addColumn<bool>("held");       // another program holds the store as the page is built
        QTest::addColumn<bool>("let_go");     // and lets go while the generation waits
        QTest::newRow("store free") << false << false;
        QTest::newRow("store held for a while") << true << true;
        QTest::newRow("store held throughout") << true << false;
    }
    void generate_right_after_entry_waits_for_the_number()
    {
        QFETCH(bool, held);
        QFETCH(bool, let_go);
        delete page;
        page = nullptr;
        const QString path = QDir(docs->get_output_folder()).filePath(QStringLiteral("earlier.xlsx"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        store().index_document(path, QStringLiteral("contract"));
        const QString number = QStringLiteral("SC-%1-002").arg(today8());
        customers->load_customers();
        const RowList catalogue = make_rows(store().load_products());
        std::optional<vnk_test::HeldDatabase> other;
        if (held)
            other.emplace(store().db_file);
        page = new ContractTab(docs);
        page_links::link_customers(page, customers);
        page->resize(1500, 900);
        page->products->take(catalogue);
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        page->company_combo->lineEdit()->setText(s("杭州华丰机电有限公司"));
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        QVERIFY(!page->header_read());
        if (held && !let_go) {
            // Still held when the read gives up: no number is guessed, nothing is generated.
            vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
            QVERIFY(!page->generate_contract());
            QCOMPARE(messages(), QStringList{s("合同编号和公司信息没能读出来，这次没有生成：数据库正被其他程序占用，请稍后再试")});
            QVERIFY(docs->generated.isEmpty());
            QVERIFY(page->contract_number()->text().isEmpty());
            QVERIFY(!page->contract_number()->isReadOnly());
            // Once the store is free, the next press reads the number and generates with it.
            other.reset();
        } else if (held) {
            // The other program lets go while the generation waits behind its box.
            QTimer::singleShot(300, page, [&other] { other.reset(); });
        }
        const qsizetype told = messages().size();
        QVERIFY(page->generate_contract());
        QVERIFY(!other);
        wait_generation();
        QCOMPARE(messages().size(), told);
        QCOMPARE(docs->last().number, number);
        QCOMPARE(XlsxWorkbook::load(docs->last_result().workbook).sheet(0).value(6, 6).to_string(), s("合同编号：") + number);
        // The next number follows the one printed.
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-003").arg(today8()));
    }

    // A number the store cannot check (another program holds it when the generation is pressed)
    // is never printed: the check waits off the window's thread and the generation is refused
    // with the reason; once the store is free the same press generates.
    void number_that_cannot_be_checked_is_not_printed()
    {
        customers->load_customers();
        page->products->take(make_rows(store().load_products()));
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        page->company_combo->lineEdit()->setText(s("杭州华丰机电有限公司"));
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        QTRY_VERIFY(page->header_read());
        const QString number = page->contract_number()->text();
        QVERIFY(!number.isEmpty());
        {
            vnk_test::HeldDatabase other(store().db_file);
            bool served = false;
            QTimer::singleShot(0, page, [&] { served = true; });
            vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
            QVERIFY(!page->generate_contract());
            QVERIFY(served);   // the window's loop turned while the store was asked
        }
        QCOMPARE(messages().size(), 1);
        QCOMPARE(messages().last(), s("合同编号没能核对，这次没有生成：数据库正被其他程序占用，请稍后再试"));
        QVERIFY(docs->generated.isEmpty());
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(docs->last().number, number);
    }

    // After a generation the next number is read on a worker: another program holding the store
    // meanwhile holds the window up for nothing (no statement on its thread, its loop keeps
    // turning, the box says the number is being read), and once the store is free the number is
    // the first not given before; a generation pressed meanwhile waits for it.
    void next_number_read_on_a_worker_data()
    {
        QTest::addColumn<bool>("generate_meanwhile");
        QTest::newRow("store freed") << false;
        QTest::newRow("generation pressed while held") << true;
    }
    void next_number_read_on_a_worker()
    {
        QFETCH(bool, generate_meanwhile);
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        // Another document already carries the number after the one printed next.
        const QString taken = QDir(docs->get_output_folder()).filePath(QStringLiteral("taken.xlsx"));
        QFile f(taken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        store().index_document(taken, QStringLiteral("quote"), std::nullopt, {}, QStringLiteral("SC-%1-002").arg(today8()));
        const QString printed = page->contract_number()->text();
        QCOMPARE(printed, QStringLiteral("SC-%1-001").arg(today8()));
        QVERIFY(page->generate_contract());
        QTRY_VERIFY_WITH_TIMEOUT(!page->is_generating(), 20000);
        QTRY_VERIFY(!page->_number_read.running());
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-003").arg(today8()));

        // The next one, advanced while the store is held.
        std::optional<vnk_test::HeldDatabase> other;
        other.emplace(store().db_file);
        vnk_test::StatementLog log;
        page->increment_contract_number();
        QVERIFY(page->_number_read.running());
        QVERIFY(page->contract_number()->isReadOnly());
        QCOMPARE(page->contract_number()->placeholderText(), s("正在读取编号…"));
        int turns = 0;
        QTimer turning;
        connect(&turning, &QTimer::timeout, this, [&turns] { ++turns; });
        turning.start(5);
        QVERIFY(QTest::qWaitFor([&] { return turns >= 10; }));
        QVERIFY(page->_number_read.running());   // still held
        QVERIFY2(log.gui_thread_statements().isEmpty(), qPrintable(log.gui_thread_statements().join(QLatin1Char('\n'))));
        if (generate_meanwhile) {
            // The press waits behind its box for the number; the other program lets go meanwhile.
            choose_customer(s("宁波永立五金有限公司"));
            pick(s("膨胀螺丝"));
            QTimer::singleShot(200, this, [&other] { other.reset(); });
            QVERIFY(page->generate_contract());
            QVERIFY(!other);
            QTRY_VERIFY_WITH_TIMEOUT(!page->is_generating(), 20000);
            QCOMPARE(docs->last().number, QStringLiteral("SC-%1-004").arg(today8()));
            QTRY_VERIFY(!page->_number_read.running());
            QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-005").arg(today8()));
        } else {
            other.reset();
            QTRY_VERIFY(!page->_number_read.running());
            QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-004").arg(today8()));
        }
        QVERIFY(!page->contract_number()->isReadOnly());
        QVERIFY(messages().isEmpty());
    }

    void fresh_page()
    {
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-001").arg(today8()));
        QCOMPARE(page->generate_btn->text(), s("生成合同"));
        QCOMPARE(page->delivery_date()->text(), s("款到14天内"));
        QCOMPARE(page->payment_method()->currentText(), s("款到发货"));
        QCOMPARE(page->customer_combo->toolTip(), s("输入名称 / 拼音搜索甲方；下拉最多列出 200 条"));
        QCOMPARE(page->company_combo->currentText(), s("杭州华丰机电有限公司"));   // the default company
        // The catalogue is read when the page is first shown, not while the window starts.
        QCOMPARE(page->product_model->rowCount(), 0);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTRY_COMPARE(page->product_model->rowCount(), 4);   // read on a worker
        QCOMPARE(page->_product_reads_started, 1);
        QVERIFY(!page->_product_read.running());
        // A new page has not calculated yet: every amount shows its first text.
        QCOMPARE(page->contract_amount_label->text(), s("0.00 元"));
        QCOMPARE(page->service_fee_label->text(), s("0.00 元"));
        // First start: seal and image-only PDF on (both follow convert_to_pdf), positioning on.
        QVERIFY(page->seal_check()->isChecked());
        QVERIFY(page->image_pdf_check()->isChecked());
        QVERIFY(page->seal_preview_check()->isChecked());
        QCOMPARE(page->seal_position_combo()->currentData().toString(), QStringLiteral("right-bottom"));
        QCOMPARE(page->seal_margin_x_spin()->value(), 28.0);
        QCOMPARE(page->seal_margin_y_spin()->value(), 28.0);
        QCOMPARE(page->seal_width_spin()->value(), 42.0);
        QCOMPARE(page->seal_pages_combo()->currentText(), s("仅落款页"));
        QCOMPARE(page->template_combo()->currentData().toString(), QStringLiteral("builtin"));
        QVERIFY(page->_empty_hint->isVisibleTo(page));
        // Only the generate button is the page's main action.
        int primaries = 0;
        for (QPushButton* b : page->findChildren<QPushButton*>())
            primaries += b->property("type").toString() == QStringLiteral("primary");
        QCOMPARE(primaries, 1);
    }

    // ---- lines ----

    void adding_and_merging_lines()
    {
        QMainWindow window;
        auto* bar = new QStatusBar;
        window.setStatusBar(bar);
        window.setCentralWidget(page);
        pick(s("不锈钢六角螺栓"));   // M8X80 (first of that name in the catalogue)
        pick(s("不锈钢六角螺栓"));
        QCOMPARE(lines()->rowCount(), 1);
        QCOMPARE(cell(0, ITEM_COL_QTY), QStringLiteral("2"));
        QCOMPARE(cell(0, ITEM_COL_AMOUNT), QStringLiteral("25.00"));
        QCOMPARE(bar->currentMessage(), s("「不锈钢六角螺栓」已在合同中，数量 1 → 2"));
        QVERIFY(!page->_empty_hint->isVisibleTo(page));

        // Same name, another merchant code: another article, another line.
        page->add_to_contract(page->product_model->index(2, 0));
        QCOMPARE(lines()->rowCount(), 2);
        QCOMPARE(cell(1, 1), QStringLiteral("M8X100"));
        QCOMPARE(page->items_count_label->text(), s("(2件商品)"));

        // At the limit the line stays and a warning toast says so.
        lines()->item(0, ITEM_COL_QTY)->setText(QStringLiteral("99999"));
        pick(s("不锈钢六角螺栓"));
        QCOMPARE(cell(0, ITEM_COL_QTY), QStringLiteral("99999"));
        QVERIFY(toasts().contains(s("「不锈钢六角螺栓」数量已达上限 99999")));

        // A product priced 0.00 is added with quantity 1 and amount 0.00 after the price warning.
        pick(s("赠品"));
        QCOMPARE(messages(), QStringList{s("批发价必须大于0")});
        QCOMPARE(cell(2, ITEM_COL_PRICE), QStringLiteral("0.00"));
        QCOMPARE(cell(2, ITEM_COL_QTY), QStringLiteral("1"));
        QCOMPARE(cell(2, ITEM_COL_AMOUNT), QStringLiteral("0.00"));
        page->setParent(nullptr);
    }

    void cell_repairs_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("price");      // line set up with this price ...
        QTest::addColumn<QString>("quantity");   // ... and quantity before the edit
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("price_after");
        QTest::addColumn<QString>("quantity_after");
        QTest::addColumn<QString>("amount_after");
        QTest::newRow("price letters") << ITEM_COL_PRICE << "12.50" << "2" << "abc" << s("请输入有效的数值！") << "12.50"
                                       << "2" << "25.00";
        QTest::newRow("price zero") << ITEM_COL_PRICE << "12.50" << "2" << "0" << s("批发价必须大于0") << "12.50"
                                    << "2" << "25.00";
        QTest::newRow("price negative") << ITEM_COL_PRICE << "0.01" << "1" << "-3" << s("批发价必须大于0") << "0.01"
                                        << "1" << "0.01";
        // A price is checked in the cents the line keeps: 0.004 is a price of 0.00, 0.005 one of 0.01.
        QTest::newRow("price rounding to zero") << ITEM_COL_PRICE << "12.50" << "2" << "0.004" << s("批发价必须大于0")
                                                << "12.50" << "2" << "25.00";
        QTest::newRow("price rounding to zero, four places") << ITEM_COL_PRICE << "12.50" << "2" << "0.0049"
                                                             << s("批发价必须大于0") << "12.50" << "2" << "25.00";
        QTest::newRow("negative price rounding to zero") << ITEM_COL_PRICE << "12.50" << "2" << "-0.004" << s("批发价必须大于0")
                                                         << "12.50" << "2" << "25.00";
        QTest::newRow("price rounding up to a cent") << ITEM_COL_PRICE << "12.50" << "3" << "0.005" << QString() << "0.01"
                                                     << "3" << "0.03";
        // 8.3333 shows as the 8.33 it prints; over 3 pieces the amount 24.99, as the workbook will.
        QTest::newRow("price repaired, amount follows") << ITEM_COL_PRICE << "8.3333" << "3" << "x" << s("请输入有效的数值！")
                                                        << "8.33" << "3" << "24.99";
        QTest::newRow("quantity zero") << ITEM_COL_QTY << "12.00" << "2" << "0" << s("数量必须大于0") << "12.00" << "2"
                                       << "24.00";
        QTest::newRow("quantity letters") << ITEM_COL_QTY << "10.00" << "2.5" << "two" << s("请输入有效的数值！")
                                          << "10.00" << "2.5" << "25.00";
        QTest::newRow("quantity fractional kept") << ITEM_COL_QTY << "12.50" << "1" << "2.7" << QString() << "12.50"
                                                  << "2.7" << "33.75";
        // What the cell shows is what the documents print: a price in cents, a quantity in its one form.
        QTest::newRow("price typed with more decimals") << ITEM_COL_PRICE << "12.50" << "3" << "0.145" << QString()
                                                        << "0.15" << "3" << "0.45";
        QTest::newRow("quantity typed with trailing zeros") << ITEM_COL_QTY << "12.50" << "1" << "2.500" << QString()
                                                            << "12.50" << "2.5" << "31.25";
        // A quantity is kept by the quantity rule of stock and documents (three decimals of the
        // binary value): 0.0025 lies above its half, so 0.003, as the stock and the print show it.
        QTest::newRow("quantity by the quantity rule") << ITEM_COL_QTY << "12.50" << "1" << "0.0025" << QString()
                                                       << "12.50" << "0.003" << "0.04";
        // An exponent or a value beyond the line's range is refused with its reason; the line
        // keeps what it had.
        QTest::newRow("price with an exponent") << ITEM_COL_PRICE << "12.50" << "2" << "1e3"
                                                << s("批发价请直接输入数字，不支持科学计数法（如 1e3）") << "12.50" << "2" << "25.00";
        QTest::newRow("price beyond the range") << ITEM_COL_PRICE << "12.50" << "2" << "10000000"
                                                << s("批发价不能超过 9999999.99") << "12.50" << "2" << "25.00";
        QTest::newRow("price beyond the money rule") << ITEM_COL_PRICE << "12.50" << "2"
                                                     << "1000000000000000000000000000000" << s("批发价不能超过 9999999.99")
                                                     << "12.50" << "2" << "25.00";
        QTest::newRow("price at the limit") << ITEM_COL_PRICE << "12.50" << "2" << "9999999.99" << QString()
                                            << "9999999.99" << "2" << "19999999.98";
        QTest::newRow("quantity with an exponent") << ITEM_COL_QTY << "10.00" << "2" << "1E3"
                                                   << s("数量请直接输入数字，不支持科学计数法（如 1e3）") << "10.00" << "2" << "20.00";
        QTest::newRow("quantity beyond the range") << ITEM_COL_QTY << "10.00" << "2" << "100000"
                                                   << s("数量不能超过 99999") << "10.00" << "2" << "20.00";
        // Commas as every box reads them: a decimal comma, thousands; others are told, not dropped.
        QTest::newRow("quantity with a decimal comma") << ITEM_COL_QTY << "10.00" << "2" << "12,5" << QString()
                                                       << "10.00" << "12.5" << "125.00";
        QTest::newRow("quantity with a thousands comma") << ITEM_COL_QTY << "10.00" << "2" << "1,200" << QString()
                                                         << "10.00" << "1200" << "12000.00";
        QTest::newRow("price with a decimal comma") << ITEM_COL_PRICE << "10.00" << "2" << s("12，50") << QString()
                                                    << "12.50" << "2" << "25.00";
        QTest::newRow("quantity with unclear commas") << ITEM_COL_QTY << "10.00" << "2" << "1,2,3"
                                                      << s("「1,2,3」看不出是多少：逗号只能当小数点（12,5）或千位分隔（1,200）")
                                                      << "10.00" << "2" << "20.00";
    }
    void cell_repairs()
    {
        QFETCH(int, column);
        QFETCH(QString, price);
        QFETCH(QString, quantity);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, price_after);
        QFETCH(QString, quantity_after);
        QFETCH(QString, amount_after);
        pick(s("膨胀螺丝"));
        edit_cell(0, ITEM_COL_PRICE, price);
        edit_cell(0, ITEM_COL_QTY, quantity);
        edit_cell(0, column, typed);
        QCOMPARE(messages(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(cell(0, ITEM_COL_PRICE), price_after);
        QCOMPARE(cell(0, ITEM_COL_QTY), quantity_after);
        QCOMPARE(cell(0, ITEM_COL_AMOUNT), amount_after);
        // The subtotal is the line, and the line reads back as it shows.
        QCOMPARE(page->total_amount_label->text(), amount_after + s(" 元"));
        const auto [items, errors] = page->collect_items_from_table();
        QVERIFY(errors.isEmpty());
        QCOMPARE(fmt(items[0].amount), amount_after);
        QCOMPARE(value_text(items[0].quantity), quantity_after);
    }

    // A catalogue price beyond what a line takes is refused with a hint, never the crash box.
    void catalogue_price_beyond_the_range()
    {
        store_products({product(s("大型设备"), s("DX-1"), s("12000000"))});
        make_page();
        pick(s("大型设备"));
        QCOMPARE(messages(), (QStringList{s("「大型设备」的价格 12000000.00 超出可用范围（最高 9999999.99），请先在商品资料中改正。")}));
        QCOMPARE(lines()->rowCount(), 0);
        QCOMPARE(page->contract_amount_label->text(), s("0.00 元"));
    }

    void quantity_typed_in_the_cell()
    {
        // Through the real editor: double-click opens it on the quantity, not the line dialog.
        page->show();
        QApplication::setActiveWindow(page);
        QVERIFY(QTest::qWaitForWindowActive(page));
        pick(s("不锈钢六角螺栓"));
        // The user selects the quantity and types over it; Enter commits.
        lines()->setFocus();
        lines()->setCurrentCell(0, ITEM_COL_QTY);
        QTest::keyClick(lines(), Qt::Key_F2);
        QTRY_VERIFY(lines()->viewport()->findChild<QLineEdit*>());
        QVERIFY(!QApplication::activeModalWidget());
        QLineEdit* editor = lines()->viewport()->findChild<QLineEdit*>();
        QCOMPARE(editor->selectedText(), QStringLiteral("1"));   // a number cell opens all selected
        QTest::keyClicks(editor, QStringLiteral("2.5"));
        QCOMPARE(editor->text(), QStringLiteral("2.5"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(cell(0, ITEM_COL_QTY), QStringLiteral("2.5"));
        QCOMPARE(cell(0, ITEM_COL_AMOUNT), QStringLiteral("31.25"));
        // Freight follows the weight of 2.5 pieces of 0.05 kg: the first kilogram.
        QCOMPARE(page->freight_input()->value(), 15.0);
    }

    void line_dialog()
    {
        pick(s("不锈钢六角螺栓"));
        pick(s("膨胀螺丝"));
        // A double-click on the name opens the dialog; name and code never change there.
        on_dialog<ItemEditDialog>([](ItemEditDialog* d) {
            vnk_test::probe(d).unit_combo->setEditText(QStringLiteral("套"));
            vnk_test::probe(d).price_spin->setValue(9.99);
            vnk_test::probe(d).quantity_spin->setValue(4.5);
            d->accept();
        });
        page->on_contract_item_double_clicked(lines()->model()->index(1, 0));
        QCOMPARE(cell(1, 0), s("膨胀螺丝"));
        QCOMPARE(cell(1, 2), s("套"));
        QCOMPARE(cell(1, ITEM_COL_PRICE), QStringLiteral("9.99"));
        QCOMPARE(cell(1, ITEM_COL_QTY), QStringLiteral("4.5"));
        QCOMPARE(cell(1, ITEM_COL_AMOUNT), QStringLiteral("44.96"));   // ROUND(9.99*4.5,2)
        QCOMPARE(page->total_amount_label->text(), s("57.46 元"));
        // Amount column and the in-cell columns open no dialog.
        page->on_contract_item_double_clicked(lines()->model()->index(1, ITEM_COL_AMOUNT));
        page->on_contract_item_double_clicked(lines()->model()->index(1, ITEM_COL_QTY));
        QVERIFY(!QApplication::activeModalWidget());
        // Nothing selected: edit and remove say so.
        lines()->clearSelection();
        page->edit_contract_item();
        page->remove_contract_item();
        QCOMPARE(messages(), (QStringList{s("请先选择一个商品！"), s("请先选择一个商品！")}));
        // Remove takes the first selected row only.
        lines()->selectRow(0);
        page->remove_contract_item();
        QCOMPARE(lines()->rowCount(), 1);
        QCOMPARE(cell(0, 0), s("膨胀螺丝"));
        page->clear_contract_items();
        QCOMPARE(lines()->rowCount(), 0);
        QVERIFY(page->_empty_hint->isVisibleTo(page));
    }

    // The line dialog opens at once while another program holds the database: the registered
    // units are read on a worker and join the list once they come, keeping what was typed.
    void line_dialog_opens_while_the_database_is_held()
    {
        pick(s("膨胀螺丝"));
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("INSERT INTO product_units (name) VALUES (?)"), {s("托盘")}); });
        vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
        const vnk_test::HeldLineDialog seen = vnk_test::open_line_dialog_held(store().db_file, s("托盘"), s("箱子"), [&] {
            page->on_contract_item_double_clicked(lines()->model()->index(0, 0));
        });
        QVERIFY2(seen.on_window_thread.isEmpty(), qPrintable(seen.on_window_thread.join('\n')));
        QVERIFY(seen.loading);
        QVERIFY(seen.served);
        QVERIFY(seen.landed);
        QCOMPARE(cell(0, 2), s("箱子"));
    }

    void reading_the_lines()
    {
        pick(s("不锈钢六角螺栓"));
        pick(s("膨胀螺丝"));
        pick(s("赠品"));
        {
            const QSignalBlocker block(lines());
            lines()->item(1, 0)->setText(QStringLiteral(" "));          // empty name: left out
            lines()->item(2, ITEM_COL_AMOUNT)->setText(QString());   // third row: no amount
        }
        prompt->answer(QVariant());
        const auto [items, errors] = page->collect_items_from_table();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].name, s("不锈钢六角螺栓"));
        QCOMPARE(items[0].model, QStringLiteral("M8X80"));
        QCOMPARE(items[0].weight, 0.05);
        QVERIFY(!items[0].product_id);
        QCOMPARE(errors, QStringList{s("第 3 行：批发价/数量/小计必须是数字")});
    }

    // ---- totals ----

    void totals_data()
    {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("total");   // with a freight of 25.00 typed by hand
        QTest::newRow("fee rounds half away on the decimal text") << "1500.05" << "150.01 元" << "1675.06 元";
        QTest::newRow("ten percent") << "1234.56" << "123.46 元" << "1383.02 元";
        QTest::newRow("minimum wins") << "333.35" << "50.00 元" << "408.35 元";
    }
    void totals()
    {
        QFETCH(QString, price);
        QFETCH(QString, fee);
        QFETCH(QString, total);
        pick(s("膨胀螺丝"));
        edit_cell(0, ITEM_COL_PRICE, price);
        vnk_test::retype(page->freight_input(), QStringLiteral("25"));
        QCOMPARE(page->total_amount_label->text(), price + s(" 元"));
        QCOMPARE(page->service_fee_label->text(), fee);
        QCOMPARE(page->service_fee_row_amount()->text(), fee);
        QCOMPARE(page->contract_amount_label->text(), total);
        QVERIFY(page->_freight_manual);
        QCOMPARE(page->freight_estimate_label()->text(), s("模板预估 15.00 元"));
    }

    // The page's money boxes read commas as written: one before two digits is a decimal comma,
    // commas before groups of three separate thousands.
    void money_boxes_read_commas_as_written_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        for (const char* box : {"deposit", "minimum fee", "rate", "freight"})
            QTest::addRow("%s, decimal comma", box) << QString::fromLatin1(box) << "12,50" << 12.5;
        for (const char* box : {"deposit", "minimum fee", "freight"})
            QTest::addRow("%s, thousands", box) << QString::fromLatin1(box) << "1,200" << 1200.0;
    }
    void money_boxes_read_commas_as_written()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QDoubleSpinBox* spin = box == "deposit"       ? page->deposit_spin()
                               : box == "minimum fee" ? page->min_service_fee()
                               : box == "rate"        ? page->service_fee_rate()
                                                      : page->freight_input();
        vnk_test::retype(spin, typed);
        QCOMPARE(spin->value(), value);
    }

    void empty_contract_and_fee_switch()
    {
        page->calculate_total();
        QCOMPARE(page->items_count_label->text(), s("(0件商品)"));
        QCOMPARE(page->service_fee_label->text(), s("50.00 元"));
        QCOMPARE(page->contract_amount_label->text(), s("50.00 元"));
        QCOMPARE(page->freight_estimate_label()->text(), QString());
        page->service_fee_type()->setCurrentText(s("加工费"));
        QCOMPARE(page->service_fee_name_label->text(), s("加工费："));
        page->service_fee_enabled()->setChecked(false);
        QCOMPARE(page->service_fee_label->text(), s("0.00 元"));
        QCOMPARE(page->contract_amount_label->text(), s("0.00 元"));
        QVERIFY(page->service_fee_rate()->isEnabled());
        page->min_service_fee()->setValue(0);
        QCOMPARE(page->min_service_fee()->text(), s("可手动输入任意数字"));
        QCOMPARE(page->min_service_fee()->property("emptyHint").toBool(), true);
        QCOMPARE(page->service_fee_rate()->property("emptyHint").toBool(), false);
    }

    void freight_estimate_data()
    {
        QTest::addColumn<QString>("quantity");   // of a product weighing 0.5 kg
        QTest::addColumn<double>("freight");
        QTest::addColumn<QString>("hint");
        QTest::newRow("half a kilogram") << "1" << 15.0 << s("按重量估算");
        QTest::newRow("first kilogram") << "2" << 15.0 << s("按重量估算");
        // A freight re-estimated under the user's eyes says so, with what it was.
        QTest::newRow("just over") << "2.02" << 20.0 << s("已按重量重新估算（原 15.00 元）");
        QTest::newRow("2.3 kg") << "4.6" << 25.0 << s("已按重量重新估算（原 15.00 元）");
    }
    void freight_estimate()
    {
        QFETCH(QString, quantity);
        QFETCH(double, freight);
        QFETCH(QString, hint);
        store_products({product(s("铸铁阀门"), s("FM-1"), s("100.00"), 0.5)});
        page->update_product_table();
        pick(s("铸铁阀门"));
        edit_cell(0, ITEM_COL_QTY, quantity);
        QCOMPARE(page->freight_input()->value(), freight);
        QCOMPARE(page->freight_estimate_label()->text(), hint);
        QVERIFY(!page->_freight_manual);
    }

    void free_shipping_threshold()
    {
        ConfigManager().set_setting(QStringLiteral("Shipping"), QStringLiteral("free_shipping_threshold"),
                                    QStringLiteral("1000"));
        store_products({product(s("铸铁阀门"), s("FM-1"), s("999.99"), 2.3), product(s("垫片"), s("DP"), s("0.01"))});
        page->update_product_table();
        pick(s("铸铁阀门"));
        QVERIFY(!page->free_shipping_check()->isChecked());
        QCOMPARE(page->freight_label->text(), s("25.00 元"));
        pick(s("垫片"));   // 1000.00: free shipping comes on by itself
        QVERIFY(page->free_shipping_check()->isChecked());
        QVERIFY(!page->freight_input()->isEnabled());
        QCOMPARE(page->freight_label->text(), s("包邮"));
        QCOMPARE(page->freight_estimate_label()->text(), QString());
        QCOMPARE(page->contract_amount_label->text(), s("1100.00 元"));
        // Below the threshold again: the tick stays.
        lines()->selectRow(1);
        page->remove_contract_item();
        QVERIFY(page->free_shipping_check()->isChecked());
        // Unticked by the user: the freight comes back and the threshold stays off until cleared.
        page->free_shipping_check()->setChecked(false);
        QVERIFY(page->freight_input()->isEnabled());
        QCOMPARE(page->freight_input()->value(), 25.0);
        pick(s("垫片"));
        QVERIFY(!page->free_shipping_check()->isChecked());
        QCOMPARE(page->contract_amount_label->text(), s("1125.00 元"));
        page->clear_contract();
        pick(s("铸铁阀门"));
        pick(s("垫片"));
        QVERIFY(page->free_shipping_check()->isChecked());
        ConfigManager().set_setting(QStringLiteral("Shipping"), QStringLiteral("free_shipping_threshold"),
                                    QStringLiteral("0"));
    }

    // ---- header ----

    void contract_numbers_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("next") << "SC-20250301-001" << "SC-20250301-002";
        QTest::newRow("carry") << "SC-20250301-009" << "SC-20250301-010";
        QTest::newRow("beyond three digits") << "SC-20250301-999" << "SC-20250301-1000";
        QTest::newRow("padded") << "SC-20250301-7" << "SC-20250301-008";
        QTest::newRow("any prefix") << "ABC-X-12" << "ABC-X-013";
        QTest::newRow("two parts") << "SC20250301-001" << "SC20250301-001";
        QTest::newRow("four parts") << "HT-2025-03-001" << "HT-2025-03-001";
        QTest::newRow("not a number") << "SC-20250301-A01" << "SC-20250301-A01";
        QTest::newRow("empty") << "" << "";
        // A sequence that cannot be followed is none: never a negative number.
        QTest::newRow("the largest sequence") << "SC-20250301-9223372036854775807" << "SC-20250301-9223372036854775807";
    }
    void contract_numbers()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        page->contract_number()->setText(before);
        advance_number();
        QCOMPARE(page->contract_number()->text(), after);
    }

    void numbers_do_not_repeat_after_a_restart()
    {
        // Two documents generated today (their workbooks and PDFs indexed), then the program restarts.
        for (const char* name : {"a.xlsx", "a.pdf", "b.xlsx"}) {
            const QString path = QDir(docs->get_output_folder()).filePath(QLatin1String(name));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("x");
            f.close();
            store().index_document(path, QString::fromLatin1(name) == QLatin1String("b.xlsx") ? QStringLiteral("quote")
                                                                                           : QStringLiteral("contract"));
        }
        make_page();
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-003").arg(today8()));
        // A number typed back to today's first is advanced past the indexed ones.
        page->contract_number()->setText(QStringLiteral("SC-%1-001").arg(today8()));
        advance_number();
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-003").arg(today8()));
        QVERIFY(page->quote_valid_days()->minimum() == 1 && page->quote_valid_days()->maximum() == 90);
        // A deposit typed below zero stays as typed, and its hint says it cannot be so.
        vnk_test::retype(page->deposit_spin(), QStringLiteral("-5"));
        QCOMPARE(page->deposit_spin()->value(), -5.0);
        QLabel* hint = vnk_test::label_with_text(page, s("定金不能是负数"));
        QVERIFY(hint && !hint->isHidden());
    }

    // Every number printed is recorded with its files: a restart goes on after the highest one,
    // a number printed before is neither offered again nor generated a second time, and the
    // number on the page is the number on the document.
    void numbers_are_recorded_and_never_used_twice()
    {
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->doc_type_contract()->click();
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        const QString typed = QStringLiteral("SC-%1-041").arg(today8());
        page->contract_number()->setText(typed);
        QVERIFY(page->generate_contract());
        wait_generation();
        QVERIFY(messages().isEmpty());
        const GenerationResult r = docs->results.last();
        QVERIFY(!docs->last().random_suffix.has_value());
        QStringList recorded;
        for (const QVariantMap& row : store().list_documents())
            recorded << QFileInfo(row.value(QStringLiteral("path")).toString()).fileName() + QLatin1Char('=') +
                            row.value(QStringLiteral("number")).toString();
        recorded.sort();
        QStringList expected;
        for (const QString& path : {r.workbook, r.pdf})
            if (!path.isEmpty())
                expected << QFileInfo(path).fileName() + QLatin1Char('=') + typed;
        expected.sort();
        QCOMPARE(recorded, expected);
        QCOMPARE(XlsxWorkbook::load(r.workbook).sheet(0).value(6, 6).to_string(), s("合同编号：") + typed);

        // After a restart the next number follows the highest one printed.
        make_page();
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-042").arg(today8()));
        // Advancing a number of another form skips the ones printed.
        const QString other = QDir(docs->get_output_folder()).filePath(QStringLiteral("other.xlsx"));
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        store().index_document(other, QStringLiteral("contract"), std::nullopt, {}, QStringLiteral("HT-A-002"));
        page->contract_number()->setText(QStringLiteral("HT-A-001"));
        advance_number();
        QCOMPARE(page->contract_number()->text(), QStringLiteral("HT-A-003"));

        // Typed again, a printed number is refused before anything is written.
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->contract_number()->setText(typed);
        const qsizetype before = docs->generated.size();
        QVERIFY(!page->generate_contract());
        QCOMPARE(messages(), QStringList{s("合同编号「%1」已经用过，请换一个编号再生成。").arg(typed)});
        QCOMPARE(docs->generated.size(), before);
    }

    // A number pasted with blanks or hidden characters is the number it shows: printed before,
    // it is refused, also when an older release recorded it with a trailing blank; generated, it
    // is printed and recorded as it shows.
    void used_numbers_in_any_spelling_data() { vnk_test::hostile_text_rows(QStringLiteral("SC-20261218-010")); }
    void used_numbers_in_any_spelling()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const QString path = QDir(docs->get_output_folder()).filePath(QStringLiteral("old.xlsx"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(store().index_document(path, QStringLiteral("contract"), std::nullopt, {}, typed));
        QCOMPARE(vnk_test::query_value(store().db_file, QStringLiteral("SELECT number FROM documents")).toString(), stored);
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        vnk_test::paste_text(page->contract_number(), typed);
        QCOMPARE(page->contract_number()->text(), without_hidden(typed));
        const qsizetype before = docs->generated.size();
        QVERIFY(!page->generate_contract());
        QCOMPARE(messages(), QStringList{s("合同编号「%1」已经用过，请换一个编号再生成。").arg(stored)});
        QCOMPARE(docs->generated.size(), before);

        // Recorded with a trailing blank by an older release, typed without it.
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE documents SET number = ?"), {stored + QStringLiteral(" ")});
        });
        page->contract_number()->setText(stored);
        QVERIFY(!page->generate_contract());
        QCOMPARE(messages().size(), 2);

        // A number not printed before goes on the document as it shows.
        page->doc_type_contract()->click();
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        vnk_test::paste_text(page->contract_number(), QStringLiteral("\u202E SC-20261218-011\t"));
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(docs->generated.last().number, QStringLiteral("SC-20261218-011"));
        QCOMPARE(XlsxWorkbook::load(docs->results.last().workbook).sheet(0).value(6, 6).to_string(),
                 s("合同编号：SC-20261218-011"));
    }

    // A contract number follows the bill and purchase number rule: at most 40 characters, also
    // when a longer one is pasted.
    void contract_number_of_forty_characters()
    {
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        const QString wide = QString(45, QChar(0x5408));   // 合 × 45
        vnk_test::paste_text(page->contract_number(), wide);
        QCOMPARE(page->contract_number()->text(), wide.left(40));
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(docs->generated.last().number, wide.left(40));
    }

    // ---- parties ----

    void customer_search()
    {
        QList<Customer> many;
        for (int i = 0; i < 250; ++i)
            many << Customer{.name = QStringLiteral("宁波客户%1号").arg(i, 3, 10, QLatin1Char('0')), .contact = s("李会计")};
        many << Customer{.name = s("温州瓯海精工阀门厂"), .contact = s("林某")};
        many << Customer{.name = s("温州瓯海精工阀门厂"), .contact = s("第二家")};
        store_customers(many);
        customers->load_customers();   // customer_updated is not emitted by a load: refresh by hand
        page->update_customer_combo();
        QCOMPARE(page->customer_combo->count(), 200);
        page->customer_combo->lineEdit()->setText(s("宁波 李会计"));
        page->_filter_customer_combo();
        QCOMPARE(page->customer_combo->count(), 200);
        QCOMPARE(page->customer_combo->itemText(0), s("宁波客户000号"));
        page->customer_combo->lineEdit()->setText(QStringLiteral("WZOH"));   // pinyin initials, any case
        page->_filter_customer_combo();
        QCOMPARE(page->customer_combo->count(), 2);
        // The debounce: typing runs one filter 300 ms after the last key.
        page->customer_combo->lineEdit()->setText(s("永立"));
        QVERIFY(page->_customer_search_timer && page->_customer_search_timer->isActive());
        QTRY_COMPARE(page->customer_combo->count(), 1);
        QCOMPARE(page->customer_combo->lineEdit()->text(), s("永立"));
        QVERIFY(!page->_resolve_selected_customer());   // a part of a name resolves to nothing
        // A full name lists everyone; the second of two equal names wins only when picked.
        page->customer_combo->lineEdit()->setText(s("温州瓯海精工阀门厂"));
        page->_filter_customer_combo();
        QCOMPARE(page->customer_combo->count(), 200);
        QCOMPARE(page->_resolve_selected_customer()->contact, s("林某"));
        page->customer_combo->lineEdit()->setText(QStringLiteral("lmou"));
        page->_filter_customer_combo();
        page->customer_combo->lineEdit()->setText(s("第二家"));
        page->_filter_customer_combo();
        QCOMPARE(page->customer_combo->count(), 1);
        page->customer_combo->setCurrentIndex(0);
        page->_on_customer_activated(0);
        QCOMPARE(page->_resolve_selected_customer()->contact, s("第二家"));
        // Case matters for the exact name.
        page->customer_combo->lineEdit()->setText(s("宁波客户000号").toUpper() + QStringLiteral("x"));
        QVERIFY(!page->_resolve_selected_customer());
    }

    // The parties chosen for a contract are printed as the store holds them when it is made: a
    // customer or seller company changed after the choice (by another program, by this one) is
    // printed with its new details, and the second of two customers of one name stays the one
    // picked. One renamed or deleted meanwhile is said at once: the customer is chosen no more
    // (generation asks for a choice instead of printing the record as it was), the seller gives
    // way to the default company, which the note names.
    void chosen_parties_follow_the_store_data()
    {
        QTest::addColumn<QString>("party");    // "customer", "company"
        QTest::addColumn<QString>("change");   // "details", "renamed", "deleted"
        QTest::addColumn<bool>("elsewhere");   // another program, else this one's own write
        QTest::addColumn<bool>("twin");        // a second customer of the same name, picked
        QTest::newRow("customer's details, another program") << "customer" << "details" << true << false;
        QTest::newRow("customer's details, this program") << "customer" << "details" << false << false;
        QTest::newRow("picked twin's details") << "customer" << "details" << true << true;
        QTest::newRow("customer renamed") << "customer" << "renamed" << true << false;
        QTest::newRow("customer deleted") << "customer" << "deleted" << true << false;
        QTest::newRow("company's details, another program") << "company" << "details" << true << false;
        QTest::newRow("company renamed, another program") << "company" << "renamed" << true << false;
        QTest::newRow("company renamed, this program") << "company" << "renamed" << false << false;
        QTest::newRow("company deleted") << "company" << "deleted" << true << false;
    }
    void chosen_parties_follow_the_store()
    {
        QFETCH(QString, party);
        QFETCH(QString, change);
        QFETCH(bool, elsewhere);
        QFETCH(bool, twin);
        const QString buyer = s("宁波永立五金有限公司");
        const QString seller = s("温州瓯海精工阀门厂");   // not the default company
        if (twin)
            store_customers({Customer{.name = buyer, .contact = s("第二家")}});
        customers->load_customers();
        page->update_customer_combo();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        StoreFollow::shared().start(store());
        const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });

        // The buyer picked from the list (the second of two of one name), the seller typed in full.
        page->customer_combo->lineEdit()->setText(buyer);
        page->_filter_customer_combo();
        int at = -1;
        for (int i = 0; i < page->customer_combo->count(); ++i)
            if (page->customer_combo->itemText(i) == buyer)
                at = i;   // the last of that name
        QVERIFY(at >= 0);
        page->customer_combo->setCurrentIndex(at);
        page->_on_customer_activated(at);
        const qint64 buyer_id = *page->_resolve_selected_customer()->id;
        QCOMPARE(page->_resolve_selected_customer()->contact, twin ? s("第二家") : s("王经理"));
        page->company_combo->lineEdit()->setText(seller);
        QCOMPARE(page->_resolve_selected_company()->name, seller);
        const qint64 seller_id = *page->_resolve_selected_company()->id;
        pick(s("膨胀螺丝"));

        const QString table = party == "customer" ? QStringLiteral("customers") : QStringLiteral("companies");
        const qint64 id = party == "customer" ? buyer_id : seller_id;
        QString sql;
        if (change == "details")
            sql = QStringLiteral("UPDATE %1 SET contact = '李经理', phone = '0574-88886666', bank_account = '6222 0000 1111' "
                                 "WHERE id = %2");
        else if (change == "renamed")
            sql = QStringLiteral("UPDATE %1 SET name = name || '（新）' WHERE id = %2");
        else
            sql = QStringLiteral("DELETE FROM %1 WHERE id = %2");
        sql = sql.arg(table).arg(id);
        if (elsewhere) {
            Connection other = Connection::open(store().db_file);
            other.execute(sql);
            other.commit();
            StoreFollow::shared().look_now();
        } else if (party == "customer") {
            store().with_conn([&](Connection& c) { c.execute(sql); });
        } else {
            // The seller renamed in the company form's own way: the list stored whole.
            QList<Company> companies = store().load_companies();
            for (Company& c : companies)
                if (c.id == seller_id)
                    c.name += s("（新）");
            QVERIFY(store().save_companies(companies));
        }
        StoreFollow::shared().flush();
        // What the page offers now is what is stored.
        if (party == "customer") {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const auto& c : page->_all_customers)
                        if (c->id == buyer_id)
                            return change == "details" ? c->contact == s("李经理") : c->name != buyer;
                    return change != "details";
                }(),
                15000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    if (page->_header_read.running())
                        return false;
                    for (const auto& c : page->_all_companies)
                        if (c->id == seller_id)
                            return change == "details" ? c->contact == s("李经理") : c->name != seller;
                    return change != "details";
                }(),
                15000);
        }

        QComboBox* box = party == "customer" ? page->customer_combo : page->company_combo;
        if (change != "details") {
            QVERIFY2(!toasts().filter(s("已不在")).isEmpty(), qPrintable(toasts().join('|')));
            if (party == "company") {
                // The default company in its place, named by the note.
                QCOMPARE(box->currentText(), s("杭州华丰机电有限公司"));
                QVERIFY2(!toasts().filter(s("已改为默认公司「杭州华丰机电有限公司」")).isEmpty(), qPrintable(toasts().join('|')));
                return;
            }
            // The text typed stays; nothing is made under the record gone.
            QCOMPARE(box->currentText(), buyer);
            QVERIFY(!page->generate_contract());
            QVERIFY(!page->is_generating());
            QCOMPARE(messages().last(), s("请先在上方甲方框中搜索并选择客户公司！"));
            return;
        }
        QVERIFY(toasts().filter(s("已不在")).isEmpty());
        QVERIFY(page->generate_contract());
        wait_generation();
        const Contract c = docs->last();
        const QVariantMap printed = c.company.toMap();
        QCOMPARE(c.customer->id, std::optional<qint64>(buyer_id));
        const bool buyer_changed = party == "customer", seller_changed = party == "company";
        QCOMPARE(c.customer->name, buyer);
        QCOMPARE(printed.value(QStringLiteral("name")).toString(), seller);
        const bool buyer_details = buyer_changed && change == "details";
        const bool seller_details = seller_changed && change == "details";
        QCOMPARE(c.customer->contact, buyer_details ? s("李经理") : twin ? s("第二家") : s("王经理"));
        QCOMPARE(c.customer->phone, buyer_details ? QStringLiteral("0574-88886666") : QString());
        QCOMPARE(c.customer->bank_account, buyer_details ? QStringLiteral("6222 0000 1111") : QString());
        QCOMPARE(printed.value(QStringLiteral("contact")).toString(), seller_details ? s("李经理") : QString());
        QCOMPARE(printed.value(QStringLiteral("bank_account")).toString(),
                 seller_details ? QStringLiteral("6222 0000 1111") : QString());
    }

    void company_choice()
    {
        QCOMPARE(page->_resolve_selected_company()->name, s("杭州华丰机电有限公司"));
        page->company_combo->lineEdit()->setText(s("瓯海"));
        QCOMPARE(page->company_combo->count(), 1);
        QVERIFY(!page->_resolve_selected_company());
        page->company_combo->lineEdit()->setText(s("温州瓯海精工阀门厂"));
        QCOMPARE(page->company_combo->count(), 2);
        QCOMPARE(page->_resolve_selected_company()->name, s("温州瓯海精工阀门厂"));
        page->update_company_combo();   // a chosen company stays chosen
        QCOMPARE(page->_resolve_selected_company()->name, s("温州瓯海精工阀门厂"));
        // Without a default company the box starts empty.
        reset_store();
        store_companies({Company{.name = s("甲公司")}, Company{.name = s("乙公司")}});
        make_page();
        QCOMPARE(page->company_combo->currentText(), QString());
        QCOMPARE(page->company_combo->count(), 2);
        QVERIFY(!page->_resolve_selected_company());
    }

    // A long catalogue read on the page's thread has its search made on a worker: the whole
    // list shows meanwhile, then the search finds what it finds on a short one, code pieces
    // included.
    void long_catalogue_searched_once_its_index_lands()
    {
        QList<Product> list;
        for (int i = 0; i < int(LibrarySearch::BUILT_APART_FROM) + 100; ++i)
            list << product(s("铜球阀 DN%1").arg(i % 50 + 10), QStringLiteral("MD-%1").arg(i, 5, 10, QLatin1Char('0')),
                            s("8.00"));
        store().save_products(list);   // one transaction
        page->product_search->setText(QStringLiteral("MD-0001"));
        page->update_product_table();
        QVERIFY(page->_library_build.running() || page->_library);
        QTRY_VERIFY(page->_library);
        QStringList codes;
        for (int r = 0; r < page->product_model->rowCount(); ++r)
            codes << page->product_model->item_at(r).as<Product>()->model;
        // MD-00001 (its 0001) and MD-00010 .. MD-00019 (the code piece, and 0001 too).
        QCOMPARE(codes.size(), 11);
        QVERIFY(codes.contains(QStringLiteral("MD-00001")) && codes.contains(QStringLiteral("MD-00019")));
        page->product_search->setText(s("tongqiufa dn25"));
        page->filter_products();
        QCOMPARE(page->product_model->rowCount(), int(list.size() / 50));
    }

    // The library is searched as each key shows, and the rows change at the typing's pause to
    // what a search then finds: a catalogue read again in between is searched anew.
    void a_library_search_made_while_typing_is_the_pause_answer()
    {
        store_products({product(s("法兰盘"), s("FL-001"), s("8.00"))});
        page->update_product_table();
        show_with_customers({});
        QTRY_VERIFY(!page->_product_read.running());   // the read that showing starts has landed
        const auto codes = [this] {
            QStringList out;
            for (int r = 0; r < page->product_model->rowCount(); ++r)
                out << page->product_model->item_at(r).as<Product>()->model;
            return out;
        };
        // Keys typed, the search made once they show; the pause comes when the test says.
        const auto type = [this](const QString& keys) {
            QTest::keyClicks(page->product_search, keys);
            page->_product_search_timer->stop();
            QTRY_VERIFY(page->_early_find.has_value());
        };
        const int all = page->product_model->rowCount();
        type(QStringLiteral("fl"));
        QCOMPARE(page->_early_find->text, QStringLiteral("fl"));
        QCOMPARE(page->product_model->rowCount(), all);   // nothing shown before the pause
        page->filter_products();
        QCOMPARE(codes(), QStringList{QStringLiteral("FL-001")});
        QVERIFY(!page->_early_find);

        QTest::keyClick(page->product_search, Qt::Key_Backspace);
        type(QStringLiteral("l"));
        store_products({product(s("法兰片"), s("FL-002"), s("6.00"))});
        page->products->refresh();   // read again before the pause
        page->filter_products();
        QCOMPARE(codes(), (QStringList{QStringLiteral("FL-001"), QStringLiteral("FL-002")}));

        // Typed through to the pause by the clock.
        QTest::keyClick(page->product_search, Qt::Key_Backspace);
        QTest::keyClicks(page->product_search, QStringLiteral("l-002"));
        QTRY_COMPARE(codes(), QStringList{QStringLiteral("FL-002")});
    }

    // What a user expects while typing and picking: the customer list opens under the field,
    // any piece of a merchant code finds it, every selected product is added.
    void typing_and_picking()
    {
        store_products({product(s("法兰盘"), s("MD-001"), s("8.00"))});
        page->update_product_table();
        show_with_customers({Customer{.name = s("宁波永丰贸易有限公司")}, Customer{.name = s("温州瓯海精工阀门厂")}});

        // The headless platform says it cannot raise the list or give it the keyboard.
        const vnk_test::ExpectedWarnings headless({QStringLiteral("This plugin does not support")});
        QLineEdit* field = page->customer_combo->lineEdit();
        field->setFocus();
        field->insert(s("宁波"));   // typed through an input method: text, no key codes
        QAbstractItemView* list = page->customer_list->popup();
        QTRY_VERIFY(list->isVisible());
        QTRY_COMPARE(list->model()->rowCount(), 2);
        field->insert(s("永丰"));
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QTRY_VERIFY(list->isVisible());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QTRY_VERIFY(page->selected_customer);
        QCOMPARE(page->selected_customer->name, s("宁波永丰贸易有限公司"));

        // Pieces of codes, as pieces of names are found.
        const auto found = [this](const QString& typed) {
            page->product_search->setText(typed);
            page->filter_products();
            QStringList codes;
            for (int r = 0; r < page->product_model->rowCount(); ++r)
                codes << page->product_model->item_at(r).as<Product>()->model;
            return codes;
        };
        QCOMPARE(found(QStringLiteral("MD-0")), QStringList{QStringLiteral("MD-001")});
        QCOMPARE(found(QStringLiteral("8x1")), QStringList{QStringLiteral("M8X100")});
        QCOMPARE(found(QStringLiteral("M8X")), (QStringList{QStringLiteral("M8X80"), QStringLiteral("M8X100")}));
        QCOMPARE(found(QStringLiteral("bxg m8x100")), QStringList{QStringLiteral("M8X100")});

        // Every selected product goes in, in the list's order.
        found(QString());
        page->product_table->clearSelection();
        for (int r : {0, 1, 2})
            page->product_table->selectionModel()->select(page->product_model->index(r, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        page->add_selected_to_contract();
        QCOMPARE(lines()->rowCount(), 3);
        for (int r = 0; r < 3; ++r)
            QCOMPARE(cell(r, 1), page->product_model->item_at(r).as<Product>()->model);
        page->hide();
    }

    // The customer list after a choice, at Esc and when the user goes on elsewhere: a choice
    // closes the list and keeps the customer (the list never comes back over the controls
    // below it), Esc closes it, and typing meant for another field goes there.
    void customer_list_closes()
    {
        show_with_customers({Customer{.name = s("宁波永丰贸易有限公司")}, Customer{.name = s("宁波永丰五金店")},
                             Customer{.name = s("温州瓯海精工阀门厂")}});
        const vnk_test::ExpectedWarnings headless({QStringLiteral("This plugin does not support")});
        QLineEdit* field = page->customer_combo->lineEdit();
        QAbstractItemView* list = page->customer_list->popup();
        const auto settled = [this] {
            return !page->_customer_search_timer || !page->_customer_search_timer->isActive();
        };
        const auto listed = [list] {
            QStringList names;
            for (int r = 0; r < list->model()->rowCount(); ++r)
                names << list->model()->index(r, 0).data().toString();
            return names;
        };

        // Typing opens the list, filtered: a full name lists what matches it, not everyone.
        field->setFocus();
        field->insert(s("宁波永丰"));
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(listed(), (QStringList{s("宁波永丰贸易有限公司"), s("宁波永丰五金店")}));
        field->insert(s("五金店"));
        QTRY_COMPARE(listed(), QStringList{s("宁波永丰五金店")});

        // A click on an entry closes the list and keeps the choice, also once the search after
        // the new text has run; a click on the control below then reaches it.
        field->setText(s("宁波"));
        field->insert(s("永丰"));
        QTRY_COMPARE(listed().size(), 2);
        QTRY_VERIFY(list->isVisible());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QTRY_VERIFY(settled());
        QCoreApplication::processEvents();
        QVERIFY(!list->isVisible());
        QCOMPARE(field->text(), s("宁波永丰贸易有限公司"));
        QVERIFY(page->selected_customer);
        QCOMPARE(page->selected_customer->name, s("宁波永丰贸易有限公司"));
        QTest::mouseClick(page->doc_type_quote(), Qt::LeftButton);
        QVERIFY(page->doc_type_quote()->isChecked());
        QCOMPARE(page->_resolve_selected_customer()->name, s("宁波永丰贸易有限公司"));
        QVERIFY(!list->isVisible());

        // Typing in the product search goes there; the customer stays.
        QTest::mouseClick(page->product_search, Qt::LeftButton);
        QTest::keyClicks(page->product_search, QStringLiteral("m8"));
        QTRY_VERIFY(settled());
        QCOMPARE(page->product_search->text(), QStringLiteral("m8"));
        QCOMPARE(field->text(), s("宁波永丰贸易有限公司"));
        QVERIFY(!list->isVisible());

        // Esc closes the list; it stays closed and the typed text stays.
        field->setFocus();
        field->selectAll();
        field->insert(s("温州"));
        QTRY_VERIFY(list->isVisible());
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!list->isVisible());
        QTRY_VERIFY(settled());
        QCoreApplication::processEvents();
        QVERIFY(!list->isVisible());
        QCOMPARE(field->text(), s("温州"));
        page->hide();
    }

    // A library that shows no product says why: it is being read, it could not be read, nothing
    // matched what was typed, or the shop has no product yet.
    void library_says_why_it_shows_nothing()
    {
        reset_store();
        make_page();
        page->show();
        QTRY_VERIFY(!page->_product_read.running());
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_EMPTY);
        const auto rename = [](const char* from, const char* to) {
            store().with_conn([&](Connection& c) {
                c.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1String(from), QLatin1String(to)));
            });
        };
        rename("products", "products_away");
        {
            const vnk_test::ExpectedWarnings failing({s("读取商品库失败")});
            page->_start_product_read();
            QTRY_VERIFY(!page->_product_read.running());
        }
        rename("products_away", "products");
        QCOMPARE(vnk_test::shown_hint(page->product_table), s("商品库没能读出来：数据库读写失败（详见日志）"));
        page->_start_product_read();
        QTRY_VERIFY(!page->_product_read.running());
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_EMPTY);
        store_products({product(s("螺丝"), QStringLiteral("LS-9"), QStringLiteral("5.00"))});
        page->_start_product_read();
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_READING);
        QTRY_VERIFY(!page->_product_read.running());
        QCOMPARE(page->product_model->rowCount(), 1);
        QCOMPARE(vnk_test::shown_hint(page->product_table), QString());
        page->product_search->setText(s("没有这种"));
        page->filter_products();
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_NOTHING_FOUND);
        page->product_search->clear();
        page->filter_products();
        QCOMPARE(vnk_test::shown_hint(page->product_table), QString());
        page->hide();
    }

    void products_and_customers_from_their_pages()
    {
        page->product_search->setText(QStringLiteral("bxg m8x100"));
        QTRY_COMPARE(page->product_model->rowCount(), 1);
        QCOMPARE(page->product_model->item_at(0).as<Product>()->model, QStringLiteral("M8X100"));
        page->product_search->setText(QStringLiteral("   "));
        QTRY_COMPARE(page->product_model->rowCount(), 4);
        page->product_table->clearSelection();
        page->edit_product();
        QCOMPARE(prompt->asked().last().title, s("未选择商品"));

        // A customer added from the page: stored first, then chosen and announced.
        on_dialog<CustomerDialog>([](CustomerDialog* d) {
            d->name_input->setText(QString::fromUtf8("嘉兴恒通贸易"));
            d->save_button->click();
        });
        page->add_customer();
        QCOMPARE(page->customer_combo->currentText(), s("嘉兴恒通贸易"));
        QVERIFY(page->selected_customer && page->selected_customer->id);
        // Announced once, not by both pages.
        QCOMPARE(toasts().count(s("客户添加成功")), 1);

        // A store that refuses the customer: the form says so and stays open with what was typed,
        // and nothing here claims success or picks anyone; once the store takes writes again the
        // same form saves it.
        for (Toast* t : Toast::live())
            delete t;
        page->customer_combo->lineEdit()->clear();
        page->selected_customer.reset();
        vnk_test::run_sql(store().db_file, QStringLiteral("CREATE TRIGGER no_insert BEFORE INSERT ON customers "
                                                          "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        bool kept = false, nothing_picked = false;
        {
            vnk_test::ExpectedWarnings expected;
            on_dialog<CustomerDialog>([&](CustomerDialog* d) {
                d->name_input->setText(QString::fromUtf8("湖州申达"));
                d->phone_input->setText(QStringLiteral("0572-1234"));
                d->save_button->click();
                kept = d->isVisible() && d->name_input->text() == s("湖州申达") && d->phone_input->text() == "0572-1234";
                nothing_picked = !toasts().contains(s("客户添加成功")) && !page->selected_customer
                                 && page->customer_combo->currentText().isEmpty();
                vnk_test::run_sql(store().db_file, QStringLiteral("DROP TRIGGER no_insert"));
                d->save_button->click();
            });
            page->add_customer();
        }
        QVERIFY(kept);
        QVERIFY(nothing_picked);
        QVERIFY2(prompt->asked().last().text.startsWith(s("保存客户信息时发生错误：")), qPrintable(prompt->asked().last().text));
        QCOMPARE(page->customer_combo->currentText(), s("湖州申达"));
        QVERIFY(page->selected_customer && page->selected_customer->id);
        QCOMPARE(page->selected_customer->phone, QStringLiteral("0572-1234"));
    }

    // ---- preferences ----

    void preferences_round_trip()
    {
        vnk_test::set_user_setting(QStringLiteral("convert_to_pdf"), false);
        make_page();
        QVERIFY(!page->seal_check()->isChecked());
        QVERIFY(!page->image_pdf_check()->isChecked());
        QVERIFY(!page->seal_position_combo()->isEnabled());   // seal off: its controls follow

        docs->templates = QList<QPair<QString, QString>>{{QStringLiteral("builtin"), s("内置默认")}, {QStringLiteral("A"), s("模板A")},
                           {QStringLiteral("B"), s("模板B")}};
        page->seal_check()->setChecked(true);
        QVERIFY(page->seal_position_combo()->isEnabled());
        page->seal_gutter_check()->setChecked(true);
        page->seal_pages_combo()->setCurrentIndex(1);
        page->seal_margin_x_spin()->setValue(500);   // held to the box's maximum
        page->_seal_center = QPointF(0.7, 0.8);
        page->_set_custom_position();
        page->refresh_template_options();
        page->template_combo()->setCurrentIndex(1);
        page->save_settings();
        page->doc_type_quote()->click();
        QCOMPARE(page->generate_btn->text(), s("生成报价单"));
        page->template_combo()->setCurrentIndex(2);
        page->save_settings();

        make_page();
        QVERIFY(page->doc_type_quote()->isChecked());
        QCOMPARE(page->template_combo()->currentData().toString(), QStringLiteral("B"));
        page->doc_type_contract()->click();
        QCOMPARE(page->template_combo()->currentData().toString(), QStringLiteral("A"));
        QVERIFY(page->seal_check()->isChecked());
        QVERIFY(page->seal_gutter_check()->isChecked());
        QCOMPARE(page->seal_pages_combo()->currentData().toString(), QStringLiteral("all"));
        QCOMPARE(page->seal_margin_x_spin()->value(), 100.0);
        QCOMPARE(page->seal_position_combo()->currentData().toString(), QStringLiteral("custom"));
        QCOMPARE(page->_seal_center, std::optional<QPointF>(QPointF(0.7, 0.8)));
        // A named corner drops the dragged centre; saving then removes it.
        page->seal_position_combo()->setCurrentIndex(3);
        QVERIFY(!page->_seal_center);
        page->save_settings();
        QVERIFY(!vnk_test::user_setting(QStringLiteral("seal_center_x")).isValid());
        // A template removed from the list leaves the built-in one chosen.
        docs->templates->removeLast();
        page->doc_type_quote()->click();
        QCOMPARE(page->template_combo()->currentData().toString(), QStringLiteral("builtin"));
    }

    // A second program (another window of the shop on this machine) stores a choice while the
    // page is open; the page then remembers its choices (as a generation does). The choices
    // changed on this page are remembered, the one the other program stored is not undone, and a
    // page opened afterwards shows both.
    void preferences_keep_what_another_program_stored_data()
    {
        QTest::addColumn<QString>("here");    // the choice changed on the page
        QTest::addColumn<QString>("there");   // the one the other program stored
        QTest::newRow("gutter here, seal width there") << "seal_gutter" << "seal_width_mm";
        QTest::newRow("seal width here, pages there") << "seal_width_mm" << "seal_pages";
        QTest::newRow("picture PDF off here, seal preview off there") << "image_pdf" << "seal_preview";
        QTest::newRow("quotation here, gutter there") << "doc_type" << "seal_gutter";
        QTest::newRow("the same one on both") << "seal_width_mm" << "seal_width_mm";
    }
    void preferences_keep_what_another_program_stored()
    {
        QFETCH(QString, here);
        QFETCH(QString, there);
        const QVariantMap theirs{{"seal_width_mm", 50.0}, {"seal_pages", seal_layout::PAGES_ALL}, {"seal_preview", false},
                                 {"seal_gutter", true}};
        make_page()->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QVERIFY(page->doc_type_contract()->isChecked());
        QVERIFY(page->seal_check()->isChecked());
        QVERIFY(page->image_pdf_check()->isChecked());
        QVERIFY(page->seal_preview_check()->isChecked());
        QVERIFY(!page->seal_gutter_check()->isChecked());
        const double width = page->seal_width_spin()->value();
        const QString pages = page->seal_pages_combo()->currentData().toString();
        QVERIFY(pages != seal_layout::PAGES_ALL);
        {
            QSettings other(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
            other.setValue(there, theirs.value(there));
            other.sync();
        }
        if (here == "seal_gutter")
            QTest::mouseClick(page->seal_gutter_check(), Qt::LeftButton);
        else if (here == "image_pdf")
            QTest::mouseClick(page->image_pdf_check(), Qt::LeftButton);
        else if (here == "doc_type")
            QTest::mouseClick(page->doc_type_quote(), Qt::LeftButton);
        else
            vnk_test::retype(page->seal_width_spin(), QStringLiteral("40"));
        page->save_settings();

        make_page();
        const auto want = [&](const QString& key, const QVariant& opened, const QVariant& mine) {
            return key == here ? mine : key == there ? theirs.value(key) : opened;
        };
        QCOMPARE(page->doc_type_quote()->isChecked(), want("doc_type", false, true).toBool());
        QCOMPARE(page->seal_gutter_check()->isChecked(), want("seal_gutter", false, true).toBool());
        QCOMPARE(page->image_pdf_check()->isChecked(), want("image_pdf", true, false).toBool());
        QCOMPARE(page->seal_preview_check()->isChecked(), want("seal_preview", true, QVariant()).toBool());
        QCOMPARE(page->seal_width_spin()->value(), want("seal_width_mm", width, 40.0).toDouble());
        QCOMPARE(page->seal_pages_combo()->currentData().toString(), want("seal_pages", pages, QVariant()).toString());
    }

    // The page in a laptop's window (1366 × 768, as the main window wraps it in a scroll area):
    // the generate button and the totals are in sight without scrolling, the lines table shows
    // six lines, and no figure of a line is cut.
    void fits_a_small_screen_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1366 x 768") << QSize(1366, 768);
        QTest::newRow("1440 x 900") << QSize(1440, 900);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080);
    }
    void fits_a_small_screen()
    {
        QFETCH(QSize, window);
        page->setParent(nullptr);
        QScrollArea area;   // as the main window holds every page
        area.setWidgetResizable(true);
        area.setFrameShape(QFrame::NoFrame);
        area.setWidget(page);
        // The window's frame, tab bar and status bar take about 110 px of the screen's height.
        area.resize(window.width(), window.height() - 110);
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("不锈钢六角螺栓"));
        pick(s("膨胀螺丝"));
        edit_cell(0, ITEM_COL_PRICE, QStringLiteral("9999999.99"));
        edit_cell(0, ITEM_COL_QTY, QStringLiteral("12345.678"));
        edit_cell(1, ITEM_COL_QTY, QStringLiteral("2.125"));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_VERIFY(page->generate_btn->isVisible());
        const QRect button(page->generate_btn->mapTo(area.viewport(), QPoint(0, 0)), page->generate_btn->size());
        QVERIFY2(area.viewport()->rect().contains(button),
                 qPrintable(QStringLiteral("button at %1,%2 in %3 x %4").arg(button.x()).arg(button.bottom())
                                .arg(area.viewport()->width()).arg(area.viewport()->height())));
        const auto in_area = [&](QWidget* w) {
            return QRect(w->mapTo(area.viewport(), QPoint(0, 0)), w->size()) & area.viewport()->rect();
        };
        QVERIFY(area.viewport()->rect().contains(in_area(page->contract_amount_label)));
        QVERIFY(area.viewport()->rect().contains(in_area(page->_clear_items_btn)));
        QVERIFY2(in_area(lines()->viewport()).height() >= ContractTab::LINES_IN_VIEW * lines()->verticalHeader()->defaultSectionSize(),
                 qPrintable(QString::number(in_area(lines()->viewport()).height())));
        const QFontMetrics metrics(lines()->font());
        for (int r = 0; r < lines()->rowCount(); ++r)
            for (int c = 1; c < lines()->columnCount(); ++c)
                QVERIFY2(metrics.horizontalAdvance(cell(r, c)) + 6 <= lines()->columnWidth(c),
                         qPrintable(QStringLiteral("%1 in %2 px").arg(cell(r, c)).arg(lines()->columnWidth(c))));
        // The fee of such a total (about 1.2e10) is shown whole inside the page.
        QVERIFY(page->service_fee_row_amount()->text().startsWith(QStringLiteral("12345677")));
        const QRect fee(page->service_fee_row_amount()->mapTo(area.viewport(), QPoint(0, 0)),
                        page->service_fee_row_amount()->size());
        QVERIFY2(fee.right() < area.viewport()->width(),
                 qPrintable(QStringLiteral("fee ends at %1 of %2").arg(fee.right()).arg(area.viewport()->width())));
        QVERIFY(page->service_fee_row_amount()->fontMetrics().horizontalAdvance(page->service_fee_row_amount()->text())
                <= page->service_fee_row_amount()->width());
        // For a person to look at: VNK_SHOTS names a folder for the pictures.
        if (const QString shots = qEnvironmentVariable("VNK_SHOTS"); !shots.isEmpty())
            area.grab().save(QStringLiteral("%1/contract_page_%2x%3.png").arg(shots).arg(window.width()).arg(window.height()));
        area.takeWidget();
        page->hide();
    }

    // A template added while the page was away is offered when it shows again, the chosen one kept.
    void new_templates_show_at_once()
    {
        docs->templates = QList<QPair<QString, QString>>{{QStringLiteral("builtin"), s("内置默认")}, {QStringLiteral("A"), s("模板A")}};
        make_page();
        page->template_combo()->setCurrentIndex(1);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        page->hide();
        docs->templates->append({QStringLiteral("C"), s("店铺合同模板")});
        page->show();
        QTRY_COMPARE(page->template_combo()->count(), 3);
        QCOMPARE(page->template_combo()->itemText(2), s("店铺合同模板"));
        QCOMPARE(page->template_combo()->currentData().toString(), QStringLiteral("A"));
        page->hide();
    }

    void splitter_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("used");
        QTest::newRow("two sizes") << "700,880" << true;
        QTest::newRow("blanks") << " 700 , 880 " << true;
        QTest::newRow("one") << "700" << false;
        QTest::newRow("three") << "1,2,3" << false;
        QTest::newRow("zero") << "0,880" << false;
        QTest::newRow("letter") << "a,880" << false;
        QTest::newRow("fraction") << "1.5,880" << false;
        QTest::newRow("empty part") << ",880" << false;
    }
    void splitter()
    {
        QFETCH(QString, stored);
        QFETCH(bool, used);
        vnk_test::set_user_setting(contract_filters::CONTRACT_SPLIT_KEY, stored);
        make_page();
        page->resize(1806, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        // Sized once the terms form is in the page, a few turns after its first paint.
        QTRY_VERIFY(page->_splitter_sized);
        if (used) {
            // The stored left panel; the right one takes what the window gives it.
            QCOMPARE(page->splitter->sizes().first(), 700);
        } else {
            const int avail = page->splitter->width() - page->splitter->handleWidth();
            const int need = page->_right_panel_need(avail);
            QVERIFY(need >= page->splitter->widget(1)->minimumSizeHint().width());
            QCOMPARE(page->splitter->sizes().first(), pick_table::panel_split_widths(avail, need).first);
        }
        QCOMPARE(vnk_test::user_setting(contract_filters::CONTRACT_SPLIT_KEY).toString(), stored);
    }

    void total_whole_after_splitter_drags()
    {
        // The contract total pulses when it changes; once the pulse is over nothing is left on
        // its label, so dragging the page's splitter either way keeps the whole figure on
        // screen (a left-over effect drew the label from a picture of its old size: "13635.2").
        page->resize(1806, 900);   // room for the splitter to go both ways
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("不锈钢六角螺栓"));
        edit_cell(0, ITEM_COL_PRICE, QStringLiteral("1239.11"));
        edit_cell(0, ITEM_COL_QTY, QStringLiteral("11"));
        QLabel* total = page->contract_amount_label;
        QVERIFY(total->text().endsWith(s(" 元")));
        QSplitterHandle* handle = page->splitter->handle(1);
        for (int dx : {160, -160, -160, 160}) {
            QTRY_VERIFY(!total->graphicsEffect());   // the pulse is over
            const int before = page->splitter->sizes().first();
            const QPoint from = handle->rect().center();
            QTest::mousePress(handle, Qt::LeftButton, {}, from);
            QTest::mouseMove(handle, from + QPoint(dx / 2, 0));
            QTest::mouseMove(handle, from + QPoint(dx, 0));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(dx, 0));
            QTRY_VERIFY2(page->splitter->sizes().first() != before,
                         qPrintable(QStringLiteral("%1 after a drag of %2").arg(before).arg(dx)));
            QVERIFY(!total->graphicsEffect());
            QTRY_VERIFY2(total->fontMetrics().horizontalAdvance(total->text()) <= total->contentsRect().width(),
                         qPrintable(QStringLiteral("%1 in %2 px").arg(total->text()).arg(total->contentsRect().width())));
            // A change after the drag pulses again, and leaves nothing behind either.
            edit_cell(0, ITEM_COL_QTY, dx > 0 ? QStringLiteral("12") : QStringLiteral("11"));
        }
        QTRY_VERIFY(!total->graphicsEffect());
        page->hide();
    }

    // The terms always show whole, never in a strip of their own that scrolls: on a desktop's
    // window above the lines, which keep their six rows (the rest going to the lines), and on a
    // laptop's window (1366 x 768, or 1920 x 1080 at 150 %) in a tab of their own beside the
    // lines. A drag of the handle is kept across a restart of the page.
    void form_and_lines_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("tabbed");
        QTest::newRow("a laptop's window") << QSize(1326, 600) << true;
        QTest::newRow("a laptop at 150 %") << QSize(1240, 560) << true;
        QTest::newRow("a desktop's window") << QSize(1520, 980) << false;
    }
    void form_and_lines()
    {
        QFETCH(QSize, size);
        QFETCH(bool, tabbed);
        page->resize(size);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTRY_COMPARE(page->form_panes->tabbed(), tabbed);
        const int row = lines()->verticalHeader()->defaultSectionSize();
        QTRY_VERIFY(lines()->viewport()->height() >= ContractTab::LINES_IN_VIEW * row);
        QTRY_VERIFY(page->form_scroll->widget());   // the terms come a few turns after the first paint
        QWidget* form = page->form_scroll->widget();
        if (tabbed) {
            // The lines in front; the terms a click away.
            QVERIFY(page->form_panes->pane_shown(lines()));
            QVERIFY(!page->form_panes->pane_shown(page->form_scroll));
            page->form_panes->tabs()->setCurrentWidget(page->form_scroll);
        }
        QTRY_VERIFY(page->form_scroll->viewport()->height() >= form->height());
        QCOMPARE(page->form_scroll->verticalScrollBar()->maximum(), 0);
        if (tabbed) {
            page->hide();
            return;
        }
        QVERIFY(lines()->height() > lines()->minimumHeight());
        QSplitter* split = page->form_panes->splitter();
        QVERIFY(vnk_test::user_setting(contract_filters::CONTRACT_FORM_SPLIT_KEY).isNull());
        // The user gives the form more room.
        QTest::mousePress(split->handle(1), Qt::LeftButton, {}, QPoint(5, 2));
        QTest::mouseMove(split->handle(1), QPoint(5, 42));
        QTest::mouseRelease(split->handle(1), Qt::LeftButton, {}, QPoint(5, 42));
        QTRY_VERIFY(!vnk_test::user_setting(contract_filters::CONTRACT_FORM_SPLIT_KEY).isNull());
        const QList<int> dragged = split->sizes();
        QCOMPARE(vnk_test::user_setting(contract_filters::CONTRACT_FORM_SPLIT_KEY).toString(),
                 QStringLiteral("%1,%2").arg(dragged[0]).arg(dragged[1]));
        make_page();
        page->resize(size);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTRY_COMPARE(page->form_panes->splitter()->sizes(), dragged);
        page->hide();
    }

    // On a page too short for the form above six lines the two are tabs, the lines in front.
    void lines_in_front_on_a_short_page()
    {
        page->resize(1326, 380);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTRY_VERIFY(page->form_panes->tabbed());
        QVERIFY(lines()->isVisible());
        QVERIFY(lines()->viewport()->height() >= ContractTab::LINES_IN_VIEW * lines()->verticalHeader()->defaultSectionSize());
        QVERIFY(page->generate_btn->isVisible());
        QCOMPARE(page->form_panes->tabs()->tabText(0), s("合同条款"));
        QCOMPARE(page->form_panes->tabs()->tabText(1), s("商品明细"));
        page->contract_number()->setFocus();
        QTRY_VERIFY(page->contract_number()->isVisible());
        page->hide();
    }

    // ---- generation ----

    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no customer") << "lines" << s("请先在上方甲方框中搜索并选择客户公司！");
        QTest::newRow("no lines") << "customer" << s("请先添加商品到合同！");
        QTest::newRow("no company") << "customer lines nocompany" << s("请先在上方乙方框中搜索并选择己方公司！");
        QTest::newRow("bad rows") << "customer lines badrows"
                                  << s("以下商品行数据有误，已中止生成：\n第 1 行：批发价/数量/小计必须是数字\n"
                                       "第 2 行：批发价/数量/小计必须是数字");
        QTest::newRow("only empty names") << "customer lines noname" << s("商品清单中没有有效数据，请检查后再生成！");
    }
    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        if (setup.contains(QStringLiteral("customer")))
            choose_customer(s("宁波永立五金有限公司"));
        if (setup.contains(QStringLiteral("lines"))) {
            pick(s("不锈钢六角螺栓"));
            pick(s("膨胀螺丝"));
        }
        if (setup.contains(QStringLiteral("nocompany")))
            page->company_combo->lineEdit()->setText(s("不存在的公司"));
        const QSignalBlocker block(lines());
        if (setup.contains(QStringLiteral("badrows")))
            for (int r : {0, 1})
                lines()->item(r, ITEM_COL_AMOUNT)->setText(QStringLiteral("?"));
        if (setup.contains(QStringLiteral("noname")))
            for (int r : {0, 1})
                lines()->item(r, 0)->setText(QString());
        QSignalSpy generated(page, &ContractTab::document_generated);
        QVERIFY(!page->generate_contract());
        QCOMPARE(messages(), QStringList{message});
        QVERIFY(docs->generated.isEmpty());
        QVERIFY(!vnk_test::user_setting(QStringLiteral("doc_type")).isValid());   // nothing saved
        QVERIFY(page->generate_btn->isEnabled());
    }

    void generation_builds_the_contract()
    {
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("不锈钢六角螺栓"));
        pick(s("膨胀螺丝"));
        edit_cell(1, ITEM_COL_QTY, QStringLiteral("3"));
        page->delivery_date()->clear();
        page->payment_method()->setEditText(s("月结45天"));
        page->deposit_spin()->setValue(100);
        page->quote_valid_days()->setValue(15);
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        page->seal_width_spin()->setValue(10);
        page->doc_type_quote()->click();
        const QString number = page->contract_number()->text();
        QSignalSpy generated(page, &ContractTab::document_generated);
        QVERIFY(page->generate_contract());
        QCOMPARE(page->generate_btn->text(), s("生成中…"));
        QVERIFY(!page->copy_btn->isEnabled());
        wait_generation();

        const Contract c = docs->last();
        QCOMPARE(docs->types.last(), 1);
        QCOMPARE(c.number, number);
        QCOMPARE(c.customer->name, s("宁波永立五金有限公司"));
        QCOMPARE(c.company.toMap().value(QStringLiteral("name")).toString(), s("杭州华丰机电有限公司"));
        QCOMPARE(c.items.size(), 2);
        QCOMPARE(c.sign_date, clock_today().toString(QStringLiteral("yyyy年MM月dd日")));
        QCOMPARE(c.delivery_date, s("款到14天内"));
        QCOMPARE(c.payment_method, s("月结45天"));
        QCOMPARE(c.total_amount, 22.1);
        QCOMPARE(c.service_fee, 50.0);
        QCOMPARE(c.freight_fee, 15.0);
        QCOMPARE(c.grand_total, 87.1);
        QCOMPARE(c.received, 100.0);
        QCOMPARE(c.quote_valid_days, 15);
        QCOMPARE(*c.convert_to_pdf, false);
        QCOMPARE(*c.seal_width_ratio, 0.05);   // 10 mm is 0.0476 of the page: raised to the floor
        QCOMPARE(qRound(*c.seal_margin_x_pt * 100), 7937);
        QCOMPARE(*c.seal_text, s("报价方签章处"));
        QCOMPARE(*c.template_id, QStringLiteral("builtin"));
        QVERIFY(!c.random_suffix.has_value());   // what the page shows is printed
        QCOMPARE(docs->deferred.last(), false);

        // After success: signal, next number, a cleared form that keeps deposit and validity.
        QCOMPARE(generated.size(), 1);
        QCOMPARE(generated[0][0].toString(), s("报价单"));
        QCOMPARE(page->generate_btn->text(), s("生成报价单"));
        QVERIFY(page->generate_btn->isEnabled() && page->copy_btn->isEnabled());
        QVERIFY(page->contract_number()->text() != number);
        QCOMPARE(page->contract_number()->text(), QStringLiteral("SC-%1-002").arg(today8()));
        QCOMPARE(lines()->rowCount(), 0);
        QCOMPARE(page->customer_combo->currentText(), QString());
        QCOMPARE(page->delivery_date()->text(), s("款到14天内"));
        QCOMPARE(page->payment_method()->currentText(), s("款到发货"));
        QCOMPARE(page->deposit_spin()->value(), 100.0);
        QCOMPARE(page->quote_valid_days()->value(), 15);
        QCOMPARE(vnk_test::user_setting(QStringLiteral("doc_type")).toInt(), 1);
        QVERIFY(messages().isEmpty());
        QVERIFY(opened.isEmpty());   // the preference keeps the folder closed
    }

    // A contract or quotation whose seller is still the sample company (untouched, or under the
    // sample's name with other fields typed in) is asked about before anything is made, whatever
    // the layout: "先不生成" makes nothing and keeps the form, "仍用示例公司" goes on. A company of
    // the shop's own that kept the sample's seal picture (the sample row renamed) is asked about
    // when the document is stamped, and only then.
    void sample_seller_asked_first_data()
    {
        QTest::addColumn<QString>("kind");       // "contract", "quote"
        QTest::addColumn<QString>("layout");     // "builtin" or a template's id
        QTest::addColumn<bool>("copy");          // "复制文件" rather than "生成"
        QTest::addColumn<bool>("go_on");
        QTest::addColumn<QString>("seller");     // "sample", "sample's name", "renamed"
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QString>("title");      // of the question; empty: none
        const QString sample = s("抬头还是示例公司");
        QTest::newRow("built-in contract") << "contract" << "builtin" << false << true << "sample" << true << sample;
        QTest::newRow("built-in quotation, copied") << "quote" << "builtin" << true << false << "sample" << false << sample;
        QTest::newRow("contract from a template") << "contract" << "A" << false << false << "sample" << true << sample;
        QTest::newRow("quotation from a template") << "quote" << "A" << false << false << "sample" << false << sample;
        QTest::newRow("the sample's name, a phone typed in") << "quote" << "builtin" << false << false << "sample's name"
                                                             << false << sample;
        QTest::newRow("the sample renamed, stamped with its seal") << "contract" << "builtin" << false << true << "renamed"
                                                                   << true << s("印章还是示例公章");
        QTest::newRow("the sample renamed, not stamped") << "contract" << "builtin" << false << true << "renamed" << false
                                                         << "";
    }
    void sample_seller_asked_first()
    {
        QFETCH(QString, kind);
        QFETCH(QString, layout);
        QFETCH(bool, copy);
        QFETCH(bool, go_on);
        QFETCH(QString, seller);
        QFETCH(bool, sealed);
        QFETCH(QString, title);
        docs->templates = QList<QPair<QString, QString>>{{QStringLiteral("builtin"), s("内置默认")}, {QStringLiteral("A"), s("店铺合同模板")}};
        Company company = sample_rows::company();
        if (seller == "sample's name")
            company.phone = "0571-86001234";
        else if (seller == "renamed")
            company.name = s("鑫达五金");
        store_companies({company});
        make_page();
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->seal_check()->setChecked(sealed);
        page->seal_preview_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        if (kind == "quote")
            page->doc_type_quote()->click();
        page->template_combo()->setCurrentIndex(page->template_combo()->findData(layout));
        QCOMPARE(page->template_combo()->currentData().toString(), layout);
        if (!title.isEmpty()) {
            const QString number = page->contract_number()->text();
            prompt->answer(false);
            if (copy)
                page->copy_current_file();
            else
                QVERIFY(!page->generate_contract());
            QCOMPARE(prompt->asked().size(), 1);
            QCOMPARE(prompt->asked().first().title, title);
            QVERIFY(prompt->asked().first().text.contains(kind == "quote" ? s("这份报价单") : s("这份合同")));
            QVERIFY(prompt->asked().first().text.contains(s("示例公司名称")));
            QVERIFY(!page->is_generating());
            QVERIFY(docs->generated.isEmpty());
            QVERIFY(!page->_copy_after_generate);
            QCOMPARE(lines()->rowCount(), 1);
            QCOMPARE(page->contract_number()->text(), number);
            if (!go_on)
                return;
            prompt->answer(true);
        }
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(prompt->asked().size(), title.isEmpty() ? 0 : 2);
        QCOMPARE(docs->generated.size(), 1);
        QCOMPARE(docs->last().company.toMap().value(QStringLiteral("name")).toString(), company.name);
    }

    void failure_keeps_the_form()
    {
        docs->fail_text = s("模板文件损坏");
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->doc_type_quote()->click();
        const QString number = page->contract_number()->text();
        page->copy_current_file();
        wait_generation();
        QCOMPARE(messages(), QStringList{s("生成文档时出错：模板文件损坏")});
        QCOMPARE(page->generate_btn->text(), s("生成报价单"));
        QVERIFY(!page->_copy_after_generate);
        QCOMPARE(page->contract_number()->text(), number);
        QCOMPARE(lines()->rowCount(), 1);
    }

    void no_second_start_while_one_runs()
    {
        QSemaphore gate;
        docs->gate = &gate;
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        QVERIFY(page->generate_contract());
        QVERIFY(!page->generate_btn->isEnabled());
        QVERIFY(!page->copy_btn->isEnabled());
        QVERIFY(!page->generate_contract());   // refused, whatever calls it
        page->copy_current_file();
        QVERIFY(!page->_copy_after_generate);
        // The type changed while the contract is made: the caption afterwards names the new type.
        page->doc_type_quote()->click();
        QCOMPARE(page->generate_btn->text(), s("生成中…"));
        gate.release();
        wait_generation();
        QCOMPARE(docs->generated.size(), 1);
        QCOMPARE(docs->types.last(), ContractDocuments::DOC_TYPE_CONTRACT);
        QVERIFY(page->generate_btn->isEnabled());
        QCOMPARE(page->generate_btn->text(), s("生成报价单"));
    }

    void copy_puts_the_file_on_the_clipboard()
    {
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(true);
        page->copy_current_file();
        wait_generation();
        const QList<QUrl> urls = QApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls.size(), 1);
        QVERIFY(urls[0].toLocalFile().endsWith(QStringLiteral(".pdf")));
        QVERIFY(toasts().contains(s("已生成并复制，到微信窗口右键粘贴发送")));
    }

    void seal_placed_on_the_preview()
    {
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->image_pdf_check()->setChecked(false);
        on_dialog<SealPreviewDialog>([](SealPreviewDialog* d) { d->accept(); });
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(docs->deferred.last(), true);
        const Contract done = docs->reviewed.last();
        QVERIFY(*done.add_seal);
        QVERIFY(done.seal_center);
        QVERIFY(docs->last_result().seal_applied);
        QCOMPARE(page->seal_width_spin()->value(), 42.0);
        QCOMPARE(page->seal_position_combo()->currentData().toString(), QStringLiteral("custom"));
        QVERIFY(page->_seal_center);
        QVERIFY(messages().isEmpty());
    }

    // A seal dragged on a contract comes back on the next contract, not on a quotation (whose
    // table lies where the contract's seal went): each layout keeps its own place, across a
    // restart of the page.
    void seal_place_kept_per_layout()
    {
        const auto make_document = [&](bool quote, const std::function<void(SealPreviewDialog*)>& preview) {
            (quote ? page->doc_type_quote() : page->doc_type_contract())->click();
            choose_customer(s("宁波永立五金有限公司"));
            pick(s("膨胀螺丝"));
            page->image_pdf_check()->setChecked(false);
            on_dialog<SealPreviewDialog>(preview);
            QVERIFY(page->generate_contract());
            wait_generation();
        };
        // Drag the seal's centre to the middle of the page, on the contract's clauses.
        make_document(false, [](SealPreviewDialog* d) {
            SealItem* seal = d->seal_item();
            const auto [w, h] = seal->size_on_scene();
            QRectF paper;
            for (QGraphicsItem* item : seal->scene()->items())
                if (item != seal)
                    paper = item->boundingRect();
            seal->setPos(paper.width() * 0.5 - w / 2, paper.height() * 0.45 - h / 2);
            d->accept();
        });
        QCOMPARE(page->_seal_centers.keys(), QStringList{QStringLiteral("contract|builtin|1")});
        const QPointF placed = page->_seal_centers.first();
        QVERIFY(std::fabs(placed.x() - 0.5) < 0.01 && std::fabs(placed.y() - 0.45) < 0.01);

        // On the quotation that place is its table: the preview offers the named corner.
        std::optional<QPointF> offered = QPointF(-1, -1);
        make_document(true, [&](SealPreviewDialog* d) {
            offered = d->working_placement().center;
            d->reject();
        });
        QVERIFY2(!offered, qPrintable(QStringLiteral("%1, %2").arg(offered->x()).arg(offered->y())));

        // The next contract, on a page opened afresh, gets the place chosen on a contract.
        make_page();
        make_document(false, [&](SealPreviewDialog* d) {
            offered = d->working_placement().center;
            d->accept();
        });
        QVERIFY(offered);
        QVERIFY(std::fabs(offered->x() - placed.x()) < 1e-9 && std::fabs(offered->y() - placed.y()) < 1e-9);
        QVERIFY(docs->last_result().seal_applied);
        // A named corner forgets every place.
        page->seal_position_combo()->setCurrentIndex(1);
        QVERIFY(page->_seal_centers.isEmpty() && !page->_seal_center);
    }

    void seal_preview_cancelled()
    {
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->image_pdf_check()->setChecked(false);
        page->seal_width_spin()->setValue(50);
        on_dialog<SealPreviewDialog>([](SealPreviewDialog* d) { d->reject(); });
        QVERIFY(page->generate_contract());
        wait_generation();
        QVERIFY(!*docs->reviewed.last().add_seal);
        QVERIFY(!docs->last_result().seal_applied);
        QCOMPARE(page->seal_width_spin()->value(), 50.0);
        QCOMPARE(page->seal_position_combo()->currentData().toString(), QStringLiteral("right-bottom"));
        QVERIFY(!page->_seal_center);
        // The user's own choice: only noted, no box.
        QVERIFY(messages().isEmpty());
        QVERIFY(toasts().contains(s("已取消盖章，本次未盖章。")));
    }

    void seal_that_could_not_be_put_on_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("no seal picture") << "nopicture";
        QTest::newRow("no seal picture, no preview") << "nopicture nopreview";
        QTest::newRow("preview left open") << "timeout";
    }
    void seal_that_could_not_be_put_on()
    {
        QFETCH(QString, cause);
        if (cause.contains(QStringLiteral("nopicture"))) {
            store_companies({Company{.name = s("无章公司"), .is_default = true}});
            page->company_combo->lineEdit()->setText(s("无章公司"));
            page->update_company_combo();
        }
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->image_pdf_check()->setChecked(false);
        page->seal_preview_check()->setChecked(!cause.contains(QStringLiteral("nopreview")));
        QSignalSpy generated(page, &ContractTab::document_generated);
        std::unique_ptr<vnk_test::ExpectedWarnings> expected;
        if (cause == QStringLiteral("timeout")) {
            page->review_timeout_ms = 300;
            expected = std::make_unique<vnk_test::ExpectedWarnings>(QStringList{s("盖章定位等待超时，按未盖章输出")});
            // The worker gives up while the preview is still open; the page's question waits for
            // the preview to close (no box stacked on it), and confirming the preview afterwards
            // only serves the next generation.
            on_dialog<SealPreviewDialog>([this, &generated](SealPreviewDialog* d) {
                QTimer::singleShot(0, d, [this, d, &generated] {
                    // The deferred PDF, then the unsealed finish after the time-out.
                    QTRY_COMPARE_WITH_TIMEOUT(docs->result_count(), 2, 20000);
                    QVERIFY(prompt->asked().isEmpty());
                    QCOMPARE(generated.size(), 0);
                    d->accept();
                });
            });
            prompt->answer(true);   // keep the unsealed file
        }
        QVERIFY(page->generate_contract());
        wait_generation();
        QTRY_COMPARE(generated.size(), 1);
        QVERIFY(!docs->last_result().seal_applied);
        if (cause.contains(QStringLiteral("nopicture"))) {
            // Nothing went wrong: a note, no box.
            QVERIFY(prompt->asked().isEmpty());
            QVERIFY(toasts().contains(s("本公司没有设置印章图片，已按未盖章生成。")));
            return;
        }
        QCOMPARE(prompt->asked().size(), 1);
        const QString told = prompt->asked()[0].text;
        QCOMPARE(prompt->asked()[0].kind, QStringLiteral("confirm"));
        QVERIFY2(told.startsWith(s("合同已生成，但有以下情况：\n")), qPrintable(told));
        QVERIFY2(told.contains(s("等待盖章定位超时")), qPrintable(told));
        if (expected) {
            QTRY_COMPARE(page->seal_position_combo()->currentData().toString(), QStringLiteral("custom"));
            QVERIFY(expected->count(s("盖章定位等待超时")) >= 1);
        }
    }

    void opening_the_output_folder_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("opens");
        QTest::newRow("FALSE with blanks") << QVariant(QStringLiteral(" FALSE ")) << false;
        QTest::newRow("zero") << QVariant(QStringLiteral("0")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("no") << QVariant(QStringLiteral("no")) << true;
        QTest::newRow("missing") << QVariant() << true;
        QTest::newRow("flag off") << QVariant(false) << false;
    }
    void opening_the_output_folder()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, opens);
        vnk_test::set_user_setting(QStringLiteral("open_folder_after_generate"), value);
        QCOMPARE(page->auto_open_output_folder(), opens);
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(opened, opens ? QStringList{docs->get_output_folder()} : QStringList());
    }

    // ---- the whole road with the real document engine ----

    void warned_document_waits_for_the_answer_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("file kept") << true;
        QTest::newRow("back to change it") << false;
    }
    void warned_document_waits_for_the_answer()
    {
        // A shop template that prints a charge the page does not know, generated with "复制文件":
        // until the warning is answered nothing is on the clipboard, nothing is announced and the
        // page holds what was typed. Keeping the file copies it and clears the page; going back
        // deletes it and leaves the page, its number free again.
        QFETCH(bool, keep);
        if (const QString size = qEnvironmentVariable("VNK_SHOT_SIZE"); !size.isEmpty()) {
            page->resize(size.section(u'x', 0, 0).toInt(), size.section(u'x', 1, 1).toInt());
            page->show();
            QVERIFY(QTest::qWaitForWindowExposed(page));
        }
        const QString tpl = QDir(store().base_dir).filePath(QStringLiteral("templates/另收费模板.xlsx"));
        {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            const QStringList titles{s("序号"), s("商品名称"), s("规格型号"), s("单位"), s("数量"), s("单价"), s("金额")};
            const QStringList keys{s("{{序号}}"), s("{{商品名称}}"), s("{{规格型号}}"), s("{{单位}}"), s("{{数量}}"), s("{{单价}}")};
            for (int c = 0; c < titles.size(); ++c)
                ws.set_value(4, c + 1, XlsxValue::text(titles[c]));
            for (int c = 0; c < keys.size(); ++c)
                ws.set_value(5, c + 1, XlsxValue::text(keys[c]));
            ws.set_value(5, 7, XlsxValue::formula(QStringLiteral("=E5*F5")));
            ws.set_value(7, 1, XlsxValue::text(s("其他项目")));
            ws.set_value(7, 7, XlsxValue::text(s("金额")));
            ws.set_value(8, 1, XlsxValue::text(s("安装费")));
            ws.set_value(8, 7, XlsxValue::number(200));
            ws.set_value(9, 1, XlsxValue::text(s("合计")));
            ws.set_value(9, 7, XlsxValue::formula(QStringLiteral("=SUM(G5:G8)")));
            QDir().mkpath(QFileInfo(tpl).absolutePath());
            wb.save(tpl);
        }
        QVERIFY(ConfigManager().set_setting(QStringLiteral("Templates"), QStringLiteral("contract_templates"), s("另收费::") + tpl));
        page->refresh_template_options();
        page->template_combo()->setCurrentIndex(1);
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        page->seal_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        QApplication::clipboard()->clear();
        const QString number = page->contract_number()->text();
        QSignalSpy generated(page, &ContractTab::document_generated);
        delete prompt;   // the page's questions go to the one installed last
        auto* checking = new CheckingPrompt;
        prompt = checking;
        checking->page = page;
        bool asked = false;
        checking->on_confirm = [&] {
            asked = true;
            QVERIFY(!clipboard_has_files());
            QVERIFY(!toasts().contains(s("已生成并复制，到微信窗口右键粘贴发送")));
            QCOMPARE(generated.size(), 0);
            QCOMPARE(lines()->rowCount(), 1);
            QCOMPARE(page->contract_number()->text(), number);
            QVERIFY(page->customer_combo->currentText().contains(s("宁波永立五金有限公司")));
            QVERIFY(!page->generate_btn->isEnabled());
            QVERIFY(QFile::exists(docs->last_result().workbook));
        };
        checking->answer(keep);
        page->copy_current_file();
        wait_generation();
        QVERIFY(asked);
        const QString told = checking->asked().last().text;
        QVERIFY2(told.startsWith(s("合同已生成，但有以下情况：\n")) && told.contains(s("第 8 行")), qPrintable(told));
        const QString workbook = docs->last_result().workbook;
        if (keep) {
            const QList<QUrl> urls = QApplication::clipboard()->mimeData()->urls();
            QCOMPARE(urls.size(), 1);
            QCOMPARE(urls[0].toLocalFile(), workbook);
            QCOMPARE(generated.size(), 1);
            QCOMPARE(lines()->rowCount(), 0);
            QVERIFY(page->contract_number()->text() != number);
            QVERIFY(QFile::exists(workbook));
            QVERIFY(DocumentService::number_used(number));
        } else {
            QVERIFY(!clipboard_has_files());
            QCOMPARE(generated.size(), 0);
            QCOMPARE(lines()->rowCount(), 1);
            QCOMPARE(page->contract_number()->text(), number);
            QVERIFY(!QFile::exists(workbook));
            QVERIFY(!DocumentService::number_used(number));
            QVERIFY(page->generate_btn->isEnabled());
        }
        QVERIFY(ConfigManager().set_setting(QStringLiteral("Templates"), QStringLiteral("contract_templates"), QString()));
    }

    void real_documents_data()
    {
        QTest::addColumn<bool>("own_template");
        QTest::newRow("built-in layout") << false;
        QTest::newRow("shop template through the office suite") << true;
    }
    void real_documents()
    {
        QFETCH(bool, own_template);
        if (own_template) {
            if (!vnk_test::has_libreoffice())
                QSKIP("LibreOffice is not installed");
            const QString book = docs->real.export_builtin_default_templates().first;
            QVERIFY(ConfigManager().set_setting(QStringLiteral("Templates"), QStringLiteral("contract_templates"),
                                                s("店里::") + book));
            page->refresh_template_options();
            QCOMPARE(page->template_combo()->count(), 2);
            page->template_combo()->setCurrentIndex(1);
        }
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("不锈钢六角螺栓"));
        pick(s("膨胀螺丝"));
        edit_cell(0, ITEM_COL_QTY, QStringLiteral("120"));
        edit_cell(1, ITEM_COL_QTY, QStringLiteral("2.5"));
        page->service_fee_type()->setCurrentText(s("加工费"));
        vnk_test::retype(page->freight_input(), QStringLiteral("25"));
        page->seal_preview_check()->setChecked(false);
        page->image_pdf_check()->setChecked(false);
        const double subtotal = page->_total_amount;
        const double grand = page->_grand_total;
        QCOMPARE(page->total_amount_label->text(), s("1508.00 元"));       // 1500.00 + ROUND(3.2*2.5,2)
        QCOMPARE(page->service_fee_label->text(), s("150.80 元"));
        QCOMPARE(page->contract_amount_label->text(), s("1683.80 元"));
        QVERIFY(page->generate_contract());
        wait_generation();
        QCOMPARE(messages(), QStringList());
        const GenerationResult r = docs->last_result();
        QCOMPARE(r.pdf_route, own_template ? GenerationResult::PdfRoute::Office : GenerationResult::PdfRoute::Layout);
        QVERIFY(r.seal_applied);
        const QString folder = QDir(docs->get_output_folder()).filePath(s("宁波永立五金有限公司"));
        QCOMPARE(QFileInfo(r.workbook).absolutePath(), folder);
        QCOMPARE(QFileInfo(r.pdf).absolutePath(), folder);
        for (const QString& file : {r.workbook, r.pdf}) {
            const QVariant kind = vnk_test::query_value(store().db_file, QStringLiteral("SELECT kind FROM documents WHERE path LIKE ?"),
                                                        {QStringLiteral("%/") + QFileInfo(file).fileName()});
            QCOMPARE(kind.toString(), QStringLiteral("contract"));
        }
        const QString text = vnk_test::without_space(vnk_test::pdf_text(r.pdf));
        for (double figure : {subtotal, grand, 150.8, 25.0})
            QVERIFY2(text.contains(amount_text(figure)) || text.contains(fmt(figure)), qPrintable(amount_text(figure) + " / " + text));
        // The built-in layout names the fee as chosen; a shop template prints its own label.
        if (!own_template)
            QVERIFY2(text.contains(s("加工费")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("2.5")));
    }

    // ---- the look ----

    void looks_data() { vnk_test::theme_rows(); }
    void looks()
    {
        QFETCH(QString, theme);
        qApp->setPalette(get_theme_palette(theme));
        qApp->setStyleSheet(get_global_qss(theme, 10));
        QList<Product> many;
        for (int i = 0; i < 60; ++i)
            many << product(QStringLiteral("不锈钢六角螺栓 %1 号规格").arg(i), QStringLiteral("M%1X%2").arg(6 + i % 10).arg(40 + i),
                            QString::number(10 + i * 1.25, 'f', 2), 0.05);
        store_products(many);
        make_page();
        page->resize(1440, 860);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        choose_customer(s("宁波永立五金有限公司"));
        for (const QString& n : {s("不锈钢六角螺栓"), s("膨胀螺丝"), s("赠品")})
            pick(n);
        edit_cell(2, ITEM_COL_PRICE, QStringLiteral("5"));
        vnk_test::finish_animations(page);
        QCoreApplication::processEvents();
        QVERIFY(vnk_test::save_gallery(page, QStringLiteral("contract-%1-3").arg(theme)));
        QVERIFY2(vnk_test::cut_off_texts(page).isEmpty(), qPrintable(vnk_test::cut_off_texts(page).join(" | ")));
        for (int r = 4; r < page->product_model->rowCount(); ++r)
            page->add_to_contract(page->product_model->index(r, 0));
        QCOMPARE(lines()->rowCount(), 63);
        vnk_test::finish_animations(page);
        QCoreApplication::processEvents();
        QVERIFY(vnk_test::save_gallery(page, QStringLiteral("contract-%1-60").arg(theme)));
        QVERIFY2(vnk_test::cut_off_texts(page).isEmpty(), qPrintable(vnk_test::cut_off_texts(page).join(" | ")));
        qApp->setPalette(get_theme_palette("light"));
        qApp->setStyleSheet(get_global_qss("light", 10));
    }

    // Figures typed beyond their limits: each hint shows beside its box, at the smallest screen
    // and a large one (where nothing is cut), and nothing is generated.
    void looks_with_figures_beyond_the_limits()
    {
        make_page();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        choose_customer(s("宁波永立五金有限公司"));
        pick(s("膨胀螺丝"));
        vnk_test::retype(page->freight_input(), QStringLiteral("12345678"));
        vnk_test::retype(page->min_service_fee(), QStringLiteral("12345678"));
        vnk_test::retype(page->deposit_spin(), QStringLiteral("-5"));
        QCOMPARE(page->freight_input()->value(), 12345678.0);
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
            page->resize(size);
            vnk_test::finish_animations(page);
            QCoreApplication::processEvents();
            // On a laptop's window the terms are a tab of their own: the user looks at it.
            if (page->form_panes->tabbed())
                page->form_panes->tabs()->setCurrentWidget(page->form_scroll);
            QCoreApplication::processEvents();
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("contract-limits-%1").arg(size.width())));
            for (const char* hint : {"运费最多可填 ¥9,999,999.99", "最低收费最多可填 ¥9,999,999.99", "定金不能是负数"}) {
                QLabel* label = vnk_test::label_with_text(page, s(hint));
                QVERIFY2(label && label->isVisible(), hint);
            }
            QVERIFY2(vnk_test::cut_off_texts(page).isEmpty(), qPrintable(vnk_test::cut_off_texts(page).join(" | ")));
        }
        QVERIFY(!page->generate_contract());
        QCOMPARE(prompt->asked().last().text,
                 s("金额超出可填的范围，已中止生成：\n定金不能是负数\n最低收费最多可填 ¥9,999,999.99\n运费最多可填 ¥9,999,999.99"));
    }
};

VNK_WIDGET_TEST_MAIN(TestContractTab)
#include "tst_contract_tab.moc"
