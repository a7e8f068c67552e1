#pragma once
#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <functional>
#include <utility>

#include "seals/seal_layout.h"
#include "seals/seal_room.h"
#include "ui/kit/testable.h"

class QDoubleSpinBox;
class QGraphicsScene;
class QGraphicsSimpleTextItem;
class QGraphicsView;
class QLabel;
class QPushButton;

// The company seal on the paper of the preview: draggable with the mouse, never off the paper.
// Its position is its top-left corner on the scene; scaling keeps that corner.
class SealItem : public QGraphicsPixmapItem {
public:
    explicit SealItem(const QPixmap& pixmap);
    void set_paper(const QRectF& paper) { _paper = paper; }
    // Width and height on the scene: the picture's size times the scale.
    std::pair<double, double> size_on_scene() const;
    // Called after every move (a drag or the dialog's own placement).
    std::function<void()> moved;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    QRectF _paper;   // null until set: no clamp
};

// "盖章定位": one page of a freshly generated contract or quotation PDF with the company seal on
// it; the user drags the seal onto the signature block and sets its width with the mouse wheel
// over the page or with the width box. What is shown is what is stamped: a caption the placement
// carries ("报价方签章处") follows the seal to where the stamp will print it, off the page's text.
//
//   SealPreviewDialog dialog(pdf_path, seal_path, seal_layout::placement_from_contract(contract), this);
//   if (dialog.exec() == QDialog::Accepted)
//       const seal_layout::SealPlacement placement = dialog.result_placement();   // centre + width share
//
// The constructor raises UserError when the PDF cannot be opened or has no page ("PDF 没有可用
// 页面"); the caller then finishes the document without the seal. A seal picture that is missing
// or unreadable is no error: nothing is drawn and the result carries the smallest width.
// The canvas is the page rendered at 1.5 pixels per point, origin top left; the result's centre
// is a share of the page, so it depends neither on the scale nor on the window. No file stays
// open while the dialog waits: the PDF is opened for each page shown.
class SealPreviewDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr double RENDER_SCALE = 1.5;
    static constexpr double PT_TO_MM = 25.4 / 72;
    static constexpr double MIN_WIDTH_MM = 10.0;
    static constexpr double MAX_WIDTH_MM = 120.0;
    static constexpr int VIEW_MARGIN = 24;
    static constexpr int INITIAL_WIDTH = 720;
    static constexpr int INITIAL_HEIGHT = 880;   // without a screen; else 90 % of the screen's height

    SealPreviewDialog(const QString& pdf_path, const QString& seal_path, const seal_layout::SealPlacement& placement,
                      QWidget* parent = nullptr);

    // The placement at the moment of the call: the seal's centre as shares of the page (origin
    // top left) and its width as a share of the page width, the other fields from the given
    // placement, normalised. Confirmed on a page the given scope does not stamp (page 1 of a
    // quotation stamped on its last page, say), the scope is that page alone: what is shown is
    // what is stamped. A remembered centre is drawn only on the pages of the scope.
    seal_layout::SealPlacement result_placement() const;

    int page_index() const { return _page_index; }
    int page_count() const { return _page_count; }
    SealItem* seal_item() const { return _seal_item; }
    QGraphicsView* view() const { return _view; }
    QDoubleSpinBox* width_spin() const { return _width_spin; }
    QLabel* page_label() const { return _page_label; }
    QPushButton* prev_button() const { return _prev_btn; }
    QPushButton* next_button() const { return _next_btn; }
    QPushButton* reset_button() const { return _reset_btn; }
    // The caption under the seal; none when the placement carries no text.
    QGraphicsSimpleTextItem* caption_item() const { return _caption_item; }
    const seal_layout::SealPlacement& working_placement() const { return _placement; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VNK_TESTABLE(SealPreviewDialog);
    // Shows another page (+1 or -1). A page that fails to render leaves the shown page, its index
    // and the buttons as they were and tells the user.
    void _step_page(int delta);
    // The seal's width on the page: as a share of the page width, and in millimetres.
    double _current_width_ratio() const;
    double _current_width_mm() const;
    void _build_ui();
    void _load_document();
    QPixmap _render_page(int index) const;
    void _show_page(int index);
    void _fit_view();
    void _apply_width_ratio(double ratio);
    void _place_seal();
    // Puts the caption where the stamp prints it for the seal's current box.
    void _place_caption();
    void _sync_width_spin();
    void _on_width_changed(double mm);
    void _reset_position();

    QString _pdf_path;
    QString _seal_path;
    seal_layout::SealPlacement _placement;
    int _page_count = 0;
    int _page_index = 0;
    QList<int> _scope_pages;   // the pages the placement's scope stamps
    double _page_w = 1.0;
    double _page_h = 1.0;
    QRectF _paper_rect;
    bool _page_shown = false;
    QGraphicsScene* _scene = nullptr;
    QGraphicsView* _view = nullptr;
    QPushButton* _prev_btn = nullptr;
    QLabel* _page_label = nullptr;
    QPushButton* _next_btn = nullptr;
    QDoubleSpinBox* _width_spin = nullptr;
    QPushButton* _reset_btn = nullptr;
    SealItem* _seal_item = nullptr;
    QGraphicsSimpleTextItem* _caption_item = nullptr;
    seal_room::PageInk _page_ink;   // what the shown page prints, to keep the caption off it
};
