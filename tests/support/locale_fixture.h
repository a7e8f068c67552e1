#pragma once
#include <QString>

// The C library's locale for tests of figures written while the user's locale writes a decimal
// comma (German, French, Russian ... desktops).
namespace vnk_test {

// Sets the whole process locale (LC_ALL) to one whose numbers take a decimal comma: "de_DE.UTF-8"
// when the machine has it, else built from the machine's locale sources into a temporary folder
// (localedef), else any installed locale with a decimal comma. Returns its name, "" when none
// can be set (the locale is then left as it was).
QString use_decimal_comma_locale();
// Back to the "C" locale the test programs run in.
void use_c_locale();

}  // namespace vnk_test
