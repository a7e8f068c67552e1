#pragma once
#include <QList>
#include <QString>

// Texts as shops type, paste and import them, with what the one rule for document numbers and
// printed names keeps of them: direction overrides that make "fdp.exe" read as "exe.pdf",
// zero-width and other format characters, tabs and line breaks, blanks of every kind at the ends.
//
//   void saved_data() { vnk_test::hostile_text_rows(QStringLiteral("KD-001")); }
//   void saved() { QFETCH(QString, typed); QFETCH(QString, stored); ... }
namespace vnk_test {

struct HostileText {
    const char* tag;
    QString typed;
    QString stored;   // what the rule keeps
};

// The hostile forms of `core`, which holds at least two characters and no white space.
QList<HostileText> hostile_texts(const QString& core);
// Adds the columns "typed" and "stored" (QString) to the current test's data table and one row,
// named after its tag, per hostile form of `core`.
void hostile_text_rows(const QString& core);

}  // namespace vnk_test
