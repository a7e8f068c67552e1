/*
 * Lets the user pick a picture for a company seal, shows what will become of it, and stores a
 * finished seal image as a PNG. A chosen path goes through load_image, which decodes it, fills the
 * status rows and sets the background box, and then to _apply_image, which processes the decoded
 * picture and refreshes the preview. The source picture is kept beside the processed one, so
 * toggling the box processes again without choosing again. The save button follows whether a
 * processed picture exists, and pressing it only accepts the dialog. Writing to disk is done by
 * the separate save_seal_image functions, which report failure in their result.
 */
#include "ui/dialogs/company/seal_upload_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include "base/clock.h"
#include "base/errors.h"
#include "base/image_guard.h"
#include "base/prompt.h"
#include "platform/atomic_write.h"
#include "platform/runtime_paths.h"
#include "seals/company_pictures.h"
#include "text/text_util.h"
#include "ui/theme/styles.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcSealUploadDialog, "seal_upload_dialog")

namespace {

// The extension as a file name carries it: from the last dot, dot included, lower-cased; a dot
// among the leading dots of the name does not start one (".png" has none).
QString extension_of(const QString& file_name)
{
    // Counts the leading dots, so that the last dot can be told from them. For "..png" first is 2
    // and the last dot is at 1, which gives no extension; for "seal.PNG" first is 0 and the dot is
    // at 4, which gives ".png".
    qsizetype first = 0;
    while (first < file_name.size() && file_name[first] == QLatin1Char('.'))
        ++first;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > first ? file_name.mid(dot).toLower() : QString();
}

QString size_text(const QSize& size)
{
    return QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
}

// One arg() call fills both places, since QString::arg replaces every occurrence of the
// lowest-numbered marker.
const QString CANVAS_TEXT =
    QStringLiteral("%1×%1").arg(seal_picture::SEAL_CANVAS);

}  // namespace

SealUploadDialog::SealUploadDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("上传印章"));
    setModal(true);
    setMinimumWidth(520);
    _build_ui();
    keep_wrapped_height(this);
}

void SealUploadDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(12);
    root->addWidget(typed_label(QStringLiteral("上传印章"), "heading"));
    root->addWidget(wrapped_label(
        QStringLiteral("印章会盖在合同落款处，需要背景透明才不会遮住文字。已经抠好的透明 PNG 直接选；白底照片、"
                       "扫描件勾选下方的「自动去除背景」即可，不用先去做抠图。"),
        "muted"));
    root->addWidget(_build_requirement_group());
    root->addLayout(_build_pick_row());

    keyout_check = new QCheckBox(QStringLiteral("自动去除背景（白底照片 / 扫描件请勾选）"));
    keyout_check->setToolTip(QStringLiteral("按图片四边的主色估出背景并擦成透明。\n"
                                            "取消勾选则原样使用原图——深色背景等特殊印章可以关掉。"));
    keyout_check->setChecked(false);
    // toggled fires for changes made by code as well as by the user, which is why load_image
    // blocks signals while it sets the box.
    connect(keyout_check, &QCheckBox::toggled, this, &SealUploadDialog::_on_keyout_toggled);
    root->addWidget(keyout_check);

    auto* preview_row = new QHBoxLayout;
    preview_row->addStretch();
    preview = typed_label(QStringLiteral("还没选择图片"), "preview");
    preview->setFixedSize(PREVIEW, PREVIEW);
    preview->setAlignment(Qt::AlignCenter);
    preview_row->addWidget(preview);
    preview_row->addStretch();
    root->addLayout(preview_row);

    // Must exist before the _add_status_row calls below, which append to it. Their order is the
    // order of the rows on screen: format, transparency, size.
    status_box = new QVBoxLayout;
    status_box->setSpacing(4);
    format_label = _add_status_row();
    alpha_label = _add_status_row();
    size_label = _add_status_row();
    root->addLayout(status_box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"));
    cancel_btn->setMinimumHeight(34);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    save_btn = typed_button(QStringLiteral("保存为印章"), "primary", 34);
    // Stays off until _apply_image has a processed picture, so this button cannot accept the
    // dialog without one.
    save_btn->setEnabled(false);
    connect(save_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(save_btn);
    root->addLayout(buttons);
}

QGroupBox* SealUploadDialog::_build_requirement_group()
{
    auto* group = new QGroupBox(QStringLiteral("图片要求"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(4);
    const QString canvas = QString::number(SEAL_CANVAS);
    const QStringList lines = {
        QStringLiteral("格式：PNG 优先；JPG、扫描件勾选「自动去除背景」即可使用"),
        QStringLiteral("尺寸：正方形，长边 ") + canvas + QStringLiteral("px 为准；其他尺寸会自动缩放到 ") + CANVAS_TEXT,
        QStringLiteral("大小：文件体积不限"),
        QStringLiteral("印出大小：约占页宽五分之一（A4 约 42mm），与图片像素数无关"),
    };
    for (const QString& line : lines)
        layout->addWidget(wrapped_label(QStringLiteral("· ") + line, "muted"));
    return group;
}

QHBoxLayout* SealUploadDialog::_build_pick_row()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    pick_btn = new QPushButton(QStringLiteral("选择图片…"));
    pick_btn->setMinimumHeight(34);
    connect(pick_btn, &QPushButton::clicked, this, &SealUploadDialog::choose_file);
    path_label = typed_label(QStringLiteral("未选择文件"), "muted");
    // A file name may contain markup characters; plain text shows them as they are instead of
    // letting QLabel detect rich text.
    path_label->setTextFormat(Qt::PlainText);
    row->addWidget(pick_btn);
    row->addWidget(path_label, 1);
    return row;
}

// The labels get their parent later, when _build_ui adds status_box to the root layout.
QLabel* SealUploadDialog::_add_status_row()
{
    QLabel* label = wrapped_label(QString(), "muted");
    status_box->addWidget(label);
    return label;
}

// Any kind other than OK and WARN, an unknown one included, takes the danger colour.
QString SealUploadDialog::status_color(const QString& kind)
{
    if (kind == seal_picture::KIND_OK)
        return theme_color(QStringLiteral("success"));
    if (kind == seal_picture::KIND_WARN)
        return theme_color(QStringLiteral("warning"));
    return theme_color(QStringLiteral("danger"));
}

// The colour is looked up at the time of the call and written into the label's own style sheet, so
// it stays until the next status is set.
void SealUploadDialog::_set_status(QLabel* label, const QString& text, const QString& kind)
{
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: ") + status_color(kind) + QStringLiteral(";"));
}

void SealUploadDialog::choose_file()
{
    const QString path = prompt().open_file(this, QStringLiteral("选择印章图片"), QString(),
                                            QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp);;PNG 透明图片 (*.png)"));
    // An empty path means nothing was chosen: the picture loaded before, if any, stays with its
    // status.
    if (!path.isEmpty())
        load_image(path);
}

// Drops the source and the result together, so nothing of an earlier picture can be accepted and a
// later toggle of the box finds nothing to process.
void SealUploadDialog::_show_unreadable(const QString& path, const QString& reason)
{
    _source_path.clear();
    _source_image.reset();
    _normalized.reset();
    save_btn->setEnabled(false);
    path_label->setText(QFileInfo(path).fileName());
    // The pixmap goes first: QLabel holds one kind of content, and setting a pixmap after the text
    // would clear the text.
    preview->setPixmap(QPixmap());
    preview->setText(QStringLiteral("无法预览该文件"));
    _set_status(format_label, QStringLiteral("✗ ") + reason, seal_picture::KIND_BAD);
    // The other two rows are blanked, or they would still describe the picture loaded before.
    _set_status(alpha_label, QString(), seal_picture::KIND_BAD);
    _set_status(size_label, QString(), seal_picture::KIND_BAD);
}

void SealUploadDialog::load_image(const QString& path)
{
    const image_guard::Decoded decoded = image_guard::load_image(path);
    if (!decoded.ok()) {
        // A picture refused for its size says so; anything else reads as not a picture.
        const QSize declared = QImageReader(path).size();
        // The reader reports the size without decoding the picture. When it cannot tell, the size
        // is invalid and the general message is used.
        const bool too_large = declared.isValid() && !image_guard::pixels_allowed(declared.width(), declared.height());
        _show_unreadable(path, too_large ? decoded.error : QStringLiteral("无法读取该文件，可能不是有效图片"));
        return;
    }
    const QImage& image = decoded.image;
    _source_path = path;
    _source_image = image;
    path_label->setText(QFileInfo(path).fileName());

    // The name decides only which message appears here; the picture is already decoded, and its
    // processing does not depend on the extension.
    const QString ext = extension_of(QFileInfo(path).fileName());
    if (ext == QStringLiteral(".png"))
        _set_status(format_label, QStringLiteral("✓ PNG 格式（") + size_text(image.size()) + QStringLiteral("）"),
                    seal_picture::KIND_OK);
    else
        _set_status(format_label,
                    QStringLiteral("! 不是 PNG（") + (ext.isEmpty() ? QStringLiteral("未知格式") : ext) +
                        QStringLiteral("），保存时会统一转为 PNG"),
                    seal_picture::KIND_WARN);

    // An alpha channel alone is not enough: a PNG whose pixels are nearly all opaque still gets
    // the background box ticked. Each load sets the box afresh, whatever the user chose for the
    // picture before.
    const bool transparent =
        image.hasAlphaChannel() && seal_picture::transparent_ratio(image) >= seal_picture::TRANSPARENT_RATIO;
    {
        const QSignalBlocker block(keyout_check);   // one processing run per load
        keyout_check->setChecked(!transparent);
    }

    // The longer side decides, so a narrow picture is not called small for its short side. The
    // second message needs both sides to equal SEAL_CANVAS; one matching side still leads to the
    // scaling message.
    if (std::max(image.width(), image.height()) < SMALL_SIDE)
        _set_status(size_label,
                    QStringLiteral("! 原图仅 ") + size_text(image.size()) + QStringLiteral("，放大到 ") +
                        QString::number(SEAL_CANVAS) + QStringLiteral("px 可能发虚，建议换 300px 以上的图"),
                    seal_picture::KIND_WARN);
    else if (image.width() == SEAL_CANVAS && image.height() == SEAL_CANVAS)
        _set_status(size_label, QStringLiteral("✓ 已是 ") + CANVAS_TEXT + QStringLiteral("，无需缩放"), seal_picture::KIND_OK);
    else
        _set_status(size_label, QStringLiteral("✓ 将等比缩放到 ") + CANVAS_TEXT + QStringLiteral("（居中、不裁剪）"),
                    seal_picture::KIND_OK);

    // Comes last because it reads the box set above; it also fills the transparency row, which
    // this method leaves alone.
    _apply_image();
}

// The argument is ignored since _apply_image reads the box itself. Before a picture is loaded, a
// toggle changes only the tick.
void SealUploadDialog::_on_keyout_toggled(bool)
{
    if (_source_image)
        _apply_image();
}

// Works from the untouched source each time, not from the last result, so ticking and unticking
// the box does not pile up changes.
void SealUploadDialog::_apply_image()
{
    if (!_source_image)
        return;
    ++_process_runs;
    const seal_picture::Processing p = seal_picture::process(*_source_image, keyout_check->isChecked());
    // Stored before the preview is refreshed, because _refresh_preview falls back on it when it is
    // given no image.
    _normalized = p.normalized;
    save_btn->setEnabled(_normalized.has_value());
    _set_status(alpha_label, p.status, p.kind);
    _refresh_preview(p.preview);
}

QPixmap SealUploadDialog::_checker_pixmap() const
{
    QPixmap canvas(CANVAS_PX, CANVAS_PX);
    // The checker follows the window colour, so that transparent areas stand out in light and dark
    // themes alike.
    const bool light = palette().color(QPalette::Window).lightness() > 128;
    const QColor base(light ? QStringLiteral("#FFFFFF") : QStringLiteral("#3D444D"));
    const QColor square(light ? QStringLiteral("#DFE4EA") : QStringLiteral("#4E5760"));
    canvas.fill(base);
    QPainter painter(&canvas);
    for (int y = 0; y < CANVAS_PX; y += CHECKER)
        for (int x = 0; x < CANVAS_PX; x += CHECKER)
            if ((x / CHECKER + y / CHECKER) % 2 == 0)
                painter.fillRect(x, y, CHECKER, CHECKER, square);
    return canvas;
}

// Takes the first source at hand: the image given, the processed picture, then the file read
// again. An image that is given but null does not fall through; it ends in the "cannot preview"
// text.
void SealUploadDialog::_refresh_preview(const std::optional<QImage>& image)
{
    QImage picture;
    if (image)
        picture = *image;
    else if (_normalized && !_normalized->isNull())
        picture = *_normalized;
    else if (!_source_path.isEmpty())
        picture = image_guard::load_image(_source_path).image;
    if (picture.isNull()) {
        preview->setPixmap(QPixmap());
        preview->setText(QStringLiteral("无法预览该文件"));
        return;
    }
    QPixmap canvas = _checker_pixmap();
    // Keeps the proportions and also enlarges small pictures. A picture twice as wide as high
    // fills the width and half the height, so the offsets below leave a quarter of the canvas free
    // above and below it.
    const QImage scaled = picture.scaled(CANVAS_PX, CANVAS_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        // The block ends the painter before the canvas is handed to the label.
        QPainter painter(&canvas);
        painter.drawImage((CANVAS_PX - scaled.width()) / 2, (CANVAS_PX - scaled.height()) / 2, scaled);
    }
    preview->setText(QString());
    preview->setPixmap(canvas);
}

// ---- Storing -----------------------------------------------------------------------------

namespace seal_upload {

QString seal_file_name(const QString& tax_id, const QDateTime& now) { return company_pictures::seal_name(tax_id, now); }

// Failures inside the try block are logged and returned, not thrown: the caller has to look at ok.
// The file name and path are filled in either way.
SavedSeal save_seal_image(const QImage& image, const QString& tax_id, const QString& seals_dir)
{
    SavedSeal out;
    // Never the name of a file that is there: another company may print it.
    out.file_name = company_pictures::free_name(seals_dir, seal_file_name(tax_id, clock_now()));
    const QDir dir(seals_dir);
    out.path = dir.absoluteFilePath(out.file_name);
    try {
        // Has to come before the check below, since canonicalFilePath is empty for a folder that
        // does not exist. mkpath also succeeds when the folder is already there.
        if (!QDir().mkpath(seals_dir))
            throw UserError(QStringLiteral("无法创建印章文件夹：") + seals_dir);
        // The name is letters, digits and "_"; still, never write anywhere but the folder itself.
        const QString folder = QFileInfo(seals_dir).canonicalFilePath();
        // The parent of the target is compared twice, as written and with links resolved. A name
        // carrying a folder part, such as "../x.png", has another parent and is refused before
        // anything is written.
        if (folder.isEmpty() || QFileInfo(out.path).absolutePath() != dir.absolutePath() ||
            QFileInfo(QFileInfo(out.path).absolutePath()).canonicalFilePath() != folder)
            throw UserError(QStringLiteral("印章文件名不合法：") + out.file_name);
        atomic_output(out.path, [&](const QString& temp) {
            // The format is named because QImage would otherwise guess it from the suffix of the
            // temporary path. save reports failure only by its return value, so it is turned into
            // an exception here.
            if (!image.save(temp, "PNG"))
                throw UserError(QStringLiteral("无法写入印章图片：") + out.path);
        });
        // Reached only when atomic_output has returned without throwing.
        out.ok = true;
    } catch (const std::exception& e) {
        qCWarning(lcSealUploadDialog) << "seal not saved:" << out.path << error_message(e);
    }
    return out;
}

// Stores into the application's own seals folder; the overload above takes the folder from its
// caller.
SavedSeal save_seal_image(const QImage& image, const QString& tax_id)
{
    return save_seal_image(image, tax_id, get_seals_dir());
}

}  // namespace seal_upload
