// The mouse wheel over the boxes of every page and dialog, delivered as the window system does
// (to the window, which hands it to the widget under the pointer and on up its parents): a spin
// box, date box, combo box or tab bar without the keyboard focus keeps its value and the page
// around it scrolls; with the focus it changes as before. Tables, an open combo list and the
// scroll bars keep their own wheel.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "settings/config_manager.h"
#include "support/scripted_prompt.h"
#include "support/trade_fixture.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/backup/backup_settings_dialog.h"
#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/dialogs/settings/freight_template_dialog.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/dialogs/settings/template_manager_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_services.h"
#include "ui/widgets/fields/wheel_guard.h"
#include "ui/widgets/layout/split_or_tabs.h"

namespace {

constexpr int NOTCH = 120;   // one notch of a common mouse wheel

// What a user reads as the box's value.
QString value_of(QWidget* w)
{
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        return spin->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return QStringLiteral("%1 %2").arg(combo->currentIndex()).arg(combo->currentText());
    if (auto* bar = qobject_cast<QTabBar*>(w))
        return QString::number(bar->currentIndex());
    return {};
}

// True when a wheel over the focused box can change its value at all.
bool can_change(QWidget* w)
{
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return !spin->isReadOnly() && spin->minimum() < spin->maximum();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
        return !spin->isReadOnly() && spin->minimum() < spin->maximum();
    if (auto* date = qobject_cast<QDateTimeEdit*>(w))
        return !date->isReadOnly() && date->minimumDateTime() < date->maximumDateTime();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->count() > 1;
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
        int enabled = 0;
        for (int i = 0; i < bar->count(); ++i)
            enabled += bar->isTabEnabled(i) ? 1 : 0;
        return enabled > 1;
    }
    return false;
}

QString describe(QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    if (!w->toolTip().isEmpty())
        name += QStringLiteral(" 「%1」").arg(w->toolTip().left(20));
    return name + QStringLiteral(" = %1").arg(value_of(w));
}


bool holds_focus(QWidget* w)
{
    QWidget* focused = QApplication::focusWidget();
    return focused && (focused == w || w->isAncestorOf(focused));
}

// Turns the wheel `notches` notches (positive: away from the user, up) with the pointer over the
// middle of `w`, as the window system delivers it.
void wheel_over(QWidget* w, int notches)
{
    QWidget* top = w->window();
    const QPoint local = w->rect().center();
    QWheelEvent event(QPointF(w->mapTo(top, local)), QPointF(w->mapToGlobal(local)), QPoint(), QPoint(0, notches * NOTCH),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() would mark the event as the program's own, which Qt hands to no parent.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(top->windowHandle(), &event);
}

// The scroll areas around `w`, innermost first.
QList<QAbstractScrollArea*> scroll_areas_around(QWidget* w)
{
    QList<QAbstractScrollArea*> out;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p))
            out << area;
    return out;
}

// The innermost scroll area around `w` that can still scroll that way: the one a wheel passed on
// from `w` scrolls.
QAbstractScrollArea* scrolls_for(QWidget* w, bool up)
{
    for (QAbstractScrollArea* area : scroll_areas_around(w)) {
        const QScrollBar* bar = area->verticalScrollBar();
        if (up ? bar->value() > bar->minimum() : bar->value() < bar->maximum())
            return area;
    }
    return nullptr;
}

void bring_into_view(QWidget* w)
{
    for (QAbstractScrollArea* area : scroll_areas_around(w))
        if (auto* scroll = qobject_cast<QScrollArea*>(area))
            scroll->ensureWidgetVisible(w, 0, 0);
}

// The boxes of the rule that a user can reach under `root`.
QList<QWidget*> boxes_under(QWidget* root)
{
    QList<QWidget*> out;
    if (wheel_guard::covers(root))
        out << root;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (wheel_guard::covers(w) && w->isVisible() && w->isEnabled() && w->width() > 0 && w->height() > 0)
            out << w;
    return out;
}

void focus_elsewhere(QWidget* window)
{
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QVERIFY(!QApplication::focusWidget() || !window->isAncestorOf(QApplication::focusWidget()));
}

// The rule over every box under `root`, a part of the active window `window`; `scrolled` counts
// the boxes whose wheel moved a page or list around them.
void check_boxes(QWidget* root, QWidget* window, int& scrolled)
{
    const QList<QWidget*> boxes = boxes_under(root);
    QVERIFY2(!boxes.isEmpty(), "no box here");
    for (QWidget* box : boxes) {
        const QString what = describe(box);
        for (const bool up : {false, true}) {
            bring_into_view(box);
            focus_elsewhere(window);
            const QPoint centre = box->mapTo(window, box->rect().center());
            QWidget* hit = window->childAt(centre);
            QVERIFY2(hit == box || box->isAncestorOf(hit), qPrintable(what + QStringLiteral(" is covered")));
            const QString before = value_of(box);
            QAbstractScrollArea* area = scrolls_for(box, up);
            const int position = area ? area->verticalScrollBar()->value() : 0;

            wheel_over(box, up ? 1 : -1);
            QVERIFY2(value_of(box) == before, qPrintable(what + QStringLiteral(" changed to ") + value_of(box)));
            QVERIFY2(!holds_focus(box), qPrintable(what + QStringLiteral(" took the focus")));
            if (area) {
                QVERIFY2(area->verticalScrollBar()->value() != position,
                         qPrintable(what + QStringLiteral(": the area around it did not scroll")));
                ++scrolled;
            }
        }

        if (!can_change(box))
            continue;
        bring_into_view(box);
        box->setFocus(Qt::TabFocusReason);
        QVERIFY2(holds_focus(box), qPrintable(what + QStringLiteral(" takes no focus")));
        const QString before = value_of(box);
        wheel_over(box, 1);
        if (value_of(box) == before) {
            // At its first value: that notch went on to the page, which may have moved the box.
            bring_into_view(box);
            wheel_over(box, -1);
        }
        QVERIFY2(value_of(box) != before, qPrintable(what + QStringLiteral(" ignores the wheel while focused")));
    }
}

// The box of the rule that holds the keyboard focus in `window`, if any.
QWidget* focused_box(QWidget* window)
{
    for (QWidget* w = QApplication::focusWidget(); w && window->isAncestorOf(w); w = w->parentWidget())
        if (wheel_guard::covers(w))
            return w;
    return nullptr;
}

// Turns the wheel both ways over `box` (a notch at its first value goes on to the page) and
// tells whether its value changed.
bool wheel_changes(QWidget* box)
{
    const QString before = value_of(box);
    wheel_over(box, 1);
    if (value_of(box) == before)
        wheel_over(box, -1);
    return value_of(box) != before;
}

using Factory = std::function<std::unique_ptr<QWidget>()>;

}  // namespace

Q_DECLARE_METATYPE(Factory)

class TestWheelGuard : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedPrompt> prompt_;

    void show_active(QWidget* w)
    {
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qputenv("VNK_HOME", vnk_test::make_temp_dir("data").toUtf8());
        reset_runtime_paths_for_tests();
        // As the program does before its first window.
        wheel_guard::install(qApp);
        // Each no-op service keeps the settings page's actions from opening anything.
        shell_services() = ShellServices{};
        SQLiteManager& db = get_shared_manager();
        for (int i = 0; i < 3; ++i) {
            vnk_test::add_company(db, QStringLiteral("第%1号公司").arg(i + 1));
            vnk_test::add_supplier(db, QStringLiteral("供应商%1").arg(i + 1));
        }
        for (int i = 0; i < 60; ++i)
            vnk_test::add_customer(db, QStringLiteral("客户%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("广东省"),
                                   QStringLiteral("广州市"));
        // A seal file to choose in the company dialog besides "no seal".
        QDir().mkpath(get_seals_dir());
        QVERIFY(QFile::copy(vnk_test::write_seal_picture(), QDir(get_seals_dir()).filePath("二号章.png")));
    }
    void init() { prompt_ = std::make_unique<ScriptedPrompt>(); }
    void cleanup() { prompt_.reset(); }
    void cleanupTestCase()
    {
        shell_services() = default_shell_services();
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // Every page with such boxes, in the window of the commonest laptop screen, where the long
    // pages must be scrolled.
    void pages_data()
    {
        QTest::addColumn<QString>("key");
        for (const QString& key : {PageKey::BILL, PageKey::CONTRACT, PageKey::CUSTOMER,
                                   PageKey::RECEIVABLE, PageKey::SUPPLIER, PageKey::PURCHASE, PageKey::SUMMARY})
            QTest::newRow(qPrintable(key)) << key;
    }
    void pages()
    {
        QFETCH(QString, key);
        MainWindow w;
        w.setMinimumSize(0, 0);
        // The contract page's terms on a window shorter than they need: the page scrolls as a
        // whole under the wheel.
        w.resize(1326, key == PageKey::CONTRACT ? 620 : 680);
        show_active(&w);
        QVERIFY(w.goto_page(key));
        QCoreApplication::processEvents();
        if (key == PageKey::CONTRACT) {
            ContractTab* page = w.contract_page();
            QTRY_VERIFY(vnk_test::probe(page).form_panes->tabbed());
            vnk_test::probe(page).form_panes->tabs()->setCurrentWidget(vnk_test::probe(page).form_scroll);
            // The page grows to hold the terms whole, and scrolls in the window.
            QTRY_VERIFY(vnk_test::probe(page).form_panes->tabs()->currentWidget()->parentWidget()->height()
                        >= vnk_test::probe(page).form_scroll->widget()->height());
        }
        int scrolled = 0;
        check_boxes(w._current_page(), &w, scrolled);
        if (QTest::currentTestFailed())
            return;
        if (key == PageKey::CONTRACT)
            QVERIFY2(scrolled > 0, "the contract page never scrolled");
    }

    // The navigation's own tab bars: the wheel over them switches no page.
    void navigation_tabs()
    {
        MainWindow w;
        show_active(&w);
        w.goto_page(PageKey::CUSTOMER);
        const QString shown = w.current_page_key();
        int scrolled = 0;
        for (QTabBar* bar : {w.tab_widget->tabBar(), w._inner_tabs.first()->tabBar()}) {
            focus_elsewhere(&w);
            wheel_over(bar, -1);
            wheel_over(bar, 1);
            QCOMPARE(w.current_page_key(), shown);
        }
        check_boxes(w.tab_widget->tabBar(), &w, scrolled);
    }

    // What keeps its own wheel: a list under the pointer scrolls, and so does the open list of a
    // combo box, without choosing anything.
    void own_wheel_kept()
    {
        MainWindow w;
        w.setMinimumSize(0, 0);
        w.resize(1326, 680);
        show_active(&w);
        w.goto_page(PageKey::CUSTOMER);
        QAbstractItemView* list = vnk_test::probe(w.customer_page()).table;
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        wheel_over(list->viewport(), -1);
        QVERIFY(list->verticalScrollBar()->value() > 0);

        vnk_test::QuietPopups popups;
        CustomerDialog dialog;
        show_active(&dialog);
        QComboBox* province = nullptr;
        for (QComboBox* combo : dialog.findChildren<QComboBox*>())
            if (combo->count() > 30)
                province = combo;
        QVERIFY(province);
        const QString chosen = value_of(province);
        province->showPopup();
        QAbstractItemView* open = province->view();
        QTRY_VERIFY(open->isVisible());
        QTRY_VERIFY(open->verticalScrollBar()->maximum() > 0);
        const int top = open->verticalScrollBar()->value();
        wheel_over(open->viewport(), -1);
        QVERIFY(open->verticalScrollBar()->value() > top);
        QCOMPARE(value_of(province), chosen);
        province->hidePopup();
    }

    void dialogs_data()
    {
        QTest::addColumn<Factory>("make");
        QTest::addColumn<bool>("opens_in_a_box");   // the dialog puts the focus in a value box
        static ConfigManager* config = nullptr;
        if (!config)
            config = new ConfigManager;
        QTest::newRow("backup settings") << Factory([] {
            return std::make_unique<BackupSettingsDialog>(*config, get_shared_manager());
        }) << false;
        QTest::newRow("settle bill") << Factory([] {
            return std::make_unique<BillSettleDialog>(
                vnk_test::bill("2026-01-05", "张三", {vnk_test::line("角阀", "JF-1", 12.5, 4)}));
        }) << true;
        QTest::newRow("company") << Factory([] { return std::make_unique<CompanyInfoDialog>(*config); }) << false;
        QTest::newRow("customer") << Factory([] { return std::make_unique<CustomerDialog>(); }) << false;
        QTest::newRow("supplier") << Factory([] { return std::make_unique<SupplierDialog>(); }) << false;
        QTest::newRow("freight") << Factory([] { return std::make_unique<FreightTemplateDialog>(*config); }) << true;
        QTest::newRow("bill line") << Factory([] {
            return std::make_unique<ItemEditDialog>("螺丝", "M8", "个", 1, 1, nullptr,
                                                    QStringList{"个", "箱", "米"});
        }) << true;
        QTest::newRow("print settings") << Factory([] { return std::make_unique<PrintSettingsDialog>(); }) << true;
        QTest::newRow("purchase line") << Factory([] {
            return std::make_unique<PurchaseItemDialog>(QList<Product>{}, QList<QVariantMap>{}, std::nullopt, nullptr,
                                                        PurchaseItemDialog::CONTEXT_BILL);
        }) << false;
        QTest::newRow("statement") << Factory([] {
            receivable_stats::Rows rows;
            for (int i = 0; i < 3; ++i) {
                auto r = std::make_shared<receivable_stats::ReceivableRow>();
                r->id = i + 1;
                r->customer_id = i + 1;
                r->customer_name = QStringLiteral("客户%1").arg(i);
                r->bill_date = QStringLiteral("2026-0%1-05").arg(i + 1);
                r->unpaid = 100;
                rows << r;
            }
            return std::make_unique<StatementDialog>(rows);
        }) << true;
        QTest::newRow("templates") << Factory([] { return std::make_unique<TemplateManagerDialog>(*config); }) << false;
        QTest::newRow("product") << Factory([] {
            return std::make_unique<ProductDialog>(nullptr, QStringList{"个", "箱", "米"});
        }) << false;
        QTest::newRow("expense") << Factory([] { return std::make_unique<ExpenseDialog>(); }) << true;
    }
    void dialogs()
    {
        QFETCH(Factory, make);
        QFETCH(bool, opens_in_a_box);
        std::unique_ptr<QWidget> dialog = make();
        show_active(dialog.get());
        // The box the dialog put the focus in takes the wheel only once the user clicked it.
        QWidget* first = focused_box(dialog.get());
        QCOMPARE(first != nullptr && can_change(first), opens_in_a_box);
        if (first && can_change(first)) {
            const QString what = describe(first);
            QVERIFY2(!wheel_changes(first), qPrintable(what + QStringLiteral(" changed before the user chose it")));
            if (qobject_cast<QAbstractSpinBox*>(first)) {
                // A click into the box that already holds the focus.
                QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(8, first->height() / 2));
                QVERIFY2(wheel_changes(first), qPrintable(what + QStringLiteral(" ignores the wheel after a click")));
                focus_elsewhere(dialog.get());
                first->setFocus(Qt::OtherFocusReason);
                QVERIFY2(!wheel_changes(first), qPrintable(what + QStringLiteral(" kept the wheel after the focus left it")));
            }
            // The user tabs on and back (a click would open a combo box's list).
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(focused_box(dialog.get()) == first);
            QVERIFY2(wheel_changes(first), qPrintable(what + QStringLiteral(" ignores the wheel after Tab")));
            // Focus moved away by the program and back: again the user's choice is waited for.
            focus_elsewhere(dialog.get());
            first->setFocus(Qt::OtherFocusReason);
            QVERIFY(focused_box(dialog.get()) == first);
            QVERIFY2(!wheel_changes(first), qPrintable(what + QStringLiteral(" kept the wheel after the focus left it")));
        }
        int scrolled = 0;
        check_boxes(dialog.get(), dialog.get(), scrolled);
    }
};

VNK_WIDGET_TEST_MAIN(TestWheelGuard)
#include "tst_wheel_guard.moc"
