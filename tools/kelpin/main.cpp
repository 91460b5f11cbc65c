// The converter program: turns recordings into MP4 files one after another and shows progress.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "KpxPlayerFunctions.h"
#include "LibavLog.h"
#include "StopSignals.h"

#include <os/CrashHandler.h>

#include <QApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // A file-size limit (ulimit -f, a quota that signals) would end the program in the middle of
    // a write and leave the MP4's working file behind: ignored, the write fails instead and the
    // conversion ends with its error and removes what it wrote. Set before any thread starts.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    osplat::installCrashDumpHandler("core.dmp");
    kpx::sendLibavMessagesToLibraryLog();

    const QMap<QString, QString> arguments = kelpin::parseArguments(QCoreApplication::arguments());
    Kelpin window(kpx::libraryFunctions());
    window.setArguments(arguments);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, &Kelpin::stopAndQuit);
    window.showStartPage();
    const int status = app.exec();
    // The client starts the program detached and reads no status; a script that runs it learns
    // here whether every recording converted.
    return status != 0 ? status : window.exitStatus();
}
