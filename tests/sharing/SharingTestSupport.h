#pragma once
// Shared by the sharing tests: a room window joined as the lobby joins one, with simulated
// participants, the room parameters the pages read, and the engine calls made since a mark.
#include "RoomTestSupport.h"

#include "CAudioPage.h"
#include "CRoomProfile.h"
#include "CTipsMsg.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QPointer>

#include <string>
#include <vector>

namespace t = vexo::ovk::test;

class SharingTest : public RoomTest
{
protected:
    void SetUp() override
    {
        RoomTest::SetUp();
        m_savedParams = *CRoomProfile::Instance()->getParamInfo();
        m_savedExDev = CRoomProfile::Instance()->getExDevOption();
    }
    void TearDown() override
    {
        delete m_frame.data();
        pump();
        CRoomProfile::Instance()->UpdateParams(m_savedParams);
        CRoomProfile::Instance()->setExDevOption(m_savedExDev);
        RoomTest::TearDown();
    }

    // Room parameters take effect for the room window made next.
    void setRoomParams(int roomType, bool remoteControl, bool autoAvc = false)
    {
        ParamInfo p = *CRoomProfile::Instance()->getParamInfo();
        p.room_type = roomType;
        p.is_remote_control_on = remoteControl;
        p.is_auto_avc_mode = autoAvc;
        CRoomProfile::Instance()->UpdateParams(p);
    }

    // The local user "u-me" joins; as host the room window knows itself as host and the engine
    // makes it the room's host too. Others are in the room before.
    RoomWindow* joinRoom(bool host, const std::vector<std::string>& others = {})
    {
        for (const std::string& id : others)
            EXPECT_EQ(t::addParticipant(m_roomId, id, "Name-" + id), 0);
        m_frame = openFrame(QString::fromStdString(m_roomId));
        EXPECT_EQ(m_frame->Join("Me", "u-me", "", host), 0);
        pump();
        RoomWindow* window = m_frame ? m_frame->getRoomWindow() : nullptr;
        EXPECT_NE(window, nullptr);
        // The engine's levels come on its manual clock, but the voice-activated lecturer waits
        // its seconds on the audio page's clock, the wall clock: on a slow run the loudest open
        // microphone would take the centre mid-test. That clock stands still (a test of the
        // lecturer sets its own); the centre changes by the tests' steps alone.
        if (window && window->getAudioPage())
            window->getAudioPage()->setClock([] { return qint64(0); });
        if (window && host)
            t::setHost(m_roomId, window->getSelfUserId().toStdString());
        else if (!others.empty())
            t::setHost(m_roomId, others.front());
        pump();
        t::clearCallLog();
        return window;
    }

    size_t calls(const std::string& name) const { return t::callsNamed(name).size(); }

    // The last tip shown over the room.
    QString lastTip(RoomWindow* window) const { return window->getTipsMsg() ? window->getTipsMsg()->text() : QString(); }

    std::string m_roomId = "sharing-room";
    QPointer<CWndManger> m_frame;

private:
    ParamInfo m_savedParams;
    int m_savedExDev = 0;
};
