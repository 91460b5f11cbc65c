#pragma once
// What the own-camera and RTSP tests of the wall share: a joined room of the simulated engine on
// its manual clock with the room window and its video page, and a count over the engine's call
// log (the engine listener and pump come from the room tests' support).
#include "CAudioPage.h"
#include "CRoomProfile.h"
#include "CTipsMsg.h"
#include "CVideoPage.h"
#include "CWndManger.h"
#include "ParamInfo.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QCoreApplication>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace walltest {

namespace t = vexo::ovk::test;

inline int countCalls(const std::string& name, const std::string& part = std::string())
{
    int n = 0;
    for (const auto& c : t::callsNamed(name))
        if (c.args.find(part) != std::string::npos)
            ++n;
    return n;
}

// The engine runs on its manual clock, but the voice-activated lecturer waits its seconds on the
// audio page's clock, the wall clock: a slow run reached them mid-test, and the loudest
// participant took the centre from the test's own choices. That clock stands still in the wall's
// tests; the lecturer changes by the tests' steps alone.
inline void holdLecturerClock(RoomWindow* room)
{
    if (room && room->getAudioPage())
        room->getAudioPage()->setClock([] { return qint64(0); });
}

// The local user "u-me" alone in the room on the engine's manual clock, the lecturer's clock
// held: the frame, its room window and the window's video page. A fatal failure ends the call;
// callers wrap it in ASSERT_NO_FATAL_FAILURE.
inline void joinWithVideoPage(const char* roomId, NullEngineListener& listener, CWndManger*& frame, RoomWindow*& room,
                              CVideoPage*& page)
{
    ASSERT_NO_FATAL_FAILURE(startEngineAlone(listener));
    frame = new CWndManger(roomId, nullptr);
    ASSERT_EQ(frame->Join("Me", "u-me", "", true), 0);
    pump();
    room = frame->getRoomWindow();
    ASSERT_NE(room, nullptr);
    page = room->getVideoPage();
    ASSERT_NE(page, nullptr);
    holdLecturerClock(room);
}

// The local user "u-me" in room "cam-room", joined with the given room type (8: control mode), the
// lecturer's clock held.
class JoinedRoom
{
public:
    explicit JoinedRoom(int roomType = 0)
    {
        t::setManualClock(true);
        t::reset();
        t::setDemoParticipants(0);
        ParamInfo params;
        params.room_type = roomType;
        CRoomProfile::Instance()->UpdateParams(params);
        EXPECT_EQ(vexo::ovk::IOVKEngine::Instance()->init(&m_listener, "https://meet.example.test", "tok"), 0);
        pump();
        m_frame = std::make_unique<CWndManger>("cam-room", nullptr);
        EXPECT_EQ(m_frame->Join("Me", "u-me", "", true), 0);
        pump();
        window = m_frame->getRoomWindow();
        holdLecturerClock(window);
        page = window ? window->getVideoPage() : nullptr;
        if (page)
            page->setSingleShot([](int, std::function<void()>) {});
        t::clearCallLog();
    }
    ~JoinedRoom()
    {
        if (m_pageShown && page)
            page->setParent(window);
        CRoomProfile::Instance()->UpdateParams(ParamInfo());
        CRoomProfile::Instance()->setRtspDevAddr(QString());
        m_frame.reset();
        pump();
        t::reset();
    }
    bool ok() const { return window && page; }
    // Shows the page on its own, as the room window would, so that its tiles are visible.
    void showPage()
    {
        page->setParent(nullptr);
        page->resize(1000, 700);
        page->show();
        m_pageShown = true;
        pump();
    }
    bool cameraButtonOn() const { return window->getFrameToolbar()->locacamera->isChecked(); }
    QString tip() const { return window->getTipsMsg()->text(); }
    bool stickyTip() const { return window->getTipsMsg()->isSticky(); }
    vexo::ovk::IMVideo* video() const { return page->getModule(); }

    RoomWindow* window = nullptr;
    CVideoPage* page = nullptr;

private:
    NullEngineListener m_listener;
    std::unique_ptr<CWndManger> m_frame;
    bool m_pageShown = false;
};

}  // namespace walltest
