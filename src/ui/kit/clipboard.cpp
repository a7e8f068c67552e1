/*
 * Copies files to the clipboard in three steps: filter the paths, hand their URLs over, then read
 * the clipboard back and compare. A toast tells the outcome at each exit, and only a matching
 * read-back counts as success.
 */
#include "ui/kit/clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <exception>

#include "ui/widgets/look/toast.h"

namespace {

ClipboardHandover& handover()
{
    // Empty until a test sets it, and an empty function means the real clipboard is used.
    static ClipboardHandover h;
    return h;
}

// Keeps the order of the input and the first of any repeats. With C:/out as the current folder,
// "a.pdf" and "./a.pdf" both become C:/out/a.pdf, so one entry remains.
QStringList kept_files(const QStringList& paths)
{
    QStringList kept;
    for (const QString& entry : paths) {
        if (entry.isEmpty())
            continue;
        // Absolute and normalised; links are not resolved and letter case is kept.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(entry));
        if (!QFileInfo(path).isFile() || kept.contains(path))
            continue;
        kept.append(path);
    }
    return kept;
}

void tell(QWidget* widget, const QString& text, const QString& kind)
{
    if (widget)
        show_toast(widget, text, kind);
}

}  // namespace

void set_clipboard_handover_for_tests(ClipboardHandover h) { handover() = std::move(h); }

bool copy_files_to_clipboard(QWidget* widget, const QStringList& paths, const QString& hint)
{
    const QStringList kept = kept_files(paths);
    if (kept.isEmpty()) {
        tell(widget, QStringLiteral("文件还没生成，请先生成再复制"), QStringLiteral("warning"));
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        tell(widget, QStringLiteral("剪切板不可用，请从输出文件夹手动发送"), QStringLiteral("error"));
        return false;
    }

    QList<QUrl> urls;
    for (const QString& path : kept)
        urls.append(QUrl::fromLocalFile(path));
    bool handed_over = true;
    try {
        // setMimeData takes ownership of the data, so it is not deleted here.
        auto* data = new QMimeData;
        data->setUrls(urls);
        if (handover())
            handover()(clipboard, data);
        else
            clipboard->setMimeData(data);
    } catch (const std::exception&) {
        handed_over = false;
    }
    // The clipboard reports nothing itself: read it back to know the files are there.
    const QMimeData* now = clipboard->mimeData();
    // The lists must match in content and order, so other data left on the clipboard, or only part
    // of the files, counts as a failure even when nothing was thrown.
    if (!handed_over || !now || now->urls() != urls) {
        tell(widget, QStringLiteral("复制文件失败，请从输出文件夹手动发送"), QStringLiteral("error"));
        return false;
    }

    // A caller's hint is shown as it stands; the file name or count is put only into the default
    // texts.
    QString text = hint;
    if (text.isEmpty()) {
        text = kept.size() == 1
                   ? QStringLiteral("已复制 %1，到微信窗口右键粘贴即可发送").arg(QFileInfo(kept.first()).fileName())
                   : QStringLiteral("已复制 %1 个文件，到微信窗口右键粘贴即可发送").arg(kept.size());
    }
    tell(widget, text, QStringLiteral("success"));
    return true;
}
