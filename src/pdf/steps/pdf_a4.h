#pragma once
#include <QString>
#include <optional>

#include "pdf/steps/pdf_steps.h"

// Brings every page of a PDF to portrait A4 (595 × 842 pt, whole points). A page of another
// size is scaled by one factor until it touches the A4 page on one side and centred on the
// other; a page already A4 within 1 pt keeps its content where it is. Used on PDFs converted by
// an office suite, whose paper may be Letter, landscape or anything a template set.
//
//   const QString a4 = pdf_a4::ensure_a4_size_pdf(pdf, std::nullopt, log);   // use `a4` from here
namespace pdf_a4 {

inline constexpr int A4_WIDTH_PT = 595;
inline constexpr int A4_HEIGHT_PT = 842;
inline constexpr double A4_TOLERANCE_PT = 1.0;

// Writes the normalised document and returns the path that holds it.
// - No output_pdf: the given PDF is replaced and its own path returned; when it cannot be
//   replaced the result is put at "<stem>_temp_a4.pdf" and that path returned.
// - With output_pdf: the given PDF is never touched; the result is written to output_pdf, or to
//   "<output_pdf>.tmp" when output_pdf cannot be replaced.
// Each write goes through the atomic writer (a fresh working file, then one rename). Only the
// pages are taken over (their content, resources and annotations); document-level entries are
// not. Every page's media box becomes 0 0 595 842; a scaled page loses its other page boxes,
// which described the old paper. A media box that does not start at the origin is moved to it with its content.
// Raises UserError (logged as "调整PDF为A4尺寸时出错: ...") for an unreadable PDF, a page of no
// size or a write that fails; the given PDF then stays as it was.
QString ensure_a4_size_pdf(const QString& pdf_file, const std::optional<QString>& output_pdf = std::nullopt,
                           const pdf_steps::StepLog& log = {});

}  // namespace pdf_a4
