/*
 * Builds one PDF in memory from the pages of several files and writes it once at the end. Each
 * item is opened, its pages are appended and its bookmark is noted; an item that fails is rolled
 * back and listed, and the loop goes on. The opened sources must outlive the serialising of the
 * merged document, because page data is still fetched from them then. The outline is added after
 * the last page, and the output path is asked for after the bytes exist, so an earlier failure
 * touches no output file.
 */
#include "pdf/steps/pdf_merge.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <list>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <vector>

#include "base/errors.h"
#include "pdf/steps/pdf_steps.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcPdfMerge, "pdf_merge")

namespace pdf_merge {
namespace {

const QString NOTHING_MERGED = QStringLiteral("没有可合并的 PDF（文件可能都没生成成功）");
const QString NO_NAME = QStringLiteral("（文件不存在）");

// The last part of a path, after its last "/" or "\"; "（文件不存在）" when that is empty.
QString shown_name(const QString& path)
{
    // A missing separator gives -1, so a bare "a.pdf" has cut = -1 and mid(0) keeps it whole. With
    // both kinds present the later one counts: "C:\x/a.pdf" also gives "a.pdf".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(cut + 1);
    return name.isEmpty() ? NO_NAME : name;
}

struct Bookmark {
    QPDFObjectHandle page;
    std::string title;   // UTF-8
};

// Top-level outline entries, one per bookmark, in order; each opens its page at the top-left
// corner, keeping the reader's zoom.
void write_outlines(QPDF& pdf, const std::vector<Bookmark>& marks)
{
    // Without bookmarks the catalogue stays untouched; otherwise /PageMode would open the reader
    // with an empty side panel.
    if (marks.empty())
        return;
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    std::vector<QPDFObjectHandle> entries;
    entries.reserve(marks.size());
    for (const Bookmark& mark : marks) {
        QPDFObjectHandle entry = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        // newUnicodeString writes UTF-16 where PDFDocEncoding cannot hold the text.
        entry.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(mark.title));
        entry.replaceKey("/Parent", outlines);
        // For a media box of 0 0 595 842 the destination becomes [page /XYZ 0 842 0]: left edge,
        // top edge, and a zoom of 0, which means unchanged.
        const QPDFObjectHandle::Rectangle box = QPDFPageObjectHelper(mark.page).getMediaBox().getArrayAsRectangle();
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(mark.page);
        dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
        dest.appendItem(QPDFObjectHandle::newReal(box.llx, 2));
        dest.appendItem(QPDFObjectHandle::newReal(box.ury, 2));
        dest.appendItem(QPDFObjectHandle::newInteger(0));
        entry.replaceKey("/Dest", dest);
        // Siblings form a doubly linked list. The stored handle shares its object with the
        // document, so setting /Next on entries.back() completes the entry made in the previous
        // round.
        if (!entries.empty()) {
            entry.replaceKey("/Prev", entries.back());
            entries.back().replaceKey("/Next", entry);
        }
        entries.push_back(entry);
    }
    outlines.replaceKey("/First", entries.front());
    outlines.replaceKey("/Last", entries.back());
    // A positive count marks the outline as open. The entries have no children, so the number of
    // visible entries equals the list's size.
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(entries.size())));
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/Outlines", outlines);
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
}

bool taken(const QString& path)
{
    // exists() follows a link and is false for one whose target is gone; the separate link test
    // makes such a name count as occupied too.
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

}  // namespace

QString skipped_note(const QStringList& skipped)
{
    if (skipped.isEmpty())
        return {};
    return QStringLiteral("；%1 张没能生成，已跳过：%2").arg(skipped.size()).arg(skipped.join(QStringLiteral("、")));
}

QString unused_path(const QString& path)
{
    if (!taken(path))
        return path;
    // Only the last extension is split off: "/o/bill.pdf" gives "/o/bill" and ".pdf", so the first
    // candidate is "/o/bill_2.pdf". Without an extension the number simply ends the name.
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = path.left(path.size() - suffix.size());
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
}

MergeResult merge_pdfs(const QList<std::pair<QString, QString>>& items, const QString& output_path)
{
    return merge_pdfs(items, [&output_path](int) { return output_path; });
}

MergeResult merge_pdfs(const QList<std::pair<QString, QString>>& items,
                       const std::function<QString(int used)>& output_path_for)
{
    QPDF merged;
    merged.emptyPDF();
    QPDFPageDocumentHelper merged_pages(merged);
    // The pages' data are read from their sources while the merged file is written.
    std::list<std::unique_ptr<QPDF>> sources;
    std::vector<Bookmark> marks;
    MergeResult result;

    for (int index = 0; index < items.size(); ++index) {
        const auto& [path, title] = items[index];
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            result.failed << shown_name(path);
            result.failed_items << index;
            continue;
        }
        // The page count before this file serves twice: as the index of its first page and as the
        // length to return to on failure. After files of 3 and 2 pages it is 5.
        const std::size_t first = merged.getAllPages().size();
        std::unique_ptr<QPDF> source;
        try {
            source = pdf_steps::open_pdf(path);
            const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*source).getAllPages();
            // A file without pages must fail here, since the bookmark below looks up page `first`,
            // which would not exist.
            if (pages.empty())
                throw std::runtime_error("the file has no pages");
            for (const QPDFPageObjectHelper& page : pages)
                merged_pages.addPage(page, false);
        } catch (const std::exception& e) {
            qCWarning(lcPdfMerge) << "skipped" << path << ":" << e.what();
            // Pages taken before the failure go again, so a skipped file leaves nothing behind.
            while (merged.getAllPages().size() > first)
                merged_pages.removePage(QPDFPageObjectHelper(merged.getAllPages().back()));
            // Both lists grow together here and in the check above, so failed[i] always belongs to
            // item failed_items[i].
            result.failed << shown_name(path);
            result.failed_items << index;
            continue;
        }
        // Reached only when all pages were taken. The source of a failed file is released at the
        // end of its round, after its pages have been removed again.
        sources.push_back(std::move(source));
        // A bookmark shows no control or direction characters, whatever a stored number holds.
        if (const QString mark = without_hidden(title); !mark.isEmpty())
            marks.push_back({merged.getAllPages().at(first), mark.toStdString()});
        // Counts the file even when its title is empty and it got no bookmark.
        ++result.used;
    }
    if (result.used == 0)
        throw UserError(NOTHING_MERGED);

    write_outlines(merged, marks);
    // Serialises while `sources` is still alive; the resulting bytes no longer depend on any
    // source file.
    const QByteArray bytes = pdf_steps::pdf_bytes(merged);

    // Named only now: a name that counts the files counts those that are in.
    const QFileInfo target(output_path_for(result.used));
    // A relative path is resolved here, so the reported output and the created folder do not
    // depend on a later change of the working directory.
    result.output = target.absoluteFilePath();
    make_dirs(target.absolutePath());
    atomic_write_bytes(result.output, bytes);
    return result;
}

}  // namespace pdf_merge
