#pragma once
#include <QString>
#include <QStringList>
#include <optional>

struct Contract;
class ExcelHandler;
namespace excel_handler {
struct Workbook;
}

// The generation road of the document engine: a contract or quotation becomes its workbook and,
// when a PDF is asked for, its PDF (the built-in layout after a built-in workbook, else the
// workbook converted by the office suite and brought to A4), then the seal, the riding-seam seal
// and the image-only PDF, with the document index moved to the final file.
//
//   ExcelHandler engine;
//   const GenerationResult r = generation_road::generate_contract_only(engine, contract);
//   if (r.has_pdf()) open(r.pdf); else open(r.workbook);
//   for (const QString& w : r.warnings) show(w);       // e.g. a seal asked for and not applied
//
// Optional steps never stop the output: a seal, a riding-seam seal, an index write or the
// built-in layout that fails is logged, told in `warnings` and the road goes on with the file in
// hand. The workbook, the office conversion, the A4 normalisation and the image-only PDF end the
// generation with their UserError; every file written before stays on disk. Every message goes
// through the engine's log(). Runs on the caller's thread (the document worker); one engine runs
// one generation at a time.

// What a generation made and what it applied. Without a PDF (neither the seal nor the image-only
// option chosen) only `workbook` is set.
struct GenerationResult {
    enum class PdfRoute { None, Layout, Office };

    QString doc_type;                    // "contract" or "quote" (also the document index kind)
    QString workbook;                    // the workbook written (always, after success)
    QString pdf;                         // the final PDF; after a deferred run the unsealed PDF
    bool deferred = false;               // pdf waits for DocumentService::finish_seal
    PdfRoute pdf_route = PdfRoute::None; // how the PDF was drawn

    bool seal_requested = false;         // the contract asked for the company seal
    bool seal_applied = false;
    bool gutter_requested = false;       // ... and for the riding-seam seal
    bool gutter_applied = false;
    bool image_requested = false;        // the image-only PDF was asked for
    bool image_pdf = false;              // pdf is the image-only PDF ("<stem>_image.pdf")

    // Sentences for the user about what did not go as asked (a seal asked for and not applied,
    // a user template that could not be used, ...). Empty when everything went as asked.
    QStringList warnings;
    // Those of them that say the shop's template does not print the page's figures (or cannot
    // be vouched for): the document must not go out before the user has seen them.
    QStringList template_warnings;

    bool has_pdf() const { return !pdf.isEmpty(); }
    // The file the page reports: the PDF when one was made, else the workbook.
    QString final_path() const { return has_pdf() ? pdf : workbook; }
};

namespace generation_road {

// The contract road: draws a random_suffix ("100".."999") when the contract has none, writes the
// workbook and, when convert_to_pdf is set, the PDF. Once the PDF exists and a seal is asked for,
// the contract learns the PDF's layout (seal_layout_key) and, unless it names a seal_center,
// takes the one remembered for that layout, else the latest one where it covers only blank
// paper (seal_room::remembered_center). With defer_seal the run stops once the PDF exists,
// unsealed and not re-indexed (result.deferred); otherwise the seal and image-only steps follow
// (finish). Raises UserError for the hard failures named above.
GenerationResult generate_contract_only(ExcelHandler& engine, Contract& contract, bool defer_seal = false);
// The quotation road: the same without drawing a suffix (the caller sets one) and without the
// two contract messages.
GenerationResult generate_quote_only(ExcelHandler& engine, Contract& contract, bool defer_seal = false);

// The seal, riding-seam seal and image-only steps on `result.pdf` as the contract asks (want_image
// none: the contract's convert_to_image_pdf), then the document index moved to the final file.
// Returns `result` with pdf set to the final file and the applied flags and warnings filled in.
// A failed seal leaves the PDF unsealed (told in warnings); an image-only failure raises.
GenerationResult finish(ExcelHandler& engine, const Contract& contract, GenerationResult result,
                        std::optional<bool> want_image = std::nullopt);

// The PDF of the built-in layout beside the workbook ("<stem>.pdf"), registered in the index;
// nullopt when the office route must be taken (the workbook came from a user template, or the
// layout failed: logged with its reason).
std::optional<QString> _render_pdf_by_layout(ExcelHandler& engine, const Contract& contract,
                                             const QString& doc_type, const excel_handler::Workbook& book);

// Moves the document index row of old_path to new_path in the engine's store (the new row first,
// then the old one removed); equal paths only refresh the row, an empty new path does nothing.
// `kind` is the index kind ("contract" or "quote"). Never raises: a failure is logged.
void _reindex_transformed(ExcelHandler& engine, const QString& old_path, const QString& new_path,
                          const QString& kind);

// The scale as the layout message writes it: three decimals ("0.800", "1.000").
QString scale_text(double scale);

}  // namespace generation_road
