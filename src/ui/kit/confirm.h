#pragma once
#include <QString>
#include <exception>

#include "base/prompt.h"

class QWidget;

// The shared blocking boxes. Both go through prompt(), whose widget form builds a message box
// that shows every text as plain text (names typed by the user may hold "<" and ">"), says
// "确定" / "确认" / "取消" in Chinese and, for a question, puts the default on cancel so that
// one Enter never destroys data.
//
// Optional arguments by name:  show_message(this, "提示", text, {.icon = "warning"});
//                              confirm(this, "删除客户", text, {.ok_text = "删除"});

struct MessageOptions {
    QString informative{};  // smaller second text; left out when empty
    QString icon = QStringLiteral("information");  // "information", "question", "warning", "critical"
};

struct ConfirmOptions {
    QString informative{};
    QString ok_text = QStringLiteral("确认");
    QString cancel_text = QStringLiteral("取消");
    QString icon = QStringLiteral("warning");
    bool default_ok = false;
};

// The box icon of a kind word (exact, case-sensitive); any other word gives `fallback`'s icon.
Prompt::Icon icon_of(const QString& name, const QString& fallback);

// Tells the user something and waits for "确定".
void show_message(QWidget* parent, const QString& title, const QString& text,
                  const MessageOptions& options = {});
// Tells the problems an import met, one line each: `heading`, then the first `listed` lines, then
// `more` with the number of the rest put in ("\n... 以及其他 %1 个错误"). With more lines than
// listed the box offers to copy them all, so that no row left out goes unnamed: "复制全部问题"
// puts every line on the clipboard (one per line, for a text editor or a sheet).
void show_problems(QWidget* parent, const QString& title, const QString& heading, const QStringList& problems,
                   int listed, const QString& more);
// The buttons of show_problems' box when it offers the copy.
inline const QString COPY_PROBLEMS = QStringLiteral("复制全部问题");

// Opens a file with its default program, or a folder in the file manager; when the desktop
// cannot, tells why in a warning box titled `title`. True when it was opened.
bool open_or_tell(QWidget* parent, const QString& path, const QString& title);
// Opens `folder` in the file manager; when the desktop cannot, a warning box titled `title`
// says so and names the folder to open by hand. True when it was opened.
bool open_folder_or_tell(QWidget* parent, const QString& folder, const QString& title);
// Asks a question; true exactly when the user chose the confirm button.
bool confirm(QWidget* parent, const QString& title, const QString& text,
             const ConfirmOptions& options = {});

// What the user reads of an error: a database or file failure in Chinese (the database held by
// another program, read-only, the disk full, a file that cannot be written), a UserError's own
// message, else that something unexpected happened. The error itself is logged.
QString user_error_text(const std::exception& e);

// Tells that the data of `title` (a page or dialog) could not be read, with `why` (the text of
// user_error_text), and offers to read again: true when the user chose "重试". A read on a
// worker calls it where it lands, so the window never waits on the database meanwhile. No box
// (false) while a progress box of work under way is up.
bool offer_retry_read(QWidget* parent, const QString& title, const QString& why);

// What a page shows where records or figures are missing because its read failed (the records
// are not gone, they could not be read): `what` names them ("欠款", "客户"), `why` is the text of
// user_error_text. Never the page's empty-shop hint, never a zero.
QString unread_text(const QString& what, const QString& why);
// What a figure that could not be read shows instead of a number.
inline const QString UNREAD_FIGURE = QStringLiteral("—");
