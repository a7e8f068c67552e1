#pragma once
// "Word/Excel 转 PDF": one Word document or Excel workbook at a time becomes an A4 PDF (or, with
// "图片式PDF", an image-only PDF beside it) in the remembered output folder or beside the source.
// The conversion is the document service's (the same office suite road and queue as contract
// generation) and runs on a ConversionThread per start.
//
//   auto* page = new OptionTab;           // owns its document service
//   page->pick_file(path);                // or the drop zone / a drop
//   page->on_convert_clicked();           // starts the worker; the status line follows it
#include <QCheckBox>
#include <QHash>
#include <QThread>
#include <memory>

#include "ui/pages/filetools/file_tool_tab_base.h"

class DocumentService;

// One conversion of one file off the GUI thread. It shares the page's document service, so the
// service lives as long as the last worker that uses it.
class ConversionThread : public FileToolWorker {
    Q_OBJECT
public:
    ConversionThread(std::shared_ptr<DocumentService> document_service, const QString& file_path,
                     const QString& output_dir, bool image_pdf = false);

    const QString& file_path() const { return file_path_; }
    const QString& output_dir() const { return output_dir_; }
    bool image_pdf() const { return image_pdf_; }

protected:
    // The finished PDF (the image-only copy with the option).
    QString convert() override;

private:
    std::shared_ptr<DocumentService> document_service_;
    QString file_path_;
    QString output_dir_;
    bool image_pdf_ = false;
};

class OptionTab : public FileToolTabBase {
    Q_OBJECT
public:
    static inline const QString FILE_DIALOG_FILTER = QStringLiteral(
        "Word/Excel 文件 (*.docx *.doc *.xlsx *.xls);;Word 文件 (*.docx *.doc);;Excel 文件 (*.xlsx *.xls)");
    // The status line's word for a file kind of DocumentService::detect_office_kind.
    static inline const QHash<QString, QString> KIND_LABELS = {
        {QStringLiteral("word"), QStringLiteral("Word 文档")},
        {QStringLiteral("excel"), QStringLiteral("Excel 表格")},
    };
    static FileToolTexts page_texts();

    explicit OptionTab(QWidget* parent = nullptr);
    ~OptionTab() override;

    // The worker of the latest start (the window asks it on closing); null before the first.
    QThread* conversion_thread() const { return worker_thread.data(); }
    void set_conversion_thread(QThread* t) { worker_thread = t; }
    std::optional<QString> output_pdf_path() const { return result_path; }
    void set_output_pdf_path(const std::optional<QString>& path) { result_path = path; }

    QString default_open_dir() const override;
    QLayout* build_params_row() override;
    bool accepts_drop(const QStringList& paths) const override;
    std::optional<QString> current_file() const override { return selected_file; }
    void pick_file(const QString& file_path) override;
    void start_conversion(const QString& file_path) override;
    void on_conversion_finished(const QString& output_path) override;
    void open_result() override;
    void reset_extra() override;

private:
    VNK_TESTABLE(OptionTab);
    std::shared_ptr<DocumentService> document_service;
    std::optional<QString> selected_file;
    QCheckBox* image_pdf_checkbox = nullptr;
};
