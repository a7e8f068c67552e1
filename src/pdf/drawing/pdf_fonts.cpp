/*
 * Loads font files into Qt's font database and keeps the chosen body and bold names, with a map
 * from registration names to Qt families, in one process-wide state behind a mutex. register_fonts
 * fills the two roles from the system candidates and gives the fallback file to a role still
 * without a font. make_font and role_font later turn a name into a QFont by way of family_of. The
 * helpers that take a State expect the mutex to be held already, while the public functions take
 * it themselves, and it is not recursive.
 */
#include "pdf/drawing/pdf_fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>

#include "platform/runtime_paths.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcPdfFonts, "pdf_fonts")

namespace pdf_fonts {
namespace {

struct State {
    QMutex mutex;
    // A role that still equals its base name counts as not found yet; register_fonts tests for
    // exactly that.
    QString body = BASE_BODY;
    QString bold = BASE_BOLD;
    QHash<QString, QString> families;   // registration name -> Qt family
    QList<int> font_ids;                 // what the font database was given
    // Once set, this list stands in for the system candidates, even when it is empty.
    std::optional<QList<FontCandidate>> candidates_override;
};

State& state()
{
    static State s;
    return s;
}

// Loads a font file and returns the family of the wanted face; "" when it cannot be loaded.
QString load_family(State& s, const QString& path, std::optional<int> face)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return {};
    // Recorded before the family check, so that reset_for_tests also removes a file that loaded
    // but reported no family.
    s.font_ids.append(id);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return {};
    // The index is clamped to the families reported: face 3 of a file with two families gives
    // index 1, and no face gives 0.
    const int index = std::clamp(face.value_or(0), 0, static_cast<int>(families.size()) - 1);
    return families.at(index);
}

// Registers `path` under `name`; caller holds the lock.
bool register_locked(State& s, const QString& name, const QString& path, std::optional<int> face)
{
    const QString family = load_family(s, path, face);
    if (family.isEmpty())
        return false;
    s.families.insert(name, family);   // a name registered again takes the newer font
    return true;
}

QString register_fallback_locked(State& s)
{
    for (const QString& dir : get_font_fallback_dirs()) {
        if (!QFileInfo(dir).isDir())
            continue;
        // NoSort leaves the order to the sort below; without that sort the file chosen would
        // depend on how the folder happens to be listed.
        QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.ttc")},
                                                      QDir::Files | QDir::Readable, QDir::NoSort);
        std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.fileName().toLower() < b.fileName().toLower();
        });
        for (const QFileInfo& file : files) {
            // Tested before loading, so a file passed over never enters the font database.
            if (has_cff_outlines(file.filePath())) {
                qCDebug(lcPdfFonts) << "passing over" << file.fileName() << "(PostScript outlines copy out wrongly)";
                continue;
            }
            const bool collection = file.suffix().toLower() == QStringLiteral("ttc");
            if (register_locked(s, FALLBACK_FONT_NAME, file.filePath(), collection ? std::optional<int>(0) : std::nullopt))
                return FALLBACK_FONT_NAME;
        }
    }
    return {};
}

// Reads four bytes as a big-endian number: 00 00 00 20 gives 32. A read outside the data gives 0,
// so has_cff_outlines, on a cut-off collection header, looks at offset 0, finds "ttcf" there and
// answers false.
quint32 be32(const QByteArray& b, qsizetype at)
{
    if (at < 0 || at + 4 > b.size())
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

}  // namespace

QList<FontCandidate> font_candidates()
{
    State& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.candidates_override)
            return *s.candidates_override;
    }
    return {
        {QStringLiteral("VNKSimSun"), QStringLiteral("C:/Windows/Fonts/simsun.ttc"), 0, false},
        {QStringLiteral("VNKSimHei"), QStringLiteral("C:/Windows/Fonts/simhei.ttf"), std::nullopt, true},
        {QStringLiteral("VNKHei"), QStringLiteral("C:/Windows/Fonts/msyhbd.ttc"), 0, true},
        {QStringLiteral("VNKHei"), QStringLiteral("C:/Windows/Fonts/msyh.ttc"), 0, true},
    };
}

FontPair register_fonts()
{
    // Fetched before the lock is taken, because font_candidates locks the same mutex and would
    // otherwise block forever.
    const QList<FontCandidate> candidates = font_candidates();
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.body != BASE_BODY)
        return {s.body, s.bold};
    for (const FontCandidate& c : candidates) {
        if (!QFileInfo::exists(c.path))
            continue;
        if (!register_locked(s, c.name, c.path, c.face))
            continue;
        (c.bold ? s.bold : s.body) = c.name;
        // With simsun.ttc and simhei.ttf both loaded the search stops here, and the two later Hei
        // files are not opened.
        if (s.body != BASE_BODY && s.bold != BASE_BOLD)
            break;
    }
    // Runs even when both roles are filled, so the fallback name gets its family too; the roles
    // change only where they still hold a base name.
    const QString fallback = register_fallback_locked(s);
    if (!fallback.isEmpty()) {
        if (s.body == BASE_BODY)
            s.body = fallback;
        if (s.bold == BASE_BOLD)
            s.bold = fallback;
    }
    return {s.body, s.bold};
}

QString register_fallback_font()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return register_fallback_locked(s);
}

QString family_of(const QString& name)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.families.value(name, name);
}

QFont make_font(const QString& name, double point_size)
{
    QFont font(family_of(name));
    font.setPointSizeF(point_size);
    font.setKerning(false);
    if (name == BASE_BOLD)
        font.setWeight(QFont::Bold);
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

QFont role_font(const FontPair& pair, bool bold, double point_size)
{
    if (!bold)
        return make_font(pair.body, point_size);
    QFont font = make_font(pair.bold, point_size);
    // Families are compared, not names, so two registration names that lead to the same family are
    // emboldened as well. The base pair has two different names and already got its weight in
    // make_font.
    if (family_of(pair.bold) == family_of(pair.body))
        font.setWeight(QFont::Bold);
    return font;
}

ParaStyle para_style(const QString& font, double size, Qt::Alignment align)
{
    ParaStyle style;
    style.font = font;
    style.size = size;
    // A 12 point font gets 15 points of leading.
    style.leading = size * 1.25;
    style.align = align;
    const QString align_name = (align & Qt::AlignHCenter) ? QStringLiteral("center")
                               : (align & Qt::AlignRight) ? QStringLiteral("right")
                                                          : QStringLiteral("left");
    style.name = QStringLiteral("vnk_%1_%2_%3").arg(font, number_text(size), align_name);
    return style;
}

// A file that cannot be opened answers false, so register_fallback_locked goes on to load it and
// finds out there that it fails.
bool has_cff_outlines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Sixteen bytes are just enough: the offset of face 0 fills bytes 12 to 15 of a collection
    // header.
    const QByteArray head = f.read(16);
    qsizetype offset = 0;
    if (head.startsWith("ttcf")) {
        // Collection header: tag, version, face count, then the offset of face 0.
        offset = be32(head, 12);
        if (!f.seek(offset))
            return false;
        return f.read(4) == "OTTO";
    }
    // A plain font file carries its outline tag in its first four bytes, "OTTO" standing for CFF.
    return head.startsWith("OTTO");
}

namespace detail {
void reset_for_tests(std::optional<QList<FontCandidate>> candidates)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.body = BASE_BODY;
    s.bold = BASE_BOLD;
    s.families.clear();
    // Fonts of earlier cases may lie in folders that are gone; the font database would still
    // answer their family with them.
    for (int id : std::as_const(s.font_ids))
        QFontDatabase::removeApplicationFont(id);
    // Emptied along with the removal, so a later reset does not remove the same ids twice.
    s.font_ids.clear();
    // Without an argument this also drops an earlier override, and the system candidates apply
    // again.
    s.candidates_override = std::move(candidates);
}
}  // namespace detail

}  // namespace pdf_fonts
