#pragma once
// The room's page for the engine's screen-sharing module, and the maker of the pictures the
// share picker shows: every screen and window the engine offers is photographed into a
// 190 x 140 PNG thumbnail (windows with their program's icon in a corner) in a private folder.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QMap>
#include <QRect>
#include <QString>

#include <map>
#include <string>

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

    // Fills out with one picture path per offered screen or window, in path order; windows are
    // offered only with their program icon composed onto the picture ("<i>_kkg.png"). Returns
    // the engine's result when it cannot list, kCaptureFailed when no private folder can be made
    // for the pictures (out untouched in both cases, nothing captured), else 0.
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

    // Removes the folder of thumbnails; the share picker calls it when it closes, once the
    // pictures have been loaded into its buttons, so no screen contents stay on disk.
    static void releaseThumbnails();
    // The private folder of the current thumbnails (owner-only, under the system's temporary
    // folder); empty when none exists.
    static QString thumbnailFolder();
};
