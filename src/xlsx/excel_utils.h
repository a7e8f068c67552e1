#pragma once
// One-sheet table workbooks in the house style: a blue header row with bold white text that
// stays in view while scrolling, plain left-aligned rows beneath it, columns fitted to their
// text. Used by the record exports (customers, products, ...):
//
//   ExcelUtils::export_data<Customer>(path, keys, names, customers,
//       [](const Customer& c) { return QVariantList{c.name, c.phone}; }, progress);
//
// Cell values are QVariants written with their own type: text stays text (also text that
// starts with "=", and digit strings such as phone numbers), integers and doubles become
// numbers, dates dates; a null value or the empty text gives an empty (still formatted) cell.
// The rows stream into the file as they are formatted, so memory stays flat however many
// there are; the file takes its place atomically at the end: a failure leaves a file already
// at the path as it was.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QHash>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class XlsxSheet;
class XlsxTooLarge;
class XlsxValue;
struct XlsxLimits;
class XlsxStreamWriter;
class XlsxWorkbook;
struct XlsxFont;
struct XlsxStyle;

class ExcelUtils {
public:
    // Called after each written row with (rows written so far, number of rows).
    using ProgressCallback = std::function<void(int done, int total)>;
    // The values of row `index` (from 0) in column order.
    using IndexedRowFormatter = std::function<QVariantList(qsizetype index)>;

    // Name of the cell style registered for the header cells.
    static constexpr const char HEADER_STYLE_NAME[] = "header_style";
    // The house look of a header cell: bold white text on blue, centred, in a thin box.
    static XlsxStyle header_cell_style();
    // The widest column a workbook can hold, in characters.
    static constexpr int MAX_COLUMN_WIDTH = 255;

    // Writes one header row (`header_display_names`, from column A) and one bordered row per
    // record, in list order, from `row_formatter(record)`. `headers` (the field keys) is not
    // consulted: the formatter alone decides the values and their order. Each column that has a
    // header is as wide as its longest non-empty value in characters (header included; numbers
    // by their text form, zero and false not counted) plus 4, at most `column_width_cap` when
    // that is not 0 (a negative cap is refused), and never wider than a workbook allows. Panes
    // are frozen below row 1. More rows than a sheet holds below its header are refused before
    // the formatter is called.
    // Every failure, the formatter's and the progress callback's included, is raised as a
    // UserError "导出数据失败：" + its text, carrying the failure as nested exception.
    template <typename T>
    static void export_data(const QString& file_path, const QStringList& headers,
                            const QStringList& header_display_names, const QList<T>& data,
                            const std::type_identity_t<std::function<QVariantList(const T&)>>& row_formatter,
                            const ProgressCallback& progress_callback = {}, int column_width_cap = 0)
    {
        IndexedRowFormatter by_index;
        if (row_formatter)
            by_index = [&](qsizetype i) { return row_formatter(data.at(i)); };
        export_rows(file_path, headers, header_display_names, data.size(), by_index, progress_callback,
                    column_width_cap);
    }

    // The same over `row_count` rows produced by index.
    static void export_rows(const QString& file_path, const QStringList& headers,
                            const QStringList& header_display_names, qsizetype row_count,
                            const IndexedRowFormatter& row_formatter,
                            const ProgressCallback& progress_callback = {}, int column_width_cap = 0);

    // What a table export holds besides its values (the product export's pictures): the values
    // begin at `first_column` (the columns before it stay empty below the header), every record
    // row is `row_height_pt` high when above 0, `after_row` runs once each record's row is written
    // (with the writer, the sheet row and the record's index) and `before_save` once all are.
    // `cancelled` is asked before each row: a true answer ends the export with ExportCancelled
    // and no file is written.
    struct ExportExtras {
        int first_column = 1;
        double row_height_pt = 0;
        std::function<void(XlsxStreamWriter& out, int row, qsizetype index)> after_row{};
        std::function<void(XlsxWorkbook& workbook, XlsxSheet& sheet)> before_save{};
        std::function<bool()> cancelled{};
    };
    class ExportCancelled : public std::exception {
    public:
        const char* what() const noexcept override { return "export cancelled"; }
    };
    static void export_rows(const QString& file_path, const QStringList& headers,
                            const QStringList& header_display_names, qsizetype row_count,
                            const IndexedRowFormatter& row_formatter, const ProgressCallback& progress_callback,
                            int column_width_cap, const ExportExtras& extras);

    // One sheet of a data workbook for the accountant, in the house style of the data exports:
    // a blue header row (white bold 10 pt, centred, 22 pt high) that stays in view, bordered
    // 10 pt rows beneath it, money columns with "#,##0.00", integer columns with "0", and an
    // auto filter over everything written. Values are written with their own type (text always
    // as text, numbers as numbers); a null value gives an empty text cell.
    struct SheetLayout {
        QString title;                 // cut to 31 characters
        QStringList headers;
        qsizetype row_count = 0;
        IndexedRowFormatter row{};     // the values of row i (from 0) in column order
        QList<double> widths{};        // column widths from column A; 0 or none: default width
        QSet<int> money_columns{};     // columns counted from 1
        QSet<int> integer_columns{};
    };
    // Appends the sheet to the workbook of `out` (a new workbook's untouched first sheet is used
    // for the first one, so the workbook holds only the sheets written), streams its rows in
    // index order, and returns the sheet (rows below the data may still be added to it). Raises
    // UserError for a title a sheet cannot bear and for more rows than a sheet can hold; the
    // formatter's errors pass unchanged.
    static XlsxSheet& write_sheet(XlsxStreamWriter& out, const SheetLayout& sheet_layout);
    // Widens column `col` of `ws` to the room `value` takes shown in `style` (its number format,
    // its font): a spreadsheet prints "###" for a number that does not fit its column. A column
    // wide enough already stays as it is.
    static void fit_figure(XlsxSheet& ws, int col, double value, const XlsxStyle& style);
    // How much wider than the digits column widths count (those of the default 11-point font) a
    // figure in `font` is drawn: larger sizes in proportion, bold a tenth more.
    static double figure_width_scale(const XlsxFont& font);
    // The column width a shown figure text takes drawn at `scale` (figure_width_scale): its
    // digits and a margin for the cell's padding. More than the column's width prints "###".
    static double figure_room(const QString& shown, double scale);

    // A blank input sheet: header cells for the (key, display name) pairs, a required key's
    // name followed by "*"; then one row per example (values by key, missing keys empty,
    // left-aligned, no border). Every display name's column is at least 15 wide (name length
    // plus 4 otherwise). Returns `file_path`. Failures are raised as UserError
    // "创建模板文件失败：" + their text.
    static QString create_template(const QString& file_path, const QStringList& headers,
                                   const QStringList& header_display_names,
                                   const QStringList& required_fields = {},
                                   const QList<QVariantMap>& example_data = {});

    // ---- reading record sheets (products, customers)
    // The limits such sheets are read with: what a large shop's sheets need (100,000 rows, up
    // to 107 filled columns), with room to spare, whatever the size of the file (a well-compressed
    // export is small for what it holds).
    static XlsxLimits record_sheet_limits();
    // What the user reads of a record sheet refused for a limit ("这张表超出了…"): which limit, what
    // the reader takes (`scale` says it in the sheet's own terms, e.g. "约 10 万个商品 × 107 列") and what to do.
    static QString too_large_text(const XlsxTooLarge& e, const QString& scale = {});
    // Rows searched for the header: sheets from shop systems often carry a title row or two
    // above it.
    static constexpr int HEADER_SEARCH_ROWS = 10;
    // One row read as a header: the fields its texts name (field → 0-based column), the labels
    // of the required fields it lacks, and what the reader chose for it (a scheme's key).
    struct HeaderRow {
        int row = 0;   // sheet row number
        QString key;
        QHash<QString, int> column;
        QStringList missing;
    };
    // The header row of a record sheet: the first of its first HEADER_SEARCH_ROWS rows whose
    // `read` misses nothing, a label merged down from a row above read in every row it spans
    // (only a merged range's top-left cell holds it). `read` is given one row's cells as the sheet
    // shows them (a formula by its stored result; empty cells as empty values). When no row has
    // everything, the row that found the most fields (the first of them); nullopt for a sheet
    // without cells.
    struct HeaderSearch {
        std::optional<HeaderRow> found;
        std::optional<HeaderRow> closest;
    };
    static HeaderSearch find_header_row(const XlsxSheet& sheet,
                                        const std::function<HeaderRow(const QList<XlsxValue>& cells)>& read);

    // A spreadsheet keeps 15 significant digits of a number: a longer digit string typed into a
    // number cell (a code, an account) has lost its last ones.
    static constexpr int KEPT_DIGITS = 15;
    // The digits of a number cell holding a whole number (a code, a phone number, an account typed
    // as a number): none when it has a fraction, is not finite, or has more digits than a
    // spreadsheet keeps of a number.
    static std::optional<QString> whole_number_digits(double value);
    // Text in the exponent form a spreadsheet shows for a long number ("9.13E+17", "1.2e5",
    // "6.22848E+18"): a digit string whose last digits are gone.
    static bool is_exponent_text(const QString& text);
    // A date or time cell as the sheet shows it: "2024-01-02", "2024-01-02 08:30", "12:00".
    static QString date_text(const XlsxValue& value);
};
