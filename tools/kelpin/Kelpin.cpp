#include "Kelpin.h"

#include "KelpinArgs.h"
#include "ui_Kelpin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

const int kChoosePage = 0;
const int kProgressPage = 1;
// The converter reports 100 once it has read the whole recording; the MP4 is complete only when
// the conversion has ended and the count of converted recordings moves on. Until then the bar
// stops short of full, so that 100% never shows beside a count that has not moved.
const int kFullPercent = 100;
const int kWritingPercent = 99;

void printLine(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

void BoxPrompts::warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

bool BoxPrompts::confirm(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

QStringList BoxPrompts::chooseRecordings(QWidget* parent)
{
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Select one or more files to open"),
                                         QStringLiteral("./"), QStringLiteral("Source File(*.kpx)"));
}

Kelpin::Kelpin(const kpx::PlayerFunctions& functions, KelpinPrompts* prompts, QWidget* parent)
    : QMainWindow(parent), ui_(new Ui::KelpinClass), prompts_(prompts)
{
    // The icon lives in this static library's resources, which the linker keeps only when
    // something refers to them.
    Q_INIT_RESOURCE(kelpin);
    ui_->setupUi(this);
    setFixedSize(420, 110);
    if (!prompts_) {
        ownPrompts_.reset(new BoxPrompts);
        prompts_ = ownPrompts_.get();
    }
    worker_ = new CTrans(this, functions, this);
    finalCount_.setSingleShot(true);
    // A coarse timer may end the count's moment up to 5 % early.
    finalCount_.setTimerType(Qt::PreciseTimer);
    connect(&finalCount_, &QTimer::timeout, this, &Kelpin::endFinalCount);
    connect(ui_->btn_selSource, &QPushButton::clicked, this, &Kelpin::slot_chooseSouceFile);
    connect(ui_->btn_convert, &QPushButton::clicked, this, &Kelpin::slot_convert_singleFile);
    // The worker emits on its conversion thread and on the converter's: these arrive queued.
    connect(worker_, &CTrans::sig_progress_value, this, &Kelpin::slot_set_convert_progress);
    connect(worker_, &CTrans::sig_error_occured, this, &Kelpin::slot_error_occured);
    connect(worker_, &CTrans::sig_convert_finished, this, &Kelpin::slot_convert_finished);
}

Kelpin::~Kelpin()
{
    // Before the widgets go: a running conversion is stopped and its partial output removed.
    worker_->cancelAndWait();
}

QString Kelpin::errorText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("指定文件不存在，请检查后重试");
    case 2:
        return QStringLiteral("文件名或路径不能包含中文字符");
    case 3:
        return QStringLiteral("转码失败");
    case CTrans::kBeingConverted:
        return QStringLiteral("该录制文件正在转码中，请等待转码结束");
    default:
        return QString();
    }
}

void Kelpin::setArguments(const QMap<QString, QString>& arguments)
{
    multiArg_ = arguments.value(QStringLiteral("--multiKpx"));
    progressOnly_ = kelpin::isTrue(arguments.value(QStringLiteral("--progress-only")));
    addTimeStamp_ = kelpin::isTrue(arguments.value(QStringLiteral("--addTimeStamp")));
    if (!multiArg_.isEmpty())
        files_ = kelpin::splitRecordingList(multiArg_);
}

void Kelpin::showStartPage()
{
    if (progressOnly_) {
        ui_->stackedWidget->setCurrentIndex(kProgressPage);
        slot_start_convert();
    } else {
        ui_->stackedWidget->setCurrentIndex(kChoosePage);
    }
    showCentred();
}

void Kelpin::showCentred()
{
    // A window without a place of its own is placed by the window manager where the screen is
    // free, which beside another window (the client's, an earlier conversion's) is a corner: it
    // is given the middle of the screen each time it opens, as its first opening on an empty
    // screen has it.
    if (!isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    }
    show();
}

void Kelpin::slot_chooseSouceFile()
{
    files_ = prompts_->chooseRecordings(this);
    // Several recordings are converted at once; one goes into the field, to be converted by
    // the convert button.
    if (files_.size() > 1) {
        slot_start_convert();
        return;
    }
    ui_->lineEdit_sourceFile->setText(files_.isEmpty() ? QString() : files_.first());
}

void Kelpin::slot_convert_singleFile()
{
    files_.clear();
    const QString text = ui_->lineEdit_sourceFile->text();
    const QFileInfo info(text);
    if (!text.isEmpty() && info.isFile() && info.completeSuffix().contains(QLatin1String("kpx"))) {
        files_ << text;
        slot_start_convert();
        return;
    }
    prompts_->warn(this, QStringLiteral("error"), QStringLiteral("不是有效的源文件，请检查后重试"));
}

void Kelpin::slot_start_convert()
{
    if (files_.isEmpty())
        return;
    batchOver_ = false;
    done_ = 0;
    failed_ = 0;
    total_ = files_.size();
    ui_->stackedWidget->setCurrentIndex(kProgressPage);
    showCounts();
    ui_->progressBar_3->setValue(0);
    ui_->label_percent->clear();
    prepareOutputDir();
    worker_->setTimestamp(addTimeStamp_);
    // Also an empty first entry goes to the worker, which reports it as a missing file: the
    // batch must move on rather than wait for a conversion that never starts.
    worker_->transQuarnet(files_.first());
}

void Kelpin::prepareOutputDir()
{
    if (outputDir_.isEmpty()) {
        const QFileInfo first(files_.first());
        outputDir_ = first.absolutePath();
        const QFileInfo dir(outputDir_);
        if (!dir.exists())
            QDir().mkdir(outputDir_);
        outputDir_ = QFileInfo(outputDir_).absoluteFilePath();
    }
    if (outputDir_.isEmpty())
        outputDir_ = QStringLiteral(".");
    if (!QFileInfo(outputDir_).isDir())
        outputDir_ = QStringLiteral(".");
    // The batch's folder is only the one shown at its end: the worker keeps no folder of its
    // own, so each MP4 goes beside its own recording, where that recording's trans.txt lists
    // it. One folder for all would give two recordings of one name (a/rec.kpx, b/rec.kpx) one
    // MP4, the second's over the first's.
}

void Kelpin::slot_set_convert_progress(int percent)
{
    showPercent(qMin(percent, kWritingPercent));
}

void Kelpin::showPercent(int percent)
{
    ui_->stackedWidget->setCurrentIndex(kProgressPage);
    ui_->progressBar_3->setValue(percent);
    ui_->label_percent->setText(QStringLiteral("%1%").arg(percent));
}

void Kelpin::slot_error_occured(int code)
{
    const QString file = files_.isEmpty() ? QString() : files_.first();
    QString line = QStringLiteral("error %1: %2").arg(code).arg(file);
    if (const int converterError = worker_->converterError())
        line += QStringLiteral(" (the conversion ended with %1)").arg(converterError);
    printLine(line);
    if (!closing_)
        prompts_->warn(this, QStringLiteral("error"), errorText(code));
    if (!files_.isEmpty())
        files_.removeFirst();
    ++failed_;
    anyFailed_ = true;
    nextOrEnd();
}

void Kelpin::slot_convert_finished()
{
    if (!files_.isEmpty()) {
        const QFileInfo converted(files_.first());
        QFile trans(converted.absolutePath() + QStringLiteral("/trans.txt"));
        if (trans.open(QIODevice::ReadWrite | QIODevice::Append)) {
            trans.write(converted.fileName().toLocal8Bit() + '\n');
            trans.close();
        }
        files_.removeFirst();
    }
    ++done_;
    showPercent(kFullPercent);
    showCounts();
    nextOrEnd();
}

void Kelpin::nextOrEnd()
{
    if (closing_)
        return;
    if (done_ + failed_ < total_ && !files_.isEmpty()) {
        emit sig_start_trans(files_.first());
        return;
    }
    if (done_ > 0)
        openOutputFolder();
    emit sig_batch_ended();
    // The final count and percentage stay on the screen a moment, so that the user sees how the
    // batch ended: a quit at once would drop the paint they asked for, and the choosing page at
    // once looks like an abort where no folder opens.
    batchOver_ = true;
    finalCount_.start(finalCountMs_);
}

void Kelpin::endFinalCount()
{
    if (progressOnly_) {
        QCoreApplication::quit();
        return;
    }
    ui_->stackedWidget->setCurrentIndex(kChoosePage);
    outputDir_.clear();
}

void Kelpin::openOutputFolder()
{
    const QFileInfo dir(outputDir_);
    if (!ui_->checkBox_openFolder->isChecked() || !dir.isDir())
        return;
    // A file URL handed to the desktop, never a command text built from the path.
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir.absoluteFilePath()));
}

void Kelpin::showCounts()
{
    ui_->label_sucTip->setText(QStringLiteral("%1/%2").arg(done_).arg(total_));
}

void Kelpin::closeEvent(QCloseEvent* event)
{
    if (ui_->stackedWidget->currentIndex() == kChoosePage) {
        event->accept();
        return;
    }
    // Nothing is converting any more: the window closes, and the program ends, without a
    // question, as it would on the choosing page or once a progress-only count was shown.
    if (batchOver_) {
        event->accept();
        QCoreApplication::quit();
        return;
    }
    if (!prompts_->confirm(this, QStringLiteral("warning"), QStringLiteral("是否终止此次转换"))) {
        event->ignore();
        show();
        activateWindow();
        return;
    }
    event->accept();
    stopAndQuit();
}

void Kelpin::stopAndQuit()
{
    // Stop the converter properly instead of ending the process under it: an MP4 cut off
    // mid-write has no index and cannot be played, so a stopped conversion leaves none behind.
    closing_ = true;
    worker_->cancelAndWait();
    QCoreApplication::quit();
}
