#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

#include "base/prompt.h"

// A Prompt for tests: records every question and answers from a queue. An unexpected
// question (empty queue) fails the answer as "cancel" and is counted in `unexpected`.
// Answers: bool for confirm, int for choose, QString / QStringList for file choice and
// input (a null QVariant answers "cancel").
class ScriptedPrompt : public Prompt {
public:
    struct Asked {
        QString kind;   // "message", "confirm", "choose", "open_file", ...
        Icon icon = Icon::Information;
        QString title;
        QString text;
        QStringList buttons;
        QString filter;   // file choice: the offered filter
    };

    ScriptedPrompt();   // installs itself
    ~ScriptedPrompt() override;   // restores the fallback prompt

    void answer(const QVariant& value) { answers_.append(value); }
    const QList<Asked>& asked() const { return asked_; }
    int unexpected = 0;
    // Called with each question as it is asked, before it is answered: what the user does
    // while a box is up (waits for another program to let go of the database, say).
    std::function<void(const Asked& asked)> before_answer;
    // Called with each progress value, to simulate a user pressing cancel.
    std::function<bool(int value)> cancel_progress_at;

    void message(QObject*, Icon icon, const QString& title, const QString& text) override;
    bool confirm(QObject*, Icon icon, const QString& title, const QString& text,
                 const QString& yes_text, const QString& no_text, bool default_yes) override;
    int choose(QObject*, Icon icon, const QString& title, const QString& text,
               const QStringList& buttons, int default_index, int escape_index) override;
    QString open_file(QObject*, const QString& title, const QString& dir, const QString& filter) override;
    QStringList open_files(QObject*, const QString& title, const QString& dir, const QString& filter) override;
    QString save_file(QObject*, const QString& title, const QString& path, const QString& filter) override;
    QString pick_folder(QObject*, const QString& title, const QString& dir) override;
    // Answered with a QString (the chosen entry) or a null QVariant (cancel); `buttons` of the
    // record holds the items.
    std::optional<QString> choose_item(QObject*, const QString& title, const QString& label,
                                       const QStringList& items, int current) override;
    std::optional<QString> input_text(QObject*, const QString& title, const QString& label,
                                      const QString& text) override;
    std::unique_ptr<Progress> progress(QObject*, const QString& title, const QString& label,
                                       int maximum, bool cancellable) override;
    // A read that outlasted a moment: counted in `waits`, not among the questions (how long a
    // read takes depends on the machine's load). A box with a cancel button reads as cancelled
    // when `cancel_waits` is set.
    std::unique_ptr<Progress> waiting(QObject*, const QString& title, const QString& label, bool cancellable) override;
    int waits = 0;
    bool cancel_waits = false;
    // Answered with a QColor or a null QVariant (cancel); `text` of the record holds the start
    // colour's name.
    std::optional<QColor> pick_color(QObject*, const QString& title, const QColor& initial) override;

private:
    QVariant next(const QString& kind, Icon icon, const QString& title, const QString& text,
                  const QStringList& buttons = {});
    QList<QVariant> answers_;
    QList<Asked> asked_;
};
