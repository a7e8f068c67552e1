#include "text/file_names.h"

#include <QChar>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "text/text_util.h"

namespace file_names {
namespace {

bool is_reserved(QChar c)
{
    static const QString reserved = QStringLiteral("\\/:*?\"<>|");
    return reserved.contains(c) || c.category() == QChar::Other_Control;
}

}  // namespace

bool is_device_name(const QString& part)
{
    const QString stem = part.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar n = stem.at(3);
        return (n >= QLatin1Char('0') && n <= QLatin1Char('9')) || n == QChar(0x00B9) || n == QChar(0x00B2)
               || n == QChar(0x00B3);
    }
    return false;
}

namespace {

// Eight hex digits that tell two numbers apart once cleaning made their names alike.
// Whether `text` is the one spelling among those a case-insensitive disk takes for the same
// name: upper case, composed. Two different texts that both are can never share a file.
bool is_canonical_spelling(const QString& text)
{
    return text == text.toUpper().normalized(QString::NormalizationForm_C);
}

}  // namespace

QString cut_to_bytes(const QString& text, int max_bytes)
{
    if (text.toUtf8().size() <= max_bytes)
        return text;
    std::u32string kept;
    int bytes = 0;
    for (char32_t c : to_u32(text)) {
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > max_bytes)
            break;
        bytes += width;
        kept.push_back(c);
    }
    return from_u32(kept);
}

QString without_reserved(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!is_reserved(c))
            out.append(c);
    }
    return out;
}

QString safe_part(const QString& text, int max_chars, int max_bytes)
{
    QString part = strip_ws(without_reserved(without_hidden(text)));
    while (!part.isEmpty() && (part.at(0) == QLatin1Char('.') || is_white_space(part.at(0).unicode())))
        part.remove(0, 1);
    if (max_chars >= 0 && cp_length(part) > max_chars)
        part = cp_mid(part, 0, max_chars);
    if (max_bytes >= 0)
        part = strip_ws(cut_to_bytes(part, max_bytes));
    if (!part.isEmpty() && is_device_name(part))
        part.prepend(QLatin1Char('_'));
    return part;
}

QString number_part(const QString& number, const QString& fallback, int max_bytes)
{
    // "_" ends the number in a name ("KD1_张三.pdf"): one inside it would let "KD1" of customer
    // "A_B" and "KD1_A" of customer "B" share a file.
    const QString cleaned = safe_part(QString(number).replace(QLatin1Char('_'), QLatin1Char('-')), -1, max_bytes);
    // Numbers are unique, their cleaned forms need not be ("a\tb" and "ab", "CON" and "_CON"),
    // nor are their names on a disk that ignores letter case or composition ("cg1" and "CG1" are
    // one file there). Only a number in its one canonical spelling keeps a bare name, and numbers
    // as the program draws them ("KD20261114-001") are: their archive files keep their names.
    if (number.isEmpty())
        return cleaned.isEmpty() ? fallback : cleaned;
    return own_part(cleaned.isEmpty() ? fallback : cleaned, number);
}

QString text_tag(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

QString own_part(const QString& part, const QString& text)
{
    if (part == text && is_canonical_spelling(text))
        return part;
    return part + QLatin1Char('~') + text_tag(text);
}

bool lies_directly_in(const QString& folder, const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}  // namespace file_names
