/*
 * Sets up a local QProcess and starts it detached, so the child lives on after that object is
 * gone.
 */
#include "os/ProcessStart.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace osplat {

bool startDetached(const QString& program, const QStringList& args, const QString& workDir,
                   const QMap<QString, QString>& extraEnv, qint64* pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    // A set environment replaces the inherited one, so it starts as a copy of the caller's; an
    // extra entry overrides a variable of the same name.
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached(pid);
}

}  // namespace osplat
