#pragma once
// A small window in which the user describes a new whiteboard (name, size, background colour)
// and opens it in the room through the room window's whiteboard page. The room window makes
// one, hidden, and deletes it in its tear-down; closing only hides it, and the entered values
// stay for the next showing.
#include <ovkengine/ovkengine.h>

#include <QWidget>

#include <memory>
#include <string>

class QCloseEvent;
class RoomWindow;

namespace Ui {
class whiteboardInfo;
}

class CSetWhiteboard : public QWidget
{
    Q_OBJECT
public:
    // room is not owned; it outlives the window.
    CSetWhiteboard(QWidget* parent, RoomWindow* room);
    ~CSetWhiteboard() override;

    // The board the form describes now, owned by ownerId, with a new id and this window as its
    // native window. The description text is not part of the board.
    vexo::ovk::Whiteboard buildBoard(const std::string& ownerId);

    // The background colour as one 32-bit word: red in bits 0-7, green 8-15, blue 16-23,
    // alpha 24-31.
    static quint32 colourWord(const vexo::ovk::Color& colour);

    Ui::whiteboardInfo* form() const { return ui.get(); }

public slots:
    void slot_setwhiteboard();
    void slot_cancelwhiteboard();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::whiteboardInfo> ui;
    RoomWindow* m_room = nullptr;
};
