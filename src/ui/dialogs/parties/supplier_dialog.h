#pragma once
// The form in which one supplier is entered or edited, field by field: name, contact, phone,
// address with its province and city, bank, account, tax id and a private remark. It never
// touches the database: "保存" hands a new record to whoever opened it, through supplier_saved,
// and closes. The opener checks for duplicate names and stores the record.
//
//   SupplierDialog dialog(nullptr, this);          // or the record to edit
//   connect(&dialog, &SupplierDialog::supplier_saved, this, [this](const Supplier& s) { store(s); });
//   dialog.exec();
//
// The fields and what they do are the party form's (party_form.h).
#include <optional>

#include "records/party.h"
#include "ui/dialogs/parties/party_form.h"

class QPlainTextEdit;

class SupplierDialog : public PartyForm {
    Q_OBJECT
public:
    // The remark takes any length, in a box this high.
    static constexpr int REMARK_MAX_HEIGHT = 64;

    // `supplier`: the record to edit (copied: the caller's record is never changed), or null to
    // add one.
    explicit SupplierDialog(const Supplier* supplier = nullptr, QWidget* parent = nullptr);

    const std::optional<Supplier>& supplier() const { return _supplier; }

    // The record the form describes now (read_party), the remark trimmed but keeping its inner
    // line breaks, and the edited record's id (none when adding).
    Supplier get_supplier_data();

    QPlainTextEdit* remark_input = nullptr;

signals:
    // The record built from the form, just before the form closes.
    void supplier_saved(const Supplier& supplier);

protected:
    void hand_over() override;

private:
    void _build_ui();

    std::optional<Supplier> _supplier;
};
