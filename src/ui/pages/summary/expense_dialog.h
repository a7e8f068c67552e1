#pragma once
// The small form in which one expense is written down: the day, what it was for, how much and
// an optional remark. The amount box opens focused and empty and takes what is typed; "记下来"
// waits until an amount is entered. It stores nothing itself: "记下来" hands get_data() to the
// page's store step, and the form closes only once the store took it.
//
//   ExpenseDialog dialog(QStringLiteral("2024-03-31"), this);
//   dialog.set_store([&](const QVariantMap& entry) { store.add_expense(...entry...); });
//   if (dialog.exec() == QDialog::Accepted) ...   // stored
#include <QDialog>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "ui/kit/testable.h"

class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLineEdit;
namespace amount_limit {
class FigureLimit;
}

class ExpenseDialog : public QDialog {
    Q_OBJECT
public:
    // `default_date` is "yyyy-MM-dd"; empty, or text that is not such a date, starts on today.
    // The most one expense takes.
    static constexpr double MAX_AMOUNT = 9999999.99;

    explicit ExpenseDialog(const QString& default_date = QString(), QWidget* parent = nullptr);

    // "expense_date" ("yyyy-MM-dd"), "category", "amount" (the field's value, unrounded) and
    // "remark" (trimmed), read after acceptance.
    QVariantMap get_data() const;

    // What "记下来" hands the entry to: it stores it or throws, and the form then says
    // "这笔开销没能记下来：" with the reason and stays open with everything typed.
    void set_store(std::function<void(const QVariantMap&)> store) { _store = std::move(store); }
    // The store step, then closes with Accepted once it returned.
    void accept() override;

private:
    VNK_TESTABLE(ExpenseDialog);
    QDateEdit* date_edit = nullptr;
    QComboBox* category_combo = nullptr;
    QDoubleSpinBox* amount_spin = nullptr;
    QLineEdit* remark_input = nullptr;

    std::function<void(const QVariantMap&)> _store;
    amount_limit::FigureLimit* _limit = nullptr;
};
