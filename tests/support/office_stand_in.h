#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace vnk_test {

// A stand-in for LibreOffice: a shell script "<dir>/soffice" that records its arguments in
// "<dir>/args" (and the line "recalc" when the profile it was handed asks for recalculation),
// sets $out to the --outdir folder, $src to the source and $stem to the source's name without
// its extension, then runs `body`. Returns the script's path (for
// OfficeConverter::set_soffice_for_tests).
QString fake_soffice(const QString& dir, const QString& body);
// What a stand-in office file holds: a zip package (what every Word and Excel file since 2007
// is) whose one part, "[Content_Types].xml", holds `rest`, so the converter takes it for an
// office file. `part` names another part instead: a zip that is no document.
QByteArray office_bytes(const QByteArray& rest = "stand-in document",
                        const QByteArray& part = "[Content_Types].xml");
// True when the process has ended (gone, or a zombie waiting only for its reaper).
bool process_gone(qint64 pid);

}  // namespace vnk_test
