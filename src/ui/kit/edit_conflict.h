#pragma once
// What a form does when the record it was built from changed in the store meanwhile (another
// page, a restore settled, another program): the user is told what changed and chooses. Every
// edit form of a stored record (product, customer, supplier, seller company) asks the same way.
//
//   const EditConflict::Choice choice = EditConflict::ask(&form, QStringLiteral("商品"), name,
//       EditConflict::differences(seen.to_dict(), now.to_dict(), LABELS), EditConflict::labels_of(fields, LABELS));
//
// Field labels are given as (dict key, Chinese label) pairs, in the order the form shows them.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <utility>

class QWidget;

namespace EditConflict {

using Labels = QList<std::pair<QString, QString>>;

enum class Choice {
    KeepMine,     // write the user's fields over the row as it is now
    StartAgain,   // fill the form again from the row as it is now (the user's changes dropped)
    Back,         // back to the form as it is: nothing saved
};

// "批发价：999.00 → 12.00" for each labelled field that differs between the two records' maps
// (texts shortened, an empty one as "（空）").
QStringList differences(const QVariantMap& before, const QVariantMap& now, const Labels& labels);
// The labels of `fields`, in the form's order.
QStringList labels_of(const QSet<QString>& fields, const Labels& labels);
// The keys of the labelled fields whose values differ between the two maps.
QSet<QString> changed_keys(const QVariantMap& opened, const QVariantMap& now, const Labels& labels);

// Asks over `parent`: the `noun` 「name」 was changed elsewhere since the form was opened
// (`changes`), the user changed `mine`; three answers.
Choice ask(QWidget* parent, const QString& noun, const QString& name, const QStringList& changes,
           const QStringList& mine);

}  // namespace EditConflict
