#pragma once
#include "base/prompt.h"

// The desktop's Prompt: real modal boxes and dialogs. Message boxes show their texts as plain
// text, speak Chinese on their buttons, and a confirmation defaults to its cancel button
// (Esc and closing the window also cancel) unless asked otherwise.
class WidgetPrompt : public Prompt {
public:
    void message(QObject* parent, Icon icon, const QString& title, const QString& text) override;
    void message_with_detail(QObject* parent, Icon icon, const QString& title, const QString& text,
                             const QString& informative) override;
    bool confirm(QObject* parent, Icon icon, const QString& title, const QString& text,
                 const QString& yes_text, const QString& no_text, bool default_yes) override;
    bool confirm_with_detail(QObject* parent, Icon icon, const QString& title, const QString& text,
                             const QString& informative, const QString& yes_text,
                             const QString& no_text, bool default_yes) override;
    int choose(QObject* parent, Icon icon, const QString& title, const QString& text,
               const QStringList& buttons, int default_index, int escape_index) override;
    QString open_file(QObject* parent, const QString& title, const QString& dir,
                      const QString& filter) override;
    QStringList open_files(QObject* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    QString save_file(QObject* parent, const QString& title, const QString& path,
                      const QString& filter) override;
    QString pick_folder(QObject* parent, const QString& title, const QString& dir) override;
    std::optional<QString> choose_item(QObject* parent, const QString& title, const QString& label,
                                       const QStringList& items, int current) override;
    std::optional<QString> input_text(QObject* parent, const QString& title, const QString& label,
                                      const QString& text) override;
    std::unique_ptr<Progress> progress(QObject* parent, const QString& title, const QString& label,
                                       int maximum, bool cancellable) override;
    std::optional<QColor> pick_color(QObject* parent, const QString& title, const QColor& initial) override;
};

// Makes the widget prompt the one every question goes through (start-up calls it once the
// application object exists).
void install_widget_prompt();
