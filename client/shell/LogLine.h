#pragma once
// The client's log line: every log call streams "\n[" date ":" time ":" Class::method ":" line
// ":" object "]\n" and then its own items into one Qt debug message, which logMessageHandler
// writes unchanged into the log file of the run. The prefix is built here once, so that every
// caller gets exactly the same layout.
#include <QDate>
#include <QDebug>
#include <QMessageLogger>
#include <QObject>
#include <QString>
#include <QTime>

namespace logline {

// "Class::method" (or the plain name of a free function) out of the compiler's full signature.
QString functionName(const char* prettyFunction);

// Items 1 to 9 of the line: the opening bracket, date, time, function name and source line.
inline QDebug begin(const char* prettyFunction, int line)
{
    QDebug d = QMessageLogger().debug();
    d << "\n[" << QDate::currentDate().toString(Qt::TextDate) << ":"
      << QTime::currentTime().toString(Qt::TextDate) << ":"
      << functionName(prettyFunction).toUtf8().constData() << ":" << line << ":";
    return d;
}

// Item 10: Qt prints a QObject with its class name and address, anything else by address.
inline QDebug object(QDebug d, const QObject* o)
{
    d << o;
    return d;
}
inline QDebug object(QDebug d, const void* p)
{
    d << p;
    return d;
}

}  // namespace logline

// In a member function: LOG_LINE << "message" << value;
#define LOG_LINE (logline::object(logline::begin(Q_FUNC_INFO, __LINE__), this) << "]\n")
// In a free or static function, or a lambda: no object item.
#define LOG_LINE_FN (logline::begin(Q_FUNC_INFO, __LINE__) << "]\n")
