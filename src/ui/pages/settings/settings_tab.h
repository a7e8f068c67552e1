#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.

#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"

class SettingsTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit SettingsTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::SETTINGS, parent) {}

signals:
    // The action key of a clicked entry ("company", "backup", …), a theme name, a page key.
    void action_requested(const QString& key);
    void theme_requested(const QString& theme);
    void page_requested(const QString& page_key);

public:
    static inline const QString MENU_COMPANY = QStringLiteral("menu_company");
    // Selects an entry of the left menu.
    void goto_menu(const QString&) {}
    // Marks the theme in force on the appearance buttons; emits nothing.
    void set_theme(const QString& theme) { current_theme_ = theme; }
    const QString& marked_theme() const { return current_theme_; }

private:
    QString current_theme_;
};
