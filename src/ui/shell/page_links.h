#pragma once
// The main window's wiring between pages that work with one another, so that no page includes
// another: the contract page reads the customer page's customers, adds customers through it,
// follows its word that they changed, and hands its product buttons to the product page's add and
// edit flows, following that page's word that the catalogue changed.
//
//   auto* contracts = new ContractTab;
//   page_links::link_customers(contracts, customer_tab);   // either may come later, each once
//   page_links::link_products(contracts, product_tab);
class ContractTab;
class CustomerTab;
class ProductTab;

namespace page_links {

// Each does nothing for a null page, or when the contract page already has that page's part
// (what was linked first is kept, so no change is heard twice). A page closed after the link
// leaves the contract page without customers, or with product buttons that do nothing.
void link_customers(ContractTab* contracts, CustomerTab* customers);
void link_products(ContractTab* contracts, ProductTab* products);

}  // namespace page_links
