/*
 * Builds a card with an optional icon block on the left and a caption above a value on the right.
 * The constructor settles which parts exist; later calls change the value text or the icon's
 * color. Color changes, including those apply_card_accents takes from the current theme, are drawn
 * through _render_icon.
 */
#include "ui/widgets/look/metric_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "text/text_util.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

MetricCard::MetricCard(const QString& label, const QString& value, const QString& accent_color_,
                       const QString& icon_text_, const QString& icon_name_, QWidget* parent)
    : QWidget(parent), label_text(label), accent_color(accent_color_), icon_text(icon_text_),
      icon_name(icon_name_)
{
    setObjectName(QStringLiteral("metricCard"));
    setProperty("card", QStringLiteral("true"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(14);

    // Either a name or a text is enough for the block. The text goes in first and stays if no
    // pixmap can be drawn from the name.
    if (!icon_name.isEmpty() || !icon_text.isEmpty()) {
        icon_block = new QLabel(icon_text, this);
        icon_block->setObjectName(QStringLiteral("metricIconBlock"));
        icon_block->setProperty("type", QStringLiteral("metricIcon"));
        icon_block->setFixedSize(40, 40);
        icon_block->setAlignment(Qt::AlignCenter);
        icon_block->setAttribute(Qt::WA_StyledBackground, true);
        outer->addWidget(icon_block);
        _render_icon();
    }

    auto* column = new QWidget(this);
    auto* text_layout = new QVBoxLayout(column);
    text_layout->setContentsMargins(0, 0, 0, 0);
    text_layout->setSpacing(8);
    label_widget = new QLabel(label_text, column);
    label_widget->setProperty("type", QStringLiteral("muted"));
    value_label = new QLabel(QStringLiteral("0"), column);
    value_label->setProperty("type", QStringLiteral("metricValue"));
    text_layout->addWidget(label_widget);
    text_layout->addWidget(value_label);
    // Only the column stretches: in a card 400 wide, the margins (36), icon (40) and gap (14)
    // leave it 310.
    outer->addWidget(column, 1);

    // Comes last because it writes to value_label, replacing the initial "0".
    set_value(value);
}

void MetricCard::set_value(const QVariant& value) { value_label->setText(value_text(value)); }

void MetricCard::set_accent_color(const QString& color)
{
    accent_color = color;
    _render_icon();
}

void MetricCard::_render_icon()
{
    // A card showing only text, or no block, has nothing to recolor; accent_color is still stored.
    if (!icon_block || icon_name.isEmpty())
        return;
    const QPixmap pixmap = make_pixmap(icon_name, 20, accent_color);
    // A null pixmap leaves the block as it was, with its text or the earlier icon.
    if (pixmap.isNull())
        return;
    icon_block->setText(QString());
    icon_block->setPixmap(pixmap);
}

void apply_card_accents(std::initializer_list<std::pair<MetricCard*, const char*>> cards)
{
    const ThemeColors& colors = get_theme_colors(current_theme_name());
    for (const auto& [card, token] : cards) {
        QString color = colors.value(QString::fromLatin1(token));
        // A token the theme lacks falls back to "primary"; if that is missing too, the card keeps
        // its present color.
        if (color.isEmpty())
            color = colors.value(QStringLiteral("primary"));
        if (!color.isEmpty())
            card->set_accent_color(color);
    }
}
