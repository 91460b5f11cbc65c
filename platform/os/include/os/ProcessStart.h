#pragma once
// Starting another program that outlives the caller: always an argument list, never a shell.
#include <QMap>
#include <QString>
#include <QStringList>

namespace osplat {

// Starts program (an absolute path, or relative to the current folder) with args; workDir may
// be empty (the caller's folder). extraEnv is added to the caller's environment. The process id
// goes to pid when given. False when the program could not be started.
bool startDetached(const QString& program, const QStringList& args, const QString& workDir = QString(),
                   const QMap<QString, QString>& extraEnv = {}, qint64* pid = nullptr);

}  // namespace osplat
