#pragma once
#include <QString>
#include <QVariant>
#include <QWidget>
#include <initializer_list>
#include <utility>

class QLabel;

// One figure of a summary page: a 40 x 40 icon block (a line icon in the card's accent colour,
// or a short text when no icon can be drawn) and, to its right, a muted label above a large
// value. The look comes from the global style sheet through the object names "metricCard" and
// "metricIconBlock" and the label types "muted", "metricIcon" and "metricValue".
class MetricCard : public QWidget {
    Q_OBJECT
public:
    explicit MetricCard(const QString& label, const QString& value = QStringLiteral("0"),
                        const QString& accent_color = QStringLiteral("#4D73CC"),
                        const QString& icon_text = QString(), const QString& icon_name = QString(),
                        QWidget* parent = nullptr);

    // Shows `value`: text as given, numbers as their decimal text.
    void set_value(const QVariant& value);
    // Stores the colour and redraws the icon in it.
    void set_accent_color(const QString& color);

    QString label_text;
    QString accent_color;
    QString icon_text;
    QString icon_name;
    QLabel* icon_block = nullptr;  // null when built without icon name and icon text
    QLabel* label_widget = nullptr;
    QLabel* value_label = nullptr;

private:
    void _render_icon();
};

// Gives each card the colour of its theme token in the current theme, or the theme's "primary"
// where the theme lacks that token; a card keeps its accent when neither is there.
void apply_card_accents(std::initializer_list<std::pair<MetricCard*, const char*>> cards);
