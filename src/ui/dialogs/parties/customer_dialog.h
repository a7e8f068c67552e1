#pragma once
// The form in which one customer is entered or edited, with a paste box above it: the user pastes
// a business card or invoicing details, presses "解析文本", and the fields the contact parser finds
// are filled in. The form never touches the database: "保存" hands a new record to whoever opened
// it, through customer_saved, and closes.
//
//   CustomerDialog dialog(nullptr, this);          // or the record to edit
//   connect(&dialog, &CustomerDialog::customer_saved, this, [this](const Customer& c) { store(c); });
//   dialog.exec();
//
// The fields and what they do are the party form's (party_form.h).
#include <optional>

#include "records/party.h"
#include "ui/dialogs/parties/party_form.h"

class QPlainTextEdit;

class CustomerDialog : public PartyForm {
    Q_OBJECT
public:
    // `customer`: the record to edit (copied: the caller's record is never changed), or null to
    // add one.
    explicit CustomerDialog(const Customer* customer = nullptr, QWidget* parent = nullptr);

    // The record being edited; none when adding.
    const std::optional<Customer>& customer() const { return _customer; }

    // The record the form describes now (read_party), no id, even when editing.
    Customer get_customer_data();
    // "解析文本": fills each field the parser found in the paste box (replacing what was there),
    // keeps the others, empties the box and says so; a warning when the box is empty or nothing
    // was found (the box and the form stay as they were).
    void parse_text_content();

    QPlainTextEdit* parse_text = nullptr;
    QPushButton* parse_button = nullptr;

signals:
    // The record built from the form, just before the form closes.
    void customer_saved(const Customer& customer);

protected:
    void hand_over() override;

private:
    void setup_ui();
    // The line edit that shows one of the parser's result keys.
    QLineEdit* input_for(const QString& key) const;

    std::optional<Customer> _customer;
};
