/*
 * Adds missing text mappings for characters above U+FFFF to the fonts of a painted PDF, so that
 * their glyphs can be read back as text. While pages are painted, note passes such characters to
 * the Recorder of the painter's device. draw_probe_pages then draws each on a page of its own at
 * the end, and apply reads the glyph codes from those pages, extends the /ToUnicode maps and
 * removes the pages. The order of the probes is the only link between a page and its character.
 */
#include "utils/pdf/pdf_text_layer.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include "utils/text/text_util.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcPdfTextLayer, "pdf_text_layer")

namespace pdf_text_layer {

namespace {

// One table per thread: a Recorder is found only by painting done on the thread that created it.
thread_local QHash<const QPaintDevice*, Recorder*> recorders;

// What a page showed last: the font resource and the glyph (a two-byte code of Identity-H).
struct Shown {
    std::string font;
    std::optional<unsigned> code;
};

// Content streams put operands before their operator, so operands are gathered until an operator
// comes and dropped after it. Later text overwrites earlier text, which leaves the page's last
// glyph in shown.
class LastGlyph : public QPDFObjectHandle::ParserCallbacks {
public:
    Shown shown;
    void handleObject(QPDFObjectHandle obj, size_t, size_t) override
    {
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        // In "/F1 12 Tf" the font name is the first operand and the size the second.
        if (op == "Tf" && !operands_.empty() && operands_.front().isName())
            font_ = operands_.front().getName();
        // The string is the last operand in all three cases; the double quote operator has two
        // spacing numbers in front of it.
        if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty() && operands_.back().isString())
            take(operands_.back().getStringValue());
        if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
            QPDFObjectHandle items = operands_.back();
            // The array mixes strings with spacing numbers, so the search runs from the end to the
            // last string: [<0003> -20 <0007> 5] gives code 7.
            for (int i = items.getArrayNItems() - 1; i >= 0; --i)
                if (items.getArrayItem(i).isString()) {
                    take(items.getArrayItem(i).getStringValue());
                    break;
                }
        }
        operands_.clear();
    }
    void handleEOF() override {}

private:
    void take(const std::string& bytes)
    {
        if (bytes.size() < 2)
            return;
        shown.font = font_;
        // The bytes 01 02 03 04 hold two codes, and the last is 0x03 << 8 | 0x04 = 772. The casts
        // keep bytes above 0x7F from turning negative.
        shown.code = (unsigned(static_cast<unsigned char>(bytes[bytes.size() - 2])) << 8)
                     | static_cast<unsigned char>(bytes.back());
    }
    std::vector<QPDFObjectHandle> operands_;
    std::string font_;
};

// The codes a text map (as Qt writes it: bfrange and bfchar lines) already maps.
QSet<unsigned> mapped_codes(const QString& cmap)
{
    QSet<unsigned> codes;
    static const QRegularExpression range(QStringLiteral("^<([0-9A-Fa-f]{4})>\\s*<([0-9A-Fa-f]{4})>\\s*[\\[<]"),
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression single(QStringLiteral("^<([0-9A-Fa-f]{4})>\\s*<[0-9A-Fa-f]+>\\s*$"),
                                           QRegularExpression::MultilineOption);
    bool in_range = false;
    for (const QString& line : cmap.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("beginbfrange")))
            in_range = true;
        else if (line.contains(QLatin1String("endbfrange")))
            in_range = false;
        if (in_range) {
            const QRegularExpressionMatch m = range.match(line);
            if (m.hasMatch())
                for (unsigned c = m.captured(1).toUInt(nullptr, 16); c <= m.captured(2).toUInt(nullptr, 16); ++c)
                    codes.insert(c);
        } else if (const QRegularExpressionMatch m = single.match(line); m.hasMatch()) {
            codes.insert(m.captured(1).toUInt(nullptr, 16));
        }
    }
    return codes;
}

QString hex4(unsigned v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

// The character as the map writes it: its UTF-16 units in hex.
QString utf16_hex(char32_t code)
{
    QString out;
    // U+1F600 becomes the surrogate pair D83D DE00 and is written as "D83DDE00".
    for (const QChar unit : QString::fromUcs4(&code, 1))
        out += hex4(unit.unicode());
    return out;
}

}  // namespace

// A newer Recorder for the same device takes the place of the older one, and the destructor
// therefore removes the entry only if it is still its own.
Recorder::Recorder(const QPaintDevice* device) : device_(device) { recorders.insert(device_, this); }

Recorder::~Recorder()
{
    if (recorders.value(device_) == this)
        recorders.remove(device_);
}

void Recorder::note(const QFont& font, QStringView text)
{
    QString before;
    for (const char32_t code : to_u32(text.toString())) {
        if (code > 0xFFFF) {
            // The preceding character and the font belong to the key, since either can change the
            // face chosen. In "A" followed by the same emoji twice, the emoji gives two probes:
            // one after "A", one after itself.
            const bool known = std::any_of(probes_.cbegin(), probes_.cend(), [&](const Probe& p) {
                return p.code == code && p.before == before && p.font == font;
            });
            if (!known)
                probes_.append({font, before, code});
        }
        before = QString::fromUcs4(&code, 1);
    }
}

// Must come after all real pages, with nothing drawn later, because apply takes the last pages of
// the document for the probes. new_page runs before each probe, the first included.
void Recorder::draw_probe_pages(QPainter& painter, const std::function<void()>& new_page) const
{
    if (probes_.isEmpty())
        return;
    painter.save();
    // Without this a transform left from the real pages could move the probe off the page.
    painter.resetTransform();
    painter.setPen(Qt::black);
    for (const Probe& p : probes_) {
        new_page();
        painter.setFont(p.font);
        // The character after the one it followed: the font machinery picks the same face for it.
        painter.drawText(QPointF(painter.device()->width() / 4.0, painter.device()->height() / 4.0),
                         p.before + QString::fromUcs4(&p.code, 1));
    }
    painter.restore();
}

void Recorder::apply(QPDF& pdf) const
{
    if (probes_.isEmpty())
        return;
    QPDFPageDocumentHelper pages(pdf);
    std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
    if (all.size() < size_t(probes_.size())) {
        qCWarning(lcPdfTextLayer) << "probe pages missing:" << all.size() << "pages for" << probes_.size();
        return;
    }
    // With 12 pages and 3 probes first is 9, so the pages at 9, 10 and 11 belong to probes 0, 1
    // and 2.
    const size_t first = all.size() - size_t(probes_.size());
    // Font object → its map's new lines.
    std::map<QPDFObjGen, std::pair<QPDFObjectHandle, QMap<unsigned, char32_t>>> additions;
    for (qsizetype k = 0; k < probes_.size(); ++k) {
        QPDFPageObjectHelper& page = all[first + size_t(k)];
        LastGlyph last;
        try {
            page.parseContents(&last);
        } catch (const std::exception& e) {
            qCWarning(lcPdfTextLayer) << "probe page not read:" << e.what();
            continue;
        }
        if (!last.shown.code || *last.shown.code == 0)
            continue;   // drawn as no glyph, or as the empty box: there is nothing to name
        QPDFObjectHandle fonts = page.getAttribute("/Resources", false).getKey("/Font");
        if (!fonts.isDictionary() || !fonts.hasKey(last.shown.font))
            continue;
        QPDFObjectHandle font = fonts.getKey(last.shown.font);
        auto& entry = additions[font.getObjGen()];
        entry.first = font;
        // When two probes end in the same glyph, the first character keeps it.
        if (!entry.second.contains(*last.shown.code))
            entry.second.insert(*last.shown.code, probes_[k].code);
    }
    for (auto& [objgen, entry] : additions) {
        QPDFObjectHandle font = entry.first;
        QPDFObjectHandle map = font.getKey("/ToUnicode");
        if (!map.isStream())
            continue;
        const std::shared_ptr<Buffer> data = map.getStreamData(qpdf_dl_generalized);
        QString cmap = QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
        const QSet<unsigned> known = mapped_codes(cmap);
        QStringList lines;
        // Codes the map already holds stay as they are; a second entry for one code would
        // contradict the first.
        for (auto it = entry.second.cbegin(); it != entry.second.cend(); ++it)
            if (!known.contains(it.key()))
                lines << QStringLiteral("<%1> <%2>").arg(hex4(it.key()), utf16_hex(it.value()));
        // The new blocks must stand before the closing endcmap; a map without one is left
        // unchanged.
        const qsizetype end = cmap.lastIndexOf(QLatin1String("endcmap"));
        if (lines.isEmpty() || end < 0)
            continue;
        // A bfchar block takes at most 100 entries.
        QString block;
        // 250 lines make three blocks of 100, 100 and 50, each headed by its own count.
        for (qsizetype i = 0; i < lines.size(); i += 100) {
            const QStringList part = lines.mid(i, 100);
            block += QStringLiteral("%1 beginbfchar\n%2\nendbfchar\n").arg(part.size()).arg(part.join(QLatin1Char('\n')));
        }
        cmap.insert(end, block);
        // The null filter and parameters mark the new data as uncompressed, whatever the old
        // stream used.
        map.replaceStreamData(cmap.toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
    // Runs even if some probes gave nothing, so none of the probe pages stays in the finished
    // document.
    for (size_t k = all.size(); k > first; --k)
        pages.removePage(all[k - 1]);
}

void note(const QPainter& painter, const QFont& font, QStringView text)
{
    // Most texts hold no character outside the basic plane: nothing to look up.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isHighSurrogate(); }))
        return;
    // A device without a Recorder gives a null pointer, and the call does nothing.
    if (Recorder* r = recorders.value(painter.device()))
        r->note(font, text);
}

}  // namespace pdf_text_layer
