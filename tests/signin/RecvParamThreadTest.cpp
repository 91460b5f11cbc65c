#include "CRecvParamThread.h"
#include "LaunchParams.h"
#include "SigninSupport.h"

#include <os/LaunchPipe.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Waits for the machine: the thread starting to serve, a connection, a message crossing threads.
constexpr int kMachineMs = 30000;

struct Case {
    const char* name;
    QByteArray bytes;
    bool close;
    bool emitsMap;
    LaunchMap map;
};

TEST(RecvParamThread, EveryClientKindThenAGoodOne)
{
    // The launch socket's own read time-out: a client that writes at once, as every case here
    // does, is read within it; only the silent client waits it out.
    CRecvParamThread thread;
    thread.setPipeName("ParamThreadTest");
    QSignalSpy spy(&thread, &CRecvParamThread::sig_joinMeetingParams);
    thread.start();
    ASSERT_TRUE(thread.waitServing(kMachineMs));

    const std::vector<Case> cases = {
        {"good", osplat::launchMessageBlock("id=123456&name=guest"), true, true, {{"id", "123456"}, {"name", "guest"}}},
        {"oversized", QByteArray(300, 'x'), true, false, {}},
        {"silent", QByteArray(), false, false, {}},
        {"garbage", osplat::launchMessageBlock("\x01\x02&=&=="), true, true, {{"", ""}}},
        {"no valid pair", osplat::launchMessageBlock("a=b=c"), true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spy.clear();
        QLocalSocket client;
        client.connectToServer(osplat::launchPipePath("ParamThreadTest"));
        ASSERT_TRUE(client.waitForConnected(kMachineMs));
        if (!c.bytes.isEmpty()) {
            client.write(c.bytes);
            client.waitForBytesWritten(kMachineMs);
        }
        if (c.close)
            client.disconnectFromServer();
        if (c.emitsMap) {
            ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }, kMachineMs));
            EXPECT_EQ(spy.at(0).at(0).value<LaunchMap>(), c.map);
        } else {
            // Wait for the server to have dropped it: the connection ends from its side, for the
            // silent client once the read time-out has passed.
            ASSERT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; },
                                  osplat::kLaunchReadTimeoutMs + kMachineMs));
            EXPECT_EQ(spy.size(), 0);
        }
        client.abort();

        spy.clear();
        ASSERT_EQ(osplat::sendLaunchMessage("ParamThreadTest", "id=9"), osplat::SendOk);
        ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }, kMachineMs));
        EXPECT_EQ(spy.at(0).at(0).value<LaunchMap>(), (LaunchMap{{"id", "9"}}));
    }
}

TEST(RecvParamThread, StopsPromptlyWhileAClientHangsOn)
{
    CRecvParamThread thread;
    thread.setPipeName("ParamThreadStop");
    thread.setReadTimeoutMs(60000);
    thread.start();
    ASSERT_TRUE(thread.waitServing(kMachineMs));
    QLocalSocket client;
    client.connectToServer(osplat::launchPipePath("ParamThreadStop"));
    ASSERT_TRUE(client.waitForConnected(kMachineMs));
    thread.stop();
    EXPECT_TRUE(thread.isFinished());
    // The socket is gone with the server.
    EXPECT_FALSE(osplat::launchPipeAvailable("ParamThreadStop", 200));
}

}  // namespace
