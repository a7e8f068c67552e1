#pragma once
// The sub-pages of the settings page: a card of entry buttons (one per settings dialog or
// action), the colour theme choice and the links to every business page. Each only emits a
// request (an action key, a theme name, a page key); the settings page relays it to the window.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <utility>
#include "ui/kit/testable.h"

class QButtonGroup;
class QFrame;
class QGridLayout;
class QPushButton;

// The greatest width of the card on every settings sub-page.
inline constexpr int BLOCK_MAX_WIDTH = 980;

// One entry button: the key it emits, its title, its one-line tooltip and its icon name.
struct SettingsEntry {
    QString key;
    QString title;
    QString tooltip;
    QString icon;
};

// One colour theme the user can pick.
struct ThemeChoice {
    QString name;
    QString title;
    QString tooltip;
};

// "light", "dark", "indigo" with their button titles and tooltips, in button order.
extern const QList<ThemeChoice> THEMES;

// The page keys of every business page in navigation order: all pages but the settings page.
QStringList business_pages();

class SettingsActionPage : public QWidget {
    Q_OBJECT
public:
    SettingsActionPage(const QString& hint, const QList<SettingsEntry>& items, int columns = 3,
                       QWidget* parent = nullptr);

    // Gives every entry button its icon in the current theme's secondary text colour.
    void refresh_icons();

    // The buttons with their icon names, in entry order.
    QList<std::pair<QPushButton*, QString>> _entry_buttons;

signals:
    void action_requested(const QString& key);

private:
    QWidget* _build_block(const QString& hint, const QList<SettingsEntry>& items, int columns);
};

class SettingsThemePage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsThemePage(QWidget* parent = nullptr);

    // Checks the button of `theme` (the one in force); an unknown name changes nothing.
    // Emits nothing.
    void apply_theme(const QString& theme);
    void refresh_icons();
    // The theme whose button is checked; empty while none is.
    QString checked_theme() const;

    QHash<QString, QPushButton*> _buttons;

signals:
    void theme_requested(const QString& theme);

private:
    VNK_TESTABLE(SettingsThemePage);
    QButtonGroup* _group = nullptr;
};

class SettingsPagesPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPagesPage(QWidget* parent = nullptr);

signals:
    void page_requested(const QString& page_key);
};

// The card every settings sub-page shows, with the page's margins: a bordered frame of at most
// BLOCK_MAX_WIDTH holding the hint line; the caller adds its grid below it.
struct SettingsCard {
    QFrame* frame = nullptr;
    QGridLayout* grid = nullptr;
};
SettingsCard build_settings_card(QWidget* page, const QString& hint);
