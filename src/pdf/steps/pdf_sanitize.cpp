/*
 * Strips selected entries from a PDF's object tree and writes the result back over the same path.
 * sanitize_pdf opens the document, clean edits the trailer and catalogue, then each page, then the
 * bookmarks, and the finished bytes are made in memory before the file is replaced. Annotations
 * and bookmarks share one test, risky, which judges an action together with what is chained to it.
 * Removing a reference is enough, because the writer leaves out objects that can no longer be
 * reached.
 */
#include "pdf/steps/pdf_sanitize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>

#include "base/errors.h"
#include "pdf/steps/pdf_steps.h"
#include "platform/atomic_write.h"

Q_LOGGING_CATEGORY(lcPdfSanitize, "pdf_sanitize")

namespace pdf_sanitize {
namespace {

// Actions that run code, start programs, send data away or pull files in.
const std::set<std::string> RISKY_ACTIONS = {"/JavaScript", "/Launch", "/SubmitForm", "/ImportData", "/GoToR"};
// Longer action chains are not a document's own; they are treated as risky (also ends loops).
constexpr int MAX_CHAIN = 64;

// Judges an action, or an array of them as /Next may hold, by its own kind and then by its
// successors. A /URI action whose /Next is a /Launch gives true. Depth starts at 0 and 65 exceeds
// the limit, so a /Next pointing back at its own action ends there with true instead of recursing
// forever.
bool risky(QPDFObjectHandle action, int depth = 0)
{
    if (depth > MAX_CHAIN)
        return true;
    if (action.isArray()) {
        for (QPDFObjectHandle item : action.aitems())
            if (risky(item, depth + 1))
                return true;
        return false;
    }
    if (!action.isDictionary())
        return false;
    // Script text counts whatever /S says, even when /S is missing.
    if (action.hasKey("/JS"))
        return true;
    QPDFObjectHandle kind = action.getKey("/S");
    if (kind.isName() && RISKY_ACTIONS.count(kind.getName()))
        return true;
    return action.hasKey("/Next") && risky(action.getKey("/Next"), depth + 1);
}

void drop_risky_action(QPDFObjectHandle dict)
{
    // The whole action goes, including a harmless head of a risky chain; the annotation or
    // bookmark that held it stays.
    if (dict.isDictionary() && dict.hasKey("/A") && risky(dict.getKey("/A")))
        dict.removeKey("/A");
}

bool has_subtype(QPDFObjectHandle annot, const char* subtype)
{
    if (!annot.isDictionary())
        return false;
    QPDFObjectHandle s = annot.getKey("/Subtype");
    return s.isName() && s.getName() == subtype;
}

void clean_page(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle dict = page.getObjectHandle();
    dict.removeKey("/Thumb");
    dict.removeKey("/AA");
    QPDFObjectHandle annots = dict.getKey("/Annots");
    if (!annots.isArray() || annots.getArrayNItems() == 0)
        return;
    QPDFObjectHandle kept = QPDFObjectHandle::newArray();
    // The array is rebuilt, but its entries are shared handles: removing keys from an indirect
    // entry changes the document's own object. Links are dropped outright, so their actions need
    // no test.
    for (QPDFObjectHandle entry : annots.aitems()) {
        if (has_subtype(entry, "/Link") || has_subtype(entry, "/FileAttachment"))
            continue;
        if (entry.isDictionary()) {
            entry.removeKey("/AA");
            drop_risky_action(entry);
        }
        kept.appendItem(entry);   // a reference stays a reference
    }
    if (kept.getArrayNItems() > 0)
        dict.replaceKey("/Annots", kept);
    else
        dict.removeKey("/Annots");
}

// Bookmarks keep their place; only a risky action of theirs goes.
void clean_outlines(QPDFObjectHandle root)
{
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (!outlines.isDictionary())
        return;
    std::set<QPDFObjGen> seen;
    // Holds the first items of levels still to be walked. The inner loop follows /Next along one
    // level and stacks each item's /First, so depth costs no recursion; a missing child is a null
    // that the inner loop skips.
    std::vector<QPDFObjectHandle> todo = {outlines.getKey("/First")};
    while (!todo.empty()) {
        QPDFObjectHandle item = todo.back();
        todo.pop_back();
        while (item.isDictionary()) {
            // A damaged outline may lead back to an earlier item, and the walk would then never
            // end. Only indirect objects can be pointed at again, so only they are remembered.
            if (item.isIndirect() && !seen.insert(item.getObjGen()).second)
                break;
            drop_risky_action(item);
            todo.push_back(item.getKey("/First"));
            item = item.getKey("/Next");
        }
    }
}

void clean(QPDF& pdf)
{
    pdf.getTrailer().removeKey("/Info");
    QPDFObjectHandle root = pdf.getRoot();
    for (const char* key : {"/OpenAction", "/AA", "/StructTreeRoot", "/MarkInfo", "/AcroForm", "/Metadata"})
        root.removeKey(key);
    QPDFObjectHandle names = root.getKey("/Names");
    // Only these two trees leave /Names; others, such as named destinations, stay, so bookmarks
    // that use them still find their page.
    if (names.isDictionary()) {
        names.removeKey("/JavaScript");
        names.removeKey("/EmbeddedFiles");
    }
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        clean_page(page);
    clean_outlines(root);
}

}  // namespace

QString sanitize_pdf(const QString& pdf_path)
{
    try {
        // The order protects the file: opening, cleaning and serialising all finish before the
        // write begins, so an error in them is logged with the file untouched.
        const std::unique_ptr<QPDF> pdf = pdf_steps::open_pdf(pdf_path);
        clean(*pdf);
        atomic_write_bytes(pdf_path, pdf_steps::pdf_bytes(*pdf));
    } catch (const std::exception& e) {
        qCWarning(lcPdfSanitize).noquote() << QStringLiteral("PDF 安全清理失败（保留原文件）：%1").arg(error_message(e));
    }
    return pdf_path;
}

}  // namespace pdf_sanitize
