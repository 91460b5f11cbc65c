#pragma once
// The room tests' program: a temporary application folder holding the shipped texts and settings,
// so that settings the tests change never touch the build's copy, and a temporary data folder
// standing in for the user's own (the invitation history), which another run of the tests would
// share. The room's windows also read the leave dialogs' and the sign-in page's style sheets and
// the shipped images. The caller chooses the platform (QT_QPA_PLATFORM) before.
#include "AppUtils.h"
#include "shipped_app_folder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline int runRoomTests(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("XDG_DATA_HOME", QFile::encodeName(userData.path()));
    QApplication app(argc, argv);
    testutil::ShippedAppFolder appFolder;
    const QString source = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/";
    const QString custom = getAppDir() + "custom/";
    QDir(custom).mkpath("qss");
    for (const char* name : {"qss/GuestCloseDialog.qss", "qss/MasterCloseDialog.qss", "qss/loginframe.qss"})
        QFile::copy(source + name, custom + name);
    copyDirectory(source + "images", custom + "images", true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
