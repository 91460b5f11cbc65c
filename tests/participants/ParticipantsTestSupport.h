#pragma once
// Shared by the participant tests: a meeting joined in the simulated engine on its manual clock,
// as host or as guest, with scripted participants, and readers of the participant list. The
// engine helpers and the test program's main come from the room tests.
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoPage.h"
#include "AppUtils.h"
#include "CNumToolButton.h"
#include "CWndManger.h"
#include "RoomTestSupport.h"
#include "RoomToolbars.h"
#include "RoomWindow.h"
#include "CAudioPage.h"
#include "ui_CUserPageUi.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QListWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace participants_test {

namespace t = vexo::ovk::test;

// Items joined by ",".
inline std::string commaJoined(const std::vector<std::string>& items)
{
    std::string s;
    for (const auto& i : items)
        s += (s.empty() ? "" : ",") + i;
    return s;
}

// The list's rows as user ids, top to bottom, joined by ",".
inline std::string rowOrder(CUserPageUi* list)
{
    std::vector<std::string> ids;
    for (int i = 0; i < list->rowCount(); ++i)
        ids.push_back(list->rowAt(i) ? list->rowAt(i)->getUserId().toStdString() : "?");
    return commaJoined(ids);
}

// The wall's tiles as user ids, in wall order.
inline std::string tileOrder(CVideoPage* page)
{
    std::vector<std::string> ids;
    for (CVideoView* v : page->getViewList())
        ids.push_back(v->getUid().toStdString());
    return commaJoined(ids);
}

// The pointer enters a row, as the window system tells the row when the mouse moves over it.
inline void hoverRow(CUserItem* row)
{
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(row, &enter);
}

// A meeting "part-room" joined by the local user "u-me" ("Me"); as host or as guest.
class MeetingTest : public ::testing::Test
{
protected:
    static constexpr const char* kRoom = "part-room";

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startEngineAlone(m_listener));
    }
    void TearDown() override
    {
        m_frame.reset();
        pump();
        t::reset();
    }
    // Joins; a guest joins a room whose host is already there ("u-host", "Hannah").
    void join(bool asHost)
    {
        if (!asHost) {
            ASSERT_EQ(t::addParticipant(kRoom, "u-host", "Hannah", noMedia()), 0);
            ASSERT_EQ(t::setHost(kRoom, "u-host"), 0);
        }
        m_frame = std::make_unique<CWndManger>(kRoom, nullptr);
        ASSERT_EQ(m_frame->Join("Me", "u-me", "", asHost), 0);
        pump(100);
        room = m_frame->getRoomWindow();
        ASSERT_NE(room, nullptr);
        page = room->getUsersPage();
        ASSERT_NE(page, nullptr);
        list = page->getUserPageUi();
        video = room->getVideoPage();
        if (!asHost)
            room->setHost("u-host");
        pump();
        t::clearCallLog();
    }
    static t::ParticipantOptions noMedia()
    {
        t::ParticipantOptions o;
        o.camera = false;
        o.microphone = false;
        return o;
    }
    void addParticipant(const std::string& id, const std::string& name, bool camera = false)
    {
        t::ParticipantOptions o = noMedia();
        o.camera = camera;
        ASSERT_EQ(t::addParticipant(kRoom, id, name, o), 0);
        pump(300);
    }
    int act(const std::string& id, t::Action action, const std::string& arg = std::string())
    {
        const int r = t::participantDo(kRoom, id, action, arg);
        pump(100);
        return r;
    }
    std::vector<std::string> inbox(const std::string& id)
    {
        t::ParticipantState state;
        return t::participantState(kRoom, id, state) ? state.inbox : std::vector<std::string>();
    }
    int calls(const std::string& name) { return int(t::callsNamed(name).size()); }
    QString badge() { return room->getFrameToolbar()->userslist->tipText(); }

    NullEngineListener m_listener;
    std::unique_ptr<CWndManger> m_frame;  // the room's frame window; the others are parts of it
    RoomWindow* room = nullptr;
    CUsersPage* page = nullptr;
    CUserPageUi* list = nullptr;
    CVideoPage* video = nullptr;
};

}  // namespace participants_test
