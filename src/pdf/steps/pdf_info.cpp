/*
 * Reads and writes text entries of a PDF's /Info dictionary through qpdf. The read functions share
 * info_text, which turns a failure into an empty text. The functions that change a file share
 * rewrite: it opens the file, lets a callback edit the open document and has atomic_output put the
 * new copy in place. The edits work on an open QPDF, so apply_document_info also serves a caller
 * that writes the document itself.
 */
#include "pdf/steps/pdf_info.h"

#include <QFile>
#include <QLoggingCategory>
#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/atomic_write.h"

Q_LOGGING_CATEGORY(lcPdfInfo, "pdf_info")

namespace pdf_info {
namespace {

// `quiet`: a file that is no PDF is nothing unusual for the caller (logged as information).
QString info_text(const QString& pdf, const char* key, bool quiet = false)
{
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(QFile::encodeName(pdf).constData());
        QPDFObjectHandle info = q.getTrailer().getKey("/Info");
        // A value of another type, such as a number or a name, counts as absent, so getUTF8Value
        // is reached with a string only.
        if (!info.isDictionary() || !info.hasKey(key) || !info.getKey(key).isString())
            return {};
        return QString::fromStdString(info.getKey(key).getUTF8Value());
    } catch (const std::exception& e) {
        if (quiet)
            qCInfo(lcPdfInfo) << "reading document information failed:" << pdf << e.what();
        else
            qCWarning(lcPdfInfo) << "reading document information failed:" << e.what();
        return {};
    }
}

// `edit` on the file opened in qpdf, the file then rewritten beside itself and moved over it.
Result rewrite(const QString& pdf, const std::function<void(QPDF&)>& edit)
{
    try {
        atomic_output(pdf, [&](const QString& temp) {
            // Both qpdf objects live inside this lambda: qpdf reads the source lazily while the
            // copy is written, and both files are closed again before atomic_output continues.
            QPDF q;
            q.setSuppressWarnings(true);
            q.processFile(QFile::encodeName(pdf).constData());
            edit(q);
            QPDFWriter w(q, QFile::encodeName(temp).constData());
            w.write();
        });
        return Result::success();
    } catch (const std::exception& e) {
        qCWarning(lcPdfInfo) << "setting document information failed:" << pdf << e.what();
        return Result::failure(QStringLiteral("无法写入 PDF 文档信息"));
    }
}

QPDFObjectHandle info_of(QPDF& q)
{
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    // An absent /Info and one of a wrong type are both replaced. The new dictionary is indirect,
    // as the trailer entry must be a reference, and the returned handle shares that object, so
    // later replaceKey calls reach the document.
    if (!info.isDictionary()) {
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    return info;
}

}  // namespace

void apply_document_info(QPDF& q, const QString& title, const QString& author)
{
    // Leaves before info_of, which would otherwise add an empty /Info to a document without one.
    if (title.isEmpty() && author.isEmpty())
        return;
    QPDFObjectHandle info = info_of(q);
    if (!title.isEmpty())
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
    if (!author.isEmpty())
        info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(author.toStdString()));
}

Result set_document_info(const QString& pdf, const QString& title, const QString& author)
{
    return rewrite(pdf, [&](QPDF& q) { apply_document_info(q, title, author); });
}

Result set_entries(const QString& pdf, const QList<QPair<QByteArray, QString>>& entries)
{
    return rewrite(pdf, [&](QPDF& q) {
        QPDFObjectHandle info = info_of(q);
        // Entries apply in list order, so the last one for a key wins: "/K" with "a" and then "/K"
        // with "" ends without /K.
        for (const auto& [key, value] : entries) {
            if (value.isEmpty())
                info.removeKey(key.toStdString());
            else
                info.replaceKey(key.toStdString(), QPDFObjectHandle::newUnicodeString(value.toStdString()));
        }
    });
}

QString entry_of(const QString& pdf, const QByteArray& key) { return info_text(pdf, key.constData(), true); }

QString author_of(const QString& pdf) { return info_text(pdf, "/Author"); }
QString title_of(const QString& pdf) { return info_text(pdf, "/Title"); }

}  // namespace pdf_info
