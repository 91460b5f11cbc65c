#pragma once
// The picture of a shared whiteboard. A real engine draws a shared board into the window the
// client hands it (the board record's window, or setBoardWindow); the stand-in does the same with
// a page of its own: a white sheet with the board's title and owner, over the middle of that
// window, with a button that lets the owner end the board. Everything here runs on the thread
// that called init (the GUI thread), under Core::mu.
#include "room_impl.h"

#include <QImage>
#include <QString>

namespace vexo {
namespace ovk {
namespace sim {

// Shows board in its window (replacing the page it had); nothing while the board has no window
// of this program or this is not a widget application.
void showBoardPage(RoomImpl* room, const Whiteboard& board);
// Takes the board's page away; nothing when it has none.
void hideBoardPage(const BoardId& boardId);
// The board's page as it shows the sheet and the marks (without its buttons); null when the
// board has no page on the screen.
QImage boardPagePicture(const BoardId& boardId);
// A new file in the user's picture folder (the home folder without one) for a board's picture.
QString boardPictureFile();
// Whether the board's page is on the screen.
bool boardPageShown(const BoardId& boardId);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
