/*
 * Gathers what the windows say to the user: message and question boxes, opening files and folders,
 * and the wording of errors. The boxes all end in prompt(), with icon words translated by
 * icon_of() on the way. For a failed read, user_error_text() makes the reason, which
 * offer_retry_read() and unread_text() then build into their own sentences.
 */
#include "ui/kit/confirm.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QUrl>
#include <QWidget>

#include "base/errors.h"
#include "base/work_apart.h"
#include "database/store/sqlite_db.h"
#include "platform/file_layer.h"
#include "services/bills/bill_service.h"
#include "text/search.h"
#include "text/text_util.h"
#include "ui/widgets/look/toast.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lcConfirm, "confirm")

#include "platform/reveal.h"

Prompt::Icon icon_of(const QString& name, const QString& fallback)
{
    static const QHash<QString, Prompt::Icon> icons{
        {QStringLiteral("information"), Prompt::Icon::Information},
        {QStringLiteral("question"), Prompt::Icon::Question},
        {QStringLiteral("warning"), Prompt::Icon::Warning},
        {QStringLiteral("critical"), Prompt::Icon::Critical},
    };
    // An unknown word falls to the fallback, and an unknown fallback to Information. From
    // confirm(), "Warning" with a capital is not found, so its fallback "warning" decides.
    const auto it = icons.constFind(name);
    if (it != icons.constEnd())
        return it.value();
    return icons.value(fallback, Prompt::Icon::Information);
}

void show_message(QWidget* parent, const QString& title, const QString& text, const MessageOptions& options)
{
    const Prompt::Icon icon = icon_of(options.icon, QStringLiteral("information"));
    if (options.informative.isEmpty())
        prompt().message(parent, icon, title, text);
    else
        prompt().message_with_detail(parent, icon, title, text, options.informative);
}

bool confirm(QWidget* parent, const QString& title, const QString& text, const ConfirmOptions& options)
{
    const Prompt::Icon icon = icon_of(options.icon, QStringLiteral("warning"));
    if (options.informative.isEmpty())
        return prompt().confirm(parent, icon, title, text, options.ok_text, options.cancel_text,
                                options.default_ok);
    return prompt().confirm_with_detail(parent, icon, title, text, options.informative, options.ok_text,
                                        options.cancel_text, options.default_ok);
}

// Nothing is inserted between heading and the first problem, so heading brings its own line break.
// With 25 problems and listed = 10, the box shows the first 10 and puts 15 into `more`; with
// exactly 10 it is a plain message without the copy button.
void show_problems(QWidget* parent, const QString& title, const QString& heading, const QStringList& problems,
                   int listed, const QString& more)
{
    QString text = heading + problems.mid(0, listed).join(QLatin1Char('\n'));
    if (problems.size() <= listed) {
        show_message(parent, title, text, {.icon = QStringLiteral("warning")});
        return;
    }
    text += more.arg(problems.size() - listed);
    const int chosen = prompt().choose(parent, Prompt::Icon::Warning, title, text,
                                       {COPY_PROBLEMS, QStringLiteral("确定")}, 1, 1);
    // The answer is the index of the button: 0 is the copy, and anything else leaves the clipboard
    // untouched.
    if (chosen != 0)
        return;
    // Copies the whole list, including the lines already shown, and ends the last line too.
    QGuiApplication::clipboard()->setText(problems.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    show_toast(parent, QStringLiteral("已复制全部 %1 条问题，可以粘贴到记事本或表格里查看").arg(problems.size()));
}

bool open_or_tell(QWidget* parent, const QString& path, const QString& title)
{
    const Result opened = open_with_system(path);
    if (!opened.ok)
        show_message(parent, title, opened.message, {.icon = QStringLiteral("warning")});
    return opened.ok;
}

bool open_folder_or_tell(QWidget* parent, const QString& folder, const QString& title)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return true;
    // The path is made absolute and given the system's separators, so the user can find the folder
    // whatever the program's current directory is.
    show_message(parent, title, QStringLiteral("无法自动打开文件夹，请手动打开。"),
                 {.informative = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())),
                  .icon = QStringLiteral("warning")});
    return false;
}

QString user_error_text(const std::exception& e)
{
    // Logged before any wording is chosen, because the text returned may hide the technical cause.
    qCInfo(lcConfirm).noquote() << "error shown to the user:" << e.what();
    // An error of no known kind whose own text was written for the user, in Chinese, says it;
    // a technical text (English) stays in the log.
    if (!find_cause<SqlError>(e) && !find_cause<FileError>(e) && !dynamic_cast<const UserError*>(&e)) {
        const QString own = QString::fromUtf8(e.what());
        // Converted to whole code points because QString stores rarer Chinese characters as two
        // units, which is_han could not judge one by one. A single Chinese character is enough to
        // return the text whole; "disk I/O error" has none and goes on to failure_text.
        const std::u32string chars = to_u32(own);
        if (std::any_of(chars.begin(), chars.end(), is_han))
            return own;
    }
    return BillService::failure_text(e);
}

bool offer_retry_read(QWidget* parent, const QString& title, const QString& why)
{
    // Not over a box of work under way (a restore, a save waiting for the store): the page's own
    // note says it, and the next entry reads again.
    if (work_apart::box_up())
        return false;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the title is not
    // replaced by the reason. Only index 0, the retry button, gives true.
    return prompt().choose(parent, Prompt::Icon::Warning, title, QStringLiteral("「%1」的数据没能读出来：%2").arg(title, why),
                           {QStringLiteral("重试"), QStringLiteral("关闭")}, 0, 1)
           == 0;
}

QString unread_text(const QString& what, const QString& why)
{
    return QStringLiteral("%1数据没有读出来：%2\n离开这一页再回来时会重新读取").arg(what, why);
}
