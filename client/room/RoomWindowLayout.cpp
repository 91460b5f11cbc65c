// The room window's layout choice: the wall shows either the centre (orator) layout or the paged
// gallery, and the layout button names the other one. This file holds what keeps the wall, the
// local share's tile and the button in step with that choice when the wall changes under it (a
// participant leaves and the wall is rebuilt for the ones who stay), and what keeps a shared
// board, drawn over the middle of the room, off the gallery's tiles.

#include "RoomWindow.h"

#include "AppUtils.h"
#include "CWhiteBoard.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "RoomToolbars.h"

#include <QToolButton>

namespace {
constexpr int kAutoSwitchTipMs = 3000;
}

void RoomWindow::applyVideoLayout()
{
    if (!m_videoPage)
        return;
    // While the local screen is shared the wall lives in the float window; rebuilding the
    // gallery would take the tiles out of it, and a participant who joins later would not show
    // there. The float window's own steps keep it in order then.
    if (!m_videoPage->isFloat())
        m_videoPage->changeVideosLayout(m_screenMode, false);
    // The local share has a tile only in the centre layout.
    if (m_localScreenShared)
        if (CVideoView* share = m_videoPage->getCenterLayout()->getShareView())
            share->setVisible(m_videoPage->isCenterLayout());
    showLayoutChoice();
}

void RoomWindow::showLayoutChoice()
{
    if (!m_switchToolbar || !m_videoPage)
        return;
    const QString next =
        getStringVar(m_videoPage->isCenterLayout() ? "ovk3.meeting.gallery_mode" : "ovk3.meeting.orator_mode");
    m_switchToolbar->videlayout->setText(next);
    m_switchToolbar->videlayout->setToolTip(next);
    // The other text has another width: the toolbar is placed again for it.
    placeToolbars();
}

bool RoomWindow::boardKeepsCentre() const
{
    return m_whiteBoard && m_whiteBoard->isBoardShared();
}

void RoomWindow::showBoardInCentre()
{
    // The board lies where the centre's tile is; in the gallery it would cover the tiles, so the
    // wall gives way to the centre layout as it does for another participant's shared screen.
    // The user switched nothing here: the automatic-switch tip answers a switch he asked for
    // (refuseGalleryForBoard), so the board comes without it.
    if (!m_videoPage || m_videoPage->isCenterLayout() || m_videoPage->isFloat() || !boardKeepsCentre())
        return;
    switchVideoLayout();
}

bool RoomWindow::refuseGalleryForBoard()
{
    if (!m_videoPage || !m_videoPage->isCenterLayout() || !boardKeepsCentre())
        return false;
    showTipsMsg(getStringVar("ovk3.meeting.tip.auto_switch_mode"), kAutoSwitchTipMs);
    return true;
}
