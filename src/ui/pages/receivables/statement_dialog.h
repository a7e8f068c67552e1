#pragma once
// What a customer statement covers: one customer, then one month or all of that customer's unpaid
// bills. The dialog shows at once how many bills that is, their open total and the oldest age,
// and closes through one of two actions: make the PDF, or make it and copy the file to the
// clipboard for a chat window. It writes nothing itself.
//
//   StatementDialog dlg(page_rows, customer_in_view, this);   // a customer key, or {} for none
//   if (dlg.exec() == QDialog::Accepted)
//       write(dlg.customer_name(), dlg.selected_rows(), dlg.period_label(), dlg.action == StatementDialog::ACTION_COPY);
//
// Customers are told apart by id; bills without id by their trimmed name, all nameless ones being
// "散客". A bill with an id and one without are never the same customer.
#include <QDialog>
#include <QString>
#include <QVariant>
#include <optional>

#include "services/shop/receivable_stats.h"
#include "ui/kit/testable.h"

class QComboBox;
class QLabel;
class QPushButton;

class StatementDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString ACTION_PDF = QStringLiteral("pdf");
    static inline const QString ACTION_COPY = QStringLiteral("copy");
    static inline const QString ALL_PERIODS = QStringLiteral("全部未付款项");

    // `rows` is copied, row by row: the caller may replace or change its list while the dialog
    // is open, and the statement must show what the preview showed (see set_rows). `default_customer` selects
    // that customer first when it is among them: a customer id, or a key as _key_of gives it.
    explicit StatementDialog(const receivable_stats::Rows& rows, const QVariant& default_customer = {},
                             QWidget* parent = nullptr);

    // The page read its bills again while the dialog is open (a payment, a rename, a restore
    // elsewhere): the customers, the months and the preview follow them, keeping the customer
    // and the month chosen while they still owe. A customer who no longer owes is chosen no
    // more, so nothing is made until one is chosen again.
    void set_rows(const receivable_stats::Rows& rows);

    // The bills the current choice covers, oldest first (date, then bill id).
    receivable_stats::Rows selected_rows() const;
    // ALL_PERIODS, or "2025 年 3 月未付款项" for a month.
    QString period_label() const;
    // The current customer's name as listed ("" without customers).
    QString customer_name() const;

    // Set when an action button closed the dialog; a cancelled dialog leaves them as they were.
    std::optional<QString> action;
    std::optional<qint64> customer_id;   // none for a customer known by name only
    QString month;                       // "2025-03", or "" for every unpaid bill

private:
    VNK_TESTABLE(StatementDialog);
    QComboBox* customer_combo = nullptr;
    QComboBox* period_combo = nullptr;
    QLabel* preview_label = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* pdf_button = nullptr;

public:
    // The dialog's customer key of a row: its customer id, else "name:" + its display name.
    static QVariant _key_of(const receivable_stats::ReceivableRow& row);
    // The trimmed customer name, or "散客".
    static QString display_name(const receivable_stats::ReceivableRow& row);

private:
    void _build_ui();
    void _preselect(const QVariant& customer);
    void _refresh_periods();
    receivable_stats::Rows _customer_rows() const;
    void _refresh_preview();
    void _finish(const QString& chosen);

    receivable_stats::Rows rows;
};
