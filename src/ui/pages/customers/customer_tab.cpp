#include "ui/pages/customers/customer_tab.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "text/text_util.h"
#include "ui/dialogs/parties/customer_sales_dialog.h"
#include "ui/kit/background_work.h"
#include "ui/kit/confirm.h"
#include "ui/kit/file_filters.h"
#include "ui/lists/record_searches.h"
#include "ui/theme/icons.h"
#include "ui/widgets/look/toast.h"

Q_LOGGING_CATEGORY(lcCustomerTab, "customer_tab")

namespace {

const QString SALES_TEXT = QStringLiteral("销售统计");
const IconEntry SALES_ICON{QStringLiteral("chart-bar"), 18};

// Only what the import reads; a file of another kind picked under "all files" is named as such.
const QString IMPORT_FILTER = file_filters::EXCEL + QStringLiteral(";;") + file_filters::ALL_FILES;
const QString EXPORT_FILTER = file_filters::EXCEL + QStringLiteral(";;") + file_filters::ALL_FILES;
// Problem lines listed in the import warning; the rest are counted.
constexpr int PROBLEMS_LISTED = 10;

// The delete question's word on unpaid bills: deleting customers keeps their bills, which still
// wait for payment.
QString unpaid_warning(const SQLiteManager& store, const QList<Customer>& customers)
{
    const SQLiteManager::Unpaid unpaid = store.unpaid_of_customers(customers);
    if (unpaid.bills == 0)
        return {};
    return QStringLiteral("%1还有 %2 张未结清的单据，共欠 %3。删除客户不会删掉这些单据，应收账款里照样能看到、能登记收款。")
        .arg(customers.size() == 1 ? QStringLiteral("这个客户") : QStringLiteral("这些客户"))
        .arg(unpaid.bills)
        .arg(money_text(unpaid.amount));
}

CustomerPage::Page party_page()
{
    return {.load = &SQLiteManager::load_customers,
            .insert = &SQLiteManager::insert_customer,
            .remove = &SQLiteManager::delete_customers,
            .saved = &CustomerDialog::customer_saved,
            .texts = party_texts(QStringLiteral("客户"), QStringLiteral("客户信息更新成功"),
                                 QStringLiteral("成功删除 %1 个客户")),
            // Account numbers and tax ids are read digit by digit: their columns grow to hold them.
            .FIT_COLUMNS = {6, 7},
            .log = lcCustomerTab,
            .reread_failed = "reading the customers again failed:",
            .reshow_failed = "showing the customers again failed:",
            .show_entry = "CustomerTab::showEvent",
            .delete_warning = &unpaid_warning,
            .kinds = StoreKind::Customers,
            .edit = &SQLiteManager::edit_customer,
            .read_form = &CustomerDialog::get_customer_data,
            .labels = party_labels(QStringLiteral("公司名称"))};
}

}  // namespace

const RecordSearch<Customer>& CustomerTab::SEARCH = record_searches::CUSTOMERS;

CrudTabSettings CustomerTab::settings()
{
    return party_settings(QStringLiteral("客户"),
                          QStringLiteral("暂无客户数据。点右上角「添加客户」新建，或「导入」从 Excel 批量导入"),
                          QStringLiteral("输入关键字搜索（公司名称、联系人、电话等）"), QStringLiteral("customers"),
                          party_columns<Customer>(QStringLiteral("公司名称"), 160), SEARCH);
}

CustomerTab::CustomerTab(QWidget* parent) : CustomerPage(party_page(), settings(), parent)
{
    build();
    // Read on first show: the window starts without reading every customer.
}

void CustomerTab::announce_change()
{
    emit customer_updated();
    emit single_change_made();
}

// ---- page parts ------------------------------------------------------------------------------

void CustomerTab::extend_batch_operations(QHBoxLayout* batch_layout)
{
    sales_button = new QPushButton(SALES_TEXT);
    sales_button->setProperty("type", QStringLiteral("info"));
    sales_button->setIcon(make_icon(SALES_ICON.name, SALES_ICON.size));
    sales_button->setToolTip(QStringLiteral("看这个客户累计卖了多少、每月每年各多少"));
    connect(sales_button, &QPushButton::clicked, this,
            [this] { guarded("CustomerTab::show_sales_stats", [this] { show_sales_stats(); }); });
    // After the bar's stretch: far from "删除", against mis-clicks.
    batch_layout->addWidget(sales_button);
}

QHash<QString, std::optional<IconEntry>> CustomerTab::extra_icon_entries() const { return {{SALES_TEXT, SALES_ICON}}; }

void CustomerTab::show_sales_stats()
{
    const QList<std::shared_ptr<Customer>> chosen = chosen_records<Customer>();
    if (chosen.isEmpty()) {
        show_toast(this, QStringLiteral("先勾选一个客户"));
        return;
    }
    const Customer& customer = *chosen.first();
    if (!CustomerSalesDialog::can_show(customer)) {
        show_toast(this, QStringLiteral("这个客户还没有存进数据库，暂无销售统计"), QStringLiteral("warning"));
        return;
    }
    CustomerSalesDialog dialog(customer, *excel_manager, this);
    dialog.exec();
}

// ---- add ------------------------------------------------------------------------------------

std::shared_ptr<Customer> CustomerTab::add_customer_object(const Customer& customer)
{
    return _add_told(customer, false);
}

std::shared_ptr<Customer> CustomerTab::_on_customer_saved(const Customer& customer)
{
    return _add_told(customer, false);
}

std::shared_ptr<Customer> CustomerTab::add_customer_from_form(const Customer& customer)
{
    return _take_new(customer, false);
}

// ---- import and export -----------------------------------------------------------------------

void CustomerTab::import_items()
{
    const QString path = prompt().open_file(this, QStringLiteral("选择导入文件"), QString(), IMPORT_FILTER);
    if (path.isEmpty())
        return;
    bool writing = false;
    try {
        // The sheet is read, checked against the stored names and stored on workers (a large
        // sheet or customer list takes a while); the window keeps painting behind the box.
        const QString title = QStringLiteral("导入客户");
        QList<Customer> read;
        QStringList problems;
        run_in_background(this, title, QStringLiteral("正在读取表格…"),
                          [&] { std::tie(read, problems) = SQLiteManager::import_customers(path); });
        if (!problems.isEmpty())
            show_problems(this, QStringLiteral("导入警告"), QStringLiteral("导入过程中发现以下问题：\n"), problems,
                          PROBLEMS_LISTED, QStringLiteral("\n... 以及其他 %1 个错误"));
        qsizetype taken = 0, skipped = 0;
        QList<Customer> fresh;
        run_in_background(this, title, QStringLiteral("正在导入客户…"), [&] {
            // Names already stored and names repeated within the file are skipped: an import
            // never overwrites a customer. The stored names are read from the store itself,
            // whatever the page's list holds.
            QSet<QString> keys;
            for (const Customer& c : excel_manager->load_customers())
                keys.insert(name_key(c));
            for (Customer& c : read) {
                const QString key = name_key(c);
                if (keys.contains(key)) {
                    ++skipped;
                    continue;
                }
                keys.insert(key);
                fresh.append(std::move(c));
            }
            taken = fresh.size();
            if (!fresh.isEmpty()) {
                writing = true;
                excel_manager->insert_customers(fresh);
            }
        });
        if (!fresh.isEmpty()) {
            QList<std::shared_ptr<Customer>> added;
            added.reserve(fresh.size());
            for (Customer& c : fresh)
                added.append(std::make_shared<Customer>(std::move(c)));
            _append_stored(added);
        }
        if (taken > 0)
            emit customer_updated();
        QString result = QStringLiteral("成功导入 %1 条客户数据").arg(taken);
        if (skipped > 0)
            result += QStringLiteral("\n跳过 %1 条同公司名称客户（已存在，未覆盖）").arg(skipped);
        show_message(this, QStringLiteral("成功"), result);
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导入客户数据时发生错误："), e);
        if (writing)
            _reload_after_failure();
    }
}

void CustomerTab::export_items()
{
    // The export writes the list as the page shows it: from the window's menu it may not have
    // been read yet.
    _load_if_due();
    const QString path = prompt().save_file(this, QStringLiteral("选择导出位置"), QString(), EXPORT_FILTER);
    if (path.isEmpty())
        return;
    try {
        // Tens of thousands of customers take the workbook a while: copied and written on a
        // worker (the page's records are replaced, never written in place, while it runs).
        const RowSelection rows = filtered_items;
        QStringList gaps;
        run_in_background(this, QStringLiteral("导出客户"), QStringLiteral("正在导出客户…"),
                          [&] { gaps = SQLiteManager::export_customers(copies_of<Customer>(rows), path); });
        if (gaps.isEmpty()) {
            show_toast(this, QStringLiteral("客户数据导出成功"));
            return;
        }
        show_problems(this, QStringLiteral("导出客户"),
                      QStringLiteral("客户数据导出成功。这张表再导入时，有 %1 行不能照原样回来：\n").arg(gaps.size()), gaps,
                      PROBLEMS_LISTED, QStringLiteral("\n... 以及其他 %1 行"));
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导出客户数据时发生错误："), e);
    }
}
