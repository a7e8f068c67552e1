#pragma once
// The document engine: writes the workbook of a contract or quotation, either by filling one of
// the shop's own workbook templates or in the built-in layouts, names and places it in the
// customer's folder under the output folder, registers it in the document index of the store it
// is given, and owns what the PDF steps of the same generation need (the engine log and the
// office converter).
//
//   ExcelHandler engine(&store);                              // data folder, output folder, log
//   const excel_handler::Workbook book = engine._generate_contract_file(contract);
//   if (book.from_template) ...                               // the PDF comes from the workbook
//   for (const QString& w : book.warnings) tell(w);           // before the file is used
//
// Every derived amount of a workbook is a spreadsheet formula (ROUND at every level, MAX for the
// fee minimum) saved with its computed result, so a viewer that does not calculate shows the
// figures of the round2 chain. Template files come from outside: they are read under the
// workbook engine's limits, and a template that cannot be used is reported (in the engine log and
// in the result's `fallback`) and answered with the built-in layout.
//
// What a workbook step made travels in its result, so an engine holds nothing of one generation
// for the next; every owner constructs its own. Runs on the caller's thread, normally the
// document worker; nothing here touches a widget.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "documents/office_converter.h"
#include "pdf/steps/pdf_steps.h"
#include "records/contract.h"
#include "xlsx/xlsx_ref.h"

class ConfigManager;
class SQLiteManager;
class XlsxSheet;
class XlsxValue;
struct XlsxFont;
struct XlsxBorder;

namespace excel_handler {

// Labels of the freight row of a summary: the seller bears the freight, or an ordinary row.
inline const QString FREIGHT_LABEL_FREE = QStringLiteral("卖家承担运费");
inline const QString FREIGHT_LABEL_NORMAL = QStringLiteral("运费");
// The one place where the label of a newly written freight row is chosen.
QString freight_row_label(bool free_shipping);

// The font seal text is measured and drawn in: the document body font of pdf_fonts (the same
// file every renderer uses, registered once), or the PDF base font "Helvetica" when no Chinese
// font could be registered (its widths are still estimated, but it cannot draw Chinese).
QString seal_font_name();

// The warning logged once per process, at the first engine, when the image formats Qt can read
// (`formats`, as QImageReader::supportedImageFormats() lists them) lack JPEG, which image-only
// PDFs and the pictures of templates need; empty when it is there.
QString image_library_warning(const QList<QByteArray>& formats);

// A summary cell of a template found by its placeholder ("{{合计}}", "{{运费}}", "{{费用名称}}", ...)
// before the placeholders are filled, followed through the rows the items table moved since.
// `col` is the amount cell's column (0 for the fee name, which marks the row only). LineAmount
// marks the line amount's cell of the template row ("{{金额}}", "{{小计}}", ...): the table's
// amount column.
struct SummaryMark {
    enum Kind { Subtotal, Fee, Freight, Total, Deposit, Balance, LineAmount };
    Kind kind = Total;
    int row = 0;
    int col = 0;
};

// Rows moved while a template is filled: rows at or below `at` moved by `delta` (a negative
// delta removed the rows at .. at - delta - 1).
struct RowShift {
    int at = 0;
    int delta = 0;
};

// What a column of a goods table holds.
enum class ColumnKind { None, Index, Name, Model, Unit, Qty, Price, Amount, Remark };

// The columns of a goods table (0: not known).
struct TableColumns {
    int index = 0, name = 0, model = 0, unit = 0, qty = 0, price = 0, amount = 0, remark = 0;
    // The field of a kind; nullptr for ColumnKind::None.
    int* slot(ColumnKind kind);
    int of(ColumnKind kind) const;
};

// The goods table of a template sheet: the row of column titles, the row copied onto every line
// (the one with the per-line placeholders, or the row under the titles of a plain table), and
// the rows the lines take: that row with the example and empty rows the shop drew around it,
// up to the first row of another shape (a summary, a label, the titles of another table).
struct LinesTable {
    int header = 0;          // 0: no title row found
    int template_row = 0;    // 0: no goods table
    int marker_col = 0;      // the "{{ITEMS}}" cell's column, 0 without one
    bool by_titles = false;  // a plain table known by its titles only
    int first = 0;
    int last = 0;
    int left = 1;            // the table's first column (its titles and line cells begin there)
    TableColumns cols;
    // What the shop's own line formula multiplies by beside the quantity and the price, named
    // for the user ("“折扣”列（F 列）", "H2 单元格"): the page has no such figure, so that formula
    // stays on every line and the check tells where its amounts are not the page's. Empty for
    // a plain price × quantity.
    QStringList factors;
    bool found() const { return template_row > 0; }
};

// A figure the filled template must print: the cell, what it must show and what the page calls it.
struct ExpectedFigure {
    XlsxCellRef cell;
    double value = 0;
    QString what;       // "页面合计", "页面商品小计", "第 3 行商品金额" ...
    bool line = false;  // a line's amount
    int sheet = -1;     // the sheet; -1: the one with the lines
    // A placeholder put the page's figure there ("{{合计}}" on a cover): checked while the cell
    // still holds that figure (a row the summary inserted may have moved it).
    bool placed = false;
    // A line's price or quantity, printed beside its amount: a column the shop hid prints none,
    // as it means to; a quantity is the page's to three decimals, as the page keeps it.
    enum Detail { NoDetail, Price, Quantity };
    Detail detail = NoDetail;
};

// What one workbook step made.
struct Workbook {
    QString path;
    bool from_template = false;   // a shop's template made it: its PDF comes from the workbook
    // The chosen template could not be used and the built-in layout was written: a Chinese line
    // for the user saying why; empty otherwise.
    QString fallback;
    // What the filled template's check found that the user must know before the file is used
    // (Chinese lines); empty when every printed figure is the page's.
    QStringList warnings;
};

// Document types inside the engine, and the template id of the built-in layouts.
inline const QString DOC_CONTRACT = QStringLiteral("contract");
inline const QString DOC_QUOTE = QStringLiteral("quote");
inline const QString TEMPLATE_BUILTIN = QStringLiteral("builtin");
// File-name words of the two documents and of a draft.
inline const QString KIND_CONTRACT = QStringLiteral("合同");
inline const QString KIND_QUOTE = QStringLiteral("报价单");
inline const QString DRAFT_SUFFIX = QStringLiteral("_草稿");
// Kinds of the document index.
inline const QString INDEX_CONTRACT = QStringLiteral("contract");
inline const QString INDEX_QUOTE = QStringLiteral("quote");
inline const QString INDEX_BILL = QStringLiteral("bill");
inline const QString INDEX_DOC = QStringLiteral("doc");

// The highest number a taken file name is retried with ("name(999).xlsx").
inline constexpr int MAX_NUMBERED_NAMES = 999;

}  // namespace excel_handler

// The engine's log "ExcelHandler": one per process, shared by every engine. Each record goes to
// every log file attached to it (normally "excel_handler.log" in the data folder's logs, rotated
// past 1,000,000 bytes with 3 older files), as "<time> - ExcelHandler - <LEVEL> - <message>".
// Records below INFO are dropped. Safe from any thread.
class EngineLogger {
public:
    static EngineLogger& instance();
    // Attaches the log file at `path` unless one with that absolute path is attached already.
    // Raises FileError when the file cannot be opened.
    void attach_file(const QString& path);
    // The absolute paths of the attached files, in the order they were attached.
    QStringList file_paths() const;
    void write(QtMsgType level, const QString& message);
    void info(const QString& message) { write(QtInfoMsg, message); }

private:
    EngineLogger();
    ~EngineLogger();
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The values that fill a user template, under the keys of the placeholder vocabulary in their
// fixed order. A value is a text, a whole number (qint64) or a number (double); never null.
class TemplateContext {
public:
    void insert(const QString& key, const QVariant& value);
    bool contains(const QString& key) const { return index_of(key) >= 0; }
    QVariant value(const QString& key) const;
    const QStringList& keys() const { return keys_; }
    qsizetype size() const { return keys_.size(); }

private:
    qsizetype index_of(const QString& key) const;
    QStringList keys_;
    QList<QVariant> values_;
};

// One configured template: its id (unique within one reading of the list), display name,
// absolute path and whether a file or folder exists there.
struct TemplateChoice {
    QString id;
    QString name;
    QString path;
    bool exists = false;
    bool operator==(const TemplateChoice&) const = default;
};

class ExcelHandler {
public:
    using LogCallback = std::function<void(const QString&)>;

    // The sample texts of the reference workbooks and the context key each one stands for, in
    // the order they are replaced.
    static const QList<QPair<QString, QString>> EXAMPLE_FALLBACK;
    // The keys a template row may use for one goods line.
    static const QStringList ITEM_KEYS;

    // Finds the data folder (its DataDirError passes on), reads the output folder from the
    // settings ("output" under the data folder when empty; an absolute setting as it is),
    // creates it, attaches the engine log. Raises FileError when a folder or the log file
    // cannot be made. The files the engine writes are registered in the document index of
    // `store`; with none (an engine that only names folders or lists templates) nothing is.
    explicit ExcelHandler(SQLiteManager* store = nullptr);
    ~ExcelHandler();
    ExcelHandler(const ExcelHandler&) = delete;
    ExcelHandler& operator=(const ExcelHandler&) = delete;

    // ---- fields, in the order construction sets them
    QString base_dir;                                  // the data folder
    std::unique_ptr<ConfigManager> config_manager;     // this engine's own settings reader
    QString output_dir;                                // absolute; the export points it elsewhere for a while
    EngineLogger* logger = nullptr;                    // the shared engine log
    OfficeConverter _office;                           // workbook/document to PDF, logging through log()
    LogCallback log_callback;                          // receives every log() message when set
    SQLiteManager* store = nullptr;                    // the document index; none: nothing indexed

    // ---- log
    // Writes the message to the engine log at INFO, then hands it to log_callback, or prints it
    // on standard output when none is set. Errors of the callback pass on.
    void log(const QString& message);
    // The process's engine log with this data folder's file attached (once per file).
    static EngineLogger& _setup_logger();
    // Where the PDF steps of this engine report: `message` is log(), `record` the log file alone.
    pdf_steps::StepLog step_log();

    // ---- output folder and names
    QString get_contracts_folder() const;
    // Name parts of output files (see the .cpp for the exact cleaning rules). Windows device
    // names (CON, NUL, COM1, ...) get "_" appended, since the data folder may move to Windows.
    static QString _safe_name_part(const QVariant& text, int max_len = 6);
    static QString _safe_folder_name(const QVariant& text, int max_len = 40);
    static QString _get_company_name(const QVariant& company);
    // Eight digits: a date value's own date, else the first eight digits of the text, else
    // today (local).
    static QString _format_yyyymmdd(const QVariant& date_value);
    // "<customer>_<company>_<yyyymmdd>".
    static QString _build_output_basename(const Contract& contract);
    // directory/base+ext, or the first free "base(n)ext" for n = 1..999. Raises UserError when
    // all are taken, so that no earlier document is ever overwritten.
    static QString _unique_path(const QString& directory, const QString& base, const QString& ext);
    // The customer's folder under output_dir ("未命名客户" without a usable name), created.
    QString _customer_output_dir(const Contract& contract) const;
    // The workbook path for a document word ("合同", "报价单") and draft suffix, under the first
    // free name ("<stem>.xlsx", else "<stem>(1).xlsx" ...): free when neither the workbook, its
    // PDF nor its image-only PDF exists or stands in the document index. Drafts are named so
    // too, so no document ever replaces another's. UserError when 999 names are taken.
    QString _resolve_output_path(const Contract& contract, const QString& doc_kind,
                                 const QString& draft_suffix = QString()) const;
    // A path from the settings file made absolute: "~" expanded; absolute as written; relative
    // under the data folder when something exists there, else under the resource folder.
    QString _resolve_path_from_config(const QString& raw_path) const;

    // ---- document index
    // Registers the file under `kind` ("contract", "quote", "bill", "doc") in the store's
    // index; an empty path, one where nothing exists, or an engine without a store is ignored.
    // Never raises: a failure is only logged.
    void _index_output_file(const QString& path, const QString& kind);

    // ---- template catalogue
    QList<TemplateChoice> _parse_template_list(const QString& raw) const;
    // The configured templates of "contract" or "quote" whose files exist, in list order.
    QList<TemplateChoice> _get_template_choices(const QString& doc_type) const;
    // ("builtin", "内置默认") followed by (id, name) of each existing template.
    QList<QPair<QString, QString>> list_template_options(const QString& doc_type) const;
    // The template file for one generation; empty for the built-in layout.
    QString _select_template_path(const QString& doc_type, const std::optional<QString>& template_id) const;
    // Writes "合同模板参考.xlsx" and "报价单模板参考.xlsx" into the data folder's templates folder,
    // each replacing an older copy in one rename, and returns their paths. Raises UserError when
    // either cannot be written or put in place; indexes nothing and leaves no working folder.
    QPair<QString, QString> export_builtin_default_templates();

    // ---- workbooks
    // The contract workbook: the chosen user template filled, else (none chosen, or filling
    // failed) the built-in sheet "购销合同". Registered in the index as "contract". Errors of
    // the built-in layout pass on.
    excel_handler::Workbook _generate_contract_file(const Contract& contract);
    // The quotation twin: a user template, else the built-in sheet "产品报价单"; index "quote".
    excel_handler::Workbook _generate_quote_file(const Contract& contract);
    // Fills the template at template_path for the contract and saves it under the output path
    // ("合同" for doc_type "contract", else "报价单"). The lines go on one sheet only (the printed
    // sheet with a lines table, else the first with a marked table row); the other sheets get
    // only their cells that are one placeholder of a document value, or labels of such values.
    // Registers nothing. The template itself is never written. Raises UserError naming the
    // template when it cannot be read; what the user must know (the check of what the filled
    // workbook prints) comes back in the result's warnings.
    excel_handler::Workbook _generate_excel_from_template(const QString& template_path, const Contract& contract,
                                                          const QString& doc_type);

    // ---- sheet steps (static: they work on one sheet only)
    static TemplateContext _build_template_context(const Contract& contract, const QString& doc_type);
    // Placeholders "{{key}}" of one cell filled from ctx. In a formula a value goes in as a string
    // literal with its quotes doubled (inside a literal: the text with quotes doubled), a number
    // as a numeric literal, so no value can change what a formula does. Text cells stay text.
    static void _replace_placeholders_in_cell(XlsxSheet& ws, int row, int col, const TemplateContext& ctx);
    static void _replace_placeholders_in_sheet(XlsxSheet& ws, const TemplateContext& ctx);
    static void _replace_example_fallback(XlsxSheet& ws, const TemplateContext& ctx);
    // Narrows the first one-row merge on `row` that reaches amount_col from its left so that it
    // ends just before it.
    static void _ensure_amount_col_free(XlsxSheet& ws, int row, int amount_col);
    // Thin lines on every side of A..H from the row holding "商品名称" to the first row whose
    // column A holds "合计".
    static void _normalize_items_table_borders(XlsxSheet& ws);
    // Finds the items header and the subtotal, fee, freight and total rows (by the placeholder
    // marks taken before filling, else by their labels: the common total labels such as "合计",
    // "总计", "价税合计", the fee under "技术服务费" or the contract's own fee name, labels with a
    // trailing colon or "(元)" included) and writes their formulas again for the rows the table
    // has now (ROUND at every level); adds a freight row above the total when there is none. A
    // sheet without a subtotal row adds the lines up in the fee and total formulas. The amount
    // column is the one the template's own formulas, amount placeholder and titles point at
    // (小计, 总价, 金额（元）, Amount ...), and each summary amount goes into the cell the template
    // shows it in. Money cells without a number format of their own get two decimals. Leaves a
    // sheet without header, or without subtotal and total. Returns the total's amount cell when
    // the sheet has a total row.
    // `table` is the goods table as the filling left it (found again from the titles when none
    // is given); `figures` receives every cell the repair wrote with what it must show.
    static std::optional<XlsxCellRef> _fix_summary_area(XlsxSheet& ws, const Contract& contract,
                                                        const std::vector<excel_handler::SummaryMark>& marks = {},
                                                        const excel_handler::LinesTable* table = nullptr,
                                                        std::vector<excel_handler::ExpectedFigure>* figures = nullptr);
    // The summary placeholders of a sheet before it is filled.
    static std::vector<excel_handler::SummaryMark> _find_summary_marks(const XlsxSheet& ws);
    // Grows the row marked "{{ITEMS}}" / "{{ITEMS_START}}" (else the row with most per-line
    // placeholders) into one row per line, pushing what follows down. False, sheet untouched,
    // when there is no such row; with no lines the row is removed (the first marker row counts
    // when a sheet has several). The rows moved are added to `shifts`.
    static bool _expand_items_table(XlsxSheet& ws, const QList<ContractItem>& items,
                                    std::vector<excel_handler::RowShift>* shifts = nullptr);
    // The same under a row of recognised column titles, writing the line values into their
    // columns. False, sheet untouched, without lines or without such a row.
    static bool _expand_items_table_by_headers(XlsxSheet& ws, const QList<ContractItem>& items,
                                               std::vector<excel_handler::RowShift>* shifts = nullptr);
    // One summary row: the label merged over A..F (right-aligned), the value in G, a bordered H.
    static void _fill_summary_row(XlsxSheet& ws, int row, const QString& label, const XlsxFont& label_font,
                                  const XlsxValue& value, const XlsxFont& value_font, const XlsxBorder& border);
    // Subtotal, fee, freight, total (and deposit and balance when a deposit was received) from
    // subtotal_row down; returns the last row written.
    static int _write_summary_rows(XlsxSheet& ws, const Contract& contract, int subtotal_row, int first_item_row,
                                   const XlsxFont& label_font, const XlsxFont& total_font, const XlsxBorder& border);

    // ---- PDF helpers shared with the PDF steps of a generation (which belong beside them)
    // The filled workbook as a spreadsheet program prints it by default: only the sheets
    // selected when it was saved (normally the one with the lines; a shop's instruction sheet
    // is not sent to the customer). Returns a copy written into `folder` with the other sheets
    // hidden, or the workbook itself when it prints every visible sheet anyway.
    static QString _printable_copy(const QString& workbook, const QString& folder);
    // One replacing rename of a finished working file (see pdf_steps::atomic_replace).
    static QString _atomic_replace(const QString& staged, const QString& target, const pdf_steps::LogFn& log = {});
    QString convert_excel_to_pdf(const QString& excel_file, const std::optional<QString>& pdf_file = std::nullopt,
                                 const QString& output_dir = {}, const OfficeConverter::ProgressFn& progress = {});
    QString convert_word_to_pdf(const QString& word_file, const std::optional<QString>& pdf_file = std::nullopt,
                                const QString& output_dir = {}, const OfficeConverter::ProgressFn& progress = {});
    static QString _resolve_pdf_output(const QString& src_file, const std::optional<QString>& pdf_file = std::nullopt,
                                       const QString& output_dir = {});

private:
    // `index`: register the workbook (not for the reference workbooks, which are no documents).
    excel_handler::Workbook generate_document(const Contract& contract, const QString& doc_type, bool index);
    QString write_builtin_contract(const Contract& contract);
    QString write_builtin_quote(const Contract& contract);
    QString template_setting(const QString& doc_type, bool default_key) const;
};
