#pragma once
// Cutting display texts without splitting a character written as a UTF-16 surrogate pair.
#include <QString>

// The first character of text, a surrogate pair kept whole; empty for an empty text.
QString firstCharacter(const QString& text);
// text cut to at most n UTF-16 units, one less when the cut would split a surrogate pair.
QString leftWhole(const QString& text, int n);
