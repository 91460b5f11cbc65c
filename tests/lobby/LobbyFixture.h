#pragma once
// A signed-in demo user in front of the lobby, against the local meeting service and the
// simulated engine.
#include "CRoomProfile.h"
#include "SigninSupport.h"
#include "brelclient.h"
#include "loginframe.h"
#include "ui_loginframe.h"

#include <ovkengine/ovk_test_control.h>

#include <gtest/gtest.h>

#include <memory>

class SignedIn : public ::testing::Test
{
protected:
    static constexpr int kRefreshNeverTimesOutMs = 3600000;

    void SetUp() override
    {
        m_frame = freshLoginFrame();
        m_frame->form()->pushButton_loginPage->click();
        m_frame->form()->lineEdit_user->setText("demo@talvane.test");
        m_frame->form()->lineEdit_pwd->setText("demo1234");
        m_frame->form()->pushButton_login->click();
        ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible(); }));
        m_lobby = m_frame->lobby();
        // The lobby gives the meetings list 3 s from the click before it reports a failure in a
        // modal box; a loaded machine has answered later, and the box then waited for a user.
        // The tests that are about the time-out drive its timer themselves.
        m_lobby->setRefreshTimeoutMs(kRefreshNeverTimesOutMs);
        testService().clearRequests();
    }
    void TearDown() override
    {
        m_frame.reset();
        vexo::ovk::test::reset();
    }

    int requestsTo(const QString& path) const
    {
        int n = 0;
        for (const auto& r : testService().requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    std::unique_ptr<loginframe> m_frame;
    brelclient* m_lobby = nullptr;
};
