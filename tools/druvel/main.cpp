// The link launcher: the handler of the client's link scheme. It passes the link's parameters
// to the running client through its launch socket, or starts the client with them.
#include "LinkLauncher.h"

#include <os/LaunchPipe.h>
#include <os/ProcessStart.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    // The launcher's own folder, whatever its file is called: a link handler starts in whatever
    // folder its caller was in, and must never take the program it starts from there.
    const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString programNameFile = folder + QStringLiteral("ProgramName.txt");
    const QString argvFile = folder + QStringLiteral("argv.txt");
    const QString name = druvel::clientName(programNameFile);
    const QString clientPath = folder + name;
    const bool hasLink = argc >= 2;
    const bool running = druvel::isProcessRunning(name);
    // The scratch file is made empty (and made when missing) where a link would pass through it,
    // but the link itself never goes into it: it may hold a meeting password.
    if (hasLink || !running) {
        QFile scratch(argvFile);
        // Opening it empties it; it closes as it goes out of scope.
        scratch.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    const druvel::Pairs pairs =
        hasLink ? druvel::linkPairs(druvel::linkText(QString::fromLocal8Bit(argv[1]))) : druvel::Pairs();

    if (running) {
        out << name << QStringLiteral("正在运行") << Qt::endl;
        if (!hasLink)
            out << QStringLiteral("未接收到参数") << Qt::endl;
        if (!osplat::launchPipeAvailable(QStringLiteral("Talvane"))) {
            out << "connect the namedPipe failed!\n";
            return 0;
        }
        const QByteArray text = druvel::joinPairs(pairs).toLocal8Bit();
        if (osplat::sendLaunchMessage(QStringLiteral("Talvane"), text) != osplat::SendOk) {
            out << "open the exit pipe failed!\n";
            return 0;
        }
        out << "put in " << druvel::printable(pairs) << Qt::endl;
        return 0;
    }

    out << QStringLiteral("未找到") << name << Qt::endl;
    if (!hasLink)
        out << QStringLiteral("未接收到参数") << Qt::endl;
    // Without a client name there is no client to start: a start of the launcher's folder itself
    // would only open a file window on it.
    if (name.isEmpty())
        return 0;
    // One argument per pair, never through a shell; the meeting password goes in the
    // environment, which other users cannot read, instead of onto the command line.
    QStringList args;
    QMap<QString, QString> env;
    for (const auto& p : pairs) {
        if (p.first == QLatin1String("pwd"))
            env.insert(QStringLiteral("TALVANE_LINK_PWD"), p.second);
        else
            args << p.first + QLatin1Char('=') + p.second;
    }
    // The client starts in the launcher's own working folder, as a shell start without a
    // folder of its own does.
    osplat::startDetached(clientPath, args, QString(), env);
    return 0;
}
