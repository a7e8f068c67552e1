// The one cleaning rule over every text a record carries into the store.
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "records/bill.h"
#include "records/contract.h"
#include "records/party.h"
#include "records/product.h"
#include "records/purchase.h"

namespace {

void lines(std::initializer_list<QString*> fields)
{
    for (QString* f : fields)
        *f = clean_record_text(*f);
}

}  // namespace

// A tax id is read digit by digit: half-width as well (an input method types full width).
void clean_texts(Customer& r)
{
    lines({&r.name, &r.contact, &r.phone, &r.address, &r.bank_name, &r.bank_account, &r.province, &r.city});
    r.tax_id = tax_id_text(r.tax_id);
}

void clean_texts(Supplier& r)
{
    lines({&r.name, &r.contact, &r.phone, &r.address, &r.bank_name, &r.bank_account, &r.province, &r.city});
    r.tax_id = tax_id_text(r.tax_id);
    r.remark = clean_note_text(r.remark);
}

void clean_texts(Company& r)
{
    lines({&r.name, &r.contact, &r.phone, &r.address, &r.bank_name, &r.bank_account});
    r.tax_id = tax_id_text(r.tax_id);
}

void clean_texts(Product& r) { lines({&r.name, &r.model, &r.unit, &r.image_url}); }

void clean_texts(ContractItem& r) { lines({&r.name, &r.model, &r.unit}); }

void clean_texts(Bill& r)
{
    lines({&r.customer_name, &r.customer_phone, &r.pay_method, &r.remark});
    for (ContractItem& item : r.items)
        clean_texts(item);
}

void clean_texts(PurchaseItem& r) { lines({&r.name, &r.model, &r.unit}); }

void clean_texts(Purchase& r)
{
    lines({&r.supplier_name, &r.remark});
    for (PurchaseItem& item : r.items)
        clean_texts(item);
}
