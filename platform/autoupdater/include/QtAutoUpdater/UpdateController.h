#pragma once
// Starts the maintenance tool that checks for and installs updates. The tool is looked up in the
// program's own folder only, never in the current folder or the search path, so that nothing
// placed elsewhere can run in its stead.
#include <QObject>
#include <QString>
#include <QStringList>

namespace QtAutoUpdater {

class UpdateController : public QObject
{
    Q_OBJECT
public:
    // How much of its user interface the tool shows: AutomaticLevel updates without asking,
    // InfoLevel and above show what was found.
    enum DisplayLevel {
        AutomaticLevel = 0,
        ExitLevel = 1,
        InfoLevel = 2,
        ExtendedInfoLevel = 3,
        ProgressLevel = 4,
        AskLevel = 5,
    };
    Q_ENUM(DisplayLevel)

    // maintenanceToolPath: relative to the program's folder (a leading "./" is allowed) or an
    // absolute path inside it.
    explicit UpdateController(const QString& maintenanceToolPath, QObject* parent = nullptr);

    // Starts the tool detached, once; false when it is missing, not executable, outside the
    // program's folder, or already started by this controller.
    bool start(DisplayLevel displayLevel);

    // The tool's absolute path; empty when the given path leaves the program's folder.
    QString maintenanceToolPath() const { return m_toolPath; }
    // The tool's arguments for a level.
    static QStringList argumentsFor(DisplayLevel displayLevel);

    bool isRunning() const { return m_started; }
    qint64 processId() const { return m_pid; }

    // The folder the tool must live in (the program's folder by default; tests set their own).
    static void setApplicationFolder(const QString& folder);

private:
    QString m_toolPath;
    bool m_started = false;
    qint64 m_pid = 0;
};

}  // namespace QtAutoUpdater
