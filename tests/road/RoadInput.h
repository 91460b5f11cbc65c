#pragma once
// The road fixture's hand on the mouse and the keyboard: pointer and key events sent through the
// X server with XTest on the road's own display, so that they reach whichever window the screen
// shows at that place, and the window manager stacks, focuses and raises windows as it does for
// a user. Each event is followed by a bounded wait until the client has taken it, when it goes
// to one of the client's windows at all (a covering window of another program takes it instead).
#include <QPoint>
#include <QSize>
#include <qnamespace.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace road {

class RealInput
{
public:
    // Opens a connection of its own to display (":45"); error() says why no input can be sent.
    explicit RealInput(const std::string& display);
    ~RealInput();
    RealInput(const RealInput&) = delete;
    RealInput& operator=(const RealInput&) = delete;

    // Why no event can be sent (no display, no XTest); empty when ready.
    const std::string& error() const;

    // Where pos of w lies on the screen, as the X server places w's window (not Qt's idea of
    // it); false when w has no window on the display.
    bool screenPoint(QWidget* w, QPoint pos, QPoint& out) const;
    QSize screenSize() const;
    // The pointer's place on the screen.
    QPoint pointer() const;
    // The windows the window manager manages, from the bottom of its stack to the top
    // (_NET_CLIENT_LIST_STACKING); empty without one.
    std::vector<uint32_t> stacking() const;

    // Moves the pointer to `to`, kept on the screen, and waits until the client has the motion
    // when one of its windows lies there.
    void moveTo(QPoint to);
    // Presses (down) or releases mouse button xButton (1 left, 2 middle, 3 right) where the
    // pointer is, and waits until the client has it when it goes to one of its windows.
    void button(int xButton, bool down);
    // Clicks xButton `count` times where the pointer is, each press followed at once by its
    // release as a hand's click is (two make a double click; a first click is never taken for the
    // second of one), then waits until the client has them all. A press that opens a menu in a
    // loop of its own returns only once that loop ends, the release already delivered in it.
    void click(int xButton, int count);
    // Presses and releases the key `key` with the keys of the modifiers held, each waited for as
    // button() does for the window with the keyboard focus; false when the road's keyboard has no
    // such key (the table knows the keys of editing and moving, letters, digits and signs).
    bool keyStroke(Qt::Key key, Qt::KeyboardModifiers modifiers);
    // Types one character (a Unicode code point): its key, with Shift held when the map puts it
    // on the shifted level; a character no key gives is bound to a spare key while it is typed.
    void typeCharacter(uint32_t codePoint);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace road
