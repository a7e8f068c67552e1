/*
 * Opens, measures, serialises and places PDFs, and routes the messages of the steps that do so. A
 * document goes from open_pdf through the caller's changes to pdf_bytes, which builds the complete
 * file in memory; save_pdf and save_over then hand those bytes to the atomic writer, so a qpdf
 * error comes before any target is touched. A refused replacement is a result and not an error:
 * atomic_replace and save_over return the path that holds the finished file, and the caller must
 * continue with that path.
 */
#include "pdf/steps/pdf_steps.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointF>
#include <cmath>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/errors.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"

Q_LOGGING_CATEGORY(lcPdfSteps, "pdf_steps")

namespace pdf_steps {

void StepLog::say(const QString& text) const
{
    if (message)
        message(text);
    else
        qCInfo(lcPdfSteps).noquote() << text;
}

void StepLog::note(QtMsgType type, const QString& text) const
{
    if (record) {
        record(type, text);
        return;
    }
    // Fatal is logged as critical, because Qt's own fatal logging would end the program. Debug and
    // information both take the default branch.
    switch (type) {
    case QtWarningMsg:
        qCWarning(lcPdfSteps).noquote() << text;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        qCCritical(lcPdfSteps).noquote() << text;
        break;
    default:
        qCInfo(lcPdfSteps).noquote() << text;
        break;
    }
}

namespace {
QString kept_text(const QString& staged, const FileError& e)
{
    return QStringLiteral("目标文件被占用，成品保留在: %1（%2）").arg(staged, error_message(e));
}
}  // namespace

QString atomic_replace(const QString& staged, const QString& target, const LogFn& log)
{
    // Only the rename is guarded. An error from sync_dir below passes through, since by then the
    // target has already been replaced and `staged` is no longer there to return.
    try {
        rename_replace(staged, target);
    } catch (const FileError& e) {
        if (log)
            log(kept_text(staged, e));
        return staged;
    }
    sync_dir(QFileInfo(target).absolutePath());
    return target;
}

UserError user_error_for(const std::exception& e, const QString& fallback)
{
    if (const auto* user = dynamic_cast<const UserError*>(&e))
        return *user;
    // `file` is null for other exception types, so it is tested before disk_full is asked.
    if (const auto* file = dynamic_cast<const FileError*>(&e); file && file->disk_full())
        return UserError(QStringLiteral("磁盘空间不足，无法保存PDF文件"));
    return UserError(fallback);
}

QString stem(const QString& path)
{
    const QString name = file_name(path);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Leading dots belong to the name: ".pdf" and "..x" have no extension.
    qsizetype lead = 0;
    while (lead < name.size() && name.at(lead) == QLatin1Char('.'))
        ++lead;
    // In ".a.pdf" the last dot is at 2 and lead is 1, so ".pdf" is cut off. In "..x" the dot at 1
    // lies before lead 2, and a name without a dot gives -1; both return the path whole. Dots in
    // folder names do not matter, as only the file name is searched.
    if (dot < lead)
        return path;
    return path.left(path.size() - (name.size() - dot));
}

QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

std::unique_ptr<QPDF> open_pdf(const QString& path)
{
    // Also turns away folders, and gives a missing file its own message instead of the one for
    // damaged files.
    if (!QFileInfo(path).isFile())
        throw UserError(QStringLiteral("找不到PDF文件：%1").arg(file_name(path)));
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processFile(QFile::encodeName(path).constData());
    } catch (const QPDFExc& e) {
        qCInfo(lcPdfSteps) << "not a readable PDF:" << path << e.what();
        // No password was passed, so qpdf tries the empty one: a document protected by an owner
        // password alone opens, and this case is left for those that need a user password.
        if (e.getErrorCode() == qpdf_e_password)
            throw UserError(QStringLiteral("PDF文件已加密，无法处理：%1").arg(file_name(path)));
        throw UserError(QStringLiteral("无法读取PDF文件，文件可能已损坏：%1").arg(file_name(path)));
    }
    return pdf;
}

bool is_encrypted(QPDF& pdf)
{
    return pdf.isEncrypted();
}

QByteArray pdf_bytes(QPDF& pdf, const std::string& min_version)
{
    QPDFWriter w(pdf);
    w.setOutputMemory();
    if (!min_version.empty())
        w.setMinimumPDFVersion(min_version);
    // A complete file without the source's encryption; only reachable objects are written.
    w.setPreserveEncryption(false);
    w.write();
    // The buffer exists only after write(). QByteArray copies from it, so the returned bytes
    // outlive both the buffer and the writer.
    const std::shared_ptr<Buffer> buffer = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

void save_pdf(QPDF& pdf, const QString& path, const std::string& min_version)
{
    atomic_write_bytes(path, pdf_bytes(pdf, min_version));
}

QString save_over(QPDF& pdf, const QString& staged, const QString& target, const LogFn& log,
                  const std::string& min_version)
{
    // Receives the reason when the target could not be replaced. The message below dereferences
    // it, relying on the writer to have filled it whenever it returns a path other than target.
    std::optional<FileError> refused;
    const QString placed = atomic_write_bytes_or_fallback(target, pdf_bytes(pdf, min_version), staged, &refused);
    if (placed != target && log)
        log(kept_text(staged, *refused));
    return placed;
}

namespace {
QPDFObjectHandle::Rectangle media_rect(QPDFPageObjectHelper& page)
{
    // With false, qpdf reads an inherited box without copying it into the page, so measuring does
    // not alter the document.
    QPDFObjectHandle box = page.getMediaBox(false);
    if (!box.isRectangle())
        throw UserError(QStringLiteral("PDF页面缺少尺寸信息"));
    return box.getArrayAsRectangle();
}
}  // namespace

QSizeF media_size(QPDFPageObjectHelper& page)
{
    // A PDF rectangle may name any two opposite corners. A box of 595 842 0 0 still measures 595
    // by 842 here, and media_origin takes the smaller coordinates, giving 0, 0.
    const auto r = media_rect(page);
    return {std::fabs(r.urx - r.llx), std::fabs(r.ury - r.lly)};
}

QPointF media_origin(QPDFPageObjectHelper& page)
{
    const auto r = media_rect(page);
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury)};
}

}  // namespace pdf_steps
