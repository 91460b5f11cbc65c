#pragma once
// The base of every page of the room window that serves one module of the meeting engine.
#include <QWidget>

class CModBase : public QWidget
{
    Q_OBJECT
public:
    // parent is the room window; pages reach it back through the field of the same name.
    explicit CModBase(QWidget* parent);
    ~CModBase() override;

    virtual void onRoomJoined();
    virtual void onRoomLeft();

protected:
    QWidget* parent = nullptr;
};
