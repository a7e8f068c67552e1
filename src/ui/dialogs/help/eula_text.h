#pragma once
#include <QString>

// The user agreement is part of the program, never a file beside it, so no installation can show
// an empty agreement. Every change of the text comes with a new EULA_VERSION, and every user is
// then asked again at the next start.
inline constexpr const char EULA_VERSION[] = "1.17";
QString eula_title();   // "Varnook 用户协议与隐私说明"
QString eula_text();    // the whole agreement, plain text, ending with a line break
