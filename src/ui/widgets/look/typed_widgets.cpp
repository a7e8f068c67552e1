/*
 * Makes labels and buttons that carry their "type" property before they are first shown, so style
 * sheet rules selecting on it match from the first polish; the parent passed owns the widget, and
 * without one the caller does.
 */
#include "ui/widgets/look/typed_widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

QLabel* typed_label(const QString& text, const char* type, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("type", QString::fromLatin1(type));
    return label;
}

QLabel* wrapped_label(const QString& text, const char* type, QWidget* parent)
{
    QLabel* label = typed_label(text, type, parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* typed_button(const QString& text, const char* type, int min_height, int min_width, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setProperty("type", QString::fromLatin1(type));
    if (min_height > 0)
        button->setMinimumHeight(min_height);
    if (min_width > 0)
        button->setMinimumWidth(min_width);
    return button;
}
