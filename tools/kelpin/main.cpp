// The converter program: turns recordings into MP4 files one after another and shows progress.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "KpxPlayerFunctions.h"
#include "StopSignals.h"

#include <os/CrashHandler.h>

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    osplat::installCrashDumpHandler("core.dmp");

    const QMap<QString, QString> arguments = kelpin::parseArguments(QCoreApplication::arguments());
    // "--quiet=true": errors go to standard error instead of message boxes, so that a batch run
    // by a script never waits for a click.
    std::unique_ptr<KelpinPrompts> prompts;
    if (kelpin::isTrue(arguments.value(QStringLiteral("--quiet"))))
        prompts.reset(new QuietPrompts);

    Kelpin window(kpx::libraryFunctions(), prompts.get());
    window.setArguments(arguments);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, &Kelpin::stopAndQuit);
    window.showStartPage();
    app.exec();
    return 0;
}
