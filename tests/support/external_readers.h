#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Independent programs that read and write workbooks for the tests: Debian's python3 with
// openpyxl (not the first python3 on PATH, which lacks Debian's modules) and LibreOffice.
namespace vnk_test {

// Runs a program with the machine's environment (its fonts, not the test's restricted set).
// True when it exits normally with code 0 within the time; `output` gets stderr + stdout.
bool run_program(const QString& program, const QStringList& args, int timeout_ms = 120000,
                 QString* output = nullptr);

// "/usr/bin/python3" when it can import openpyxl, else "".
QString openpyxl_python();
// True when LibreOffice ("soffice") is on PATH.
bool has_libreoffice();

// What openpyxl reads from one workbook, as tests/xlsx/xlsx_dump.py reports it (sheets,
// active sheet, named styles; per sheet widths, freeze, cells with value, type, font, fill,
// border, alignment and style name). {"error": ...} when it cannot be read.
QJsonObject openpyxl_dump(const QString& xlsx_path);

// Has LibreOffice convert `source` into `out_dir` (created) with the given filter, e.g. "xlsx";
// returns the path of the converted file ("" and a failed test check on failure).
QString libreoffice_convert(const QString& source, const QString& out_dir, const QString& filter,
                            const QString& extension);
// The same for several files in one LibreOffice run (each run costs seconds). With
// `recalculate` false the profile is a fresh one, so LibreOffice shows the results the files
// cached, as it does for a user by default. Returns the converted paths in the order of the
// sources ("" for each one not written).
QStringList libreoffice_convert_all(const QStringList& sources, const QString& out_dir, const QString& filter,
                                    const QString& extension, bool recalculate = true);

}  // namespace vnk_test
