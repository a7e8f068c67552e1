#pragma once
// The small form in which one expense is written down: the day, what it was for, how much and
// an optional remark. The amount box opens focused and empty and takes what is typed; "记下来"
// waits until an amount is entered. It stores nothing; the summary page hands get_data() to the
// store after acceptance.
//
//   ExpenseDialog dialog(QStringLiteral("2024-03-31"), this);
//   if (dialog.exec() == QDialog::Accepted) store.add_expense(...dialog.get_data()...);
#include <QDialog>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLineEdit;

class ExpenseDialog : public QDialog {
    Q_OBJECT
public:
    // `default_date` is "yyyy-MM-dd"; empty, or text that is not such a date, starts on today.
    explicit ExpenseDialog(const QString& default_date = QString(), QWidget* parent = nullptr);

    // "expense_date" ("yyyy-MM-dd"), "category", "amount" (the field's value, unrounded) and
    // "remark" (trimmed), read after acceptance.
    QVariantMap get_data() const;

    QDateEdit* date_edit = nullptr;
    QComboBox* category_combo = nullptr;
    QDoubleSpinBox* amount_spin = nullptr;
    QLineEdit* remark_input = nullptr;
};
