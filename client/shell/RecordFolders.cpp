#include "RecordFolders.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "LogLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTextStream>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString g_converterProgram;

}  // namespace

QStringList listUnconvertedRecordings(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return {};
    QSet<QString> names;
    const QFileInfoList entries = QDir(info.filePath()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == QLatin1String("kpx"))
            names.insert(entry.fileName());
    }
    if (names.isEmpty())
        return {};

    QFile trans(folder + QStringLiteral("/trans.txt"));
    if (trans.open(QIODevice::ReadOnly)) {
        QTextStream stream(&trans);
        while (!stream.atEnd() && !names.isEmpty()) {
            // readLine drops "\n" and "\r\n"; spaces stay part of the name.
            names.remove(stream.readLine());
        }
    }

    QStringList files;
    for (const QString& name : qAsConst(names))
        files << folder + QLatin1Char('/') + name;
    return files;
}

QStringList converterArguments(const QString& folder, const QStringList& files, bool addTimeStamp)
{
    return {QStringLiteral("--cmd=t2m"), QStringLiteral("--progress-only=true"),
            QStringLiteral("--addTimeStamp=%1").arg(addTimeStamp ? QStringLiteral("true") : QStringLiteral("false")),
            QStringLiteral("--multiKpx=%1").arg(files.join(QLatin1Char('&'))), QStringLiteral("--mp4=%1/").arg(folder)};
}

void setConverterProgram(const QString& path)
{
    g_converterProgram = path;
}

QString converterProgram()
{
    if (!g_converterProgram.isEmpty())
        return g_converterProgram;
    return getAppDir() + QStringLiteral("Kelpin");
}

bool isRecordingBeingConverted(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    // Shared and for an instant: two who only ask never stand in each other's way, and a
    // converter starting meanwhile waits this out.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QString recordingBeingConvertedTip()
{
    return QStringLiteral("录制文件正在转码中，请等待转码结束后再查看");
}

QStringList recordingsBeingConverted(const QStringList& files)
{
    QStringList busy;
    for (const QString& file : files) {
        if (isRecordingBeingConverted(file))
            busy << file;
    }
    return busy;
}

bool convertRecordings(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QStringList files = listUnconvertedRecordings(folder);
    // A recording a converter holds is under way already: a second converter would only
    // refuse it with an error box.
    for (const QString& busy : recordingsBeingConverted(files))
        files.removeAll(busy);
    if (files.isEmpty())
        return false;
    const QStringList arguments =
        converterArguments(folder, files, CRoomProfile::Instance()->isAttachTimestampToRecord());
    // An argument list, never a command text: a path is one argument whatever it holds.
    const bool started = QProcess::startDetached(converterProgram(), arguments);
    LOG_LINE_FN << "convert recordings, files:" << files.size() << "started:" << started;
    return started;
}
