#pragma once
// The seller a document leaves under: a bill, contract, quotation, statement or purchase order
// headed by the sample company a new database was given (its name, and on contracts its sample
// seal) would go to a real customer or supplier as another company's paper. Every road that
// makes such a file for the user to print, open, copy or send asks first.
//
//   if (!seller_confirmed(this, company, QStringLiteral("销售单"))) return;   // nothing made
#include <QString>
#include <optional>

#include "records/party.h"

class QWidget;

// True when the document may be made: `seller` is none, or a company of the shop's own, or the
// sample (untouched, or still under the sample's name) and the user chose to go on anyway.
// `document` names it ("销售单", "合同" …). A `sealed` document is also asked about when the
// company, though the shop's own, still has the sample's seal picture.
bool seller_confirmed(QWidget* parent, const std::optional<Company>& seller, const QString& document,
                      bool sealed = false);

// What the pages show of the company heading their documents: its name, marked when it is still
// the sample; "未设置公司" for none.
QString seller_caption(const std::optional<Company>& seller);
