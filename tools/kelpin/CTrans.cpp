#include "CTrans.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

const int kPollMs = 30;
const int kCpuLevel = 100;

// What the output file looked like before a conversion: a failed or stopped conversion removes
// only a file it wrote itself, never an older conversion it did not get to touch.
struct FileState {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;

    static FileState of(const QString& path)
    {
        const QFileInfo info(path);
        FileState s;
        s.exists = info.exists();
        if (s.exists) {
            s.size = info.size();
            s.modified = info.lastModified();
        }
        return s;
    }
    bool operator==(const FileState& o) const
    {
        return exists == o.exists && size == o.size && modified == o.modified;
    }
};

}  // namespace

CTrans::CTrans(QObject* window, const kpx::PlayerFunctions& functions, QObject* parent)
    : QObject(parent), window_(window), functions_(functions)
{
    if (window_)
        connect(window_, SIGNAL(sig_start_trans(QString)), this, SLOT(transQuarnet(QString)), Qt::QueuedConnection);
}

CTrans::~CTrans()
{
    cancelAndWait();
}

void CTrans::TransferStatus(void* userdata, int pecent)
{
    if (!userdata)
        return;
    auto* self = static_cast<CTrans*>(userdata);
    // A converter that fails reports its error code as a negative progress.
    if (pecent < 0)
        self->converterError_ = -pecent;
    const int percent = qBound(0, pecent, 100);
    // The converter reports 100 only once it has read the whole recording without an error.
    if (percent == 100)
        self->reachedEnd_ = true;
    emit self->sig_progress_value(percent);
}

QString CTrans::outputPathFor(const QString& recording, const QString& outputDir)
{
    const QFileInfo info(recording);
    const QString dir = outputDir.isEmpty() ? info.absolutePath() : outputDir;
    return dir + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".mp4");
}

void CTrans::transQuarnet(QString file)
{
    // One conversion at a time: the previous job has sent its last report before the next one
    // is asked for, so this only collects its thread.
    joinJob();
    stop_ = false;
    busy_ = true;
    const QString dir = outputDir_;
    const bool stamp = addTimeStamp_;
    job_ = std::thread([this, file, dir, stamp] {
        convert(file, dir, stamp);
        busy_ = false;
    });
}

void CTrans::cancelAndWait()
{
    stop_ = true;
    joinJob();
}

void CTrans::joinJob()
{
    if (job_.joinable())
        job_.join();
}

void CTrans::convert(const QString& file, const QString& outputDir, bool addTimeStamp)
{
    converterError_ = 0;
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile()) {
        emit sig_error_occured(1);
        return;
    }
    const QString source = info.absoluteFilePath();
    const QString output = outputPathFor(source, outputDir);

    // Paths reach the converter as the file system's own bytes (UTF-8), so names in any script,
    // Chinese included, convert like any other.
    IKpx2Player* h = functions_.create(QFile::encodeName(source).constData(), false);
    if (!h) {
        emit sig_error_occured(3);
        return;
    }
    const FileState before = FileState::of(output);
    reachedEnd_ = false;
    if (!functions_.setOutputFile(&h, QFile::encodeName(output).constData(), false)) {
        functions_.destroy(&h);
        emit sig_error_occured(3);
        return;
    }
    functions_.setUserData(&h, this);
    functions_.setVideoCrop(&h, false);
    functions_.setTimestamp(&h, addTimeStamp);
    functions_.setMixSoleVideo(&h, true);
    functions_.setScaleScreenv(&h, true);

    const bool started = functions_.transfer(&h, &CTrans::TransferStatus, kCpuLevel);
    bool stopped = false;
    if (started) {
        while (functions_.isTransferring(&h)) {
            if (stop_) {
                stopped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        functions_.cancel(&h);
    }
    // Destroying the converter closes its output, so the file is complete (or known to be
    // partial) only from here on.
    functions_.destroy(&h);
    h = nullptr;

    const QFileInfo written(output);
    const bool converted = started && !stopped && reachedEnd_ && written.isFile() && written.size() > 0;
    if (converted) {
        emit sig_convert_finished();
        return;
    }
    if (!(FileState::of(output) == before))
        QFile::remove(output);
    if (!stopped)
        emit sig_error_occured(3);
}
