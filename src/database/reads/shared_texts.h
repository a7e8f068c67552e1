#pragma once
// Texts that many rows of a large read share (units, prices, dates, names, regions, states):
// one decoded copy of each distinct text, the rows sharing it, so a large read does not hold the
// same few texts a hundred thousand times. Looked up by the stored bytes: a text seen before is
// neither decoded nor allocated again. One per thread.
#include <QString>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

// The decoded text in a block of its own size. Decoding reserves a unit per byte, and a Chinese
// character takes three bytes but one unit: a list of Chinese names would carry about twice the
// room its names need for as long as it is held.
inline QString utf8_text(std::string_view bytes)
{
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (text.capacity() - text.size() >= 8)
        text.squeeze();
    return text;
}

class SharedTexts {
public:
    // The shared text of `bytes`; empty bytes give a null text. Past LIMIT distinct texts, new
    // ones are decoded without being kept (a column of all-different texts shares nothing).
    QString take(std::string_view bytes)
    {
        if (bytes.empty())
            return QString();
        const auto it = _texts.find(bytes);
        if (it != _texts.end())
            return it->second;
        QString text = utf8_text(bytes);
        if (_texts.size() < LIMIT)
            _texts.emplace(std::piecewise_construct, std::forward_as_tuple(bytes), std::forward_as_tuple(text));
        return text;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    static constexpr size_t LIMIT = 200000;
    // The look-up table lives in large blocks of its own: freed at the end of the read, it leaves
    // no small holes among the rows' texts that the heap could not give back.
    std::pmr::monotonic_buffer_resource _pool{256 * 1024};
    std::pmr::unordered_map<std::pmr::string, QString, Hash, std::equal_to<>> _texts{&_pool};
};
