#pragma once
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>
#include <optional>

// Fonts of the documents the program draws itself (contracts and quotations, sales bills,
// statements, purchase orders). A body font (a Song face) and a bold font (a Hei face) are
// chosen once per process, registered under names of our own, and every renderer draws with
// the two names register_fonts() hands out:
//
//   const auto [body, bold] = pdf_fonts::register_fonts();
//   painter.setFont(pdf_fonts::make_font(bold, 16));
//
// System fonts come first (the Windows font files, absent elsewhere), then the first usable file
// of the fallback font folders (the program's resources/fonts, then the data folder's fonts).
// A collection with PostScript (CFF) outlines is passed over in the fallback folders: Qt writes
// a /ToUnicode map for such fonts that turns common characters into look-alike radicals, so
// text copied out of the PDF would be wrong. Never fails; the poorest result is the pair of PDF
// base fonts ("Helvetica", "Helvetica-Bold"). Safe from any thread.
namespace pdf_fonts {

inline const QString BASE_BODY = QStringLiteral("Helvetica");
inline const QString BASE_BOLD = QStringLiteral("Helvetica-Bold");
inline const QString FALLBACK_FONT_NAME = QStringLiteral("VNKFB");

struct FontCandidate {
    QString name;              // registration name
    QString path;              // font file
    std::optional<int> face;   // face index inside a collection; none for a plain font file
    bool bold = false;         // role: bold (else body)
};

struct FontPair {
    QString body;
    QString bold;
};

// The system candidates in the order they are tried (a fresh copy each call).
QList<FontCandidate> font_candidates();
// The (body, bold) registration names. Once a body font was found later calls return at once;
// until then each call searches again, keeping a bold font an earlier call found.
FontPair register_fonts();
// Registers the first usable *.ttf / *.ttc file of the fallback folders (own folder only, file
// names in case-insensitive order, a collection by its face 0) as "VNKFB"; "" when none loaded.
QString register_fallback_font();

// The font family Qt draws a registration name with; a base font name or an unknown name is
// handed back as it is (the font machinery then picks its nearest family).
QString family_of(const QString& name);
// A font for a registration name at `point_size` points, with kerning off (so measured widths
// equal drawn widths). Only the base bold name asks for a bold weight: a registered bold role is
// a Hei face of its own.
QFont make_font(const QString& name, double point_size);
// The font of one role of `pair` at `point_size`. When the bold role has no face of its own (one
// fallback file serves both roles) the font machinery emboldens it, so headings still stand out;
// such text copies out of a PDF exactly like the plain face.
QFont role_font(const FontPair& pair, bool bold, double point_size);

// A paragraph style for the grid layout engine: font, size, leading (size × 1.25) and
// horizontal alignment; no colour (black).
struct ParaStyle {
    QString name;   // "vnk_" + font + "_" + size + "_" + alignment
    QString font;
    double size = 0;
    double leading = 0;
    Qt::Alignment align = Qt::AlignLeft;
};
ParaStyle para_style(const QString& font, double size, Qt::Alignment align = Qt::AlignLeft);

// True when the font file's first face has PostScript (CFF) outlines.
bool has_cff_outlines(const QString& path);

namespace detail {
// Forgets the chosen pair and registrations and, when given, replaces the system candidates.
void reset_for_tests(std::optional<QList<FontCandidate>> candidates = std::nullopt);
}  // namespace detail

}  // namespace pdf_fonts
