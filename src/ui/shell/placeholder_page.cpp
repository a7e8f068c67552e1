/*
 * Builds a column of icon, title and note from a page key, and redraws the icon on request, since
 * a pixmap keeps the colour it was drawn with.
 */
#include "ui/shell/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/icons.h"
#include "ui/shell/page_keys.h"
#include "ui/theme/styles.h"

PlaceholderPage::PlaceholderPage(const QString& page_key, QWidget* parent) : QWidget(parent), page_key_(page_key)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // Spare height is shared 2 to 3 with the stretch below: of 100 px, 40 go above the content and
    // 60 under it.
    layout->addStretch(2);
    icon_ = new QLabel;
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);
    auto* title = new QLabel(PAGE_TITLES.value(page_key));
    title->setProperty("type", "heading");
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* note = new QLabel(QStringLiteral("该页面尚未提供，会在后续版本中开放。"));
    note->setProperty("type", "muted");
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
    layout->addStretch(3);
    refresh_icons();
}

void PlaceholderPage::refresh_icons()
{
    icon_->setPixmap(make_pixmap(PAGE_ICONS.value(page_key_), 48, theme_color(QStringLiteral("on_surface_tertiary")),
                                 devicePixelRatioF()));
}
