#pragma once
// Shared by the room tests: the engine on its manual clock, a stand-in for whoever opened the
// meeting, and a helper that answers modal dialogs as they open.
#include "CRoomProfile.h"
#include "CTipsMsg.h"
#include "CWndManger.h"
#include "RoomWindow.h"
#include "CVideoView.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QApplication>
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Collects the client's log lines that hold a text, for as long as it lives.
class LogLines
{
public:
    explicit LogLines(QString needle)
    {
        needleText() = std::move(needle);
        collected().clear();
        m_previous = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    int count() const { return collected().size(); }
    const QStringList& lines() const { return collected(); }

private:
    static QString& needleText()
    {
        static QString needle;
        return needle;
    }
    static QStringList& collected()
    {
        static QStringList lines;
        return lines;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (text.contains(needleText()))
            collected() << text;
    }
    QtMessageHandler m_previous = nullptr;
};

// The first whole screen the engine offers to share.
inline vexo::ovk::ScreenWindow firstScreen(vexo::ovk::IMScreen* screen)
{
    std::vector<vexo::ovk::ScreenWindow> sources;
    screen->getScreenWindows(sources);
    for (const vexo::ovk::ScreenWindow& s : sources)
        if (s.type == 1)
            return s;
    return vexo::ovk::ScreenWindow();
}

class NullEngineListener : public vexo::ovk::IOVKEngine::IListener
{
public:
    void onInitResult(vexo::ovk::Result r) override { initResult = r; }
    void onUninitResult(vexo::ovk::Result) override {}
    void onGetRoomResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomInfo&) override {}
    void onFindRoomsResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomInfosType&) override {}
    void onScheduleRoomResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomId&) override {}
    void onCancelRoomResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomId&) override {}
    void onGetUsersCountResult(vexo::ovk::uint32, vexo::ovk::Result, vexo::ovk::uint32,
                               const vexo::ovk::RoomId&) override {}
    void onConnectionStatusNotify(vexo::ovk::ConnectionStatus) override {}
    void onTokenExpiredNotify(vexo::ovk::Result) override {}
    void onServerMessageNotify(const vexo::ovk::String&) override {}
    int initResult = -100;
};

// Runs what is due: the engine's posted callbacks, queued signals and deferred deletes.
inline void pump(int64_t advanceMs = 0)
{
    for (int i = 0; i < 5; ++i) {
        if (advanceMs > 0 && i == 0)
            vexo::ovk::test::advance(advanceMs);
        vexo::ovk::test::deliverPending();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The engine alone on its manual clock: reset, without demo participants, initialised, and its
// start-up delivered. A fatal failure ends the call; callers wrap it in ASSERT_NO_FATAL_FAILURE.
inline void startEngineAlone(NullEngineListener& listener)
{
    namespace t = vexo::ovk::test;
    t::setManualClock(true);
    t::reset();
    t::setDemoParticipants(0);
    ASSERT_EQ(vexo::ovk::IOVKEngine::Instance()->init(&listener, "https://meet.example.test", "tok"), 0);
    pump();
    ASSERT_EQ(listener.initResult, 0);
}

// The modal dialog now running, if any.
inline QDialog* runningModalDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->isVisible() && d->windowModality() == Qt::ApplicationModal)
            return d;
    }
    return nullptr;
}

// Answers modal dialogs in the order they open. Each answer gets the dialog; what it saw is
// kept for the test (class name and the dialog itself while it lives).
class ModalAnswers : public QObject
{
public:
    using Answer = std::function<void(QDialog*)>;

    ModalAnswers()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this]() { poll(); });
        m_timer.start();
    }
    void push(Answer a) { m_answers.push_back(std::move(a)); }
    std::vector<std::string> seen;
    size_t left() const { return m_answers.size(); }

private:
    void poll()
    {
        QDialog* d = runningModalDialog();
        if (!d) {
            m_current = nullptr;
            return;
        }
        if (d == m_current || m_answers.empty())
            return;
        m_current = d;
        seen.push_back(d->metaObject()->className());
        Answer a = std::move(m_answers.front());
        m_answers.pop_front();
        a(d);
    }

    QTimer m_timer;
    QPointer<QDialog> m_current;
    std::deque<Answer> m_answers;
};

// Stands in for the lobby: counts the frame's end signals and what the frame still answers.
class Opener : public QObject
{
public:
    explicit Opener(CWndManger* frame)
        : m_frame(frame)
    {
        connect(frame, &CWndManger::sig_close_hide, this, [this](int reason) {
            closeReasons.push_back(reason);
            frameAliveAtClose = !m_frame.isNull() && m_frame->getRoomWindow() != nullptr;
            // What the lobby hands to the converter at this moment.
            mixFolderAtClose = m_frame ? m_frame->getMixQuarnetsFolder() : QString();
        });
        connect(frame, &QObject::destroyed, this, [this]() { ++destroyedCount; });
        connect(frame, &CWndManger::sig_mgr_wnd_joinresult, this, [this](Result r) { joinResults.push_back(r); });
    }
    std::vector<int> closeReasons;
    std::vector<int> joinResults;
    int destroyedCount = 0;
    bool frameAliveAtClose = false;
    QString mixFolderAtClose;

private:
    QPointer<CWndManger> m_frame;
};

class RoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        namespace t = vexo::ovk::test;
        t::setManualClock(true);
        ASSERT_NO_FATAL_FAILURE(restartEngine());
        ASSERT_EQ(m_engineListener.initResult, 0);
        t::clearCallLog();
    }
    void TearDown() override
    {
        pump();
        vexo::ovk::test::reset();
    }

    // The engine as a program finds it at start: reset, initialised, its start-up delivered.
    void restartEngine()
    {
        vexo::ovk::test::reset();
        ASSERT_EQ(vexo::ovk::IOVKEngine::Instance()->init(&m_engineListener, "https://meet.example.test", "tok"), 0);
        pump();
    }

    // A frame as the lobby makes one: no parent, deleted on close.
    CWndManger* openFrame(const QString& roomId)
    {
        auto* frame = new CWndManger(roomId, nullptr);
        frame->setAttribute(Qt::WA_DeleteOnClose);
        return frame;
    }

    NullEngineListener m_engineListener;
};

inline std::string joined(const std::vector<std::string>& items)
{
    std::string s;
    for (const auto& i : items)
        s += (s.empty() ? "" : " | ") + i;
    return s;
}

// Room parameters changed for one test and put back when it ends.
class ScopedRoomParams
{
public:
    explicit ScopedRoomParams(const std::function<void(ParamInfo&)>& change)
        : m_saved(*CRoomProfile::Instance()->getParamInfo())
    {
        ParamInfo params = m_saved;
        change(params);
        CRoomProfile::Instance()->UpdateParams(params);
    }
    ~ScopedRoomParams() { CRoomProfile::Instance()->UpdateParams(m_saved); }

private:
    ParamInfo m_saved;
};

// The network-state parameters: samples per round, the share of bad samples (percent) that
// opens the window, the level counted as bad, the loss that is the worst level, and the sampling
// period in seconds.
inline ParamInfo::NetworkData network(int count, int scale, int signal, int ratio, int samplingTime = 1)
{
    ParamInfo::NetworkData n;
    n.sampling_time = samplingTime;
    n.sampling_count = count;
    n.loss_scale = scale;
    n.signal_level = signal;
    n.packet_loss_ratio = ratio;
    return n;
}

// For ScopedRoomParams: the network check on with these parameters.
inline std::function<void(ParamInfo&)> withNetwork(const ParamInfo::NetworkData& n)
{
    return [n](ParamInfo& p) {
        p.network_status = true;
        p.network_data = n;
    };
}

// A tip's life for tests where the tip must stay up while they move things around it: its close
// timer runs in real time, and a loaded machine has let a tip of a few seconds close mid-test.
constexpr int kTipOutlastsTheTestMs = 3600000;

// Delivers a timer's tick at once, as the event loop would when it falls due.
inline void tick(QObject* target, int timerId)
{
    ASSERT_NE(timerId, 0) << "timer not running";
    QTimerEvent event(timerId);
    QCoreApplication::sendEvent(target, &event);
}

// A room joined by the local user "u-me" ("Me") beside simulated peers; the first peer holds the
// host role unless the local user owns the room. The frame is deleted when the test ends.
class JoinedRoomTest : public RoomTest
{
protected:
    struct Peer {
        std::string id;
        std::string name;
    };
    RoomWindow* joinWith(const std::string& id, bool owner, const std::vector<Peer>& peers, bool videoOpen = false)
    {
        m_id = id;
        for (const Peer& p : peers)
            vexo::ovk::test::addParticipant(id, p.id, p.name);
        if (!owner && !peers.empty())
            vexo::ovk::test::setHost(id, peers.front().id);
        m_frame = openFrame(QString::fromStdString(id));
        m_frame->setVideoOpen(videoOpen);
        EXPECT_EQ(m_frame->Join("Me", "u-me", "", owner), 0);
        pump();
        m_frame->show();
        pump();
        return m_frame->getRoomWindow();
    }
    // A room with participants simulated peers "p0", "p1", ... in a frame of 1100 x 700.
    RoomWindow* joinSized(const std::string& id, bool owner, int participants)
    {
        std::vector<Peer> peers;
        for (int i = 0; i < participants; ++i)
            peers.push_back({"p" + std::to_string(i), "Peer " + std::to_string(i)});
        RoomWindow* room = joinWith(id, owner, peers);
        m_frame->resize(1100, 700);
        pump(100);
        return room;
    }
    // The room's tip text now.
    QString tipText() const { return m_frame->getRoomWindow()->getTipsMsg()->text(); }
    void TearDown() override
    {
        delete m_frame.data();
        RoomTest::TearDown();
    }
    std::string m_id;
    QPointer<CWndManger> m_frame;
};

// A room with the simulated peers "host" (Hester), who holds the host role unless the local user
// owns the room, and "guest" (Gus); every camera opens on joining.
class HostAndGuestRoomTest : public JoinedRoomTest
{
protected:
    RoomWindow* join(const std::string& id, bool owner)
    {
        return joinWith(id, owner, {{"host", "Hester"}, {"guest", "Gus"}}, true);
    }
    // A peer writes room data; the room's answer.
    int write(const std::string& who, const std::string& key, const std::string& value)
    {
        const int r = vexo::ovk::test::participantDo(m_id, who, vexo::ovk::test::Action::WriteAppData, key, value);
        pump();
        return r;
    }
    std::string roomData(const std::string& key) { return m_frame->getRoomWindow()->getRoom()->getAppData(key); }
};

// Runs the tile menu of a tile; while it runs, during() is called (the menu's right-clicked view
// is set then) and the menu is closed. Returns the menu's entries.
inline QStringList duringTileMenu(RoomWindow* room, CVideoView* tile, const std::function<void(QMenu*)>& during)
{
    QStringList entries;
    // The look-in lives only as long as this call: when no menu runs, it must not fire later,
    // into a caller's stack that is gone.
    QObject scope;
    QTimer::singleShot(0, &scope, [&]() {
        QMenu* menu = room->tileMenu();
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            entries << a->text();
        if (during)
            during(menu);
        if (room->tileMenu())
            room->tileMenu()->close();
    });
    // The tile's menu button, as the user clicks it: its press reaches the room window through
    // the strip or gallery and the video page.
    tile->menuButton()->click();
    return entries;
}

// Runs the tile menu and hands back its entries; with a choice, triggers the entry of that text
// while the menu runs.
inline QStringList runTileMenu(RoomWindow* room, CVideoView* tile, const QString& choose = QString())
{
    return duringTileMenu(room, tile, [&](QMenu* menu) {
        for (QAction* a : menu->actions())
            if (a->text() == choose)
                a->trigger();
    });
}
