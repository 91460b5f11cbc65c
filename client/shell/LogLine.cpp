#include "LogLine.h"

#include <cstring>

namespace logline {

QString functionName(const char* prettyFunction)
{
    // "virtual void Ns::Class::method(int) const" -> "Ns::Class::method": the name is the last
    // word before the parameter list. Template arguments and lambdas keep what they add after it.
    // Code in an unnamed namespace logs under its plain name; clang spells that namespace with
    // parentheses and a space, which would otherwise pass for the parameter list.
    const QString full = QString::fromUtf8(prettyFunction ? prettyFunction : "")
                             .remove(QStringLiteral("(anonymous namespace)::"))
                             .remove(QStringLiteral("{anonymous}::"));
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
    return full.mid(start, open - start);
}

}  // namespace logline
