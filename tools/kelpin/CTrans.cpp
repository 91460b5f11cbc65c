#include "CTrans.h"

#include "RecordingLock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <sys/stat.h>

namespace {

const int kPollMs = 30;
const int kCpuLevel = 100;

// How long a conversion tries to take its recording: long enough to ride over someone who only
// asks whether it is being converted, short enough that a second conversion refuses at once.
const int kLockWaitMs = 500;

// Which file stands under the output name: a conversion that succeeds names a file of its own,
// so a name still on the file from before (or on none) means this run made no MP4.
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    qint64 mtimeNs = 0;

    static FileId of(const QString& path)
    {
        FileId id;
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return id;
    }
    bool operator==(const FileId& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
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
    // Only a name with nothing under it is missing; anything else (a folder named like a
    // recording) goes to the converter, which refuses what it cannot read.
    if (file.isEmpty() || !info.exists()) {
        emit sig_error_occured(1);
        return;
    }
    const QString source = info.absoluteFilePath();
    const QString output = outputPathFor(source, outputDir);
    // Held until the converter is gone: its files are written and named only under the lock.
    RecordingLock lock;
    if (lock.acquire(source, kLockWaitMs) == RecordingLock::Result::Busy) {
        emit sig_error_occured(kBeingConverted);
        return;
    }

    // Paths reach the converter as the file system's own bytes (UTF-8), so names in any script,
    // Chinese included, convert like any other.
    IKpx2Player* h = functions_.create(QFile::encodeName(source).constData(), false);
    if (!h) {
        emit sig_error_occured(3);
        return;
    }
    const FileId before = FileId::of(output);
    reachedEnd_ = false;
    // A refused output is not yet a failure: the converter says why only through its transfer,
    // which then ends at once with its reason (1022 when another conversion writes the name,
    // which makes the file and is no failure of this one) and converts nothing.
    const bool outputTaken = functions_.setOutputFile(&h, QFile::encodeName(output).constData(), false);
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

    const FileId after = FileId::of(output);
    const bool converted =
        outputTaken && started && !stopped && reachedEnd_ && after.exists && after.size > 0 && !(after == before);
    if (converted) {
        emit sig_convert_finished();
        return;
    }
    // The converter discards its own working files; whatever else stands under the output name
    // now is an older file, another run's MP4 or a whole MP4 this run's converter named before
    // it was stopped, and none of them is this program's to take. Only an empty file that took
    // the name during this run goes: it holds nothing anyone could lose. A refused output's name
    // is another conversion's to fill.
    if (outputTaken && after.exists && after.size == 0 && !(after == before))
        QFile::remove(output);
    if (!stopped)
        emit sig_error_occured(converterError_ == kConverterOutputBusy ? kBeingConverted : 3);
}
