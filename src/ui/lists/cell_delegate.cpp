#include "ui/lists/cell_delegate.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QSet>
#include <QTextLayout>

#include <cmath>
#include <utility>

struct CellDelegate::Laid {
    quint64 serial = 0;    // never given twice (a picture of the cell is kept by it)
    Key key;               // its key in the cache
    QTextLayout layout;
    int dy = 0;            // from the top of the text's room to the top of its line (the line may be
                           // taller than the room: the padding takes the rest, as in the style)
    int height = 0;        // of the line
    bool wider = false;    // the text runs past its room (no eliding asked for)
    bool covered = true;   // false: the style paints this text (wrapped to more than one line)
};

struct CellDelegate::Ground {
    struct Band {
        int top = 0;
        int height = 0;
        QColor color;
    };
    // What the style draws, as rows of one colour across the cell (its background and the rule's
    // lines); empty with `banded` false when it draws anything else, which the style then paints.
    QList<Band> bands;
    bool banded = false;
    bool opaque = false;   // banded, and the bands cover the whole cell
    quint64 serial = 0;    // never given twice
    GroundKey key;         // its key in the cache
    QRect room;   // where the text goes (the cell less its padding and focus margin)
};

namespace {

// The text laid out as the style lays out a cell's text: lines of the room's width, one under the
// other (more than one only where the view wraps its texts; the style paints those).
void lay_out(QTextLayout& layout, int width)
{
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
}

quint64 next_serial()
{
    static quint64 last = 0;
    return ++last;
}

// The pictures of cells painted again, of every list table: a few screens of cells.
constexpr int PICTURE_BYTES = 32 << 20;
// The cells painted once whose picture would be made at their next paint.
constexpr qsizetype SEEN_CELLS = 1 << 16;
// How far from a corner of a view the frame's rounded edge may reach, in pixels.
constexpr int CORNER = 16;
// Making a picture costs about twice painting the cell as it is: a screen of cells painted
// again all at once (a search taken back shows the whole list again) makes at most this many in
// one paint of the view, the others at a later one.
constexpr int PICTURES_A_FRAME = 40;
// The cells shown without their pictures whose pictures wait for a quiet moment: a few screens.
constexpr qsizetype PENDING_CELLS = 1024;
// A quiet moment: this long after the last paint of the rows, and then in turns of this long,
// short beside a keystroke's answer: a key pressed while a turn runs waits for its end, and a
// turn may come again before the key's answer is painted.
constexpr int PENDING_WAIT_MS = 40;
constexpr qint64 PENDING_TURN_NS = 500'000;

// Pixels per point of what `painter` paints on. A widget's paint is painted on its window's
// picture, which knows its ratio at once: the widget asks its window and screen, at every cell.
qreal pixel_ratio(const QPainter* painter)
{
    const QPaintEngine* engine = painter->paintEngine();
    const QPaintDevice* device = engine && engine->paintDevice() ? engine->paintDevice() : painter->device();
    return device ? device->devicePixelRatioF() : 1.0;
}

// A cell whose ground the style draws of its size and state alone (no picture, no editor open
// over it, no background of its own), as bands of colour can stand for it.
bool plain_ground(const QStyleOptionViewItem& opt)
{
    return !(opt.features & QStyleOptionViewItem::HasDecoration) && !(opt.state & QStyle::State_Editing)
           && opt.backgroundBrush.style() == Qt::NoBrush;
}

}  // namespace

CellDelegate::CellDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    _pending_timer.setSingleShot(true);
    connect(&_pending_timer, &QTimer::timeout, this, [this] { make_queued_pictures(); });
}

CellDelegate::~CellDelegate() = default;

QString CellDelegate::shown_text(const QString& text, const QFontMetrics&, int) const { return text; }

const CellDelegate::Laid* CellDelegate::laid(const QStyleOptionViewItem& opt, const QRect& room) const
{
    qsizetype font = _fonts.indexOf(opt.font);
    if (font < 0) {
        if (_fonts.size() >= 16) {   // fonts changed (a new size or theme): start again
            _fonts.clear();
            _laid.clear();
        }
        font = _fonts.size();
        _fonts.append(opt.font);
    }
    const Qt::Alignment visual = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
    const bool wrap = opt.features & QStyleOptionViewItem::WrapText;
    Key key{opt.text, room.width(), room.height(),
            int(visual) | (int(opt.textElideMode) << 16) | (opt.direction == Qt::RightToLeft ? 1 << 20 : 0)
                | (wrap ? 1 << 21 : 0) | int(font << 22)};
    if (const Laid* hit = _laid.object(key))
        return hit;

    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    option.setTextDirection(opt.direction);
    option.setAlignment(visual);
    auto made = std::make_unique<Laid>();
    made->serial = next_serial();
    made->key = key;
    // What the style does: the text is laid out in the room, a line wider than the room is elided
    // there, the line is placed by the cell's vertical alignment and the shown text laid out again.
    // Most texts fit: their first layout is the one kept, so a cell's text is shaped once.
    QTextLayout& layout = made->layout;
    layout.setText(opt.text);
    layout.setFont(opt.font);
    layout.setTextOption(option);
    // Kept with its shaped glyphs: without them every paint shapes the text again, which was
    // most of what painting a screen of rows still cost.
    layout.setCacheEnabled(true);
    lay_out(layout, room.width());
    const QSize size = layout.boundingRect().size().toSize();
    if (layout.lineCount() != 1) {
        made->covered = false;   // the style paints it
        layout.setText(QString());
    } else {
        if (layout.lineAt(0).naturalTextWidth() > room.width()) {
            layout.setText(opt.fontMetrics.elidedText(opt.text, opt.textElideMode, room.width()));
            lay_out(layout, room.width());
        }
        made->dy = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment, size, room).top() - room.top();
        made->height = size.height();
        made->wider = made->layout.lineCount() != 1 || made->layout.lineAt(0).naturalTextWidth() > room.width();
    }
    ++_made;
    const Laid* out = made.get();
    _laid.insert(std::move(key), made.release());
    return out;
}

const CellDelegate::Ground* CellDelegate::ground(const QStyleOptionViewItem& opt, const QPalette& palette, const QStyle* style,
                                                 qreal pixel_ratio) const
{
    if (opt.widget && opt.widget != _watched) {
        auto* self = const_cast<CellDelegate*>(this);
        if (_watched)
            _watched->removeEventFilter(self);
        if (_watched_port)
            _watched_port->removeEventFilter(self);
        _watched = const_cast<QWidget*>(opt.widget);
        _watched->installEventFilter(self);
        // Each paint of the view's rows is a frame (see paint_picture).
        if (auto* area = qobject_cast<QAbstractScrollArea*>(_watched.data())) {
            _watched_port = area->viewport();
            _watched_port->installEventFilter(self);
        }
        _grounds.clear();
    }
    GroundKey key{opt.rect.width(), opt.rect.height(), int(opt.state),
                  int(opt.features & QStyleOptionViewItem::Alternate) | (int(opt.viewItemPosition) << 8)
                      | (opt.direction == Qt::RightToLeft ? 1 << 12 : 0) | (pixel_ratio == 1.0 ? 0 : 1 << 13),
                  palette.cacheKey()};
    if (const Ground* hit = _grounds.object(key))
        return hit;
    auto made = std::make_unique<Ground>();
    made->serial = next_serial();
    made->key = key;
    QStyleOptionViewItem at_origin = opt;
    at_origin.rect.moveTo(0, 0);
    at_origin.palette = palette;
    // Drawn once on transparency and read back: a cell of whole rows of one colour each is kept
    // as those rows (the cells of the list tables are: a fill and the rule's bottom line). At
    // another pixel ratio than 1 the style draws every cell itself.
    made->banded = pixel_ratio == 1.0 && !at_origin.rect.isEmpty();
    if (made->banded) {
        QImage drawn(at_origin.rect.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        {
            QPainter on(&drawn);
            style->drawControl(QStyle::CE_ItemViewItem, &at_origin, &on, opt.widget);
        }
        for (int y = 0; y < drawn.height() && made->banded; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            const QRgb first = line[0];
            for (int x = 1; x < drawn.width(); ++x)
                if (line[x] != first) {
                    made->banded = false;
                    break;
                }
            if (!made->banded || qAlpha(first) == 0)
                continue;
            if (qAlpha(first) != 255) {
                made->banded = false;   // translucent colours would not come back exactly
                break;
            }
            const QColor color = QColor::fromRgb(first);
            if (!made->bands.isEmpty() && made->bands.last().color == color
                && made->bands.last().top + made->bands.last().height == y)
                ++made->bands.last().height;
            else
                made->bands.append({y, 1, color});
        }
        if (!made->banded)
            made->bands.clear();
        int covered = 0;
        for (const Ground::Band& band : std::as_const(made->bands))
            covered += band.height;
        made->opaque = made->banded && covered == drawn.height();
    }
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    made->room = style->subElementRect(QStyle::SE_ItemViewItemText, &at_origin, opt.widget).adjusted(margin, 0, -margin, 0);
    const Ground* out = made.get();
    _grounds.insert(key, made.release());
    return out;
}

bool CellDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The rows' area is no editor: only its paints are counted.
    if (_watched_port && watched == _watched_port.data()) {
        if (event->type() == QEvent::Paint)
            ++_frame;
        return false;
    }
    // The base class watches the editors it opened; the view is only looked at here.
    if (!_watched || watched != _watched.data())
        return QStyledItemDelegate::eventFilter(watched, event);
    // A new style sheet, palette or direction draws cells anew.
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::LayoutDirectionChange:
        _grounds.clear();
        break;
    default:
        break;
    }
    return false;
}

std::pair<int, int> CellDelegate::ground_kinds() const
{
    std::pair<int, int> out{0, 0};
    for (const GroundKey& k : _grounds.keys())
        if (const Ground* g = _grounds.object(k))
            ++(g->banded ? out.first : out.second);
    return out;
}

QStringList CellDelegate::laid_texts() const
{
    QStringList out;
    for (const Key& k : _laid.keys())
        if (const Laid* l = _laid.object(k); l && l->covered)
            out << l->layout.text();
    return out;
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    const QStyleOptionViewItem::ViewItemFeatures features = opt.features;
    const qreal ratio = pixel_ratio(painter);
    const bool plain = !(features & QStyleOptionViewItem::HasCheckIndicator) && plain_ground(opt) && ratio == 1.0;
    if (!plain) {
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
        opt.text = shown_text(opt.text, opt.fontMetrics, room);
        paint_by_style(painter, opt, index);
        return;
    }
    // The cell without its text: background, the cell's rule, selection and hover as the style
    // draws them, and where the style puts the text (the cell less its padding and focus margin).
    QString text = std::exchange(opt.text, QString());
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    // The ground is drawn in the view's palette: a cell's own text colour (which the option's
    // palette then carries, a new one per cell) changes nothing of it, and would make a new
    // ground for every such cell at every paint.
    const Ground* ground = this->ground(opt, option.palette, style, ratio);
    const QRect room = ground->room.translated(opt.rect.topLeft());
    opt.text = shown_text(text, opt.fontMetrics, room.width());
    const Laid* laid = opt.text.isEmpty() || opt.text.contains(QChar::LineSeparator) ? nullptr : this->laid(opt, room);
    if (!opt.text.isEmpty() && (!laid || !laid->covered)) {
        opt.features = features;
        paint_by_style(painter, opt, index);
        return;
    }
    QColor color;
    if (laid) {
        QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        if (opt.state & QStyle::State_Selected) {
            const QVariant mark = index.data(Qt::ForegroundRole);
            color = mark.isValid() ? qvariant_cast<QBrush>(mark).color() : opt.palette.color(group, QPalette::HighlightedText);
        } else {
            color = opt.palette.color(group, QPalette::Text);
        }
        if (ground->banded
            && paint_picture(painter, opt, option.palette, *ground, *laid, QPoint(room.x(), room.y() + laid->dy), color))
            return;
    }
    fill_ground(painter, opt, *ground, style);
    if (!laid)
        return;

    const QPointF at(room.x(), room.y() + laid->dy);
    // The style keeps a cell's text inside the cell.
    if (laid->wider || at.y() < opt.rect.top() || at.y() + laid->height > opt.rect.bottom() + 1) {
        painter->save();
        painter->setClipRect(opt.rect, Qt::IntersectClip);
        painter->setPen(color);
        laid->layout.draw(painter, at);
        painter->restore();
        return;
    }
    const QPen pen = painter->pen();
    painter->setPen(color);
    laid->layout.draw(painter, at);
    painter->setPen(pen);
}

void CellDelegate::fill_ground(QPainter* painter, const QStyleOptionViewItem& opt, const Ground& ground, const QStyle* style)
{
    if (!ground.banded) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }
    for (const Ground::Band& band : ground.bands)
        painter->fillRect(QRect(opt.rect.x(), opt.rect.y() + band.top, opt.rect.width(), band.height), band.color);
}

void CellDelegate::paint_ground(QPainter* painter, const QStyleOptionViewItem& option, const QPalette& view_palette) const
{
    QStyleOptionViewItem opt = option;
    opt.text.clear();
    opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    if (!plain_ground(opt)) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }
    fill_ground(painter, opt, *ground(opt, view_palette, style, pixel_ratio(painter)), style);
}

// The pictures of the cells of every list table, and the cells painted once whose picture
// would be made at their next paint.
struct CellDelegate::Pictures {
    QCache<PictureKey, QImage> made{PICTURE_BYTES};
    QSet<PictureKey> seen;
};

CellDelegate::Pictures& CellDelegate::pictures()
{
    static Pictures all;
    return all;
}

QImage CellDelegate::picture_of(QSize size, const Ground& ground, const Laid& laid, QPoint text_at, QColor color,
                                QRgb under, QPainter::RenderHints hints)
{
    // The cell as the paint draws it: its ground, then its text (kept inside the cell). Opaque
    // (the bands cover it, or the view's plain background under them), so without an alpha
    // channel: a copy of it is then a copy of its lines, not a blend of every pixel.
    QImage picture(size, QImage::Format_RGB32);
    if (!ground.opaque)
        picture.fill(QColor::fromRgba(under));
    QPainter on(&picture);
    on.setRenderHints(hints);
    for (const Ground::Band& band : ground.bands)
        on.fillRect(QRect(0, band.top, size.width(), band.height), band.color);
    on.setPen(color);
    laid.layout.draw(&on, text_at);
    return picture;
}

void CellDelegate::keep_picture(const PictureKey& key, QImage picture)
{
    const qsizetype bytes = picture.sizeInBytes();
    if (bytes < PICTURE_BYTES)
        pictures().made.insert(key, new QImage(std::move(picture)), int(bytes));
}

void CellDelegate::queue_picture(const PictureKey& key, const Laid& laid, const Ground& ground, QSize size,
                                 QPoint text_at, int hints) const
{
    if (_pending.size() >= PENDING_CELLS)
        _pending.removeFirst();
    _pending.append({key, laid.key, ground.key, size, text_at, hints});
    // Waits for the rows' paints to pause (a scroll, a search being typed paints them again).
    _pending_timer.start(PENDING_WAIT_MS);
}

void CellDelegate::make_queued_pictures()
{
    QElapsedTimer turn;
    turn.start();
    Pictures& all = pictures();
    // The newest first: the cells shown now.
    while (!_pending.isEmpty() && turn.nsecsElapsed() < PENDING_TURN_NS) {
        const Pending p = _pending.takeLast();
        if (all.made.contains(p.key))
            continue;
        const Laid* laid = _laid.object(p.laid);
        const Ground* ground = _grounds.object(p.ground);
        if (!laid || laid->serial != p.key.laid || !ground || ground->serial != p.key.ground)
            continue;   // laid out or drawn anew since: its cell has another picture now
        all.seen.remove(p.key);
        keep_picture(p.key, picture_of(p.size, *ground, *laid, p.text_at, QColor::fromRgba(p.key.color), p.key.under,
                                       QPainter::RenderHints(p.hints)));
    }
    if (!_pending.isEmpty())
        _pending_timer.start(0);
}

bool CellDelegate::paint_picture(QPainter* painter, const QStyleOptionViewItem& opt, const QPalette& palette,
                                 const Ground& ground, const Laid& laid, QPoint text_at, const QColor& color) const
{
    const QRect& cell = opt.rect;
    // A copy lands pixel for pixel only where the painter moves by whole pixels and paints as is.
    const QTransform moved = painter->deviceTransform();
    if (cell.isEmpty() || painter->opacity() != 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || moved.type() > QTransform::TxTranslate || moved.dx() != std::floor(moved.dx())
        || moved.dy() != std::floor(moved.dy()))
        return false;
    // Where the ground leaves the cell clear, the view's background shows, painted before the
    // cells: its base colour, or on an alternate row the alternate one; the picture holds it.
    // Near the corners of the view the frame's rounded edge shows instead: cells there are
    // painted as they are.
    QRgb under = 0;
    if (!ground.opaque) {
        const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
        if (!view)
            return false;
        const QBrush& brush =
            palette.brush(opt.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase : QPalette::Base);
        if (brush.style() != Qt::SolidPattern || !brush.isOpaque())
            return false;
        const QRect all = view->viewport()->rect();
        for (const QPoint corner : {all.topLeft(), all.topRight(), all.bottomLeft(), all.bottomRight()})
            if (cell.intersects(QRect(corner - QPoint(CORNER, CORNER), QSize(2 * CORNER + 1, 2 * CORNER + 1))))
                return false;
        under = brush.color().rgba();
    }
    Pictures& all = pictures();
    const PictureKey key{laid.serial, ground.serial, color.rgba(), under};
    if (const QImage* picture = all.made.object(key)) {
        painter->drawImage(cell.topLeft(), *picture);
        return true;
    }
    const auto later = [&] {
        queue_picture(key, laid, ground, cell.size(), text_at - cell.topLeft(), int(painter->renderHints()));
        return false;
    };
    if (!all.seen.contains(key)) {
        if (all.seen.size() >= SEEN_CELLS)
            all.seen.clear();
        all.seen.insert(key);
        return later();
    }
    if (_pictures_frame != _frame) {
        _pictures_frame = _frame;
        _pictures_made = 0;
    }
    if (_pictures_made >= PICTURES_A_FRAME)
        return later();   // still seen: its picture comes at a quiet moment or at its next paint
    ++_pictures_made;
    all.seen.remove(key);
    QImage picture = picture_of(cell.size(), ground, laid, text_at - cell.topLeft(), color, under, painter->renderHints());
    painter->drawImage(cell.topLeft(), picture);
    keep_picture(key, std::move(picture));
    return true;
}

void CellDelegate::paint_by_style(QPainter* painter, QStyleOptionViewItem& opt, const QModelIndex& index) const
{
    const QWidget* view = opt.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QVariant mark = opt.state & QStyle::State_Selected ? index.data(Qt::ForegroundRole) : QVariant();
    if (!mark.isValid()) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
        return;
    }
    // The style draws the cell without its text, which is then written in the cell's colour
    // where the style would have put it.
    const QString text = std::exchange(opt.text, QString());
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
    painter->save();
    painter->setPen(qvariant_cast<QBrush>(mark).color());
    painter->setFont(opt.font);
    painter->drawText(area, int(opt.displayAlignment), opt.fontMetrics.elidedText(text, opt.textElideMode, area.width()));
    painter->restore();
}
