/*
 * Sets up the shared party page for suppliers by handing it a description of the store calls,
 * form, texts, columns and search to use. party_page() supplies the store and form side and
 * settings() the list side, both before the constructor body runs. The body then builds the
 * widgets, and announce_change() passes each change on as two signals.
 */
#include "ui/pages/suppliers/supplier_tab.h"

#include <QLoggingCategory>
#include <QPushButton>

#include "database/store/sqlite_manager.h"
#include "ui/kit/confirm.h"

Q_LOGGING_CATEGORY(lcSupplierTab, "supplier_tab")

namespace {

SupplierPage::Page party_page()
{
    PartyTexts texts = party_texts(QStringLiteral("供应商"), QStringLiteral("供应商信息已更新"),
                                   QStringLiteral("已删除 %1 个供应商"));
    texts.delete_note = QStringLiteral("历史采购单仍保留供应商名称，不受影响。");
    // Designated initialisers must keep the order in which the members are declared, and texts is
    // copied here, so the delete note has to be set before.
    return {.load = &SQLiteManager::load_suppliers,
            .insert = &SQLiteManager::insert_supplier,
            .remove = &SQLiteManager::delete_suppliers,
            .saved = &SupplierDialog::supplier_saved,
            .texts = texts,
            .SHOW_ALL_ON_LOAD = true,
            .log = lcSupplierTab,
            // The page logs a failed read and a failed showing of the store alike.
            .reread_failed = "showing the suppliers again failed:",
            .reshow_failed = "showing the suppliers again failed:",
            .show_entry = "SupplierTab::showEvent",
            .kinds = StoreKind::Suppliers,
            .edit = &SQLiteManager::edit_supplier,
            .read_form = &SupplierDialog::get_supplier_data,
            .labels = party_labels(QStringLiteral("供应商名称"), {{QStringLiteral("remark"), QStringLiteral("备注")}})};
}

}  // namespace

const RecordSearch<Supplier> SupplierTab::SEARCH = party_search<Supplier>({&Supplier::remark});

CrudTabSettings SupplierTab::settings()
{
    const Column remark = party_text_column<Supplier>(QStringLiteral("备注"), &Supplier::remark, 160);
    return party_settings(QStringLiteral("供应商"), QStringLiteral("还没有供应商。做采购记录前，先把供货商录进来。"),
                          QStringLiteral("输入关键字搜索（名称、联系人、电话、税号等）"), QStringLiteral("suppliers"),
                          party_columns<Supplier>(QStringLiteral("供应商名称"), 150, {remark}), SEARCH);
}

SupplierTab::SupplierTab(QWidget* parent) : SupplierPage(party_page(), settings(), parent)
{
    // Must come first: the hiding below searches the child buttons that exist at that moment.
    build();
    _hide_import_export();
    // Read on first show: the window starts without reading the suppliers.
}

void SupplierTab::_hide_import_export()
{
    // The buttons are found by their exact text, so a new wording of either label in the list
    // framework would bring that button back, with a handler that does nothing.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("导入") || b->text() == QStringLiteral("导出"))
            b->hide();
}

void SupplierTab::announce_change()
{
    emit single_change_made();
    emit supplier_updated();
}

void SupplierTab::_on_saved(const Supplier& supplier) { _add_told(supplier, true); }
