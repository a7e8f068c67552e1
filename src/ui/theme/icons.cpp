#include "ui/theme/icons.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QStringDecoder>
#include <QSvgRenderer>

#include <algorithm>
#include <optional>

#include "platform/runtime_paths.h"
#include "ui/theme/styles.h"

namespace {

const QString FALLBACK_COLOR = QStringLiteral("#5C6675");

// Normalised name -> file text; a name whose file could not be read maps to nullopt, so a
// missing file is looked for once per process.
QHash<QString, std::optional<QString>>& source_cache()
{
    static QHash<QString, std::optional<QString>> cache;
    return cache;
}

// (name, size, colour) exactly as asked -> finished icon. A null colour and an empty colour
// are different keys.
QHash<QString, QIcon>& icon_cache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

QString cache_key(const QString& name, int size, const QString& color)
{
    const QString colour_part = color.isNull() ? QStringLiteral("\x01") : QStringLiteral("\x02") + color;
    return name + QLatin1Char('\x1f') + QString::number(size) + QLatin1Char('\x1f') + colour_part;
}

std::optional<QString> svg_source(const QString& normalized)
{
    auto& cache = source_cache();
    const auto it = cache.constFind(normalized);
    if (it != cache.constEnd())
        return it.value();
    std::optional<QString> text;
    QFile file(QDir(icon_dir()).filePath(normalized + QStringLiteral(".svg")));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        QString decoded = decode(bytes);
        // A file that is not UTF-8 text counts as unreadable.
        if (!decode.hasError())
            text = decoded;
    }
    cache.insert(normalized, text);
    return text;
}

// How an icon was asked for, by the cache key of the icon handed out (copies share it). Kept
// across clear_cache(): the buttons still show those icons after it.
struct Recipe {
    QString name;
    int size = 18;
    QString color;
    std::optional<QString> disabled_color;   // make_icon_with_disabled
};

QHash<qint64, Recipe>& recipes()
{
    static QHash<qint64, Recipe> known;
    return known;
}

// The colours an icon takes from the theme, in the order a colour is matched against them.
constexpr const char* FOLLOWED_TOKENS[] = {"on_surface_secondary", "on_surface", "on_surface_tertiary", "danger",
                                           "primary"};

// `color` as the theme `to` has it when `color` was one of the followed colours of `from`.
QString followed(const QString& color, const ThemeColors& from, const ThemeColors& to)
{
    if (color.isEmpty())
        return color;
    const QColor asked(color);
    for (const char* token : FOLLOWED_TOKENS) {
        const QString key = QLatin1String(token);
        if (QColor(from.value(key)) == asked)
            return to.value(key);
    }
    return color;
}

QString default_color()
{
    const QString c = theme_color(QStringLiteral("on_surface_secondary"));
    return c.isEmpty() ? FALLBACK_COLOR : c;
}

}  // namespace

QString icon_dir()
{
    return QDir(get_resource_base_dir()).filePath(QStringLiteral("resources/icons/tabler"));
}

QString normalize_icon_name(const QString& name)
{
    QString n = name.trimmed().toLower();
    n.replace(QLatin1Char('_'), QLatin1Char('-'));
    n.replace(QLatin1Char(' '), QLatin1Char('-'));
    return n;
}

QIcon make_icon(const QString& name, int size, const QString& color)
{
    const QString key = cache_key(name, size, color);
    auto& cache = icon_cache();
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd())
        return hit.value();

    const std::optional<QString> source = svg_source(normalize_icon_name(name));
    if (!source)
        return QIcon();
    QString svg = *source;
    svg.replace(QStringLiteral("currentColor"), color.isEmpty() ? default_color() : color);
    svg.replace(QStringLiteral("stroke-width=\"2\""),
                QStringLiteral("stroke-width=\"%1\"").arg(ICON_STROKE));

    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid())
        return QIcon();
    const int side = std::max(1, static_cast<int>(size * ICON_SUPERSAMPLE));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    pixmap.setDevicePixelRatio(ICON_SUPERSAMPLE);
    QIcon icon(pixmap);
    cache.insert(key, icon);
    recipes().insert(icon.cacheKey(), Recipe{name, size, color, std::nullopt});
    return icon;
}

QIcon make_icon_with_disabled(const QString& name, int size, const QString& color, const QString& disabled_color)
{
    QIcon icon = make_icon(name, size, color);   // a copy: the cached icon stays as it is
    const QIcon dim = make_icon(name, size, disabled_color);
    if (icon.isNull() || dim.isNull())
        return icon;
    icon.addPixmap(dim.pixmap(QSize(size, size), ICON_SUPERSAMPLE), QIcon::Disabled);
    recipes().insert(icon.cacheKey(), Recipe{name, size, color, disabled_color});
    return icon;
}

QPixmap make_pixmap(const QString& name, int size, const QString& color, double device_ratio)
{
    const int s = static_cast<int>(size * device_ratio);
    const QIcon icon = make_icon(name, s, color);
    if (icon.isNull())
        return QPixmap();
    return icon.pixmap(s, s);
}

void clear_cache() { icon_cache().clear(); }

int follow_theme_icons(QWidget* root, const QString& from)
{
    if (!root)
        return 0;
    const ThemeColors& old_colors = get_theme_colors(from);
    const ThemeColors& new_colors = get_theme_colors(current_theme_name());
    int changed = 0;
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    if (auto* self = qobject_cast<QAbstractButton*>(root))
        buttons.prepend(self);
    for (QAbstractButton* button : std::as_const(buttons)) {
        const auto known = recipes().constFind(button->icon().cacheKey());
        if (known == recipes().constEnd())
            continue;
        const Recipe recipe = known.value();
        const QString color = followed(recipe.color, old_colors, new_colors);
        const bool themed = recipe.color.isEmpty() || color != recipe.color;
        if (recipe.disabled_color) {
            const QString disabled = followed(*recipe.disabled_color, old_colors, new_colors);
            if (!themed && disabled == *recipe.disabled_color)
                continue;
            button->setIcon(make_icon_with_disabled(recipe.name, recipe.size, color, disabled));
        } else {
            if (!themed)
                continue;
            button->setIcon(make_icon(recipe.name, recipe.size, color));
        }
        ++changed;
    }
    return changed;
}
