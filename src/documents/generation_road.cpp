#include "documents/generation_road.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "documents/document_mark.h"
#include "documents/excel_handler.h"
#include "pdf/drawing/contract_pdf.h"
#include "pdf/steps/pdf_a4.h"
#include "pdf/steps/pdf_steps.h"
#include "records/contract.h"
#include "seals/seal_room.h"
#include "seals/seal_stamp.h"


namespace generation_road {
namespace {

QString index_kind(const QString& doc_type)
{
    return doc_type == excel_handler::DOC_QUOTE ? excel_handler::INDEX_QUOTE : excel_handler::INDEX_CONTRACT;
}

// How the PDF was laid out, for remembering where the user put the seal on it: the built-in
// layout drawn here, the shop's template, or the built-in workbook converted.
QString layout_of(const Contract& contract, const excel_handler::Workbook& book, GenerationResult::PdfRoute route)
{
    if (route == GenerationResult::PdfRoute::Layout)
        return QStringLiteral("builtin");
    if (book.from_template)
        return QStringLiteral("template:") + contract.template_id.value_or(QString());
    return QStringLiteral("builtin-office");
}

// A seal placed by hand on an earlier document comes back on this one only where it belongs:
// the place chosen on this same layout, or the latest place where the seal covers only blank
// paper here. Otherwise the seal goes to the named position.
void recall_seal_center(Contract& contract, const excel_handler::Workbook& book, const QString& doc_type,
                        const GenerationResult& result)
{
    if (!contract.add_seal.value_or(false))
        return;
    const QString layout = seal_room::layout_key(doc_type, layout_of(contract, book, result.pdf_route),
                                                 seal_room::page_count(result.pdf));
    contract.seal_layout_key = layout;
    if (contract.seal_center || (contract.seal_centers.isEmpty() && !contract.seal_latest_center))
        return;
    // Quietly: a missing picture is told once, by the seal step itself.
    const pdf_steps::StepLog quiet{[](const QString&) {}, [](QtMsgType, const QString&) {}};
    const QString picture = seal_stamp::get_seal_file(contract, quiet);
    if (picture.isEmpty())
        return;
    const QSize size = QImageReader(picture).size();
    contract.seal_center = seal_room::remembered_center(result.pdf, layout, contract.seal_centers,
                                                        contract.seal_latest_center,
                                                        seal_layout::placement_from_contract(contract),
                                                        size.isValid() ? size : QSize());
}

// Steps 5 to 11 of both roads, after the workbook.
GenerationResult pdf_steps_after(ExcelHandler& engine, Contract& contract, const QString& doc_type,
                                 const excel_handler::Workbook& book, bool defer_seal)
{
    GenerationResult result;
    result.doc_type = doc_type;
    result.workbook = book.path;
    if (!book.fallback.isEmpty())
        result.warnings << book.fallback;
    result.warnings << book.warnings;
    result.template_warnings = book.warnings;
    if (!contract.convert_to_pdf.value_or(false))
        return result;

    const QString& workbook = book.path;
    std::optional<QString> pdf = _render_pdf_by_layout(engine, contract, doc_type, book);
    if (pdf) {
        result.pdf_route = GenerationResult::PdfRoute::Layout;
    } else {
        // The converter writes "<workbook stem>.pdf" beside the workbook; a file already of that
        // name is replaced only by the finished PDF, never lost to a failed run. A shop's template
        // prints what a spreadsheet program prints by default: its selected sheets, not every one.
        QTemporaryDir stage(QDir(QFileInfo(workbook).absolutePath()).filePath(QStringLiteral(".vnk-print-XXXXXX")));
        const QString printed = book.from_template && stage.isValid()
                                    ? ExcelHandler::_printable_copy(workbook, stage.path())
                                    : workbook;
        pdf = engine.convert_excel_to_pdf(printed, pdf_steps::stem(workbook) + QStringLiteral(".pdf"));
        pdf = pdf_a4::ensure_a4_size_pdf(*pdf, std::nullopt, engine.step_log());
        result.pdf_route = GenerationResult::PdfRoute::Office;
    }
    result.pdf = *pdf;
    recall_seal_center(contract, book, doc_type, result);
    result.seal_requested = contract.add_seal.value_or(false);
    result.gutter_requested = result.seal_requested && contract.seal_gutter.value_or(false);
    result.image_requested = contract.convert_to_image_pdf.value_or(false);
    if (defer_seal) {
        result.deferred = true;
        return result;
    }
    return finish(engine, contract, result);
}

}  // namespace

QString scale_text(double scale) { return QString::number(scale, 'f', 3); }

GenerationResult generate_contract_only(ExcelHandler& engine, Contract& contract, bool defer_seal)
{
    engine.log(QStringLiteral("开始生成合同文件: ") + contract.number);
    const excel_handler::Workbook book = engine._generate_contract_file(contract);
    engine.log(QStringLiteral("合同Excel文件已生成: ") + QFileInfo(book.path).fileName());
    return pdf_steps_after(engine, contract, excel_handler::DOC_CONTRACT, book, defer_seal);
}

GenerationResult generate_quote_only(ExcelHandler& engine, Contract& contract, bool defer_seal)
{
    return pdf_steps_after(engine, contract, excel_handler::DOC_QUOTE, engine._generate_quote_file(contract), defer_seal);
}

GenerationResult finish(ExcelHandler& engine, const Contract& contract, GenerationResult result,
                        std::optional<bool> want_image)
{
    const QString before = result.pdf;
    seal_stamp::FinishReport report;
    const QString final_pdf = seal_stamp::apply_seal_and_image(contract, before, want_image, engine.step_log(), &report);
    // The PDF tells what it is and which number it carries, wherever it is found later.
    document_mark::mark_pdf(final_pdf, document_mark::of(contract, index_kind(result.doc_type)));
    _reindex_transformed(engine, before, final_pdf, index_kind(result.doc_type));
    result.pdf = final_pdf;
    result.deferred = false;
    result.seal_requested = report.seal_requested;
    result.seal_applied = report.seal_applied;
    result.gutter_requested = report.gutter_requested;
    result.gutter_applied = report.gutter_applied;
    result.image_requested = want_image.value_or(contract.convert_to_image_pdf.value_or(false));
    result.image_pdf = report.image_made;
    result.warnings << report.problems;
    return result;
}

std::optional<QString> _render_pdf_by_layout(ExcelHandler& engine, const Contract& contract,
                                             const QString& doc_type, const excel_handler::Workbook& book)
{
    const QString& excel_file = book.path;
    if (book.from_template) {
        engine.log(QStringLiteral("当前使用自定义 Excel 模板，PDF 仍由 Excel 转换生成"));
        return std::nullopt;
    }
    try {
        const QString output = pdf_steps::stem(excel_file) + QStringLiteral(".pdf");
        const contract_pdf::Rendered drawn = contract_pdf::render(contract, doc_type, output);
        engine.log(QStringLiteral("内置排版引擎已生成PDF: ") + QFileInfo(drawn.path).fileName()
                   + QStringLiteral("（缩放 ") + scale_text(drawn.scale) + QStringLiteral("）"));
        engine._index_output_file(drawn.path, index_kind(doc_type));
        return drawn.path;
    } catch (const std::exception& e) {
        engine.log(QStringLiteral("内置排版引擎生成PDF失败，回退到 Excel 转换: ") + error_message(e));
        return std::nullopt;
    }
}

void _reindex_transformed(ExcelHandler& engine, const QString& old_path, const QString& new_path,
                          const QString& kind)
{
    if (new_path.isEmpty())
        return;
    try {
        if (new_path == old_path) {
            engine._index_output_file(new_path, kind);
            return;
        }
        // The new row first: a failure in between leaves two rows, never none.
        engine._index_output_file(new_path, kind);
        if (engine.store)
            engine.store->remove_document(old_path);
        engine.log(QStringLiteral("文档索引已改指: ") + QFileInfo(old_path).fileName() + QStringLiteral(" -> ")
                   + QFileInfo(new_path).fileName());
    } catch (const std::exception& e) {
        engine.log(QStringLiteral("更新文档索引失败: ") + error_message(e));
    }
}

}  // namespace generation_road
