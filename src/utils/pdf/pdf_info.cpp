/*
 * Reads and writes the title and author in a PDF's /Info dictionary with qpdf. Reading gives an
 * empty string both for a missing entry and for a file that cannot be read. Writing goes through
 * atomic_output, and apply_document_info can also be used alone on a QPDF that is already open.
 */
#include "utils/pdf/pdf_info.h"

#include <QFile>
#include <QLoggingCategory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "utils/platform/atomic_write.h"

Q_LOGGING_CATEGORY(lcPdfInfo, "pdf_info")

namespace pdf_info {
namespace {

QString info_text(const QString& pdf, const char* key)
{
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(QFile::encodeName(pdf).constData());
        // getKey gives a null object for a missing key, which the dictionary test below turns
        // away.
        QPDFObjectHandle info = q.getTrailer().getKey("/Info");
        if (!info.isDictionary() || !info.hasKey(key) || !info.getKey(key).isString())
            return {};
        return QString::fromStdString(info.getKey(key).getUTF8Value());
    } catch (const std::exception& e) {
        qCWarning(lcPdfInfo) << "reading document information failed:" << e.what();
        return {};
    }
}

}  // namespace

// An empty argument means "leave that entry alone", so this cannot clear a title or author.
void apply_document_info(QPDF& q, const QString& title, const QString& author)
{
    if (title.isEmpty() && author.isEmpty())
        return;
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        // The handle refers to the same object as the trailer's entry, so the keys set below end
        // up in the document.
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    if (!title.isEmpty())
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
    if (!author.isEmpty())
        info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(author.toStdString()));
}

Result set_document_info(const QString& pdf, const QString& title, const QString& author)
{
    try {
        // qpdf reads objects from the source as it needs them, so the source must stay in place
        // until write returns. The QPDF and its writer live inside the callback and have let go of
        // both files when it ends.
        atomic_output(pdf, [&](const QString& temp) {
            QPDF q;
            q.setSuppressWarnings(true);
            q.processFile(QFile::encodeName(pdf).constData());
            apply_document_info(q, title, author);
            QPDFWriter w(q, QFile::encodeName(temp).constData());
            w.write();
        });
        return Result::success();
    } catch (const std::exception& e) {
        qCWarning(lcPdfInfo) << "setting document information failed:" << pdf << e.what();
        return Result::failure(QStringLiteral("无法写入 PDF 文档信息"));
    }
}

QString author_of(const QString& pdf) { return info_text(pdf, "/Author"); }
QString title_of(const QString& pdf) { return info_text(pdf, "/Title"); }

}  // namespace pdf_info
