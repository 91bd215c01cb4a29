// zebtext: the words the tray program shows the user, in the desktop's
// language. The core has no Qt, so it asks a translator the user interface
// installs; every other program (zebscan, zebimport, the tests) installs
// none and keeps the English texts, which are also what other programs and
// scripts read.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Gives `source` in the user's language, "%n" replaced by n when n >= 0
// (n also picks the plural form). Returns UTF-8.
using TTextTranslator = std::string (*)(const char* context, const char* source, const char* disambiguation, int n);

// Installed once by the tray program before its scanner starts; nullptr
// goes back to the English texts.
void SetTextTranslator(TTextTranslator translator);

// `source` (English) through the installed translator, or as it stands with
// "%n" replaced by n when none is installed or it has no translation.
std::string TranslateText(const char* context, const char* source, const char* disambiguation = nullptr, int n = -1);

// `text` with "%1", "%2"... replaced by the values in one pass, so that a
// value holding "%2" (an echotag, a file name) is never replaced in turn.
std::string FillIn(std::string_view text, std::initializer_list<std::string> values);

// Text from a file as it may be shown in a terminal, a box or a
// notification: control bytes (NUL, ESC, BEL...) and DEL as \xHH, line
// breaks too unless keepLineBreaks (then only a LF stays, for the lines of
// a message), everything else as it stands.
std::string PrintableText(std::string_view text, bool keepLineBreaks = false);
