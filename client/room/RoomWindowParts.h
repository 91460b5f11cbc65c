#pragma once
// What the files of RoomWindow share: where its bars and tips sit, its timers, and the client
// commands it answers. Included by those files only.
#include <QPoint>
#include <QSize>

namespace {

// Where the bars sit over the video (pixels, in the window).
constexpr int kTopBarsY = 5;
constexpr int kRoomInfoX = 15;
constexpr int kRoomInfoMinWidth = 140;
// The record toolbar sits below the room information (30 px when that shows).
constexpr int kRecordBarBelowInfo = 30;
constexpr int kRecordBarWidth = 160;
// Between the room information and the record toolbar beside it (in the gallery).
constexpr int kRecordBarGap = 10;
constexpr int kCentreButtonBelowRecord = 32;
constexpr int kSwitchBarRightMargin = 20;
// The network-state dialog beside the window's top-left corner, below the network picture.
constexpr QPoint kNetDlgOffset(115, 60);
constexpr QSize kNetDlgSize(200, 100);
// Tips sit this far below the middle of the window.
constexpr int kTipsBelowMiddle = 40;
// Between a notice and the invitation dialog it keeps clear of.
constexpr int kTipsInviteGap = 8;
// Auto-hide of the toolbars: after the mouse rests, and after it left the window.
constexpr int kMouseRestMs = 3000;
constexpr int kMouseLeftMs = 1000;
constexpr int kBitstreamMs = 1000;
constexpr int kMoreMenuGap = 5;
constexpr int kReconnectTipMs = 2000;
// The chat bubble's distance from the bottom edge while the frame toolbar shows.
constexpr int kBubbleOverToolbar = 70;
// The share selector opens a little left of the share button.
constexpr int kShareSelectorLeft = 20;
// The engine's share sources: an application window (screens are 1).
constexpr int kShareWindowType = 2;
constexpr QSize kBoardIconSize(36, 32);

// Client commands of the participants page.
constexpr int kCmdPutDownOne = 100;
constexpr int kCmdPutDownAll = 101;

// Room-data keys of the focus video and of the lecturer.
const char kFocusKey[] = "meeting_focusVideo";
const char kLecturerKey[] = "meeting_lecturer";

}  // namespace
