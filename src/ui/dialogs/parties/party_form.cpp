/*
 * Makes the input fields shared by the party forms and carries records into and out of them. A
 * derived form calls create_fields, lays the widgets out and makes save_button; show_party then
 * fills the fields, and read_party builds a record from them. Saving goes through accept, which
 * calls the derived hand_over and closes the dialog only if that does not throw. save_button has
 * to exist before the name first changes, because each change runs validate_input, which sets its
 * state.
 */
#include "ui/dialogs/parties/party_form.h"

#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "base/errors.h"
#include "base/guard.h"
#include "records/party.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/widgets/fields/limited_line_edit.h"
#include "ui/widgets/fields/record_text_edit.h"
#include "ui/widgets/fields/region_fields.h"

PartyForm::PartyForm(PartyFormTraits traits, QWidget* parent) : QDialog(parent), _traits(std::move(traits)) {}

void PartyForm::create_fields()
{
    const auto line_edit = [this](int limit, const QString& placeholder = QString()) {
        QLineEdit* edit = limited_line_edit(limit);
        if (_traits.field_min_height > 0)
            edit->setMinimumHeight(_traits.field_min_height);
        if (!placeholder.isEmpty())
            edit->setPlaceholderText(placeholder);
        return edit;
    };
    const PartyFormTraits::Limits& limits = _traits.limits;
    name_input = line_edit(limits.name, _traits.name_placeholder);
    keep_hidden_out(name_input);
    contact_input = line_edit(limits.contact);
    phone_input = line_edit(limits.phone);
    address_input = line_edit(limits.address, _traits.address_placeholder);
    bank_name_input = line_edit(limits.bank_name);
    bank_account_input = line_edit(limits.bank_account);
    tax_id_input = line_edit(limits.tax_id);
    connect(name_input, &QLineEdit::textChanged, this,
            [this] { guarded(_traits.validate_entry, [this] { validate_input(); }); });

    // Compact first (combos at 26), then as high as the line edits, then bound to the address.
    region_fields = new RegionFields;
    region_fields->set_compact();
    // The address field serves as the measure for height, so it has to be made, with its least
    // height set, before this.
    region_fields->set_field_height(address_input->sizeHint().height());
    region_fields->bind_address(address_input);
}

template <class R>
void PartyForm::show_party(const R& party)
{
    show_stored(name_input, party.name);
    show_stored(contact_input, party.contact);
    show_stored(phone_input, party.phone);
    show_stored(address_input, party.address);
    show_stored(bank_name_input, party.bank_name);
    show_stored(bank_account_input, party.bank_account);
    show_stored(tax_id_input, party.tax_id);
    region_fields->set_region(party.province, party.city);
}

template <class R>
R PartyForm::read_party()
{
    // An address typed and saved at once has not been applied on leaving the field; an address
    // applied already changes nothing, so a province or city chosen by hand since then stays.
    region_fields->apply_from_address(false);
    R party;
    // Cleaned by the same function validate_input tests with, so a name that enables the button
    // does not come out empty here.
    party.name = clean_record_text(name_input->text());
    party.contact = strip_ws(contact_input->text());
    party.phone = strip_ws(phone_input->text());
    party.address = strip_ws(address_input->text());
    party.bank_name = strip_ws(bank_name_input->text());
    party.bank_account = strip_ws(bank_account_input->text());
    party.tax_id = tax_id_text(tax_id_input->text());
    party.province = region_fields->province();
    party.city = region_fields->city();
    // Runs last because it completes the region from the values set above.
    party.ensure_region();
    return party;
}

// The template bodies live in this source file, so other files can link only to the types named
// here. A further party type needs its own pair of lines.
template void PartyForm::show_party<Customer>(const Customer&);
template void PartyForm::show_party<Supplier>(const Supplier&);
template Customer PartyForm::read_party<Customer>();
template Supplier PartyForm::read_party<Supplier>();

bool PartyForm::validate_input()
{
    const bool ok = !clean_record_text(name_input->text()).isEmpty();
    save_button->setEnabled(ok);
    return ok;
}

void PartyForm::accept()
{
    try {
        // Comes before the closing: an exception skips QDialog::accept, and the form stays open
        // with its fields untouched. The general handler stands last because the first one that
        // matches wins.
        hand_over();
        QDialog::accept();
    } catch (const FormKept&) {
        // The user went back to the form (after a question about the save).
    } catch (const Refusal& refused) {
        show_message(this, refused.title(), refused.message(), {.icon = QStringLiteral("warning")});
    } catch (const std::exception& e) {
        show_message(this, QStringLiteral("错误"), _traits.failure_prefix + _traits.failure_text(e),
                     {.icon = QStringLiteral("critical")});
    }
}
