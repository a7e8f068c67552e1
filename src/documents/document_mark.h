#pragma once
// What the program writes into the contracts and quotations it generates, whose file names carry
// no number, so that a file found later (by the scan of the output folder, after a restore that
// kept it) tells what it is: the workbook's document properties and the PDF's document
// information hold "VarnookKind" (the index kind, "contract" or "quote") and "VarnookNumber"
// (none for a draft, whose number is given to nobody).
//
//   document_mark::mark_workbook(wb, document_mark::of(contract, DOC_CONTRACT));   // before saving
//   document_mark::mark_pdf(pdf, document_mark::of(contract, DOC_CONTRACT));       // the final PDF
//   const document_mark::Mark m = document_mark::read(path);                     // a file found

#include <QString>

struct Contract;
class XlsxWorkbook;

namespace document_mark {

inline const QString KIND_PROPERTY = QStringLiteral("VarnookKind");
inline const QString NUMBER_PROPERTY = QStringLiteral("VarnookNumber");

struct Mark {
    QString kind;
    QString number;
    bool empty() const { return kind.isEmpty(); }
};

// The mark of a generation of `contract` as document `doc_type` ("contract" or "quote").
Mark of(const Contract& contract, const QString& doc_type);
// Sets the mark among the properties the workbook is saved with.
void mark_workbook(XlsxWorkbook& wb, const Mark& mark);
// Writes the mark into the PDF's document information (the file rewritten beside itself and moved
// over it). A failure is logged and the PDF stays as it was: the mark is an aid, not the document.
void mark_pdf(const QString& pdf, const Mark& mark);
// The mark a file carries: a workbook's properties, a PDF's document information, and for a PDF
// without one, the mark of the workbook beside it that it was made from ("<stem>.xlsx", also for
// "<stem>_image.pdf"). Empty for a file without a mark or that cannot be read.
Mark read(const QString& path);

}  // namespace document_mark
