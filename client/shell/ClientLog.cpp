#include "ClientLog.h"

#include "AppUtils.h"
#include "CRoomProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>

namespace {

QMutex g_logMutex;  // not recursive: nothing that holds it may log
QFile* g_logFile = nullptr;  // guarded by g_logMutex
// Not guarded: only tests set it, while no other thread writes lines.
std::function<QDateTime()> g_clock;

// Opening the log loads the room profile, which may itself log; such a line must not open a
// second file from inside the first opening.
thread_local bool t_opening = false;

}  // namespace

QString hideAddressSecrets(const QString& text)
{
    // Lines the client does not write itself, such as Qt's own "Unable to detect a web browser
    // to launch '<address>'", may quote an address that signs its holder in.
    static const QRegularExpression secretValue(
        QStringLiteral("([?&](?:sso|token|session_id|sessionId|pwd|password)=)[^&#\\s'\"]+"));
    QString safe = text;
    safe.replace(secretValue, QStringLiteral("\\1<hidden>"));
    return safe;
}

void setLogClock(std::function<QDateTime()> clock)
{
    g_clock = std::move(clock);
}

QDateTime logClockNow()
{
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

QString logFolderPath()
{
    return getAppDir() + "./custom/logs/";
}

QString currentLogFilePath()
{
    QMutexLocker lock(&g_logMutex);
    return g_logFile ? g_logFile->fileName() : QString();
}

bool openLogFile()
{
    t_opening = true;
    const QString folder = logFolderPath();
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(".");

    CRoomProfile* profile = CRoomProfile::Instance();
    profile->setEngineLog(folder);
    profile->applyEngineOptions();

    const QString name = folder + logClockNow().toString("yyyy-MM-dd_hhmmss") + ".txt";

    bool ok = false;
    {
        QMutexLocker lock(&g_logMutex);
        // A file left from an earlier opening is closed and freed rather than leaked.
        delete g_logFile;
        g_logFile = new QFile(name);
        ok = g_logFile->open(QIODevice::ReadWrite | QIODevice::Append);
    }
    t_opening = false;
    return ok;
}

void writeLog(const QString& text)
{
    bool needOpen = false;
    {
        QMutexLocker lock(&g_logMutex);
        needOpen = (g_logFile == nullptr);
    }
    if (needOpen && !t_opening)
        openLogFile();

    QMutexLocker lock(&g_logMutex);
    if (g_logFile && g_logFile->isOpen()) {
        // The log is read on any machine: UTF-8 rather than the locale's 8-bit code page.
        QTextStream out(g_logFile);
        out.setCodec("UTF-8");
        out << text;
        out.flush();
        g_logFile->flush();
    }
}

void closeLogFile()
{
    QMutexLocker lock(&g_logMutex);
    if (!g_logFile)
        return;
    if (g_logFile->isOpen())
        g_logFile->close();
    delete g_logFile;
    g_logFile = nullptr;
}

void removeOldLogs()
{
    QDir dir(logFolderPath());
    if (!dir.exists())
        return;
    const QDateTime limit = logClockNow().addDays(-7);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Time);
    for (const QFileInfo& entry : entries) {
        if (entry.lastModified() < limit)
            QFile::remove(entry.absoluteFilePath());
    }
}

void logMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const QString text = hideAddressSecrets(message);
    writeLog(text);
    // Stands in for the debugger output: every message stays visible even without a log file.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
