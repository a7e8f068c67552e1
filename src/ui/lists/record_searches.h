#pragma once
// The search rules of the catalogue and of the customers, shared by every list that finds them:
// the product and customer pages, and the contract page's library and customer field. A record
// found on one of them is found on the others by the same words.
//
//   const SearchTextRef text = record_searches::PRODUCTS.search_text_of(product);
//   auto access = RecordAccess::of(record_searches::CUSTOMERS);
#include "records/party.h"
#include "records/product.h"
#include "ui/lists/base_crud_tab.h"

namespace record_searches {

// Name, merchant code, unit and price (a price of zero as nothing); pinyin of name and code.
extern const RecordSearch<Product> PRODUCTS;
// A party's search (party_search): name, contact, phone, region, address, bank, account, tax id.
extern const RecordSearch<Customer> CUSTOMERS;

}  // namespace record_searches
