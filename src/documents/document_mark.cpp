/*
 * Stamps a generated workbook or PDF with a kind and a number, and reads the pair back from a
 * file. A mark is made with of, then set on the workbook before it is saved or written into the
 * finished PDF. Reading goes by the file's ending, and a PDF without a kind of its own is answered
 * from the workbook beside it.
 */
#include "documents/document_mark.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include "pdf/steps/pdf_info.h"
#include "records/contract.h"
#include "xlsx/xlsx_workbook.h"

Q_LOGGING_CATEGORY(lcDocumentMark, "document_mark")

namespace document_mark {
namespace {

const QByteArray KIND_ENTRY = QByteArrayLiteral("/VarnookKind");
const QByteArray NUMBER_ENTRY = QByteArrayLiteral("/VarnookNumber");

bool ends_with(const QString& path, const char* suffix) { return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive); }

Mark of_workbook(const QString& path)
{
    return {XlsxWorkbook::document_property_of(path, KIND_PROPERTY), XlsxWorkbook::document_property_of(path, NUMBER_PROPERTY)};
}

}  // namespace

Mark of(const Contract& contract, const QString& doc_type)
{
    return {doc_type, contract.is_draft ? QString() : contract.number};
}

void mark_workbook(XlsxWorkbook& wb, const Mark& mark)
{
    wb.set_document_property(KIND_PROPERTY, mark.kind);
    if (!mark.number.isEmpty())
        wb.set_document_property(NUMBER_PROPERTY, mark.number);
}

void mark_pdf(const QString& pdf, const Mark& mark)
{
    if (pdf.isEmpty() || mark.empty())
        return;
    // set_entries logs what went wrong.
    if (!pdf_info::set_entries(pdf, {{KIND_ENTRY, mark.kind}, {NUMBER_ENTRY, mark.number}}).ok)
        qCInfo(lcDocumentMark).noquote() << "the document was not marked:" << pdf;
}

Mark read(const QString& path)
{
    if (ends_with(path, ".xlsx"))
        return of_workbook(path);
    if (!ends_with(path, ".pdf"))
        return {};
    const Mark own{pdf_info::entry_of(path, KIND_ENTRY), pdf_info::entry_of(path, NUMBER_ENTRY)};
    // The kind alone decides: a PDF that holds a number but no kind still goes on to the workbook.
    if (!own.empty())
        return own;
    // "a_image.pdf" becomes "a_image" and then "a", so the workbook looked for is "a.xlsx".
    QString stem = path.left(path.size() - 4);
    if (ends_with(stem, "_image"))
        stem.chop(6);
    const QString workbook = stem + QStringLiteral(".xlsx");
    return QFileInfo(workbook).isFile() ? of_workbook(workbook) : Mark{};
}

}  // namespace document_mark
