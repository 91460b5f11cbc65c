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
    QStringList files;
    int i = 0;
    while (i < pieces.size()) {
        int last = i;
        QString joined = pieces.at(i);
        QString run = joined;
        for (int j = i + 1; j < pieces.size(); ++j) {
            run += QLatin1Char('&') + pieces.at(j);
            if (QFileInfo(run).isFile()) {
                last = j;
                joined = run;
            }
        }
        files << joined;
        i = last + 1;
    }
    return files;
}

}  // namespace kelpin
