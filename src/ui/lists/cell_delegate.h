#pragma once
#include <QCache>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include <utility>

#include "ui/kit/testable.h"

class QTextLayout;

// Paints the text cells of every list table as the style sheet draws them (background, hover,
// selection, alternate rows, the cell's rule and padding, the text aligned and elided at the
// right), but lays a cell's text out once for its text and room instead of at every paint: the
// style lays each cell's text out three times per paint, which was most of what a keystroke's
// repaint of a large table cost. The laid-out texts are kept by their own text, so a row whose
// content changed shows its new text at the next paint. A cell the cache does not cover (an icon,
// a check box, text of more than one line, an editor open over it, a picture of the view at more
// than one pixel a point) is painted by the style.
//
//   view->setItemDelegate(new CellDelegate(view));   // CrudTableView does this itself
//
// A cell with a text colour of its own ("未结清" in red, an overdue age, a count that differs)
// keeps it while its row is selected: the style sheet paints every selected text in one colour,
// so a selection for a merge hid which bills are unpaid.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CellDelegate(QObject* parent = nullptr);
    ~CellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // How many laid-out texts are kept (the cells of several screens of rows).
    static constexpr int LAID_TEXTS = 4096;

protected:
    // The text a cell shows in `room` pixels, before the style's eliding; the text itself here.
    virtual QString shown_text(const QString& text, const QFontMetrics& metrics, int room) const;
    // The cell of `opt` without its text, as the style draws it (from its bands of colour where it
    // can); `view_palette` is the view's, which a cell's own text colour leaves as it is.
    void paint_ground(QPainter* painter, const QStyleOptionViewItem& opt, const QPalette& view_palette) const;

private:
    VNK_TESTABLE(CellDelegate);

    struct Key {
        QString text;
        int width = 0;
        int height = 0;
        int align = 0;   // visual alignment, elide mode, direction, wrapping and the font's place in _fonts
        friend bool operator==(const Key& a, const Key& b) noexcept
        {
            return a.width == b.width && a.height == b.height && a.align == b.align && a.text == b.text;
        }
        friend size_t qHash(const Key& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.text, k.width, k.height, k.align);
        }
    };
    struct Laid;
    // A cell without its text, as the style draws it for one size and state (drawn once and kept
    // as the bands of colour it is made of), and where the style puts the text in it.
    struct GroundKey {
        int width = 0;
        int height = 0;
        int state = 0;
        int alternate = 0;
        qint64 palette = 0;
        friend bool operator==(const GroundKey& a, const GroundKey& b) noexcept
        {
            return a.width == b.width && a.height == b.height && a.state == b.state && a.alternate == b.alternate
                   && a.palette == b.palette;
        }
        friend size_t qHash(const GroundKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.width, k.height, k.state, k.alternate, k.palette);
        }
    };
    struct Ground;

    // The laid-out text of a cell, or nullptr when the style must paint it.
    const Laid* laid(const QStyleOptionViewItem& opt, const QRect& text_rect) const;
    // The ground of a cell of `opt`'s size and state in `palette` (its rect at the origin), made
    // when first asked.
    const Ground* ground(const QStyleOptionViewItem& opt, const QPalette& palette, const QStyle* style, qreal pixel_ratio) const;
    // Paints `ground` in the cell of `opt`: its bands, or through the style.
    static void fill_ground(QPainter* painter, const QStyleOptionViewItem& opt, const Ground& ground, const QStyle* style);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The texts laid out and kept, as shown (elided where they had to be).
    QStringList laid_texts() const;
    // How many of the grounds kept are bands of colour, and how many the style paints.
    std::pair<int, int> ground_kinds() const;
    // The whole cell through the style (a cell the cache does not cover).
    void paint_by_style(QPainter* painter, QStyleOptionViewItem& opt, const QModelIndex& index) const;

    // A cell painted again the same way (its text laid out, its ground, its text colour) is a copy
    // of the picture of its first repaint: the text's glyphs, blended pixel by pixel, were most
    // of what painting a screen of rows again cost (a search taken back, the list shown again).
    // The picture is made at the second paint of a cell, so a list shown once costs nothing more.
    struct PictureKey {
        quint64 laid = 0;     // serial of the laid-out text
        quint64 ground = 0;   // serial of the ground
        QRgb color = 0;       // of the text
        QRgb under = 0;       // the view's background where the ground leaves the cell clear
        friend bool operator==(const PictureKey& a, const PictureKey& b) noexcept
        {
            return a.laid == b.laid && a.ground == b.ground && a.color == b.color && a.under == b.under;
        }
        friend size_t qHash(const PictureKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.laid, k.ground, k.color, k.under);
        }
    };
    // Paints the cell of `opt` from its picture, making it at the cell's second paint; false when
    // the painter cannot take a copy as it is (a transformation, an opacity), the view's
    // background under the cell (in `palette`, the view's) is no plain colour, or it is the
    // cell's first paint.
    bool paint_picture(QPainter* painter, const QStyleOptionViewItem& opt, const QPalette& palette, const Ground& ground,
                       const Laid& laid, QPoint text_at, const QColor& color) const;
    // A cell shown without its picture, whose picture is made once the window has nothing else
    // to do: the next paint of the cell (the list shown again after a search, a hover, a
    // selection) is then a copy.
    struct Pending {
        PictureKey key;
        Key laid;
        GroundKey ground;
        QSize size;
        QPoint text_at;   // from the cell's top left
        int hints = 0;    // the painter's render hints
    };
    struct Pictures;
    static Pictures& pictures();
    // The picture of a cell of `size`: its ground, then its text at `text_at`.
    static QImage picture_of(QSize size, const Ground& ground, const Laid& laid, QPoint text_at, QColor color, QRgb under,
                             QPainter::RenderHints hints);
    static void keep_picture(const PictureKey& key, QImage picture);
    void queue_picture(const PictureKey& key, const Laid& laid, const Ground& ground, QSize size, QPoint text_at,
                       int hints) const;
    // Makes pictures of the cells queued for a moment, then gives the window back.
    void make_queued_pictures();

    mutable QCache<Key, Laid> _laid{LAID_TEXTS};
    mutable QCache<GroundKey, Ground> _grounds{256};
    mutable QPointer<QWidget> _watched;   // the view whose style changes drop the grounds
    mutable QPointer<QWidget> _watched_port;   // its rows' area, whose paints are counted
    quint64 _frame = 0;                         // paints of the rows' area so far
    mutable quint64 _pictures_frame = 0;        // the paint the pictures below were made in
    mutable int _pictures_made = 0;
    mutable QList<Pending> _pending;   // oldest first
    mutable QTimer _pending_timer;
    mutable QList<QFont> _fonts;   // the fonts of the laid-out texts (a bold cell beside plain ones)
    mutable int _made = 0;   // texts laid out so far (read by the tests)
};
