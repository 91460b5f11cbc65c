// Stands in for the converter in the lobby's tests: writes its arguments, one a line, to the
// file named by LOBBY_STANDIN_ARGS, then marks every recording of --multiKpx as converted by
// appending its file name to trans.txt in the recording's folder.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QFile log(QString::fromLocal8Bit(qgetenv("LOBBY_STANDIN_ARGS")));
    QString files;
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--multiKpx=")))
            files = arg.mid(11);
    }
    for (const QString& file : files.split(QLatin1Char('&'))) {
        if (file.isEmpty())
            continue;
        const QFileInfo info(file);
        QFile trans(info.absolutePath() + QStringLiteral("/trans.txt"));
        if (!trans.open(QIODevice::Append | QIODevice::Text))
            return 2;
        trans.write(info.fileName().toLocal8Bit() + "\n");
    }
    // The arguments are written last: once the test sees them, trans.txt is complete.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    QTextStream out(&log);
    for (const QString& arg : args)
        out << arg << '\n';
    return 0;
}
