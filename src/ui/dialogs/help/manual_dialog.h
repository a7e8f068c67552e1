#pragma once
// The user manual viewer: the Markdown file "resources/manual/USER_MANUAL.md" shown with its
// chapters (the level-2 headings) listed on the left, a find row and a button that opens the
// manual's folder. The chapter list is taken from the file every time, so it cannot drift from
// the text.
//
//   ManualDialog(this, HELP_CHAPTERS.value(page_key)).exec();
//
// Callers pass a keyword that the chapter title contains, never a whole title (titles carry
// running numbers that shift). A manual that cannot be read, or is not UTF-8, shows a page that
// says what is missing and what to do; it never ends the program.
#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;

namespace manual {

// The manual's place below the resource root.
inline const QString MANUAL_RELATIVE = QStringLiteral("resources/manual/USER_MANUAL.md");
// The level-2 heading rule: capture 1 is the chapter title.
inline const QString CHAPTER_PATTERN = QStringLiteral("^##\\s+(.+?)\\s*$");

// The resource root joined with MANUAL_RELATIVE; the disk is not looked at.
QString manual_path();

struct Loaded {
    bool ok = false;
    QString text;           // the Markdown source, line ends as LF; a byte-order mark is kept
    QStringList chapters;   // titles in document order, duplicates included
    QString reason;         // when not ok: what went wrong, for the user ("" for a plain read error)
    QString detail;         // when not ok: the technical error, for the log
};
// Reads the manual strictly as UTF-8.
Loaded load_manual();
// The chapter titles of a Markdown text.
QStringList chapter_titles(const QString& text);

}  // namespace manual

class ManualDialog : public QDialog {
    Q_OBJECT
public:
    explicit ManualDialog(QWidget* parent = nullptr, const QString& chapter = QString());

    // The row of the chapter for `keyword`: the first title containing it (case counts); row 0
    // for an empty keyword or when none does.
    int _row_for(const QString& keyword) const;
    // Scrolls the view so that the heading stands 8 px below its top; nothing when not found.
    void _jump_to(const QString& heading);
    // Finds the search text from the caret, wrapping around once; true when a match is selected.
    bool _find(bool backward);
    void _open_file();
    void _show_missing(const QString& reason = QString());

    QString _text;
    QStringList _chapters;
    QString _open_chapter;
    QListWidget* chapter_list = nullptr;
    QTextBrowser* browser = nullptr;
    QLineEdit* search_input = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* open_button = nullptr;

private:
    void _build_ui();
    QLayout* _build_button_row();
    void _load();
    void _on_chapter_changed(QListWidgetItem* current, QListWidgetItem* previous);
};
