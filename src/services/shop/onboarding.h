#pragma once
// How far a new shop has come in setting the program up, judged from the stored data at every
// call: the first-use guide lists its three steps, the workbench's next-step bar shows one hint.
// Nothing is stored or cached, so both always agree with the data (an import completes a step at
// once; deleting the last product makes it undone again).
//
//   for (const onboarding::Step& s : onboarding::steps()) show(s.title, s.done);
//   if (const auto next = onboarding::next_action()) bar(next->message, next->button_text);
//
// No function here fails: a count that cannot be had is 0 and unreadable companies count as not
// filled, so an unreadable database shows every step as not done. Nothing here writes.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace onboarding {

// The action keys shared with the guide, the workbench and the main window's dispatch.
inline const QString ACTION_COMPANY = QStringLiteral("company");
inline const QString ACTION_PRODUCT = QStringLiteral("product");
inline const QString ACTION_CUSTOMER = QStringLiteral("customer");   // only from next_action()
inline const QString ACTION_BILL = QStringLiteral("bill");           // only from steps()

// One step at the moment of the call. `key` names the step ("company", "archive", "bill");
// `action` is the action key its button runs.
struct Step {
    QString key;
    QString title;
    QString hint;
    QString action;
    QString action_text;
    bool done = false;
    bool operator==(const Step&) const = default;
};

// The workbench's hint: action key, message and button caption.
struct NextAction {
    QString action;
    QString message;
    QString button_text;
    bool operator==(const NextAction&) const = default;
};

// The shop's own data only: the samples a new database is given count only once the user made
// them their own (sample_rows::is_untouched), so the guide never says a step is done that the
// program did by itself.
// Whether a stored seller company, other than the untouched sample, has a name that is not blank
// (Unicode white space trimmed).
bool company_filled();
// The stored products and customers less the untouched samples among them.
qint64 product_count();
qint64 customer_count();
// The stored rows less the untouched samples, never below 0 (the two counts may come from two
// moments of the store).
qint64 own_rows(qint64 stored, qint64 samples);
// Every stored sales bill, whatever its date or state.
qint64 bill_count();

// The three steps in the advised order: company, products (customers optional), first bill.
QList<Step> steps();
// The first thing still missing of company, products, customers; nullopt when none is.
std::optional<NextAction> next_action();
// The same answer from a company test and counts the caller has just read (the workbench reads
// the counts for its cards anyway, and counting a large table twice a tick is wasted time).
std::optional<NextAction> next_action(bool company, qint64 products, qint64 customers);

// The first-use guide is switched off for good once "onboarding/done" of the application
// settings holds "1". A store that cannot be read counts as not dismissed; a failed write is
// dropped (the guide may then come again at a later start).
inline const QString KEY_DONE = QStringLiteral("onboarding/done");
bool is_dismissed();
void mark_dismissed();
// Whether the guide is due now: not dismissed and some step not done. `steps_of` is asked only
// when the guide was not dismissed; its failures reach the caller.
bool needs_onboarding(const std::function<QList<Step>()>& steps_of = steps);

}  // namespace onboarding
