#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <string>

// Builds .xlsx packages byte for byte from part texts, so tests can feed the workbook reader
// exactly the XML a fault needs.
namespace xlsx_fixture {

using Parts = std::map<std::string, QByteArray>;

QByteArray zip(const Parts& parts);
// A minimal valid workbook: one sheet whose <sheetData> content and extra sheet children
// are given. `sheet_xml` replaces the whole sheet when it starts with "<?xml" or "<".
Parts minimal(const QByteArray& sheet_data, const QByteArray& after_data = {});
// Reads one entry of a package ("" when absent).
QByteArray entry(const QByteArray& xlsx, const std::string& name);
// The entry names of a package, in its order.
QStringList entry_names(const QByteArray& xlsx);
// Whether a message for the user holds no English words (names of products and file types
// aside).
bool chinese_only(QString message);
// A PNG picture of one colour.
QByteArray png(int width, int height, unsigned rgb);

}  // namespace xlsx_fixture
