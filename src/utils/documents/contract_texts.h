#pragma once
#include <QString>
#include <QStringList>

struct Contract;

// The fixed wording of the built-in contract and quotation, shared by the workbook and the PDF
// so that both documents always say the same.
namespace contract_texts {

// Clause four, the transport: "包邮" under free shipping; otherwise who pays follows the freight
// the documents charge (a freight above 0 is named with its amount and is the buyer's).
QString transport_clause(const Contract& contract);

// The contract's clauses two to seven, after the list of goods ("二、付款方式：…" …).
QStringList contract_clauses(const Contract& contract);

// The quotation's numbered notes under "报价说明" ("1. 本报价单有效期为30天;" …).
QStringList quote_notes(const Contract& contract);

// The quotation's closing line: "© <year> <company> - 专业服务，值得信赖".
QString quote_footer(const QString& company_name);

}  // namespace contract_texts
