#pragma once
// A handler on its own worker thread, its request front, and the local meeting service on
// 127.0.0.1, all started and stopped by each test.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "CHttpHandle.h"
#include "HttpSender.h"
#include "MeetingService.h"
#include "TestKeys.h"

// Every log line of the process, from any thread.
class LogCapture {
public:
    static void install();
    static QStringList lines();
    static void clear();
    static int count(const QString& text);
    static QString all();
};

class WebServiceFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The handler's request time-out in these tests: far beyond any answer the service gives on
    // a loaded machine, so that only the test of the time-out itself sees one.
    static constexpr int kRequestTimeoutMs = 30 * 1000;
    // How long a test waits for an answer: past the handler's time-out, so that the handler's
    // own answer to a lost request comes first.
    static constexpr int kAnswerWaitMs = 60 * 1000;

    // Waits for one emission of the handler's signal after trigger() ran; empty on time-out.
    template <typename... Args, typename Trigger>
    std::optional<std::tuple<std::decay_t<Args>...>> await(void (CHttpHandle::*signal)(Args...), Trigger trigger,
                                                           int ms = kAnswerWaitMs)
    {
        std::optional<std::tuple<std::decay_t<Args>...>> result;
        QEventLoop loop;
        QObject context;
        QObject::connect(handle, signal, &context, [&](Args... args) {
            if (!result)
                result.emplace(args...);
            loop.quit();
        }, Qt::QueuedConnection);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        trigger();
        if (!result)
            loop.exec();
        return result;
    }

    // Lets everything the worker thread has queued so far run, then delivers its signals here.
    void drainWorker();
    // Waits until the log holds at least n lines with the text.
    bool waitForLog(const QString& text, int n = 1, int ms = kAnswerWaitMs);
    // Lets this thread's events run until done() holds; false when ms passed first.
    bool waitFor(const std::function<bool()>& done, int ms = kAnswerWaitMs);

    meetingservice::ReceivedRequest lastRequest() const;
    void setUsePost(bool post) { m_usePost = post; }
    void setProfileToken(const QString& token)
    {
        QMutexLocker lock(&m_tokenMutex);
        m_token = token;
    }
    void configure(const std::function<void(CHttpHandle::Config&)>& edit);

    static TestKeyPair s_serviceKeys;
    static TestKeyPair s_clientKeys;

    std::unique_ptr<meetingservice::MeetingService> service;
    CHttpHandle* handle = nullptr;
    HttpSender sender;
    QThread worker;
    QString url;

private:
    std::atomic<bool> m_usePost{true};
    QMutex m_tokenMutex;
    QString m_token;  // guarded by m_tokenMutex
};

// Runs fn on the handler's worker thread and waits for it.
void runOnWorker(QObject* target, const std::function<void()>& fn);

meetingservice::Params params(std::initializer_list<std::pair<const char*, QString>> items);
