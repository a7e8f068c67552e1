#pragma once
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "pdf/steps/pdf_steps.h"
#include "seals/seal_layout.h"

struct Contract;

// Finishing a contract or quotation PDF: the company seal (with an optional caption such as
// "报价方签章处", put where it covers nothing: above the seal when the paper there is blank, else
// beside or under it, else inside the seal's box; see seal_room) on the pages the placement selects, the riding-seam seal (the left half of the
// seal at the right edge of every page, climbing from page to page), and on request the
// image-only PDF. The seal steps fail soft: a broken picture or an unreadable PDF costs the
// seal, never the document.
//
//   const QString final_pdf = seal_stamp::apply_seal_and_image(contract, pdf, std::nullopt, log);
//
// The seal picture is drawn losslessly with its transparency, so the text under it shows
// through. Pictures are decoded under the program's pixel cap.
namespace seal_stamp {

// Where and how add_seal_to_pdf stamps. With `placement` set, position, pages, margin_pt,
// width_ratio and center are ignored; a set seal_text replaces the placement's text (an empty one
// removes it).
struct SealRequest {
    QString position = seal_layout::POSITION_RIGHT_BOTTOM;
    std::optional<QString> output_pdf{};   // none: stamp in place
    std::optional<QString> seal_text{};
    std::optional<seal_layout::SealPlacement> placement{};
    QVariant pages{};                      // invalid: the last page
    std::optional<double> margin_pt{};     // both margins; none: 80
    std::optional<double> width_ratio{};   // none: 0.2
    std::optional<QPointF> center{};
};

// The seal picture a contract asks for: the company's `seal_image` resolved in the seals
// folder; "" when the contract has no company, the company no seal picture, or the file is
// missing.
QString get_seal_file(const Contract& contract, const pdf_steps::StepLog& log = {});
// A seal picture named by a company record: an absolute path as it is, anything else by its
// file name in the seals folder. "" (after the warning "印章文件不存在: <path>" in the log file)
// when nothing exists there.
QString resolve_seal_path(const QString& seal_file, const pdf_steps::StepLog& log = {});

// Stamps the seal and returns the path of the sealed PDF: `pdf_file` itself after an in-place
// stamp, "<stem>_temp.pdf" (holding the sealed document) when pdf_file cannot be replaced, or
// output_pdf. When the placement selects no page, nothing is written and pdf_file is
// returned. Raises UserError for an unreadable picture, an unreadable or encrypted PDF, a page
// of no size or a write that fails; pdf_file is then unchanged.
QString add_seal_to_pdf(const QString& pdf_file, const QString& image_file, const SealRequest& request = {},
                        const pdf_steps::StepLog& log = {});

// Stamps the riding-seam half seal on every page: the half is width_ratio / 2 of the page width
// wide, its cut side gap_pt inside the right edge, its centre at the page's gutter ratio of the
// page height. In place unless output_pdf is given ("<stem>_temp_gutter.pdf" holds the result
// when the PDF cannot be replaced). Raises UserError as add_seal_to_pdf does.
QString add_gutter_seal_to_pdf(const QString& pdf_file, const QString& image_file,
                               const std::optional<QString>& output_pdf = std::nullopt,
                               double width_ratio = seal_layout::DEFAULT_WIDTH_RATIO,
                               double gap_pt = seal_layout::DEFAULT_GUTTER_GAP_PT,
                               const pdf_steps::StepLog& log = {});

// What apply_seal_and_image did, for a caller that tells the user.
struct FinishReport {
    bool seal_requested = false;
    bool seal_applied = false;
    bool gutter_requested = false;
    bool gutter_applied = false;
    bool image_made = false;
    QStringList problems;   // one sentence for the user per step that was asked for and failed
};

// Finishes a generated PDF as the contract asks and returns the finished document's path: the
// seal when `add_seal` is set (placement from the contract), then the riding-seam seal when the
// placement asks for it, then the image-only PDF ("<stem>_image.pdf", 200 dpi, quality 85) when
// want_image (or, when none, the contract's convert_to_image_pdf) is set, after which the
// intermediate PDF is deleted. A failed seal or riding-seam seal is logged and the PDF goes on
// without it; a failed image-only conversion raises UserError with the sealed PDF left on disk.
// Moving the document index to the returned path is the caller's job.
QString apply_seal_and_image(const Contract& contract, const QString& pdf_path,
                             std::optional<bool> want_image = std::nullopt, const pdf_steps::StepLog& log = {},
                             FinishReport* report = nullptr);

}  // namespace seal_stamp
