#pragma once

#include <QString>

namespace corvane::plainText {

// Control characters (C0, DEL, C1), the invisible bidi marks and overrides,
// and the Unicode line and paragraph separators: the characters that let
// outside text break a line, hide part of itself or reorder what is shown.
bool isControl(char32_t c);

// True when `text` holds any character isControl() names.
bool hasControls(const QString& text);

// `text` with every such character removed, for text from outside that is
// shown to the user.
QString withoutControls(const QString& text);

// `text` with every such character written as an escape ("\n", "\r", "\t",
// "\x1b", "\u202e"), so a log line stays one line and reads as it was.
QString escapedControls(const QString& text);

} // namespace corvane::plainText
