#include "ui/pages/customers/customer_tab.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>

#include "database/sqlite_manager.h"
#include "ui/confirm.h"
#include "ui/file_filters.h"
#include "ui/dialogs/customer_dialog.h"
#include "ui/dialogs/customer_sales_dialog.h"
#include "ui/theme/icons.h"
#include "ui/lists/table_fit.h"
#include "ui/widgets/toast.h"
#include "utils/errors.h"
#include "utils/guard.h"
#include "utils/text/text_util.h"

Q_LOGGING_CATEGORY(lcCustomerTab, "customer_tab")

namespace {

const QString SALES_TEXT = QStringLiteral("销售统计");
const IconEntry SALES_ICON{QStringLiteral("chart-bar"), 18};

const QString IMPORT_FILTER =
    QStringLiteral("Excel 文件 (*.xlsx *.xls);;CSV 文件 (*.csv);;") + file_filters::ALL_FILES;
const QString EXPORT_FILTER = file_filters::EXCEL + QStringLiteral(";;") + file_filters::ALL_FILES;
constexpr int ACCOUNT_COLUMN = 6;
constexpr int TAX_ID_COLUMN = 7;
// Problem lines listed in the import warning; the rest are counted.
constexpr int PROBLEMS_LISTED = 10;

// The wait cursor while the page reads or writes a batch on the GUI thread.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The cell text of a customer field, and the same as tooltip (an empty field has none).
Column::Fn text_of(QString Customer::*field) { return by<Customer>(field); }

// The company-name key that decides duplicates: the name as it is stored, without hidden
// characters and white space at its ends.
QString name_key(const Customer& c) { return clean_record_text(c.name); }

}  // namespace

const RecordSearch<Customer> CustomerTab::SEARCH{
    .SEARCH_FIELDS = {&Customer::name, &Customer::contact, &Customer::phone, &Customer::province, &Customer::city,
                      &Customer::address, &Customer::bank_name, &Customer::bank_account, &Customer::tax_id},
    .PINYIN_FIELDS = {&Customer::name, person_name(&Customer::contact)}};

CrudTabSettings CustomerTab::settings()
{
    CrudTabSettings s;
    s.ITEM_LABEL = QStringLiteral("客户");
    s.EMPTY_HINT = QStringLiteral("暂无客户数据。点右上角「添加客户」新建，或「导入」从 Excel 批量导入");
    s.NO_MATCH_HINT = QStringLiteral("没有匹配的客户，换个关键词或清空搜索条件试试");
    s.SEARCH_PLACEHOLDER = QStringLiteral("输入关键字搜索（公司名称、联系人、电话等）");
    // 38, not less: the style sheet's 8 px above and below each cell and its bottom border take
    // their share, and a lower row would clip the check box.
    s.ROW_HEIGHT = 38;
    s.REGION_FILTER = true;
    s.REGION_TABLE = QStringLiteral("customers");
    s.COLUMNS = {
        Column{.header = QStringLiteral("选择"), .role = ROLE_CHECK, .width = 56, .resize = QHeaderView::Fixed},
        Column{.header = QStringLiteral("公司名称"), .getter = text_of(&Customer::name), .resize = QHeaderView::Stretch},
        Column{.header = QStringLiteral("联系人"), .getter = text_of(&Customer::contact), .width = 90},
        Column{.header = QStringLiteral("电话"), .getter = text_of(&Customer::phone), .width = 120},
        Column{.header = QStringLiteral("地址"),
               .getter = text_of(&Customer::address),
               .resize = QHeaderView::Stretch,
               .tooltip = text_of(&Customer::address)},
        Column{.header = QStringLiteral("开户银行"),
               .getter = text_of(&Customer::bank_name),
               .width = 160,
               .tooltip = text_of(&Customer::bank_name)},
        Column{.header = QStringLiteral("银行账号"),
               .getter = text_of(&Customer::bank_account),
               .width = 170,
               .tooltip = text_of(&Customer::bank_account)},
        Column{.header = QStringLiteral("税号"),
               .getter = text_of(&Customer::tax_id),
               .width = 160,
               .tooltip = text_of(&Customer::tax_id)},
    };
    s.RECORDS = RecordAccess::of(SEARCH);
    return s;
}

CustomerTab::CustomerTab(QWidget* parent) : BaseCrudTab(settings(), parent)
{
    build();
    // Read on first show: the window starts without reading every customer.
}

void CustomerTab::showEvent(QShowEvent* event)
{
    BaseCrudTab::showEvent(event);
    guarded("CustomerTab::showEvent", [&] { _load_if_due(); });
}

void CustomerTab::_load_if_due()
{
    if (_load_due)
        load_customers();
}

QList<std::shared_ptr<Customer>> CustomerTab::get_customers()
{
    _load_if_due();
    return records_of<Customer>(items);
}

// ---- loading ---------------------------------------------------------------------------------

bool CustomerTab::_load(bool report)
{
    _load_due = false;
    try {
        items = make_rows(excel_manager->load_customers());
        _items_stale = false;
    } catch (const std::exception& e) {
        _items_stale = true;
        if (report)
            show_error(QStringLiteral("加载客户数据时发生错误："), e);
        else
            qCWarning(lcCustomerTab).noquote() << "reading the customers again failed:" << error_message(e);
        return false;
    }
    // The search box may hold text: the table and an export then show what it says.
    _do_search();
    // Account numbers and tax ids are read digit by digit: their columns grow to hold them.
    fit_columns_to_text(table, CELL_EXTRA, QList<int>{ACCOUNT_COLUMN, TAX_ID_COLUMN});
    start_search_warmup();
    return true;
}

void CustomerTab::load_customers()
{
    try {
        _load(true);
    } catch (const std::exception& e) {
        show_error(QStringLiteral("加载客户数据时发生错误："), e);
    }
}

void CustomerTab::_reload_after_failure()
{
    try {
        _load(false);
    } catch (const std::exception& e) {
        qCWarning(lcCustomerTab).noquote() << "showing the customers again failed:" << error_message(e);
    }
}

void CustomerTab::_append_stored(const QList<std::shared_ptr<Customer>>& added)
{
    if (_items_stale || _load_due) {
        // The list lacks what the store holds: show the store.
        _load(false);
        return;
    }
    for (const auto& c : added)
        items.append(RowObject(c));
    _do_search();
    start_search_warmup(false);
}

// ---- page parts ------------------------------------------------------------------------------

void CustomerTab::configure_columns(CrudTableView* table) { apply_column_sizes(table, config().COLUMNS); }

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
    const QList<std::shared_ptr<Customer>> ticked = selected_records<Customer>();
    if (ticked.isEmpty()) {
        show_toast(this, QStringLiteral("先勾选一个客户"));
        return;
    }
    const Customer& customer = *ticked.first();
    if (!CustomerSalesDialog::can_show(customer)) {
        show_toast(this, QStringLiteral("这个客户还没有存进数据库，暂无销售统计"), QStringLiteral("warning"));
        return;
    }
    CustomerSalesDialog dialog(customer, *excel_manager, this);
    dialog.exec();
}

// ---- add and edit ----------------------------------------------------------------------------

void CustomerTab::add_item()
{
    CustomerDialog dialog(nullptr, this);
    // A customer the store does not take leaves the form open with everything typed; the form
    // says why.
    connect(&dialog, &CustomerDialog::customer_saved, this, [this](const Customer& c) { _store_new_customer(c); });
    dialog.exec();
}

void CustomerTab::edit_item()
{
    const QList<std::shared_ptr<Customer>> ticked = selected_records<Customer>();
    if (!ticked.isEmpty())
        _edit_customer_object(ticked.first());
}

void CustomerTab::on_table_double_clicked(int row, int)
{
    if (const std::shared_ptr<Customer> c = model->item_at(row).shared<Customer>())
        _edit_customer_object(c);
}

void CustomerTab::_edit_customer_object(const std::shared_ptr<Customer>& customer)
{
    CustomerDialog dialog(customer.get(), this);
    connect(&dialog, &CustomerDialog::customer_saved, this,
            [this, customer](const Customer& edited) { _on_customer_edited(customer, edited); });
    dialog.exec();
}

std::shared_ptr<Customer> CustomerTab::add_customer_object(const Customer& customer)
{
    return _on_customer_saved(customer);
}

std::shared_ptr<Customer> CustomerTab::_on_customer_saved(const Customer& customer)
{
    try {
        return _store_new_customer(customer);
    } catch (const std::exception& e) {
        show_error(QStringLiteral("保存客户时发生错误："), e);
        return nullptr;
    }
}

std::shared_ptr<Customer> CustomerTab::_store_new_customer(const Customer& customer)
{
    try {
        auto record = std::make_shared<Customer>(customer);
        record->id.reset();
        excel_manager->insert_customer(*record);
        _append_stored({record});
        show_toast(this, QStringLiteral("客户添加成功"));
        emit customer_updated();
        emit single_change_made();
        return record;
    } catch (...) {
        _reload_after_failure();
        throw;
    }
}

void CustomerTab::_on_customer_edited(const std::shared_ptr<Customer>& old_customer, const Customer& edited)
{
    const QString key = name_key(edited);
    if (!key.isEmpty()) {
        for (const RowObject& row : std::as_const(items)) {
            const Customer* other = row.as<Customer>();
            if (!other || other == old_customer.get())
                continue;
            if (name_key(*other) == key) {
                show_message(this, QStringLiteral("无法保存"),
                             QStringLiteral("已存在同名客户「") + key + QStringLiteral("」，请修改后再保存。"),
                             {.icon = QStringLiteral("warning")});
                return;
            }
        }
    }
    try {
        const RowObject old_row(old_customer);
        if (!items.contains(old_row))
            throw UserError(QStringLiteral("这个客户已不在列表里，请刷新后再修改"));
        auto record = std::make_shared<Customer>(edited);
        record->id = old_customer->id;
        // A row deleted meanwhile (elsewhere) is stored again as a new customer.
        if (!excel_manager->update_customer(*record))
            excel_manager->insert_customer(*record);
        const RowObject new_row(record);
        items.replace(items.indexOf(old_row), new_row);
        const qsizetype shown = filtered_items.indexOf(old_row);
        if (shown >= 0)
            filtered_items.replace(shown, new_row);
        _do_search();
        show_toast(this, QStringLiteral("客户信息更新成功"));
        emit customer_updated();
        emit single_change_made();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("更新客户信息时发生错误："), e);
        _reload_after_failure();
    }
}

// ---- delete ----------------------------------------------------------------------------------

void CustomerTab::delete_item()
{
    const RowList ticked = get_selected_objects();
    if (ticked.isEmpty())
        return;
    const QString question =
        ticked.size() == 1
            ? QStringLiteral("确定要删除客户「") + ticked.first().as<Customer>()->name + QStringLiteral("」吗？")
            : QStringLiteral("确定要删除选中的 %1 个客户吗？").arg(ticked.size());
    if (!confirm(this, QStringLiteral("删除客户"), question))
        return;
    try {
        QVariantList ids;
        QSet<const void*> gone;
        for (const RowObject& row : ticked) {
            gone.insert(row.id());
            if (const Customer* c = row.as<Customer>(); c && c->id)
                ids.append(*c->id);
        }
        excel_manager->delete_customers(ids);
        const auto is_gone = [&gone](const RowObject& row) { return gone.contains(row.id()); };
        items.removeIf(is_gone);
        filtered_items.removeIf(is_gone);
        _search_result.removeIf(is_gone);   // a change of the region filter must not bring them back
        update_table();
        show_toast(this, QStringLiteral("成功删除 %1 个客户").arg(ticked.size()));
        emit customer_updated();
        emit single_change_made();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("删除客户时发生错误："), e);
    }
}

// ---- import and export -----------------------------------------------------------------------

void CustomerTab::import_items()
{
    const QString path = prompt().open_file(this, QStringLiteral("选择导入文件"), QString(), IMPORT_FILTER);
    if (path.isEmpty())
        return;
    bool writing = false;
    try {
        auto [read, problems] = [&] {
            const BusyCursor busy;
            return SQLiteManager::import_customers(path);
        }();
        if (!problems.isEmpty()) {
            QString text = problems.mid(0, PROBLEMS_LISTED).join(QLatin1Char('\n'));
            if (problems.size() > PROBLEMS_LISTED)
                text += QStringLiteral("\n... 以及其他 %1 个错误").arg(problems.size() - PROBLEMS_LISTED);
            show_message(this, QStringLiteral("导入警告"), QStringLiteral("导入过程中发现以下问题：\n") + text,
                         {.icon = QStringLiteral("warning")});
        }
        qsizetype taken = 0, skipped = 0;
        {
            const BusyCursor busy;
            // Names already stored and names repeated within the file are skipped: an import
            // never overwrites a customer. The stored names are read from the store itself,
            // whatever the page's list holds.
            QSet<QString> keys;
            for (const Customer& c : excel_manager->load_customers())
                keys.insert(name_key(c));
            QList<Customer> fresh;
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
                QList<std::shared_ptr<Customer>> added;
                added.reserve(fresh.size());
                for (Customer& c : fresh)
                    added.append(std::make_shared<Customer>(std::move(c)));
                _append_stored(added);
            }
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
    QString path = prompt().save_file(this, QStringLiteral("选择导出位置"), QString(), EXPORT_FILTER);
    if (path.isEmpty())
        return;
    try {
        if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
            path += QStringLiteral(".xlsx");
        QList<Customer> shown;
        shown.reserve(filtered_items.size());
        for (const RowObject& row : std::as_const(filtered_items))
            if (const Customer* c = row.as<Customer>())
                shown.append(*c);
        SQLiteManager::export_customers(shown, path);
        show_toast(this, QStringLiteral("客户数据导出成功"));
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导出客户数据时发生错误："), e);
    }
}
