#pragma once
// The probes of the pages: what the tests of other classes (the main window's, the shop's month)
// and the benches reach inside a page that no public operation of it shows. A page names its
// probe a friend with VNK_TESTABLE (src/ui/testable.h); a probe is a short-lived view over one
// page, its fields the page's own:
//
//   vnk_test::probe(w.bill_page()).items_table->rowCount();
//   vnk_test::probe(page)._append_item(line);
#include <utility>

#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/summary/summary_tab.h"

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

// ---- probes ----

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
    BillTab& page;
    VNK_PROBE_CALL(_append_item);
    VNK_PROBE_CALL(_build_bill);
    VNK_PROBE_FIELD(BillTab, _catalogue_read);
    VNK_PROBE_FIELD(BillTab, _catalogue_reads_started);
    VNK_PROBE_FIELD(BillTab, _history);
    VNK_PROBE_FIELD(BillTab, _history_bare);
    VNK_PROBE_FIELD(BillTab, _history_total);
    VNK_PROBE_FIELD(BillTab, _index_reads_applied);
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

inline ContractTabProbe probe(ContractTab& page) { return {page}; }
inline ContractTabProbe probe(ContractTab* page) { return {*page}; }
inline ContractTabProbe probe(const ContractTab& page) { return {const_cast<ContractTab&>(page)}; }

inline BillTabProbe probe(BillTab& page) { return {page}; }
inline BillTabProbe probe(BillTab* page) { return {*page}; }
// A probe over a page a test holds as const reads it only.
inline BillTabProbe probe(const BillTab& page) { return {const_cast<BillTab&>(page)}; }

// A page held by a smart pointer.
template <class Holder>
auto probe(const Holder& page) -> decltype(probe(*page))
{
    return probe(*page);
}

}  // namespace vnk_test
