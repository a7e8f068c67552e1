/*
 * Rebuilds the customer and company drop-downs from the page's full record lists. Each filter call
 * reads the box's text, picks the matching records without touching the box, then refills it with
 * signals blocked, so a refill cannot set off the textChanged handler that led to it. No state is
 * kept between calls: the caller owns the full lists, and the box's text is the query.
 * update_company_combo runs the same filter and then also chooses an entry.
 */
#include "ui/pages/contract/contract_filters.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/app_settings.h"
#include "text/text_util.h"
#include "ui/lists/product_pick_table.h"
#include "ui/widgets/layout/split_or_tabs.h"

namespace contract_filters {

namespace {

// The text of the box's edit field (the current text of a box without one).
QString typed_text(const QComboBox* combo)
{
    return combo->lineEdit() ? combo->lineEdit()->text() : combo->currentText();
}

// Folded as search texts are, cut at runs of white space; no empty terms.
QStringList whitespace_terms(const QString& text)
{
    QStringList terms;
    QString current;
    // Goes by code points, not QChars, so a character stored as a surrogate pair is never cut in
    // two. For example, " ACME  Sh" gives "acme" and "sh"; the second is added after the loop, as
    // no white space follows it.
    for (char32_t c : to_u32(search_fold(text))) {
        if (is_white_space(c)) {
            if (!current.isEmpty())
                terms.append(std::exchange(current, QString()));
            continue;
        }
        current += from_u32(std::u32string(1, c));
    }
    if (!current.isEmpty())
        terms.append(current);
    return terms;
}

// Fills the box with `records` and gives the edit field `text` back, all without a signal.
template <class R>
void refill(QComboBox* combo, const QList<std::shared_ptr<R>>& records, const QString& text)
{
    // The edit field is an object with signals of its own, so blocking the box alone is not
    // enough. Both blocks last until the typed text is back, because clear() and the first addItem
    // change it.
    const QSignalBlocker block_combo(combo);
    std::optional<QSignalBlocker> block_edit;
    if (combo->lineEdit())
        block_edit.emplace(combo->lineEdit());
    combo->clear();
    for (const auto& r : records)
        combo->addItem(r->name, QVariant::fromValue(RowObject(r)));
    if (combo->lineEdit())
        combo->lineEdit()->setText(text);
}

template <class R>
bool has_name(const QList<std::shared_ptr<R>>& records, const QString& name)
{
    for (const auto& r : records)
        if (r->name == name)
            return true;
    return false;
}

}  // namespace

QList<std::shared_ptr<Customer>> matching_customers(const QList<std::shared_ptr<Customer>>& customers,
                                                    const QString& text, const CustomerTextOf& text_of,
                                                    bool typing)
{
    const QStringList terms = whitespace_terms(text);
    const bool exact = !typing && has_name(customers, strip_ws(text));
    std::vector<std::string> needles;
    for (const QString& t : terms)
        needles.push_back(t.toStdString());
    QList<std::shared_ptr<Customer>> out;
    for (const auto& c : customers) {
        // Checked before the search text is fetched, so the scan ends once the list is full. Later
        // matches are left out, not ranked against earlier ones.
        if (out.size() >= COMBO_LIMIT)
            break;
        bool listed = exact || needles.empty();
        if (!listed) {
            const SearchTextRef text = text_of(*c);
            // A customer without a search text gets an empty haystack, which matches nothing here,
            // since terms are never empty. Terms may match in any order and in different fields.
            const std::string_view haystack = text ? text->utf8() : std::string_view();
            listed = std::all_of(needles.begin(), needles.end(),
                                 [&](const std::string& n) { return haystack.find(n) != std::string_view::npos; });
        }
        if (listed)
            out.append(c);
    }
    return out;
}

QList<std::shared_ptr<Company>> matching_companies(const QList<std::shared_ptr<Company>>& companies,
                                                   const QString& text)
{
    // Unlike the customer search, the text stays one phrase: "b a" does not find "A B". The exact
    // test below compares case as it stands.
    const QString key = strip_ws(text).toLower();
    const bool exact = has_name(companies, strip_ws(text));
    QList<std::shared_ptr<Company>> out;
    for (const auto& c : companies)
        if (exact || key.isEmpty() || c->name.toLower().contains(key))
            out.append(c);
    return out;
}

void filter_customer_combo(QComboBox* combo, const QList<std::shared_ptr<Customer>>& customers,
                           const CustomerTextOf& text_of, bool typing)
{
    if (!combo)
        return;
    const QString text = typed_text(combo);
    refill(combo, matching_customers(customers, text, text_of, typing), text);
}

void filter_company_combo(QComboBox* combo, const QList<std::shared_ptr<Company>>& companies)
{
    if (!combo)
        return;
    const QString text = typed_text(combo);
    refill(combo, matching_companies(companies, text), text);
}

void update_company_combo(QComboBox* combo, const QList<std::shared_ptr<Company>>& companies)
{
    if (!combo)
        return;
    // Taken before the rebuild, which in a box without an edit field would replace the current
    // text.
    QString wanted = strip_ws(combo->currentText());
    filter_company_combo(combo, companies);
    if (!has_name(companies, wanted)) {
        wanted.clear();
        for (const auto& c : companies)
            if (c->is_default) {
                wanted = c->name;
                break;
            }
    }
    if (wanted.isEmpty())
        return;
    const QSignalBlocker block_combo(combo);
    std::optional<QSignalBlocker> block_edit;
    if (combo->lineEdit())
        block_edit.emplace(combo->lineEdit());
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == wanted) {
            // Choosing the index, not only setting the text, makes currentData() return this
            // company's record.
            combo->setCurrentIndex(i);
            break;
        }
    if (combo->lineEdit())
        combo->lineEdit()->setText(wanted);
}

QString split_text(const QList<int>& sizes) { return split_sizes::to_text(sizes); }

void save_contract_split(const QList<int>& sizes)
{
    native_settings()->setValue(CONTRACT_SPLIT_KEY, split_text(sizes));
}

}  // namespace contract_filters
