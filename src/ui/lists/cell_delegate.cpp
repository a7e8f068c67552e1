#include "ui/lists/cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <utility>

struct CellDelegate::Laid {
    QTextLayout layout;
    int dy = 0;            // from the top of the text's room to the top of its line (the line may be
                           // taller than the room: the padding takes the rest, as in the style)
    int height = 0;        // of the line
    bool wider = false;    // the text runs past its room (no eliding asked for)
    bool covered = true;   // false: the style paints this text (wrapped to more than one line)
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

}  // namespace

CellDelegate::CellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

CellDelegate::~CellDelegate() = default;

QString CellDelegate::shown_text(const QString& text, const QFontMetrics&, int) const { return text; }

const CellDelegate::Laid* CellDelegate::laid(const QStyleOptionViewItem& opt, const QRect& room) const
{
    if (opt.font != _font) {
        _laid.clear();
        _font = opt.font;
    }
    const Qt::Alignment visual = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
    const bool wrap = opt.features & QStyleOptionViewItem::WrapText;
    Key key{opt.text, room.width(), room.height(),
            int(visual) | (int(opt.textElideMode) << 16) | (opt.direction == Qt::RightToLeft ? 1 << 20 : 0)
                | (wrap ? 1 << 21 : 0)};
    if (const Laid* hit = _laid.object(key))
        return hit;

    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    option.setTextDirection(opt.direction);
    option.setAlignment(visual);
    auto made = std::make_unique<Laid>();
    // What the style does: the text is laid out in the room, a line wider than the room is elided
    // there, the line is placed by the cell's vertical alignment and the shown text laid out again.
    QTextLayout whole(opt.text, opt.font);
    whole.setTextOption(option);
    lay_out(whole, room.width());
    const QSize size = whole.boundingRect().size().toSize();
    if (whole.lineCount() != 1) {
        made->covered = false;
    } else {
        const QString shown = whole.lineAt(0).naturalTextWidth() > room.width()
                                  ? opt.fontMetrics.elidedText(opt.text, opt.textElideMode, room.width())
                                  : opt.text;
        made->layout.setText(shown);
        made->layout.setFont(opt.font);
        made->layout.setTextOption(option);
        lay_out(made->layout, room.width());
        made->dy = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment, size, room).top() - room.top();
        made->height = size.height();
        made->wider = made->layout.lineCount() != 1 || made->layout.lineAt(0).naturalTextWidth() > room.width();
    }
    ++_made;
    const Laid* out = made.get();
    _laid.insert(std::move(key), made.release());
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

    // The cell without its text: background, the cell's rule, selection and hover as the style
    // draws them, and where the style puts the text (the cell less its padding and focus margin).
    QString text = std::exchange(opt.text, QString());
    const QStyleOptionViewItem::ViewItemFeatures features = opt.features;
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
    opt.text = shown_text(text, opt.fontMetrics, room.width());

    const bool plain = !(features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration))
                       && !(opt.state & QStyle::State_Editing) && !opt.text.contains(QChar::LineSeparator);
    const Laid* laid = plain && !opt.text.isEmpty() ? this->laid(opt, room) : nullptr;
    if (!plain || (laid && !laid->covered)) {
        opt.features = features;
        paint_by_style(painter, opt, index);
        return;
    }
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (!laid)
        return;

    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    QColor color;
    if (opt.state & QStyle::State_Selected) {
        const QVariant mark = index.data(Qt::ForegroundRole);
        color = mark.isValid() ? qvariant_cast<QBrush>(mark).color() : opt.palette.color(group, QPalette::HighlightedText);
    } else {
        color = opt.palette.color(group, QPalette::Text);
    }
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
