#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QObject;

// Every modal question the program asks (messages, confirmations, file and folder choice,
// text input, progress) goes through the installed Prompt. The desktop installs the widget
// implementation at start-up; tests install a scripted one. Non-widget code receives the
// parent window as a plain QObject*.
class Prompt {
public:
    enum class Icon { Information, Warning, Critical, Question };

    // A modal progress box; closed when the handle is destroyed.
    class Progress {
    public:
        virtual ~Progress() = default;
        virtual void set_value(int value) = 0;
        virtual void set_maximum(int maximum) = 0;
        virtual void set_label(const QString& text) = 0;
        virtual bool was_cancelled() const = 0;
    };

    virtual ~Prompt() = default;

    virtual void message(QObject* parent, Icon icon, const QString& title, const QString& text) = 0;
    // Yes/No question; `default_yes` makes the confirming button the default.
    virtual bool confirm(QObject* parent, Icon icon, const QString& title, const QString& text,
                         const QString& yes_text, const QString& no_text, bool default_yes) = 0;
    // The same two with a smaller second text under the main line (consequences, details).
    // A prompt without a place for it shows it below the main text.
    virtual void message_with_detail(QObject* parent, Icon icon, const QString& title,
                                     const QString& text, const QString& informative);
    virtual bool confirm_with_detail(QObject* parent, Icon icon, const QString& title,
                                     const QString& text, const QString& informative,
                                     const QString& yes_text, const QString& no_text,
                                     bool default_yes);
    // A box with the given buttons; returns the index of the button pressed, or `escape_index`
    // when the box was closed.
    virtual int choose(QObject* parent, Icon icon, const QString& title, const QString& text,
                       const QStringList& buttons, int default_index, int escape_index) = 0;
    // File and folder choice; an empty result means cancelled.
    virtual QString open_file(QObject* parent, const QString& title, const QString& dir,
                              const QString& filter) = 0;
    virtual QStringList open_files(QObject* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;
    // The file to write: it ends in one of the filter's endings (the first added to a name the
    // user typed without one) and, when it exists, the user agreed to replace it. A caller
    // writes exactly the path given back.
    virtual QString save_file(QObject* parent, const QString& title, const QString& path,
                              const QString& filter) = 0;
    virtual QString pick_folder(QObject* parent, const QString& title, const QString& dir) = 0;
    // One entry of a list (not editable), `current` preselected; nullopt means cancelled.
    virtual std::optional<QString> choose_item(QObject* parent, const QString& title,
                                               const QString& label, const QStringList& items,
                                               int current) = 0;
    // Text input; nullopt means cancelled.
    virtual std::optional<QString> input_text(QObject* parent, const QString& title,
                                              const QString& label, const QString& text) = 0;
    virtual std::unique_ptr<Progress> progress(QObject* parent, const QString& title,
                                               const QString& label, int maximum,
                                               bool cancellable) = 0;
    // The box of a read that outlasted a moment (work_apart::wait_briefly, wait_until): a busy bar,
    // with a cancel button when `cancellable`; the progress box unless a prompt tells the two apart.
    virtual std::unique_ptr<Progress> waiting(QObject* parent, const QString& title, const QString& label,
                                              bool cancellable)
    {
        return progress(parent, title, label, 0, cancellable);
    }
    // A colour, starting from `initial`; nullopt means cancelled (also the answer of a prompt
    // that cannot show a colour chooser).
    virtual std::optional<QColor> pick_color(QObject* parent, const QString& title, const QColor& initial);
};

// The installed prompt. Without one, questions are logged and answered with "cancel".
Prompt& prompt();
// Installs `p` (not owned; nullptr restores the logging fallback).
void set_prompt(Prompt* p);

// The endings a file-type filter's first entry names ("Excel 文件 (*.xlsx *.xlsm)" gives "xlsx",
// "xlsm"), in order; "*" and "*.*" name none.
QStringList filter_endings(const QString& filter);
// `path` as a save dialog under `filter` gives it back: unchanged when it ends in one of the
// filter's endings (any case) or the filter names none, else with the first ending added.
QString with_filter_ending(const QString& path, const QString& filter);
