/*
 * Turns the record buttons' start, pause, continue and stop into calls on the engine's screen
 * recorder or on the room's stream exporter. The public slots go through runStep, which picks the
 * method from a table by m_recordKind; slot_startRecord chooses that kind and the later steps
 * reuse it. A non-empty m_curScQuarnet or m_exporterId is what marks a recording as running, so
 * the order in which these are set and cleared matters throughout. Starts that fail, and some
 * stops, click the toolbar's stop button from code, and that click can lead back into the stop
 * step. A cloud start finishes later, when the exporter's result comes back as a signal. While an
 * export runs, changes on the video wall lead to resetRecordLayout, which computes the mixed
 * picture anew.
 */
#include "CRecordManager.h"

#include "AppUtils.h"
#include "CAudioPage.h"
#include "CRoomProfile.h"
#include "CScreenPage.h"
#include "CVideoPage.h"
#include "LogLine.h"
#include "RecordToolbar.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>

#include <cmath>
#include <mutex>

using namespace vexo::ovk;

namespace {

// The mixed picture: the capture size, a little wider and taller for the margins, and wider
// still for the column of thumbnails when they are attached.
constexpr double kPlainWidthFactor = 1.01;
constexpr double kThumbnailWidthFactor = 1.215;
constexpr double kHeightFactor = 1.01;
constexpr int kExportBitrate = 500;
constexpr int kExportFrameRate = 15;
// Gap between views of the mixed picture, and a thumbnail's side relative to the centre view.
constexpr double kViewGap = 0.005;
constexpr double kThumbnailScale = 0.2;
constexpr int kRenderModeFill = 2;

constexpr int kScreenFrameRate = 15;
constexpr int kScreenBitrate = 2457600;
constexpr int kTipMs = 3000;

const char kCloudStreamPath[] = "/live/nativelocaltest";
// Key in the room's app data: set to "true" once a cloud recording is confirmed and to "false"
// when stopCloudRecord ends it.
const char kServerRecordKey[] = "meeting_serverRecord";

// The audio a screen recording takes, by the setting audioRecordType.
enum AudioMode { kAudioNone = 0, kAudioAll = 1, kAudioSelf = 2, kAudioOthers = 3 };
// Indexed by AudioMode, so the order must match the enum. The chosen word becomes part of a screen
// recording's file name.
const char* const kAudioModeNames[] = {"none", "all", "self", "others"};

// A value outside 0 to 3 becomes kAudioNone. The result is also used as an index into
// kAudioModeNames, so an unchecked setting would read past the array.
int knownAudioMode(int mode)
{
    return mode >= kAudioNone && mode <= kAudioOthers ? mode : kAudioNone;
}

// Rounds by way of decimal text with four places: 0.98 / 3 = 0.326666... becomes 0.3267.
double round4(double v)
{
    return QString::number(v, 'f', 4).toDouble();
}

// Position and size are fractions of the whole mixed picture, from 0 to 1, not pixels. The z order
// is 0 for each view, so callers have to place views side by side instead of relying on stacking.
MixLayoutView makeView(const QString& deviceId, double left, double top, double width, double height)
{
    MixLayoutView v;
    v.deviceId = deviceId.toStdString();
    v.left = static_cast<float>(left);
    v.top = static_cast<float>(top);
    v.width = static_cast<float>(width);
    v.height = static_cast<float>(height);
    v.zOrder = 0;
    v.reserved = 0;
    v.renderMode = kRenderModeFill;
    return v;
}

}  // namespace

// The exporter's result function holds this; the manager cuts it off in its destructor. The
// function may run on an engine thread, hence the lock.
struct CRecordManager::CallbackTarget {
    std::mutex lock;
    CRecordManager* manager = nullptr;  // guarded by lock
};

// The object gets no QObject parent, so Qt's parent ownership does not delete it. The creation
// time is taken once here and names the folder of the mixed recordings, which is why several of
// them in one meeting land together.
CRecordManager::CRecordManager(RoomWindow* owner)
    : QObject(nullptr)
    , m_createTime(QDateTime::currentDateTime())
    , m_roomWindow(owner)
    , m_screenRecorder(IOVKScreenRecorder::create())
    , m_callbackTarget(std::make_shared<CallbackTarget>())
{
    // Must be set before an export can start, because the result function drops a result when it
    // finds null here.
    m_callbackTarget->manager = this;
    // Automatic: queued when the engine answers from a thread of its own.
    connect(this, &CRecordManager::sig_cloudRecord_result, this, &CRecordManager::slot_CloudRecordResult);
}

CRecordManager::~CRecordManager()
{
    {
        // Comes first in the destructor. Taking the lock waits for a result function that is just
        // emitting; once the pointer is null, a later one finds no manager, and the rest of the
        // teardown can go on.
        std::lock_guard<std::mutex> guard(m_callbackTarget->lock);
        m_callbackTarget->manager = nullptr;
    }
    // A running capture is stopped before the recorder is destroyed below. No toolbar or message
    // is touched here, unlike in stopScrRecord.
    if (!m_curScQuarnet.isEmpty() && m_screenRecorder) {
        m_screenRecorder->stop();
        m_curScQuarnet.clear();
    }
    // The exporter is reached through the window's room, so the export is stopped only while the
    // window still reports that it is working.
    if (!m_exporterId.empty() && m_roomWindow && m_roomWindow->is_working()) {
        if (IMStreamExporter* e = exporter())
            e->stopExport(m_exporterId);
        m_exporterId.clear();
    }
    // The recorder came from the engine's create() and goes back through its destroy(), not
    // through delete.
    if (m_screenRecorder)
        IOVKScreenRecorder::destroy(m_screenRecorder);
    m_screenRecorder = nullptr;
    LOG_LINE << "CRecordManager::~CRecordManager";
}

// The manager keeps no pause flag of its own: the record toolbar holds that state. Without a
// toolbar a running recording counts as not paused.
bool CRecordManager::isPaused() const
{
    RecordToolbar* bar = m_roomWindow ? m_roomWindow->getRecordToolbar() : nullptr;
    return isRecording() && bar && bar->isPaused();
}

// Looked up at each use instead of being stored, so the answer follows the room the window has at
// that moment. Callers must expect null.
IMStreamExporter* CRecordManager::exporter() const
{
    IRoom* room = m_roomWindow ? m_roomWindow->getRoom() : nullptr;
    return room ? IMStreamExporter::getExporter(room) : nullptr;
}

// Clicks the button as a user would, which resets the toolbar and can bring slot_stopRecord.
// Callers that have nothing left to stop must clear m_curScQuarnet or m_exporterId first, so that
// the stop step returns at its first check.
void CRecordManager::clickStopRecord()
{
    if (FrameToolbar* bar = m_roomWindow ? m_roomWindow->getFrameToolbar() : nullptr)
        bar->stopRecord->click();
}

void CRecordManager::showTip(const QString& text)
{
    if (m_roomWindow)
        m_roomWindow->showTipsMsg(text, kTipMs);
}

void CRecordManager::setToolbarPaused(bool paused)
{
    if (RecordToolbar* bar = m_roomWindow ? m_roomWindow->getRecordToolbar() : nullptr)
        bar->setPaused(paused);
}

void CRecordManager::setToolbarRecording(bool on)
{
    if (RecordToolbar* bar = m_roomWindow ? m_roomWindow->getRecordToolbar() : nullptr)
        bar->setRecording(on);
    // The share's toolbar takes the mark when a share starts; an ended recording takes it away.
    if (ScreenToolbar* bar = m_roomWindow ? m_roomWindow->getScreenToolbar() : nullptr; bar && !on)
        bar->setRecordingState(false);
}

// Call it only while no file or exporter id is held; otherwise the stop that the click brings
// would act on that recording.
void CRecordManager::failStart(const QString& tip)
{
    if (!tip.isEmpty())
        showTip(tip);
    clickStopRecord();
}

// ---- start, pause, continue, stop -------------------------------------------------------------

void CRecordManager::runStep(Step step)
{
    using Action = void (CRecordManager::*)();
    // One row per kind, in the order of RecordKind; one column per step.
    static const Action kSteps[][4] = {
        {&CRecordManager::startScrRecord, &CRecordManager::pauseScrRecord, &CRecordManager::restoreScrRecord,
         &CRecordManager::stopScrRecord},
        {&CRecordManager::startMixRecord, &CRecordManager::pauseMixRecord, &CRecordManager::restoreMixRecord,
         &CRecordManager::stopMixRecord},
        {&CRecordManager::startCloudRecord, &CRecordManager::pauseCloudRecord, &CRecordManager::restoreCloudRecord,
         &CRecordManager::stopCloudRecord},
    };
    // The kind can come straight from the recordType setting and is used below as an index into
    // the table, so a value outside 0 to 2 must end here.
    if (m_recordKind < kScreenRecord || m_recordKind > kCloudRecord) {
        LOG_LINE << "unknown record kind " << m_recordKind;
        return;
    }
    (this->*kSteps[m_recordKind][static_cast<int>(step)])();
    // Each step may change the bar's looks and so its size.
    if (m_roomWindow)
        m_roomWindow->placeRecordToolbar();
}

void CRecordManager::slot_startRecord()
{
    // The running recording keeps its kind: another kind's start would lose the way to stop it.
    if (isRecording()) {
        LOG_LINE << "a recording runs already, kind " << m_recordKind;
        if (m_roomWindow)
            m_roomWindow->placeRecordToolbar();
        return;
    }
    CRoomProfile* profile = CRoomProfile::Instance();
    // The cloud flag of the meeting's parameters wins over the recordType setting. The kind stays
    // fixed until the next start, so changing the setting during a recording does not change which
    // stop method runs.
    m_recordKind = profile->getParamInfo()->is_cloud_record ? kCloudRecord : profile->getRecordType();
    runStep(Step::Start);
}

void CRecordManager::slot_pauseRecord()
{
    runStep(Step::Pause);
}

void CRecordManager::slot_restoreRecord()
{
    runStep(Step::Restore);
}

void CRecordManager::slot_stopRecord()
{
    // Also reached from onNetRecovered, possibly with nothing running; the stop methods return
    // early in that case.
    runStep(Step::Stop);
}

// ---- record folders ---------------------------------------------------------------------------

QString CRecordManager::safePathPart(const QString& roomId)
{
    // Characters that are not allowed are dropped, not replaced: "12/ab 3" becomes "12ab3" and
    // "../x" becomes "x". Dots and slashes therefore cannot lead the folder name elsewhere.
    QString safe;
    for (const QChar c : roomId) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                        u == '_';
        if (ok)
            safe += c;
    }
    return safe.isEmpty() ? QStringLiteral("room") : safe;
}

// Besides building the path, it creates the folder and, for a mixed recording, changes
// m_mixFolder. The recording file itself is not created here.
QString CRecordManager::makeRecordPath(int kind)
{
    const bool mix = kind == kMixRecord;
    // Made absolute and cleaned so that the prefix test below compares two paths of the same form.
    const QString base = QDir::cleanPath(QDir(CRoomProfile::Instance()->ensureRecordFolder()).absolutePath());
    const QString room = safePathPart(m_roomWindow ? m_roomWindow->getRoomId() : QString());
    const QDateTime now = QDateTime::currentDateTime();
    // A mixed recording's folder carries the manager's creation time, so one meeting keeps one
    // folder. A screen recording's folder carries only the day, so a room's recordings of the same
    // day share it.
    const QString sub = (mix ? QStringLiteral("MIX_") : QStringLiteral("SCR_")) + room +
                        (mix ? m_createTime.toString("_yyyy-MM-dd_hh.mm.ss") : now.toString("_yyyy-MM-dd"));
    const QString folder = QDir::cleanPath(base + "/" + sub);
    // The slash after the base matters: without it, a neighbouring folder whose name merely begins
    // with the base's name would pass.
    if (!folder.startsWith(base + "/")) {
        LOG_LINE << "record folder outside the recording folder refused: " << folder;
        return QString();
    }
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        LOG_LINE << "cannot make the record folder " << folder;
        return QString();
    }
    // Set before the export has started, so startMixRecord remembers the earlier value and puts it
    // back when the start fails.
    if (mix)
        m_mixFolder = folder;
    QString file;
    if (mix) {
        file = now.toString("hh_mm_ss_%1").arg(".kpx");
    } else {
        CRoomProfile* profile = CRoomProfile::Instance();
        // The name shows the configured audio mode, even if a closed microphone narrows what is
        // really captured. A recording of all audio with picture started at 10:15:30 is named
        // 10_15_30_all.mp4.
        const char* audio = kAudioModeNames[knownAudioMode(profile->getAudioRecordType())];
        file = now.toString("hh_mm_ss_%1%2").arg(audio, profile->isOnlyRecordAudio() ? ".mp3" : ".mp4");
    }
    return folder + "/" + file;
}

// A capture of 1280 x 720 gives 1292 x 727 without thumbnails (1292.8 and 727.2 cut off) and 1555
// x 727 with them (1555.2 cut off).
ExportVideoParams CRecordManager::exportParamsFor(int captureWidth, int captureHeight, bool thumbnails)
{
    ExportVideoParams params;
    params.width = static_cast<int>(captureWidth * (thumbnails ? kThumbnailWidthFactor : kPlainWidthFactor));
    params.height = static_cast<int>(captureHeight * kHeightFactor);
    params.codec = 0;
    params.bitrate = kExportBitrate;
    params.frameRate = kExportFrameRate;
    return params;
}

QString CRecordManager::cloudAddressFrom(const QString& site)
{
    const QUrl url(site.trimmed());
    // The scheme has to be exactly rtmp in any letter case, so rtmps is refused as well.
    // Surrounding blanks were trimmed beforehand.
    if (!url.isValid() || url.scheme().toLower() != "rtmp" || url.host().isEmpty())
        return QString();
    // Only the server is taken from the setting: the stream path is the cloud recording's own.
    const QString host = url.port() < 0 ? url.host() : url.host() + ":" + QString::number(url.port());
    return "rtmp://" + host + kCloudStreamPath;
}

// ---- screen recording -------------------------------------------------------------------------

void CRecordManager::startScrRecord()
{
    if (!m_curScQuarnet.isEmpty() || !m_screenRecorder)
        return;
    CRoomProfile* profile = CRoomProfile::Instance();
    // For an audio-only recording this stays default-constructed and is still handed to the
    // recorder below.
    ScreenWindow source;
    if (!profile->isOnlyRecordAudio()) {
        std::vector<ScreenWindow> screens;
        IOVKScreenRecorder::getScreenWindows(screens);
        if (screens.empty()) {
            clickStopRecord();
            LOG_LINE << "wnds.size() is 0";
            return;
        }
        // The first screen is the fallback when there is just one screen or no id matches.
        source = screens.front();
        QDesktopWidget* desktop = QApplication::desktop();
        const int screenCount = QGuiApplication::screens().size();
        if (screenCount > 1 && m_roomWindow) {
            // Screen ids are compared as text with Qt's screen number, so a window on the second
            // screen looks for "1". The search goes no further than the number of screens Qt
            // knows.
            const std::string wanted = std::to_string(desktop->screenNumber(m_roomWindow));
            const size_t n = std::min(screens.size(), static_cast<size_t>(screenCount));
            for (size_t i = 0; i < n; ++i) {
                if (screens[i].id == wanted) {
                    source = screens[i];
                    break;
                }
            }
        }
    }
    m_screenRecorder->setSourceWindow(source);
    const QString path = makeRecordPath(kScreenRecord);
    if (path.isEmpty()) {
        LOG_LINE << "start error: no record path";
        clickStopRecord();
        return;
    }
    const QString scrFolder = QFileInfo(path).absolutePath();
    // makeRecordPath has already created the folder, so being empty is the sign that it is new.
    // This must be checked before start(), which may put a file into it.
    const bool madeHere = QDir(scrFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    // Set before the recorder runs because updateRecordAudio does nothing while the path is empty,
    // and the audio mode would then not be set for this recording.
    m_curScQuarnet = path;
    // Without a window or an audio page the microphone counts as closed.
    const bool micOpen = m_roomWindow && m_roomWindow->getAudioPage() &&
                         m_roomWindow->getAudioPage()->isMicrophoneOpen(m_roomWindow->getSelfUserId().toStdString());
    updateRecordAudio(micOpen);
    m_screenRecorder->setCaptureCursor(true);
    m_screenRecorder->setHardwareEncode(false);
    m_screenRecorder->setFileName(path.toStdString());
    m_screenRecorder->setBitrate(kScreenBitrate);
    m_screenRecorder->setFrameRate(kScreenFrameRate);
    const Result r = m_screenRecorder->start();
    if (r == 0) {
        LOG_LINE << "start ok";
        setToolbarRecording(true);
        showTip(QStringLiteral("开始屏幕录制"));
        return;
    }
    LOG_LINE << "start error re= " << r;
    // Cleared before the click at the end, so the stop it brings finds no recording and does not
    // announce a saved file.
    m_curScQuarnet.clear();
    // A day's folder that only this failed start made would show as a recording that never was.
    if (madeHere)
        QDir(scrFolder).removeRecursively();
    clickStopRecord();
}

// The mode is worked out from the setting each time, not from the last mode, so reopening the
// microphone brings the full mode back. With it closed, "self" turns into "none" and "all" into
// "others"; the other two modes stay as they are.
void CRecordManager::updateRecordAudio(bool microphoneOpen)
{
    if (m_curScQuarnet.isEmpty() || !m_screenRecorder)
        return;
    int mode = knownAudioMode(CRoomProfile::Instance()->getAudioRecordType());
    if (!microphoneOpen) {
        if (mode == kAudioSelf)
            mode = kAudioNone;
        else if (mode == kAudioAll)
            mode = kAudioOthers;
    }
    m_screenRecorder->setAudioMode(mode);
}

void CRecordManager::pauseScrRecord()
{
    if (m_curScQuarnet.isEmpty())
        return;
    m_screenRecorder->pause();
    setToolbarPaused(true);
}

void CRecordManager::restoreScrRecord()
{
    if (m_curScQuarnet.isEmpty())
        return;
    m_screenRecorder->resume();
    setToolbarPaused(false);
}

void CRecordManager::stopScrRecord()
{
    if (m_curScQuarnet.isEmpty())
        return;
    // The result only decides whether the saved message appears. The path is cleared either way,
    // so a new recording can be started afterwards.
    const Result r = m_screenRecorder->stop();
    if (r == 0)
        m_roomWindow->showTipsDlg(QStringLiteral("录像文件已保存"));
    setToolbarRecording(false);
    m_curScQuarnet.clear();
    // Comes after the path is cleared: a stop step brought by this click returns at the check
    // above instead of stopping the recorder twice.
    clickStopRecord();
}

// ---- meeting recording ------------------------------------------------------------------------

void CRecordManager::startMixRecord()
{
    LOG_LINE << "startMixRecord begin";
    IMStreamExporter* e = exporter();
    // An id that is already held means an export is running, and starting over it would lose the
    // id needed to stop it.
    if (!e || !m_exporterId.empty()) {
        LOG_LINE << "startMixRecord end";
        return;
    }
    // Must be read before makeRecordPath, which overwrites m_mixFolder.
    const QString previousFolder = m_mixFolder;
    const QString path = makeRecordPath(kMixRecord);
    const bool madeHere =
        !path.isEmpty() && QDir(m_mixFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    // Undoes the folder of a start that did not happen.
    auto dropFolder = [&]() {
        // A folder that already held something, such as an earlier recording of this meeting, is
        // left alone.
        if (!madeHere)
            return;
        QDir(m_mixFolder).removeRecursively();
        // If the earlier value names the folder just removed, it would point to nothing, so it
        // becomes empty; otherwise the earlier folder is restored.
        m_mixFolder = previousFolder == m_mixFolder ? QString() : previousFolder;
    };
    // Looks for characters from U+4E00 to U+9FA5 anywhere in the full path, so the configured
    // recording folder can cause the refusal as well as the part added here.
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fa5}]+"));
    if (cjk.match(path).hasMatch()) {
        dropFolder();
        m_mixFolder.clear();
        failStart(QStringLiteral("录制文件保存路径不能包含中文字符"));
        LOG_LINE << "startMixRecord end";
        return;
    }
    const CRoomProfile* profile = CRoomProfile::Instance();
    const ExportVideoParams params =
        exportParamsFor(profile->getVideoWidth(), profile->getVideoHeight(), profile->isAttachThumbnailToRecord());
    std::string id;
    const Result started = e->exportToFile(id, path.toStdString(), params);
    // Both conditions are needed: without an id the export could be neither laid out nor stopped
    // later, even if the call returned 0.
    if (started != 0 || id.empty()) {
        // The export never ran: nothing to stop, and no recording to announce.
        LOG_LINE << "startMixRecord failed, export re= " << started;
        dropFolder();
        failStart(QStringLiteral("会议录制失败"));
        LOG_LINE << "startMixRecord end";
        return;
    }
    const Result r = e->attachUser(id, vexo::OVK_userId_allUser);
    // Stored whether or not attaching the users worked, because the export is already running. The
    // failure branch below relies on it: its click can stop the export only while the id is held.
    m_exporterId = id;
    e->queryExport(id);
    if (r == 0) {
        showTip(QStringLiteral("开始会议录制"));
        // Needs m_exporterId to be set already; with an empty id it returns without laying
        // anything out.
        resetRecordLayout();
        setToolbarRecording(true);
        LOG_LINE << "startMixRecord succeed";
    } else {
        // The stop that the click brings ends the export that did start.
        showTip(QStringLiteral("会议录制失败"));
        clickStopRecord();
        LOG_LINE << "startMixRecord failed";
    }
    LOG_LINE << "startMixRecord end";
}

void CRecordManager::pauseMixRecord()
{
    if (!m_exporterId.empty())
        pauseExport();
}

void CRecordManager::restoreMixRecord()
{
    if (!m_exporterId.empty())
        restoreExport();
}

void CRecordManager::pauseExport()
{
    if (!m_exporterId.empty())
        if (IMStreamExporter* e = exporter())
            e->enableExport(m_exporterId, false);
    // Runs even when there was no id or exporter to switch off, so the toolbar shows paused in
    // those cases too.
    setToolbarPaused(true);
}

void CRecordManager::restoreExport()
{
    if (m_netInterrupted) {
        pauseExport();
        // The frame toolbar took the continue click for a continue; it offers continue again.
        if (FrameToolbar* frame = m_roomWindow->getFrameToolbar())
            frame->slot_click_pauseRecord();
        return;
    }
    if (!m_exporterId.empty())
        if (IMStreamExporter* e = exporter())
            e->enableExport(m_exporterId, true);
    setToolbarPaused(false);
    if (FrameToolbar* frame = m_roomWindow->getFrameToolbar())
        frame->slot_click_startRecord();
}

void CRecordManager::stopMixRecord()
{
    LOG_LINE << "begin";
    if (m_exporterId.empty())
        return;
    IMStreamExporter* e = exporter();
    // Without an exporter the result is -1, which leads to the failure branch: the id is kept and
    // the recording still counts as running, so the user can try to stop again.
    const Result r = e ? e->stopExport(m_exporterId) : Result(-1);
    if (r == 0) {
        m_roomWindow->showTipsDlg(QStringLiteral("会议结束后，在录像文件下查看"));
        setToolbarRecording(false);
        m_exporterId.clear();
        if (FrameToolbar* frame = m_roomWindow->getFrameToolbar())
            frame->slot_click_stopRecord();
    } else if (FrameToolbar* frame = m_roomWindow->getFrameToolbar()) {
        // Still recording: the stop button the toolbar swapped away comes back.
        LOG_LINE << "stopExport failed, re= " << r;
        // The running look is restored first and the paused look is put on top of it, if the
        // record toolbar still shows the recording as paused.
        frame->slot_click_startRecord();
        if (isPaused())
            frame->slot_click_pauseRecord();
    }
    LOG_LINE << "end";
}

// ---- cloud recording --------------------------------------------------------------------------

void CRecordManager::startCloudRecord()
{
    LOG_LINE << "begin";
    IMStreamExporter* e = exporter();
    if (!e || !m_exporterId.empty()) {
        LOG_LINE << "end";
        return;
    }
    // Checked before the export is asked for, so a bad setting leaves no id behind and failStart
    // has nothing to stop.
    const QString address = cloudAddressFrom(CRoomProfile::Instance()->getRtmpSite());
    if (address.isEmpty()) {
        LOG_LINE << "no cloud record address: the setting rtmp_site names no rtmp server";
        failStart(QStringLiteral("云端录制失败"));
        LOG_LINE << "end";
        return;
    }
    const CRoomProfile* profile = CRoomProfile::Instance();
    const ExportVideoParams params =
        exportParamsFor(profile->getVideoWidth(), profile->getVideoHeight(), profile->isAttachThumbnailToRecord());
    // The function handed to the exporter holds only a weak reference, so a copy kept by the
    // engine does not keep the target alive after the manager has gone.
    std::weak_ptr<CallbackTarget> target = m_callbackTarget;
    auto onResult = [target](int result, const ExporterInfo& info) {
        std::shared_ptr<CallbackTarget> t = target.lock();
        if (!t)
            return;
        // Held across the emit, so the destructor cannot get past its own lock while the signal is
        // using the manager. The signal then leads to slot_CloudRecordResult, on the manager's
        // thread.
        std::lock_guard<std::mutex> guard(t->lock);
        if (t->manager)
            emit t->manager->sig_cloudRecord_result(result, info.exporterId);
    };
    std::string id;
    const Result r = e->exportToRtmp(id, address.toStdString(), params, onResult);
    LOG_LINE << "end re= " << r;
    if (r != 0 || id.empty()) {
        // Refused at once: no result follows, so the failure is told now.
        failStart(QStringLiteral("云端录制失败"));
        return;
    }
    // Kept before the result arrives, so isRecording() is already true and a second start is
    // refused. The toolbar mark, the layout and the success tip wait for slot_CloudRecordResult.
    m_exporterId = id;
}

// Second half of startCloudRecord: 0 means the push is running, and anything else ends the
// attempt.
void CRecordManager::slot_CloudRecordResult(Result result, vexo::String exporterId)
{
    if (result == 0) {
        IMStreamExporter* e = exporter();
        if (e)
            e->attachUser(exporterId, vexo::OVK_userId_allUser);
        // Must come before resetRecordLayout, which works on m_exporterId.
        m_exporterId = exporterId;
        resetRecordLayout();
        setToolbarRecording(true);
        if (IRoom* room = m_roomWindow->getRoom())
            room->updateAppData(kServerRecordKey, "true");
        showTip(QStringLiteral("开始云端录制"));
        return;
    }
    LOG_LINE << "cloud record failed, re= " << result;
    showTip(QStringLiteral("云端录制失败"));
    // Emptied before the click, so stopCloudRecord returns at its first check and neither calls
    // stopExport nor writes the room's app data.
    m_exporterId.clear();
    clickStopRecord();
}

void CRecordManager::pauseCloudRecord()
{
    pauseExport();
}

void CRecordManager::restoreCloudRecord()
{
    restoreExport();
}

void CRecordManager::stopCloudRecord()
{
    if (m_exporterId.empty())
        return;
    if (IMStreamExporter* e = exporter())
        e->stopExport(m_exporterId);
    setToolbarRecording(false);
    // Cleared whatever stopExport returned, and before the click, so that a stop step brought by
    // the click does not run this method a second time.
    m_exporterId.clear();
    clickStopRecord();
    if (IRoom* room = m_roomWindow->getRoom())
        room->updateAppData(kServerRecordKey, "false");
}

// ---- connection -------------------------------------------------------------------------------

void CRecordManager::onNetInterrupted()
{
    // Only marks the interruption; the effect comes in restoreExport, which pauses again while the
    // mark is set. The test is on the kind, not on isRecording(), so the mark can be set with no
    // export running.
    if (m_recordKind == kMixRecord || m_recordKind == kCloudRecord)
        m_netInterrupted = true;
}

void CRecordManager::onNetRecovered()
{
    if (m_recordKind != kMixRecord && m_recordKind != kCloudRecord)
        return;
    // Taken back before the stop so that a recording started afterwards can be paused and
    // continued normally.
    m_netInterrupted = false;
    slot_stopRecord();
}

// ---- mixed layout -----------------------------------------------------------------------------

void CRecordManager::attachToMixRecord(const vexo::DeviceId& deviceId)
{
    LOG_LINE << "device " << deviceId.c_str();
    // The new device is not added by itself: the whole layout is rebuilt from the wall. An empty
    // id brings no picture and is ignored.
    if (!m_exporterId.empty() && !deviceId.empty())
        resetRecordLayout();
}

void CRecordManager::detachFromMixRecord(const vexo::DeviceId& deviceId)
{
    LOG_LINE << "device " << deviceId.c_str();
    if (m_exporterId.empty())
        return;
    // The view is removed by its id first, and the remaining ones are then laid out again from the
    // wall.
    if (IMStreamExporter* e = exporter())
        if (IMixLayout* layout = e->getLayout(m_exporterId))
            layout->removeView(deviceId);
    resetRecordLayout();
}

void CRecordManager::resetRecordLayout()
{
    LOG_LINE << "begin";
    // The two layout methods and getCenterViewId use m_roomWindow without testing it, so they
    // should be reached only through here.
    if (m_exporterId.empty() || !m_roomWindow)
        return;
    CVideoPage* page = m_roomWindow->getVideoPage();
    // A locally shared screen forces the centre layout even if the wall shows the gallery. Without
    // a video page or a share the gallery method is called, and it returns without setting a
    // layout.
    if ((page && page->isCenterLayout()) || m_roomWindow->isLocalScreenShared())
        resetOncenterLayout();
    else
        resetOnebyoneLayout();
    LOG_LINE << "end";
}

std::string CRecordManager::getCenterViewId()
{
    CVideoPage* page = m_roomWindow->getVideoPage();
    CVideoOneCenterLayout* centre = page ? page->getCenterLayout() : nullptr;
    if (!centre)
        return std::string();
    CVideoView* share = centre->getShareView();
    // A share takes precedence over the camera in the centre, and its id then comes from the
    // screen page. An empty result means that the mixed picture gets no centre view.
    if ((share && share->isRendering()) || m_roomWindow->isLocalScreenShared()) {
        CScreenPage* screens = m_roomWindow->getScreenPage();
        return screens ? screens->getShowingScreenId() : std::string();
    }
    CVideoView* view = centre->getCenterView();
    return view ? view->getDeviceId().toStdString() : std::string();
}

void CRecordManager::resetOncenterLayout()
{
    LOG_LINE << " resetOncenterLayout";
    const std::string centreId = getCenterViewId();
    CVideoPage* page = m_roomWindow->getVideoPage();
    CVideosBar* strip = nullptr;
    if (page) {
        // In full screen or during a local share the thumbnails come from the floating bar,
        // otherwise from the strip of the centre layout.
        if (m_roomWindow->IsfullScreenWnd() || m_roomWindow->isLocalScreenShared())
            strip = page->getFloatVideosBar();
        else if (page->getCenterLayout())
            strip = page->getCenterLayout()->getVideosBar();
    }
    const bool thumbnails = CRoomProfile::Instance()->isAttachThumbnailToRecord();
    // The capture's share of the widened picture: 1 / 1.215 = 0.823 with thumbnails, 1 / 1.01 =
    // 0.990 without. With thumbnails the centre view spans 0.005 to 0.828, which leaves the right
    // side for the column.
    const double w = 1.0 / (thumbnails ? kThumbnailWidthFactor : kPlainWidthFactor);
    std::vector<MixLayoutView> views;
    if (!centreId.empty())
        views.push_back(makeView(QString::fromStdString(centreId), kViewGap, kViewGap, w, 1.0 - 2 * kViewGap));
    if (thumbnails && strip) {
        const double s = w * kThumbnailScale;
        const QList<CVideoView*> tiles = strip->getVideoList()->snapshot();
        for (int i = 0; i < tiles.size(); ++i) {
            CVideoView* tile = tiles[i];
            const QString id = tile ? tile->getDeviceId() : QString();
            // The place counts every tile of the strip, so a skipped one leaves its gap.
            if (id.isEmpty() || !tile->isVisible() || id.toStdString() == centreId)
                continue;
            // With s = 0.823 * 0.2 = 0.165 the column starts at 1 - 0.165 - 0.005 = 0.830, just
            // right of the centre view. The third tile (i = 2) has its top at 0.17 * 2 + 0.005,
            // about 0.344.
            views.push_back(makeView(id, 1.0 - s - kViewGap, (s + kViewGap) * i + kViewGap, s, s));
        }
    }
    for (const MixLayoutView& v : views)
        LOG_LINE << "view id " << v.deviceId.c_str() << " " << v.left << " " << v.top << " " << v.width << " "
                 << v.height;
    if (IMStreamExporter* e = exporter())
        e->setLayout(m_exporterId, views);
}

void CRecordManager::resetOnebyoneLayout()
{
    LOG_LINE << " resetOnebyoneLayout";
    CVideoPage* page = m_roomWindow->getVideoPage();
    CVideoOneByOneLayout* gallery = page ? page->getOneByOneLayout() : nullptr;
    Clayoutpage* grid = gallery ? gallery->currentPage() : nullptr;
    if (!grid) {
        LOG_LINE << "record failed,get null layout";
        return;
    }
    const int count = grid->GetVideoList().Count();
    const int cols = qMax(1, grid->columns());
    // Rounds up: 5 tiles in 3 columns give (5 + 2) / 3 = 2 rows. The lower limit of 1 for rows and
    // columns keeps an empty page from causing a division by zero.
    const int rows = qMax(1, (count + cols - 1) / cols);
    // The gaps, one more than there are rows, are taken off before dividing: 2 rows give (1 -
    // 0.015) / 2 = 0.4925, and 3 columns give a width of 0.98 / 3 = 0.3267.
    const double h = round4((1.0 - (rows + 1) * kViewGap) / rows);
    const double w = round4((1.0 - (cols + 1) * kViewGap) / cols);
    IMStreamExporter* e = exporter();
    IMixLayout* layout = e ? e->getLayout(m_exporterId) : nullptr;
    std::vector<MixLayoutView> views;
    int n = 0;
    for (CVideoView* tile : page->getViewList()) {
        if (!tile)
            continue;
        if (tile->isVisible()) {
            // n counts places in reading order. In 3 columns and 2 rows, n = 4 is column 1, row 1,
            // with left 0.005 + 0.005 + 0.3267 = 0.3367 and top 0.01 + 0.4925 = 0.5025.
            const int col = n % cols;
            const int row = n / cols;
            if (!tile->getDeviceId().isEmpty()) {
                views.push_back(makeView(tile->getDeviceId(), col * kViewGap + kViewGap + col * w,
                                         row * kViewGap + kViewGap + row * h, w, h));
                LOG_LINE << "view id " << tile->getDeviceId();
            }
            // Counts a visible tile even if it has no device, so its place stays blank and the
            // following tiles keep their positions from the wall.
            ++n;
        } else if (layout) {
            // A hidden tile takes no place in the grid, and its view is taken out of the current
            // layout by id.
            layout->removeView(tile->getDeviceId().toStdString());
        }
    }
    if (e)
        e->setLayout(m_exporterId, views);
}
