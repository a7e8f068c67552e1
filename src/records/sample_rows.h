#pragma once
// The rows a new database is given once so that the program can be tried at once (a seller
// company with its seal, two customers, two products), and the one test of whether a stored row
// is still such a sample as it was seeded. The store seeds these very records; the first-use
// guide and the workbench count only the rows the shop made its own, and a document whose seller
// is still the sample company is questioned before it leaves.
//
//   if (sample_rows::is_untouched(company)) ask_before_printing();
//
// "As seeded" means every field a user reads or types is what the seed wrote. Left out: the id,
// the default mark of the company, and of a product its stock and place in the lists, which
// trade and sorting move without the user making the product their own.
#include <QList>
#include <QString>
#include <QStringList>

#include "records/party.h"
#include "records/product.h"

namespace sample_rows {

// The sample company's seal picture, shipped with the program and laid into the seals folder.
inline const QString SAMPLE_SEAL = QStringLiteral("seal_20250316044108.png");

Company company();
QList<Customer> customers();
QList<Product> products();

// The names of the samples of a table ("customers" or "products"): a stored row can be a sample
// only when it bears one of them (the store looks them up by its name index).
QStringList names_in(const QString& table);

bool is_untouched(const Company& company);
bool is_untouched(const Customer& customer);
bool is_untouched(const Product& product);

}  // namespace sample_rows
