#pragma once
#include <QString>

#include "utils/errors.h"

class QPDF;

// The document information of a PDF (what a viewer's "properties" shows). QPdfWriter sets the
// title and creator only, so the author of the program's documents is written afterwards here.
//
//   pdf_info::set_document_info(pdf_path, title, company_name);
namespace pdf_info {

// Sets /Title and /Author in a document open in qpdf (an empty text leaves that entry as it is),
// for code that rewrites the document anyway.
void write_info(QPDF& pdf, const QString& title, const QString& author);
// The same on a file: sets the two entries and rewrites the file
// beside itself, replacing it with one rename. On failure the file stays as it was and the
// result carries a Chinese message.
Result set_document_info(const QString& pdf, const QString& title, const QString& author);
// The /Author and /Title texts of a PDF ("" when absent or unreadable); for checks.
QString author_of(const QString& pdf);
QString title_of(const QString& pdf);

}  // namespace pdf_info
