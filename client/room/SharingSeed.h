#pragma once
// The screen-sharing and whiteboard pages and the live and share-selection pages as far as the
// room window drives them today; the media and sharing part grows them into their full form.
#include "CDetailMod.h"

#include <ovkengine/ovkengine.h>

#include <QString>
#include <QWidget>

class RoomWindow;

class CScreenPage : public CDetailMod<vexo::ovk::IMScreen, vexo::ovk::IMScreen::IListener>
{
    Q_OBJECT
public:
    CScreenPage(QWidget* parent, vexo::ovk::IMScreen* module);
    void onRoomLeft() override;
};

class CWhiteBoard : public CDetailMod<vexo::ovk::IMWhiteboard, vexo::ovk::IMWhiteboard::IListener>
{
    Q_OBJECT
public:
    CWhiteBoard(QWidget* parent, vexo::ovk::IMWhiteboard* module);

    // Removes the local user's own boards; boards of others are theirs to remove.
    void RemoveWhiteBoard();

    // Opens the local user's board: nothing while one is open, the user's own board when the
    // room has one, else board, created through the module.
    void OpenWhiteBoard(const vexo::ovk::Whiteboard& board);

private:
    bool m_boardOpen = false;
};

class CLivePage : public QWidget
{
    Q_OBJECT
public:
    explicit CLivePage(RoomWindow* roomWindow);

private:
    RoomWindow* m_roomWindow = nullptr;
};

class CSharedPage : public QWidget
{
    Q_OBJECT
public:
    CSharedPage(QWidget* parent, RoomWindow* roomWindow);

private:
    RoomWindow* m_roomWindow = nullptr;
};
