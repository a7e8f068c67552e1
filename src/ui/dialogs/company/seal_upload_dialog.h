#pragma once
#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <optional>

#include "seals/seal_picture.h"
#include "ui/kit/testable.h"

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// "上传印章": the user picks a seal picture, sees it judged on the spot (format, transparency,
// size) and large on a checkerboard, may have a plain background removed, and hands the caller a
// picture normalised to a transparent SEAL_CANVAS square. The requirements are written out in
// full, including the two often misread facts: only a transparent picture lets the contract text
// show through, and the printed size does not depend on the pixel count.
//
//   SealUploadDialog dialog(this);
//   if (dialog.exec() == QDialog::Accepted && dialog.seal_image()) {
//       const seal_upload::SavedSeal saved = seal_upload::save_seal_image(*dialog.seal_image(), tax_id);
//       if (!saved.ok) ...   // "印章保存失败：" and saved.path
//   }
//
// The dialog itself writes no file. Pictures are decoded under the pixel cap; the picture work is
// seal_picture::process.
class SealUploadDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int SEAL_CANVAS = seal_picture::SEAL_CANVAS;
    static constexpr int PREVIEW = 280;
    static constexpr int CANVAS_PX = PREVIEW - 2;
    static constexpr int CHECKER = 14;
    static constexpr int SMALL_SIDE = 200;   // longer side under which enlarging is warned of

    explicit SealUploadDialog(QWidget* parent = nullptr);

    // The normalised square picture; none while no picture passed the processing.
    std::optional<QImage> seal_image() const { return _normalized; }

    // Slot of "选择图片…": the file dialog (through the prompt), then load_image.
    void choose_file();
    // Reads and judges the picture at `path` and runs the processing once.
    void load_image(const QString& path);
    // The colour a status kind is drawn in, from the current theme.
    static QString status_color(const QString& kind);

private:
    VNK_TESTABLE(SealUploadDialog);
    QPushButton* pick_btn = nullptr;
    QLabel* path_label = nullptr;
    QCheckBox* keyout_check = nullptr;
    QLabel* preview = nullptr;
    QVBoxLayout* status_box = nullptr;
    QLabel* format_label = nullptr;
    QLabel* alpha_label = nullptr;
    QLabel* size_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* save_btn = nullptr;

    const QString& source_path() const { return _source_path; }
    // How many processing runs happened (one per load, one per toggle while a picture is held).
    int process_runs() const { return _process_runs; }

    // Draws `image` on the checkerboard; without one: the normalised picture, else the source
    // file read again. A null picture shows "无法预览该文件".
    void _refresh_preview(const std::optional<QImage>& image = std::nullopt);
    // The checkerboard behind the preview, in greys chosen by the lightness of the dialog's
    // palette (the theme tokens follow the saved theme, not always the one applied).
    QPixmap _checker_pixmap() const;
    // Shows `text` on `label` in the colour of `kind` (seal_picture::KIND_OK / WARN / BAD).
    void _set_status(QLabel* label, const QString& text, const QString& kind);
    void _build_ui();
    QGroupBox* _build_requirement_group();
    QHBoxLayout* _build_pick_row();
    QLabel* _add_status_row();
    void _on_keyout_toggled(bool checked);
    void _apply_image();
    void _show_unreadable(const QString& path, const QString& reason);

    QString _source_path;
    std::optional<QImage> _source_image;
    std::optional<QImage> _normalized;
    int _process_runs = 0;
};

namespace seal_upload {

// The file name a seal is wanted under in the seals folder: company_pictures::seal_name (the
// tax id read in half width, trimmed, every character other than 0-9, A-Z and a-z as "_", plus
// ".png": "AB 12-34" gives "AB_12_34.png"; "seal_" + the local time as yyyyMMddHHmmss + ".png"
// when the tax id is blank or would be a Windows device name).
QString seal_file_name(const QString& tax_id, const QDateTime& now);

struct SavedSeal {
    bool ok = false;
    QString file_name;   // what the company record keeps (its seal_image)
    QString path;        // the full path, also when saving failed
};
// Writes `image` as PNG into `seals_dir` (created when missing) under seal_file_name(tax_id,
// clock_now()), or the first free name after it ("AB12_2.png") when a file of that name is there:
// a seal file is never replaced, since another company may print it. Refuses a name that would
// resolve outside the folder. Failures are logged and returned, never raised.
SavedSeal save_seal_image(const QImage& image, const QString& tax_id, const QString& seals_dir);
// The same into the data folder's seals folder.
SavedSeal save_seal_image(const QImage& image, const QString& tax_id);

}  // namespace seal_upload
