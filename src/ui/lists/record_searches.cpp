#include "ui/lists/record_searches.h"

#include "base/money.h"
#include "ui/lists/party_tab.h"

namespace {

// A price searches as its text ("88.00"); a price of zero, as every empty value, as nothing.
QString price_search_text(const Product& p) { return to_num(p.price) == 0 ? QString() : p.price; }

}  // namespace

namespace record_searches {

const RecordSearch<Product> PRODUCTS{.SEARCH_FIELDS = {&Product::name, &Product::model, &Product::unit, price_search_text},
                                     .PINYIN_FIELDS = {&Product::name, &Product::model}};

const RecordSearch<Customer> CUSTOMERS = party_search<Customer>();

}  // namespace record_searches
