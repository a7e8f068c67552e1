// The user manual against the program as built. Every name the manual quotes in 「」 (a page, a
// menu, a button, a field) must be a text the real widgets show: the twelve pages of the main
// window, shown one by one (only what is visible on a page counts for it), and the dialogs they
// open. A section about one page may only quote that page's own texts, the dialogs' and the
// window's; a settings path 「设置 → <menu> → <entry>」 and the settings chapter's menu sections
// must put each entry under the menu that really holds it.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <memory>
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "records/bill.h"
#include "records/party.h"
#include "records/product.h"
#include "services/backup/backup_service.h"
#include "services/shop/onboarding.h"
#include "settings/config_manager.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/backup/backup_settings_dialog.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/dialogs/help/about_dialog.h"
#include "ui/dialogs/help/eula_dialog.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/dialogs/help/onboarding_dialog.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/dialogs/settings/freight_template_dialog.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/dialogs/settings/system_settings_dialog.h"
#include "ui/dialogs/settings/template_manager_dialog.h"
#include "ui/dialogs/settings/update_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/stock_moves_dialog.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_services.h"
#include "ui/widgets/layout/split_or_tabs.h"

namespace {

using Texts = QSet<QString>;

QString plain(QString text)
{
    if (Qt::mightBeRichText(text))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    return text.remove(QLatin1Char('&')).trimmed();
}

void add(Texts& out, const QString& text)
{
    const QString t = plain(text);
    if (t.isEmpty())
        return;
    out.insert(t);
    for (const QString& line : t.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out.insert(line.trimmed());
}

void add_actions(Texts& out, const QList<QAction*>& actions)
{
    for (QAction* a : actions) {
        add(out, a->text());
        if (a->menu())
            add_actions(out, a->menu()->actions());
    }
}

// Whether `w` shows when `root` does: nothing between them is hidden, except the pages of a
// stack (tabs, settings menus) that are simply not the current one.
bool shown_within(QWidget* w, QWidget* root)
{
    for (QWidget* a = w; a && a != root; a = a->parentWidget())
        if (a->isHidden() && !qobject_cast<QStackedWidget*>(a->parentWidget()))
            return false;
    return true;
}

// What `root` shows: its own title and the texts of its widgets (visible ones only, or all).
Texts texts_of(QWidget* root, bool visible_only)
{
    Texts out;
    add(out, root->windowTitle());
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : std::as_const(widgets)) {
        if (visible_only && !shown_within(w, root))
            continue;
        add_actions(out, w->actions());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            add(out, b->text());
            if (auto* p = qobject_cast<QPushButton*>(b); p && p->menu())
                add_actions(out, p->menu()->actions());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            add(out, l->text());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            add(out, g->title());
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(out, e->placeholderText());
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i)
                add(out, c->itemText(i));
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i)
                add(out, t->tabText(i));
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i)
                add(out, list->item(i)->text());
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            for (int i = 0; i < view->model()->columnCount(); ++i)
                add(out, view->model()->headerData(i, Qt::Horizontal).toString());
        }
    }
    return out;
}

// A quoted name is found when a text is exactly it, or it followed by a colon.
bool found(const Texts& texts, const QString& name)
{
    return texts.contains(name) || texts.contains(name + QStringLiteral("：")) || texts.contains(name + QLatin1Char(':'));
}

struct Quote {
    QString name;
    QString chapter;   // the "##" heading it stands under
    QString section;   // the "###" heading, or the chapter's
    int line = 0;
};

QList<Quote> quotes_of(const QString& manual)
{
    QList<Quote> out;
    QString chapter;
    QString section;
    const QStringList lines = manual.split(QLatin1Char('\n'));
    static const QRegularExpression quoted(QStringLiteral("「([^」]*)」"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QStringLiteral("## "))) {
            chapter = section = line.mid(3).trimmed();
            continue;
        }
        if (line.startsWith(QStringLiteral("### "))) {
            section = line.mid(4).trimmed();
            continue;
        }
        for (auto it = quoted.globalMatch(line); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (!name.isEmpty())   // the manual's own word on its 「」
                out.append({name, chapter, section, i + 1});
        }
    }
    return out;
}

// The page keys a heading is about: the pages whose title it contains, else (a chapter) the
// pages whose help chapter it is.
QStringList pages_of(const QString& heading, bool chapter)
{
    QStringList keys;
    for (const QString& key : PAGE_ORDER)
        if (heading.contains(PAGE_TITLES.value(key)))
            keys << key;
    if (keys.isEmpty() && chapter)
        for (const QString& key : PAGE_ORDER)
            if (heading.contains(HELP_CHAPTERS.value(key)))
                keys << key;
    return keys;
}

}  // namespace

class TestUserManual : public QObject {
    Q_OBJECT

    Texts window_;                  // tabs, status bar
    Texts dialogs_;                 // every dialog the pages open
    QHash<QString, Texts> pages_;   // what each page shows
    QHash<QString, QStringList> menu_entries_;   // settings menu title -> its entry titles
    QHash<QString, QList<QStringList>> tabbed_panes_;   // page key -> the titles of panes shown as tabs at 1366 x 768
    QString manual_;

    Texts all() const
    {
        Texts t = window_ + dialogs_;
        for (const Texts& p : pages_)
            t += p;
        return t;
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qputenv("VNK_HOME", vnk_test::make_temp_dir(QStringLiteral("data")).toUtf8());
        reset_runtime_paths_for_tests();
        QFile file(QDir(get_resource_base_dir()).filePath(QStringLiteral("resources/manual/USER_MANUAL.md")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        manual_ = QString::fromUtf8(file.readAll());

        for (const SettingsMenu& menu : SettingsTab::MENUS)
            for (const auto& [key, section] : SettingsTab::SECTIONS)
                if (key == menu.key)
                    for (const SettingsEntry& entry : section.entries)
                        menu_entries_[menu.title] << entry.title;

        ScriptedPrompt prompt;
        MainWindow window;
        window.resize(1366, 768);
        for (const QString& key : PAGE_ORDER)
            QVERIFY(window.page(key));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The recent contracts' table shows once it has a row (entering the page reads the list).
        auto* dashboard = qobject_cast<DashboardTab*>(window.page(PageKey::DASHBOARD));
        QVERIFY(dashboard);
        const QList<DashboardTab::RecentFile> one_file{
            {QDir::temp().filePath(QStringLiteral("a.pdf")), QStringLiteral("PDF"), {}, 1.0}};
        for (const QString& key : PAGE_ORDER) {
            QVERIFY(window.goto_page(key));
            if (key == PageKey::DASHBOARD)
                vnk_test::probe(dashboard)._show_recent(one_file, true);
            pages_[key] = texts_of(window.page(key), true);
        }
        // What pages show only in some states, from the very widgets and texts they use then:
        // a quotation instead of a contract, every row ticked, more bills than one screen, the
        // workbench's hint while something is missing, the first-use guide's steps.
        QVERIFY(window.goto_page(PageKey::CONTRACT));
        vnk_test::probe(window.contract_page()).doc_type_quote()->click();
        pages_[PageKey::CONTRACT] += texts_of(window.page(PageKey::CONTRACT), true);
        QVERIFY(window.goto_page(PageKey::CUSTOMER));
        QTRY_VERIFY(!window.customer_page()->reading());   // the customers are read on a worker
        vnk_test::probe(window.customer_page()).select_all_button->click();
        pages_[PageKey::CUSTOMER] += texts_of(window.page(PageKey::CUSTOMER), true);
        add(pages_[PageKey::BILL], vnk_test::probe(window.bill_page()).more_button->text());
        for (const auto& [company, products, customers] : {std::tuple{false, 0, 0}, {true, 0, 0}, {true, 1, 0}}) {
            const auto hint = onboarding::next_action(company, products, customers);
            QVERIFY(hint);
            add(pages_[PageKey::DASHBOARD], hint->button_text);
        }
        for (const onboarding::Step& step : onboarding::steps())
            add(dialogs_, step.action_text);
        // The window itself: its top and inner tabs and the status bar, not the pages.
        for (QTabWidget* tabs : window.findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i)
                add(window_, tabs->tabText(i));
        add(window_, window.status_bar->currentMessage());
        add(window_, QStringLiteral("设置"));
        // The pages whose two panes become tabs on a laptop's screen (the window is that size).
        for (const QString& key : PAGE_ORDER) {
            QVERIFY(window.goto_page(key));
            for (SplitOrTabs* panes : window.page(key)->findChildren<SplitOrTabs*>())
                if (panes->tabbed())
                    tabbed_panes_[key] << QStringList{panes->tabs()->tabText(0), panes->tabs()->tabText(1)};
        }

        // The first-start question where backups go, as the window asks it.
        prompt.answer(0);
        window.ensure_backup_dir_configured();
        QCOMPARE(prompt.asked().size(), 1);
        add(dialogs_, prompt.asked().first().title);
        for (const QString& b : prompt.asked().first().buttons)
            add(dialogs_, b);

        SQLiteManager& store = get_shared_manager();
        const Product product = store.load_products().value(0);
        const Customer customer = store.load_customers().value(0);
        // The test platform cannot move native windows between parents, and says so.
        vnk_test::ExpectedWarnings offscreen({QStringLiteral("This plugin does not support setParent")});
        const auto collect = [&](QDialog&& d) { dialogs_ += texts_of(&d, false); };
        collect(AboutDialog(&window));
        collect(BackupSettingsDialog(*window.config_manager, store, &window));
        collect(RestoreDialog(std::make_shared<BackupService>(), vnk_test::make_temp_dir(QStringLiteral("b")), &window));
        collect(BillSettleDialog(Bill{}, &window));
        collect(CompanyInfoDialog(*window.config_manager, &window));
        collect(CustomerDialog(&customer, &window));
        collect(EulaDialog(&window, false));
        collect(EulaDialog(&window, true));
        collect(StatementDialog({}, {}, &window));
        collect(FreightTemplateDialog(*window.config_manager, &window));
        collect(ManualDialog(&window));
        collect(OnboardingDialog(&window));
        // The guide once a step is done: a company of the shop's own beside the sample.
        {
            QList<Company> companies = store.load_companies();
            companies.append(Company{.name = QStringLiteral("鑫达五金")});
            store.save_companies(companies);
            collect(OnboardingDialog(&window));
        }
        collect(PrintSettingsDialog(&window));
        collect(ProductDialog(&product, {}, &window));
        collect(SupplierDialog(nullptr, &window));
        collect(SystemSettingsDialog(&window));
        collect(TemplateManagerDialog(*window.config_manager, &window));
        collect(UpdateDialog(&window));
        collect(StockMovesDialog(store, product, &window));
        collect(StockTakeDialog(store, &window));
        collect(ExpenseDialog(QString(), &window));
        // The recent contracts' context menu, on a row of the real table.
        QVERIFY(window.goto_page(PageKey::DASHBOARD));
        vnk_test::probe(dashboard)._show_recent(one_file, true);
        const QRect first_row = vnk_test::probe(dashboard).recent_table->visualRect(vnk_test::probe(dashboard).recent_table->model()->index(0, 0));
        std::unique_ptr<QMenu> menu(vnk_test::probe(dashboard)._make_recent_menu(first_row.center()));
        QVERIFY(menu);
        add_actions(dialogs_, menu->actions());
        window.close();
    }
    void cleanupTestCase()
    {
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // Where a page's two panes are tabs on a laptop's screen, its chapter names both tabs and
    // says they are tabs, instead of placing one "below" the other only.
    void panes_named_as_they_show_at_every_size()
    {
        QVERIFY(!tabbed_panes_.isEmpty());
        const QStringList lines = manual_.split(QLatin1Char('\n'));
        for (auto it = tabbed_panes_.cbegin(); it != tabbed_panes_.cend(); ++it) {
            QString chapter;
            bool inside = false;
            for (const QString& line : lines) {
                if (line.startsWith(QStringLiteral("## ")))
                    inside = line.contains(HELP_CHAPTERS.value(it.key()));
                if (inside)
                    chapter += line + QLatin1Char('\n');
            }
            QVERIFY2(!chapter.isEmpty(), qPrintable(it.key()));
            for (const QStringList& titles : it.value()) {
                for (const QString& title : titles)
                    QVERIFY2(chapter.contains(QStringLiteral("「%1」").arg(title)),
                             qPrintable(QStringLiteral("%1: the tab %2 is not named").arg(it.key(), title)));
                QVERIFY2(chapter.contains(QStringLiteral("标签页")), qPrintable(it.key() + QStringLiteral(": no word of tabs")));
            }
        }
    }

    // Every quoted name is shown somewhere; in a section about a page, on that page (or in a
    // dialog, or on the window's tabs).
    void quoted_names_exist()
    {
        const Texts everything = all();
        QStringList missing;
        for (const Quote& q : quotes_of(manual_)) {
            QStringList parts = q.name.split(QStringLiteral(" → "));
            QStringList keys = pages_of(q.section, q.section == q.chapter);
            if (keys.isEmpty() && q.section != q.chapter)
                keys = pages_of(q.chapter, true);
            Texts scope = everything;
            if (!keys.isEmpty()) {
                scope = window_ + dialogs_;
                for (const QString& key : keys)
                    scope += pages_.value(key);
            }
            for (const QString& part : parts) {
                // A path names the window's tabs and the settings menus, wherever it stands.
                const Texts& where = parts.size() > 1 ? everything : scope;
                if (!found(where, part))
                    missing << QStringLiteral("line %1 (%2): 「%3」").arg(q.line).arg(q.section, part);
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // The settings chapter names every group, switch and button of the system settings dialog, so
    // no setting the dialog offers goes unmentioned.
    void system_settings_controls_are_named()
    {
        vnk_test::ExpectedWarnings offscreen({QStringLiteral("This plugin does not support setParent")});
        SystemSettingsDialog dialog;
        QStringList names;
        for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
            names << group->title();
        for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
            if (!qobject_cast<const QRadioButton*>(button) && button->text() != QStringLiteral("关闭"))
                names << button->text();
        QVERIFY(names.size() >= 5);
        QStringList quoted;
        for (const Quote& q : quotes_of(manual_))
            quoted << q.name;
        QStringList missing;
        for (const QString& name : std::as_const(names))
            if (!quoted.contains(name))
                missing << name;
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("、"))));
    }

    // 「设置 → 数据与备份 → 系统设置」 and the settings chapter's "### 数据与备份" put an entry
    // where the settings page has it.
    void settings_entries_under_their_menus()
    {
        QStringList every_entry;
        for (const QStringList& entries : std::as_const(menu_entries_))
            every_entry += entries;
        QStringList wrong;
        for (const Quote& q : quotes_of(manual_)) {
            const QStringList parts = q.name.split(QStringLiteral(" → "));
            if (parts.size() == 3 && parts[0] == QStringLiteral("设置")) {
                if (!menu_entries_.value(parts[1]).contains(parts[2]))
                    wrong << QStringLiteral("line %1: 「%2」").arg(q.line).arg(q.name);
                continue;
            }
            if (q.chapter.contains(HELP_CHAPTERS.value(PageKey::SETTINGS)) && menu_entries_.contains(q.section)
                && every_entry.contains(q.name) && !menu_entries_.value(q.section).contains(q.name))
                wrong << QStringLiteral("line %1: 「%2」 under %3").arg(q.line).arg(q.name, q.section);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }
};

VNK_WIDGET_TEST_MAIN(TestUserManual)
#include "tst_user_manual.moc"
