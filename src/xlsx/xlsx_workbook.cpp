/*
 * Reads an .xlsx package into an editable workbook model and writes it back as a new package.
 * Loading sorts out foreign file kinds first, parses the package skeleton into DOMs, streams the
 * sheets, and resolves shared strings last. A part taken into the model is erased from the part
 * store, while parts the model does not cover stay there and are copied through on save. The DOMs,
 * the style table, the text pool and the part store live in one Impl that the sheets point back
 * to. Saving finishes all changes to relationships and content types before it serializes them,
 * then plans the sheets, builds the shared string table from those plans and writes the zip
 * through a temporary file.
 */
#include "xlsx/xlsx_workbook.h"

#include "base/errors.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "xlsx/xlsx_internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <exception>
#include <set>
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <stdexcept>

using namespace xlsx_xml;

namespace {

// Used in save() to find the calculation chain, which is dropped instead of being kept in step
// with edits.
const char* RT_CALC_CHAIN = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
// The main part's content type in a macro-enabled workbook; load_bytes() refuses a package that
// declares it.
const char* CT_MACRO = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
const char* CT_STYLES = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
const char* CT_SST = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
const char* CT_WORKBOOK = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const char* NS_XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
const char* NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main";
// Shared strings a table may hold beyond twice the cells that use them: spare for programs
// that keep a few entries no cell needs any more, and little work to read.
constexpr uint64_t MAX_SPARE_SHARED_STRINGS = 65536;

// pugixml works on UTF-8 char strings here, so Qt text passes through this on its way into a DOM.
std::string u8(const QString& s) { return s.toStdString(); }

using xlsx_err::corrupt;
using xlsx_err::too_large;

// What a file that is no workbook package is, named for the user: the usual mistakes are a CSV
// or a web page saved as ".xls", a PDF, a picture or an ODS sheet. None when it cannot be told
// (the caller then calls it damaged).
std::optional<QString> other_kind(const QByteArray& bytes)
{
    const QString save_as = QStringLiteral("，请在表格软件里另存为 .xlsx 后再导入");
    // Tested first, because an empty file would otherwise count as text further down: it holds no
    // control bytes.
    if (bytes.isEmpty())
        return QStringLiteral("这个文件是空的（0 字节），里面没有表格");
    if (bytes.startsWith("%PDF"))
        return QStringLiteral("这是 PDF 文件，不是 Excel 表格") + save_as;
    // A WebP picture is a RIFF container: bytes 0-3 are "RIFF", 4-7 a length and 8-11 "WEBP". RIFF
    // alone could also be sound or video, so both marks are needed.
    if (bytes.startsWith("\x89PNG") || bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("GIF8")
        || bytes.startsWith("BM") || (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP"))
        return QStringLiteral("这是图片文件，不是 Excel 表格，不能导入");
    // A zip's local header has 30 fixed bytes before the entry name. With the 8 letters of
    // "mimetype" the kind starts at byte 38, well inside the window of bytes 30 to 109 searched
    // here.
    if (bytes.startsWith("PK")) {
        // An OpenDocument package names its kind first, uncompressed, at a fixed place.
        if (bytes.mid(30, 80).contains("application/vnd.oasis.opendocument.spreadsheet"))
            return QStringLiteral("这是 ODS 表格文件") + save_as;
        // The general name is a prefix of the spreadsheet's, so the more specific test has to come
        // first.
        if (bytes.mid(30, 80).contains("application/vnd.oasis.opendocument"))
            return QStringLiteral("这是 OpenDocument 文档，不是 Excel 表格") + save_as;
        // Other zip packages are told apart later, in load_bytes(), by the main part their
        // relationships name.
        return std::nullopt;
    }
    // A text of two-byte characters (Excel's "Unicode text", some systems' CSV) starts with its mark.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("这是文本格式的表格（CSV 或 Unicode 文本）") + save_as;
    // Text: no control bytes other than tabs and line breaks near the start.
    const QByteArray head = bytes.left(65536);
    // Bytes from 0x80 up pass, so UTF-8 and older multi-byte encodings count as text. Two-byte
    // text is full of zero bytes and would fail here, which is why its marks are tested above.
    const bool text = std::none_of(head.cbegin(), head.cend(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f';
    });
    // Unknown binary data: load_bytes() then reports a damaged file, as the bytes do not start
    // with "PK".
    if (!text)
        return std::nullopt;
    // Lowercased once so the markers below match in either case. Markup is tested before the
    // separators, since a line of HTML or XML can hold commas and semicolons too.
    const QByteArray lower = head.left(4096).toLower();
    if (lower.contains("urn:schemas-microsoft-com:office:spreadsheet"))
        return QStringLiteral("这是 Excel 2003 XML 表格") + save_as;
    if (lower.contains("<html") || lower.contains("<table") || lower.contains("<!doctype html"))
        return QStringLiteral("这是网页格式的表格（有的系统导出的 .xls 就是这种）") + save_as;
    if (lower.startsWith("{\\rtf"))
        return QStringLiteral("这是 RTF 文档，不是 Excel 表格") + save_as;
    // Without a line break the whole head is the first line, so a one-line CSV is still
    // recognised.
    const QByteArray first_line = head.left(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n'));
    // The full-width comma U+FF0C takes three bytes in UTF-8, so the line is decoded before it is
    // looked for.
    if (first_line.contains(',') || first_line.contains('\t') || first_line.contains(';')
        || QString::fromUtf8(first_line).contains(QChar(0xFF0C)))
        return QStringLiteral("这是 CSV 文件") + save_as;
    return QStringLiteral("这是文本文件，不是 Excel 表格") + save_as;
}

// Reads and parses a part of the package into a DOM; false when there is no such part.
bool parse_part(XlsxWorkbook::Impl& wb, const std::string& name, pugi::xml_document& doc)
{
    // A missing part and a damaged one are different outcomes: the first returns false and the
    // caller decides whether the part is required, the second goes to corrupt().
    if (!wb.parts.has(name))
        return false;
    const QByteArray bytes = wb.parts.read(name);
    if (!wb.parse_xml(doc, bytes.constData(), static_cast<size_t>(bytes.size()), name))
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": not XML"));
    return true;
}

// Target part of the first relationship of a type in a relationships document.
std::string rel_target(const pugi::xml_document& rels, const std::string& source, std::string_view type)
{
    // An external target is an address outside the package and must not be resolved as a part
    // name. A relationship without TargetMode counts as internal.
    for (pugi::xml_node r : rels.document_element().children())
        if (is(r, "Relationship") && std::string_view(attr(r, "Type").value()) == type
            && std::string_view(attr(r, "TargetMode").value()) != "External")
            return xlsx_pkg::resolve_target(source, attr(r, "Target").value());
    // Callers test for the empty string; it means that no internal relationship has this type.
    return {};
}

// Returns the stem with the smallest free number from 1 up: with rId1, rId2 and rId4 in use the
// result is rId3. Nothing is reserved, so the id must be added before the next call.
std::string unique_rel_id(const pugi::xml_document& rels, const std::string& stem)
{
    // The ids in use are read once: a sheet with a thousand pictures adds a thousand ids.
    std::unordered_set<std::string_view> used;
    // The views point into the attribute text of `rels`, which stays unchanged while the set
    // lives.
    for (pugi::xml_node r : rels.document_element().children())
        used.insert(attr(r, "Id").value());
    for (int n = 1;; ++n) {
        std::string id = stem + std::to_string(n);
        if (!used.count(id))
            return id;
    }
}

// Appends a relationship and makes the root element first when the document is still empty, as it
// is for a sheet that had no relationships. It does not check that the id is free; callers take it
// from unique_rel_id() or use rId1 for an empty document.
pugi::xml_node add_rel(pugi::xml_document& rels, const std::string& id, const char* type, const std::string& target)
{
    if (!rels.document_element()) {
        rels.append_child("Relationships").append_attribute("xmlns") = xlsx_ns::PKG_REL;
    }
    pugi::xml_node r = rels.document_element().append_child("Relationship");
    r.append_attribute("Id") = id.c_str();
    r.append_attribute("Type") = type;
    r.append_attribute("Target") = target.c_str();
    return r;
}

// Declares the content type of one part. An existing entry is changed in place, so saving the same
// workbook repeatedly does not pile up duplicates.
void set_override(pugi::xml_document& ct, const std::string& part, const char* type)
{
    // Content types name parts with a leading slash ("/xl/workbook.xml"), while the part store and
    // the relationships code use names without it.
    const std::string name = "/" + part;
    pugi::xml_node root = ct.document_element();
    for (pugi::xml_node o : root.children())
        if (is(o, "Override") && name == attr(o, "PartName").value()) {
            attr(o, "ContentType") = type;
            return;
        }
    pugi::xml_node o = root.append_child("Override");
    o.append_attribute("PartName") = name.c_str();
    o.append_attribute("ContentType") = type;
}

// Counterpart of set_override(), for parts that leave the package: the list must not name a part
// that is no longer there.
void remove_override(pugi::xml_document& ct, const std::string& part)
{
    const std::string name = "/" + part;
    pugi::xml_node root = ct.document_element();
    for (pugi::xml_node o = root.first_child(); o;) {
        // Taken before the removal, because remove_child() destroys the node and its link to the
        // next one.
        pugi::xml_node next = o.next_sibling();
        if (is(o, "Override") && name == attr(o, "PartName").value())
            root.remove_child(o);
        o = next;
    }
}

// Declares the type for a file extension unless there is an entry already; "PNG" counts as "png".
// An existing entry keeps its type.
void ensure_default(pugi::xml_document& ct, const char* ext, const char* type)
{
    pugi::xml_node root = ct.document_element();
    for (pugi::xml_node d : root.children())
        if (is(d, "Default") && QString::fromUtf8(attr(d, "Extension").value()).compare(QString::fromUtf8(ext), Qt::CaseInsensitive) == 0)
            return;
    // Put at the front, so the defaults stay ahead of the overrides.
    pugi::xml_node d = root.prepend_child("Default");
    d.append_attribute("Extension") = ext;
    d.append_attribute("ContentType") = type;
}

// Name of the relationship-id attribute in a document: "<prefix>:id" for the prefix bound to
// the relationships namespace, declaring "r" when none is bound.
std::string rid_name(pugi::xml_node root)
{
    // The prefix is free to choose in XML. With xmlns:rel bound to the relationships namespace the
    // attribute is "rel:id"; the 6 characters cut off are "xmlns:".
    for (pugi::xml_attribute a : root.attributes()) {
        std::string_view n = a.name();
        if (n.starts_with("xmlns:") && std::string_view(a.value()) == xlsx_ns::REL)
            return std::string(n.substr(6)) + ":id";
    }
    if (!root.attribute("xmlns:r"))
        root.append_attribute("xmlns:r") = xlsx_ns::REL;
    return "r:id";
}

// Only the workbook part is declared here; save() adds the overrides for sheets, styles and shared
// strings when it knows their part names.
const char* NEW_CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "</Types>";
// The target must agree with the part name declared in NEW_CONTENT_TYPES; change both together.
const char* NEW_ROOT_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "</Relationships>";
// The sheets element starts empty because add_sheet() fills it. With bookViews and calcPr already
// present, set_active_sheet() and save() need not work out where to insert them.
const char* NEW_WORKBOOK =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<workbookPr/><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets/><calcPr calcId=\"191029\"/></workbook>";
const char* NEW_WORKBOOK_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

}  // namespace

// Lets free helpers such as drop_unreached_suspects() reach a sheet's part name and relationships.
XlsxSheet::Data& XlsxWorkbook::Impl::data(XlsxSheet& s) { return *s.d; }

// Runs a change on a stored part: read, parse, call `fn`, serialize, store. The part is replaced
// only after `fn` returns, so an exception from it leaves the old bytes in place. False means `fn`
// was not called.
bool XlsxWorkbook::Impl::edit_part(const std::string& name, const std::function<void(pugi::xml_document&)>& fn)
{
    if (!parts.has(name))
        return false;
    const QByteArray bytes = parts.read(name);
    pugi::xml_document doc;
    if (!parse_xml(doc, bytes.constData(), static_cast<size_t>(bytes.size()), name))
        return false;  // a part we cannot read is left as it is
    fn(doc);
    parts.set(name, QByteArray::fromStdString(serialize_document(doc)));
    return true;
}

// Parses XML under the workbook's limits. Nesting and element count are measured on the raw text
// and the memory is charged before the DOM is built, so an oversized part is refused before it
// costs the allocation. Malformed XML returns false; broken limits go to too_large().
bool XlsxWorkbook::Impl::parse_xml(pugi::xml_document& doc, const char* data, size_t size, const std::string& part)
{
    size_t elements = 0;
    if (!xlsx_xml::measure(data, size, xlsx_xml::MAX_DEPTH, elements)) {
        qCWarning(lcXlsxPackage).noquote() << "nesting too deep in" << QString::fromStdString(part);
        too_large(QStringLiteral("XML 嵌套过深"));
    }
    // For example, a part of 1,000,000 bytes with 20,000 elements is charged 20,000 * 64 +
    // 1,000,000 = 2,280,000 bytes below.
    if (elements > xlsx_xml::MAX_ELEMENTS)
        too_large(QStringLiteral("XML 元素过多"));
    // A DOM takes some 64 bytes an element besides a copy of the text.
    charge(static_cast<qint64>(elements) * 64 + static_cast<qint64>(size));
    // The encoding is fixed to UTF-8 instead of being guessed from the bytes.
    const pugi::xml_parse_result r = doc.load_buffer(data, size, PARSE_OPTIONS, pugi::encoding_utf8);
    if (!r)
        qCWarning(lcXlsxPackage).noquote() << "XML error in" << QString::fromStdString(part) << r.description() << "at" << r.offset;
    return static_cast<bool>(r);
}

// Finds the first free number for a part name: with sheet1.xml and sheet2.xml taken, a new sheet
// becomes sheet3.xml.
std::string XlsxWorkbook::Impl::unique_part_name(const std::string& stem, const std::string& ext) const
{
    for (int n = 1;; ++n) {
        const std::string name = stem + std::to_string(n) + ext;
        // The store alone is not enough: the parts of loaded sheets were erased from it and new
        // sheets are not in it until written, so the sheets' own part names are checked as well.
        bool used = parts.has(name);
        for (const auto& s : sheets)
            used = used || s->d->part == name;
        if (!used)
            return name;
    }
}

// Builds an empty book with one sheet. The templates have to be parsed first, since add_sheet()
// adds to the workbook DOM and its relationships.
XlsxWorkbook::XlsxWorkbook() : d(std::make_unique<Impl>())
{
    parse(d->content_types, NEW_CONTENT_TYPES);
    parse(d->root_rels, NEW_ROOT_RELS);
    parse(d->workbook, NEW_WORKBOOK);
    parse(d->workbook_rels, NEW_WORKBOOK_RELS);
    add_sheet(QStringLiteral("Sheet1"));
}

XlsxWorkbook::~XlsxWorkbook() = default;
// Moving hands over the pointer to Impl, not its contents. The sheets' `wb` pointers therefore
// stay valid when a workbook is returned by value or moved.
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;

// Reads the file whole and leaves the format to load_bytes(). Existence and size are checked
// before reading, so an oversized file is refused without being loaded.
XlsxWorkbook XlsxWorkbook::load(const QString& path, const XlsxLimits& limits)
{
    QFile f(path);
    if (!QFileInfo(path).isFile())
        throw UserError(QStringLiteral("找不到工作簿文件：%1").arg(path));
    // Its pictures may take up to their own bound besides: the reader weighs each share.
    if (f.size() > limits.max_file_bytes + limits.max_picture_bytes)
        throw XlsxTooLarge(QStringLiteral("文件超过 %1 MB").arg(limits.max_file_bytes >> 20),
                           QStringLiteral("工作簿文件过大（超过 %1 MB），已拒绝读取").arg(limits.max_file_bytes >> 20));
    // Reached for a file that exists but cannot be opened, for example for lack of permission; the
    // system's reason goes into the message.
    if (!f.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("无法打开工作簿文件：%1（%2）").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    f.close();
    XlsxWorkbook wb = load_bytes(bytes, limits);
    // Kept in canonical form, with links resolved, so save() recognises the source file under
    // another spelling of its path.
    wb.d->source_path = QFileInfo(path).canonicalFilePath();
    return wb;
}

// Builds a workbook from package bytes. The order matters: the skeleton gives the part names,
// styles come before sheets because column styles are checked against them, and shared strings
// come last because the sheets determine how much of the table is needed.
XlsxWorkbook XlsxWorkbook::load_bytes(const QByteArray& bytes, const XlsxLimits& limits)
{
    // Repeats the bound of load() for callers that bring their own bytes. The shift by 20 turns
    // bytes into whole megabytes for the message: 104,857,600 becomes 100.
    if (bytes.size() > limits.max_file_bytes + limits.max_picture_bytes)
        throw XlsxTooLarge(QStringLiteral("文件超过 %1 MB").arg(limits.max_file_bytes >> 20),
                           QStringLiteral("工作簿文件过大（超过 %1 MB），已拒绝读取").arg(limits.max_file_bytes >> 20));
    if (bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // An OLE container: either a workbook of Excel 97-2003 or an encrypted workbook.
        const QByteArray enc = QByteArray::fromRawData("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
        // Names in an OLE directory are stored as two-byte characters, hence the zero after each
        // letter. The 14 letters make 28 bytes, given explicitly because a C string would end at
        // the first zero.
        if (bytes.contains(enc))
            throw UserError(QStringLiteral("工作簿已设置打开密码（已加密），无法读取。请在 Excel 中取消密码后另存为 .xlsx 再试"));
        throw UserError(QStringLiteral("这是旧版 Excel 97-2003 工作簿（.xls），无法读取。请在 Excel 中另存为 .xlsx 后再试"));
    }
    if (const std::optional<QString> kind = other_kind(bytes))
        throw UserError(*kind);
    // Catches the binary data that other_kind() could not name.
    if (!bytes.startsWith("PK"))
        corrupt({}, QStringLiteral("not a zip archive"));

    // A default workbook comes with a Sheet1 of its own. It goes away here, from both lists at
    // once, because they are indexed alike; the template DOMs are replaced as the file's parts are
    // parsed.
    XlsxWorkbook wb;
    Impl& d = *wb.d;
    d.sheets.clear();
    d.sheet_nodes.clear();
    d.limits = limits;
    // What the model may take grows with the file: a small file cannot make the reader
    // allocate like a huge one.
    d.model_bytes = 0;
    // The budget is twelve times the file size, at least 48 MB and at most the configured limit. A
    // 1 MB file gets 48 MB and a 10 MB file 120 MB, when max_model_bytes allows it.
    d.model_limit = limits.scaled_to_file
                        ? std::min<qint64>(limits.max_model_bytes, std::max<qint64>(48LL << 20, 12 * bytes.size()))
                        : limits.max_model_bytes;
    // Shared, because the part store goes on reading from the zip after this function returns.
    auto zip = std::make_shared<xlsx_pkg::ZipReader>(bytes, limits);
    d.parts.attach(zip);
    // The package skeleton first; large parts (cell data, shared strings) are streamed below,
    // and parts the model does not cover stay in the file until the workbook is saved.
    if (!parse_part(d, "[Content_Types].xml", d.content_types))
        corrupt(QStringLiteral("缺少内容类型清单"), QStringLiteral("no [Content_Types].xml"));
    // From here on the DOM is the one source of this part. Left in the store it would be written a
    // second time at save, where the remaining store parts are copied out. The other erase() calls
    // below have the same reason.
    d.parts.erase("[Content_Types].xml");
    if (!parse_part(d, "_rels/.rels", d.root_rels))
        corrupt(QStringLiteral("缺少部件关系"), QStringLiteral("no _rels/.rels"));
    d.parts.erase("_rels/.rels");
    d.workbook_part = rel_target(d.root_rels, "", xlsx_ns::RT_DOC);
    // Strict workbooks use another relationship type. Finding their main part as well lets them
    // reach the specific message below instead of being called damaged.
    if (d.workbook_part.empty())
        d.workbook_part = rel_target(d.root_rels, "", "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument");
    // Another Office package: its main part tells which.
    if (d.workbook_part.rfind("word/", 0) == 0)
        throw UserError(QStringLiteral("这是 Word 文档，不是 Excel 表格，不能导入"));
    if (d.workbook_part.rfind("ppt/", 0) == 0)
        throw UserError(QStringLiteral("这是 PowerPoint 演示文稿，不是 Excel 表格，不能导入"));
    // The part must be both named by a relationship and present in the package.
    if (d.workbook_part.empty() || !d.parts.has(d.workbook_part))
        corrupt(QStringLiteral("缺少工作簿部件"));
    // The content type decides, not the file name, so a macro workbook renamed to .xlsx is refused
    // too.
    for (pugi::xml_node o : d.content_types.document_element().children())
        if (is(o, "Override") && "/" + d.workbook_part == attr(o, "PartName").value()
            && std::string_view(attr(o, "ContentType").value()) == CT_MACRO)
            throw UserError(QStringLiteral("不支持启用宏的工作簿（.xlsm）。请在 Excel 中另存为不含宏的 .xlsx 后再试"));
    // The result needs no check: the part is known to exist, and damaged XML goes to corrupt()
    // inside.
    parse_part(d, d.workbook_part, d.workbook);
    d.parts.erase(d.workbook_part);
    const std::string wb_rels_name = xlsx_pkg::rels_name(d.workbook_part);
    // Required, unlike the relationships of a sheet: sheets, styles and shared strings are found
    // through it.
    if (!parse_part(d, wb_rels_name, d.workbook_rels))
        corrupt(QStringLiteral("缺少工作簿关系"));
    d.parts.erase(wb_rels_name);
    pugi::xml_node wroot = d.workbook.document_element();
    if (!is(wroot, "workbook"))
        corrupt(QStringLiteral("工作簿部件结构错误"));
    for (pugi::xml_attribute a : wroot.attributes())
        if (std::string_view(a.value()) == "http://purl.oclc.org/ooxml/spreadsheetml/main")
            throw UserError(QStringLiteral("不支持“Strict Open XML”格式的工作簿。请在 Excel 中另存为普通的 .xlsx 工作簿后再试"));
    // A missing element or attribute means the 1900 date system.
    d.date1904 = attr(child(wroot, "workbookPr"), "date1904").as_bool(false);

    // Styles are optional; without the part the style table stays as the default workbook set it
    // up.
    const std::string styles_part = rel_target(d.workbook_rels, d.workbook_part, xlsx_ns::RT_STYLES);
    if (!styles_part.empty() && d.parts.has(styles_part)) {
        const QByteArray xml = d.parts.read(styles_part);
        size_t elements = 0;
        // The style table takes the text itself and does not go through parse_xml(), so the depth
        // check and the memory charge are made here.
        if (!xlsx_xml::measure(xml.constData(), static_cast<size_t>(xml.size()), xlsx_xml::MAX_DEPTH, elements))
            too_large(QStringLiteral("XML 嵌套过深"));
        d.charge(static_cast<qint64>(elements) * 64 + 2 * xml.size());
        // Whatever standard exception the style reader throws becomes the uniform report of a
        // damaged workbook, with its text as the detail.
        try {
            d.styles.load(xml.toStdString());
        } catch (const std::exception& e) {
            corrupt(QStringLiteral("样式部件"), QString::fromUtf8(e.what()));
        }
        d.parts.erase(styles_part);
    }
    for (pugi::xml_node s : child(wroot, "sheets").children()) {
        if (!is(s, "sheet"))
            continue;
        const std::string rid = rel_id_attr(s).value();
        std::string target, type;
        // The relationship's type is needed besides its target, as it tells worksheets from chart
        // sheets. There is no break, so of two entries with the same id the last one counts.
        for (pugi::xml_node r : d.workbook_rels.document_element().children())
            if (rid == attr(r, "Id").value()) {
                target = xlsx_pkg::resolve_target(d.workbook_part, attr(r, "Target").value());
                type = attr(r, "Type").value();
            }
        // Their entry, relationship and part are all left alone, so they are written back. They do
        // count as tabs, though, which active_sheet() and set_active_sheet() have to allow for.
        if (type != xlsx_ns::RT_WORKSHEET && type != "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet")
            continue;  // chart sheets and dialog sheets are kept as they are
        if (target.empty() || !zip->has(target))
            corrupt(QStringLiteral("缺少工作表“%1”").arg(QString::fromUtf8(attr(s, "name").value())));
        auto data = std::make_unique<XlsxSheet::Data>();
        data->wb = &d;
        data->name = QString::fromUtf8(attr(s, "name").value());
        data->part = target;
        // Cell data is streamed from the zip instead of going through parse_part(), which would
        // hold the whole part and a DOM of it. What is left for the DOM ends up in data->dom.
        xlsx_io::read_sheet(d, *data, xlsx_pkg::read_ahead(zip->stream(target), zip->size(target)));
        d.parts.erase(target);
        const std::string srels = xlsx_pkg::rels_name(target);
        // A sheet without links, drawings and the like has no relationships part; data->rels then
        // stays empty.
        if (parse_part(d, srels, data->rels))
            d.parts.erase(srels);
        // Modelled elements leave the DOM: columns, merges, links.
        pugi::xml_node root = data->dom.document_element();
        if (pugi::xml_node cols = child(root, "cols")) {
            int assigned = 0;  // a file cannot make us fill more than a few sheets' worth of columns
            for (pugi::xml_node c : cols.children()) {
                // The count is tested once per element, and one element adds at most a sheet's
                // width, so no more than five sheets' worth of columns are filled in total.
                if (!is(c, "col") || assigned > 4 * XLSX_MAX_COLS)
                    continue;
                // One element covers a run: min 2 and max 4 fill columns 2, 3 and 4. A missing min
                // reads as 0 and is raised to 1; a missing max reads as 0 and leaves the run
                // empty.
                const int lo = std::max(1, attr(c, "min").as_int(0));
                const int hi = std::min(XLSX_MAX_COLS, attr(c, "max").as_int(0));
                XlsxColRec rec;
                // Without the attribute the record keeps its default width. Text that is no number
                // reads as 0.
                if (pugi::xml_attribute w = attr(c, "width"))
                    rec.width = std::clamp(xlsx_xml::number_value(w, 0), 0.0, 255.0);
                rec.custom_width = attr(c, "customWidth").as_bool(false);
                rec.style = attr(c, "style").as_uint(0);
                // Falls back to style 0, so that no id outside the style table gets into the
                // model.
                if (!d.styles.valid(rec.style))
                    rec.style = 0;
                rec.hidden = attr(c, "hidden").as_bool(false);
                rec.best_fit = attr(c, "bestFit").as_bool(false);
                rec.collapsed = attr(c, "collapsed").as_bool(false);
                rec.outline = static_cast<uint8_t>(std::clamp(attr(c, "outlineLevel").as_int(0), 0, 7));
                // When runs overlap, the later element wins for the columns they share.
                for (int k = lo; k <= hi; ++k, ++assigned)
                    data->cols[k] = rec;
            }
            // The column records are now the source for writing; the element left in the DOM would
            // be a second, outdated copy.
            root.remove_child(cols);
        }
        if (pugi::xml_node mc = child(root, "mergeCells")) {
            // A reference that cannot be parsed is skipped, and the rest of the list is still
            // read.
            for (pugi::xml_node m : mc.children())
                if (auto r = parse_range(QString::fromUtf8(attr(m, "ref").value())))
                    data->merges.push_back(*r);
            root.remove_child(mc);
        }
        if (pugi::xml_node hl = child(root, "hyperlinks")) {
            for (pugi::xml_node h : hl.children()) {
                auto r = parse_range(QString::fromUtf8(attr(h, "ref").value()));
                if (!r)
                    continue;
                XlsxHyperlink link;
                link.location = QString::fromUtf8(attr(h, "location").value());
                link.display = QString::fromUtf8(attr(h, "display").value());
                link.tooltip = QString::fromUtf8(attr(h, "tooltip").value());
                const std::string lid = rel_id_attr(h).value();
                // A link inside the workbook has a location and no relationship id. An outside
                // address is kept in the sheet's relationships, and the id leads to it.
                if (!lid.empty())
                    for (pugi::xml_node rel : data->rels.document_element().children())
                        if (lid == attr(rel, "Id").value())
                            link.target = QString::fromUtf8(attr(rel, "Target").value());
                // Keyed by the top-left cell of the range, so a later link starting at the same
                // cell replaces the earlier one.
                data->links[{r->first_row, r->first_col}] = {*r, link};
            }
            root.remove_child(hl);
            xlsx_count_range_links(*data);
        }
        // The two lists grow together: index i in both means the same worksheet. Skipped chart
        // sheets are in neither, so an index is not a tab position.
        d.sheet_nodes.push_back(s);
        d.sheets.push_back(std::unique_ptr<XlsxSheet>(new XlsxSheet(std::move(data))));
    }
    // Also reached when the book has nothing but chart or dialog sheets.
    if (d.sheets.empty())
        corrupt(QStringLiteral("没有工作表"));
    // The shared string table is read after the sheets, as far as their cells use it: entries
    // no cell uses are never read (the table is written anew on save), and cells cannot make the
    // reader go through a table far longer than there are cells to show it.
    const std::string sst_part = rel_target(d.workbook_rels, d.workbook_part, xlsx_ns::RT_SST);
    // With 100 cells that use shared strings, up to 200 + 65,536 = 65,736 entries are accepted. A
    // single cell pointing at entry 1,000,000 would exceed that and is refused before the table is
    // read.
    if (d.sst_needed > 2 * d.sst_cells + MAX_SPARE_SHARED_STRINGS)
        too_large(QStringLiteral("共享字符串的条目远多于用到它们的单元格"));
    // Stays empty when the package has no table; the sheets are still passed through
    // resolve_shared_strings() below.
    std::vector<XlsxSharedString> sst;
    if (!sst_part.empty() && zip->has(sst_part)) {
        // Room for the entries the cells use, as far as the part can hold them (an entry takes
        // some 16 bytes of it): a table hashed once instead of at every doubling.
        d.pool.reserve(static_cast<size_t>(std::min<qint64>(static_cast<qint64>(d.sst_needed), zip->size(sst_part) / 16)));
        sst = xlsx_io::read_shared_strings(d, xlsx_pkg::read_ahead(zip->stream(sst_part), zip->size(sst_part)),
                                           static_cast<size_t>(d.sst_needed));
        d.parts.erase(sst_part);
    }
    for (auto& sheet : d.sheets)
        xlsx_io::resolve_shared_strings(*sheet->d, sst);
    // The shares bound the reading; edits afterwards (many row insertions) are not refused.
    d.model_limit = std::numeric_limits<qint64>::max();
    zip->stop_counting();
    return wb;
}

int XlsxWorkbook::sheet_count() const { return static_cast<int>(d->sheets.size()); }

// A wrong index is a programming error, hence std::out_of_range and not a UserError meant for
// display.
XlsxSheet& XlsxWorkbook::sheet(int index)
{
    if (index < 0 || index >= sheet_count())
        throw std::out_of_range("sheet index");
    return *d->sheets[static_cast<size_t>(index)];
}

const XlsxSheet& XlsxWorkbook::sheet(int index) const
{
    if (index < 0 || index >= sheet_count())
        throw std::out_of_range("sheet index");
    return *d->sheets[static_cast<size_t>(index)];
}

// Compares names exactly, including case, and returns null when none matches.
XlsxSheet* XlsxWorkbook::sheet_by_name(const QString& name)
{
    for (auto& s : d->sheets)
        if (s->name() == name)
            return s.get();
    return nullptr;
}

// Appends an empty sheet. The name is set before the workbook DOM and relationships are touched,
// so a refused name only needs the new list entry taken back and leaves the book as it was.
XlsxSheet& XlsxWorkbook::add_sheet(const QString& name)
{
    auto data = std::make_unique<XlsxSheet::Data>();
    data->wb = d.get();
    data->part = d->unique_part_name("xl/worksheets/sheet", ".xml");
    // The flag is true for the first sheet of the book, so it is taken before this sheet joins the
    // list.
    xlsx_io::new_sheet_dom(*data, d->sheets.empty());
    auto sheet = std::unique_ptr<XlsxSheet>(new XlsxSheet(std::move(data)));
    XlsxSheet& ref = *sheet;
    d->sheets.push_back(std::move(sheet));
    try {
        ref.set_name(name);
    } catch (...) {
        d->sheets.pop_back();
        throw;
    }
    // Its entry in workbook.xml.
    pugi::xml_node sheets = child(d->workbook.document_element(), "sheets");
    if (!sheets)
        sheets = d->workbook.document_element().append_child("sheets");
    // Sheet ids are not positions and may have gaps: with 1, 2 and 5 in use the new sheet gets 6.
    // Chart sheets are counted too, as the ids are shared.
    unsigned max_id = 0;
    for (pugi::xml_node s : sheets.children())
        max_id = std::max(max_id, attr(s, "sheetId").as_uint(0));
    const std::string rid = unique_rel_id(d->workbook_rels, "rId");
    add_rel(d->workbook_rels, rid, xlsx_ns::RT_WORKSHEET, xlsx_pkg::relative_target(d->workbook_part, ref.d->part));
    // The new element takes the root's prefix, so it lands in the same namespace as its siblings.
    const std::string px = prefix_of(d->workbook.document_element());
    pugi::xml_node s = sheets.append_child((px + "sheet").c_str());
    // A later rename changes just the sheet's data; save() copies the current name into this
    // attribute.
    s.append_attribute("name") = u8(name).c_str();
    s.append_attribute("sheetId") = max_id + 1;
    s.append_attribute(rid_name(d->workbook.document_element()).c_str()) = rid.c_str();
    // Keeps sheet_nodes level with sheets, which got its entry above.
    d->sheet_nodes.push_back(s);
    return ref;
}

// Turns the stored tab position into a worksheet index by way of the node. With tabs Sheet1,
// Chart1, Sheet2 and activeTab 2, the third node is Sheet2, whose index is 1.
int XlsxWorkbook::active_sheet() const
{
    const int tab = attr(child(child(d->workbook.document_element(), "bookViews"), "workbookView"), "activeTab").as_int(0);
    // activeTab counts every sheet of the book, chart sheets included.
    int pos = 0;
    pugi::xml_node active;
    // The counter moves on only for sheet elements, because && skips pos++ for other nodes.
    for (pugi::xml_node s : child(d->workbook.document_element(), "sheets").children())
        if (is(s, "sheet") && pos++ == tab)
            active = s;
    for (size_t i = 0; i < d->sheet_nodes.size(); ++i)
        if (d->sheet_nodes[i] == active)
            return static_cast<int>(i);
    // The active tab is a chart sheet or out of range, so the first worksheet stands in.
    return 0;
}

// Makes one worksheet the active tab and the sole selected one among the worksheets. activeTab in
// the workbook and tabSelected in the sheet views have to agree, so both are written here.
void XlsxWorkbook::set_active_sheet(int index)
{
    if (index < 0 || index >= sheet_count())
        throw std::out_of_range("sheet index");
    pugi::xml_node root = d->workbook.document_element();
    int pos = 0, tab = 0;
    // Counts chart sheets as well, the reverse of active_sheet(): with tabs Sheet1, Chart1,
    // Sheet2, index 1 gives tab 2.
    for (pugi::xml_node s : child(root, "sheets").children())
        if (is(s, "sheet")) {
            if (s == d->sheet_nodes[static_cast<size_t>(index)])
                tab = pos;
            ++pos;
        }
    const std::string px = prefix_of(root);
    pugi::xml_node views = child(root, "bookViews");
    // The file format fixes the order of the workbook's child elements, and bookViews comes before
    // sheets.
    if (!views)
        views = root.insert_child_before((px + "bookViews").c_str(), child(root, "sheets"));
    pugi::xml_node view = child(views, "workbookView");
    if (!view)
        view = views.append_child((px + "workbookView").c_str());
    pugi::xml_attribute a = view.attribute("activeTab");
    if (!a)
        a = view.append_attribute("activeTab");
    a = tab;
    for (int i = 0; i < sheet_count(); ++i) {
        pugi::xml_node sv = child(child(d->sheets[static_cast<size_t>(i)]->d->dom.document_element(), "sheetViews"), "sheetView");
        if (!sv)
            continue;
        // Cleared on the other sheets too: several selected tabs form a group in which a
        // spreadsheet program applies edits to all of them. printed_sheets() reads the same mark.
        sv.remove_attribute("tabSelected");
        if (i == index)
            sv.prepend_attribute("tabSelected") = 1;
    }
}

// "veryHidden" sheets cannot be shown from the program's own menu; both states count as hidden
// here. A missing state means visible.
bool XlsxWorkbook::sheet_hidden(int index) const
{
    if (index < 0 || index >= sheet_count())
        throw std::out_of_range("sheet index");
    const std::string_view state = attr(d->sheet_nodes[static_cast<size_t>(index)], "state").value();
    return state == "hidden" || state == "veryHidden";
}

void XlsxWorkbook::set_sheet_hidden(int index, bool hidden)
{
    if (index < 0 || index >= sheet_count())
        throw std::out_of_range("sheet index");
    pugi::xml_node s = d->sheet_nodes[static_cast<size_t>(index)];
    // Removed first, so hiding twice does not leave two state attributes. A "veryHidden" sheet
    // that is hidden again becomes plainly "hidden".
    s.remove_attribute("state");
    if (hidden)
        s.append_attribute("state") = "hidden";
}

// Picks the sheets a print of the book covers: the visible selected tabs, else the active sheet if
// it is visible, else the first visible one. The result is in sheet order, and empty when all
// worksheets are hidden.
std::vector<int> XlsxWorkbook::printed_sheets() const
{
    std::vector<int> out;
    for (int i = 0; i < sheet_count(); ++i) {
        pugi::xml_node sv = child(child(d->sheets[static_cast<size_t>(i)]->d->dom.document_element(), "sheetViews"), "sheetView");
        // A sheet without a view has no tabSelected and counts as not selected.
        if (!sheet_hidden(i) && attr(sv, "tabSelected").as_bool(false))
            out.push_back(i);
    }
    if (out.empty() && !sheet_hidden(active_sheet()))
        out.push_back(active_sheet());
    // The test of out.empty() in the loop condition ends the search after the first hit.
    for (int i = 0; out.empty() && i < sheet_count(); ++i)
        if (!sheet_hidden(i))
            out.push_back(i);
    return out;
}

bool XlsxWorkbook::date1904() const { return d->date1904; }
XlsxStyleId XlsxWorkbook::add_style(const XlsxStyle& style) { return d->styles.intern(style); }
XlsxStyle XlsxWorkbook::style(XlsxStyleId id) const { return d->styles.style(id); }

void XlsxWorkbook::add_named_style(const QString& name, const XlsxStyle& style)
{
    // Named styles are told apart by name, so a second one under the same name is refused, not
    // merged.
    if (d->styles.has_named_style(name))
        throw UserError(QStringLiteral("单元格样式“%1”已存在").arg(name));
    d->styles.add_named_style(name, style);
}

// Builds the XML that ties a picture's top-left corner to a cell and gives it a fixed size. Row
// and column are 1-based here and 0-based in the XML, so row 3 is written as 2. The prefixes xdr,
// a and r are not declared in the result; the caller must put it where they are.
std::string xlsx_io::picture_anchor(int row, int col, int width_px, int height_px, int id, const std::string& rid)
{
    // Sizes are in EMU, 914,400 to the inch, which is 9,525 to a pixel at 96 dpi: 100 pixels give
    // 952,500. The cast comes before the multiplication, which could overflow an int.
    const std::string cx = std::to_string(static_cast<long long>(width_px) * 9525);
    const std::string cy = std::to_string(static_cast<long long>(height_px) * 9525);
    const std::string n = std::to_string(id);
    return "<xdr:oneCellAnchor><xdr:from><xdr:col>" + std::to_string(col - 1)
           + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(row - 1)
           + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"" + cx + "\" cy=\"" + cy
           + "\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + n + "\" name=\"Picture " + n
           + "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
             "<xdr:blipFill><a:blip r:embed=\"" + rid + "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
             "<xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy
           + "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
             "<xdr:clientData/></xdr:oneCellAnchor>";
}

namespace {

// New pictures become drawing parts with one anchor each.
void write_pictures(XlsxWorkbook::Impl& wb, XlsxSheet::Data& s)
{
    if (s.new_pictures.empty())
        return;
    std::string drawing;
    // A drawing the sheet already has is extended, which keeps the pictures and charts in it.
    for (pugi::xml_node rel : s.rels.document_element().children())
        if (std::string_view(attr(rel, "Type").value()) == xlsx_ns::RT_DRAWING)
            drawing = xlsx_pkg::resolve_target(s.part, attr(rel, "Target").value());
    // A relationship whose part is missing is treated like no drawing at all, and a new one is
    // made.
    if (drawing.empty() || !wb.parts.has(drawing)) {
        drawing = wb.unique_part_name("xl/drawings/drawing", ".xml");
        wb.parts.set(drawing, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<xdr:wsDr xmlns:xdr=\"")
                                  + NS_XDR + "\" xmlns:a=\"" + NS_A + "\"/>");
        const std::string rid = s.rels.document_element() ? unique_rel_id(s.rels, "rId") : "rId1";
        add_rel(s.rels, rid, xlsx_ns::RT_DRAWING, xlsx_pkg::relative_target(s.part, drawing));
        pugi::xml_node root = s.dom.document_element();
        // The sheet shows a drawing through this element; the relationship alone would not be
        // enough.
        pugi::xml_node dn = xlsx_io::ensure_child(root, s.prefix, "drawing");
        dn.append_attribute(rid_name(root).c_str()) = rid.c_str();
        // Without the override the part would fall under the general type for the extension "xml".
        set_override(wb.content_types, drawing, xlsx_ns::CT_DRAWING);
    }
    const std::string drels_name = xlsx_pkg::rels_name(drawing);
    // Stays empty for a new drawing; add_rel() then creates the root element.
    pugi::xml_document drels;
    parse_part(wb, drels_name, drels);
    std::string anchors;
    int pic_id = 1000;
    // One search for the first free number, then on from there: searching from 1 for every
    // picture took time growing with the square of their number.
    int media_no = 1;
    // Does not step past the name it returns. The caller has to store the picture before asking
    // again, so that the next call finds the name taken.
    const auto free_media = [&](const std::string& ext) {
        for (;; ++media_no) {
            const std::string name = "xl/media/image" + std::to_string(media_no) + ext;
            if (!wb.parts.has(name))
                return name;
        }
    };
    for (const auto& p : s.new_pictures) {
        // A format other than "png" is written as JPEG, in the extension here and in the content
        // type below.
        const std::string ext = p.format == u"png" ? ".png" : ".jpeg";
        const std::string media = free_media(ext);
        wb.parts.set(media, p.data);
        const std::string rid = drels.document_element() ? unique_rel_id(drels, "rId") : "rId1";
        add_rel(drels, rid, xlsx_ns::RT_IMAGE, xlsx_pkg::relative_target(drawing, media));
        anchors += xlsx_io::picture_anchor(p.row, p.col, p.width_px, p.height_px, ++pic_id, rid);
        ensure_default(wb.content_types, p.format == u"png" ? "png" : "jpeg", p.format == u"png" ? "image/png" : "image/jpeg");
    }
    // The anchors were collected as text so that the drawing is parsed and serialized once, not
    // once per picture.
    wb.edit_part(drawing, [&](pugi::xml_document& doc) {
        pugi::xml_node root = doc.document_element();
        // Copied nodes bring their prefixes but not the declarations, so the drawing's own root
        // must have them.
        for (auto [n, v] : {std::pair{"xmlns:xdr", NS_XDR}, {"xmlns:a", NS_A}, {"xmlns:r", xlsx_ns::REL}})
            if (!root.attribute(n))
                root.append_attribute(n) = v;
        // Parse the anchors with the namespaces of the drawing in scope.
        std::string wrapped = std::string("<w xmlns:xdr=\"") + NS_XDR + "\" xmlns:a=\"" + NS_A + "\" xmlns:r=\""
                              + xlsx_ns::REL + "\">" + anchors + "</w>";
        pugi::xml_document frag;
        frag.load_buffer(wrapped.data(), wrapped.size(), PARSE_OPTIONS);
        // Copies the anchors without the wrapper, which was there to carry the namespaces while
        // parsing.
        for (pugi::xml_node a : frag.document_element().children())
            root.append_copy(a);
    });
    wb.parts.set(drels_name, QByteArray::fromStdString(serialize_document(drels)));
    // The pictures are in the part store now; left in the list they would be added again by the
    // next save.
    s.new_pictures.clear();
}

// Parts under suspect names (absolute, Windows device names) that no relationship reaches are
// not written back: an output must never carry an entry a program could unpack somewhere odd.
void drop_unreached_suspects(XlsxWorkbook::Impl& w)
{
    std::vector<std::string> suspects;
    for (const std::string& name : w.parts.names())
        if (w.parts.suspect(name))
            suspects.push_back(name);
    // The common case ends here and spares parsing the relationship parts.
    if (suspects.empty())
        return;
    std::set<std::string> reached;
    // Targets are relative to the part that owns the relationships, so the source is needed to get
    // the name the store uses.
    auto collect = [&](const pugi::xml_document& rels, const std::string& source) {
        for (pugi::xml_node r : rels.document_element().children())
            if (std::string_view(attr(r, "TargetMode").value()) != "External")
                reached.insert(xlsx_pkg::resolve_target(source, attr(r, "Target").value()));
    };
    // These documents, like the sheets' below, were taken out of the store on loading and have to
    // be read from the model.
    collect(w.root_rels, "");
    collect(w.workbook_rels, w.workbook_part);
    for (const auto& sheet : w.sheets)
        collect(w.data(*sheet).rels, w.data(*sheet).part);
    for (const std::string& name : w.parts.names()) {
        // "dir/_rels/part.rels" holds the relationships of "dir/part".
        const auto at = name.rfind("_rels/");
        // "_rels" must be a whole folder name: "my_rels/a.rels" is not a relationships part.
        if (!name.ends_with(".rels") || at == std::string::npos || (at > 0 && name[at - 1] != '/'))
            continue;
        pugi::xml_document rels;
        // For "xl/drawings/_rels/drawing1.xml.rels" the part before the folder is "xl/drawings/"
        // and the rest without its 6 and 5 characters of "_rels/" and ".rels" is "drawing1.xml",
        // giving "xl/drawings/drawing1.xml".
        if (parse(rels, w.parts.read(name).toStdString()))
            collect(rels, name.substr(0, at) + name.substr(at + 6, name.size() - at - 6 - 5));
    }
    for (const std::string& name : suspects)
        if (!reached.count(name)) {
            qCInfo(lcXlsxPackage).noquote() << "entry not written back, nothing refers to it:" << QString::fromStdString(name);
            w.parts.erase(name);
            // The content type goes with the part, or the list would name an entry that does not
            // exist.
            remove_override(w.content_types, name);
        }
}

// The shared string table in pieces of about a megabyte of text. `order` lists the pool id of
// each entry's text, or of its formatted runs.
xlsx_pkg::ZipEntry shared_strings_entry(const XlsxStringPool& pool, const std::vector<std::pair<uint32_t, bool>>& order,
                                        uint64_t refs, const std::string& part)
{
    constexpr size_t PIECE_BYTES = 1 << 20;
    // Holds the index of the first entry of each piece, plus the end. It is shared because the
    // lambda below is called after this function has returned.
    auto starts = std::make_shared<std::vector<size_t>>(1, 0);
    size_t bytes = 0;
    // The size is tested before an entry is added, so no entry is split and a piece may run over
    // by one text. Sixteen is the length of "<si><t></t></si>", the markup around a plain text.
    for (size_t i = 0; i < order.size(); ++i) {
        if (bytes >= PIECE_BYTES) {
            starts->push_back(i);
            bytes = 0;
        }
        bytes += pool.get(order[i].first).size() + 16;
    }
    // The closing bound. An empty table gives {0, 0}, a single piece with just the opening and
    // closing tags.
    starts->push_back(order.size());
    const size_t pieces = starts->size() - 1;
    // Texts repeat little: on the table of a 100,000-row export (6.7 MB) libdeflate's fastest level
    // gives 655 KB in 7 ms, level 5 623 KB in 20 ms and the sheets' level 614 KB in 46 ms, so the
    // table takes the fastest one and the time goes to the sheets, where the deeper search pays.
    constexpr int SHARED_STRINGS_LEVEL = 1;
    // A piece depends on nothing but its number, so pieces need no state from one another. `pool`
    // and `order` are held by reference and must outlive the entry; save() keeps both until the
    // zip is written.
    xlsx_pkg::ZipEntry entry{.name = part, .pieces = pieces, .piece = [&pool, &order, refs, starts, pieces](size_t k, std::string& out) {
                if (k == 0) {
                    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
                    out += xlsx_ns::MAIN;
                    out += "\" count=\"" + std::to_string(refs) + "\" uniqueCount=\"" + std::to_string(order.size()) + "\">";
                }
                for (size_t i = (*starts)[k]; i < (*starts)[k + 1]; ++i) {
                    const auto [id, rich] = order[i];
                    // The pool holds ready-made XML for formatted runs, so it goes out unescaped;
                    // escaping would turn its tags into text.
                    if (rich) {
                        out += "<si>";
                        out += pool.get(id);
                        out += "</si>";
                        continue;
                    }
                    const std::string_view t = pool.get(id);
                    // XML readers may trim outer white space unless told to keep it, so texts with
                    // a blank, tab or line break at either end are marked.
                    const bool keep_space = !t.empty()
                                            && (t.front() == ' ' || t.back() == ' ' || t.front() == '\n' || t.back() == '\n'
                                                || t.front() == '\t' || t.back() == '\t');
                    out += keep_space ? "<si><t xml:space=\"preserve\">" : "<si><t>";
                    append_escaped(out, t, false);
                    out += "</t></si>";
                }
                // The last piece closes the table. With one piece, both this and the opening above
                // apply to k = 0.
                if (k + 1 == pieces)
                    out += "</sst>";
            }};
    entry.level = SHARED_STRINGS_LEVEL;
    return entry;
}

}  // namespace

namespace {

constexpr const char* RT_CUSTOM = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr const char* CT_CUSTOM = "application/vnd.openxmlformats-officedocument.custom-properties+xml";
constexpr const char* NS_VT = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
const char* NEW_CUSTOM =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>";
// The format id of properties a user or a program defines.
constexpr const char* FMTID_USER = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

// The <property> of that name, or none.
pugi::xml_node custom_property(pugi::xml_node root, std::string_view name)
{
    // Compares the name exactly, case included. The null node returned for no match gives empty
    // values when read.
    for (pugi::xml_node p : root.children())
        if (is(p, "property") && std::string_view(attr(p, "name").value()) == name)
            return p;
    return {};
}

// The prefix bound to the value types' namespace in `root` ("vt:"), declared when none is.
std::string value_prefix(pugi::xml_node root)
{
    for (pugi::xml_attribute a : root.attributes()) {
        const std::string_view n = a.name();
        if (n.starts_with("xmlns:") && std::string_view(a.value()) == NS_VT)
            return std::string(n.substr(6)) + ":";
    }
    root.append_attribute("xmlns:vt") = NS_VT;
    return "vt:";
}

// The custom properties set on the workbook go into its properties part, made when it has none.
void write_custom_properties(XlsxWorkbook::Impl& w)
{
    // With nothing set on the model, an existing properties part is left untouched in the store.
    if (w.custom_properties.empty())
        return;
    std::string part = rel_target(w.root_rels, "", RT_CUSTOM);
    pugi::xml_document doc;
    bool read = false;
    if (!part.empty() && w.parts.has(part)) {
        const QByteArray bytes = w.parts.read(part);
        read = w.parse_xml(doc, bytes.constData(), static_cast<size_t>(bytes.size()), part) && doc.document_element();
    }
    // An unreadable part is replaced by a fresh one under the same name and relationship; these
    // are added only when the book had none.
    if (!read) {
        if (part.empty()) {
            part = "docProps/custom.xml";
            add_rel(w.root_rels, unique_rel_id(w.root_rels, "rId"), RT_CUSTOM, part);
        }
        doc.reset();
        parse(doc, NEW_CUSTOM);
    }
    pugi::xml_node root = doc.document_element();
    const std::string px = prefix_of(root);
    const std::string vt = value_prefix(root);
    int pid = 1;   // ids of user properties start at 2
    // New ids continue after the highest in use: with 2 and 5 present the next is 6, and in an
    // empty part the first is 2.
    for (pugi::xml_node p : root.children())
        if (is(p, "property"))
            pid = std::max(pid, p.attribute("pid").as_int());
    for (const auto& [name, value] : w.custom_properties) {
        // A property of that name keeps its id and place and just gets a new value, which also
        // makes repeated saves harmless.
        pugi::xml_node p = custom_property(root, name);
        if (!p) {
            p = root.append_child((px + "property").c_str());
            p.append_attribute("fmtid") = FMTID_USER;
            p.append_attribute("pid") = ++pid;
            p.append_attribute("name") = name.c_str();
        }
        // The old value may be of another type, such as a number or a date, so the element is
        // removed whole and a text value put in its place.
        while (p.first_child())
            p.remove_child(p.first_child());
        p.append_child((vt + "lpwstr").c_str()).text().set(value.c_str());
    }
    w.parts.set(part, QByteArray::fromStdString(serialize_document(doc)));
    set_override(w.content_types, part, CT_CUSTOM);
}

}  // namespace

// Remembers a custom property until save() writes it. Setting the same name again replaces the
// value; other properties already in the file are kept.
void XlsxWorkbook::set_document_property(const QString& name, const QString& value)
{
    const std::string n = u8(name);
    auto& props = d->custom_properties;
    const auto it = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.first == n; });
    if (it != props.end())
        it->second = u8(value);
    else
        props.emplace_back(n, u8(value));
}

// Looks up one custom property without loading the workbook: just the package relationships and
// the properties part are read. Failures give an empty string, so callers cannot tell a missing
// property from an empty one or an unreadable file.
QString XlsxWorkbook::document_property_of(const QString& path, const QString& name)
{
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes_of_file = f.readAll();
        if (!bytes_of_file.startsWith("PK"))
            return {};   // no workbook at all: nothing to say of it
        xlsx_pkg::ZipReader zip(bytes_of_file, XlsxLimits{});
        pugi::xml_document rels;
        const QByteArray rel_bytes = zip.read("_rels/.rels");
        if (!parse(rels, rel_bytes.constData(), static_cast<size_t>(rel_bytes.size())))
            return {};
        const std::string part = rel_target(rels, "", RT_CUSTOM);
        if (part.empty() || !zip.has(part))
            return {};
        pugi::xml_document doc;
        const QByteArray bytes = zip.read(part);
        if (!parse(doc, bytes.constData(), static_cast<size_t>(bytes.size())))
            return {};
        // The first child is the typed value element, so its text is returned whatever the type.
        // Without such a property the null node yields an empty string.
        const pugi::xml_node p = custom_property(doc.document_element(), u8(name));
        return QString::fromUtf8(p.first_child().text().get());
    } catch (const std::exception& e) {
        qCInfo(lcXlsxPackage).noquote() << "document properties not read:" << path << e.what();
        return {};
    }
}

// Writes the model as a new package. Pictures, relationships and content types are brought up to
// date in the model itself, so the workbook can be edited and saved again afterwards. Those steps
// must all come before the first serialize_document() call.
void XlsxWorkbook::save(const QString& path)
{
    Impl& w = *d;
    // A workbook read from a file (a user's template) is saved under another name only.
    if (!w.source_path.isEmpty() && QFileInfo(path).canonicalFilePath() == w.source_path)
        throw UserError(QStringLiteral("不能把工作簿保存到它读取自的文件：%1").arg(path));
    pugi::xml_node wroot = w.workbook.document_element();
    // Sheet names and pictures.
    for (size_t i = 0; i < w.sheets.size(); ++i) {
        XlsxSheet::Data& s = *w.sheets[i]->d;
        attr(w.sheet_nodes[i], "name") = u8(s.name).c_str();
        write_pictures(w, s);
        set_override(w.content_types, s.part, xlsx_ns::CT_SHEET);
    }
    // Recalculation on open; the calculation chain is dropped.
    {
        // Collected first and removed afterwards, since removing a node would break the loop that
        // stands on it.
        std::vector<pugi::xml_node> gone;
        for (pugi::xml_node r : w.workbook_rels.document_element().children())
            if (std::string_view(attr(r, "Type").value()) == RT_CALC_CHAIN) {
                const std::string part = xlsx_pkg::resolve_target(w.workbook_part, attr(r, "Target").value());
                w.parts.erase(part);
                remove_override(w.content_types, part);
                gone.push_back(r);
            }
        for (auto& r : gone)
            w.workbook_rels.document_element().remove_child(r);
        pugi::xml_node calc = child(wroot, "calcPr");
        if (!calc) {
            // The file format fixes the order of these elements. The loop keeps the last one
            // found, so in a book with sheets and definedNames calcPr goes after definedNames.
            const char* after[] = {"sheets", "functionGroups", "externalReferences", "definedNames"};
            pugi::xml_node anchor;
            for (const char* a : after)
                if (pugi::xml_node n = child(wroot, a))
                    anchor = n;
            const std::string name = prefix_of(wroot) + "calcPr";
            calc = anchor ? wroot.insert_child_after(name.c_str(), anchor) : wroot.append_child(name.c_str());
        }
        pugi::xml_attribute full = calc.attribute("fullCalcOnLoad");
        if (!full)
            full = calc.append_attribute("fullCalcOnLoad");
        // Tells the spreadsheet program to recalculate when it opens the file, which covers
        // formulas saved without a result.
        full = 1;
    }
    // Styles and shared strings are regenerated.
    // The part of a workbook relationship, created under `fallback` when the book has none.
    auto book_part = [&](const char* type, const char* fallback, const char* content_type) {
        // A loaded book may keep these parts under other names; its own name is reused so that
        // existing relationships stay right.
        std::string part = rel_target(w.workbook_rels, w.workbook_part, type);
        if (part.empty()) {
            part = fallback;
            add_rel(w.workbook_rels, unique_rel_id(w.workbook_rels, "rId"), type,
                    xlsx_pkg::relative_target(w.workbook_part, part));
        }
        set_override(w.content_types, part, content_type);
        return part;
    };
    const std::string styles_part = book_part(xlsx_ns::RT_STYLES, "xl/styles.xml", CT_STYLES);
    // Runs after the pictures are written, because they add parts and relationships, and before
    // the entry list is made.
    drop_unreached_suspects(w);
    // Formulas whose results may have changed get fresh ones (or none) before anything is written.
    xlsx_calc::refresh_cached_values(w);
    XlsxSstIndex sst_index;
    // One slot for each text in the pool, with UINT32_MAX for "not in the table yet". The pool's
    // size is taken here, so steps that could add texts belong before this line.
    sst_index.plain.assign(w.pool.size(), UINT32_MAX);
    std::vector<std::pair<uint32_t, bool>> sst_order;  // pool id of the text or of its runs
    uint64_t sst_refs = 0;
    std::vector<xlsx_io::XlsxSheetPlan> plans;
    plans.reserve(w.sheets.size());
    // All sheets are planned before the table is written: its header needs the final counts, and
    // the cells need the entry numbers handed out here.
    for (auto& sheet : w.sheets)
        plans.push_back(xlsx_io::plan_sheet(*sheet->d, sst_index, sst_order, sst_refs));
    const std::string sst_part = book_part(xlsx_ns::RT_SST, "xl/sharedStrings.xml", CT_SST);
    // The package is declared a plain workbook whatever it was loaded as, for instance a template.
    set_override(w.content_types, w.workbook_part, CT_WORKBOOK);
    // May add a relationship, a part and a content type, so it precedes the serialization below.
    write_custom_properties(w);
    ensure_default(w.content_types, "rels", "application/vnd.openxmlformats-package.relationships+xml");
    ensure_default(w.content_types, "xml", "application/xml");

    std::vector<xlsx_pkg::ZipEntry> entries;
    const auto fixed = [&](const std::string& name, const std::string& xml) {
        entries.push_back({.name = name, .bytes = QByteArray::fromStdString(xml)});
    };
    fixed("[Content_Types].xml", serialize_document(w.content_types));
    fixed("_rels/.rels", serialize_document(w.root_rels));
    fixed(w.workbook_part, serialize_document(w.workbook));
    fixed(xlsx_pkg::rels_name(w.workbook_part), serialize_document(w.workbook_rels));
    fixed(styles_part, w.styles.save_xml());
    // Refers to the pool and to sst_order, both of which stay alive until write_zip() is done.
    entries.push_back(shared_strings_entry(w.pool, sst_order, sst_refs, sst_part));
    for (size_t i = 0; i < w.sheets.size(); ++i) {
        XlsxSheet::Data& s = *w.sheets[i]->d;
        entries.push_back(xlsx_io::sheet_writer(w, s, sst_index, std::move(plans[i])));
        // An empty relationships document is left out, since a sheet without relationships needs
        // no such part.
        if (s.rels.document_element() && s.rels.document_element().first_child())
            fixed(xlsx_pkg::rels_name(s.part), serialize_document(s.rels));
    }
    // What remains in the store: drawings, pictures, chart sheets, properties and other parts the
    // model does not cover. Modelled parts were erased on loading and so do not appear twice.
    for (const std::string& name : w.parts.names())
        entries.push_back(w.parts.entry(name));
    try {
        // The zip goes to the temporary name supplied here, not directly to `path`.
        atomic_output(path, [&](const QString& temp) { xlsx_pkg::write_zip(temp, entries); });
    } catch (const FileError& e) {
        // The user reads why in Chinese; the file error stays nested for callers that ask.
        qCWarning(lcXlsxPackage).noquote() << "saving failed:" << e.what();
        QString why = QStringLiteral("写入失败");
        if (e.disk_full())
            why = QStringLiteral("磁盘空间不足");
        else if (e.not_found())
            why = QStringLiteral("文件夹不存在");
        else if (e.error_number() == EACCES || e.error_number() == EPERM || e.error_number() == EROFS)
            why = QStringLiteral("没有写入权限");
        else if (e.error_number() == EBUSY || e.error_number() == ETXTBSY)
            why = QStringLiteral("文件正被其他程序占用");
        // Must be thrown inside the handler, where the file error is the current exception and can
        // be nested.
        std::throw_with_nested(UserError(QStringLiteral("保存工作簿失败（%1）：%2").arg(why, QDir::toNativeSeparators(path))));
    }
}

// Goes through a real file so that there is one way of writing a package. The temporary folder is
// removed on return, after the bytes have been read and the file closed.
QByteArray XlsxWorkbook::save_bytes()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw FileError(EIO, QStringLiteral("mkdtemp"), dir.path());
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    save(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(EIO, QStringLiteral("read"), path);
    return f.readAll();
}
