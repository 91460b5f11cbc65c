#pragma once
// Termination requests from outside (SIGTERM, SIGINT, SIGHUP: a logout, a kill, Ctrl+C) reach the
// program as a Qt signal on the main thread, so that they stop a conversion as cleanly as
// closing the window does instead of cutting an MP4 off mid-write.
#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    // False when the handlers could not be installed (the signals then keep their default).
    bool installed() const { return notifier_ != nullptr; }

signals:
    void stopRequested();

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};
