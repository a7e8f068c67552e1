#pragma once
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QPainter;

// The drawing kit of the program's own A5 portrait documents: the sales bill, the customer
// statement and the purchase order share its page constants, its amount text, its text fitting
// and its drawing cursor, so the three look like one family.
//
//   a5_kit::A5Document doc(QStringLiteral("销售单 KD20261114-001"));
//   a5_kit::Layout lay(doc.painter(), body, bold);         // names from pdf_fonts::register_fonts()
//   lay.text(a5_kit::MARGIN, 40, QStringLiteral("合计"), 9, true);
//   const QByteArray pdf = doc.finish(company_name);       // the complete PDF file
//
// Every length is in PDF points. Callers give x from the left edge and y as the distance down
// from the top edge; the y of a text is its baseline. The page is exactly 148 × 210 mm
// (419.53 × 595.28 pt).
namespace a5_kit {

inline constexpr double PAGE_W = 148.0 * 72.0 / 25.4;   // 419.53
inline constexpr double PAGE_H = 210.0 * 72.0 / 25.4;   // 595.28
inline constexpr double MARGIN = 26.0;                  // on all four sides
inline constexpr double CONTENT_W = PAGE_W - 2 * MARGIN;
inline constexpr double ROW_H = 19.0;                   // a table row, heading row included
inline constexpr double FONT_SIZE = 8.5;                // body text
inline constexpr double HEADER_SIZE = 8.5;              // column headings
inline constexpr double FOOTER_H = 200.0;               // room kept below the rows on a last page

// The canvas works in device units of 1/720 inch: Qt rounds font sizes to whole device pixels,
// so at 72 units per inch an 8.5 pt text would come out at 9 pt.
inline constexpr int RESOLUTION = 720;
inline constexpr double UNITS_PER_PT = RESOLUTION / 72.0;

// The amount text of the documents: two decimals, "," between thousands, "-" before negative
// amounts, no currency sign. A number, or a text holding one (blanks around it allowed, no
// thousands separator); anything else (null, "", "abc", "1,234.00", a non-finite value) and
// zero give "0.00". The cents are the money rule's (printed_money), as everywhere else.
QString money(const QVariant& value);

// The text of the seller company's field `key` ("name", "phone" …): the company is a Company
// record in a QVariant, its mapping, or null; "" when it has no such field or no value there.
QString company_text(const QVariant& company, const QString& key);

// The table rows a page holds between the bottom `header_bottom` of the table's heading row and
// the room `footer_h` kept below the rows; at least one.
int rows_per_page(double header_bottom, double footer_h = FOOTER_H);

// The width in points of `text` drawn in the registered font `font` at `size` points; nullopt
// when `font` is no registered name (nor a PDF base font).
std::optional<double> text_width(const QString& text, const QString& font, double size);

// `text` without its hidden and control characters, shortened to fit `width` points in `font`
// at `size`: returned whole when it fits (an exactly fitting text included), else cut one
// character at a time and ended with "…" (the ellipsis counted in the width); "" when not even
// one character fits beside the ellipsis, and for null, "" or the number 0. A font that cannot
// be measured gives the text back uncut.
QString fit(const QVariant& text, double width, const QString& font, double size);

// The largest size from `size` down to `min_size`, in steps of a quarter point, at which `text`
// drawn in `font` takes at most `width` points; `min_size` when none does, `size` when the font
// cannot be measured. Figures shrink instead of being cut, and names shrink before they are cut.
double fitting_size(const QString& text, double width, const QString& font, double size, double min_size);

enum class Align { Left, Center, Right };

// The smallest size a figure is drawn at; a figure still too wide is narrowed sideways instead.
inline constexpr double MIN_FIGURE_SIZE = 5.0;

// How a figure (an amount, a quantity, a total) is drawn whole on one line within `room`
// points in `font`: at `size` when it fits, else the largest size down to MIN_FIGURE_SIZE that
// fits, and narrowed sideways by `x_scale` (1: not at all) when even that is too wide. A figure
// is never cut or broken over two lines: a cut figure reads as another number. The one rule of
// every document layout (the A5 documents and the A4 contract and quotation).
struct FigureFit {
    double size = 0;
    double x_scale = 1.0;
};
FigureFit fit_figure(const QString& text, double room, const QString& font, double size);
// Whether a cell's text is a figure: a number as the documents print it ("1,234,567.89",
// "-12.5", "¥99.00", "30.00 元", "12%").
bool is_figure_text(const QString& text);

// Where the text of a table cell stands in the column that starts at x and is w wide: 5 pt in
// from its left edge (Left), 6 pt in from its right edge (Right) or on its middle (Center).
double cell_anchor(double x, double w, Align align);
// The width a figure may take in such a column: all of it but the 6 pt inset and 3 pt kept
// from the next column.
inline constexpr double figure_room(double w) { return w - 6 - 3; }

class Layout;
// The baseline of the seller's contact line at the foot of a last page; the 46 pt strip above
// the bottom margin stays empty.
inline constexpr double SIGN_OFF_Y = PAGE_H - MARGIN - 46 - 12;   // 511.28
// The sign-off block of a last page: a rule 10 pt above SIGN_OFF_Y across the content width and,
// on SIGN_OFF_Y + 2 at the left, the seller's contact: "电话 " + phone and the address (cut to
// 55 % of the content width and to what the phone leaves of `room`), joined by "  ·  "; no text
// when the company has neither. The contact stays within `room` points from the margin: a phone
// too long is drawn smaller, then narrower, never cut. The company is a Company record in a
// QVariant, its mapping, or null.
void draw_sign_off(Layout& lay, const QVariant& company, double room = CONTENT_W);
// The close of a last page: the remark (when there is one) under a thin rule at `y`, then the
// sign-off block and, at its right, the line the other party signs on (`signature`); the
// seller's contact ends 12 pt before that line.
void draw_remark_and_sign_off(Layout& lay, double y, const QString& remark, const QVariant& company,
                              const QString& signature);

// The line under a document's title: "单号：" + `number` from `left`, "日期：" + `date` ending at
// `right`, both at 8 pt on `baseline` (an empty value shows "—"). The date keeps its size; the
// number is never cut (a cut number names another document) and never runs into the date: a long
// one is drawn smaller, then narrower, in the room left of it.
void draw_number_and_date(Layout& lay, double left, double right, double baseline, const QString& number,
                          const QString& date);

// The heading of every page of a document laid out like the sales bill (the bill and the purchase
// order), from the top margin down: `title` in bold at 17 pt ending at the right margin (in
// `title_color` when given, the texts after it black again), the number and date line from
// `left` to the right margin (draw_number_and_date), "第 p/t 页" under its right end when there
// is more than one page, and the rule across the content width below them.
void draw_title_lines(Layout& lay, double left, const QString& title, const std::optional<QColor>& title_color,
                      const QString& number, const QString& date, int page_no, int total_pages);
// The baseline of the line under that rule naming the other party of the document.
inline constexpr double PARTY_BASELINE = MARGIN + 56;
// That line: `label` ("客户：", "供应商：") in bold at 9 pt from the left margin, then `name` at
// 9 pt from `name_offset` points right of the margin, cut to 55 % of the content width and to
// end 12 pt before `right_text` ("电话：…"), which ends at the right margin, whole, in at most
// 45 % of the content width (smaller, then narrower when longer).
void draw_party_line(Layout& lay, const QString& label, double name_offset, const QString& name,
                     const QString& right_text = QString());
// The heading row of a line table with its top at y: each of `headings` in bold at HEADER_SIZE
// in its column (the columns `widths` wide from the left margin), placed as cell_anchor places
// the alignment `align_of`(column) gives; the row framed. Returns the top of the first line row
// (y + ROW_H).
double draw_heading_row(Layout& lay, double y, const QStringList& headings, std::span<const double> widths,
                        const std::function<Align(int column)>& align_of);

class A5Document;
// Draws a document in memory and returns its PDF file: `draw` gets the document, titled `title`
// without the white space at its ends, and its Layout in the program's registered fonts; the
// seller company's name is the file's author (none without one).
QByteArray document_pdf(const QString& title, const QVariant& company,
                        const std::function<void(A5Document& doc, Layout& lay)>& draw);
// The pages of a document that is one table: `count` rows cut into pages of `per_page`; every
// page gets its heading (`header`(page_no from 1, total_pages)) and the table's heading row
// (`table_header`(table_top) gives the top of the first row), then its rows (`row`(top, index
// from 0) gives the next top); the last page, its table padded with empty framed rows to
// `per_page`, ends with `footer`(the table's bottom). No rows still make one page.
struct TablePages {
    std::function<void(int page_no, int total_pages)> header;
    std::function<double(double top)> table_header;
    std::function<double(double top, qsizetype index)> row;
    std::function<void(double bottom)> footer;
};
void draw_table_pages(A5Document& doc, Layout& lay, qsizetype count, int per_page, double table_top,
                      const TablePages& parts);
// Puts a finished PDF at `output_path` (its folder created when missing) with one rename of a
// ".tmp" file beside it, so a failure (FileError) leaves an earlier file of that name exactly as
// it was; returns the absolute path. Leftover temporaries are not looked for here: the archives
// sweep their folders once per run.
QString write_pdf(const QByteArray& pdf, const QString& output_path);

// One document being drawn, held in memory until finish().
class A5Document {
public:
    explicit A5Document(const QString& title);
    ~A5Document();
    A5Document(const A5Document&) = delete;
    A5Document& operator=(const A5Document&) = delete;

    QPainter& painter();
    // Ends the current page and starts the next one.
    void new_page();
    // Ends drawing and returns the PDF file: pages of exactly PAGE_W × PAGE_H with the content
    // where it was drawn, the title, and /Author when `author` is not empty. Raises
    // std::runtime_error when the drawing could not be completed.
    QByteArray finish(const QString& author);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The drawing cursor of one document. It keeps no position (callers carry their own y), only
// the two font names and the text colour, black until set_fill changes it. Lines and frames
// have their own stroke colour, so they never change the colour of the texts.
class Layout {
public:
    Layout(QPainter& canvas, const QString& body_font, const QString& bold_font);

    QPainter& c;
    const QString body;
    const QString bold;

    // Draws `value` without its hidden and control characters (direction overrides, tabs), with
    // its baseline y_top below the top edge; x is its left end, middle or right end as `align`
    // says.
    void text(double x, double y_top, const QString& value, double size = FONT_SIZE, bool use_bold = false,
              Align align = Align::Left);
    // Draws a figure (an amount, a quantity, a total) whole and within `room` points, placed as
    // text() places it: at `size` when it fits, else smaller down to MIN_FIGURE_SIZE, and narrowed
    // sideways when even that is too wide. A figure is never cut (a cut figure reads as another
    // number) and never runs into the next column.
    void figure(double x, double y_top, const QString& value, double room, double size = FONT_SIZE,
                bool use_bold = false, Align align = Align::Right);
    // A straight line in the gray level `gray` (0 black, 1 white).
    void line(double x1, double y1, double x2, double y2, double width = 0.5, double gray = 0.55);
    // The frame of the rectangle whose top-left corner is (x, y_top), not filled.
    void rect(double x, double y_top, double w, double h, double width = 0.5, double gray = 0.75);
    // A picture in the box (x, y_top, w, h), without loss and with its transparency.
    void image(const QImage& picture, double x, double y_top, double w, double h);
    // The colour of the texts drawn from now on.
    void set_fill(const QColor& color);
    QColor fill() const { return fill_; }

private:
    // Draws `value` in `font`, its advance multiplied by `x_scale` (1: as the font draws it).
    void place(const QFont& font, double x, double y_top, const QString& value, Align align, double x_scale);

    QColor fill_ = Qt::black;
};

}  // namespace a5_kit
