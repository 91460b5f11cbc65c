#pragma once
// The worker that converts one recording at a time on a thread of its own and reports to the
// window through queued signals.
#include "KpxPlayerFunctions.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

class CTrans : public QObject {
    Q_OBJECT
public:
    // The error reported for a recording that another conversion (this program run again) holds.
    static const int kBeingConverted = 4;
    // The converter's own result for an output file that another conversion is writing; told
    // to the user as the recording being converted.
    static const int kConverterOutputBusy = 1022;

    // window: the object whose sig_start_trans(QString) starts a conversion.
    CTrans(QObject* window, const kpx::PlayerFunctions& functions, QObject* parent = nullptr);
    // Stops a running conversion cleanly and waits for its thread.
    ~CTrans() override;

    void setOutputDir(const QString& dir) { outputDir_ = dir; }
    QString outputDir() const { return outputDir_; }
    bool addTimeStamp() const { return addTimeStamp_; }

    // The progress function handed to the converter; userdata is the worker.
    static void TransferStatus(void* userdata, int pecent);

    // Asks the running conversion to stop and waits for it; the converter leaves no partial
    // output behind.
    // Nothing is reported for a conversion stopped this way.
    void cancelAndWait();
    bool isConverting() const { return busy_; }

    // The MP4 file a recording is converted into: outputDir, or the recording's folder when
    // outputDir is empty, and the recording's name without its last suffix.
    static QString outputPathFor(const QString& recording, const QString& outputDir);

    // The error code the last conversion's converter ended with (its negative progress), 0 when
    // it reported none.
    int converterError() const { return converterError_; }

signals:
    void sig_progress_value(int percent);
    void sig_error_occured(int code);
    void sig_convert_finished();

public slots:
    void transQuarnet(QString file);
    void setTimestamp(bool on) { addTimeStamp_ = on; }

private:
    void convert(const QString& file, const QString& outputDir, bool addTimeStamp);
    void joinJob();

    QObject* window_;
    QString outputDir_;
    bool addTimeStamp_ = false;
    const kpx::PlayerFunctions& functions_;
    std::thread job_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> reachedEnd_{false};
    std::atomic<int> converterError_{0};
};
