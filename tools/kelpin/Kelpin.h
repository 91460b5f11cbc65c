#pragma once
// The converter program's window: a page to pick recordings and a progress page for a batch.
#include "CTrans.h"

#include <QMainWindow>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace Ui {
class KelpinClass;
}

// The questions and warnings the window puts to the user, kept apart so that tests can answer
// them.
class KelpinPrompts {
public:
    virtual ~KelpinPrompts() = default;
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // True when the user agrees (OK).
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // The recordings the user picks (none when he cancels).
    virtual QStringList chooseRecordings(QWidget* parent) = 0;
};

// Modal message boxes.
class BoxPrompts : public KelpinPrompts {
public:
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    // The file dialog.
    QStringList chooseRecordings(QWidget* parent) override;
};

class Kelpin : public QMainWindow {
    Q_OBJECT
public:
    // prompts: null for message boxes; otherwise used as it is (owned by the caller).
    explicit Kelpin(const kpx::PlayerFunctions& functions, KelpinPrompts* prompts = nullptr,
                    QWidget* parent = nullptr);
    ~Kelpin() override;

    void setArguments(const QMap<QString, QString>& arguments);
    void showStartPage();

    const QStringList& files() const { return files_; }
    int total() const { return total_; }
    int done() const { return done_; }
    int failed() const { return failed_; }
    // What the program ends with: 1 once a recording of a batch failed since the window was
    // made, else 0, so that a script that runs it can tell.
    int exitStatus() const { return anyFailed_ ? 1 : 0; }
    QString outputDir() const { return outputDir_; }
    bool progressOnly() const { return progressOnly_; }
    bool addTimeStamp() const { return addTimeStamp_; }
    CTrans* worker() const { return worker_; }

    // Stops a running conversion cleanly (its partial output removed), starts nothing more and
    // ends the event loop. What closing the window does once the user agrees.
    void stopAndQuit();

    // How long the window shows a batch's final count before a progress-only program quits or
    // the choosing page comes back.
    static constexpr int kFinalCountMs = 1000;
    void setFinalCountMs(int ms) { finalCountMs_ = ms; }

    // The text shown for an error code of one file.
    static QString errorText(int code);

signals:
    void sig_start_trans(QString file);
    // A batch has ended (after the folder was opened, before a progress-only program quits).
    void sig_batch_ended();

public slots:
    void slot_chooseSouceFile();
    void slot_convert_singleFile();
    void slot_start_convert();
    void slot_set_convert_progress(int percent);
    void slot_error_occured(int code);
    void slot_convert_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the window in the middle of the screen, where it opens every time.
    void showCentred();
    void prepareOutputDir();
    void nextOrEnd();
    // After the final count: a progress-only program quits, else the choosing page comes back.
    void endFinalCount();
    void openOutputFolder();
    void showCounts();
    // The bar and the percentage beside it.
    void showPercent(int percent);

    std::unique_ptr<Ui::KelpinClass> ui_;
    QString multiArg_;
    QString outputDir_;
    CTrans* worker_ = nullptr;
    bool progressOnly_ = false;
    bool addTimeStamp_ = false;
    QStringList files_;
    qint32 total_ = 0;
    qint32 done_ = 0;
    qint32 failed_ = 0;
    bool anyFailed_ = false;
    KelpinPrompts* prompts_ = nullptr;
    std::unique_ptr<KelpinPrompts> ownPrompts_;
    // Set once the user has agreed to stop: reports still queued finish their bookkeeping but
    // start nothing new.
    bool closing_ = false;
    int finalCountMs_ = kFinalCountMs;
    QTimer finalCount_;
    // The batch has ended and nothing converts until another starts: the window shows its final
    // count until it quits or goes back to its choosing page.
    bool batchOver_ = false;
};
