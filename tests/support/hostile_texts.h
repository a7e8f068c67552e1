#pragma once
#include <QString>

// Texts as shops type, paste and import them, with what the one rule for document numbers and
// printed names keeps of them: direction overrides that make "fdp.exe" read as "exe.pdf",
// zero-width and other format characters, tabs and line breaks, blanks of every kind at the ends.
//
//   void saved_data() { vnk_test::hostile_text_rows(QStringLiteral("KD-001")); }
//   void saved() { QFETCH(QString, typed); QFETCH(QString, stored); ... }
namespace vnk_test {

// Adds the columns "typed" and "stored" (QString) to the current test's data table and one named
// row per hostile form of `core`, which holds at least two characters and no white space.
void hostile_text_rows(const QString& core);

}  // namespace vnk_test
