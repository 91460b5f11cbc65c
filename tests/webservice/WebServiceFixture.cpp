#include "WebServiceFixture.h"

#include "os/QueuedHandoff.h"

#include <QElapsedTimer>

#include <mutex>

namespace {

// A standard mutex, not QMutex: the message handler runs on the worker thread too, and QMutex's
// wait under contention lies inside Qt, where ThreadSanitizer cannot see the order it gives.
std::mutex g_logMutex;
QStringList g_logLines;  // guarded by g_logMutex
QtMessageHandler g_previous = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_logLines.append(message);
    }
    if (qEnvironmentVariableIsSet("WEBSERVICE_TEST_VERBOSE") && g_previous)
        g_previous(type, context, message);
}

QCoreApplication* ensureApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_webservice";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        return &app;
    }
    return QCoreApplication::instance();
}

}  // namespace

void LogCapture::install()
{
    static bool installed = false;
    if (!installed) {
        g_previous = qInstallMessageHandler(captureMessage);
        installed = true;
    }
}

QStringList LogCapture::lines()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logLines;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.clear();
}

int LogCapture::count(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    int n = 0;
    for (const QString& line : g_logLines)
        if (line.contains(text))
            ++n;
    return n;
}

QString LogCapture::all()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logLines.join(QLatin1Char('\n'));
}

TestKeyPair WebServiceFixture::s_serviceKeys;
TestKeyPair WebServiceFixture::s_clientKeys;

void WebServiceFixture::SetUpTestSuite()
{
    ensureApp();
    LogCapture::install();
    if (s_serviceKeys.privatePkcs1.isEmpty()) {
        s_serviceKeys = makeTestKeyPair();
        s_clientKeys = makeTestKeyPair();
    }
}

void WebServiceFixture::SetUp()
{
    LogCapture::clear();
    service = std::make_unique<meetingservice::MeetingService>();
    ASSERT_TRUE(service->loadDemoData());
    service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);

    handle = new CHttpHandle();
    configure([](CHttpHandle::Config& c) {
        c.servicePublicKey = s_serviceKeys.publicSpki;
        c.clientPrivateKey = s_clientKeys.privatePkcs1;
        c.timeoutMs = kRequestTimeoutMs;
    });
    handle->setProfileSource(
        [this] {
            QMutexLocker lock(&m_tokenMutex);
            return m_token;
        },
        [this] { return m_usePost.load(); });
    handle->moveToThread(&worker);
    worker.start();
    sender.initConnect(handle);
}

void WebServiceFixture::TearDown()
{
    // The handler is deleted on its own thread in a call this thread waits for, not by deleteLater
    // at the thread's end: that deletion is ordered after this thread's last use of the handler
    // (an await's context disconnecting from it) and before this thread drops the request front
    // only by Qt's deferred deletion and QThread::wait, under locks inside Qt Core that
    // ThreadSanitizer cannot see. runOnWorker tells it both ways.
    if (handle) {
        CHttpHandle* doomed = handle;
        runOnWorker(handle, [doomed] { delete doomed; });
    }
    worker.quit();
    worker.wait();
    handle = nullptr;
    service.reset();
}

void WebServiceFixture::configure(const std::function<void(CHttpHandle::Config&)>& edit)
{
    CHttpHandle::Config c = handle->config();
    edit(c);
    handle->setConfig(c);
}

void runOnWorker(QObject* target, const std::function<void()>& fn)
{
    // Ordered both ways through Qt's queue and its wait, for ThreadSanitizer too.
    QMetaObject::invokeMethod(target, os::handedOff([&fn] { fn(); }), Qt::BlockingQueuedConnection);
}

void WebServiceFixture::drainWorker()
{
    runOnWorker(handle, [] {});
    QCoreApplication::processEvents();
    runOnWorker(handle, [] {});
    QCoreApplication::processEvents();
}

bool WebServiceFixture::waitForLog(const QString& text, int n, int ms)
{
    return waitFor([&] { return LogCapture::count(text) >= n; }, ms);
}

bool WebServiceFixture::waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

meetingservice::ReceivedRequest WebServiceFixture::lastRequest() const
{
    const auto all = service->requests();
    return all.isEmpty() ? meetingservice::ReceivedRequest() : all.last();
}

meetingservice::Params params(std::initializer_list<std::pair<const char*, QString>> items)
{
    meetingservice::Params out;
    for (const auto& item : items)
        out.append({QString::fromUtf8(item.first), item.second});
    return out;
}
