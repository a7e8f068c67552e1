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
// The province and city are not typed: a RegionFields pair under the address follows the address
// while it is written, and keeps what the user chose by hand until the address changes.
#include <QDialog>
#include <optional>

#include "models/party.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class RegionFields;

class CustomerDialog : public QDialog {
    Q_OBJECT
public:
    // The longest text each line edit takes when typed or parsed, in UTF-16 units as QLineEdit
    // counts them.
    static constexpr int NAME_LIMIT = 100;
    static constexpr int CONTACT_LIMIT = 50;
    static constexpr int PHONE_LIMIT = 20;
    static constexpr int ADDRESS_LIMIT = 200;
    static constexpr int BANK_NAME_LIMIT = 100;
    static constexpr int BANK_ACCOUNT_LIMIT = 30;
    static constexpr int TAX_ID_LIMIT = 20;

    // `customer`: the record to edit (copied: the caller's record is never changed), or null to
    // add one.
    explicit CustomerDialog(const Customer* customer = nullptr, QWidget* parent = nullptr);

    // The record being edited; none when adding.
    const std::optional<Customer>& customer() const { return _customer; }

    // The record the form describes now: the seven texts trimmed, province and city from the
    // pair (the address applied first when it changed), no id, even when editing.
    Customer get_customer_data();
    // Enables "保存" exactly while the trimmed company name is not empty; returns that.
    bool validate_input();
    // Emits customer_saved with get_customer_data() and closes with Accepted. Does not check the
    // form again (the disabled button is the guard). An error shows "保存客户信息时发生错误：…" and
    // the form stays open with everything typed.
    void accept() override;
    // "解析文本": fills each field the parser found in the paste box (replacing what was there),
    // keeps the others, empties the box and says so; a warning when the box is empty or nothing
    // was found (the box and the form stay as they were).
    void parse_text_content();

    QPlainTextEdit* parse_text = nullptr;
    QPushButton* parse_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QLineEdit* name_input = nullptr;
    QLineEdit* contact_input = nullptr;
    QLineEdit* phone_input = nullptr;
    QLineEdit* address_input = nullptr;
    RegionFields* region_fields = nullptr;
    QLineEdit* bank_name_input = nullptr;
    QLineEdit* bank_account_input = nullptr;
    QLineEdit* tax_id_input = nullptr;

signals:
    // The record built from the form, just before the form closes.
    void customer_saved(const Customer& customer);

private:
    void setup_ui();
    void create_input_fields(QVBoxLayout* layout);
    void load_customer_data();
    // The line edit that shows one of the parser's result keys.
    QLineEdit* input_for(const QString& key) const;

    std::optional<Customer> _customer;
};
