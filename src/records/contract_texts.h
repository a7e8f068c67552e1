#pragma once
#include <QString>
#include <QStringList>

struct Contract;

// The fixed wording of the built-in contract and quotation, shared by the workbook and the PDF
// so that both documents always say the same.
namespace contract_texts {

// The number the contract prints: the number followed by its random suffix, when it has one.
QString contract_number(const Contract& contract);
// The number the quotation prints, on the workbook and on the PDF alike: "BJ" in place of the
// number's first two characters, followed by the suffix ("SC-20260101-001" with "123" gives
// "BJ-20260101-001123"); a number of one or two characters (code points) is printed as it is,
// without the suffix, since no "BJ" form of it would still name it.
QString quote_number(const Contract& contract);

// Who carries the transport, as the summary rows charge it: nobody under free shipping, the
// buyer when a freight above 0 is on the bill (named with its amount), else the seller. The
// contract's clause, the quotation's note and the template keys all say it from this one rule.
//
// Clause four of the contract: "四、运输方式：包邮。", "四、运输方式：物流（陆运），运费160.00元由
// 购货方承担。" or "四、运输方式：物流（陆运），销货方负责邮费。".
QString transport_clause(const Contract& contract);
// The quotation's transport note (note five, and the template key "运输方式说明"): "本单包邮",
// "运费160.00元由购货方承担" or "运输方式及费用由乙方承担".
QString transport_note(const Contract& contract);

// The contract's clauses two to seven, after the list of goods ("二、付款方式：…" …).
QStringList contract_clauses(const Contract& contract);

// The quotation's numbered notes under "报价说明" ("1. 本报价单有效期为30天;" …).
QStringList quote_notes(const Contract& contract);

// The quotation's closing line: "© <year> <company> - 专业服务，值得信赖".
QString quote_footer(const QString& company_name);

}  // namespace contract_texts
