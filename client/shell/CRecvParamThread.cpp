/*
 * Runs a launch pipe server in its own thread's event loop and emits each received message as a
 * launch map. run() publishes the result of listening through the atomic m_serving, which
 * waitServing() polls from another thread. The pipe name and timeout are plain members read when
 * run() begins, so they must be set before start().
 */
#include "CRecvParamThread.h"

#include "LaunchParams.h"
#include "LogLine.h"

#include <os/LaunchPipe.h>

#include <QDeadlineTimer>

CRecvParamThread::CRecvParamThread(QObject* parent)
    : QThread(parent)
    , m_readTimeoutMs(osplat::kLaunchReadTimeoutMs)
{
}

CRecvParamThread::~CRecvParamThread()
{
    stop();
}

void CRecvParamThread::stop()
{
    if (!isRunning())
        return;
    quit();
    wait();
}

bool CRecvParamThread::waitServing(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A failed listen stores -1, which also ends this loop, so the caller learns of it without
    // sitting out the timeout.
    while (m_serving.loadAcquire() == 0 && !deadline.hasExpired() && isRunning())
        QThread::msleep(2);
    return m_serving.loadAcquire() == 1;
}

void CRecvParamThread::run()
{
    // Built here rather than in the constructor, so that the server belongs to this thread and its
    // signals are handled by the loop below.
    osplat::LaunchPipeServer server(m_pipeName);
    server.setReadTimeoutMs(m_readTimeoutMs);
    if (!server.listen()) {
        LOG_LINE << "Create Pipe Error:" << server.errorString();
        m_serving.storeRelease(-1);
    } else {
        m_serving.storeRelease(1);
        connect(&server, &osplat::LaunchPipeServer::messageReceived, &server, [this](QByteArray text) {
            emit sig_joinMeetingParams(parseLaunchMessage(text));
        });
        // A bad client costs only its own connection; the server goes on.
        connect(&server, &osplat::LaunchPipeServer::connectionRejected, &server,
                [this](QString reason) { LOG_LINE << "Read Data From Pipe Failed!" << reason; });
        connect(&server, &osplat::LaunchPipeServer::listeningAgain, &server,
                [this](QString reason) { LOG_LINE << "launch socket listens again after:" << reason; });
    }
    // Entered after a failed listen too: the thread then idles until stop() calls quit().
    exec();
    server.close();
}
