// The participant tests run offscreen in a temporary application folder holding the shipped
// texts, settings and pictures, so that nothing the tests change touches the build's copy.
#include "AppUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/";
    QDir(dir.path()).mkpath("custom");
    for (const char* name : {"stringVars.json", "setting.ini"})
        QFile::copy(source + name, dir.path() + "/custom/" + name);
    QFile(dir.path() + "/custom/setting.ini").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The rows' microphone, camera, hand and level pictures.
    copyDirectory(source + "images", dir.path() + "/custom/images", true);
    setAppDir(dir.path());
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    setAppDir(QString());
    return rc;
}
