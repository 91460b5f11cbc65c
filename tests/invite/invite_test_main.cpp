// The invitation tests run offscreen in a temporary application folder holding the shipped
// texts and settings, with a temporary data folder standing in for the user's own, and with the
// web-service handler on its worker thread as the client runs it.
#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "HttpSender.h"
#include "shipped_app_folder.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("XDG_DATA_HOME", QFile::encodeName(userData.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("test_invite"));
    testutil::ShippedAppFolder appFolder;

    CHttpHandle* handle = CHttpHandle::Instance();
    handle->setProfileSource([] { return CRoomProfile::Instance()->getToken(); }, [] { return false; });
    HttpSender::Instance()->initConnect();
    QThread worker;
    handle->moveToThread(&worker);
    worker.start();

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();

    worker.quit();
    worker.wait();
    return rc;
}
