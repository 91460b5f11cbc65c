#pragma once
// A joined room of the simulated engine (joined as the wall's other tests join) whose video page the gallery and view-state tests drive:
// scripted participants, extra tiles owned by the page, a gallery laid out in a host widget, and
// the page's subscription batch held back until the test runs it.
#include "CAudioPage.h"
#include "CVideoOneByOneLayout.h"
#include "CVideoPage.h"
#include "CWndManger.h"
#include "Clayoutpage.h"
#include "ParamInfo.h"
#include "RoomTestSupport.h"
#include "RoomWindow.h"
#include "WallTestSupport.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QApplication>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wall {

namespace t = vexo::ovk::test;
using namespace vexo::ovk;


class WallRoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        galleryGridRows = galleryGridColumns = 0;
        // The lecturer's clock stands still (joinWithVideoPage holds it).
        ASSERT_NO_FATAL_FAILURE(walltest::joinWithVideoPage("gallery-room", m_listener, m_frame, m_room, page));
        // Subscriptions wait in the page's batch until the test runs it.
        page->setSingleShot([this](int, std::function<void()> fn) { m_timers.push_back(std::move(fn)); });
        // The page on screen on its own, so that its strip's tiles show and subscribe.
        page->setParent(nullptr);
        page->resize(1600, 800);
        page->show();
        pump();
        host.resize(1200, 800);
        host.show();
    }
    void TearDown() override
    {
        gallery.reset();
        for (CVideoView* v : tiles)
            delete v;
        tiles.clear();
        if (page)
            page->setParent(m_room);
        delete m_frame;
        pump();
        t::reset();
        galleryGridRows = galleryGridColumns = 0;
    }
    // Scripted participants p1..pN in the room, each with a tile of his camera owned by the page.
    void addParticipants(int n)
    {
        for (int i = 1; i <= n; ++i) {
            const std::string id = "p" + std::to_string(i);
            ASSERT_EQ(t::addParticipant("gallery-room", id, "P" + std::to_string(i)), 0);
            auto* v = new CVideoView(page);
            v->setUserId(QString::fromStdString(id));
            // Device ids of their own, so that the page's own tiles of the same cameras do not
            // mix into the subscription batch the tests read.
            v->setDeviceId(QString::fromStdString("tile:" + id));
            v->setUserName(QString::fromStdString("P" + std::to_string(i)));
            v->hide();
            tiles.push_back(v);
        }
        pump();
    }
    // Runs the page's batched subscriptions and lets the engine answer.
    void fireTimers()
    {
        for (int round = 0; round < 3; ++round) {
            std::vector<std::function<void()>> due;
            due.swap(m_timers);
            for (auto& fn : due)
                fn();
            t::advance(200);
            pump();
        }
    }
    // Scripted participants p1..pN whose cameras the page subscribes and shows in its tiles.
    void joinParticipants(int n)
    {
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(t::addParticipant("gallery-room", "p" + std::to_string(i), "P" + std::to_string(i)), 0);
        t::advance(200);
        pump();
        fireTimers();
    }
    CVideoOneByOneLayout* makeGallery()
    {
        gallery = std::make_unique<CVideoOneByOneLayout>(page);
        gallery->createLayout();
        host.setLayout(gallery->getLayout());
        return gallery.get();
    }
    // Every tile of the list exactly once over all pages, in list order.
    std::vector<CVideoView*> galleryOrder()
    {
        std::vector<CVideoView*> all;
        for (int i = 0; i < gallery->pageCount(); ++i)
            for (CVideoView* v : gallery->pageAt(i)->GetVideoList().snapshot())
                all.push_back(v);
        return all;
    }
    static void expectPacked(Clayoutpage& p)
    {
        const QList<CVideoView*> list = p.GetVideoList().snapshot();
        const int c = Clayoutpage::columnsFor(list.size());
        for (int i = 0; i < list.size(); ++i) {
            SCOPED_TRACE("position " + std::to_string(i) + " of " + std::to_string(list.size()));
            EXPECT_EQ(p.cellOf(list[i]), QPoint(i % c, i / c));
        }
    }

    NullEngineListener m_listener;
    CWndManger* m_frame = nullptr;
    RoomWindow* m_room = nullptr;
    CVideoPage* page = nullptr;
    QWidget host;
    std::vector<CVideoView*> tiles;
    std::unique_ptr<CVideoOneByOneLayout> gallery;
    std::vector<std::function<void()>> m_timers;

protected:
    IMScreen* screen() { return IMScreen::getScreen(IRoom::obtain("gallery-room")); }
    // A screen share of the participant, subscribed as the screen page does.
    DeviceId shareScreenOf(const char* uid)
    {
        EXPECT_EQ(t::participantDo("gallery-room", uid, t::Action::ShareScreen), 0);
        t::advance(100);
        pump();
        t::ParticipantState state;
        EXPECT_TRUE(t::participantState("gallery-room", uid, state));
        ScreenWindow window;
        window.id = state.screenId;
        window.ownerId = uid;
        EXPECT_EQ(screen()->subscribe(window), 0);
        t::advance(100);
        pump();
        return state.screenId;
    }
};

}  // namespace wall
