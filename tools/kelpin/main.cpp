// The converter program: turns recordings into MP4 files one after another and shows progress.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "KpxPlayerFunctions.h"
#include "StopSignals.h"

#include <os/CrashHandler.h>

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    osplat::installCrashDumpHandler("core.dmp");

    const QMap<QString, QString> arguments = kelpin::parseArguments(QCoreApplication::arguments());
    Kelpin window(kpx::libraryFunctions());
    window.setArguments(arguments);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, &Kelpin::stopAndQuit);
    window.showStartPage();
    app.exec();
    return 0;
}
