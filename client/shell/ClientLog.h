#pragma once
// The client log: one file per start under <app dir>/custom/logs/, named by the local date and
// time of its opening, seven days kept. Every Qt message of the process ends up in it through
// logMessageHandler.
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <functional>

bool openLogFile();
void writeLog(const QString& text);
void closeLogFile();
void removeOldLogs();
// Writes the message, with hideAddressSecrets applied, into the log file and onto standard error.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
// The text with the values of the secret query items of any address in it (sso, token,
// session_id, sessionId, pwd, password) replaced by "<hidden>".
QString hideAddressSecrets(const QString& text);

// The log folder: getAppDir() + "./custom/logs/".
QString logFolderPath();
// The file the log writes into now (empty when none is set).
QString currentLogFilePath();

// The clock behind the file names and the seven-day limit; local time. Tests set their own
// clock; an empty function restores the system clock.
void setLogClock(std::function<QDateTime()> clock);
QDateTime logClockNow();
