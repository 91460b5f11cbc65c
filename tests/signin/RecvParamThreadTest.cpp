#include "CRecvParamThread.h"
#include "LaunchParams.h"
#include "SigninSupport.h"

#include <os/LaunchPipe.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMutex>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// Waits for the machine: the thread starting to serve, a connection, a message crossing threads.
constexpr int kMachineMs = 30000;

// The log lines of every thread, the server's included.
QMutex g_linesMutex;
QStringList g_lines;  // guarded by g_linesMutex
void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << text;
}
int linesWith(const char* text)
{
    QMutexLocker lock(&g_linesMutex);
    return int(g_lines.filter(QString::fromLatin1(text)).size());
}

struct Case {
    const char* name;
    QByteArray bytes;
    bool close;
    bool emitsMap;  // otherwise the read fails and is logged
    LaunchMap map;
};

TEST(RecvParamThread, EveryClientKindThenAGoodOne)
{
    // The launch socket's own read time-out: a client that writes at once, as every case here
    // does, is read within it; only the silent client waits it out.
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    CRecvParamThread thread;
    thread.setPipeName("ParamThreadTest");
    // Taken on this thread, through the queue: a spy would record on the thread that emits, while
    // this one reads its list.
    QList<LaunchMap> received;
    QObject receiver;
    QObject::connect(&thread, &CRecvParamThread::sig_joinMeetingParams, &receiver,
                     [&received](const LaunchMap& params) { received.append(params); });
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
        received.clear();
        const int failedBefore = linesWith("Read Data From Pipe Failed!");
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
            ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, kMachineMs));
            EXPECT_EQ(received.at(0), c.map);
        } else {
            // Wait for the server to have dropped it: the connection ends from its side, for the
            // silent client once the read time-out has passed.
            ASSERT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; },
                                  osplat::kLaunchReadTimeoutMs + kMachineMs));
            EXPECT_EQ(received.size(), 0);
            // The failed read is logged as such, and costs only this connection.
            EXPECT_TRUE(waitUntil([&] { return linesWith("Read Data From Pipe Failed!") == failedBefore + 1; },
                                  kMachineMs));
        }
        client.abort();

        received.clear();
        ASSERT_EQ(osplat::sendLaunchMessage("ParamThreadTest", "id=9"), osplat::SendOk);
        ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, kMachineMs));
        EXPECT_EQ(received.at(0), (LaunchMap{{"id", "9"}}));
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
