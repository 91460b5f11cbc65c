// One QApplication, one room profile and one web-service handler on its worker thread for the
// whole program, as in the client; the application folder and the user's runtime folder are
// temporary, so nothing meets a real client.
#include "SigninSupport.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "StartUp.h"
#include "test_util.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <os/NamedMutex.h>

namespace {

meetingservice::MeetingService* g_service = nullptr;

}  // namespace

meetingservice::MeetingService& testService()
{
    return *g_service;
}

int main(int argc, char** argv)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The single instance's lock and launch socket live there: a folder shared with the user's
    // client would let a test meet it.
    if (QFileInfo(osplat::runtimeFolder()).canonicalFilePath() != QFileInfo(runtime.path()).canonicalFilePath()) {
        fprintf(stderr, "the runtime folder %s is not the test's own\n", qPrintable(osplat::runtimeFolder()));
        return 1;
    }

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir appDir;
    copyDirectory(QString::fromStdString(testutil::binaryDir()) + QStringLiteral("/bin/custom"),
                  appDir.path() + QStringLiteral("/custom"), true);
    setAppDir(appDir.path());

    meetingservice::MeetingService service;
    g_service = &service;
    if (!service.loadDemoData() || !service.start(0)) {
        fprintf(stderr, "the local meeting service did not start\n");
        return 1;
    }
    CRoomProfile::Instance()->SetSiteUrl(service.baseUrl().toString());

    QThread worker;
    startWebService(worker);

    const int result = RUN_ALL_TESTS();
    worker.quit();
    worker.wait();
    return result;
}
