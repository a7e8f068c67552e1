// The seller company dialog's logo, brand colour and seal rows. An upload writes its file at
// once, under a name no file has yet; the company takes the new name only when it is saved.
// Nothing here deletes or replaces a file.
#include "ui/dialogs/company/company_info_dialog.h"

#include <cerrno>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/image_guard.h"
#include "base/prompt.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "products/image_utils.h"
#include "seals/company_pictures.h"
#include "ui/dialogs/company/seal_upload_dialog.h"
#include "ui/kit/confirm.h"

// Only declares the category; the matching Q_LOGGING_CATEGORY definition has to exist once in
// another source file of the program, or linking fails.
Q_DECLARE_LOGGING_CATEGORY(lcCompanyInfoDialog)

namespace {

// Text only, for the first entry of the seal list and the empty preview. The code recognises "no
// seal" by the entry's empty data, so rewording this changes no logic.
const QString NO_SEAL = QStringLiteral("无印章");
const QString DEFAULT_BLACK = QStringLiteral("默认（黑）");

// A stored file name that stays inside its folder; anything else is shown as missing.
bool is_bare_name(const QString& name)
{
    // "logo.png" passes; "../logo.png", "a\b.png" and ".." do not. The empty name fails too, so a
    // caller that must tell "none chosen" from "missing" has to test for empty itself.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(u'\\');
}

// `picture` scaled into a square of `side` pixels, aspect kept, smooth.
QPixmap fitted(const QImage& picture, int side)
{
    // The longer side becomes `side`: 600x300 with side 60 gives 60x30. Smaller pictures are
    // enlarged the same way.
    return QPixmap::fromImage(picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

QWidget* CompanyInfoDialog::_build_logo_row(QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    logo_edit = new QLineEdit(row);
    // The field holds the file name that the preview looks up in the logos folder, so it changes
    // only through code, never by typing.
    logo_edit->setReadOnly(true);
    logo_edit->setMinimumHeight(30);
    logo_edit->setPlaceholderText(QStringLiteral("未设置 LOGO"));
    logo_preview = new QLabel(row);
    logo_preview->setProperty("type", "preview");
    // The preview picture is fitted to 56 pixels, which leaves 2 free on each side of this label.
    logo_preview->setFixedSize(60, 60);
    logo_preview->setAlignment(Qt::AlignCenter);
    logo_btn = new QPushButton(QStringLiteral("选择图片"), row);
    logo_btn->setMinimumHeight(30);
    logo_btn->setToolTip(QStringLiteral("PNG 透明底最佳，印在单据页头左侧"));
    _on_click(logo_btn, "CompanyInfoDialog::upload_logo", &CompanyInfoDialog::upload_logo);
    box->addWidget(logo_edit, 1);
    box->addWidget(logo_preview);
    box->addWidget(logo_btn);
    return row;
}

QWidget* CompanyInfoDialog::_build_brand_color_row(QWidget* parent)
{
    // Empty stands for the default black and so agrees with the text the button is created with
    // below.
    _brand_color.clear();
    auto* row = new QWidget(parent);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    brand_color_btn = new QPushButton(DEFAULT_BLACK, row);
    brand_color_btn->setMinimumHeight(30);
    brand_color_btn->setToolTip(QStringLiteral("单据标题和小标题的颜色（表格线始终为黑色）"));
    _on_click(brand_color_btn, "CompanyInfoDialog::pick_brand_color", &CompanyInfoDialog::pick_brand_color);
    brand_reset_btn = new QPushButton(QStringLiteral("恢复默认"), row);
    brand_reset_btn->setMinimumHeight(30);
    // Connected by hand because `_on_click` takes a member function without arguments, and this
    // one needs the empty value passed.
    connect(brand_reset_btn, &QPushButton::clicked, this,
            [this] { guarded("CompanyInfoDialog::_set_brand_color", [&] { _set_brand_color(QString()); }); });
    box->addWidget(brand_color_btn, 1);
    box->addWidget(brand_reset_btn);
    return row;
}

// Keeps the value and its button in step, so a change of colour should go through here rather than
// set `_brand_color` directly.
void CompanyInfoDialog::_set_brand_color(const QString& value)
{
    _brand_color = value;
    if (value.isEmpty()) {
        brand_color_btn->setText(DEFAULT_BLACK);
        // Without this the button would keep the background of the colour shown before.
        brand_color_btn->setStyleSheet(QString());
        return;
    }
    brand_color_btn->setText(value);
    // Only a checked colour enters the style sheet: a stored value is outside input. Another
    // value is shown as text on a plain button (and kept as stored unless the user changes it).
    if (is_brand_color(value))
        brand_color_btn->setStyleSheet(QStringLiteral("QPushButton { background: ") + value +
                                       QStringLiteral("; color: #FFFFFF; }"));
    else
        brand_color_btn->setStyleSheet(QString());
}

void CompanyInfoDialog::pick_brand_color()
{
    // The picker needs a real colour to start from: an empty or otherwise formed value opens it at
    // this blue, which is taken only if the user confirms it.
    const QColor start(is_brand_color(_brand_color) ? _brand_color : QStringLiteral("#1F6FE5"));
    const std::optional<QColor> chosen = prompt().pick_color(this, QStringLiteral("选择单据品牌色"), start);
    if (!chosen || !chosen->isValid())
        return;
    // HexRgb drops any alpha and gives "#1f6fe5", stored as "#1F6FE5": the form `is_brand_color`
    // accepts.
    _set_brand_color(chosen->name(QColor::HexRgb).toUpper());
}

void CompanyInfoDialog::upload_logo()
{
    const QString source = prompt().open_file(this, QStringLiteral("选择公司 LOGO"), QString(),
                                              QStringLiteral("图片文件 (*.png *.jpg *.jpeg)"));
    if (source.isEmpty())
        return;
    const Result check = image_utils::validate_image_file(source);
    if (!check.ok) {
        show_message(this, QStringLiteral("无法使用这张图片"), check.message, {.icon = QStringLiteral("warning")});
        return;
    }
    // Declared outside the try block so the handler can log it; it is still empty there when
    // finding a free name was what failed.
    QString name;
    try {
        // Never the name of a file that is there: another company may show it.
        name = company_pictures::free_name(get_logos_dir(),
                                           company_pictures::logo_name(QFileInfo(source).suffix(), clock_now()));
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            throw FileError(EIO, QStringLiteral("open"), source);
        const QByteArray bytes = in.readAll();
        // `readAll` reports no failure itself and returns whatever it got, so without this test a
        // partly read picture would be stored as the logo.
        if (in.error() != QFileDevice::NoError)
            throw FileError(EIO, QStringLiteral("read"), source);
        atomic_write_bytes(QDir(get_logos_dir()).filePath(name), bytes);
    } catch (const std::exception& e) {
        qCWarning(lcCompanyInfoDialog) << "logo not saved:" << name << e.what();
        show_message(this, QStringLiteral("保存失败"), QStringLiteral("LOGO 没能保存：") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    // Reached only after the file is written: a failed upload leaves the former logo name and
    // preview in place.
    logo_edit->setText(name);
    update_logo_preview();
}

void CompanyInfoDialog::update_logo_preview()
{
    // Emptied first, so every way out below, including an exception, shows nothing left over from
    // the previous logo.
    logo_preview->clear();
    logo_preview->setToolTip(QString());
    const QString name = logo_edit->text().trimmed();
    if (name.isEmpty())
        return;
    try {
        const QString path = is_bare_name(name) ? QDir(get_logos_dir()).filePath(name) : QString();
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            logo_preview->setText(CompanyInfoDialog::MISSING_PICTURE);
            logo_preview->setToolTip(QStringLiteral("LOGO 文件夹里没有「%1」：公司仍记着这个 LOGO，把图片放回即可").arg(name));
            return;
        }
        const image_guard::Decoded picture = image_guard::load_image(path);
        if (picture.ok())
            logo_preview->setPixmap(fitted(picture.image, 56));
    } catch (const std::exception& e) {
        // A preview is a help: an unreachable logos folder only leaves it empty.
        qCInfo(lcCompanyInfoDialog) << "logo preview:" << e.what();
    }
}

void CompanyInfoDialog::update_seal_combo()
{
    // Clearing and filling the list change the current index and would run the preview in between.
    // This also removes the connection made by the previous call, so repeated calls do not stack
    // up; any other connection of this signal to the dialog would go too.
    disconnect(seal_combo, &QComboBox::currentIndexChanged, this, nullptr);
    seal_combo->clear();
    // The first entry added to an empty list becomes current, so the earlier choice is lost and a
    // caller that wants it must select it again.
    seal_combo->addItem(NO_SEAL, QString());
    const QDir seals(get_seals_dir());
    if (seals.exists()) {
        for (const QString& name : seals.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
            // Compared in lower case so that "SEAL.PNG" is listed too; the entry keeps the name as
            // it is on disk.
            const QString lower = name.toLower();
            if (lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".jpg")) ||
                lower.endsWith(QLatin1String(".jpeg")))
                seal_combo->addItem(name, name);
        }
    }
    connect(seal_combo, &QComboBox::currentIndexChanged, this,
            [this] { guarded("CompanyInfoDialog::update_seal_preview", [&] { update_seal_preview(); }); });
    // Called directly because the list was filled while the signal was disconnected.
    update_seal_preview();
}

void CompanyInfoDialog::update_seal_preview()
{
    seal_preview->clear();
    seal_preview->setToolTip(QString());
    // The data is the file name; it is empty for "无印章" and also when no entry is current.
    const QString name = seal_combo->currentData().toString();
    const QString path = is_bare_name(name) ? QDir(get_seals_dir()).filePath(name) : QString();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        // A seal the company names whose picture is gone is told apart from no seal at all.
        seal_preview->setText(name.isEmpty() ? NO_SEAL : CompanyInfoDialog::MISSING_PICTURE);
        if (!name.isEmpty())
            seal_preview->setToolTip(QStringLiteral("印章文件夹里没有「%1」：公司仍记着这个印章，把图片放回即可").arg(name));
        return;
    }
    // A file that cannot be decoded leaves the preview empty.
    const image_guard::Decoded picture = image_guard::load_image(path);
    if (picture.ok())
        seal_preview->setPixmap(fitted(picture.image, 60));
}

void CompanyInfoDialog::upload_seal()
{
    SealUploadDialog upload(this);
    if (upload.exec() != QDialog::Accepted)
        return;
    const std::optional<QImage> image = upload.seal_image();
    if (!image)
        return;
    // The tax number is read from the form as typed at this moment, saved or not. On failure
    // `path` carries the text shown to the user.
    const seal_upload::SavedSeal saved = seal_upload::save_seal_image(*image, tax_id->text());
    if (!saved.ok) {
        show_message(this, QStringLiteral("错误"), QStringLiteral("印章保存失败：\n") + saved.path,
                     {.icon = QStringLiteral("critical")});
        return;
    }
    // The new file has to be listed before it can be found and selected below.
    update_seal_combo();
    // Searches the entries' data, not their text. If the file is not listed the result is -1 and
    // "无印章" stays current; otherwise selecting it refreshes the preview through the signal.
    const int index = seal_combo->findData(saved.file_name);
    if (index >= 0)
        seal_combo->setCurrentIndex(index);
}
