#pragma once
// Log lines of the web-service client, in the client log's line layout: "\n[" date ":" time ":"
// function ":" line ":" object "]\n" followed by the message items.
#include <QDate>
#include <QDebug>
#include <QTime>

#define WEB_LOG_PREFIX(function, line)                                                    \
    QMessageLogger().debug() << "\n[" << QDate::currentDate().toString(Qt::TextDate) << ":" \
                             << QTime::currentTime().toString(Qt::TextDate) << ":" << function << ":" << line

// A member function of a QObject: the object is printed after the line.
#define WEB_LOG(function) WEB_LOG_PREFIX(function, __LINE__) << ":" << static_cast<const QObject*>(this) << "]\n"
// A free function: no object item.
#define WEB_LOG_FREE(function, line) WEB_LOG_PREFIX(function, line) << "]\n"
