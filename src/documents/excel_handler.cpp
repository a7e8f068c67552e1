// The document engine's set-up, log, output names and folders, document index, template
// catalogue and the two workbook routes. The built-in sheets are in excel_handler_builtin.cpp,
// the filling of user templates in excel_handler_template.cpp.
#include "documents/excel_handler.h"
#include "documents/output_root.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler_p.h"
#include "pdf/drawing/pdf_fonts.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/contract_texts.h"
#include "settings/config_manager.h"
#include "settings/log_manager.h"
#include "text/file_names.h"
#include "text/text_util.h"
#include "xlsx/xlsx.h"

#if defined(Q_OS_UNIX)
#include <pwd.h>
#endif

// The Qt category takes the program's diagnostics; what the engine tells the user goes through
// ExcelHandler::log and EngineLogger into a file of its own.
Q_LOGGING_CATEGORY(lcExcelHandler, "excel_handler")

using namespace excel_handler;

namespace {

constexpr qint64 LOG_MAX_BYTES = 1000000;
constexpr int LOG_BACKUPS = 3;
const QString LOG_FILE_NAME = QStringLiteral("excel_handler.log");
// The folder for a customer whose name is empty or cleans away to nothing; UNKNOWN_PART does the
// same for a part of a file name.
const QString UNNAMED_CUSTOMER = QStringLiteral("未命名客户");
const QString UNKNOWN_PART = QStringLiteral("未知");
const QString REFERENCE_CONTRACT = QStringLiteral("合同模板参考.xlsx");
const QString REFERENCE_QUOTE = QStringLiteral("报价单模板参考.xlsx");

// Characters no file or folder name may hold on Windows.
bool is_forbidden_name_char(char32_t c)
{
    switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
        return true;
    default:
        return false;
    }
}

// These may stand inside a name and go only at its ends: "_A-B." becomes "A-B". Windows itself
// drops full stops and blanks at the end of a name, so one kept with them would not match what is
// on the disk.
bool is_edge_char(char32_t c) { return c == U'.' || c == U'_' || c == U'-' || c == U' '; }

// The cleaning shared by file-name parts and folder names: white space, control and invisible
// characters deleted, forbidden characters made "_", full stops, underscores, hyphens and blanks
// stripped at both ends.
std::u32string clean_name(const QVariant& text)
{
    std::u32string in = to_u32(strip_ws(value_text(text)));
    std::u32string out;
    out.reserve(in.size());
    for (char32_t c : in) {
        // Control and invisible characters go, NUL among them, as in every name made from
        // what users typed.
        if (is_white_space(c) || file_names::is_hidden_or_control(c))
            continue;
        // Replaced and not deleted, so that "A/B" becomes "A_B" and stays apart from "AB". A "_"
        // made at either end is stripped below: "A?" becomes "A".
        out.push_back(is_forbidden_name_char(c) ? U'_' : c);
    }
    // Two indexes close in from both ends. When the text has nothing but edge characters, first
    // reaches the size, the second loop stops at once and the result is empty, which the callers
    // test for.
    size_t first = 0;
    while (first < out.size() && is_edge_char(out[first]))
        ++first;
    size_t last = out.size();
    while (last > first && is_edge_char(out[last - 1]))
        --last;
    return out.substr(first, last - first);
}

// Windows refuses these as file or folder names, also with an extension ("con.txt"): a "_"
// after the device word keeps the name usable when the data folder is carried there.
QString map_device_name(const QString& name)
{
    if (!file_names::is_device_name(name))
        return name;
    // After the device word, before any blanks and extension: "con.txt" becomes "con_.txt".
    qsizetype end = name.indexOf(QLatin1Char('.'));
    if (end < 0)
        end = name.size();
    // Steps back over blanks before the extension, so that the "_" lands right behind the device
    // word: "con .txt" has its full stop at 4, end falls to 3 and the name becomes "con_ .txt".
    while (end > 0 && name.at(end - 1) == QLatin1Char(' '))
        --end;
    return name.left(end) + QLatin1Char('_') + name.mid(end);
}

QString cut(const std::u32string& text, int max_len)
{
    // Counts code points and not UTF-16 units, so the cut never splits a surrogate pair. A
    // negative max_len counts as 0 and gives an empty text.
    return from_u32(text.substr(0, static_cast<size_t>(std::max(0, max_len))));
}

QString expand_home(const QString& path)
{
    // Only a "~" at the very start is expanded, as a shell does: "~/x" is the home folder plus
    // "/x", and on Unix "~user/x" starts from that user's home folder.
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    qsizetype slash = path.indexOf(QLatin1Char('/'));
#if defined(Q_OS_WIN)
    const qsizetype back = path.indexOf(QLatin1Char('\\'));
    // The nearer of the two separators ends the user name, so "~\a/b" is parted at the backslash.
    if (back >= 0 && (slash < 0 || back < slash))
        slash = back;
#endif
    // Without a separator the length is -1, which takes all that follows the "~". In "~user/x" the
    // slash is at 5, so 4 characters are taken and rest keeps its leading slash.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
#if defined(Q_OS_UNIX)
    if (const passwd* pw = ::getpwnam(user.toLocal8Bit().constData()))
        return QString::fromLocal8Bit(pw->pw_dir) + rest;
#endif
    return path;   // an unknown user: left as written
}

// Absolute, "." and ".." resolved, links followed as far as the path exists.
QString resolved_path(const QString& path)
{
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // canonicalFilePath gives an empty text for a path that does not exist; the cleaned absolute
    // path is the result then, so a folder not made yet still has a usable path.
    const QString canonical = QFileInfo(abs).canonicalFilePath();
    return canonical.isEmpty() ? abs : canonical;
}

bool path_taken(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone. The second test lets such a
    // dangling link count as occupying its name.
    return info.exists() || info.isSymLink();
}

QString level_name(QtMsgType level)
{
    switch (level) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtInfoMsg: return QStringLiteral("INFO");
    case QtWarningMsg: return QStringLiteral("WARNING");
    case QtCriticalMsg: return QStringLiteral("ERROR");
    case QtFatalMsg: return QStringLiteral("CRITICAL");
    }
    // Reached only for a value outside the enumerators above. Leaving out a default label lets the
    // compiler warn when one of them is not handled.
    return QStringLiteral("INFO");
}

// Points the engine's output folder somewhere else for one scope.
class OutputDirScope {
public:
    // Keeps a reference, so the field must outlive the scope. The old value is copied before the
    // new one is set, and the destructor puts it back also when an exception leaves the scope.
    OutputDirScope(QString& field, const QString& value) : field_(field), saved_(field) { field_ = value; }
    ~OutputDirScope() { field_ = saved_; }
    OutputDirScope(const OutputDirScope&) = delete;
    OutputDirScope& operator=(const OutputDirScope&) = delete;

private:
    QString& field_;
    QString saved_;
};

// The contract of the reference workbooks: every value the page fills is its placeholder, so a
// shop's template made from a reference workbook prints the page's values and never a sample.
Contract reference_contract()
{
    Contract c;
    c.number = QStringLiteral("{{合同编号完整}}");
    c.customer = Customer{.name = QStringLiteral("{{甲方名称}}"), .contact = QStringLiteral("{{甲方联系人}}"),
                          .phone = QStringLiteral("{{甲方电话}}"), .address = QStringLiteral("{{甲方地址}}"),
                          .bank_name = QStringLiteral("{{甲方开户银行}}"), .bank_account = QStringLiteral("{{甲方银行账号}}"),
                          .tax_id = QStringLiteral("{{甲方税号}}")};
    c.company = QVariantMap{{QStringLiteral("name"), QStringLiteral("{{乙方名称}}")},
                            {QStringLiteral("contact"), QStringLiteral("{{乙方联系人}}")},
                            {QStringLiteral("phone"), QStringLiteral("{{乙方电话}}")},
                            {QStringLiteral("address"), QStringLiteral("{{乙方地址}}")},
                            {QStringLiteral("bank_name"), QStringLiteral("{{乙方开户银行}}")},
                            {QStringLiteral("bank_account"), QStringLiteral("{{乙方银行账号}}")},
                            {QStringLiteral("tax_id"), QStringLiteral("{{乙方税号}}")}};
    ContractItem item;
    item.name = QStringLiteral("{{商品名称}}");
    item.model = QStringLiteral("{{规格型号}}");
    item.unit = QStringLiteral("{{单位}}");
    item.price = QStringLiteral("{{单价}}");
    item.quantity = QStringLiteral("{{数量}}");
    c.items = {item};
    c.sign_date = QStringLiteral("{{签订日期}}");
    c.delivery_date = QStringLiteral("{{交货时间}}");
    c.payment_method = QStringLiteral("{{付款方式}}");
    c.service_fee_type = QStringLiteral("{{费用名称}}");
    c.received = 1;   // so that the deposit and balance rows are drawn
    c.random_suffix = QString();
    // Named outright, because generate_document would otherwise fill the shop's default template,
    // if there is one, and the reference would not show the built-in sheet.
    c.template_id = TEMPLATE_BUILTIN;
    c.convert_to_pdf = false;
    c.add_seal = false;
    c.convert_to_image_pdf = false;
    return c;
}

// The texts of a built-in workbook drawn for the reference contract that hold a value of the
// page without a placeholder of their own (the line's number, the quotation number, the
// transport clause, the validity note, the deposit) are given their placeholders.
void put_reference_placeholders(const QString& workbook, const Contract& sample)
{
    XlsxWorkbook wb = XlsxWorkbook::load(workbook);
    XlsxSheet& ws = wb.sheet(0);
    // The texts are built again from the contract the sheet was drawn for and compared with whole
    // cells. So `sample` must be that same contract, and a cell that differs by one character
    // stays as it is.
    const QList<QPair<QString, QString>> texts = {
        {contract_texts::quote_number(sample), QStringLiteral("{{报价单编号}}")},
        {contract_texts::transport_clause(sample), QStringLiteral("{{运输条款}}")},
        {QStringLiteral("5. ") + contract_texts::transport_note(sample) + QStringLiteral(";"),
         QStringLiteral("5. {{运输方式说明}};")},
        {QStringLiteral("1. 本报价单有效期为%1天;").arg(sample.quote_valid_days),
         QStringLiteral("1. 本报价单有效期为{{报价有效期}}天;")},
    };
    // The positions are gathered first and the cells changed afterwards, so that the sheet is not
    // altered while for_each_cell walks over it.
    std::vector<std::pair<int, int>> cells;
    ws.for_each_cell([&](int row, int col, const XlsxValue&) { cells.emplace_back(row, col); });
    for (const auto& [row, col] : cells) {
        const XlsxValue v = ws.value(row, col);
        if (!v.is_text())
            continue;
        // v was read before any replacement, so a cell changed by one pair is not matched again by
        // a later one.
        for (const auto& [from, to] : texts)
            if (v.text_value() == from)
                ws.set_value(row, col, XlsxValue::text(to));
        // The goods row is recognised by its name placeholder and not by a fixed row number, so it
        // is found wherever the sheet puts it; column 1 of that row gets the placeholder of the
        // line's number.
        if (v.text_value() == QStringLiteral("{{商品名称}}"))
            ws.set_value(row, 1, XlsxValue::text(QStringLiteral("{{序号}}")));
        // The same way for the deposit: the label finds the row, and the value in column 7 is
        // replaced.
        if (v.text_value() == QStringLiteral("已收定金"))
            ws.set_value(row, 7, XlsxValue::text(QStringLiteral("{{已收定金}}")));
    }
    // Saved beside the workbook and then renamed over it, so a save that fails leaves the workbook
    // as it was drawn.
    wb.save(workbook + QStringLiteral(".tmp.xlsx"));
    rename_replace(workbook + QStringLiteral(".tmp.xlsx"), workbook);
}

}  // namespace

// Several of these sample texts are also listed in ExcelHandler::EXAMPLE_FALLBACK, where each is
// paired with a placeholder name, so altering one here parts the two. The number "SC-20260101-001"
// followed by the suffix "000" is the "SC-20260101-001000" of that list.
Contract excel_handler_detail::former_reference_contract()
{
    Contract c;
    c.number = QStringLiteral("SC-20260101-001");
    const QString tax = QStringLiteral("示例税号-请替换为真实18位统一社会信用代码");
    c.customer = Customer{.name = QStringLiteral("示例甲方公司"), .contact = QStringLiteral("联系人"),
                          .phone = QStringLiteral("13800000000"), .address = QStringLiteral("示例地址"),
                          .bank_name = QStringLiteral("示例银行"), .bank_account = QStringLiteral("6222020202020202"),
                          .tax_id = tax};
    c.company = QVariantMap{{QStringLiteral("name"), QStringLiteral("示例乙方公司")},
                            {QStringLiteral("contact"), QStringLiteral("联系人")},
                            {QStringLiteral("phone"), QStringLiteral("021-00000000")},
                            {QStringLiteral("address"), QStringLiteral("示例地址")},
                            {QStringLiteral("bank_name"), QStringLiteral("示例银行")},
                            {QStringLiteral("bank_account"), QStringLiteral("6222020202020202")},
                            {QStringLiteral("tax_id"), tax}};
    ContractItem item;
    item.name = QStringLiteral("示例商品");
    item.model = QStringLiteral("XH-001");
    item.unit = QStringLiteral("台");
    item.price = 1000.0;
    item.quantity = 2;
    item.amount = 2000.0;
    c.items = {item};
    c.sign_date = QStringLiteral("2026年01月01日");
    c.delivery_date = QStringLiteral("款到 14 天内");
    c.payment_method = QStringLiteral("款到发货");
    // The sums are written out and not computed, so they have to be kept in step by hand: 2 pieces
    // at 1000 make 2000, and with the service fee of 1500 the grand total is 3500.
    c.total_amount = 2000.0;
    c.service_fee = 1500.0;
    c.grand_total = 3500.0;
    c.quote_valid_days = 30;
    c.is_draft = false;
    c.random_suffix = QStringLiteral("000");
    c.template_id = TEMPLATE_BUILTIN;
    c.convert_to_pdf = false;
    c.add_seal = false;
    c.convert_to_image_pdf = false;
    return c;
}

// ------------------------------------------------------------------ module functions

QString excel_handler::freight_row_label(bool free_shipping)
{
    return free_shipping ? FREIGHT_LABEL_FREE : FREIGHT_LABEL_NORMAL;
}

QString excel_handler::image_library_warning(const QList<QByteArray>& formats)
{
    // Either spelling in lower case counts as support. The list is a parameter, so the answer
    // depends on the argument alone, and an empty text means there is nothing to warn of.
    if (formats.contains(QByteArrayLiteral("jpeg")) || formats.contains(QByteArrayLiteral("jpg")))
        return QString();
    return QStringLiteral("JPEG库未安装，某些图像处理功能可能不可用。");
}

QString excel_handler::seal_font_name()
{
    // When the registered body font is the base one, the name given is "Helvetica"; another body
    // font keeps the name it was registered under.
    const QString body = pdf_fonts::register_fonts().body;
    return body == pdf_fonts::BASE_BODY ? QStringLiteral("Helvetica") : body;
}

// ------------------------------------------------------------------ engine log

struct EngineLogger::Impl {
    // Guards files. The logger is one object for the whole process, so engines on different
    // threads attach and write through the same list.
    mutable QMutex lock;
    std::vector<std::shared_ptr<LogFile>> files;
};

EngineLogger::EngineLogger() : d_(std::make_unique<Impl>()) {}
EngineLogger::~EngineLogger() = default;

EngineLogger& EngineLogger::instance()
{
    // C++ initialises a local static once, even when several threads arrive together, so the
    // engines share this one logger and its files.
    static EngineLogger logger;
    return logger;
}

void EngineLogger::attach_file(const QString& path)
{
    // The absolute path is what duplicates are recognised by. Each engine made attaches the log
    // again, and a second entry for the same file would write each record twice.
    const QString abs = QFileInfo(path).absoluteFilePath();
    // Held over both the search and the append, so that two threads attaching one path cannot both
    // find it absent.
    QMutexLocker lock(&d_->lock);
    for (const auto& f : d_->files)
        if (f->file_name() == abs)
            return;
    std::shared_ptr<LogFile> file = LogFile::open(abs, LOG_MAX_BYTES, LOG_BACKUPS);
    // Thrown before the append, so a file that did not open never enters the list.
    if (!file->is_open())
        throw FileError(EACCES, QStringLiteral("open"), abs);
    d_->files.push_back(std::move(file));
}

QStringList EngineLogger::file_paths() const
{
    QMutexLocker lock(&d_->lock);
    QStringList out;
    for (const auto& f : d_->files)
        out << f->file_name();
    return out;
}

void EngineLogger::write(QtMsgType level, const QString& message)
{
    // Debug messages are dropped before a record is built, so they reach none of the attached
    // files.
    if (level == QtDebugMsg)
        return;
    // Local time with the milliseconds after a comma, the engine's name, the level word and the
    // message, joined by " - ". The record is built before the lock is taken, so records of two
    // threads can stand in the file in a slightly different order than their times.
    const QString record = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
                           + QStringLiteral(" - ExcelHandler - ") + level_name(level) + QStringLiteral(" - ") + message;
    QMutexLocker lock(&d_->lock);
    // A file that does not take the record is reported to the Qt log and the loop goes on, so the
    // files after it still get theirs.
    for (const auto& f : d_->files)
        if (!f->write(record))
            qCWarning(lcExcelHandler) << "cannot write the engine log" << f->file_name();
}

// ------------------------------------------------------------------ template context

void TemplateContext::insert(const QString& key, const QVariant& value)
{
    // keys_ and values_ are parallel lists: the value of keys_[i] is values_[i], so both must grow
    // together. A key given again keeps its first place and takes the new value, which leaves the
    // order of insertion intact.
    const qsizetype i = index_of(key);
    if (i >= 0) {
        values_[i] = value;
        return;
    }
    keys_ << key;
    values_ << value;
}

QVariant TemplateContext::value(const QString& key) const
{
    const qsizetype i = index_of(key);
    // An unknown key gives an invalid QVariant, the same as a key that was stored with one; a
    // caller who must tell them apart needs index_of.
    return i < 0 ? QVariant() : values_[i];
}

// A linear search for the exact, case-sensitive text; -1 when the key is not there.
qsizetype TemplateContext::index_of(const QString& key) const { return keys_.indexOf(key); }

// ------------------------------------------------------------------ construction

const QList<QPair<QString, QString>> ExcelHandler::EXAMPLE_FALLBACK = {
    {QStringLiteral("示例甲方公司"), QStringLiteral("甲方名称")},
    {QStringLiteral("示例乙方公司"), QStringLiteral("乙方名称")},
    {QStringLiteral("13800000000"), QStringLiteral("甲方电话")},
    {QStringLiteral("021-00000000"), QStringLiteral("乙方电话")},
    {QStringLiteral("SC-20260101-001000"), QStringLiteral("合同编号完整")},
    {QStringLiteral("BJ-20260101-001000"), QStringLiteral("报价单编号")},
    {QStringLiteral("2026年01月01日"), QStringLiteral("签订日期")},
};

// The store is kept as a plain pointer and not deleted by the engine, so it must outlive it. It
// may be null: documents are then not indexed, and the names of new ones are checked against the
// disk alone.
ExcelHandler::ExcelHandler(SQLiteManager* store)
    : base_dir(ensure_writable_layout()),
      config_manager(std::make_unique<ConfigManager>()),
      _office([this](const QString& message) { log(message); }),
      store(store)
{
    // A folder that cannot be had now (a drive not attached) stops no start: each generation
    // asks for it again and is refused in Chinese while it is missing.
    const QString wanted = output_root::wanted(base_dir, *config_manager);
    if (const QString why = output_root::problem(wanted); !why.isEmpty())
        qCWarning(lcExcelHandler).noquote() << "output folder missing at start:" << wanted;
    output_dir = resolved_path(wanted);
    logger = &_setup_logger();
    // Looked at once, when the first engine is made (the application object exists by then).
    static const bool image_support_checked = [] {
        const QString warning = image_library_warning(QImageReader::supportedImageFormats());
        if (!warning.isEmpty())
            qCWarning(lcExcelHandler).noquote() << warning;
        // The value carries no meaning; initialising the static from the lambda is what makes the
        // check run once per process, however many engines are made.
        return true;
    }();
    Q_UNUSED(image_support_checked);
}

ExcelHandler::~ExcelHandler() = default;

EngineLogger& ExcelHandler::_setup_logger()
{
    QString dir;
    // Without a log folder of the program the log goes into "logs" under the working directory. A
    // log file that cannot be opened is not caught here: the FileError of attach_file ends the
    // construction of the engine.
    try {
        dir = get_log_dir();
    } catch (const std::exception&) {
        dir = QStringLiteral("logs");
    }
    make_dirs(dir);
    EngineLogger& logger = EngineLogger::instance();
    logger.attach_file(QDir(dir).filePath(LOG_FILE_NAME));
    return logger;
}

void ExcelHandler::log(const QString& message)
{
    // The engine's file gets each message first; after that it goes either to the callback or to
    // standard output, not to both. The callback runs on the thread that logs, so one that touches
    // a window has to pass the message on to the window's thread itself.
    logger->info(message);
    if (log_callback) {
        log_callback(message);
        return;
    }
    // UTF-8 bytes are written with their length, which leaves Chinese text free of any conversion
    // by the locale. The flush lets a program reading the output through a pipe see each line as
    // it is logged.
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

pdf_steps::StepLog ExcelHandler::step_log()
{
    // Both functions hold this, so the StepLog must not outlive the engine. What a step sends as a
    // message reaches the user as well as the engine's file; a record goes to the file alone,
    // under its own level.
    pdf_steps::StepLog out;
    out.message = [this](const QString& m) { log(m); };
    out.record = [this](QtMsgType type, const QString& m) { logger->write(type, m); };
    return out;
}

QString ExcelHandler::get_contracts_folder() const { return QFileInfo(output_dir).absoluteFilePath(); }

// ------------------------------------------------------------------ names and folders

QString ExcelHandler::_safe_name_part(const QVariant& text, int max_len)
{
    const std::u32string cleaned = clean_name(text);
    if (cleaned.empty())
        return map_device_name(UNKNOWN_PART);
    // The cut comes before the device check, because cutting can itself make a device word:
    // "console" cut to 3 is "con", which then becomes "con_". The added "_" can make the result
    // one character longer than max_len.
    return map_device_name(cut(cleaned, max_len));
}

QString ExcelHandler::_safe_folder_name(const QVariant& text, int max_len)
{
    const std::u32string cleaned = clean_name(text);
    if (cleaned.empty())
        return QString();
    return map_device_name(cut(cleaned, max_len));
}

QString ExcelHandler::_get_company_name(const QVariant& company)
{
    return value_text(company_field(company, QStringLiteral("name")));
}

QString ExcelHandler::_format_yyyymmdd(const QVariant& date_value)
{
    // Real date values are formatted as they are; an invalid one falls through to the reading of
    // digits below.
    if (date_value.typeId() == QMetaType::QDate && date_value.toDate().isValid())
        return date_value.toDate().toString(QStringLiteral("yyyyMMdd"));
    if (date_value.typeId() == QMetaType::QDateTime && date_value.toDateTime().isValid())
        return date_value.toDateTime().date().toString(QStringLiteral("yyyyMMdd"));
    // Gathers the digits in their order and takes the first eight: "2026年01月01日" gives "20260101".
    // The eight are not checked to be a date. Month and day need two digits each, since "2026-1-1"
    // yields only six.
    std::u32string digits;
    for (char32_t c : to_u32(value_text(date_value)))
        if (is_decimal_digit(c))
            digits.push_back(c);
    if (digits.size() >= 8)
        return from_u32(digits.substr(0, 8));
    // Fewer than eight digits, an empty date among them, give today by the program's clock, so the
    // file name has its date part in every case.
    return clock_today().toString(QStringLiteral("yyyyMMdd"));
}

QString ExcelHandler::_build_output_basename(const Contract& contract)
{
    // A contract without a customer gives an empty name here, which _safe_name_part turns into
    // UNKNOWN_PART, so the name keeps its three parts, as in "未知_乙方_20260101".
    const QString customer = contract.customer ? contract.customer->name : QString();
    return _safe_name_part(customer) + QLatin1Char('_') + _safe_name_part(_get_company_name(contract.company))
           + QLatin1Char('_') + _format_yyyymmdd(contract.sign_date);
}

namespace {

// The files a generation writes under one name: the workbook, its PDF and its image-only PDF.
const QStringList DOCUMENT_ENDINGS = {QStringLiteral(".xlsx"), QStringLiteral(".pdf"), QStringLiteral("_image.pdf")};

// `base`, or the first "base(n)" for n = 1..999, that `taken` does not claim. Raises UserError
// when all are taken (`ext` names the file in the message), so that no earlier document is ever
// overwritten.
QString first_free_name(const QString& directory, const QString& base, const QString& ext,
                        const std::function<bool(const QString&)>& taken)
{
    // The bare name is tried before the numbered ones, so the first document is "base", the second
    // "base(1)" and the third "base(2)".
    if (!taken(base))
        return base;
    for (int n = 1; n <= MAX_NUMBERED_NAMES; ++n) {
        const QString candidate = QStringLiteral("%1(%2)").arg(base).arg(n);
        if (!taken(candidate))
            return candidate;
    }
    qCWarning(lcExcelHandler) << "every numbered name is taken" << QDir(directory).filePath(base + ext);
    throw UserError(QStringLiteral("“%1”已有 %2 个同名文件，无法再编号保存。请先整理文件夹 %3 后再生成")
                        .arg(base + ext, QString::number(MAX_NUMBERED_NAMES), QDir::toNativeSeparators(directory)));
}

}  // namespace

QString ExcelHandler::_unique_path(const QString& directory, const QString& base, const QString& ext)
{
    // Looks at the one ending `ext` on the disk and at nothing else, whereas _resolve_output_path
    // asks for three endings and the document index. The name is free at the moment of the check;
    // no file is made to hold it.
    const QDir dir(directory);
    return dir.filePath(first_free_name(directory, base, ext, [&](const QString& name) {
                            return path_taken(dir.filePath(name + ext));
                        })
                        + ext);
}

QString ExcelHandler::_customer_output_dir(const Contract& contract) const
{
    // Comes before make_dirs, so that a root folder that is missing is dealt with by ensure and
    // not simply created along with the customer's folder.
    output_root::ensure(output_dir);
    // Customers whose names clean to the same text share a folder: "A/B" and "A?B" both become
    // "A_B". Their documents are still kept apart by the numbering of the file names.
    QString name = _safe_folder_name(contract.customer ? contract.customer->name : QString());
    if (name.isEmpty())
        name = UNNAMED_CUSTOMER;
    const QString folder = QDir(output_dir).filePath(name);
    make_dirs(folder);
    return folder;
}

QString ExcelHandler::_resolve_output_path(const Contract& contract, const QString& doc_kind,
                                           const QString& draft_suffix) const
{
    // The draft suffix is part of the stem, so drafts and final documents are numbered in rows of
    // their own: the first draft is not "(1)" because a final document exists.
    const QString stem = _build_output_basename(contract) + QLatin1Char('_') + doc_kind + draft_suffix;
    const QString folder = _customer_output_dir(contract);
    // A name is free only when none of the files a generation writes under it exists, nor stands
    // in the document index: a new document (a draft too) never replaces another's file, nor
    // takes over the index row that keeps another's number.
    const QDir dir(folder);
    // One leftover is enough: with only "a_image.pdf" in the folder, "a" is taken and the new
    // workbook becomes "a(1).xlsx".
    const auto taken = [&](const QString& name) {
        for (const QString& ending : DOCUMENT_ENDINGS) {
            const QString path = dir.filePath(name + ending);
            // An index row counts also when its file has since been deleted or moved away, because
            // the row still keeps that document's number. Without a store the disk alone decides.
            if (path_taken(path) || (store && store->document_recorded(path)))
                return true;
        }
        return false;
    };
    return dir.filePath(first_free_name(folder, stem, QStringLiteral(".xlsx"), taken) + QStringLiteral(".xlsx"));
}

QString ExcelHandler::_resolve_path_from_config(const QString& raw_path) const
{
    // An empty setting means the current folder, which resolves to the data folder below.
    QString path = raw_path.isEmpty() ? QStringLiteral(".") : raw_path;
    path = expand_home(path);
    // An absolute path is handed back without a look at the disk, so it may name a file that does
    // not exist.
    if (QDir::isAbsolutePath(path))
        return QDir::fromNativeSeparators(path);
    // The data folder is asked first, so a shop's own file wins over one at the same relative path
    // among the program's resources. When neither exists the resource path is the answer, and the
    // caller has to test it, as _parse_template_list does.
    const QString under_data = resolved_path(QDir(base_dir).filePath(path));
    if (path_taken(under_data))
        return under_data;
    return resolved_path(QDir(get_resource_base_dir()).filePath(path));
}

// ------------------------------------------------------------------ document index

void ExcelHandler::_index_output_file(const QString& path, const QString& kind)
{
    // Only a file that is really on the disk gets a row; an engine without a store has no index to
    // write to.
    if (path.isEmpty() || !path_taken(path) || !store)
        return;
    // The document is already written at this point, so a failing store is logged and must not
    // turn a finished generation into an error.
    try {
        store->index_document(path, kind);
    } catch (const std::exception& e) {
        log(QStringLiteral("登记文档索引失败（不影响生成）：") + error_message(e));
    }
}

// ------------------------------------------------------------------ template catalogue

QList<TemplateChoice> ExcelHandler::_parse_template_list(const QString& raw) const
{
    QList<TemplateChoice> tpls;
    if (raw.isEmpty())
        return tpls;
    // Entries are parted at ";" or ",", so neither character can stand in a template's name or
    // path.
    static const QRegularExpression split(QStringLiteral("[;,]\\s*"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList taken;
    for (const QString& piece_raw : raw.split(split)) {
        const QString piece = strip_ws(piece_raw);
        if (piece.isEmpty())
            continue;
        QString name;
        QString path_text = piece;
        // The order decides when a piece holds several separators: "A=B::c.xlsx" is parted at "::"
        // into the name "A=B" and the path "c.xlsx". Each one is tried at its first occurrence
        // only, and one with nothing on either side is passed over, so "=c.xlsx" stays a path as a
        // whole.
        for (const QString& sep : {QStringLiteral("::"), QStringLiteral("="), QStringLiteral("|")}) {
            const qsizetype at = piece.indexOf(sep);
            if (at < 0)
                continue;
            const QString left = strip_ws(piece.left(at));
            const QString right = strip_ws(piece.mid(at + sep.size()));
            if (!left.isEmpty() && !right.isEmpty()) {
                name = left;
                path_text = right;
                break;
            }
        }
        const QString resolved = _resolve_path_from_config(path_text);
        QString base = name;
        if (base.isEmpty()) {
            // The file name without its last extension (a leading dot starts no extension).
            base = QFileInfo(QDir::fromNativeSeparators(path_text)).fileName();
            const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
            // The first test leaves ".xlsx" whole and the second leaves "a." whole; "a.b.xlsx"
            // loses its last part only and becomes "a.b".
            if (dot > 0 && dot < base.size() - 1)
                base = base.left(dot);
        }
        // A path that ends in a slash has no file name to take.
        if (base.isEmpty())
            base = QStringLiteral("template");
        QString id = base;
        // Ids must differ, since a template is chosen by its id: a second "A" becomes "A_2", a
        // third "A_3", while the shown name stays "A". Entries whose file is missing take an id
        // too, so the ids of the others do not shift when a file disappears; they do shift when
        // entries of one name change places in the setting.
        for (int n = 2; taken.contains(id); ++n)
            id = base + QLatin1Char('_') + QString::number(n);
        taken << id;
        tpls.append({id, name.isEmpty() ? base : name, resolved, path_taken(resolved)});
    }
    return tpls;
}

QString ExcelHandler::template_setting(const QString& doc_type, bool default_key) const
{
    // A doc_type other than DOC_CONTRACT is read as the quotation.
    const bool contract = doc_type == DOC_CONTRACT;
    QStringList keys;   // (section, key) pairs, flattened
    if (default_key) {
        const QString key = contract ? QStringLiteral("contract_template_default") : QStringLiteral("quote_template_default");
        keys = {QStringLiteral("Templates"), key, QStringLiteral("General"), key};
    } else {
        const QString list = contract ? QStringLiteral("contract_templates") : QStringLiteral("quote_templates");
        const QString single = contract ? QStringLiteral("contract_template") : QStringLiteral("quote_template");
        // In order of preference: the list under Templates, the same list under General, then the
        // key for a single template. The first that is not empty is the whole answer; the lists
        // are not joined.
        keys = {QStringLiteral("Templates"), list, QStringLiteral("General"), list, QStringLiteral("General"), single};
    }
    // Walks the flattened pairs two at a time: the section at i, its key at i + 1.
    for (qsizetype i = 0; i + 1 < keys.size(); i += 2) {
        const QString value = config_manager->get_setting(keys[i], keys[i + 1]).toString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QList<TemplateChoice> ExcelHandler::_get_template_choices(const QString& doc_type) const
{
    if (doc_type != DOC_CONTRACT && doc_type != DOC_QUOTE)
        return {};
    QList<TemplateChoice> out;
    // The settings and the disk are asked anew at each call, so a template whose file comes back
    // is offered again without a new engine.
    for (const TemplateChoice& tpl : _parse_template_list(template_setting(doc_type, false)))
        if (tpl.exists)
            out.append(tpl);
    return out;
}

QList<QPair<QString, QString>> ExcelHandler::list_template_options(const QString& doc_type) const
{
    // The built-in choice stands first and depends on no setting, so the list is never empty.
    QList<QPair<QString, QString>> options{{TEMPLATE_BUILTIN, QStringLiteral("内置默认")}};
    for (const TemplateChoice& tpl : _get_template_choices(doc_type))
        options.append({tpl.id, tpl.name});
    return options;
}

QString ExcelHandler::_select_template_path(const QString& doc_type, const std::optional<QString>& template_id) const
{
    // An empty path tells generate_document to draw the built-in sheet.
    if (template_id && *template_id == TEMPLATE_BUILTIN)
        return QString();
    const QList<TemplateChoice> tpls = _get_template_choices(doc_type);
    if (tpls.isEmpty())
        return QString();
    // Takes an id or a shown name and gives the first match in the order of the setting, so of
    // several templates with one name the earliest wins. No match gives an empty text, and the
    // next choice is tried.
    auto find = [&](const QString& wanted) -> QString {
        for (const TemplateChoice& s : tpls)
            if (s.id == wanted || s.name == wanted)
                return s.path;
        return QString();
    };
    // An id that is no longer listed, for instance because the file was removed, is no error: the
    // search goes on with the configured default.
    if (template_id && !template_id->isEmpty())
        if (const QString p = find(*template_id); !p.isEmpty())
            return p;
    const QString wanted_default = template_setting(doc_type == DOC_CONTRACT ? DOC_CONTRACT : DOC_QUOTE, true);
    if (!wanted_default.isEmpty())
        if (const QString p = find(wanted_default); !p.isEmpty())
            return p;
    // Neither the id nor the default names a listed template, so the first one in the setting's
    // order is used.
    return tpls.first().path;
}

QPair<QString, QString> ExcelHandler::export_builtin_default_templates()
{
    const QString templates = QDir(base_dir).filePath(QStringLiteral("templates"));
    make_dirs(templates);
    const QString templates_abs = QFileInfo(templates).absoluteFilePath();
    const QString contract_target = QDir(templates_abs).filePath(REFERENCE_CONTRACT);
    const QString quote_target = QDir(templates_abs).filePath(REFERENCE_QUOTE);
    // The workbooks are written into a working folder beside their targets (one volume, so the
    // final rename replaces in one step) and the folder goes again, sample customer folder and
    // all. The index is left alone: reference workbooks are no documents.
    QTemporaryDir work(QDir(templates_abs).filePath(QStringLiteral(".reference-XXXXXX")));
    if (!work.isValid())
        throw UserError(QStringLiteral("无法在模板文件夹中写入参考模板：%1").arg(QDir::toNativeSeparators(templates_abs)));
    const Contract sample = reference_contract();
    QString contract_file;
    QString quote_file;
    {
        // generate_document finds its folder through output_dir, so the field points to the
        // working folder for these two calls. The scope ends before the files are moved, and the
        // engine has its real folder back even when one of the calls throws.
        OutputDirScope scope(output_dir, work.path());
        contract_file = generate_document(sample, DOC_CONTRACT, false).path;
        quote_file = generate_document(sample, DOC_QUOTE, false).path;
    }
    // Done while the files are still in the working folder, so the targets change straight from
    // their earlier content to the finished reference.
    put_reference_placeholders(contract_file, sample);
    put_reference_placeholders(quote_file, sample);
    const QList<QPair<QString, QString>> moves{{contract_file, contract_target}, {quote_file, quote_target}};
    QStringList failed;
    // Each move is tried on its own, so a reference that is open in another program does not hold
    // back the other one. The names that failed are gathered into a single message after the loop.
    for (const auto& [from, to] : moves) {
        try {
            rename_replace(from, to);
        } catch (const std::exception& e) {
            qCWarning(lcExcelHandler) << "reference workbook not replaced" << to << e.what();
            failed << QFileInfo(to).fileName();
        }
    }
    if (!failed.isEmpty())
        throw UserError(QStringLiteral("参考模板未能更新：%1。请关闭正在打开它的程序后重试").arg(failed.join(QStringLiteral("、"))));
    return {contract_target, quote_target};
}

// ------------------------------------------------------------------ the two workbook routes

Workbook ExcelHandler::_generate_contract_file(const Contract& contract)
{
    return generate_document(contract, DOC_CONTRACT, true);
}

Workbook ExcelHandler::_generate_quote_file(const Contract& contract) { return generate_document(contract, DOC_QUOTE, true); }

Workbook ExcelHandler::generate_document(const Contract& contract, const QString& doc_type, bool index)
{
    const bool contract_doc = doc_type == DOC_CONTRACT;
    const QString index_kind = contract_doc ? INDEX_CONTRACT : INDEX_QUOTE;
    Workbook book;
    const QString template_path = _select_template_path(doc_type, contract.template_id);
    if (!template_path.isEmpty()) {
        try {
            book = _generate_excel_from_template(template_path, contract, doc_type);
            // Inside the try, yet a failing index does not lead to the built-in format:
            // _index_output_file catches the store's exceptions itself.
            if (index)
                _index_output_file(book.path, index_kind);
            return book;
        } catch (const std::exception& e) {
            const QString why = error_message(e);
            log((contract_doc ? QStringLiteral("使用合同模板生成失败，将回退到内置默认模板: ")
                              : QStringLiteral("使用报价模板生成失败，将回退到内置默认模板: "))
                + why);
            // Starts again from an empty result, so that nothing of the template attempt mixes
            // with the built-in document. The fallback text stays in the returned Workbook and
            // tells the caller which template was not used and why.
            book = Workbook{};
            book.fallback = QStringLiteral("模板“%1”未能使用，已改用内置格式生成%2：%3")
                                .arg(QFileInfo(template_path).fileName(),
                                     contract_doc ? QStringLiteral("合同") : QStringLiteral("报价单"), why);
        }
    }
    // Reached without a template or after one has failed. There is no further format to fall back
    // to, so an exception from here goes to the caller.
    book.path = contract_doc ? write_builtin_contract(contract) : write_builtin_quote(contract);
    if (index)
        _index_output_file(book.path, index_kind);
    return book;
}

// ------------------------------------------------------------------ PDF helpers

QString ExcelHandler::_atomic_replace(const QString& staged, const QString& target, const pdf_steps::LogFn& log)
{
    // The parameter log hides the engine's method of that name, so the messages go to the function
    // the caller passed.
    return pdf_steps::atomic_replace(staged, target, log);
}

QString ExcelHandler::convert_excel_to_pdf(const QString& excel_file, const std::optional<QString>& pdf_file,
                                           const QString& output_dir, const OfficeConverter::ProgressFn& progress)
{
    // The parameter output_dir hides the engine's field of that name: the caller's folder is what
    // the converter gets, not the engine's own output folder. The same holds for
    // convert_word_to_pdf.
    return _office.convert_excel_to_pdf(excel_file, pdf_file, output_dir, progress);
}

QString ExcelHandler::convert_word_to_pdf(const QString& word_file, const std::optional<QString>& pdf_file,
                                          const QString& output_dir, const OfficeConverter::ProgressFn& progress)
{
    return _office.convert_word_to_pdf(word_file, pdf_file, output_dir, progress);
}

QString ExcelHandler::_resolve_pdf_output(const QString& src_file, const std::optional<QString>& pdf_file,
                                          const QString& output_dir)
{
    // Asks the converter's own rule for the target, so that a path worked out beforehand follows
    // the same rule as the converter.
    return OfficeConverter::resolve_pdf_output(src_file, pdf_file, output_dir);
}
