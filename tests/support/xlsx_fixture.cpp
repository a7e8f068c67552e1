/*
 * Makes and opens small .xlsx packages through libzip, and checks texts and makes pictures for the
 * same tests. minimal() returns the parts of a one-sheet workbook as a map, which a test may
 * change or extend before zip() turns it into package bytes. entry() and entry_names() go the
 * other way, opening such bytes in memory without a file. chinese_only() and png() stand apart
 * from the packages.
 */
#include "support/xlsx_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFile>
#include <stdexcept>
#include <zip.h>

namespace xlsx_fixture {

QByteArray zip(const Parts& parts)
{
    // The package is written to a file in a folder that is deleted on return, so the bytes are
    // read back before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.xlsx"));
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw std::runtime_error("zip_open");
    // Parts is a sorted map, so entries are written in byte order of their names:
    // "[Content_Types].xml", then "_rels/.rels", then those under "xl/".
    for (const auto& [name, bytes] : parts) {
        // The last argument 0 leaves the bytes owned by `parts`. libzip reads them only in
        // zip_close(), so `parts` must stay unchanged until then.
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("zip_close");
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The parts are tied together by name: _rels/.rels leads to xl/workbook.xml, whose sheet has r:id
// "rId1", which the workbook's own rels resolve to worksheets/sheet1.xml, relative to xl/.
// Changing one of these names means changing its partners too. There is no styles or shared
// strings part, so cells that refer to them need those parts added.
Parts minimal(const QByteArray& sheet_data, const QByteArray& after_data)
{
    Parts p;
    p["[Content_Types].xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "</Types>";
    p["_rels/.rels"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>";
    p["xl/workbook.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"数据\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    p["xl/_rels/workbook.xml.rels"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "</Relationships>";
    // `after_data` lands behind </sheetData>, where elements such as mergeCells belong. The r:
    // prefix is declared here so that it may use r:id. Neither argument is escaped, so XML goes in
    // exactly as given.
    p["xl/worksheets/sheet1.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>"
        + sheet_data + "</sheetData>" + after_data + "</worksheet>";
    return p;
}

QByteArray entry(const QByteArray& xlsx, const std::string& name)
{
    zip_error_t err;
    zip_error_init(&err);
    // The archive reads straight from the memory of `xlsx`, which is not copied and must outlive
    // `z`.
    zip_source_t* src = zip_source_buffer_create(xlsx.constData(), static_cast<zip_uint64_t>(xlsx.size()), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!z) {
        // A failed open leaves the source with the caller; after a successful one it belongs to
        // the archive, and zip_discard() frees it.
        zip_source_free(src);
        return {};
    }
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        // st.size is the unpacked size. An absent entry skips this block, so it gives the same
        // empty array as an entry without content.
        out.resize(static_cast<qsizetype>(st.size));
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

QStringList entry_names(const QByteArray& xlsx)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(xlsx.constData(), static_cast<zip_uint64_t>(xlsx.size()), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    QStringList names;
    if (!z) {
        zip_source_free(src);
        return names;
    }
    // The raw flag hands back the name bytes unconverted, and they are decoded as UTF-8 here, the
    // encoding zip() marks them with.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names << QString::fromUtf8(zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    zip_discard(z);
    return names;
}

bool chinese_only(QString message)
{
    // Longer names come before the names they contain: were "XML" removed first, "Strict Open XML"
    // would leave "Strict Open" behind and fail the check. Removal is case-sensitive, so "excel"
    // still counts as English.
    for (const char* name : {"Strict Open XML", "Excel", ".xlsx", ".xlsm", ".xls", "XML", "MB", "CSV", "PDF", "ODS",
                             "OpenDocument", "PowerPoint", "Word", "RTF", "Unicode"})
        message.remove(QLatin1String(name));
    // Runs of one or two Latin letters pass, so "A4" is fine while "open" is not.
    return !message.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
}

QByteArray png(int width, int height, unsigned rgb)
{
    QImage img(width, height, QImage::Format_RGB32);
    // `rgb` is read as 0xRRGGBB, so 0xff0000 is red; higher bits are ignored.
    img.fill(QColor::fromRgb(rgb));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

}  // namespace xlsx_fixture
