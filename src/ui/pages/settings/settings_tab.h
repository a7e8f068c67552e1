#pragma once
// The settings page: a menu list on the left and, on the right, the sub-page of the selected
// menu. It holds no setting itself: every button asks the window, through one of three signals,
// to open a settings dialog or run an action, to apply a theme or to show a page.
//
// A new settings entry is one row in SECTIONS plus one handler in the window's dispatch; a new
// menu is one row in MENUS plus a branch in _build_page.

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include "ui/kit/testable.h"
#include "ui/pages/settings/settings_action_page.h"

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

struct SettingsMenu {
    QString key;
    QString title;
    QString icon;
};

// The hint line and the entries of one entry menu.
struct SettingsSection {
    QString hint;
    QList<SettingsEntry> entries;
};

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    static inline const QString MENU_COMPANY = QStringLiteral("menu_company");
    static inline const QString MENU_DATA = QStringLiteral("menu_data");
    static inline const QString MENU_SERVICE = QStringLiteral("menu_service");
    static inline const QString MENU_HELP = QStringLiteral("menu_help");
    static inline const QString MENU_THEME = QStringLiteral("menu_theme");
    static inline const QString MENU_PAGES = QStringLiteral("menu_pages");
    static constexpr int NAV_WIDTH = 200;

    // The menus in list order; row 0 is shown at start.
    static const QList<SettingsMenu> MENUS;
    // The entry menus (company, data, service, help) in that order.
    static const QList<std::pair<QString, SettingsSection>> SECTIONS;

    explicit SettingsTab(QWidget* parent = nullptr);

    // The key of the selected menu (the first menu while none is selected).
    QString current_menu() const;
    // Selects the menu `menu_key`; a key no menu has changes nothing.
    void goto_menu(const QString& menu_key);
    // Marks the theme in force on the appearance buttons; emits nothing.
    void set_theme(const QString& theme);
    // The theme whose button is marked; empty before the first set_theme.
    QString marked_theme() const;
    // Redraws the menu icons and the sub-pages' icons in the current theme.
    void refresh_icons();

signals:
    void action_requested(const QString& key);
    void theme_requested(const QString& theme);
    void page_requested(const QString& page_key);

private:
    VNK_TESTABLE(SettingsTab);
    // The sub-page of one menu; a key without a branch raises std::out_of_range.
    QWidget* _build_page(const QString& menu_key);
    void _on_menu_changed(int row);

    QHash<QString, QWidget*> _pages;
    QHash<QString, QListWidgetItem*> _items;
    QListWidget* nav = nullptr;
    QStackedWidget* stack = nullptr;
};
