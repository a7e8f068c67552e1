#pragma once
#include <QString>

// The safety clean-up of a finished PDF that came from outside the program (a Word or Excel
// file converted for the user): it removes what makes readers show security prompts or what can
// carry content beside the pages, and leaves what the pages show unchanged.
//
//   pdf_sanitize::sanitize_pdf(pdf);   // never fails; the file stays usable at its path
//
// Removed: the document information; the catalogue's open action, additional actions, structure
// tree, mark information, interactive form and XMP metadata; the JavaScript and embedded-file
// name trees; page thumbnails; page and annotation additional actions; link and file-attachment
// annotations; JavaScript, Launch, SubmitForm, ImportData and GoToR actions of the remaining
// annotations and of the bookmarks (an action chained to one of them counts as one).
namespace pdf_sanitize {

// Cleans `pdf_path` in place: the whole document is written to a uniquely named file beside it,
// which then replaces it with one rename. Any failure (not a PDF, unreadable, a write or rename
// refused) logs the warning "PDF 安全清理失败（保留原文件）：<error>" and leaves the file as it was.
// Returns pdf_path either way.
QString sanitize_pdf(const QString& pdf_path);

}  // namespace pdf_sanitize
