/*
 * Locates, reads and shows the Markdown manual. Opening runs in one direction: the constructor
 * builds the widgets, _load reads and decodes the file through load_manual, the text is rendered,
 * and the chapter list is filled from the same text. Selecting a row then drives _jump_to, while
 * Enter and the two arrow buttons drive _find. Both move the browser's one text cursor, so a
 * search goes on from the chapter last jumped to. A failed read takes the other path,
 * _show_missing, which replaces the page and switches navigation off.
 */
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/kit/confirm.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/guard.h"
#include "platform/runtime_paths.h"
#include "text/text_util.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/layout/screen_room.h"

Q_LOGGING_CATEGORY(lcManualDialog, "manual_dialog")

namespace {

const QString MISSING_PAGE = QStringLiteral(
    "<h3>说明书文件缺失</h3><p>安装目录下没有找到 <code>resources/manual/USER_MANUAL.md</code>，可能是解压不完整或文件被误删。</p>"
    "<p>可以这样处理：</p><ul><li>重新解压一份完整安装包，只把 <code>resources\\manual</code> 目录拷回来；</li>"
    "<li>或联系Kestrow获取说明书文件。</li></ul><p>软件功能不受影响，只是看不到这份说明。</p>");

// The find field keeps Enter to itself: it finds the next match and the dialog's default-button
// handling never also presses a button of the row.
class FindField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The base class runs first because it emits returnPressed, which starts the search. QLineEdit
    // leaves Enter ignored, and an ignored key travels on to the parent dialog, so accept() has to
    // come after the base call to stop it here.
    void keyPressEvent(QKeyEvent* event) override
    {
        QLineEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            event->accept();
    }
};

}  // namespace

namespace manual {

QString manual_path() { return QDir(get_resource_base_dir()).filePath(MANUAL_RELATIVE); }

// MultilineOption lets "^" and "$" match at each line, and the Unicode option lets "\s" match wide
// blanks such as the ideographic space. "## 3. Printing  " gives "3. Printing": the lazy capture
// stops where only blanks remain. "### Detail" gives nothing, since a blank must follow the second
// "#".
QStringList chapter_titles(const QString& text)
{
    // "\s" may span a line end, as in the heading rule's own definition: a "##" line holding
    // only blanks takes its title from the next line.
    static const QRegularExpression chapter(CHAPTER_PATTERN, QRegularExpression::MultilineOption
                                                                 | QRegularExpression::UseUnicodePropertiesOption);
    QStringList titles;
    auto it = chapter.globalMatch(text);
    while (it.hasNext())
        titles.append(strip_ws(it.next().captured(1)));
    return titles;
}

// Each failure returns early with ok still false and detail set for the log. Only the decoding
// failure also sets reason, which the user sees; text and chapters stay empty in every failing
// case.
Loaded load_manual()
{
    Loaded out;
    const QString path = manual_path();
    QFile file(path);
    // isFile() also turns away a directory of that name. When it fails, open() is not tried and
    // has left no error text, which is why an absent file gets its own wording in the detail.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        out.detail = QStringLiteral("%1: %2").arg(path, file.exists() ? file.errorString() : QStringLiteral("文件不存在"));
        return out;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it managed to read and has no failure result of its own, so a
    // read that broke off halfway shows only in error().
    if (file.error() != QFileDevice::NoError) {
        out.detail = QStringLiteral("%1: %2").arg(path, file.errorString());
        return out;
    }
    // Strict: a damaged file is reported, never shown with replacement characters. The byte-order
    // mark stays a character, so a heading right behind it is no chapter.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The decoder works lazily: the bytes are converted when the result becomes a QString.
    // hasError() means something only after that, so keep the explicit QString type and this
    // order.
    QString text = decode(bytes);
    if (decode.hasError()) {
        out.reason = QStringLiteral("说明书文件不是有效的 UTF-8 文本，无法显示。");
        out.detail = QStringLiteral("%1: invalid UTF-8").arg(path);
        return out;
    }
    // Pairs go first, then lone CRs. The other way round, "a\r\nb" would become "a\n\nb" and gain
    // an empty line. The chapter titles are taken only after this step.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.ok = true;
    out.chapters = chapter_titles(text);
    out.text = text;
    return out;
}

}  // namespace manual

// The order matters: _load reads _open_chapter and fills widgets that _build_ui creates.
ManualDialog::ManualDialog(QWidget* parent, const QString& chapter) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("使用说明书"));
    // Within a laptop's screen (1280 x 720) with its buttons in reach.
    screen_room::open_within(this, {980, 720}, {720, 480});
    setModal(true);
    _open_chapter = strip_ws(chapter);
    _build_ui();
    _load();
}

void ManualDialog::_build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    const ThemeColors& c = get_theme_colors(current_theme_name());
    auto* splitter = new QSplitter(Qt::Horizontal);
    chapter_list = new QListWidget;
    chapter_list->setFixedWidth(250);
    chapter_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chapter_list->setTextElideMode(Qt::ElideRight);
    chapter_list->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; border: 1px solid %2; border-radius: 8px; padding: 4px; outline: none; }"
                       "QListWidget::item { padding: 7px 10px; border-radius: 6px; color: %3; }"
                       "QListWidget::item:hover { background: %4; }"
                       "QListWidget::item:selected { background: %4; color: %5; font-weight: 600; }")
            .arg(c.value(QStringLiteral("surface_alt")), c.value(QStringLiteral("border")),
                 c.value(QStringLiteral("on_surface_secondary")), c.value(QStringLiteral("primary_container")),
                 c.value(QStringLiteral("primary"))));
    // Connected before the list is filled, so the first setCurrentRow in _load already scrolls the
    // view through this handler.
    connect(chapter_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) {
                guarded("ManualDialog::_on_chapter_changed", [&] { _on_chapter_changed(current, previous); });
            });
    browser = new QTextBrowser;
    browser->setOpenExternalLinks(true);
    browser->setReadOnly(true);
    browser->setFrameShape(QFrame::NoFrame);
    browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser->setStyleSheet(QStringLiteral("QTextBrowser { border: 1px solid %1; border-radius: 8px; background: %2; padding: 0; }"
                                          "QTextBrowser:focus { border: 1px solid %1; }")
                               .arg(c.value(QStringLiteral("border")), c.value(QStringLiteral("surface"))));
    browser->document()->setDocumentMargin(18);
    splitter->addWidget(chapter_list);
    splitter->addWidget(browser);
    // Extra width goes to the text alone; the chapter list keeps its fixed 250 px.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    layout->addLayout(_build_button_row());
}

QLayout* ManualDialog::_build_button_row()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    search_input = new FindField;
    search_input->setPlaceholderText(QStringLiteral("在说明书中查找（回车找下一个）"));
    search_input->setClearButtonEnabled(true);
    search_input->setMinimumWidth(220);
    search_input->setMaximumWidth(320);
    connect(search_input, &QLineEdit::returnPressed, this, [this] { guarded("ManualDialog::_find", [&] { _find(false); }); });
    row->addWidget(search_input);
    prev_button = new QPushButton(QStringLiteral("上一个"));
    prev_button->setProperty("type", QStringLiteral("ghost"));
    connect(prev_button, &QPushButton::clicked, this, [this] { guarded("ManualDialog::_find", [&] { _find(true); }); });
    row->addWidget(prev_button);
    next_button = new QPushButton(QStringLiteral("下一个"));
    next_button->setProperty("type", QStringLiteral("ghost"));
    connect(next_button, &QPushButton::clicked, this, [this] { guarded("ManualDialog::_find", [&] { _find(false); }); });
    row->addWidget(next_button);
    row->addStretch(1);
    open_button = new QPushButton(QStringLiteral("打开说明书文件"));
    open_button->setIcon(make_icon(QStringLiteral("file-text"), 18));
    open_button->setToolTip(QStringLiteral("用系统默认程序打开 Markdown 原文，可复制、可打印"));
    connect(open_button, &QPushButton::clicked, this, [this] { guarded("ManualDialog::_open_file", [&] { _open_file(); }); });
    row->addWidget(open_button);
    auto* close = new QPushButton(QStringLiteral("关闭"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    return row;
}

// On failure _text and _chapters stay empty and the list gets no rows. On success the text is
// rendered before a row is selected, because the selection at once searches the rendered document
// for its heading.
void ManualDialog::_load()
{
    const manual::Loaded loaded = manual::load_manual();
    if (!loaded.ok) {
        qCWarning(lcManualDialog).noquote() << QStringLiteral("说明书读取失败：") + loaded.detail;
        _show_missing(loaded.reason);
        return;
    }
    _text = loaded.text;
    _chapters = loaded.chapters;
    browser->setMarkdown(_text);
    for (const QString& title : _chapters)
        chapter_list->addItem(title);
    // A manual without level-2 headings is still shown, from its top, with an empty list.
    if (chapter_list->count() > 0) {
        chapter_list->setCurrentRow(_row_for(_open_chapter));
        // The view has its real size only once the window is shown: place the chapter again then.
        QTimer::singleShot(0, this, [this] {
            // Asks for the current row when the timer fires, not the row set above, so a change
            // made in between is kept. With the dialog as its context object, the timer does
            // nothing once the dialog is gone.
            if (const QListWidgetItem* item = chapter_list->currentItem())
                guarded("ManualDialog::_jump_to", [&] { _jump_to(item->text()); });
        });
    }
}

// With the titles "1. Start", "2. Printing" and "3. Printing labels", the keyword "Printing" gives
// row 1, the first that contains it; "printing" gives row 0, since no title has it in that case.
int ManualDialog::_row_for(const QString& keyword) const
{
    if (keyword.isEmpty())
        return 0;
    // Titles only: the same words occur in the body, where a match would land mid-chapter.
    for (int i = 0; i < _chapters.size(); ++i) {
        if (_chapters[i].contains(keyword, Qt::CaseSensitive))
            return i;
    }
    return 0;
}

// The current item is null when the list has no current row; the view then stays where it is.
void ManualDialog::_on_chapter_changed(QListWidgetItem* current, QListWidgetItem*)
{
    if (current)
        _jump_to(current->text());
}

// The search runs from the start of the document and ignores case, so the first place holding the
// text is taken.
void ManualDialog::_jump_to(const QString& heading)
{
    if (heading.isEmpty())
        return;
    // By the rendered text, not by anchors: whether headings get anchors differs between versions.
    QTextCursor found = browser->document()->find(heading, 0);
    if (found.isNull())
        return;
    // Collapsing the cursor to the end of the match drops the selection, so the heading is not
    // highlighted, and leaves the caret behind it, where the next _find starts.
    found.setPosition(found.selectionEnd());
    browser->setTextCursor(found);
    browser->ensureCursorVisible();
    // cursorRect() is measured from the visible top, not from the start of the document. With the
    // bar at 1000 and the heading at 300, the new value is 1292, which puts the heading at 8. The
    // bar clamps to its maximum, so a heading near the end may stay lower.
    const int top = browser->cursorRect().top();
    if (top > 8)
        browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->value() + top - 8);
}

// Matching ignores case, as only the direction is ever put into the flags. A forward search starts
// behind the selected match and a backward one before it, so repeated calls step from match to
// match.
bool ManualDialog::_find(bool backward)
{
    const QString needle = strip_ws(search_input->text());
    if (needle.isEmpty())
        return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (browser->find(needle, flags))
        return true;
    // Wraps by moving the caret to the far end and trying once more. With two matches and the
    // second selected, a forward search fails at first, restarts at the top and selects the first.
    // If the text occurs nowhere, the caret stays at that end and the result is false.
    QTextCursor cursor = browser->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser->setTextCursor(cursor);
    return browser->find(needle, flags);
}

// Looks at the disk again on each press, so a manual removed since loading leads to the missing
// page.
void ManualDialog::_open_file()
{
    const QString path = manual::manual_path();
    if (QFileInfo(path).isFile()) {
        open_or_tell(this, QFileInfo(path).absolutePath(), QStringLiteral("打开文件夹"));
        return;
    }
    _show_missing();
}

// Nothing in this class enables the list and the find row again, so they stay off for the life of
// the dialog. open_button is left enabled and can be pressed again once the file is back.
void ManualDialog::_show_missing(const QString& reason)
{
    QString html = MISSING_PAGE;
    // The reason is plain text going into HTML, so it is escaped; otherwise a "<" in it would be
    // read as markup.
    if (!reason.isEmpty())
        html += QStringLiteral("<p>原因：") + reason.toHtmlEscaped() + QStringLiteral("</p>");
    browser->setHtml(html);
    for (QWidget* w : std::initializer_list<QWidget*>{chapter_list, search_input, prev_button, next_button})
        w->setEnabled(false);
}
