#include "CSetPageSimple.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CVideoView_qt.h"
#include "CitemSet.h"
#include "LogLine.h"
#include "MsgBox.h"
#include "ui_CSetPageSimple.h"

#include <ovkengine/ovkengine.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace {

struct Section {
    const char* objectName;
    const char* title;
    int page;   // index in the page stack
};

// The section list, top to bottom, and the page each row shows.
const Section kSections[] = {
    {"itembase", "常规", 0},
    {"itemaudio", "音频", 1},
    {"itemvideo", "视频", 2},
    {"itemouterDevs", "外部设备", 3},
    {"itemrecord", "录制", 4},
    {"itemabout", "关于", 5},
    {"iteminternet", "网络", 6},
};

constexpr int kMaxReconnectMinutes = 9999;
const char kReconnectForever[] = "-1";

// External-device choices as stored under exDevOption.
enum ExDevOption { kExDevManual = 0, kExDevAudioVideo = 1, kExDevAudio = 2, kExDevVideo = 3 };

// The RTSP preview is one for the whole process: the client and the view that shows it are
// made together and released together. The view is a child of a page's preview frame, so it is
// watched: a page that goes takes its view along.
vexo::ovk::RtspClient* g_previewClient = nullptr;
QPointer<CVideoView_qt> g_previewView;

void releasePreview()
{
    if (g_previewClient) {
        g_previewClient->stop();
        vexo::ovk::RtspClient::destroy(g_previewClient);
        g_previewClient = nullptr;
    }
    delete g_previewView.data();
    g_previewView = nullptr;
}

// The program's own recording folder (getAppDir is absolute and ends with "/").
QString defaultRecordFolder()
{
    return getAppDir() + QStringLiteral("custom/Quarnets");
}

}  // namespace

QString addressForLog(const QString& address)
{
    const int scheme = address.indexOf(QStringLiteral("://"));
    const int hostStart = scheme < 0 ? 0 : scheme + 3;
    int hostEnd = address.indexOf(QLatin1Char('/'), hostStart);
    if (hostEnd < 0)
        hostEnd = address.size();
    if (hostEnd == hostStart)
        return address;
    const int at = address.lastIndexOf(QLatin1Char('@'), hostEnd - 1);
    if (at < hostStart)
        return address;
    return address.left(hostStart) + address.mid(at + 1);
}

CSetPageSimple* CSetPageSimple::Instance()
{
    static CSetPageSimple* page = new CSetPageSimple(nullptr);
    return page;
}

CSetPageSimple::CSetPageSimple(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::settingpage_simple)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("设置"));
    addSections();
    // Taking the keyboard focus would make the first row current (drawn highlighted) while the
    // stack shows another page: the sections are chosen by clicking.
    ui->listWidget->setFocusPolicy(Qt::NoFocus);

    connect(ui->listWidget, &QListWidget::itemClicked, this, &CSetPageSimple::slot_itemClicked);
    connect(ui->selRecordPath_btn, &QPushButton::clicked, this, &CSetPageSimple::slot_click_selpath);
    connect(ui->recordType_com, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSetPageSimple::slot_recordType_changed);
    connect(ui->btn_videoPreview, &QToolButton::clicked, this, &CSetPageSimple::slot_videoPreview);
    connect(ui->checkBox_forever, &QCheckBox::clicked, this, &CSetPageSimple::slot_onCheckForeverChecked);
    connect(ui->btn_changereconnecttime, &QPushButton::clicked, this,
            &CSetPageSimple::slot_onBtnChangeReconnectTimeClicked);

    CRoomProfile* profile = CRoomProfile::Instance();
    ui->checkBox->setChecked(true);
    ui->checkBox_2->setChecked(profile->isOpenAudio());
    ui->checkBox_3->setChecked(profile->isOpenVideo());

    ui->label_version->setText(QStringLiteral("v3.7.15"));
    ui->label_sdkv->setText(QStringLiteral("v3.2.0.42"));
    ui->label_app_version->setText(getStringVar(QStringLiteral("ovk3.name")) + QStringLiteral("版本号"));

    ui->lineEdit_reconnecttime->setMaxLength(4);
    ui->lineEdit_reconnecttime->setText(profile->getReconnectTime());
    // The form's fixed box is smaller than its two rows under the fonts of this machine, which
    // cut 确认修改 at its foot: it takes the height its rows ask for.
    ui->layoutWidget->resize(ui->layoutWidget->sizeHint().expandedTo(ui->layoutWidget->size()));
    if (profile->getReconnectTime() == QLatin1String(kReconnectForever)) {
        ui->checkBox_forever->setChecked(true);
        showReconnectForever(true);
    }
}

CSetPageSimple::~CSetPageSimple()
{
    // The view lives in this page's frame; the client must not keep drawing into it.
    if (g_previewView && isAncestorOf(g_previewView))
        releasePreview();
}

void CSetPageSimple::addSections()
{
    for (const Section& section : kSections)
        CitemSet::addSection(ui->listWidget, this, QLatin1String(section.objectName), QString::fromUtf8(section.title));
}

QCheckBox* CSetPageSimple::micBox() const
{
    return ui->checkBox_2;
}

QCheckBox* CSetPageSimple::cameraBox() const
{
    return ui->checkBox_3;
}

QCheckBox* CSetPageSimple::leaveBox() const
{
    return ui->checkBox;
}

bool CSetPageSimple::isOpenMicOnJoin() const
{
    return ui->checkBox_2->isChecked();
}

bool CSetPageSimple::isOpenCameraOnJoin() const
{
    return ui->checkBox_3->isChecked();
}

bool CSetPageSimple::isConfirmOnLeave() const
{
    return ui->checkBox->isChecked();
}

bool CSetPageSimple::isPreviewRunning()
{
    return g_previewClient != nullptr;
}

void CSetPageSimple::showSettings()
{
    show();
    fillRecordPage();

    CRoomProfile* profile = CRoomProfile::Instance();
    setExDevOption(profile->getExDevOption());
    ui->lineEdit_rtspAddr->setText(profile->getRtspDevAddr());
    ui->checkBox_echoCancel->setChecked(profile->isAudioAecDAEcho());

    ui->btn_videoPreview->setChecked(false);
    ui->btn_audioPreview->hide();
    ui->label_audioLevel->hide();
}

void CSetPageSimple::fillRecordPage()
{
    CRoomProfile* profile = CRoomProfile::Instance();
    QString folder = profile->getRecordFolder();
    if (folder.isEmpty())
        folder = defaultRecordFolder();
    if (!QDir(folder).exists() && !QDir().mkdir(folder)) {
        folder = defaultRecordFolder();
        QDir().mkdir(folder);
    }
    ui->recordPath_lineEd->setText(folder);

    ui->audioRecoredType_com->setCurrentIndex(profile->getAudioRecordType());
    ui->checkBox_onlyRecordAudio->setChecked(profile->isOnlyRecordAudio());
    ui->recordType_com->setCurrentIndex(profile->getRecordType());
    ui->checkBox_4->setChecked(profile->isAttachThumbnailToRecord());
    ui->checkBox_5->setChecked(profile->isAttachTimestampToRecord());
    slot_recordType_changed(profile->getRecordType());
}

void CSetPageSimple::setExDevOption(int option)
{
    switch (option) {
    case kExDevManual:
        ui->rbtn_manual->setChecked(true);
        break;
    case kExDevAudioVideo:
        ui->rbtn_AudioVideo->setChecked(true);
        break;
    case kExDevAudio:
        ui->rbtn_audio->setChecked(true);
        break;
    case kExDevVideo:
        ui->rbtn_video->setChecked(true);
        break;
    default:
        break;
    }
}

int CSetPageSimple::getExDevOption() const
{
    if (ui->rbtn_audio->isChecked())
        return kExDevAudio;
    if (ui->rbtn_video->isChecked())
        return kExDevVideo;
    if (ui->rbtn_AudioVideo->isChecked())
        return kExDevAudioVideo;
    return kExDevManual;
}

bool CSetPageSimple::checkExDevAddress()
{
    if (ui->lineEdit_rtspAddr->text().isEmpty() && getExDevOption() != kExDevManual) {
        showInfoTip(QStringLiteral("外部设备地址不能为空"), this);
        return false;
    }
    return true;
}

void CSetPageSimple::slot_itemClicked(QListWidgetItem* item)
{
    QWidget* row = item ? ui->listWidget->itemWidget(item) : nullptr;
    if (!row)
        return;
    for (const Section& section : kSections) {
        if (row->objectName() == QLatin1String(section.objectName)) {
            ui->stackedWidget->setCurrentIndex(section.page);
            return;
        }
    }
}

void CSetPageSimple::slot_click_selpath()
{
    QString start = ui->recordPath_lineEd->text();
    if (!QDir(start).exists())
        start = QStringLiteral(".");
    QFileDialog dialog(this, QStringLiteral("选择录屏文件目录"), start, QString());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setModal(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ui->recordPath_lineEd->setText(QDir(dialog.selectedFiles().first()).absolutePath());
}

void CSetPageSimple::slot_recordType_changed(int index)
{
    ui->stackedWidget_2->setCurrentIndex(index);
}

void CSetPageSimple::slot_videoPreview(bool on)
{
    const QString address = ui->lineEdit_rtspAddr->text();
    if (on && address.isEmpty()) {
        ui->btn_videoPreview->setChecked(false);
        return;
    }
    if (on && !g_previewClient) {
        g_previewClient = vexo::ovk::RtspClient::create();
        if (!g_previewClient) {
            ui->btn_videoPreview->setChecked(false);
            return;
        }
        g_previewView = new CVideoView_qt(ui->frame, 0);
        g_previewView->setGeometry(0, 0, ui->frame->width(), ui->frame->height());
        const int ret = g_previewClient->start(address.toUtf8().toStdString());
        if (ret != 0) {
            showInfoTip(QString::fromUtf8(g_previewClient->getErrorText(ret).c_str()), this);
            LOG_LINE << "RTSP Video is stopping ";
            releasePreview();
            ui->btn_videoPreview->setChecked(false);
        }
        if (g_previewView)
            g_previewClient->setRender(g_previewView->GetRender(), true);
        // The address may carry a user name and password; neither belongs in the log.
        LOG_LINE << "ri = " << addressForLog(address) << ", ret = " << ret;
        return;
    }
    if (!on && g_previewClient && g_previewView) {
        LOG_LINE << "RTSP Video is stopping ";
        releasePreview();
    }
}

void CSetPageSimple::showReconnectForever(bool always)
{
    ui->lineEdit_reconnecttime->setText(always ? QStringLiteral("一直重连") : QStringLiteral("1"));
    ui->lineEdit_reconnecttime->setEnabled(!always);
    ui->btn_changereconnecttime->setEnabled(!always);
}

void CSetPageSimple::slot_onCheckForeverChecked()
{
    const bool always = ui->checkBox_forever->isChecked();
    showReconnectForever(always);
    CRoomProfile::Instance()->SetReconnectTime(always ? QLatin1String(kReconnectForever) : QStringLiteral("1"));
}

void CSetPageSimple::slot_onBtnChangeReconnectTimeClicked()
{
    const QString text = ui->lineEdit_reconnecttime->text();
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            ui->lineEdit_reconnecttime->setText(CRoomProfile::Instance()->getReconnectTime());
            return;
        }
    }
    bool fits = true;
    const qulonglong minutes = text.isEmpty() ? 0 : text.toULongLong(&fits);
    QString shown;
    if (fits && minutes == 0)
        shown = QStringLiteral("1");
    else if (!fits || minutes > kMaxReconnectMinutes)
        shown = QString::number(kMaxReconnectMinutes);
    else
        shown = QString::number(minutes);
    ui->lineEdit_reconnecttime->setText(shown);
    CRoomProfile::Instance()->SetReconnectTime(shown);
}

void CSetPageSimple::slot_onlineEdit_reconnecttimeChanged() {}

void CSetPageSimple::storeSettings()
{
    CRoomProfile* profile = CRoomProfile::Instance();
    profile->setRecordFolder(ui->recordPath_lineEd->text());
    profile->setAudioRecordType(ui->audioRecoredType_com->currentIndex());
    profile->setOnlyRecordAudio(ui->checkBox_onlyRecordAudio->isChecked());
    profile->setRecordType(ui->recordType_com->currentIndex());
    profile->setAttachThumbnailToRecord(ui->checkBox_4->isChecked());
    profile->setAttachTimestampToRecord(ui->checkBox_5->isChecked());
    profile->setIsOpenAudio(ui->checkBox_2->isChecked());
    profile->setIsOpenVideo(ui->checkBox_3->isChecked());
    profile->setExDevOption(getExDevOption());
    profile->setRtspDevAddr(ui->lineEdit_rtspAddr->text());
    profile->setAudioAecDAEcho(ui->checkBox_echoCancel->isChecked());
}

void CSetPageSimple::closeEvent(QCloseEvent* event)
{
    ui->btn_videoPreview->setChecked(false);
    slot_videoPreview(false);
    // A refused close stores nothing: an RTSP choice without an address would otherwise be
    // written and make every later join try a device that has no address.
    if (!checkExDevAddress()) {
        event->ignore();
        return;
    }
    storeSettings();
    event->accept();
}
