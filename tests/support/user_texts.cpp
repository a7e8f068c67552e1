/*
 * Looks for wording in a message that its user should not see and returns the first problem found,
 * or an empty string. It works on a copy of the text from which permitted parts are blanked out
 * step by step, so the order of the steps decides what is reported.
 */
#include "support/user_texts.h"

#include <QRegularExpression>
#include <algorithm>

namespace vnk_test {

QString user_text_problem(const QString& text, const QStringList& own_words)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("empty text");
    QString rest = text;
    // Absolute paths and web addresses, which a message names to say where a file went.
    static const QRegularExpression path(QStringLiteral("(https?://|/)[^\\s，。；：、（）“”「」]+"));
    rest.replace(path, QStringLiteral(" "));
    // A placeholder never filled, markup, a programmer's operator, an error number.
    static const QRegularExpression technical(QStringLiteral(
        "%\\d|%[sdl]|\\{\\d*\\}|::|->|\\(null\\)|\\bnull\\b|\\bnullptr\\b|\\bNaN\\b|\\binf\\b|0x[0-9a-fA-F]{2,}|errno|"
        "<[a-zA-Z/][^>]*>|\\\\n|\\bQ[A-Z][a-zA-Z]+|std::|SQLITE|sqlite|\\bSQL\\b|[Ee]xception|Traceback"));
    // The shop's own words are still in the text here, so one that contains a technical pattern is
    // reported too. An unfilled "%1" is caught at this step.
    const QRegularExpressionMatch found = technical.match(rest);
    if (found.hasMatch())
        return QStringLiteral("technical text \"%1\"").arg(found.captured());
    // The shop's own texts, longest first (a code may hold a shorter one).
    QStringList own = own_words;
    // With "AB" and "ABCDE", taking "AB" first would leave "CDE", which the last check would
    // report as English.
    std::sort(own.begin(), own.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // Empty words are skipped because replacing an empty string inserts a space around each
    // character, which would split up the English words searched for below.
    for (const QString& word : own)
        if (!word.isEmpty())
            rest.replace(word, QStringLiteral(" "));
    static const QStringList known = {
        QStringLiteral("LibreOffice"), QStringLiteral("Varnook"), QStringLiteral("Excel"), QStringLiteral("Word"),
        QStringLiteral("PDF"),         QStringLiteral("pdf"),     QStringLiteral("xlsx"),  QStringLiteral("xls"),
        QStringLiteral("docx"),        QStringLiteral("png"),     QStringLiteral("jpg"),   QStringLiteral("jpeg"),
        QStringLiteral("PNG"),         QStringLiteral("JPG"),     QStringLiteral("LOGO"),  QStringLiteral("WPS"),
        QStringLiteral("Ctrl"),        QStringLiteral("Esc"),     QStringLiteral("Enter"), QStringLiteral("Tab"),
        QStringLiteral("Shift"),       QStringLiteral("MB"),      QStringLiteral("KB"),    QStringLiteral("GB"),
        QStringLiteral("kg"),          QStringLiteral("VNK"),     QStringLiteral("ERP")};
    // A name goes only where no Latin letter touches it, and in this exact case: "20MB" and
    // "PDF文件" lose theirs, while "PDFs" and "Pdf" stay and are reported.
    for (const QString& word : known)
        rest.replace(QRegularExpression(QStringLiteral("(?<![A-Za-z])%1(?![A-Za-z])").arg(QRegularExpression::escape(word))),
                     QStringLiteral(" "));
    // Runs of one or two letters pass, such as the "A" of "A4" or "OK".
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    const QRegularExpressionMatch word = english.match(rest);
    if (word.hasMatch())
        return QStringLiteral("English word \"%1\"").arg(word.captured());
    return {};
}

}  // namespace vnk_test
