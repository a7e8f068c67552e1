#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "base/errors.h"

class QPDF;

// The document information of a PDF (what a viewer's "properties" shows). QPdfWriter sets the
// title and creator only, so the author of the program's documents is written afterwards here.
//
//   pdf_info::set_document_info(pdf_path, title, company_name);
namespace pdf_info {

// Sets /Title and /Author of a file (an empty text leaves that entry as it is) and rewrites the
// file beside itself, replacing it with one rename. On failure the file stays as it was and the
// result carries a Chinese message.
Result set_document_info(const QString& pdf, const QString& title, const QString& author);
// The same on a document already open in qpdf (a writer that rewrites the file anyway sets the
// entries on the way): /Info is created when missing; an empty text leaves that entry alone.
void apply_document_info(QPDF& pdf, const QString& title, const QString& author);
// The /Author and /Title texts of a PDF ("" when absent or unreadable); for checks.
QString author_of(const QString& pdf);
QString title_of(const QString& pdf);
// Entries of the program's own under names of its own ("/VarnookNumber"), set in the document
// information of a file the way set_document_info sets its entries; an empty text removes one.
Result set_entries(const QString& pdf, const QList<QPair<QByteArray, QString>>& entries);
// The text of such an entry ("" when absent, or when the file cannot be read as a PDF: logged as
// information only).
QString entry_of(const QString& pdf, const QByteArray& key);

}  // namespace pdf_info
