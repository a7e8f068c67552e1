#pragma once
#include <QList>
#include <QStringList>

#include "records/party.h"
#include "records/product.h"

// Deterministic made-up master data for the search benchmarks: Chinese shop names with cities,
// contacts, phones, addresses and bank details; hardware goods with material, item and size
// words, model codes, units and prices. Every seventh customer is named "客户NNNNN号公司".
namespace bench {

QList<Customer> make_customers(int n);
QList<Product> make_products(int n);

// Queries typed one character at a time over the products: Chinese, full pinyin, initials,
// codes and sizes, several terms at once.
const QStringList& product_queries();

}  // namespace bench
