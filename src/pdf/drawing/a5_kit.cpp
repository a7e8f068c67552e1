/*
 * Paints A5 pages through a QPainter on an in-memory canvas and returns them as PDF bytes.
 * document_pdf shows the path: fonts are registered, an A5Document opens the painter, a Layout
 * wraps it, the caller's function draws, and finish closes the painter before the canvas writes
 * the file. Callers work in points, which are turned into device units just before painting.
 * Widths are measured at the canvas's resolution on text stripped of hidden characters, and the
 * results decide whether a text is cut, shrunk or narrowed. The Layout refers to the document's
 * painter, so the document must outlive it.
 */
#include "pdf/drawing/a5_kit.h"

#include <QRegularExpression>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/money.h"
#include "pdf/drawing/pdf_canvas.h"
#include "pdf/drawing/pdf_fonts.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "records/party.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcA5Kit, "a5_kit")

namespace a5_kit {
namespace {

const QString ELLIPSIS = QStringLiteral("…");

// Texts are measured on a device of the canvas's own resolution, so a measured width is the
// drawn width.
const QImage& measuring_device()
{
    // Built once per thread. Qt takes the resolution in dots per metre: 720 / 0.0254 rounds to
    // 28346.
    thread_local const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dots_per_metre = qRound(RESOLUTION / 0.0254);
        image.setDotsPerMeterX(dots_per_metre);
        image.setDotsPerMeterY(dots_per_metre);
        return image;
    }();
    return device;
}

bool is_known_font(const QString& font)
{
    // A name that family_of hands back unchanged counts as unknown, unless it is one of the two
    // base names.
    return font == pdf_fonts::BASE_BODY || font == pdf_fonts::BASE_BOLD || pdf_fonts::family_of(font) != font;
}

double advance(const QFont& font, const QPaintDevice* device, const QString& text)
{
    // The metrics are in device units, 10 to a point, so an advance of 850 units is 85 pt.
    return QFontMetricsF(font, device).horizontalAdvance(text) / UNITS_PER_PT;
}

QPointF device_point(double x, double y) { return {x * UNITS_PER_PT, y * UNITS_PER_PT}; }

}  // namespace

QString money(const QVariant& value) { return printed_money(value); }

QString company_text(const QVariant& company, const QString& key) { return value_text(company_field(company, key)); }

int rows_per_page(double header_bottom, double footer_h)
{
    const double available = PAGE_H - header_bottom - footer_h;
    // With the heading row ending at 101 and 200 kept below, 294.28 pt remain; divided by 19 that
    // is 15.48, so 15 rows. The lower bound of 1 also keeps draw_table_pages from dividing by zero
    // when this result is its per_page.
    return std::max(1, static_cast<int>(std::floor(available / ROW_H)));
}

// A column at x = 26 that is 50 wide gives 31 for Left, 70 for Right and 51 for Center. The same
// alignment must be passed on to the drawing call, as the result is the text's left end, right end
// or middle accordingly.
double cell_anchor(double x, double w, Align align)
{
    switch (align) {
    case Align::Left:
        return x + 5;
    case Align::Right:
        return x + w - 6;
    case Align::Center:
        break;
    }
    return x + w / 2;
}

void draw_table_pages(A5Document& doc, Layout& lay, qsizetype count, int per_page, double table_top,
                      const TablePages& parts)
{
    // Rounds up: 25 rows at 10 a page make (25 + 9) / 10 = 3 pages, the last holding rows 20 to 24
    // and five empty frames. Zero rows give 0 here and are raised to 1.
    const int total_pages = std::max<int>(1, static_cast<int>((count + per_page - 1) / per_page));
    for (int page_no = 1; page_no <= total_pages; ++page_no) {
        if (page_no > 1)
            doc.new_page();
        parts.header(page_no, total_pages);
        // y is handed from callback to callback: each returns where the next row starts, so a
        // wrong return value shifts the rest of the page, footer included.
        double y = parts.table_header(table_top);
        const qsizetype start = static_cast<qsizetype>(page_no - 1) * per_page;
        const qsizetype end = std::min<qsizetype>(count, start + per_page);
        for (qsizetype i = start; i < end; ++i)
            y = parts.row(y, i);
        // Only the last page can be short: its table is padded with empty framed rows.
        for (qsizetype missing = per_page - (end - start); missing > 0; --missing) {
            lay.rect(MARGIN, y, CONTENT_W, ROW_H);
            y += ROW_H;
        }
        if (page_no == total_pages)
            parts.footer(y);
    }
}

void draw_title_lines(Layout& lay, double left, const QString& title, const std::optional<QColor>& title_color,
                      const QString& number, const QString& date, int page_no, int total_pages)
{
    const double top = MARGIN;
    const double right = PAGE_W - MARGIN;
    if (title_color)
        lay.set_fill(*title_color);
    lay.text(right, top + 12, title, 17, true, Align::Right);
    // The Layout keeps its colour between calls; without this the number, date and page count
    // would take the title's colour.
    if (title_color)
        lay.set_fill(Qt::black);
    draw_number_and_date(lay, left, right, top + 30, number, date);
    if (total_pages > 1)
        lay.text(right, top + 44, QStringLiteral("第 %1/%2 页").arg(page_no).arg(total_pages), 7.5, false,
                 Align::Right);
    lay.line(MARGIN, top + 38, right, top + 38, 0.8, 0.35);
}

void draw_party_line(Layout& lay, const QString& label, double name_offset, const QString& name, const QString& right_text)
{
    constexpr double SIZE = 9;
    constexpr double GAP = 12;   // kept between the name's end and the text at the right
    double right_w = 0;
    if (const QString shown = without_hidden(right_text); !shown.isEmpty()) {
        // A phone is never cut (a cut number calls another one): a long one is drawn smaller,
        // then narrower, in at most 45 % of the line.
        const double room = CONTENT_W * 0.45;
        lay.figure(PAGE_W - MARGIN, PARTY_BASELINE, shown, room, SIZE, false, Align::Right);
        // The figure was drawn within the room, so its full-size width is capped at that room;
        // otherwise a shrunk phone would take space from the name that it does not use.
        right_w = std::min(room, text_width(shown, lay.body, SIZE).value_or(0.0)) + GAP;
    }
    lay.text(MARGIN, PARTY_BASELINE, label, SIZE, true);
    // CONTENT_W is 367.53. With an offset of 32 and a right text 100 pt wide, 223.53 would be free
    // and the 55 % cap of 202.14 decides; with a right text filling its 165.39, just 158.14 is
    // left and that decides.
    const double name_room = std::min(CONTENT_W * 0.55, CONTENT_W - name_offset - right_w);
    lay.text(MARGIN + name_offset, PARTY_BASELINE, fit(name, name_room, lay.body, SIZE), SIZE);
}

double draw_heading_row(Layout& lay, double y, const QStringList& headings, std::span<const double> widths,
                        const std::function<Align(int column)>& align_of)
{
    double x = MARGIN;
    // The widths set the number of columns, so there must be at least as many headings. The frame
    // drawn afterwards spans CONTENT_W whatever the widths add up to.
    for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
        const double w = widths[static_cast<std::size_t>(i)];
        const Align align = align_of(i);
        lay.text(cell_anchor(x, w, align), y + 13, headings.at(i), HEADER_SIZE, true, align);
        x += w;
    }
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    return y + ROW_H;
}

QByteArray document_pdf(const QString& title, const QVariant& company,
                        const std::function<void(A5Document& doc, Layout& lay)>& draw)
{
    // Must come first: the Layout is built with the names this returns.
    const pdf_fonts::FontPair fonts = pdf_fonts::register_fonts();
    // A number typed with spaces around it ("销售单 " + "  KD-T") is titled with one space.
    const QRegularExpression runs(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    A5Document doc(strip_ws(title).split(runs, Qt::SkipEmptyParts).join(QLatin1Char(' ')));
    Layout lay(doc.painter(), fonts.body, fonts.bold);
    // If draw throws, unwinding destroys the document, whose destructor ends the open painter.
    draw(doc, lay);
    return doc.finish(company_text(company, QStringLiteral("name")));
}

QString write_pdf(const QByteArray& pdf, const QString& output_path)
{
    const QFileInfo target(output_path);
    const QString absolute = target.absoluteFilePath();
    // The folder has to exist before the write, which puts its temporary file there.
    make_dirs(target.absolutePath());
    atomic_write_bytes(absolute, pdf, Leftovers::Keep);
    return absolute;
}

void draw_remark_and_sign_off(Layout& lay, double y, const QString& remark, const QVariant& company,
                              const QString& signature)
{
    const double right = PAGE_W - MARGIN;
    if (!remark.isEmpty()) {
        lay.line(MARGIN, y, right, y, 0.4, 0.7);
        y += 14;
        lay.text(MARGIN, y, QStringLiteral("备注："), 8.5, true);
        // The remark's text starts 32 pt in, after its label, and its width of CONTENT_W - 34 ends
        // it 2 pt before the right margin.
        lay.text(MARGIN + 32, y, fit(remark, CONTENT_W - 34, lay.body, 8.5), 8.5);
    }
    lay.text(right, SIGN_OFF_Y + 2, signature, 8, false, Align::Right);
    // The seller's contact ends 12 pt before the line the other party signs on.
    draw_sign_off(lay, company, CONTENT_W - text_width(without_hidden(signature), lay.body, 8).value_or(0.0) - 12);
}

void draw_number_and_date(Layout& lay, double left, double right, double baseline, const QString& number,
                          const QString& date)
{
    constexpr double SIZE = 8;
    constexpr double GAP = 8;   // kept between the number's end and the date
    const auto or_dash = [](const QString& v) { return v.isEmpty() ? QStringLiteral("—") : v; };
    const QString date_text = QStringLiteral("日期：") + or_dash(date);
    lay.text(right, baseline, date_text, SIZE, false, Align::Right);
    // The date is measured before the number is placed because it decides the number's room:
    // between 26 and 393.53, a 70 pt date leaves 393.53 - 70 - 8 - 26 = 289.53 pt.
    const double date_w = text_width(without_hidden(date_text), lay.body, SIZE).value_or(0.0);
    lay.figure(left, baseline, QStringLiteral("单号：") + or_dash(number), right - date_w - GAP - left, SIZE, false,
               Align::Left);
}

void draw_sign_off(Layout& lay, const QVariant& company, double room)
{
    constexpr double SIZE = 7.5;
    const QString separator = QStringLiteral("  ·  ");
    const double right = PAGE_W - MARGIN;
    lay.line(MARGIN, SIGN_OFF_Y - 10, right, SIGN_OFF_Y - 10, 0.4, 0.7);
    const QString phone = without_hidden(company_text(company, QStringLiteral("phone")));
    const QString address = company_text(company, QStringLiteral("address"));
    QString contact = phone.isEmpty() ? QString() : QStringLiteral("电话 ") + phone;
    if (!address.isEmpty()) {
        // The address is cut to the room the phone leaves; the phone never is.
        const QString lead = contact.isEmpty() ? QString() : contact + separator;
        // The separator is counted with the phone. When the phone fills the room this is zero or
        // negative, fit returns nothing, and the contact stays the phone alone without a dangling
        // separator.
        const double left = room - text_width(lead, lay.body, SIZE).value_or(0.0);
        if (const QString cut = fit(address, std::min(CONTENT_W * 0.55, left), lay.body, SIZE); !cut.isEmpty())
            contact = lead + cut;
    }
    if (!contact.isEmpty())
        lay.figure(MARGIN, SIGN_OFF_Y + 2, contact, room, SIZE, false, Align::Left);
}

// Measures the text exactly as given, so a caller whose text is drawn without hidden characters
// has to strip them first, or the width will not match the drawing.
std::optional<double> text_width(const QString& text, const QString& font, double size)
{
    if (!is_known_font(font))
        return std::nullopt;
    return advance(pdf_fonts::make_font(font, size), &measuring_device(), text);
}

QString fit(const QVariant& value, double width, const QString& font, double size)
{
    if (!value.isValid() || value.isNull())
        return {};
    // Texts are exempt from the zero test: a number 0 prints nothing, while the text "0" is kept.
    if (value.typeId() != QMetaType::QString && value.canConvert<double>() && value.toDouble() == 0.0)
        return {};
    // What is measured is what Layout::text draws: the text without its hidden characters.
    const QString text = without_hidden(value_text(value));
    if (text.isEmpty())
        return {};
    const std::optional<double> whole = text_width(text, font, size);
    if (!whole || *whole <= width)
        return text;
    // The longest beginning that fits together with the ellipsis. Widths grow with every
    // character added, so the search halves the candidates instead of trying each length.
    const std::u32string points = to_u32(text);
    const auto candidate = [&](std::size_t n) { return from_u32(points.substr(0, n)) + ELLIPSIS; };
    std::size_t low = 0;                   // fits (or nothing)
    std::size_t high = points.size();      // the whole text does not fit
    // Throughout, low fits and high does not. With 5 characters of which 3 fit beside the
    // ellipsis, the search tries 2 (fits), 3 (fits) and 4 (too wide), then returns 3 characters
    // and "…".
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        if (text_width(candidate(mid), font, size).value_or(0.0) <= width)
            low = mid;
        else
            high = mid;
    }
    return low == 0 ? QString() : candidate(low);
}

double fitting_size(const QString& text, double width, const QString& font, double size, double min_size)
{
    const std::optional<double> whole = text_width(text, font, size);
    if (!whole || *whole <= width || text.isEmpty())
        return size;
    // Widths grow in proportion to the size; the quarter-point steps absorb the rounding.
    double s = std::floor(size * width / *whole * 4) / 4;
    while (s > min_size && text_width(text, font, s).value_or(0.0) > width)
        s -= 0.25;
    return std::max(s, min_size);
}

FigureFit fit_figure(const QString& text, double room, const QString& font, double size)
{
    FigureFit f;
    f.size = fitting_size(text, room, font, size, MIN_FIGURE_SIZE);
    const double w = text_width(text, font, f.size).value_or(0.0);
    // Reached when even the smallest size is too wide: 120 pt in a room of 90 gives 0.75. Without
    // positive room the scale stays 1, since zero or a negative value would flatten or mirror the
    // text.
    if (w > room && room > 0)
        f.x_scale = room / w;
    return f;
}

bool is_figure_text(const QString& text)
{
    // The pattern is compiled once. It covers the whole trimmed text, so "KD-001" and "2026-11-14"
    // are no figures; commas are accepted anywhere after the first digit, not checked for groups
    // of three.
    static const QRegularExpression figure(
        QStringLiteral("^[¥￥]?\\s*[-+]?\\d[\\d,]*(\\.\\d+)?\\s*(%|元)?$"));
    return figure.match(text.trimmed()).hasMatch();
}

// ---- document ----------------------------------------------------------------------------------

struct A5Document::Impl {
    // Declared before the painter so that it is destroyed after it: a QPainter must not outlive
    // the device it paints on.
    pdf_canvas::Canvas canvas{QSizeF(PAGE_W, PAGE_H), RESOLUTION};
    QString title;
    QPainter painter;
    bool finished = false;
};

A5Document::A5Document(const QString& title) : d(std::make_unique<Impl>())
{
    d->title = without_hidden(title);
    // When this throws, the destructor of A5Document does not run; the unique_ptr member still
    // frees the Impl.
    if (!d->painter.begin(&d->canvas))
        throw std::runtime_error("the PDF canvas could not be opened");
}

A5Document::~A5Document()
{
    // Still active when finish was never reached, for example because drawing threw.
    if (d->painter.isActive())
        d->painter.end();
}

QPainter& A5Document::painter() { return d->painter; }

void A5Document::new_page()
{
    // The painter is not reopened, so a Layout built on it goes on working on the next page.
    if (!d->canvas.new_page())
        throw std::runtime_error("a new PDF page could not be started");
}

QByteArray A5Document::finish(const QString& author)
{
    if (d->finished)
        throw std::logic_error("A5Document::finish called twice");
    // Set before the steps that can fail, so a failed finish cannot be repeated: a second call
    // throws logic_error.
    d->finished = true;
    // The painter has to end before the canvas is asked for the file, since drawing is complete
    // only then.
    if (!d->painter.end())
        throw std::runtime_error("the PDF could not be completed");
    return d->canvas.finish({.title = d->title, .author = without_hidden(author), .creator = QString()});
}

// ---- layout ------------------------------------------------------------------------------------

Layout::Layout(QPainter& canvas, const QString& body_font, const QString& bold_font)
    : c(canvas), body(body_font), bold(bold_font)
{
}

// Sets no width limit. A text that might be too long goes through fit first, or through figure
// when it must not be cut.
void Layout::text(double x, double y_top, const QString& typed, double size, bool use_bold, Align align)
{
    // A document never shows a control or direction character: an override such as U+202E in a
    // stored name or number would print it reversed ("fdp.exe"), a tab as a box.
    place(pdf_fonts::make_font(use_bold ? bold : body, size), x, y_top, without_hidden(typed), align, 1.0);
}

void Layout::figure(double x, double y_top, const QString& typed, double room, double size, bool use_bold,
                    Align align)
{
    const QString value = without_hidden(typed);
    const QString& name = use_bold ? bold : body;
    // Fitted with the same font name and the same stripped text that are drawn below, so the size
    // and scale hold for the result.
    const FigureFit fitted = fit_figure(value, room, name, size);
    place(pdf_fonts::make_font(name, fitted.size), x, y_top, value, align, fitted.x_scale);
}

void Layout::place(const QFont& font, double x, double y_top, const QString& value, Align align, double x_scale)
{
    c.setFont(font);
    double left = x;
    if (align != Align::Left) {
        // The narrowed width is what counts for placing: a 60 pt text at scale 0.5 ending at
        // 393.53 starts at 363.53.
        const double w = advance(font, c.device(), value) * x_scale;
        left = align == Align::Right ? x - w : x - w / 2;
    }
    // Set for each text because line and rect leave their gray pen on the painter.
    c.setPen(fill_);
    if (x_scale == 1.0) {
        c.drawText(device_point(left, y_top), value);
        return;
    }
    c.save();
    // The origin moves to the text's start before scaling, so the glyphs narrow while the position
    // stays. save and restore keep the scale away from later drawing.
    c.translate(device_point(left, y_top));
    c.scale(x_scale, 1.0);
    c.drawText(QPointF(0, 0), value);
    c.restore();
}

namespace {
void stroke_with(QPainter& c, double width, double gray)
{
    QPen pen(QColor::fromRgbF(gray, gray, gray));
    // Pen widths are in device units too: 0.5 pt becomes 5.
    pen.setWidthF(width * UNITS_PER_PT);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    c.setPen(pen);
    // Without a brush, drawRect leaves the inside open and does not cover what is already drawn
    // there.
    c.setBrush(Qt::NoBrush);
}
}  // namespace

void Layout::line(double x1, double y1, double x2, double y2, double width, double gray)
{
    stroke_with(c, width, gray);
    c.drawLine(device_point(x1, y1), device_point(x2, y2));
}

void Layout::rect(double x, double y_top, double w, double h, double width, double gray)
{
    stroke_with(c, width, gray);
    c.drawRect(QRectF(device_point(x, y_top), device_point(x + w, y_top + h)));
}

void Layout::image(const QImage& picture, double x, double y_top, double w, double h)
{
    // Keeps the lossless hint to this one picture.
    c.save();
    c.setRenderHint(QPainter::LosslessImageRendering, true);
    c.drawImage(QRectF(device_point(x, y_top), device_point(x + w, y_top + h)), picture);
    c.restore();
}

// Just stores the colour; place puts it on the painter with the next text, so what is already
// drawn keeps its own.
void Layout::set_fill(const QColor& color) { fill_ = color; }

}  // namespace a5_kit
