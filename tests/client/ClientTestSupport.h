#pragma once
// Shared by the client's tests: a temporary application folder that getAppDir() points at.
#include "AppUtils.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <ovkengine/ovk_test_control.h>

#include <string>
#include <vector>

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
        // QSettings keeps a parsed copy of each file and re-reads it only when its size or
        // modification time changed: a rewrite of equal size within the same millisecond
        // would go unseen. Every write here gets a time of its own.
        static qint64 writes = 0;
        f.flush();
        f.setFileTime(QDateTime::currentDateTime().addSecs(++writes), QFileDevice::FileModificationTime);
    }

private:
    QTemporaryDir m_dir;
};

// The engine options set since the call log was last cleared, as "key=value" in call order;
// flags read 1 or 0 and numbers in their shortest form ("16=1.5").
inline std::vector<std::string> engineOptionsSet()
{
    std::vector<std::string> out;
    for (const auto& call : vexo::ovk::test::callsNamed("IOVKEngine::setOption")) {
        const QString args = QString::fromStdString(call.args);
        const auto key = QRegularExpression("key=(\\d+)").match(args);
        const auto value = QRegularExpression("value=([^,]*)").match(args);
        QString v = value.captured(1).trimmed();
        bool isNumber = false;
        const double number = v.toDouble(&isNumber);
        if (v == "true" || v == "false")
            v = (v == "true") ? "1" : "0";
        else if (isNumber)
            v = QString::number(number, 'g', 6);
        out.push_back((key.captured(1) + "=" + v).toStdString());
    }
    return out;
}

inline std::string joined(const std::vector<std::string>& items)
{
    std::string s;
    for (const auto& i : items)
        s += (s.empty() ? "" : " ") + i;
    return s;
}
