#include "KelpinArgs.h"

#include <QFileInfo>

namespace kelpin {

QMap<QString, QString> parseArguments(const QStringList& arguments)
{
    QMap<QString, QString> map;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        const int eq = arg.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        map.insert(arg.left(eq), arg.mid(eq + 1));
    }
    return map;
}

bool isTrue(const QString& value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QStringList splitRecordingList(const QString& list)
{
    const QStringList pieces = list.split(QLatin1Char('&'), Qt::KeepEmptyParts);
    const auto startsPath = [](const QString& piece) { return QFileInfo(piece).isAbsolute(); };
    QStringList files;
    int i = 0;
    while (i < pieces.size()) {
        int last = i;
        QString entry = pieces.at(i);
        QString run = entry;
        for (int j = i + 1; j < pieces.size(); ++j) {
            run += QLatin1Char('&') + pieces.at(j);
            if (QFileInfo(run).isFile()) {
                last = j;
                entry = run;
            }
        }
        // A missing file keeps its whole name for the error: pieces that cannot begin a path of
        // their own (neither empty nor absolute) belong to the absolute path before them.
        if (last == i && startsPath(entry) && !QFileInfo(entry).isFile()) {
            while (last + 1 < pieces.size() && !pieces.at(last + 1).isEmpty() && !startsPath(pieces.at(last + 1)))
                entry += QLatin1Char('&') + pieces.at(++last);
        }
        files << entry;
        i = last + 1;
    }
    return files;
}

}  // namespace kelpin
