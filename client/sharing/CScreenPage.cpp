// The screen-sharing page. Sharing runs on the GUI thread between the room window's requests and
// the engine's notices; the thumbnails are the part that touches the display: every opening of
// the share picker photographs each screen and window once, on the GUI thread, into a private
// temporary folder that the picker removes again when it closes.
#include "CScreenPage.h"

#include "CRemoteMod.h"
#include "CRemoteTitleLab.h"
#include "CUsersPage.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "LogLine.h"
#include "PngWriter.h"
#include "PointerFollower.h"
#include "RoomWindow.h"
#include "ScreenToolbar.h"
#include "ShareCapture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <cstdio>
#include <memory>
#include <vector>

using namespace vexo::ovk;

namespace {

constexpr int kTypeScreen = 1;
constexpr int kTypeWindow = 2;
constexpr unsigned char kPlaceholderGrey = 0x78;
// The engine's annotation toolbar sits this far left of the screen toolbar, near the top.
constexpr int kAnnotationToolbarLeft = 570;
constexpr int kAnnotationToolbarTop = 5;
constexpr unsigned long kRestoreWaitMs = 5;
// A folder that can never exist (its parent is not a directory): pictures meant for it are
// neither written nor read.
constexpr char kNoFolder[] = "/dev/null/talvane-share/";

// Program-wide, touched on the GUI thread only: the native handle of the shared application
// window (0 for a screen or nothing), and whether annotation forwards the pointer.
unsigned long long g_sharedWindow = 0;
bool g_annotating = false;

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.c_str());
}

// Program-wide, touched on the GUI thread only: the rectangles of the screens photographed by the
// last collection (the first rectangle of an id stays), and the folder of the current pictures.
std::map<std::string, QRect>& desktopRects()
{
    static std::map<std::string, QRect> rects;
    return rects;
}

std::unique_ptr<QTemporaryDir>& thumbnailDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// A fresh owner-only folder for one collection; the previous one goes with its pictures.
QString makeThumbnailFolder()
{
    auto& dir = thumbnailDir();
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvane-share-XXXXXX");
    if (!dir->isValid()) {
        LOG_LINE_FN << "thumbnail folder failed:" << dir->errorString();
        dir.reset();
        return QString();
    }
    return dir->path() + "/";
}

// The decimal native handle of an entry; false for an empty or malformed text.
bool parseHandle(const std::string& text, unsigned long long* handle)
{
    bool ok = false;
    *handle = QString::fromStdString(text).toULongLong(&ok, 10);
    return ok;
}

// A picture raised to 24 bits (grey pictures stay grey), resampled to the thumbnail's size
// regardless of its proportions, written as PNG. Returns whether the file was written.
bool saveThumbnail(const QImage& picture, const QString& path)
{
    QImage image = picture;
    if (!image.isGrayscale())
        image = image.convertToFormat(QImage::Format_RGB888);
    image = image.scaled(CScreenPage::kThumbWidth, CScreenPage::kThumbHeight, Qt::IgnoreAspectRatio,
                         Qt::FastTransformation);
    return image.save(path, "PNG");
}

// The grey picture of a window that cannot be photographed.
bool writePlaceholder(const QString& path)
{
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!file) {
        LOG_LINE_FN << " carete failed " << path;
        return false;
    }
    const std::vector<unsigned char> pixels(size_t(CScreenPage::kThumbWidth) * CScreenPage::kPlaceholderHeight * 3,
                                            kPlaceholderGrey);
    writePng(file, CScreenPage::kThumbWidth, CScreenPage::kPlaceholderHeight, pixels.data(), 0);
    std::fclose(file);
    return true;
}

// The program icon of the window, written at its own size. 0, or kCaptureFailed when the window
// is gone or the file cannot be written.
int saveAppIcon(unsigned long long window, const QString& path)
{
    const QImage icon = sharecapture::windowIcon(window);
    if (icon.isNull())
        return CScreenPage::kCaptureFailed;
    return icon.save(path, "PNG") ? 0 : CScreenPage::kCaptureFailed;
}

}  // namespace

CScreenPage::CScreenPage(QWidget* parent, IMScreen* module)
    : CDetailMod(parent, module)
{
    m_annotationView = new CVideoView(this, 0);
    m_annotationView->hide();
    hide();
}

CScreenPage::~CScreenPage()
{
    LOG_LINE << "~CScreenPage";
    // A share still running goes with the room: the next room's page knows no shared window.
    g_sharedWindow = 0;
    // The pointer must not be forwarded to a window that goes with this page.
    if (g_annotating) {
        PointerFollower::instance().stop();
        PointerFollower::instance().setTarget(nullptr);
        PointerFollower::instance().setSharedWindow(0);
        g_annotating = false;
    }
}

void CScreenPage::onRoomLeft()
{
    // The annotation's windows lie over the room's own and hold them above: they go first, while
    // the module can still end them, not after the room's windows they hold.
    if (g_annotating)
        showAnnotation(false);
}

RoomWindow* CScreenPage::room() const
{
    return qobject_cast<RoomWindow*>(parent);
}

unsigned long long CScreenPage::sharedWindowHandle()
{
    return g_sharedWindow;
}

bool CScreenPage::isAnnotating()
{
    return g_annotating;
}

// ---- engine callbacks, handled at once on the GUI thread ---------------------------------------

void CScreenPage::onScreenStatusNotify(ScreenStatus status, const DeviceId& fromId)
{
    LOG_LINE << "status:" << int(status) << ",fromId:" << fromStd(fromId);
    slot_onScreenStatusNotify(status, fromId);
}

void CScreenPage::onScreenDataNotify(int level, const String& description, const DeviceId& fromId)
{
    LOG_LINE << "level:" << level << ",fromId:" << fromStd(fromId);
    slot_onScreenDataNotify(level, description, fromId);
}

void CScreenPage::onPublishScreenNotify(const ScreenWindow& screen)
{
    LOG_LINE << "id:" << fromStd(screen.id);
    slot_onPublishScreenNotify(screen);
}

void CScreenPage::onUnpublishScreenNotify(const ScreenWindow& screen)
{
    LOG_LINE << "id:" << fromStd(screen.id);
    slot_onUnpublishScreenNotify(screen);
}

void CScreenPage::onSubscribeScreenResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",fromId:" << fromStd(fromId);
    slot_onSubscribeScreenResult(result, fromId);
}

void CScreenPage::onUnsubscribeScreenResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",fromId:" << fromStd(fromId);
    slot_onUnsubscribeScreenResult(result, fromId);
}

void CScreenPage::onPublishScreenResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",fromId:" << fromStd(fromId);
    if (result == 0)
        _curDeviceId = fromId;
    slot_onPublishScreenResult(result, fromId);
}

void CScreenPage::onUnpublishScreenResult(Result result, const DeviceId& fromId)
{
    LOG_LINE << "result:" << result << ",fromId:" << fromStd(fromId);
    if (result == 0)
        _curDeviceId.clear();
    slot_onUnpublishScreenResult(result, fromId);
}

// ---- slots ---------------------------------------------------------------------------------------

void CScreenPage::slot_onScreenStatusNotify(ScreenStatus, vexo::DeviceId) {}

void CScreenPage::slot_onScreenDataNotify(int, vexo::String, vexo::DeviceId) {}

void CScreenPage::slot_onPublishScreenNotify(ScreenWindow camera)
{
    if (!module)
        return;
    const bool self = module->isSelf(module->getOwnerId(camera.id));
    if (!self) {
        const bool pc = getRemoteScreenIsPc(camera.id);
        RoomWindow* window = room();
        if (CRemoteTitleLab* label = window ? window->getRemoteLabe() : nullptr)
            label->setRemoteCtrlOffered(pc);
        module->subscribe(camera);
    }
    LOG_LINE << "screen:" << fromStd(camera.id) << "," << fromStd(camera.name) << ",type:" << camera.type
             << ",self:" << self;
}

void CScreenPage::slot_onUnpublishScreenNotify(ScreenWindow camera)
{
    LOG_LINE << "screen:" << fromStd(camera.id) << ",name:" << fromStd(camera.name);
    if (!module || module->isSelf(module->getOwnerId(camera.id)))
        return;
    LOG_LINE << "remot screen";
    // Cleared before the wall lets go, so that the mixed recording, which the wall tells at
    // once, no longer finds the ended screen in focus.
    m_screenPublished = false;
    _curDeviceId.clear();
    RoomWindow* window = room();
    if (CVideoPage* video = window ? window->getVideoPage() : nullptr)
        video->removeShareScreenRender(module, camera.id);
    module->unsubscribe(camera);
}

void CScreenPage::slot_onSubscribeScreenResult(Result result, vexo::DeviceId fromId)
{
    if (result != 0)
        return;
    _curDeviceId = fromId;
    RoomWindow* window = room();
    if (CVideoPage* video = window ? window->getVideoPage() : nullptr)
        video->addShareScreenRender(module, fromId);
    m_screenPublished = true;
}

void CScreenPage::slot_onUnsubscribeScreenResult(Result result, vexo::DeviceId fromId)
{
    // As for a withdrawn screen: the focus goes before the wall and the recording are told.
    _curDeviceId.clear();
    if (result == 0) {
        m_screenPublished = false;
        RoomWindow* window = room();
        if (CVideoPage* video = window ? window->getVideoPage() : nullptr)
            video->removeShareScreenRender(module, fromId);
    }
}

void CScreenPage::slot_onPublishScreenResult(Result result, vexo::DeviceId fromId)
{
    if (result != 0)
        return;
    m_screenPublished = true;
    RoomWindow* window = room();
    ScreenToolbar* bar = window ? window->getScreenToolbar() : nullptr;
    if (fromId == m_currentShare.id || (module && module->isLocalScreen(fromId))) {
        // Only a whole desktop can be handed to another participant's control.
        const bool desktop = m_currentShare.name.find("Desktop") != std::string::npos;
        if (desktop)
            LOG_LINE << "slot_onPublishScreenResult  Desktop use";
        else
            LOG_LINE << "slot_onPublishScreenResult app use";
        if (bar)
            bar->showInviteRemoteBtn(desktop);
    }
    if (window)
        window->updateLocascreenState(true, fromId);
}

void CScreenPage::slot_onUnpublishScreenResult(Result result, vexo::DeviceId fromId)
{
    LOG_LINE << "result:" << result << ",fromId:" << fromStd(fromId);
    if (result != 0)
        return;
    m_screenPublished = false;
    RoomWindow* window = room();
    // Offered again: the next share's publication decides whether it stays.
    if (ScreenToolbar* bar = window ? window->getScreenToolbar() : nullptr)
        bar->showInviteRemoteBtn(true);
    if (window)
        window->updateLocascreenState(false, "");
}

bool CScreenPage::openLocaScreen(bool value, ScreenWindow screen, QVector<ScreenWindow>& ex_idx)
{
    if (!module) {
        m_lastResult = ShareResult{ShareStep::NotAsked};
        return false;
    }
    LOG_LINE << "openLocaScreen: begin.value=" << value << ",type:" << screen.type;
    if (!value) {
        const Result r = module->unpublishLocalScreen();
        if (r == 0)
            showAnnotation(false);
        // The user asked the share to end: its window, its record, its invitations and its
        // remote control go whatever the engine answered.
        resetLocalShare();
        LOG_LINE << "closeLocaScreen: END";
        return finishRequest(false, r);
    }
    if (screen.type == kTypeWindow && !prepareWindow(screen)) {
        LOG_LINE << "open screen failed. id=" << fromStd(screen.id);
        m_lastResult = ShareResult{ShareStep::NotAsked};
        return false;
    }
    m_currentShare = screen;
    applyExclusions(ex_idx);
    const Result r = module->publishLocalScreen(m_currentShare);
    QRect rect;
    // Remote control maps the controller's pointer into this rectangle: its position goes as
    // x (left) then y (top).
    if (r == 0 && sharedScreenRect(m_currentShare.id, &rect)) {
        RoomWindow* window = room();
        if (CRemoteMod* remote = window ? window->getRemoteMod() : nullptr)
            remote->setSharedScreenRect(rect.left(), rect.top(), rect.width(), rect.height());
    }
    return finishRequest(true, r);
}

bool CScreenPage::prepareWindow(const ScreenWindow& screen)
{
    unsigned long long window = 0;
    if (!parseHandle(screen.handle, &window))
        return false;
    if (sharecapture::isMinimized(window)) {
        // The restore is only asked for; the window manager gets a moment before the raise.
        sharecapture::restoreWindow(window);
        QThread::msleep(kRestoreWaitMs);
    }
    sharecapture::raiseWindow(window);
    g_sharedWindow = window;
    return true;
}

void CScreenPage::applyExclusions(const QVector<ScreenWindow>& ex_idx)
{
    std::vector<NativeWindow> windows;
    for (const ScreenWindow& excluded : ex_idx) {
        unsigned long long handle = 0;
        if (parseHandle(excluded.handle, &handle))
            windows.push_back(NativeWindow(handle));
    }
    const bool excluding = !windows.empty();
    if (excluding)
        module->setExcludedWindows(windows);
    // The engine needs the magnifier's capture exactly when it must leave windows out.
    if (IOVKEngine* engine = IOVKEngine::Instance())
        engine->setOption(eo_use_magnification, &excluding);
}

bool CScreenPage::finishRequest(bool start, Result r)
{
    if (r == 0) {
        m_lastResult = ShareResult{start ? ShareStep::Published : ShareStep::Stopped};
        return true;
    }
    LOG_LINE << (start ? "publish failed" : "unpublish failed") << " error:" << r;
    if (start && r == kErrAlreadyPublished) {
        // A share still runs in the engine: it goes, and the new one is asked for once more.
        const Result withdrawn = module->unpublishLocalScreen();
        LOG_LINE << "unpublish res" << withdrawn;
        const Result retried = module->publishLocalScreen(m_currentShare);
        m_lastResult = ShareResult{ShareStep::Republished, r, withdrawn, retried};
        return false;
    }
    if (start) {
        m_lastResult = ShareResult{ShareStep::PublishFailed, r};
        return false;
    }
    RoomWindow* window = room();
    IRoom* engineRoom = window ? window->getRoom() : nullptr;
    if (r == kErrNotPublished && engineRoom && engineRoom->isStopErrorIgnorable()) {
        // No end-of-publication notice follows: the room window learns the end here.
        showAnnotation(false);
        _curDeviceId.clear();
        m_screenPublished = false;
        m_lastResult = ShareResult{ShareStep::StopTolerated, r};
        if (window)
            window->updateLocascreenState(false, "");
        return true;
    }
    // The engine still publishes: the room window keeps its sharing appearance, so that the user
    // can stop again.
    m_lastResult = ShareResult{ShareStep::StopFailed, r};
    return false;
}

void CScreenPage::resetLocalShare()
{
    g_sharedWindow = 0;
    m_currentShare.id.clear();
    RoomWindow* window = room();
    if (ScreenToolbar* bar = window ? window->getScreenToolbar() : nullptr)
        bar->clearInviteUserStatus();
    if (CRemoteMod* remote = window ? window->getRemoteMod() : nullptr)
        remote->stopCtrl();
}

void CScreenPage::showAnnotation(bool on)
{
    LOG_LINE << "showAnnotation:" << on;
    PointerFollower& follower = PointerFollower::instance();
    if (on) {
        LOG_LINE << "_curDeviceId = " << fromStd(_curDeviceId);
        if (_curDeviceId.empty() || !module) {
            LOG_LINE << "showAnnotation curDeviceId empty";
            return;
        }
        RoomWindow* window = room();
        if (module->isLocalScreen(_curDeviceId)) {
            module->startLocalAnnotation(_curDeviceId);
            const QRect bar = window ? window->getScreenToolbarGeometry() : QRect();
            module->setAnnotationToolbarPos(bar.x() - kAnnotationToolbarLeft, kAnnotationToolbarTop);
        } else {
            module->startRemoteAnnotation(_curDeviceId, m_annotationView->getRender());
        }
        follower.setTarget(window);
        follower.setSharedWindow(g_sharedWindow);
        g_annotating = true;
        qApp->installEventFilter(this);
        // Without an X server the annotation goes on, only without forwarded pointer events.
        if (!follower.start())
            LOG_LINE << "pointer not followed";
    } else {
        if (module)
            module->stopAnnotation(_curDeviceId);
        follower.stop();
        follower.setTarget(nullptr);
        follower.setSharedWindow(0);
        g_annotating = false;
        qApp->removeEventFilter(this);
    }
    LOG_LINE << "showAnnotation: end!!!";
}

bool CScreenPage::eventFilter(QObject* watched, QEvent* event)
{
    if (g_annotating && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The key reaches the window first and then its focus widget: decided there. A text
        // field being typed takes its own Esc (the annotation's drops what it holds); an Esc it
        // passes on comes here again for its parent.
        if (!watched->isWidgetType() || qobject_cast<QLineEdit*>(watched))
            return CDetailMod::eventFilter(watched, event);
        // Ending it deletes the overlay, the window this key is being delivered to: once the
        // delivery is over.
        QMetaObject::invokeMethod(this, &CScreenPage::endAnnotationByKey, Qt::QueuedConnection);
        return true;
    }
    return CDetailMod::eventFilter(watched, event);
}

void CScreenPage::endAnnotationByKey()
{
    LOG_LINE << "annotation ended by Esc";
    RoomWindow* window = room();
    ScreenToolbar* bar = window ? window->getScreenToolbar() : nullptr;
    if (bar && bar->sc_annotation && bar->sc_annotation->isChecked())
        bar->sc_annotation->click();  // the button's own path: unchecked, then annotation off
    if (g_annotating)
        showAnnotation(false);
}

bool CScreenPage::getRemoteScreenIsPc(std::string deviceId)
{
    return module && module->isPcScreen(deviceId);
}

bool CScreenPage::isSharingUser()
{
    if (!module)
        return false;
    RoomWindow* window = room();
    CUsersPage* users = window ? window->getUsersPage() : nullptr;
    const std::string self = users ? users->getSelfUserId().toUtf8().toStdString() : std::string();
    return !self.empty() && self == module->getOwnerId(_curDeviceId);
}

int CScreenPage::GetAllItems(QMap<QString, ScreenWindow>* out)
{
    LOG_LINE << "GetAllItems b";
    if (!module || !out)
        return kErrInvalidStatus;
    std::vector<ScreenWindow> items;
    const Result listed = module->getScreenWindows(items);
    LOG_LINE << "GetAllItems ,size=" << items.size();
    if (listed != 0)
        return listed;

    // Without a private folder the pictures go nowhere: their saves fail (and say so) and the
    // screens are offered without pictures; no screen contents land in a shared place.
    QString folder = makeThumbnailFolder();
    if (folder.isEmpty())
        folder = QString::fromLatin1(kNoFolder);
    desktopRects().clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const ScreenWindow& item = items[i];
        const QString base = folder + QString::number(i);
        CaptuterImages(item, base + ".png");
        if (item.type != kTypeWindow) {
            out->insert(base + ".png", item);
            continue;
        }
        unsigned long long window = 0;
        if (!parseHandle(item.handle, &window)) {
            LOG_LINE << "get hander failed ," << item.id.c_str();
            continue;
        }
        if (saveAppIcon(window, base + "_icon.png") != 0)
            continue;
        if (mergeImage(base + "_icon.png", base + ".png", base + "_kkg.png") == 0)
            out->insert(base + "_kkg.png", item);
    }
    LOG_LINE << "GetAllItems e";
    return 0;
}

int CScreenPage::CaptuterImages(ScreenWindow item, QString path)
{
    LOG_LINE << "CaptuterImages b";
    if (item.id.empty())
        return kCaptureFailed;
    if (item.type == kTypeScreen)
        return CaptureDesktop(item, path);
    if (item.type == kTypeWindow)
        return CaptureWindow(item, path);
    return kCaptureFailed;
}

int CScreenPage::CaptureWindow(ScreenWindow item, QString path)
{
    unsigned long long window = 0;
    if (!parseHandle(item.handle, &window))
        return kCaptureFailed;
    QRect rect;
    bool viewable = false;
    if (!sharecapture::windowRect(window, &rect, &viewable))
        return kCaptureFailed;
    // A window pushed wholly left of the desktop (where minimised windows are parked) or without
    // a size has nothing to show.
    const bool offDesktop = rect.right() < 0 && rect.left() < 0;
    const QImage picture = viewable && !offDesktop && !rect.isEmpty() ? sharecapture::grabWindow(window) : QImage();
    if (picture.isNull()) {
        writePlaceholder(path);
        return kCaptureFailed;
    }
    if (!saveThumbnail(picture, path))
        LOG_LINE << "app ret=" << false << ",filename" << path;
    return 0;
}

int CScreenPage::CaptureDesktop(ScreenWindow item, QString path)
{
    unsigned long long number = 0;
    if (!parseHandle(item.handle, &number))
        return kCaptureFailed;
    std::vector<sharecapture::MonitorInfo> monitors;
    sharecapture::enumMonitors(monitors);
    sharecapture::MonitorInfo chosen;
    if (!monitors.empty()) {
        chosen = monitors.back();
        for (const auto& monitor : monitors) {
            if (monitor.handle >= 0 && static_cast<unsigned long long>(monitor.handle) == number) {
                chosen = monitor;
                break;
            }
        }
    }
    QString key;
    sharecapture::getDisplayDeviceKey(chosen.index, key);
    const QRect rect = sharecapture::getDisplayRect(chosen.index, key);
    LOG_LINE << "desk id = " << chosen.handle << rect.width() << rect.height();
    rememberScreenRect(item.id, rect);

    const QImage picture = sharecapture::grabDesktop(chosen.index, rect);
    if (picture.isNull())
        return kCaptureFailed;
    if (!saveThumbnail(picture, path))
        LOG_LINE << "destk ret=" << false << ",filename" << path;
    return 0;
}

int CScreenPage::mergeImage(QString icon, QString base, QString out)
{
    const QImage iconImage(icon, "PNG");
    const QImage baseImage(base, "PNG");
    if (iconImage.isNull() || baseImage.isNull())
        LOG_LINE_FN << "ret1=" << !iconImage.isNull() << ",ret2=" << !baseImage.isNull();
    if (iconImage.isNull() || baseImage.isNull() || iconImage.width() >= baseImage.width())
        return kCaptureFailed;
    QImage merged(baseImage.size(), QImage::Format_ARGB32);
    merged.fill(Qt::transparent);
    {
        QPainter painter(&merged);
        painter.drawImage(0, 0, baseImage);
        painter.drawImage(baseImage.width() - iconImage.width(), baseImage.height() - iconImage.height(), iconImage);
    }
    return merged.save(out, "PNG") ? 0 : kCaptureFailed;
}

void CScreenPage::rememberScreenRect(const std::string& deviceId, const QRect& rect)
{
    desktopRects().emplace(deviceId, rect);
}

bool CScreenPage::sharedScreenRect(const std::string& deviceId, QRect* rect)
{
    const auto it = desktopRects().find(deviceId);
    if (it == desktopRects().end())
        return false;
    if (rect)
        *rect = it->second;
    return true;
}

void CScreenPage::releaseThumbnails()
{
    thumbnailDir().reset();
}

QString CScreenPage::thumbnailFolder()
{
    const auto& dir = thumbnailDir();
    return dir ? dir->path() : QString();
}
