#pragma once

// The times an invitation's status row may show, as the row writes them.

#include <QString>
#include <QStringList>
#include <QTime>

namespace testutil {

// How a status row writes a time: the Chinese morning or afternoon mark, then the hour of the
// 12-hour clock without a leading zero, minutes and seconds ("下午4:15:05").
inline QString statusTime(const QTime& t)
{
    const int hour = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QString::fromUtf8(t.hour() < 12 ? "上午" : "下午") +
           QStringLiteral("%1:%2:%3").arg(hour).arg(t.minute(), 2, 10, QLatin1Char('0')).arg(t.second(), 2, 10, QLatin1Char('0'));
}

// The times a row made between two readings of the clock may show.
inline QStringList statusTimes(const QTime& from, const QTime& to)
{
    QStringList out;
    const int seconds = (from.secsTo(to) + 86400) % 86400;
    for (int s = 0; s <= seconds; ++s)
        out << statusTime(from.addSecs(s));
    return out;
}

}  // namespace testutil
