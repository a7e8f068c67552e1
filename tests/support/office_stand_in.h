#pragma once
#include <QString>
#include <QtGlobal>

namespace vnk_test {

// A stand-in for LibreOffice: a shell script "<dir>/soffice" that records its arguments in
// "<dir>/args" (and the line "recalc" when the profile it was handed asks for recalculation),
// sets $out to the --outdir folder, $src to the source and $stem to the source's name without
// its extension, then runs `body`. Returns the script's path (for
// OfficeConverter::set_soffice_for_tests).
QString fake_soffice(const QString& dir, const QString& body);
// True when the process has ended (gone, or a zombie waiting only for its reaper).
bool process_gone(qint64 pid);

}  // namespace vnk_test
