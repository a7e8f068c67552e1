/*
 * Filters and shortens text one whole code point at a time, so a character stored as a surrogate
 * pair is kept or dropped as a unit.
 */
#include "utils/text/file_names.h"

#include <QChar>

#include "utils/text/text_util.h"

namespace file_names {

bool is_hidden_or_control(char32_t c)
{
    if (c > 0x10FFFF)
        return true;
    // Non-characters: U+FDD0..U+FDEF and the last two code points of every plane.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString without_hidden(const QString& text)
{
    std::u32string kept;
    const std::u32string all = to_u32(text);
    kept.reserve(all.size());
    for (char32_t c : all) {
        if (!is_hidden_or_control(c))
            kept.push_back(c);
    }
    // Characters are only ever dropped, so equal lengths mean nothing changed and the original can
    // be returned without converting back.
    return kept.size() == all.size() ? text : from_u32(kept);
}

QString cut_to_bytes(const QString& text, int max_bytes)
{
    if (text.toUtf8().size() <= max_bytes)
        return text;
    std::u32string kept;
    int bytes = 0;
    for (char32_t c : to_u32(text)) {
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Stops instead of skipping, so the result stays a prefix: with a limit of 4, "中文" keeps
        // "中" (3 bytes) because 3 + 3 exceeds 4.
        if (bytes + width > max_bytes)
            break;
        bytes += width;
        kept.push_back(c);
    }
    return from_u32(kept);
}

}  // namespace file_names
