#pragma once
#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items left to right and starts a new row when the next one does not fit. Every
// item keeps exactly its size hint, the minimum width is that of the widest item (not the sum),
// and the height follows the width, so a row of amounts wraps instead of being squeezed.
class FlowLayout : public QLayout {
public:
    // Gaps below zero come from the style (or the parent layout's spacing).
    explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int hspacing = -1, int vspacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    // The width that holds every item on one row (their size hints and the gaps between them).
    int one_row_width() const;

    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    int _style_spacing(QStyle::PixelMetric metric) const;
    int _do_layout(const QRect& rect, bool test_only) const;

    QList<QLayoutItem*> _items;
    int _hspacing;
    int _vspacing;
};

// Gives the container of a FlowLayout a policy under which a box layout around it hands it the
// height the flow needs (height-for-width on, vertical Minimum). Returns `widget`.
QWidget* keep_height_for_width(QWidget* widget);
// The same for a container on a page with a height of its own (a page of the window, a pane):
// the box or grid layout around it gives it the rows it wraps to at the width it gets, and the
// page's least height counts those rows at that width (its least height follows its width), never
// the stack of one item a row that the narrowest width would need; so a row that wraps on a
// laptop's window never squeezes the widgets beside it, and the page scrolls instead where the
// window is too short. Returns `widget`.
QWidget* wrap_within_page(QWidget* widget);
