#pragma once
#include <QString>
#include <QStringList>

// What a shopkeeper reads must be the program's own Chinese: no English words, no placeholders
// left unfilled, no programmer's terms, no error codes.
namespace vnk_test {

// Why `text` is not fit to show, or "" when it is. `own_words` are the shop's own texts that
// may be Latin (product codes, names, the numbers of its documents); absolute paths and the
// words every Chinese user knows (PDF, Excel, Word, LOGO, WPS, …) are fine.
QString user_text_problem(const QString& text, const QStringList& own_words = {});

}  // namespace vnk_test
