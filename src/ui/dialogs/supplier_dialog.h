#pragma once
// The form in which one supplier is entered or edited, field by field: name, contact, phone,
// address with its province and city, bank, account, tax id and a private remark. It never
// touches the database: "保存" hands a new record to whoever opened it, through supplier_saved,
// and closes. The opener checks for duplicate names and stores the record.
//
//   SupplierDialog dialog(nullptr, this);          // or the record to edit
//   connect(&dialog, &SupplierDialog::supplier_saved, this, [this](const Supplier& s) { store(s); });
//   dialog.exec();
#include <QDialog>
#include <optional>

#include "models/party.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class RegionFields;

class SupplierDialog : public QDialog {
    Q_OBJECT
public:
    // The longest text each line edit takes when typed or pasted, in UTF-16 units as QLineEdit
    // counts them. The remark takes any length.
    static constexpr int NAME_LIMIT = 100;
    static constexpr int CONTACT_LIMIT = 50;
    static constexpr int PHONE_LIMIT = 30;
    static constexpr int ADDRESS_LIMIT = 200;
    static constexpr int BANK_NAME_LIMIT = 100;
    static constexpr int BANK_ACCOUNT_LIMIT = 30;
    static constexpr int TAX_ID_LIMIT = 30;
    static constexpr int REMARK_MAX_HEIGHT = 64;

    // `supplier`: the record to edit (copied: the caller's record is never changed), or null to
    // add one.
    explicit SupplierDialog(const Supplier* supplier = nullptr, QWidget* parent = nullptr);

    const std::optional<Supplier>& supplier() const { return _supplier; }

    // The record the form describes now: the texts trimmed (the remark keeps its inner line
    // breaks), province and city from the pair (a changed address applied first, an empty part
    // then filled from the address), and the edited record's id (none when adding).
    Supplier get_supplier_data();
    // Enables "保存" exactly while the trimmed name is not empty; returns that.
    bool _validate();
    // Emits supplier_saved with get_supplier_data() and closes with Accepted. An error shows
    // "保存供应商信息时发生错误：…" and the form stays open with everything typed.
    void accept() override;

    QLineEdit* name_input = nullptr;
    QLineEdit* contact_input = nullptr;
    QLineEdit* phone_input = nullptr;
    QLineEdit* address_input = nullptr;
    RegionFields* region_fields = nullptr;
    QLineEdit* bank_name_input = nullptr;
    QLineEdit* bank_account_input = nullptr;
    QLineEdit* tax_id_input = nullptr;
    QPlainTextEdit* remark_input = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

signals:
    // The record built from the form, just before the form closes.
    void supplier_saved(const Supplier& supplier);

private:
    void _build_ui();
    void _load_data();

    std::optional<Supplier> _supplier;
};
