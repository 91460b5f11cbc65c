#pragma once
// The room's page for the engine's screen-sharing module: it publishes the local screen or one
// window and withdraws it, subscribes the screens the others publish and hands them to the video
// wall, switches annotation of the shared screen on and off, and keeps the flag that tells the
// room window a screen share is in progress. It is also the maker of the pictures the share
// picker shows: every screen and window the engine offers is photographed into a 190 x 140 PNG
// thumbnail (windows with their program's icon in a corner) in a private folder.
#include "CDetailMod.h"
#include "initworker.h"  // Result

#include <ovkengine/ovkengine.h>

#include <QMap>
#include <QRect>
#include <QString>
#include <QVector>

#include <map>
#include <string>

class CVideoView;
class RoomWindow;

class CScreenPage : public CDetailMod<vexo::ovk::IMScreen, vexo::ovk::IMScreen::IListener>
{
    Q_OBJECT
public:
    // The answer of the capture functions when nothing could be captured or composed.
    static constexpr int kCaptureFailed = 1000;
    static constexpr int kThumbWidth = 190;
    static constexpr int kThumbHeight = 140;
    // The grey placeholder of a window that cannot be photographed is not quite a thumbnail's
    // height, so that it never looks like a picture of a real window.
    static constexpr int kPlaceholderHeight = 125;

    CScreenPage(QWidget* parent, vexo::ovk::IMScreen* module);
    ~CScreenPage() override;

    void onRoomLeft() override;

    // ---- sharing ----------------------------------------------------------------------------
    // What the last openLocaScreen did with the engine's publication. The answer of
    // openLocaScreen alone cannot tell a refused share from one that was withdrawn and asked
    // again; this record can.
    enum class ShareStep {
        None,           // no request yet
        NotAsked,       // no module, or a window without native handle: the engine was not asked
        Published,      // the engine took the publication; its outcome follows as a result notice
        PublishFailed,  // the engine refused the publication (code)
        Republished,    // refused as already running (1021): withdrawn (withdrawCode) and asked
                        // again (retryCode; 0 means the engine took the new publication)
        Stopped,        // the engine took the withdrawal
        StopTolerated,  // refused with 1015, which the room counts as done: the share is over
        StopFailed,     // the engine refused the withdrawal (code): the share still runs
    };
    struct ShareResult {
        ShareStep step = ShareStep::None;
        int code = 0;
        int withdrawCode = 0;
        int retryCode = 0;
    };
    const ShareResult& lastShareResult() const { return m_lastResult; }

    // The flag "a screen share is in progress": set by the local publication and by a remote
    // screen's subscription, cleared when either ends.
    bool isScreenPublished() const { return m_screenPublished; }
    void setScreenPublished(bool published) { m_screenPublished = published; }
    // The owner of the screen in focus is the local user.
    bool isSharingUser();
    // The device id of the screen in focus (the local share or a subscribed remote one); the
    // mixed recording puts it in the centre.
    const std::string& getShowingScreenId() const { return _curDeviceId; }
    // The screen or window last asked to be shared; its id is empty while nothing is shared.
    const vexo::ovk::ScreenWindow& currentShare() const { return m_currentShare; }
    // The native handle of the shared application window, 0 while a screen (or nothing) is shared.
    static unsigned long long sharedWindowHandle();
    // Annotation forwards the pointer to the room window while it is on.
    static bool isAnnotating();

    // vexo::ovk::IMScreen::IListener: each logs and hands over to its slot at once.
    void onScreenStatusNotify(vexo::ovk::ScreenStatus status, const vexo::ovk::DeviceId& fromId) override;
    void onScreenDataNotify(int level, const vexo::ovk::String& description, const vexo::ovk::DeviceId& fromId) override;
    void onPublishScreenNotify(const vexo::ovk::ScreenWindow& screen) override;
    void onUnpublishScreenNotify(const vexo::ovk::ScreenWindow& screen) override;
    void onSubscribeScreenResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onUnsubscribeScreenResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onPublishScreenResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;
    void onUnpublishScreenResult(vexo::ovk::Result result, const vexo::ovk::DeviceId& fromId) override;

public slots:
    void slot_onScreenStatusNotify(vexo::ovk::ScreenStatus status, vexo::DeviceId fromId);
    void slot_onScreenDataNotify(int level, vexo::String description, vexo::DeviceId fromId);
    void slot_onPublishScreenNotify(vexo::ovk::ScreenWindow camera);
    void slot_onUnpublishScreenNotify(vexo::ovk::ScreenWindow camera);
    void slot_onSubscribeScreenResult(Result result, vexo::DeviceId fromId);
    void slot_onUnsubscribeScreenResult(Result result, vexo::DeviceId fromId);
    void slot_onPublishScreenResult(Result result, vexo::DeviceId fromId);
    void slot_onUnpublishScreenResult(Result result, vexo::DeviceId fromId);
    // value true publishes screen (a window is shown and raised first), leaving out the windows
    // of ex_idx; false withdraws the local share. True when the engine took the request (or a
    // refused withdrawal that the room counts as done); lastShareResult() tells the rest.
    bool openLocaScreen(bool value, vexo::ovk::ScreenWindow screen, QVector<vexo::ovk::ScreenWindow>& ex_idx);
    // Annotation of the screen in focus: nothing without one; off always ends it in the engine.
    void showAnnotation(bool on);
    // The remote screen comes from a desktop computer (and may be remote-controlled).
    bool getRemoteScreenIsPc(std::string deviceId);

public:

    // Fills out with one picture path per offered screen or window, in path order; windows are
    // offered only with their program icon composed onto the picture ("<i>_kkg.png"). Returns
    // the engine's result when it cannot list (out untouched, nothing captured), else 0. When
    // no private folder can be made no picture is written: screens are offered without one.
    int GetAllItems(QMap<QString, vexo::ovk::ScreenWindow>* out);

    // 0 when the screen or window was photographed (even if the file could not be written),
    // kCaptureFailed for an entry without id, of another type, or that could not be captured.
    int CaptuterImages(vexo::ovk::ScreenWindow item, QString path);
    // A window's picture; a window that is not shown, lies wholly left of the desktop or has no
    // size gets the grey 190 x 125 placeholder and answers kCaptureFailed.
    int CaptureWindow(vexo::ovk::ScreenWindow item, QString path);
    // A screen's picture; also records the screen's rectangle under the entry's id.
    int CaptureDesktop(vexo::ovk::ScreenWindow item, QString path);

    // Lays the icon picture into the bottom-right corner of the base picture and writes the
    // result to out. 0 on success; kCaptureFailed when a picture is missing or empty, the icon
    // is not narrower than the base, or out cannot be written.
    static int mergeImage(QString icon, QString base, QString out);

    // The rectangle (virtual-desktop pixels) recorded for a screen's id by the last item
    // collection; false when that screen was not photographed.
    static bool sharedScreenRect(const std::string& deviceId, QRect* rect);
    // Records a screen's rectangle as a collection does when it photographs the screen; an id
    // already recorded keeps its first rectangle. The next collection forgets it.
    static void rememberScreenRect(const std::string& deviceId, const QRect& rect);

    // Removes the folder of thumbnails; the share picker calls it when it closes, once the
    // pictures have been loaded into its buttons, so no screen contents stay on disk.
    static void releaseThumbnails();
    // The private folder of the current thumbnails (owner-only, under the system's temporary
    // folder); empty when none exists.
    static QString thumbnailFolder();

protected:
    // While annotation is on, Esc pressed in any window of the program ends it, as the screen
    // toolbar's annotation button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RoomWindow* room() const;
    // Annotation off as the screen toolbar's button turns it off (its checked state follows).
    void endAnnotationByKey();
    // The end of a start or stop request: r is the engine's answer to it.
    bool finishRequest(bool start, vexo::ovk::Result r);
    // Shows (restoring it when minimised) and raises the window to be shared; false, with
    // nothing changed, for a window without handle text.
    bool prepareWindow(const vexo::ovk::ScreenWindow& screen);
    void applyExclusions(const QVector<vexo::ovk::ScreenWindow>& ex_idx);
    // The local share is over: shared window, current share, invitations and remote control.
    void resetLocalShare();

    CVideoView* m_annotationView = nullptr;  // never shown; its sink draws a remote annotation
    std::string _curDeviceId;
    bool m_screenPublished = false;
    vexo::ovk::ScreenWindow m_currentShare;
    ShareResult m_lastResult;
};
