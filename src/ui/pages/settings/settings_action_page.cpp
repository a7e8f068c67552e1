/*
 * Builds the card-style pages that offer buttons for settings entries, colour themes and page
 * links. Each constructor obtains an empty grid from build_settings_card and fills it with buttons
 * whose click handlers emit a key, so the pages carry out no request themselves. The entry and
 * theme pages also keep their buttons, because the icons use a colour read from the theme and have
 * to be made again when it changes. On the theme page the checked button records the choice, set
 * by a click or by apply_theme.
 */
#include "ui/pages/settings/settings_action_page.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "ui/kit/page_keys.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

// The name is what theme_requested carries and what the theme page's button table is keyed by, so
// it has to be unique; the position decides the button's column.
const QList<ThemeChoice> THEMES{
    {QStringLiteral("light"), QStringLiteral("浅色"), QStringLiteral("白底，适合明亮环境")},
    {QStringLiteral("dark"), QStringLiteral("深色"), QStringLiteral("深色底，长时间看不刺眼")},
    {QStringLiteral("indigo"), QStringLiteral("靛蓝"), QStringLiteral("紫调主色、更淡的边框，界面更轻（v2.0.12 新增）")},
};

QStringList business_pages()
{
    QStringList keys;
    for (const QString& key : PAGE_ORDER)
        if (key != PageKey::SETTINGS)
            keys.append(key);
    return keys;
}

// Installs the layout on `page`, so call it once per page and before any other layout is set
// there. The returned pointers own nothing: frame and grid belong to the page's widget tree, and
// the grid comes back empty.
SettingsCard build_settings_card(QWidget* page, const QString& hint)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(28, 28, 28, 24);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("SettingsPanel"));
    frame->setMaximumWidth(BLOCK_MAX_WIDTH);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 16, 18, 18);
    column->setSpacing(14);
    auto* hint_label = new QLabel(hint);
    hint_label->setObjectName(QStringLiteral("SettingsPageHint"));
    column->addWidget(hint_label);
    auto* grid = new QGridLayout;
    column->addLayout(grid);

    // No alignment: on a wide window the card keeps its greatest width against the left margin;
    // the stretch keeps it at the top.
    outer->addWidget(frame);
    outer->addStretch(1);
    return {frame, grid};
}

// --- entry buttons ----------------------------------------------------------------------------

SettingsActionPage::SettingsActionPage(const QString& hint, const QList<SettingsEntry>& items, int columns,
                                       QWidget* parent)
    : QWidget(parent)
{
    _build_block(hint, items, columns);
    // Has to follow _build_block, which fills the button list this walks.
    refresh_icons();
}

QWidget* SettingsActionPage::_build_block(const QString& hint, const QList<SettingsEntry>& items, int columns)
{
    // Checked before anything is built, because the cell position below divides by this number.
    if (columns < 1)
        throw std::invalid_argument("settings entry grid needs at least one column");
    const SettingsCard card = build_settings_card(this, hint);
    card.grid->setHorizontalSpacing(10);
    card.grid->setVerticalSpacing(10);
    for (int i = 0; i < items.size(); ++i) {
        const SettingsEntry& entry = items[i];
        auto* button = new QPushButton(entry.title);
        button->setObjectName(QStringLiteral("SettingsEntry"));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(entry.tooltip);
        button->setMinimumHeight(46);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The key is copied into the connection when the button is made, so each button emits
        // its own row's key.
        connect(button, &QPushButton::clicked, this, [this, key = entry.key] { emit action_requested(key); });
        // Row by row from the left: with 3 columns, index 4 lands in row 1, column 1.
        card.grid->addWidget(button, i / columns, i % columns);
        _entry_buttons.append({button, entry.icon});
    }
    // Equal shares, so a lone button on the last line is as wide as the ones above it.
    for (int c = 0; c < columns; ++c)
        card.grid->setColumnStretch(c, 1);
    return card.frame;
}

// The colour is looked up at each call and handed to make_icon, so call this again after a theme
// change.
void SettingsActionPage::refresh_icons()
{
    const QString color = theme_color(QStringLiteral("on_surface_secondary"));
    for (const auto& [button, icon] : _entry_buttons)
        button->setIcon(make_icon(icon, 16, color));
}

// --- appearance -------------------------------------------------------------------------------

SettingsThemePage::SettingsThemePage(QWidget* parent) : QWidget(parent)
{
    const SettingsCard card = build_settings_card(this, QStringLiteral("切换后立即生效，下次启动沿用"));
    card.grid->setHorizontalSpacing(10);
    _group = new QButtonGroup(this);
    // Checking one button unchecks the others, and clicking the checked one leaves it checked.
    // None is checked at first, so checked_theme is empty until apply_theme or a click.
    _group->setExclusive(true);
    for (int i = 0; i < THEMES.size(); ++i) {
        const ThemeChoice& theme = THEMES[i];
        auto* button = new QPushButton(theme.title);
        button->setObjectName(QStringLiteral("SettingsEntry"));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(theme.tooltip);
        button->setMinimumHeight(46);
        button->setMaximumWidth(220);
        // Also the theme already in force is asked for again: the window decides.
        connect(button, &QPushButton::clicked, this, [this, name = theme.name] { emit theme_requested(name); });
        _group->addButton(button);
        card.grid->addWidget(button, 0, i);
        _buttons.insert(theme.name, button);
    }
    // The spare width goes to an empty last column, so the buttons keep their natural width.
    card.grid->setColumnStretch(int(THEMES.size()), 1);
    refresh_icons();
}

void SettingsThemePage::apply_theme(const QString& theme)
{
    QPushButton* button = _buttons.value(theme);
    // setChecked does not emit clicked, the signal tied to theme_requested, so the window can mark
    // the theme in force without starting another request. An unknown name gives a null button and
    // is skipped.
    if (button && !button->isChecked())
        button->setChecked(true);
}

QString SettingsThemePage::checked_theme() const
{
    for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it)
        if (it.value()->isChecked())
            return it.key();
    return QString();
}

void SettingsThemePage::refresh_icons()
{
    const QString color = theme_color(QStringLiteral("on_surface_secondary"));
    for (QPushButton* button : std::as_const(_buttons))
        button->setIcon(make_icon(QStringLiteral("background"), 16, color));
}

// --- page links -------------------------------------------------------------------------------

SettingsPagesPage::SettingsPagesPage(QWidget* parent) : QWidget(parent)
{
    const SettingsCard card = build_settings_card(this, QStringLiteral("分组的页面要先进分组再选，这里可以一步直达"));
    card.grid->setHorizontalSpacing(8);
    card.grid->setVerticalSpacing(8);
    const QStringList keys = business_pages();
    for (int i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        // A business page without a title stops the construction with an exception instead of
        // leaving a blank link, so adding a page means adding its title too.
        const auto title = PAGE_TITLES.constFind(key);
        if (title == PAGE_TITLES.constEnd())
            throw std::out_of_range(("page without a title: " + key).toStdString());
        auto* link = new QPushButton(title.value());
        link->setObjectName(QStringLiteral("SettingsPageLink"));
        link->setCursor(Qt::PointingHandCursor);
        link->setMinimumHeight(38);
        link->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // `key` refers into the local list; capturing it by value copies the string, so the
        // handler still has it after the constructor ends.
        connect(link, &QPushButton::clicked, this, [this, key] { emit page_requested(key); });
        // Four links to a row: index 6 lands in row 1, column 2.
        card.grid->addWidget(link, i / 4, i % 4);
    }
    for (int c = 0; c < 4; ++c)
        card.grid->setColumnStretch(c, 1);
}
