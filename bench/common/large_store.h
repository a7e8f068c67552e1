#pragma once
// A large shop for benchmarks: a catalogue and a customer list of realistic shape, and a data
// folder whose database holds them.
#include <QList>
#include <QString>

#include "models/party.h"
#include "models/product.h"
#include "common/record_gen.h"

namespace bench {

inline constexpr int LARGE_PRODUCTS = 100000;
inline constexpr int LARGE_CUSTOMERS = 20000;

// Lays out the data folder `base` and stores `products` products and `customers` customers in its
// database through the store, as the program itself would.
void build_large_store(const QString& base, int products = LARGE_PRODUCTS, int customers = LARGE_CUSTOMERS);

}  // namespace bench
