#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "records/party.h"
#include "ui/lists/table_model.h"

class QComboBox;
class QSettings;

// The contract page's choosers of the customer (甲方) and of the own company (乙方): the user
// types into an editable drop-down and the list is rebuilt from the page's full lists, keeping
// the matching entries. Each entry shows the record's name and carries the record (a RowObject
// over the shared record) as its item data. While a list is rebuilt the box and its edit field
// send no signals, and the edit field keeps the text as typed.
//
//   contract_filters::filter_customer_combo(customer_combo, _all_customers,
//       [](const Customer& c) { return record_searches::CUSTOMERS.search_text_of(c); });
//   contract_filters::filter_company_combo(company_combo, _all_companies);
//   contract_filters::update_company_combo(company_combo, reloaded_companies);
//   connect(split, &QSplitter::splitterMoved, [=] { contract_filters::save_contract_split(split->sizes()); });
namespace contract_filters {

// Most customers the customer box lists.
inline constexpr int COMBO_LIMIT = 200;
inline const QString CONTRACT_SPLIT_KEY = QStringLiteral("layout/contract_split");
// The heights of the contract page's form and lines, as the user dragged them.
inline const QString CONTRACT_FORM_SPLIT_KEY = QStringLiteral("layout/contract_form_split");

// The cached search text of a customer (folded: contact fields, then the pinyin forms of name
// and contact), as the customer page builds it: record_searches::CUSTOMERS.search_text_of.
using CustomerTextOf = std::function<SearchTextRef(const Customer&)>;

// The customers the box lists for the typed `text`, in list order, at most COMBO_LIMIT: all when
// the trimmed text is exactly some customer's name (unless `typing`: what is typed is always
// searched) or there are no terms; otherwise those whose search text holds every term (the text
// folded as searches fold it, lower case included, and split at white space) as a substring.
QList<std::shared_ptr<Customer>> matching_customers(const QList<std::shared_ptr<Customer>>& customers,
                                                    const QString& text, const CustomerTextOf& text_of,
                                                    bool typing = false);
// The companies the box lists: all when the trimmed text is exactly some company's name or is
// empty; otherwise those whose name, lower-cased, contains the trimmed lower-cased text.
QList<std::shared_ptr<Company>> matching_companies(const QList<std::shared_ptr<Company>>& companies,
                                                   const QString& text);

// Rebuild the box from its edit field's text; a box that does not exist yet is left alone.
void filter_customer_combo(QComboBox* combo, const QList<std::shared_ptr<Customer>>& customers,
                           const CustomerTextOf& text_of, bool typing = false);
void filter_company_combo(QComboBox* combo, const QList<std::shared_ptr<Company>>& companies);

// After the company list was reloaded: rebuilds the box from its text, then shows the company
// that was shown if one still has that name, else the first default company; with neither the
// box stays as the rebuild left it.
void update_company_combo(QComboBox* combo, const QList<std::shared_ptr<Company>>& companies);

// The pane sizes as stored: decimal integers joined by "," ("560,1020").
QString split_text(const QList<int>& sizes);
// Stores the contract page's splitter sizes, every pane as it is, in the native settings.
void save_contract_split(const QList<int>& sizes);

}  // namespace contract_filters
