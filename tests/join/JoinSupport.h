#pragma once
// The sign-in frame with its join page, against the local meeting service and the simulated
// engine: signing in (for a session that can lock rooms), logging off to join as a guest, and
// running a join by number up to its outcome.
#include "AppUtils.h"
#include "CPassValidateDlg.h"
#include "CRoomProfile.h"
#include "CSerializeUserData.h"
#include "CWndManger.h"
#include "HttpSender.h"
#include "RoomWindow.h"
#include "SigninSupport.h"
#include "brelclient.h"
#include "loginframe.h"
#include "loginjoin.h"
#include "ui_loginframe.h"
#include "ui_loginjoin.h"

#include <ovkengine/ovk_test_control.h>

#include <QHash>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

namespace sim = vexo::ovk::test;

class JoinFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = freshLoginFrame();
        m_join = m_frame->joinPage();
    }
    void TearDown() override
    {
        for (const QString& room : m_lockedRooms.keys())
            lockRoom(room, false, m_lockedRooms.value(room));
        m_frame.reset();
        sim::reset();
        CRoomProfile::Instance()->UpdateParams(ParamInfo());
    }

    // Signs the demo user (or another account) in and waits for the lobby.
    void signIn(const QString& account = QStringLiteral("demo@talvane.test"),
                const QString& password = QStringLiteral("demo1234"))
    {
        m_frame->form()->pushButton_loginPage->click();
        m_frame->form()->lineEdit_user->setText(account);
        m_frame->form()->lineEdit_pwd->setText(password);
        m_frame->form()->pushButton_login->click();
        ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible(); }));
        m_session = m_frame->loginRespond().session_id;
    }

    // Locks or unlocks a room at the service, with the signed-in session or the one given (its
    // owner's), and waits until the service says it is so.
    void lockRoom(const QString& room, bool lock, const QString& session = QString())
    {
        const QString by = session.isEmpty() ? m_session : session;
        const int before = requestsTo("/ovk2api/v1/room/room_lock");
        emit HttpSender::Instance()->sig_http_room_lock(CRoomProfile::Instance()->getSiteUrl(), room, by, lock);
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/ovk2api/v1/room/room_lock") == before + 1; }));
        ASSERT_TRUE(waitUntil([&] { return isLockedAtService(room) == lock; })) << room.toStdString();
        m_lockedRooms.remove(room);
        if (lock)
            m_lockedRooms.insert(room, by);
    }

    // The lock the service's room parameters show.
    bool isLockedAtService(const QString& room) const
    {
        meetingservice::ReceivedRequest request;
        request.method = QStringLiteral("GET");
        request.path = QStringLiteral("/ovk2api/v1/room/get_room_params");
        request.peer = QStringLiteral("127.0.0.3");
        request.query = {{QStringLiteral("room_id"), room}};
        return testService().answerFor(request).value(QStringLiteral("data")).toObject().value(QStringLiteral("is_lock")).toBool();
    }

    // Types a room number and a name into the guest's join page and presses join.
    void guestJoin(const QString& room, const QString& name = QStringLiteral("Guest"))
    {
        m_frame->form()->pushButton_joinPage->click();
        m_join->roomEdit()->setText(room);
        m_join->nameEdit()->setText(name);
        m_join->form()->pushButton_join->click();
    }

    int requestsTo(const QString& path) const
    {
        int n = 0;
        for (const auto& r : testService().requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // The page has given up the join and can be used again.
    bool backOnEntryForm() const
    {
        return m_join->currentPage() == loginjoin::kEntryPage && !m_join->isMeetingNow();
    }

    std::unique_ptr<loginframe> m_frame;
    loginjoin* m_join = nullptr;
    QString m_session;
    // The rooms a test locked, with the session that locked them.
    QHash<QString, QString> m_lockedRooms;
};
