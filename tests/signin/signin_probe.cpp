// The other copy of the client for the single-instance tests: it runs the client's own check
// with a scripted answer, serves the launch socket when it is the one instance, and quits when
// told to through it. The test names the instance's mutex and launch socket, so that it never
// meets a client the user runs, nor another run of the tests.
//   signin_probe <answer> <mutex> <socket>   prints "result <n>", then "serving" when it serves;
//                                            on "uninstall=true" prints "quit by uninstall" and ends
#include "CRecvParamThread.h"
#include "LaunchParams.h"
#include "SingleInstance.h"
#include "StartUp.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerMetaTypes();
    if (argc != 4) {
        std::cerr << "usage: signin_probe <answer> <mutex> <socket>" << std::endl;
        return 2;
    }
    const int answer = QByteArray(argv[1]).toInt();
    SingleInstanceOptions options;
    options.mutexName = QString::fromLocal8Bit(argv[2]);
    options.pipeName = QString::fromLocal8Bit(argv[3]);
    // The running copy's quit is the machine's work, which a loaded machine may take long over;
    // the bound itself is not what the tests check.
    options.handOverTimeoutMs = 60000;
    options.ask = [answer](const QString&) { return answer; };
    setSingleInstanceOptions(options);

    const int result = checkSingleInstance();
    std::cout << "result " << result << std::endl;
    if (result == 1)
        return 1;
    if (!ownsSingleInstance()) {
        std::cout << "beside" << std::endl;
        return 0;
    }
    CRecvParamThread thread;
    thread.setPipeName(options.pipeName);
    QObject::connect(&thread, &CRecvParamThread::sig_joinMeetingParams, &app, [](LaunchMap params) {
        if (params.value("uninstall") == "true") {
            std::cout << "quit by uninstall" << std::endl;
            QCoreApplication::exit(0);
        }
    });
    thread.start();
    // A wait for the machine: the thread starting to serve.
    if (thread.waitServing(60000))
        std::cout << "serving" << std::endl;
    // Never outlives a broken test by much, and never ends a slow one: longer than all the test's
    // waits on one probe together.
    QTimer::singleShot(180000, &app, [] { QCoreApplication::exit(2); });
    const int code = app.exec();
    thread.stop();
    releaseSingleInstance();
    return code;
}
