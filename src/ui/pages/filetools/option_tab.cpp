/*
 * Turns one chosen office file into a PDF without blocking the page. pick_file checks the kind and
 * remembers the path, start_conversion reads the option and hands start_worker a factory, and the
 * ConversionThread it makes calls the document service. The path convert() returns comes back
 * through on_conversion_finished and is what open_result opens. Page and workers share one
 * DocumentService through a shared_ptr. setup_ui must have built the checkbox before a conversion
 * or a reset touches it.
 */
#include "ui/pages/filetools/option_tab.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>

#include "documents/excel_handler.h"
#include "services/documents/document_service.h"

Q_LOGGING_CATEGORY(lcOptionTab, "option_tab")

namespace {

QString last_component(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

// ---- the worker ---------------------------------------------------------------------------------

ConversionThread::ConversionThread(std::shared_ptr<DocumentService> document_service, const QString& file_path,
                                   const QString& output_dir, bool image_pdf)
    : document_service_(std::move(document_service)),
      file_path_(file_path),
      output_dir_(output_dir),
      image_pdf_(image_pdf)
{
}

// Passes the service's percentages on as progress_updated and returns the path the service gives
// back. Page fitting, dpi and quality are fixed here, so image_pdf_ is the one option the user
// controls.
QString ConversionThread::convert()
{
    return document_service_->convert_office_to_pdf(
        file_path_, std::nullopt, output_dir_, [this](int percent) { emit progress_updated(percent); },
        /*ensure_a4=*/true, image_pdf_, /*dpi=*/150, /*quality=*/60);
}

// ---- the page -----------------------------------------------------------------------------------

FileToolTexts OptionTab::page_texts()
{
    FileToolTexts t;
    t.page_title = QStringLiteral("Word/Excel 转 PDF 工具");
    t.instruction = QStringList{
        QStringLiteral("将Word(.docx/.doc)或Excel(.xlsx/.xls)文件拖放到下方虚线框内（或点击虚线框选择），程序会自动识别文件类型，点击「点击转化」即转换为PDF。"),
        QStringLiteral("转换后的PDF文件默认保存在源文件所在目录，文件名为原文件名。"),
        QStringLiteral("点击虚线框选择文件时默认打开项目output目录，如需选择其它位置的文件，请在对话框中自行切换目录。"),
        QStringLiteral("可在下方选择其他输出目录；勾选\"图片式PDF\"选项可将PDF转换为图片格式，提高兼容性。"),
    }.join(QLatin1Char('\n'));
    t.drop_hint = QStringLiteral("点击此处或拖放Word/Excel文件(.docx/.doc/.xlsx/.xls)到此处");
    t.drag_state = QStringLiteral("drop");
    // A drop only chooses the file: the conversion starts from the convert button.
    t.status_initial = QStringLiteral("拖放或点击选择 Word、Excel 文件，再点「点击转化」开始转换");
    t.file_dialog_title = QStringLiteral("选择 Word 或 Excel 文件");
    t.file_dialog_filter = FILE_DIALOG_FILTER;
    t.output_dir_label = QStringLiteral("PDF输出目录：");
    t.output_dir_placeholder = QStringLiteral("默认：源文件所在目录");
    t.output_dir_setting = QStringLiteral("option/pdf_output_dir");
    t.output_select_tooltip = QStringLiteral("选择PDF输出目录");
    t.output_reset_tooltip = QStringLiteral("重置为源文件所在目录");
    t.convert_text = QStringLiteral("点击转化");
    t.convert_icon = QStringLiteral("arrows-exchange");
    t.convert_tooltip = QStringLiteral("开始转换已选择的Word/Excel文件");
    t.open_text = QStringLiteral("打开PDF");
    t.open_icon = QStringLiteral("file-type-pdf");
    t.open_tooltip = QStringLiteral("打开转换后的PDF文件");
    t.reset_tooltip = QStringLiteral("清除当前选择的文件，重新选择");
    return t;
}

// page_texts() is static because it runs while the base is still being constructed, before this
// class has members. setup_ui() waits for the body: a virtual call made from the base constructor
// would not reach the overrides here, and document_service would not exist yet.
OptionTab::OptionTab(QWidget* parent)
    : FileToolTabBase(page_texts(), parent), document_service(std::make_shared<DocumentService>())
{
    setup_ui();
}

OptionTab::~OptionTab()
{
    // Has to happen in this destructor: once the base destructor runs, the members and overrides
    // of this class are already gone.
    stop_workers();
}

QLayout* OptionTab::build_params_row()
{
    auto* row = new QHBoxLayout;
    image_pdf_checkbox = new QCheckBox(QStringLiteral("图片式PDF"));
    image_pdf_checkbox->setToolTip(QStringLiteral("提高兼容性，但通常会增大文件体积"));
    row->addWidget(image_pdf_checkbox);
    row->addStretch();
    return row;
}

QString OptionTab::default_open_dir() const
{
    QString folder;
    try {
        // An exception here leaves folder empty, so a failing lookup and a folder that no longer
        // exists both end at the home directory.
        folder = document_service->get_output_folder();
    } catch (const std::exception& e) {
        qCWarning(lcOptionTab) << "output folder unknown:" << e.what();
    }
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

bool OptionTab::accepts_drop(const QStringList& paths) const
{
    // One recognised file is enough: a drop of a text file and a Word document is accepted. An
    // empty list is refused.
    for (const QString& p : paths) {
        if (!DocumentService::detect_office_kind(p).isEmpty())
            return true;
    }
    return false;
}

void OptionTab::pick_file(const QString& file_path)
{
    const QString kind = DocumentService::detect_office_kind(file_path);
    if (kind.isEmpty()) {
        status_label->setText(QStringLiteral("请选择 Word(.docx/.doc) 或 Excel(.xlsx/.xls) 文件"));
        _set_frame_state(QStringLiteral("error"));
        // A refused file also drops the earlier choice, so current_file() is empty and the convert
        // button has nothing to start until a valid file is picked.
        selected_file.reset();
        convert_button->setEnabled(false);
        return;
    }
    selected_file = file_path;
    const QString name = last_component(file_path);
    file_name_label->setText(name);
    file_path_label->setText(file_path);
    // Picked while another converts: it follows that one by itself.
    status_label->setText(QStringLiteral("已识别为") + KIND_LABELS.value(kind) + QStringLiteral("：") + name
                          + (converting() ? QStringLiteral("，当前的转换完成后自动开始") : QStringLiteral("，点击「点击转化」开始转换")));
    drop_hint_label->hide();
    _set_frame_state(QStringLiteral("success"));
    convert_button->setEnabled(true);
    // An earlier result belongs to another file, so it can't be opened from the button once a new
    // one is chosen. result_path itself is left alone.
    open_button->setEnabled(false);
}

void OptionTab::start_conversion(const QString& file_path)
{
    // Read once at the start; ticking the box later does not change a conversion already running.
    const bool image = image_pdf_checkbox->isChecked();
    // The factory captures locals by reference, so it is valid only while start_worker is running
    // and must not be stored for later.
    start_worker(file_path, [&](const QString& output_dir) {
        return new ConversionThread(document_service, file_path, output_dir, image);
    });
}

void OptionTab::on_conversion_finished(const QString& output_path)
{
    show_finished(output_path, QStringLiteral("转换成功: ") + last_component(output_path));
}

void OptionTab::open_result()
{
    // Before the first result result_path is empty, and an empty path is passed along with the
    // hint to convert first.
    _open_path(result_path.value_or(QString()), QStringLiteral("PDF文件不存在，请先转换"));
}

void OptionTab::reset_extra()
{
    image_pdf_checkbox->setChecked(false);
    selected_file.reset();
}
