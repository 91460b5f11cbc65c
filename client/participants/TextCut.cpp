/*
 * Cuts texts by UTF-16 units, stepping around surrogate pairs.
 */
#include "TextCut.h"

QString leftWhole(const QString& text, int n)
{
    if (n <= 0)
        return QString();
    if (n >= text.size())
        return text;
    // A high surrogate at n - 1 has its partner beyond the cut.
    return text.at(n - 1).isHighSurrogate() ? text.left(n - 1) : text.left(n);
}

QString firstCharacter(const QString& text)
{
    if (text.isEmpty())
        return QString();
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}
