/*
 * Turns a chosen PDF into pictures in a folder, in the same steps as the office page: pick_file
 * remembers the path, start_conversion reads the format and supplies a PdfToImageThread, and
 * on_conversion_finished reports the result. That result is the output folder rather than a file,
 * so open_result opens a directory. The worker gets copies of its settings and shares no state
 * with the page. The radio buttons must exist before a conversion starts.
 */
#include "ui/pages/filetools/pdf_to_image_tab.h"

#include <QDir>
#include <algorithm>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "pdf/steps/page_images.h"

namespace {

// Judges by the name alone, ignoring case: "A.PDF" passes, "a.pdf.txt" does not. The content is
// not looked at, so another kind of file renamed to .pdf passes too.
bool is_pdf_name(const QString& path)
{
    return path.toLower().endsWith(QStringLiteral(".pdf"));
}

}  // namespace

// ---- the worker ---------------------------------------------------------------------------------

PdfToImageThread::PdfToImageThread(const QString& file_path_, const QString& output_dir_, const QString& fmt_, int dpi_)
    : file_path(file_path_), output_dir(output_dir_), fmt(fmt_), dpi(dpi_)
{
}

QString PdfToImageThread::convert()
{
    // Runs until the pages are done, forwarding the percentages as a signal. The return value
    // below is the folder the worker was given, since one PDF can yield many pictures.
    page_images::convert(file_path, output_dir, fmt, dpi, [this](int percent) { emit progress_updated(percent); });
    return output_dir;
}

// ---- the page -----------------------------------------------------------------------------------

FileToolTexts PdfToImageTab::page_texts()
{
    FileToolTexts t;
    t.page_title = QStringLiteral("PDF 转图片工具");
    t.instruction = QStringList{
        QStringLiteral("将PDF文件拖放到下方虚线框内（或点击虚线框选择），再点击「点击转化」即转换为图片。"),
        QStringLiteral("转换后的图片默认保存在PDF文件所在目录，每页生成一张图片。"),
        QStringLiteral("可在下方选择其他输出目录或切换图片格式。"),
    }.join(QLatin1Char('\n'));
    t.drop_icon = QStringLiteral("file-type-pdf");
    t.drop_hint = QStringLiteral("点击此处或拖放PDF文件到此处");
    t.drag_state = QStringLiteral("active");
    t.drop_frame_accepts = true;
    t.status_initial = QStringLiteral("点击区域或拖放PDF文件选择");
    t.file_dialog_title = QStringLiteral("选择PDF文件");
    t.file_dialog_filter = QStringLiteral("PDF文件 (*.pdf)");
    t.output_dir_label = QStringLiteral("图片输出目录：");
    t.output_dir_placeholder = QStringLiteral("默认：PDF文件所在目录");
    // Differs from the key of the office page, so the two pages remember their output folders
    // separately.
    t.output_dir_setting = QStringLiteral("option/pdf_image_output_dir");
    t.output_select_tooltip = QStringLiteral("选择图片输出目录");
    t.output_reset_tooltip = QStringLiteral("重置为PDF文件所在目录");
    t.convert_text = QStringLiteral("点击转化");
    t.convert_icon = QStringLiteral("photo");
    t.convert_tooltip = QStringLiteral("开始转换已选择的PDF文件");
    t.open_text = QStringLiteral("打开图片目录");
    t.open_icon = QStringLiteral("folder-open");
    t.open_tooltip = QStringLiteral("打开图片输出目录");
    t.reset_tooltip = QStringLiteral("清除当前选择的PDF文件");
    return t;
}

PdfToImageTab::PdfToImageTab(QWidget* parent) : FileToolTabBase(page_texts(), parent)
{
    // Called from this constructor because the overrides it may need, such as build_params_row,
    // are not reachable while the base is being constructed.
    setup_ui();
}

PdfToImageTab::~PdfToImageTab()
{
    // Stops the workers while this class is still whole; in the base destructor its overrides
    // would no longer be called.
    stop_workers();
}

QLayout* PdfToImageTab::build_params_row()
{
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("图片格式："));
    label->setProperty("type", QStringLiteral("muted"));
    // The group is no widget and does not go into the layout, so the page is its parent and
    // deletes it. It makes the two formats exclude each other; JPG is checked from the start, so
    // one of them is always chosen.
    image_format_group = new QButtonGroup(this);
    jpg_radio = new QRadioButton(QStringLiteral("JPG"));
    jpg_radio->setChecked(true);
    png_radio = new QRadioButton(QStringLiteral("PNG"));
    image_format_group->addButton(jpg_radio);
    image_format_group->addButton(png_radio);
    row->addWidget(label);
    row->addWidget(jpg_radio);
    row->addWidget(png_radio);
    row->addStretch();
    return row;
}

bool PdfToImageTab::accepts_drop(const QStringList& paths) const
{
    // True as soon as one path ends in .pdf, whatever else is in the drop; false for an empty
    // list.
    return std::any_of(paths.begin(), paths.end(), is_pdf_name);
}

void PdfToImageTab::pick_file(const QString& file_path)
{
    // Checked before anything is stored, so a refusal changes the status line and the frame but
    // neither the chosen path nor the buttons.
    if (!is_pdf_name(file_path)) {
        // The earlier choice stays usable.
        status_label->setText(QStringLiteral("请选择PDF文件(.pdf)"));
        _set_frame_state(QStringLiteral("error"));
        return;
    }
    selected_pdf_file = file_path;
    const QString name = QFileInfo(file_path).fileName();
    file_name_label->setText(name);
    file_path_label->setText(file_path);
    // Picked while another converts: it follows that one by itself.
    status_label->setText(QStringLiteral("已选择: ") + name
                          + (converting() ? QStringLiteral("，当前的转换完成后自动开始") : QStringLiteral("，点击「点击转化」开始转换")));
    drop_hint_label->hide();
    _set_frame_state(QStringLiteral("success"));
    convert_button->setEnabled(true);
    // The last folder of pictures came from the earlier choice, so opening it waits for the next
    // finished conversion.
    open_button->setEnabled(false);
}

void PdfToImageTab::start_conversion(const QString& file_path)
{
    // JPG is the fallback when PNG is not checked. The dpi is not passed, so the constructor's
    // default of 150 applies. As fmt is copied into the worker, switching the format later affects
    // the next start, not this one.
    const QString fmt = png_radio->isChecked() ? QStringLiteral("png") : QStringLiteral("jpg");
    start_worker(file_path, [&](const QString& output_dir) { return new PdfToImageThread(file_path, output_dir, fmt); });
}

void PdfToImageTab::on_conversion_finished(const QString& output_dir)
{
    // The folder's own name; a root folder has none.
    show_finished(output_dir, QStringLiteral("转换成功，图片保存在: ") + QDir(output_dir).dirName());
}

void PdfToImageTab::open_result()
{
    _open_path(result_path.value_or(QString()), QStringLiteral("图片目录不存在，请先转换"));
}

void PdfToImageTab::reset_extra()
{
    // Clears the file but keeps the chosen picture format.
    selected_pdf_file.reset();
}
