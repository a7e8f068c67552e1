#pragma once
// "PDF 转图片": every page of one PDF becomes one JPG or PNG picture at 150 dpi, named
// "<PDF name>_第<n>页.<fmt>", in the remembered output folder or beside the PDF. The pages are
// drawn by page_images on a PdfToImageThread per start.
//
//   auto* page = new PdfToImageTab;
//   page->pick_file(pdf);              // or the drop zone / a drop
//   page->on_convert_clicked();        // starts the worker; the status line follows it
#include <QButtonGroup>
#include <QRadioButton>
#include <QThread>

#include "ui/pages/filetools/file_tool_tab_base.h"

// Converts one PDF off the GUI thread; holds nothing of the page. Its result is the folder.
class PdfToImageThread : public FileToolWorker {
    Q_OBJECT
public:
    PdfToImageThread(const QString& file_path, const QString& output_dir, const QString& fmt = QStringLiteral("jpg"),
                     int dpi = 150);

    const QString file_path;
    const QString output_dir;
    const QString fmt;
    const int dpi;

protected:
    QString convert() override;
};

class PdfToImageTab : public FileToolTabBase {
    Q_OBJECT
public:
    static FileToolTexts page_texts();

    explicit PdfToImageTab(QWidget* parent = nullptr);
    ~PdfToImageTab() override;

    // The worker of the latest start (the window asks it on closing); null before the first.
    QThread* pdf_image_thread() const { return worker_thread.data(); }
    void set_pdf_image_thread(QThread* t) { worker_thread = t; }
    std::optional<QString> pdf_image_output_dir() const { return result_path; }
    void set_pdf_image_output_dir(const std::optional<QString>& dir) { result_path = dir; }

    // No start folder: the dialog decides.
    QString default_open_dir() const override { return QString(); }
    QLayout* build_params_row() override;
    bool accepts_drop(const QStringList& paths) const override;
    std::optional<QString> current_file() const override { return selected_pdf_file; }
    void pick_file(const QString& file_path) override;
    void start_conversion(const QString& file_path) override;
    void on_conversion_finished(const QString& output_dir) override;
    void open_result() override;
    void reset_extra() override;

    std::optional<QString> selected_pdf_file;

private:
    VNK_TESTABLE(PdfToImageTab);
    QButtonGroup* image_format_group = nullptr;
    QRadioButton* jpg_radio = nullptr;
    QRadioButton* png_radio = nullptr;
};
