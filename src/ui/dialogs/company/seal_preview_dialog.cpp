#include "ui/dialogs/company/seal_preview_dialog.h"

#include <QCursor>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/guard.h"
#include "base/image_guard.h"
#include "base/prompt.h"
#include "pdf/steps/image_pdf.h"
#include "seals/seal_picture.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcSealPreviewDialog, "seal_preview_dialog")

namespace {

QString open_error_text(QPdfDocument::Error error, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("找不到PDF文件：%1").arg(name);
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("PDF文件已加密，无法预览：%1").arg(name);
    default:
        return QStringLiteral("无法读取PDF文件，文件可能已损坏：%1").arg(name);
    }
}

// Opens the PDF for one use; raises UserError when it cannot be read.
void open_pdf(QPdfDocument& document, const QString& path)
{
    const QPdfDocument::Error error = document.load(path);
    if (error != QPdfDocument::Error::None) {
        document.close();
        throw UserError(open_error_text(error, path));
    }
}

}  // namespace

// ---- SealItem ----------------------------------------------------------------------------

SealItem::SealItem(const QPixmap& pixmap) : QGraphicsPixmapItem(pixmap)
{
    setFlag(ItemIsMovable, true);
    setFlag(ItemSendsGeometryChanges, true);
    setTransformationMode(Qt::SmoothTransformation);
    // A seal is mostly transparent (a ring): the whole square is where it can be grabbed.
    setShapeMode(BoundingRectShape);
    setCursor(Qt::OpenHandCursor);
}

std::pair<double, double> SealItem::size_on_scene() const
{
    const QRectF r = boundingRect();
    return {r.width() * scale(), r.height() * scale()};
}

QVariant SealItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && !_paper.isNull()) {
        const auto [w, h] = size_on_scene();
        const double max_x = std::max(0.0, _paper.width() - w);
        const double max_y = std::max(0.0, _paper.height() - h);
        const QPointF p = value.toPointF();
        return QPointF(std::min(std::max(p.x(), 0.0), max_x), std::min(std::max(p.y(), 0.0), max_y));
    }
    if (change == ItemPositionHasChanged && moved)
        moved();
    return QGraphicsPixmapItem::itemChange(change, value);
}

// ---- SealPreviewDialog -------------------------------------------------------------------

SealPreviewDialog::SealPreviewDialog(const QString& pdf_path, const QString& seal_path,
                                     const seal_layout::SealPlacement& placement, QWidget* parent)
    : QDialog(parent), _pdf_path(pdf_path), _seal_path(seal_path), _placement(placement.normalized())
{
    setWindowTitle(QStringLiteral("盖章定位"));
    setModal(true);
    // Nine tenths of the screen's height, so the page is drawn large enough to aim at (well over
    // half the screen's height) while "确认盖章" stays reachable on a laptop; as wide as the page
    // at that height needs.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, INITIAL_WIDTH, INITIAL_HEIGHT * 10 / 9);
    const int height = room.height() * 9 / 10;
    resize(std::min(room.width() * 9 / 10, std::max(INITIAL_WIDTH, height * 72 / 100)), height);
    _build_ui();
    _load_document();
}

void SealPreviewDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(10);

    auto* tip = new QLabel(QStringLiteral("拖动印章到落款位置，滚轮缩放印章大小；确认后这份文档立即盖章。"));
    tip->setWordWrap(true);
    root->addWidget(tip);

    _scene = new QGraphicsScene(this);
    _view = new QGraphicsView(_scene);
    _view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    _view->setAlignment(Qt::AlignCenter);
    _view->setDragMode(QGraphicsView::NoDrag);
    // The paper is white: a grey desk around it shows where the page ends.
    _view->setBackgroundBrush(QColor(theme_color(QStringLiteral("border_strong"))));
    // The page is always fitted into the view: nothing to scroll, so the wheel reaches the dialog.
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(_view, 1);
    // Fitted whenever the view's viewport changes size (after the layout gave the view its room).
    _view->viewport()->installEventFilter(this);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    _prev_btn = new QPushButton(QStringLiteral("上一页"));
    _page_label = new QLabel(QStringLiteral("第 1 / 1 页"));
    _page_label->setMinimumWidth(90);
    _page_label->setAlignment(Qt::AlignCenter);
    _next_btn = new QPushButton(QStringLiteral("下一页"));
    connect(_prev_btn, &QPushButton::clicked, this, [this] { _step_page(-1); });
    connect(_next_btn, &QPushButton::clicked, this, [this] { _step_page(+1); });
    bar->addWidget(_prev_btn);
    bar->addWidget(_page_label);
    bar->addWidget(_next_btn);
    bar->addSpacing(16);
    bar->addWidget(new QLabel(QStringLiteral("印章宽")));
    _width_spin = new QDoubleSpinBox;
    _width_spin->setRange(MIN_WIDTH_MM, MAX_WIDTH_MM);
    _width_spin->setDecimals(0);
    _width_spin->setSuffix(QStringLiteral(" mm"));
    _width_spin->setSingleStep(1);
    connect(_width_spin, &QDoubleSpinBox::valueChanged, this, &SealPreviewDialog::_on_width_changed);
    bar->addWidget(_width_spin);
    _reset_btn = new QPushButton(QStringLiteral("重置位置"));
    connect(_reset_btn, &QPushButton::clicked, this, &SealPreviewDialog::_reset_position);
    bar->addWidget(_reset_btn);
    bar->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(cancel);
    QPushButton* confirm = typed_button(QStringLiteral("确认盖章"), "primary");
    confirm->setDefault(true);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(confirm);
    root->addLayout(bar);
}

void SealPreviewDialog::_load_document()
{
    {
        QPdfDocument document;
        open_pdf(document, _pdf_path);
        _page_count = document.pageCount();
        document.close();
    }
    if (_page_count <= 0)
        throw UserError(QStringLiteral("PDF 没有可用页面"));
    _scope_pages = seal_layout::resolve_pages(_page_count, _placement.pages);
    _show_page(_scope_pages.isEmpty() ? _page_count - 1 : _scope_pages.first());
}

QPixmap SealPreviewDialog::_render_page(int index) const
{
    QPdfDocument document;
    open_pdf(document, _pdf_path);
    struct Closer {
        QPdfDocument& d;
        ~Closer() { d.close(); }
    } closer{document};
    if (index < 0 || index >= document.pageCount())
        throw UserError(QStringLiteral("PDF 第 %1 页不存在").arg(index + 1));
    const QSizeF points = document.pagePointSize(index);
    const QSize pixels(int(std::ceil(points.width() * RENDER_SCALE)), int(std::ceil(points.height() * RENDER_SCALE)));
    if (!image_guard::pixels_allowed(pixels.width(), pixels.height()))
        throw UserError(QStringLiteral("PDF 第 %1 页尺寸异常，无法预览").arg(index + 1));
    const QImage page = image_pdf::render_page_on_white(document, index, pixels);
    if (page.isNull())
        throw UserError(QStringLiteral("PDF 第 %1 页无法显示").arg(index + 1));
    return QPixmap::fromImage(page);
}

void SealPreviewDialog::_show_page(int index)
{
    const int target = std::clamp(index, 0, std::max(_page_count - 1, 0));
    // Rendered first: a page that fails leaves everything on screen, the index included.
    const QPixmap page = _render_page(target);
    _page_index = target;

    _scene->clear();
    _seal_item = nullptr;
    _caption_item = nullptr;
    auto* paper = _scene->addPixmap(page);
    paper->setZValue(0);
    _page_w = page.width();
    _page_h = page.height();
    _paper_rect = QRectF(0, 0, _page_w, _page_h);
    _page_ink = seal_room::PageInk(page.toImage(), _paper_rect.size() / RENDER_SCALE, RENDER_SCALE);
    _page_shown = true;

    const auto seal = image_guard::load_image(_seal_path);
    if (!seal.ok())
        qCWarning(lcSealPreviewDialog) << "seal picture not shown:" << _seal_path << seal.error;
    // Shown as it will be stamped: a white ground lets the page through.
    _seal_item = new SealItem(seal.ok() ? QPixmap::fromImage(seal_picture::white_to_transparent(seal.image)) : QPixmap());
    _seal_item->set_paper(_paper_rect);
    _seal_item->setZValue(1);
    _scene->addItem(_seal_item);
    // The caption lies under the seal, as the stamp prints it first and the seal over it.
    if (const QString text = _placement.text.value_or(QString()); !text.isEmpty()) {
        QFont font = seal_room::caption_font();
        font.setPixelSize(qRound(seal_room::CAPTION_SIZE_PT * RENDER_SCALE));
        _caption_item = _scene->addSimpleText(text, font);
        _caption_item->setZValue(0.5);
        _seal_item->moved = [this] { _place_caption(); };
    }

    _apply_width_ratio(_placement.width_ratio);
    _place_seal();
    _fit_view();

    _page_label->setText(QStringLiteral("第 %1 / %2 页").arg(_page_index + 1).arg(_page_count));
    _prev_btn->setEnabled(_page_index > 0);
    _next_btn->setEnabled(_page_index < _page_count - 1);
}

void SealPreviewDialog::_step_page(int delta)
{
    guarded("SealPreviewDialog::_step_page", [&] {
        try {
            _show_page(_page_index + delta);
        } catch (const std::exception& e) {
            qCWarning(lcSealPreviewDialog) << "page step failed:" << error_message(e);
            prompt().message(this, Prompt::Icon::Warning, QStringLiteral("翻页失败"),
                             QStringLiteral("这一页没能显示：") + user_error_text(e));
        }
    });
}

void SealPreviewDialog::_fit_view()
{
    const QRectF area = _paper_rect.adjusted(-VIEW_MARGIN, -VIEW_MARGIN, VIEW_MARGIN, VIEW_MARGIN);
    _scene->setSceneRect(area);
    _view->fitInView(area, Qt::KeepAspectRatio);
}

void SealPreviewDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (_page_shown)
        _fit_view();
}

bool SealPreviewDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view->viewport() && event->type() == QEvent::Resize && _page_shown)
        _fit_view();
    return QDialog::eventFilter(watched, event);
}

void SealPreviewDialog::wheelEvent(QWheelEvent* event)
{
    // Only a wheel over the page sizes the seal. A notch over another widget reaches the dialog
    // too when that widget leaves it (a width box without the focus, a button, a label): it
    // changes nothing, or the width would change under a box the user never went into.
    QWidget* under = childAt(event->position().toPoint());
    if (!under || !(under == _view || _view->isAncestorOf(under))) {
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    _width_spin->setValue(_width_spin->value() + (delta > 0 ? 1.0 : -1.0));
    event->accept();
}

void SealPreviewDialog::_apply_width_ratio(double ratio)
{
    const double picture_w = _seal_item->pixmap().width();
    if (picture_w <= 0)
        return;
    _seal_item->setScale(_page_w * std::max(0.01, ratio) / picture_w);
}

double SealPreviewDialog::_current_width_ratio() const
{
    if (_page_w == 0)
        return seal_layout::DEFAULT_WIDTH_RATIO;
    return _seal_item->size_on_scene().first / _page_w;
}

double SealPreviewDialog::_current_width_mm() const
{
    return _current_width_ratio() * (_page_w / RENDER_SCALE) * PT_TO_MM;
}

void SealPreviewDialog::_sync_width_spin()
{
    const QSignalBlocker block(_width_spin);
    _width_spin->setValue(round_half_even(_current_width_mm()));
}

void SealPreviewDialog::_place_seal()
{
    const QPixmap& picture = _seal_item->pixmap();
    const int img_w = std::max(1, picture.width());
    const int img_h = std::max(1, picture.height());
    const double page_w_pt = _page_w / RENDER_SCALE;
    const double page_h_pt = _page_h / RENDER_SCALE;
    // A remembered centre belongs to the pages the scope stamps; elsewhere the seal starts at
    // its named position.
    seal_layout::SealPlacement here = _placement;
    if (!_scope_pages.contains(_page_index))
        here.center.reset();
    const seal_layout::SealBox box = seal_layout::compute_seal_box(page_w_pt, page_h_pt, img_w, img_h, here);
    // The one flip from the PDF's bottom-left origin to the canvas's top-left one.
    _seal_item->setPos(box.x * RENDER_SCALE, (page_h_pt - box.y - box.h) * RENDER_SCALE);
    _place_caption();
    _sync_width_spin();
}

void SealPreviewDialog::_place_caption()
{
    if (!_caption_item || !_seal_item)
        return;
    const auto [w, h] = _seal_item->size_on_scene();
    const QPointF pos = _seal_item->pos();
    const double page_h_pt = _page_h / RENDER_SCALE;
    // The seal's box in PDF points (origin bottom left), as the stamp computes it.
    const QRectF box(pos.x() / RENDER_SCALE, page_h_pt - (pos.y() + h) / RENDER_SCALE, w / RENDER_SCALE, h / RENDER_SCALE);
    const QPointF baseline = seal_room::caption_baseline(_page_ink, box, seal_room::measure_caption(_caption_item->text()));
    // The text item hangs from its top: its baseline lies one ascent below it.
    const double ascent = QFontMetricsF(_caption_item->font()).ascent();
    _caption_item->setPos(baseline.x() * RENDER_SCALE, (page_h_pt - baseline.y()) * RENDER_SCALE - ascent);
}

void SealPreviewDialog::_on_width_changed(double mm)
{
    if (!_seal_item)
        return;
    const auto [w, h] = _seal_item->size_on_scene();
    const QPointF centre = _seal_item->pos() + QPointF(w / 2, h / 2);
    const double page_w_pt = _page_w / RENDER_SCALE;
    const double ratio = page_w_pt == 0 ? seal_layout::DEFAULT_WIDTH_RATIO : (mm / PT_TO_MM) / page_w_pt;
    _apply_width_ratio(ratio);
    const auto [nw, nh] = _seal_item->size_on_scene();
    _seal_item->setPos(centre - QPointF(nw / 2, nh / 2));
    // A new width at the same place moves nothing, yet the caption's room changed.
    _place_caption();
}

void SealPreviewDialog::_reset_position()
{
    _placement.center.reset();
    _place_seal();
}

seal_layout::SealPlacement SealPreviewDialog::result_placement() const
{
    const auto [w, h] = _seal_item->size_on_scene();
    const QPointF pos = _seal_item->pos();
    seal_layout::SealPlacement out = _placement;
    out.width_ratio = _current_width_ratio();
    out.center = QPointF((pos.x() + w / 2) / _page_w, (pos.y() + h / 2) / _page_h);
    // Confirmed on a page the scope does not stamp: that page is the one stamped.
    if (!_scope_pages.contains(_page_index))
        out.pages = _page_index;
    return out.normalized();
}
