#pragma once
// The form of one trading party, a customer or a supplier: name, contact, phone, address with
// its province and city, bank, account and tax id. The fields, the check of the name, the
// reading and showing of a record and the hand-over on "保存" are one here; each party's form
// lays the fields out, adds its own parts (the customer's paste box, the supplier's remark) and
// hands its record over through its own signal. The form never touches the database.
//
//   SupplierDialog::SupplierDialog(const Supplier* s, QWidget* parent) : PartyForm(form_traits(), parent)
//   {
//       create_fields();   // then lay them out with save_button and cancel_button
//   }
//   void SupplierDialog::hand_over() { emit supplier_saved(get_supplier_data()); }
//
// The province and city are not typed: a RegionFields pair under the address follows the address
// while it is written, and keeps what the user chose by hand until the address changes.
#include <QDialog>
#include <QString>
#include <exception>
#include <functional>

class QLineEdit;
class QPushButton;
class RegionFields;

// What tells one party's form from another's.
struct PartyFormTraits {
    // The longest text each line edit takes when typed or pasted, in UTF-16 units as QLineEdit
    // counts them; a party's form changes those its fields hold more of.
    struct Limits {
        int name = 100, contact = 50, phone = 20, address = 200, bank_name = 100, bank_account = 30, tax_id = 20;
    };
    Limits limits{};
    QString name_placeholder{};
    QString address_placeholder{};
    // The least height of each line edit; 0 leaves them as high as they draw themselves.
    int field_min_height = 0;
    // The entry point of the name check, as the crash log names it.
    const char* validate_entry = "PartyForm::validate_input";
    // What the box says when the receiver of the record fails: failure_prefix followed by
    // failure_text of the error (under the title "错误").
    QString failure_prefix{};
    std::function<QString(const std::exception&)> failure_text;
};

class PartyForm : public QDialog {
    Q_OBJECT
public:
    // Enables "保存" exactly while the trimmed name is not empty; returns that.
    bool validate_input();
    // Hands the record over (hand_over) and closes with Accepted once the receiver returned. Does
    // not check the form again (the disabled button is the guard). A Refusal shows its own warning
    // under its title; any other error the box its traits describe. Either way the form stays
    // open with everything typed.
    void accept() override;

    QLineEdit* name_input = nullptr;
    QLineEdit* contact_input = nullptr;
    QLineEdit* phone_input = nullptr;
    QLineEdit* address_input = nullptr;
    RegionFields* region_fields = nullptr;
    QLineEdit* bank_name_input = nullptr;
    QLineEdit* bank_account_input = nullptr;
    QLineEdit* tax_id_input = nullptr;
    // Made by the party's form where it lays out its buttons.
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // Shows the record as stored now in the fields (a form filled again after the record changed
    // elsewhere); what was typed is dropped.
    template <class R>
    void show_record(const R& party)
    {
        show_party(party);
    }

protected:
    PartyForm(PartyFormTraits traits, QWidget* parent);

    // Makes the seven line edits (the name keeps hidden characters out) and the compact region
    // pair, as high as the line edits and bound to the address. From here on every change of the
    // name runs validate_input: the form makes save_button before it shows a record.
    void create_fields();
    // Shows a stored record: the seven texts as stored (longer than a limit included), then its
    // province and city. After the address: the pair takes the address shown now as already
    // applied, so saving without changing the address keeps the stored province and city.
    template <class R>
    void show_party(const R& party);
    // The record the fields describe now: the name as documents print it, the six other texts
    // trimmed, province and city from the pair (the address applied first when it changed, an
    // empty part then filled from the address); every other field as R leaves it.
    template <class R>
    R read_party();
    // Emits the record the form describes now, through the form's own signal.
    virtual void hand_over() = 0;

private:
    PartyFormTraits _traits;
};
