// The whole run of the client: builds the process-wide objects in one fixed order, hands control
// to the sign-in frame and the event loop, and takes everything down again in one fixed order.
#include "ClientMain.h"

#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "ClientLog.h"
#include "HttpSender.h"
#include "LaunchParams.h"
#include "LogLine.h"
#include "SingleInstance.h"
#include "StartUp.h"
#include "loginframe.h"

#include <QtAutoUpdater/UpdateController.h>

#include <QApplication>
#include <QThread>

int runClient(int argc, char* argv[], const std::function<void(loginframe*)>& started)
{
    QApplication app(argc, argv);
    installCrashHandler();

    openLogFile();
    removeOldLogs();
    qInstallMessageHandler(logMessageHandler);

    // The program's own plugins folder, not one below whatever folder it was started from.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));

    if (checkSingleInstance() == 1) {
        LOG_LINE_FN << " Talvane is running.";
        qInstallMessageHandler(nullptr);
        closeLogFile();
        return 0;
    }

    QThread worker;
    startWebService(worker);
    CHttpHandle* handle = CHttpHandle::Instance();

    // The maintenance tool is installed beside the program.
    auto* updater = new QtAutoUpdater::UpdateController(QStringLiteral("./maintenancetool"), &app);
    QObject::connect(handle, &CHttpHandle::sig_check_update_respond, &app,
                     [updater](bool ok, UpdateInfo info) { handleUpdateAnswer(ok, info, updater); });
    CRoomProfile* profile = CRoomProfile::Instance();
    emit HttpSender::Instance()->sig_http_check_update_request(QString::fromLatin1(kClientVersion), profile->getSiteId(),
                                                               profile->getAppScheme(), profile->getSiteUrl());

    app.setStyleSheet(readFileWithAbsPath(QStringLiteral("custom/qss/loginframe.qss")));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QCoreApplication::arguments();
    LaunchMap launch = parseLaunchArguments(arguments);
    // A launcher hands a meeting password over in the environment, which other users cannot
    // read, rather than on the command line, which they can.
    const QByteArray linkPwd = qgetenv("TALVANE_LINK_PWD");
    if (!linkPwd.isNull()) {
        launch[QStringLiteral("pwd")] = QString::fromUtf8(linkPwd);
        qunsetenv("TALVANE_LINK_PWD");
    }

    loginframe* frame = new loginframe(nullptr);
    // Any argument after the program's own goes to the dispatch, also one that gave no pair.
    if (arguments.size() < 2)
        frame->showAtStart();
    else
        frame->directJoinMeeting(launch);
    if (started)
        started(frame);

    // A quit asked before the loop runs (a link's "uninstall", or one that came while a box
    // shown at start was open) has already ended its loop: the event loop would run on with no
    // window.
    if (!frame->quitAsked())
        app.exec();

    worker.quit();
    worker.wait();
    delete frame;

    closeLogFile();
    // Written after the run's file is closed, so the log opens a file of this moment for it: a
    // run whose last second differs from its first leaves a second file holding this line.
    LOG_LINE_FN << "program end.";
    releaseSingleInstance();
    return 0;
}
