#pragma once
// Shared by the client's tests: a temporary application folder that getAppDir() points at.
#include "AppUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

class TempAppDir
{
public:
    TempAppDir()
    {
        setAppDir(m_dir.path());
        QDir(m_dir.path()).mkpath("custom");
    }
    ~TempAppDir() { setAppDir(QString()); }

    QString path(const QString& relative = QString()) const { return getAppDir() + relative; }

    void write(const QString& relative, const QByteArray& bytes) const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }

private:
    QTemporaryDir m_dir;
};
