#include "ui/pages/suppliers/supplier_tab.h"

#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>

#include "database/sqlite_manager.h"
#include "ui/confirm.h"
#include "ui/dialogs/supplier_dialog.h"
#include "ui/widgets/toast.h"
#include "utils/errors.h"
#include "utils/guard.h"
#include "utils/text/text_util.h"

Q_LOGGING_CATEGORY(lcSupplierTab, "supplier_tab")

namespace {

Column::Fn text_of(QString Supplier::*field) { return by<Supplier>(field); }

// The name that decides duplicates: as it is stored, without hidden characters and white space
// (full-width space included) at its ends.
QString name_key(const Supplier& s) { return clean_record_text(s.name); }

}  // namespace

const RecordSearch<Supplier> SupplierTab::SEARCH{
    .SEARCH_FIELDS = {&Supplier::name, &Supplier::contact, &Supplier::phone, &Supplier::province, &Supplier::city,
                      &Supplier::address, &Supplier::bank_name, &Supplier::bank_account, &Supplier::tax_id,
                      &Supplier::remark},
    .PINYIN_FIELDS = {&Supplier::name, person_name(&Supplier::contact)}};

CrudTabSettings SupplierTab::settings()
{
    CrudTabSettings s;
    s.ITEM_LABEL = QStringLiteral("供应商");
    s.EMPTY_HINT = QStringLiteral("还没有供应商。做采购记录前，先把供货商录进来。");
    s.NO_MATCH_HINT = QStringLiteral("没有匹配的供应商，换个关键词或清空搜索条件试试");
    s.SEARCH_PLACEHOLDER = QStringLiteral("输入关键字搜索（名称、联系人、电话、税号等）");
    s.ROW_HEIGHT = 38;
    s.REGION_FILTER = true;
    s.REGION_TABLE = QStringLiteral("suppliers");
    s.COLUMNS = {
        Column{.header = QStringLiteral("选择"), .role = ROLE_CHECK, .width = 56, .resize = QHeaderView::Fixed},
        Column{.header = QStringLiteral("供应商名称"), .getter = text_of(&Supplier::name), .resize = QHeaderView::Stretch},
        Column{.header = QStringLiteral("联系人"), .getter = text_of(&Supplier::contact), .width = 90},
        Column{.header = QStringLiteral("电话"), .getter = text_of(&Supplier::phone), .width = 120},
        Column{.header = QStringLiteral("地址"),
               .getter = text_of(&Supplier::address),
               .resize = QHeaderView::Stretch,
               .tooltip = text_of(&Supplier::address)},
        Column{.header = QStringLiteral("开户银行"),
               .getter = text_of(&Supplier::bank_name),
               .width = 160,
               .tooltip = text_of(&Supplier::bank_name)},
        Column{.header = QStringLiteral("银行账号"),
               .getter = text_of(&Supplier::bank_account),
               .width = 170,
               .tooltip = text_of(&Supplier::bank_account)},
        Column{.header = QStringLiteral("税号"),
               .getter = text_of(&Supplier::tax_id),
               .width = 150,
               .tooltip = text_of(&Supplier::tax_id)},
        Column{.header = QStringLiteral("备注"),
               .getter = text_of(&Supplier::remark),
               .width = 160,
               .tooltip = text_of(&Supplier::remark)},
    };
    s.RECORDS = RecordAccess::of(SEARCH);
    return s;
}

SupplierTab::SupplierTab(QWidget* parent) : BaseCrudTab(settings(), parent)
{
    build();
    _hide_import_export();
    // Read on first show: the window starts without reading the suppliers.
}

void SupplierTab::showEvent(QShowEvent* event)
{
    BaseCrudTab::showEvent(event);
    guarded("SupplierTab::showEvent", [&] { _load_if_due(); });
}

void SupplierTab::_load_if_due()
{
    if (_load_due)
        load_suppliers();
}

QList<std::shared_ptr<Supplier>> SupplierTab::suppliers()
{
    _load_if_due();
    return records_of<Supplier>(items);
}

void SupplierTab::_hide_import_export()
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("导入") || b->text() == QStringLiteral("导出"))
            b->hide();
}

void SupplierTab::configure_columns(CrudTableView* table) { apply_column_sizes(table, config().COLUMNS); }

// ---- loading ---------------------------------------------------------------------------------

void SupplierTab::load_suppliers()
{
    _load_due = false;
    try {
        items = make_rows(excel_manager->load_suppliers());
        _set_search_result(items);
        start_search_warmup();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("加载供应商数据时发生错误："), e);
    }
}

void SupplierTab::_reload_after_failure()
{
    try {
        items = make_rows(excel_manager->load_suppliers());
        _do_search();
        start_search_warmup();
    } catch (const std::exception& e) {
        qCWarning(lcSupplierTab).noquote() << "showing the suppliers again failed:" << error_message(e);
    }
}

QString SupplierTab::_find_duplicate(const Supplier& supplier, const Supplier* exclude) const
{
    const QString key = name_key(supplier);
    if (key.isEmpty())
        return {};
    for (const RowObject& row : items) {
        const Supplier* other = row.as<Supplier>();
        if (!other || other == exclude)
            continue;
        if (name_key(*other) == key)
            return QStringLiteral("已存在同名供应商「") + key + QStringLiteral("」，请修改后再保存。");
    }
    return {};
}

// ---- add and edit ----------------------------------------------------------------------------

void SupplierTab::add_item()
{
    SupplierDialog dialog(nullptr, this);
    connect(&dialog, &SupplierDialog::supplier_saved, this, [this](const Supplier& s) { _on_saved(s); });
    dialog.exec();
}

void SupplierTab::edit_item()
{
    const QList<std::shared_ptr<Supplier>> ticked = selected_records<Supplier>();
    if (!ticked.isEmpty())
        _edit_object(ticked.first());
}

void SupplierTab::on_table_double_clicked(int row, int)
{
    if (const std::shared_ptr<Supplier> s = model->item_at(row).shared<Supplier>())
        _edit_object(s);
}

void SupplierTab::_edit_object(const std::shared_ptr<Supplier>& supplier)
{
    SupplierDialog dialog(supplier.get(), this);
    connect(&dialog, &SupplierDialog::supplier_saved, this,
            [this, supplier](const Supplier& edited) { _on_edited(supplier, edited); });
    dialog.exec();
}

void SupplierTab::_on_saved(const Supplier& supplier)
{
    _load_if_due();
    const QString duplicate = _find_duplicate(supplier);
    if (!duplicate.isEmpty()) {
        show_message(this, QStringLiteral("无法添加"), duplicate, {.icon = QStringLiteral("warning")});
        return;
    }
    try {
        auto record = std::make_shared<Supplier>(supplier);
        record->id.reset();
        excel_manager->insert_supplier(*record);
        items.append(RowObject(record));
        _do_search();
        start_search_warmup(false);
        show_toast(this, QStringLiteral("供应商添加成功"));
        emit single_change_made();
        emit supplier_updated();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("保存供应商时发生错误："), e);
        _reload_after_failure();
    }
}

void SupplierTab::_on_edited(const std::shared_ptr<Supplier>& old_supplier, const Supplier& edited)
{
    _load_if_due();
    const QString duplicate = _find_duplicate(edited, old_supplier.get());
    if (!duplicate.isEmpty()) {
        show_message(this, QStringLiteral("无法保存"), duplicate, {.icon = QStringLiteral("warning")});
        return;
    }
    try {
        const RowObject old_row(old_supplier);
        if (!items.contains(old_row))
            throw UserError(QStringLiteral("这个供应商已不在列表里，请刷新后再修改"));
        auto record = std::make_shared<Supplier>(edited);
        record->id = old_supplier->id;
        // A row deleted meanwhile (elsewhere) is stored again as a new supplier.
        if (!excel_manager->update_supplier(*record))
            excel_manager->insert_supplier(*record);
        const RowObject new_row(record);
        items.replace(items.indexOf(old_row), new_row);
        const qsizetype shown = filtered_items.indexOf(old_row);
        if (shown >= 0)
            filtered_items.replace(shown, new_row);
        _do_search();
        show_toast(this, QStringLiteral("供应商信息已更新"));
        emit single_change_made();
        emit supplier_updated();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("更新供应商信息时发生错误："), e);
        _reload_after_failure();
    }
}

// ---- delete ----------------------------------------------------------------------------------

void SupplierTab::delete_item()
{
    const RowList ticked = get_selected_objects();
    if (ticked.isEmpty())
        return;
    const QString question =
        ticked.size() == 1
            ? QStringLiteral("确定要删除供应商「") + ticked.first().as<Supplier>()->name + QStringLiteral("」吗？")
            : QStringLiteral("确定要删除选中的 %1 个供应商吗？").arg(ticked.size());
    if (!confirm(this, QStringLiteral("删除供应商"), question,
                 {.informative = QStringLiteral("历史采购单仍保留供应商名称，不受影响。")}))
        return;
    try {
        QVariantList ids;
        QSet<const void*> gone;
        for (const RowObject& row : ticked) {
            gone.insert(row.id());
            if (const Supplier* s = row.as<Supplier>(); s && s->id)
                ids.append(*s->id);
        }
        excel_manager->delete_suppliers(ids);
        const auto is_gone = [&gone](const RowObject& row) { return gone.contains(row.id()); };
        items.removeIf(is_gone);
        filtered_items.removeIf(is_gone);
        _search_result.removeIf(is_gone);   // a change of the region filter must not bring them back
        update_table();
        show_toast(this, QStringLiteral("已删除 %1 个供应商").arg(ticked.size()));
        emit single_change_made();
        emit supplier_updated();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("删除供应商时发生错误："), e);
    }
}
