#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "pdf/drawing/pdf_grid.h"
#include "records/contract.h"

// The built-in contract ("购销合同") and quotation ("产品报价单") drawn straight into an A4
// portrait PDF, without any office suite, on the eight-column grid of pdf_grid, in the block order
// and wording of the built-in workbooks. Every amount is worked out afresh from the lines and the
// fee and freight settings with round2, so the PDF shows the workbook's figures.
//
//   const contract_pdf::Rendered pdf = contract_pdf::render_contract_pdf(contract, "/out/x.pdf");
//   log(QStringLiteral("（缩放 %1）").arg(pdf.scale, 0, 'f', 3));
//
// The entry for the generation road: render_contract_pdf / render_quote_pdf take the contract
// record (its `company` and `customer` and its `random_suffix` included) and the PDF's path,
// and write the file atomically (beside the target under its name plus ".tmp", then one rename:
// an older file at the path is replaced only by a complete new one). They raise UserError when
// the document cannot be made (a line whose price or quantity is not a number, a line so long that
// no page holds it, a folder or file that cannot be written); the caller then takes the office
// conversion route. A document longer
// than one page goes on over further pages (the table header repeated, page numbers at the foot),
// never cut. The file's title is "购销合同" or "产品报价单" and its author the seller's name (the
// program's name when that is empty). Runs on any thread; keeps no state.
namespace contract_pdf {

inline const QString DOC_CONTRACT = QStringLiteral("contract");
inline const QString DOC_QUOTE = QStringLiteral("quote");

struct Rendered {
    QString path;        // the output path as given
    double scale = 1.0;  // the grid's drawing scale
    QList<pdf_grid::PageRows> pages;   // the grid rows each page shows
};

Rendered render_contract_pdf(const Contract& contract, const QString& output_path);
Rendered render_quote_pdf(const Contract& contract, const QString& output_path);
// doc_type DOC_QUOTE draws the quotation, anything else the contract.
Rendered render(const Contract& contract, const QString& doc_type, const QString& output_path);

// The same document drawn in memory: the finished file's bytes, nothing written to disk (render
// is this followed by the atomic write).
struct Drawing {
    QByteArray pdf;
    double scale = 1.0;
    QList<pdf_grid::PageRows> pages;
};
Drawing draw_document(const Contract& contract, const QString& doc_type);

// The grid of a document, every row in place (what render draws).
pdf_grid::Doc build_grid(const Contract& contract, const QString& doc_type);

// The eight texts of each item row: number from 1, name, merchant code, unit, quantity text,
// price and round2(price × quantity) in fmt's two decimals (the page holds prices in cents, so
// the printed price is the one multiplied), empty remark. A missing or empty price or
// quantity counts as 0; one that is not a number raises UserError naming the line.
QList<QStringList> item_row_data(const QList<ContractItem>& items);
// round2 of the sum of the rounded line totals (what the items' subtotal column adds up to).
double items_subtotal(const QList<ContractItem>& items);

struct SummaryRow {
    QString label;
    QString amount;
    bool operator==(const SummaryRow&) const = default;
};
// Subtotal, fee, freight and total, in that order, from the subtotal and the contract's fee and
// freight settings (the stored totals are not read).
QList<SummaryRow> summary_rows(const Contract& contract, double subtotal);

}  // namespace contract_pdf
