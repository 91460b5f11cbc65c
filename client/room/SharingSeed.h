#pragma once
// The screen-sharing page and the share-selection page as far as the room window drives them
// today; the media and sharing part grows them into their full form.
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

class CSharedPage : public QWidget
{
    Q_OBJECT
public:
    CSharedPage(QWidget* parent, RoomWindow* roomWindow);

private:
    RoomWindow* m_roomWindow = nullptr;
};
