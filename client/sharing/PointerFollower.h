#pragma once
// While the local user annotates a share, the annotation surface must see the mouse even where
// another program's window lies under it. The pointer is followed by polling the X server (the
// program-wide stand-in for a low-level mouse hook): each poll that finds the pointer moved sends
// the target a mouse move at the global position, each new press of the left button a mouse press;
// while an application window is shared, a move outside that window releases the left button
// (injected with XTest), so that a stroke leaving the shared window ends there.
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class PointerFollower : public QObject
{
    Q_OBJECT
public:
    // The one follower of the program; GUI thread only.
    static PointerFollower& instance();

    // Starts following (polls every kPollIntervalMs). Returns false, following nothing, when
    // the display is not an X server or cannot be opened.
    bool start();
    void stop();
    bool isRunning() const { return m_connection != nullptr; }

    // The widget that receives the forwarded events; null forwards nothing.
    void setTarget(QWidget* target) { m_target = target; }
    QWidget* target() const { return m_target; }
    // The X11 id of the shared application window, or 0 while a screen (or nothing) is shared.
    void setSharedWindow(unsigned long long window) { m_sharedWindow = window; }
    unsigned long long sharedWindow() const { return m_sharedWindow; }

    // One poll of the pointer; the timer calls it, tests drive it. Returns the number of left
    // button releases it injected (0 or 1).
    int poll();

    static constexpr int kPollIntervalMs = 15;

private:
    PointerFollower() = default;
    ~PointerFollower() override;
    void sendToTarget(QEvent::Type type, const QPoint& global);
    bool pointerOutsideSharedWindow(const QPoint& global);
    bool injectLeftRelease();

    void* m_connection = nullptr;  // xcb_connection_t*, owned
    unsigned m_root = 0;
    QTimer m_timer;
    QPointer<QWidget> m_target;
    unsigned long long m_sharedWindow = 0;
    QPoint m_lastPos{-1, -1};
    bool m_leftDown = false;
    bool m_hasXTest = false;
};
