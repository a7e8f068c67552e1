/*
 * Gives tests typed access to the inner widgets, state and methods of pages and dialogs. Each
 * probe struct holds a reference to its page, a reference to each listed member, and thin
 * templates that forward calls. The overloads of probe() at the end build these structs by
 * aggregate initialisation from a reference, a pointer, a const page or a smart pointer. A probe
 * owns nothing and copies no page state, so what it shows is the live page, and it must not be
 * used after that page is gone.
 */
#pragma once
// The probes of the pages: what the tests of other classes (the main window's, the shop's month)
// and the benches reach inside a page that no public operation of it shows. A page names its
// probe a friend with VNK_TESTABLE (src/ui/kit/testable.h); a probe is a short-lived view over one
// page, its fields the page's own:
//
//   vnk_test::probe(w.bill_page()).items_table->rowCount();
//   vnk_test::probe(page)._append_item(line);
#include <utility>

#include "ui/dialogs/company/seal_upload_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/filetools/file_tool_tab_base.h"
#include "ui/pages/filetools/option_tab.h"
#include "ui/pages/filetools/pdf_to_image_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/products/stock_moves_dialog.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"

// A probe's field: a reference to the page's own member of that name.
#define VNK_PROBE_FIELD(Page, name) decltype(Page::name)& name = page.name
// A probe's call: the page's own member function of that name, with whatever arguments it takes.
#define VNK_PROBE_CALL(name)                                        \
    template <class... A>                                           \
    decltype(auto) name(A&&... a)                                   \
    {                                                               \
        return page.name(std::forward<A>(a)...);                    \
    }                                                               \
    static_assert(true)

// The ways to a page's probe: the page, a pointer to it, or the page held as const (a probe
// over it only reads).
#define VNK_PROBE_OF(Page)                                                           \
    inline Page##Probe probe(Page& page) { return {page}; }                          \
    inline Page##Probe probe(Page* page) { return {*page}; }                         \
    inline Page##Probe probe(const Page& page) { return {const_cast<Page&>(page)}; } \
    static_assert(true)

// The same for a page built on one of the list or file pages, whose probe holds its base's.
#define VNK_DERIVED_PROBE_OF(Page)                                                         \
    inline Page##Probe probe(Page& page) { return {{page}, page}; }                        \
    inline Page##Probe probe(Page* page) { return probe(*page); }                          \
    inline Page##Probe probe(const Page& page) { return probe(const_cast<Page&>(page)); } \
    static_assert(true)

// ---- probes ----

struct SealUploadDialogProbe {
    // `page` stays the first member: members are initialised in the order they are declared, and
    // the initialiser of each field reads `page`. It is also the one member without an
    // initialiser, so `{page}` fills it and leaves the rest to their defaults.
    SealUploadDialog& page;
    // Expands to `decltype(SealUploadDialog::cancel_btn)& cancel_btn = page.cancel_btn`. A new
    // type for the member is picked up by itself; a new name for it stops the build here.
    VNK_PROBE_FIELD(SealUploadDialog, cancel_btn);
    VNK_PROBE_FIELD(SealUploadDialog, save_btn);
};

// Where a member is a pointer, the field refers to the dialog's pointer itself, not to a copy of
// it. If the dialog later points it elsewhere, an existing probe sees that; assigning through the
// probe changes the dialog.
struct ProductImportDialogProbe {
    ProductImportDialog& page;
    VNK_PROBE_FIELD(ProductImportDialog, ok_button);
    VNK_PROBE_FIELD(ProductImportDialog, picture_check);
    VNK_PROBE_FIELD(ProductImportDialog, description_label);
    VNK_PROBE_FIELD(ProductImportDialog, reorder_check);
    VNK_PROBE_FIELD(ProductImportDialog, status_label);
    VNK_PROBE_FIELD(ProductImportDialog, template_button);
    VNK_PROBE_FIELD(ProductImportDialog, template_list);
};

// Reference members rule out assignment, so a probe can be copied but not turned towards another
// dialog. A test that moves on to a second dialog makes a second probe.
struct ProductDialogProbe {
    ProductDialog& page;
    VNK_PROBE_FIELD(ProductDialog, model_edit);
    VNK_PROBE_FIELD(ProductDialog, name_edit);
    VNK_PROBE_FIELD(ProductDialog, save_button);
    VNK_PROBE_FIELD(ProductDialog, clear_picture_button);
    VNK_PROBE_FIELD(ProductDialog, cost_spin);
    VNK_PROBE_FIELD(ProductDialog, lock_button);
    VNK_PROBE_FIELD(ProductDialog, picture_button);
    VNK_PROBE_FIELD(ProductDialog, price_spin);
    VNK_PROBE_FIELD(ProductDialog, stock_spin);
    VNK_PROBE_FIELD(ProductDialog, unit_combo);
    VNK_PROBE_FIELD(ProductDialog, weight_spin);
};

// open_line_dialog_held() calls probe(d) anew for each access to unit_combo and save_button. That
// is cheap, as building this probe only binds references.
struct ItemEditDialogProbe {
    ItemEditDialog& page;
    VNK_PROBE_FIELD(ItemEditDialog, save_button);
    VNK_PROBE_FIELD(ItemEditDialog, unit_combo);
    VNK_PROBE_FIELD(ItemEditDialog, price_spin);
    VNK_PROBE_FIELD(ItemEditDialog, quantity_spin);
};

// A member not listed cannot be reached by its name on the probe. Listing one takes a single line
// with the member's exact name, as the macro uses it both for the field and for the lookup in the
// page.
struct ExpenseDialogProbe {
    ExpenseDialog& page;
    VNK_PROBE_FIELD(ExpenseDialog, amount_spin);
    VNK_PROBE_FIELD(ExpenseDialog, category_combo);
    VNK_PROBE_FIELD(ExpenseDialog, date_edit);
    VNK_PROBE_FIELD(ExpenseDialog, remark_input);
};

// No method is forwarded here, so through the probe a test works the dialog by its widgets alone.
struct StatementDialogProbe {
    StatementDialog& page;
    VNK_PROBE_FIELD(StatementDialog, copy_button);
    VNK_PROBE_FIELD(StatementDialog, customer_combo);
    VNK_PROBE_FIELD(StatementDialog, pdf_button);
    VNK_PROBE_FIELD(StatementDialog, period_combo);
    VNK_PROBE_FIELD(StatementDialog, preview_label);
};

struct SettingsTabProbe {
    SettingsTab& page;
    VNK_PROBE_FIELD(SettingsTab, stack);
};

// The name is fixed from two sides: the dialog's friend declaration, and VNK_PROBE_OF, which
// pastes `Probe` onto the class name, so that StockMovesDialog must give StockMovesDialogProbe.
struct StockMovesDialogProbe {
    StockMovesDialog& page;
    VNK_PROBE_FIELD(StockMovesDialog, adjust_button);
    VNK_PROBE_FIELD(StockMovesDialog, hint);
    VNK_PROBE_FIELD(StockMovesDialog, table);
};

// Widgets and data are exposed alike as plain references without any locking, so they are to be
// used on the thread the dialog lives on.
struct StockTakeDialogProbe {
    StockTakeDialog& page;
    VNK_PROBE_FIELD(StockTakeDialog, model);
    VNK_PROBE_FIELD(StockTakeDialog, only_diff_box);
    VNK_PROBE_FIELD(StockTakeDialog, save_button);
    VNK_PROBE_FIELD(StockTakeDialog, search_input);
    VNK_PROBE_FIELD(StockTakeDialog, summary_label);
    VNK_PROBE_FIELD(StockTakeDialog, table);
};

struct DashboardTabProbe {
    DashboardTab& page;
    VNK_PROBE_FIELD(DashboardTab, _tick);
    VNK_PROBE_FIELD(DashboardTab, card_customers);
    VNK_PROBE_FIELD(DashboardTab, card_products);
    VNK_PROBE_FIELD(DashboardTab, next_step_bar);
    VNK_PROBE_FIELD(DashboardTab, next_step_label);
    VNK_PROBE_FIELD(DashboardTab, recent_table);
    // A forwarded call takes part in the page's own overloads and default arguments, since the
    // arguments are passed on as given. A returned reference stays a reference. Arguments that do
    // not fit show up as a build error from the calling test. A bare braced list cannot be passed,
    // because its type cannot be deduced.
    VNK_PROBE_CALL(_apply_tick);
    VNK_PROBE_CALL(_auto_refresh);
    VNK_PROBE_CALL(_make_recent_menu);
    VNK_PROBE_CALL(_show_recent);
};

// `items` and `history` are the page's own data. Changing them through the probe runs none of the
// page's code by itself, so the tables need not follow; `_fill_items` is forwarded as a call.
struct PurchaseTabProbe {
    PurchaseTab& page;
    VNK_PROBE_FIELD(PurchaseTab, _read_once);
    VNK_PROBE_FIELD(PurchaseTab, add_item_button);
    VNK_PROBE_FIELD(PurchaseTab, amount_spin);
    VNK_PROBE_FIELD(PurchaseTab, date_edit);
    VNK_PROBE_FIELD(PurchaseTab, history);
    VNK_PROBE_FIELD(PurchaseTab, history_model);
    VNK_PROBE_FIELD(PurchaseTab, history_table);
    VNK_PROBE_FIELD(PurchaseTab, item_table);
    VNK_PROBE_FIELD(PurchaseTab, items);
    VNK_PROBE_FIELD(PurchaseTab, merge_button);
    VNK_PROBE_FIELD(PurchaseTab, number_edit);
    VNK_PROBE_FIELD(PurchaseTab, paid_spin);
    VNK_PROBE_FIELD(PurchaseTab, remark_edit);
    VNK_PROBE_FIELD(PurchaseTab, save_button);
    VNK_PROBE_FIELD(PurchaseTab, search_input);
    VNK_PROBE_FIELD(PurchaseTab, service);
    VNK_PROBE_FIELD(PurchaseTab, status_label);
    VNK_PROBE_FIELD(PurchaseTab, supplier_combo);
    VNK_PROBE_CALL(_fill_items);
};

// Calls and fields may stand in any order after `page`: a forwarded call is no data member, and
// each field's initialiser depends on `page` alone. The calls run at once on the caller's thread,
// without waiting for a timer or watcher.
struct ReceivableTabProbe {
    ReceivableTab& page;
    VNK_PROBE_CALL(_apply_and_fill);
    VNK_PROBE_CALL(_fill_table);
    VNK_PROBE_FIELD(ReceivableTab, _fill_watcher);
    VNK_PROBE_CALL(_filter_rows);
    VNK_PROBE_FIELD(ReceivableTab, _search_timer);
    VNK_PROBE_CALL(_update_stats);
    VNK_PROBE_FIELD(ReceivableTab, age_combo);
    VNK_PROBE_FIELD(ReceivableTab, bucket_labels);
    VNK_PROBE_FIELD(ReceivableTab, card_customers);
    VNK_PROBE_FIELD(ReceivableTab, card_oldest);
    VNK_PROBE_FIELD(ReceivableTab, card_overdue);
    VNK_PROBE_FIELD(ReceivableTab, card_total);
    VNK_PROBE_FIELD(ReceivableTab, company_combo);
    VNK_PROBE_FIELD(ReceivableTab, export_button);
    VNK_PROBE_FIELD(ReceivableTab, filtered);
    VNK_PROBE_FIELD(ReceivableTab, model);
    VNK_PROBE_FIELD(ReceivableTab, province_combo);
    VNK_PROBE_FIELD(ReceivableTab, rows);
    VNK_PROBE_FIELD(ReceivableTab, search_input);
    VNK_PROBE_FIELD(ReceivableTab, settle_button);
    VNK_PROBE_FIELD(ReceivableTab, statement_button);
    VNK_PROBE_FIELD(ReceivableTab, status_label);
    VNK_PROBE_FIELD(ReceivableTab, table);
    VNK_PROBE_FIELD(ReceivableTab, view_combo);
};

// Used in two ways: by itself for a page known only as FileToolTabBase, and as the base part of
// the probes of PdfToImageTab and OptionTab. A field added here appears in those as well.
struct FileToolTabBaseProbe {
    FileToolTabBase& page;
    VNK_PROBE_FIELD(FileToolTabBase, convert_button);
    VNK_PROBE_FIELD(FileToolTabBase, drop_hint_label);
    VNK_PROBE_FIELD(FileToolTabBase, drop_zone_frame);
    VNK_PROBE_FIELD(FileToolTabBase, file_name_label);
    VNK_PROBE_FIELD(FileToolTabBase, file_path_label);
    VNK_PROBE_FIELD(FileToolTabBase, open_button);
    VNK_PROBE_FIELD(FileToolTabBase, progress_bar);
    VNK_PROBE_FIELD(FileToolTabBase, reset_button);
    VNK_PROBE_FIELD(FileToolTabBase, status_label);
    VNK_PROBE_CALL(_set_frame_state);
};

// The PdfToImageTab's own, beside what it has of its base.
struct PdfToImageTabProbe : FileToolTabBaseProbe {
    // Hides the base probe's `page` with one of the derived type. Both refer to the same object:
    // the inherited fields were bound through the FileToolTabBase reference, while probe(tab).page
    // gives a PdfToImageTab.
    PdfToImageTab& page;
};

// The OptionTab's own, beside what it has of its base.
struct OptionTabProbe : FileToolTabBaseProbe {
    // Fields for OptionTab's own members would go below this line, where `page` already means the
    // OptionTab.
    OptionTab& page;
};

// The figures' functions below are reached as addresses and the other methods as forwarded calls,
// so the first can be named without a probe object and the second need one.
struct SummaryTabProbe {
    SummaryTab& page;
    // What the bench times of the page's worker, outside a page.
    using Loaded = SummaryTab::Loaded;
    // Written for example as SummaryTabProbe::_read_figures. `auto` takes the type from the
    // function, so a changed signature needs no edit here, but a second overload of the same name
    // would make the address ambiguous and stop the build.
    static constexpr auto _read_figures = &SummaryTab::_read_figures;
    static constexpr auto _read_comparison = &SummaryTab::_read_comparison;
    static constexpr auto _metrics_of = &SummaryTab::_metrics_of;
    VNK_PROBE_CALL(_commit_stamp);
    VNK_PROBE_CALL(_current_rank_by);
    VNK_PROBE_CALL(_fill_compare);
    VNK_PROBE_FIELD(SummaryTab, _load);
    VNK_PROBE_CALL(_show_figures);
    VNK_PROBE_CALL(_write_ranking);
    VNK_PROBE_FIELD(SummaryTab, card_expense);
    VNK_PROBE_FIELD(SummaryTab, card_income);
    VNK_PROBE_FIELD(SummaryTab, card_profit);
    VNK_PROBE_FIELD(SummaryTab, card_purchase);
    VNK_PROBE_FIELD(SummaryTab, detail_tabs);
    VNK_PROBE_FIELD(SummaryTab, end_edit);
    VNK_PROBE_FIELD(SummaryTab, expense_model);
    VNK_PROBE_FIELD(SummaryTab, expense_table);
    VNK_PROBE_FIELD(SummaryTab, hint_label);
    VNK_PROBE_FIELD(SummaryTab, manager);
    VNK_PROBE_FIELD(SummaryTab, period_combo);
    VNK_PROBE_FIELD(SummaryTab, rank_hints);
    VNK_PROBE_FIELD(SummaryTab, rank_tables);
    VNK_PROBE_FIELD(SummaryTab, start_edit);
    VNK_PROBE_FIELD(SummaryTab, status_label);
    VNK_PROBE_FIELD(SummaryTab, table);
};

// The common part of the product, supplier and customer probes. Friendship is not inherited in
// C++, so the list page's non-public members are reached through this struct, which the list page
// itself befriends, and not through the probes of the pages built on it.
struct BaseCrudTabProbe {
    BaseCrudTab& page;
    VNK_PROBE_CALL(_do_search);
    VNK_PROBE_FIELD(BaseCrudTab, _empty_hint);
    VNK_PROBE_FIELD(BaseCrudTab, _index);
    VNK_PROBE_FIELD(BaseCrudTab, _index_build);
    VNK_PROBE_FIELD(BaseCrudTab, _index_disabled);
    VNK_PROBE_CALL(_index_step);
    VNK_PROBE_FIELD(BaseCrudTab, _index_timer);
    VNK_PROBE_CALL(_release_idle_memory);
    VNK_PROBE_FIELD(BaseCrudTab, _release_timer);
    VNK_PROBE_FIELD(BaseCrudTab, _search_result);
    // Shows whatever the page holds at the moment of reading; a probe kept across a search sees
    // the page's later value, not the one from when it was made.
    VNK_PROBE_FIELD(BaseCrudTab, _search_thread);
    VNK_PROBE_FIELD(BaseCrudTab, _search_waits_for_index);
    VNK_PROBE_CALL(_set_search_result);
    VNK_PROBE_CALL(_warm_batch);
    VNK_PROBE_FIELD(BaseCrudTab, _warm_timer);
    VNK_PROBE_FIELD(BaseCrudTab, batch_delete_button);
    VNK_PROBE_FIELD(BaseCrudTab, city_combo);
    VNK_PROBE_FIELD(BaseCrudTab, delete_button);
    VNK_PROBE_FIELD(BaseCrudTab, edit_button);
    VNK_PROBE_FIELD(BaseCrudTab, excel_manager);
    VNK_PROBE_FIELD(BaseCrudTab, filtered_items);
    VNK_PROBE_FIELD(BaseCrudTab, filtered_label);
    VNK_PROBE_CALL(get_selected_objects);
    VNK_PROBE_FIELD(BaseCrudTab, items);
    VNK_PROBE_FIELD(BaseCrudTab, memory_low);
    VNK_PROBE_FIELD(BaseCrudTab, model);
    VNK_PROBE_CALL(on_select_all_clicked);
    VNK_PROBE_FIELD(BaseCrudTab, province_combo);
    VNK_PROBE_FIELD(BaseCrudTab, region_backfill_button);
    VNK_PROBE_CALL(running_search_threads);
    VNK_PROBE_FIELD(BaseCrudTab, search_input);
    VNK_PROBE_FIELD(BaseCrudTab, search_timer);
    VNK_PROBE_FIELD(BaseCrudTab, select_all_button);
    VNK_PROBE_FIELD(BaseCrudTab, selected_label);
    VNK_PROBE_CALL(start_search_warmup);
    VNK_PROBE_FIELD(BaseCrudTab, table);
    VNK_PROBE_FIELD(BaseCrudTab, total_label);
    VNK_PROBE_CALL(update_table);
};

// The ProductTab's own, beside what it has of its base.
struct ProductTabProbe : BaseCrudTabProbe {
    // The fields below need this derived reference: name lookup finds the nearest `page`, and
    // through the base's BaseCrudTab reference stock_moves_button would not be found.
    ProductTab& page;
    VNK_PROBE_CALL(reading);
    VNK_PROBE_FIELD(ProductTab, stock_moves_button);
    VNK_PROBE_FIELD(ProductTab, stock_take_button);
    VNK_PROBE_CALL(wait_for_thumbnails);
};

// The SupplierTab's own, beside what it has of its base.
struct SupplierTabProbe : BaseCrudTabProbe {
    // Adds only the typed reference, so probe(tab).page can be used as a SupplierTab while the
    // list's widgets come from the base probe.
    SupplierTab& page;
};

// The CustomerTab's own, beside what it has of its base.
struct CustomerTabProbe : BaseCrudTabProbe {
    CustomerTab& page;
    // For a CustomerTab `t`, the probe is built as {{t}, t}: the inner braces fill the base probe,
    // whose fields are bound first, then the second `t` fills this struct's `page`, and last this
    // field is bound from it.
    VNK_PROBE_FIELD(CustomerTab, sales_button);
};

// Some inputs here are fields and others are methods of the page, which shows at the call:
// probe(page).copy_btn but probe(page).sign_date(). If a member becomes a method in ContractTab,
// both its macro here and the places that use it must change.
struct ContractTabProbe {
    ContractTab& page;
    VNK_PROBE_FIELD(ContractTab, _clear_items_btn);
    VNK_PROBE_FIELD(ContractTab, _customer_search_timer);
    VNK_PROBE_FIELD(ContractTab, _generate_thread);
    VNK_PROBE_CALL(_resolve_selected_customer);
    VNK_PROBE_CALL(add_to_contract);
    VNK_PROBE_FIELD(ContractTab, company_combo);
    VNK_PROBE_FIELD(ContractTab, contract_amount_label);
    VNK_PROBE_FIELD(ContractTab, contract_items_table);
    VNK_PROBE_CALL(contract_number);
    VNK_PROBE_FIELD(ContractTab, copy_btn);
    VNK_PROBE_FIELD(ContractTab, customer_combo);
    VNK_PROBE_FIELD(ContractTab, customer_list);
    VNK_PROBE_CALL(doc_type_contract);
    VNK_PROBE_CALL(doc_type_group);
    VNK_PROBE_CALL(doc_type_quote);
    VNK_PROBE_CALL(filter_products);
    VNK_PROBE_FIELD(ContractTab, form_panes);
    VNK_PROBE_FIELD(ContractTab, form_scroll);
    VNK_PROBE_CALL(freight_input);
    VNK_PROBE_FIELD(ContractTab, generate_btn);
    VNK_PROBE_CALL(image_pdf_check);
    VNK_PROBE_FIELD(ContractTab, items_count_label);
    VNK_PROBE_CALL(min_service_fee);
    VNK_PROBE_FIELD(ContractTab, new_product_btn);
    VNK_PROBE_FIELD(ContractTab, product_model);
    VNK_PROBE_FIELD(ContractTab, product_search);
    VNK_PROBE_FIELD(ContractTab, product_table);
    VNK_PROBE_CALL(seal_check);
    VNK_PROBE_CALL(seal_preview_check);
    VNK_PROBE_CALL(service_fee_enabled);
    VNK_PROBE_FIELD(ContractTab, service_fee_label);
    VNK_PROBE_CALL(service_fee_rate);
    VNK_PROBE_FIELD(ContractTab, settings);
    VNK_PROBE_CALL(sign_date);
    VNK_PROBE_CALL(template_combo);
    VNK_PROBE_FIELD(ContractTab, total_amount_label);
    VNK_PROBE_FIELD(ContractTab, _product_read);
};

struct BillTabProbe {
    // Followed directly by `whole`, whose initialiser runs finish_build() for its effect and uses
    // the comma only to yield a bool. So each new probe of a BillTab calls finish_build() again,
    // also one made from a const page, and finish_build() has to bear being repeated.
    BillTab& page;
    // The page whole before any of its parts is reached (the window's builds its history later).
    [[maybe_unused]] bool whole = (page.finish_build(), true);
    VNK_PROBE_CALL(_append_item);
    VNK_PROBE_CALL(_build_bill);
    VNK_PROBE_FIELD(BillTab, _catalogue_read);
    VNK_PROBE_FIELD(BillTab, _catalogue_reads_started);
    VNK_PROBE_FIELD(BillTab, _history);
    VNK_PROBE_FIELD(BillTab, _history_bare);
    VNK_PROBE_FIELD(BillTab, _history_total);
    VNK_PROBE_FIELD(BillTab, _index_reads_applied);
    VNK_PROBE_FIELD(BillTab, _listing_read);
    VNK_PROBE_FIELD(BillTab, _loaded_once);
    VNK_PROBE_FIELD(BillTab, _number_read);
    VNK_PROBE_FIELD(BillTab, _products);
    VNK_PROBE_CALL(_rebuild_search_index);
    VNK_PROBE_FIELD(BillTab, _search_index);
    VNK_PROBE_CALL(_search_index_ready);
    VNK_PROBE_CALL(add_selected_product);
    VNK_PROBE_FIELD(BillTab, customer_input);
    VNK_PROBE_FIELD(BillTab, date_input);
    VNK_PROBE_FIELD(BillTab, history_model);
    VNK_PROBE_FIELD(BillTab, history_table);
    VNK_PROBE_FIELD(BillTab, items_table);
    VNK_PROBE_FIELD(BillTab, more_button);
    VNK_PROBE_FIELD(BillTab, number_input);
    VNK_PROBE_FIELD(BillTab, product_model);
    VNK_PROBE_FIELD(BillTab, product_search);
    VNK_PROBE_FIELD(BillTab, product_table);
    VNK_PROBE_FIELD(BillTab, range_combo);
    VNK_PROBE_CALL(reload_history);
    VNK_PROBE_FIELD(BillTab, search_input);
    VNK_PROBE_FIELD(BillTab, service);
    VNK_PROBE_FIELD(BillTab, status_label);
    VNK_PROBE_FIELD(BillTab, summary_label);
    VNK_PROBE_FIELD(BillTab, total_label);
};

namespace vnk_test {

// Each line defines three overloads returning the probe by value. A temporary probe is enough: in
// `auto& b = probe(dialog).save_btn;` the reference leads into the dialog and stays good after the
// probe is gone. The macro ends in static_assert(true) so that the semicolon here has something to
// close.
VNK_PROBE_OF(SealUploadDialog);
VNK_PROBE_OF(ProductImportDialog);
VNK_PROBE_OF(ProductDialog);
VNK_PROBE_OF(ItemEditDialog);
VNK_PROBE_OF(ExpenseDialog);
VNK_PROBE_OF(StatementDialog);
VNK_PROBE_OF(SettingsTab);
VNK_PROBE_OF(StockMovesDialog);
VNK_PROBE_OF(StockTakeDialog);
VNK_PROBE_OF(DashboardTab);
VNK_PROBE_OF(PurchaseTab);
VNK_PROBE_OF(ReceivableTab);
VNK_PROBE_OF(FileToolTabBase);
// The pointer and const overloads of a derived page go through the reference one, so the nested
// braces are written once.
VNK_DERIVED_PROBE_OF(PdfToImageTab);
VNK_DERIVED_PROBE_OF(OptionTab);
// A page built on BaseCrudTab without a line of its own would still be accepted here by conversion
// to its base, but would get only the base's fields. With its own line, the exact type wins.
VNK_PROBE_OF(BaseCrudTab);
VNK_DERIVED_PROBE_OF(ProductTab);
VNK_DERIVED_PROBE_OF(SupplierTab);
VNK_DERIVED_PROBE_OF(CustomerTab);
VNK_PROBE_OF(BillTab);
VNK_PROBE_OF(ContractTab);
VNK_PROBE_OF(SummaryTab);

// A page held by a smart pointer.
template <class Holder>
auto probe(const Holder& page) -> decltype(probe(*page))
{
    // Dereferences the holder and picks among the overloads above. The return type is worked out
    // from the same call, so this template drops out for types that have no probe. The pages are
    // global classes, so lookup by argument does not search vnk_test; a new VNK_PROBE_OF line
    // therefore has to stand above this template to be found.
    return probe(*page);
}

}  // namespace vnk_test
