/*
 * Settles the tool's absolute path once, at construction, and starts that path detached when
 * start() is called. A path outside the program's folder leaves the stored path empty, which
 * start() takes as a refusal, so no later step repeats the check. The folder override is shared by
 * the whole process and read in the constructor, so it must be set before a controller is created.
 */
#include "QtAutoUpdater/UpdateController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace QtAutoUpdater {

namespace {
QString g_appFolder;

QString applicationFolder()
{
    if (!g_appFolder.isEmpty())
        return g_appFolder;
    return QCoreApplication::applicationDirPath();
}
}  // namespace

void UpdateController::setApplicationFolder(const QString& folder)
{
    g_appFolder = folder;
}

UpdateController::UpdateController(const QString& maintenanceToolPath, QObject* parent)
    : QObject(parent)
{
    const QDir appDir(applicationFolder());
    const QString base = QDir::cleanPath(appDir.absolutePath());
    const QString full = QDir::cleanPath(QDir::isAbsolutePath(maintenanceToolPath)
                                             ? maintenanceToolPath
                                             : appDir.absoluteFilePath(maintenanceToolPath));
    // The added slash keeps out siblings with the same prefix: for base /opt/app, /opt/app/tool
    // passes and /opt/app2/tool fails. cleanPath has already folded "..", so /opt/app/../x is
    // compared as /opt/x.
    if (full.startsWith(base + QLatin1Char('/')))
        m_toolPath = full;
}

QStringList UpdateController::argumentsFor(DisplayLevel displayLevel)
{
    if (displayLevel == AutomaticLevel)
        return {QStringLiteral("--silentUpdate")};
    return {QStringLiteral("--updater")};
}

bool UpdateController::start(DisplayLevel displayLevel)
{
    if (m_started || m_toolPath.isEmpty())
        return false;
    const QFileInfo tool(m_toolPath);
    if (!tool.isFile() || !tool.isExecutable())
        return false;
    qint64 pid = 0;
    QProcess process;
    process.setProgram(m_toolPath);
    process.setArguments(argumentsFor(displayLevel));
    process.setWorkingDirectory(tool.absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached(&pid))
        return false;
    // Set only after a successful start, so a failed attempt can be repeated.
    m_started = true;
    m_pid = pid;
    return true;
}

}  // namespace QtAutoUpdater
