#pragma once
// The application folder a client test program runs in: a temporary folder holding copies of
// the shipped texts and settings (the settings writable), so that nothing a test changes
// touches the build's copy. For programs that link the client's AppUtils.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "AppUtils.h"

namespace testutil {

// Points getAppDir() at the copy while it lives, and at nothing after.
class ShippedAppFolder
{
public:
    ShippedAppFolder()
    {
        const QString shipped = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/";
        const QString custom = m_dir.path() + "/custom/";
        QDir().mkpath(custom);
        for (const char* name : kShippedFiles)
            QFile::copy(shipped + name, custom + name);
        QFile(custom + kSettingsFile).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        setAppDir(m_dir.path());
    }
    ~ShippedAppFolder() { setAppDir(QString()); }
    ShippedAppFolder(const ShippedAppFolder&) = delete;
    ShippedAppFolder& operator=(const ShippedAppFolder&) = delete;

private:
    static constexpr const char* kSettingsFile = "setting.ini";
    static constexpr const char* kShippedFiles[] = {"stringVars.json", kSettingsFile};

    QTemporaryDir m_dir;
};

}  // namespace testutil
