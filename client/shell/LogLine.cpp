#include "LogLine.h"

#include <cstring>

namespace logline {

QString functionName(const char* prettyFunction)
{
    // "virtual void Ns::Class::method(int) const" -> "Ns::Class::method": the name is the last
    // word before the parameter list. Template arguments and lambdas keep what they add after it.
    const QString full = QString::fromUtf8(prettyFunction ? prettyFunction : "");
    int open = full.indexOf('(');
    if (open < 0)
        open = full.size();
    // "operator()" keeps its own parentheses.
    if (full.midRef(0, open).endsWith(QLatin1String("operator")) && full.midRef(open, 2) == QLatin1String("()"))
        open = full.indexOf('(', open + 2);
    int depth = 0;
    int start = 0;
    for (int i = open - 1; i >= 0; --i) {
        const QChar c = full.at(i);
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    // Code in an unnamed namespace logs under its plain name.
    return full.mid(start, open - start).remove(QStringLiteral("{anonymous}::"));
}

}  // namespace logline
