#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rtc_base/thread.h"

// A named thread that runs posted tasks one at a time, in order, and synchronous calls in
// between. Stopping drops what is still queued and releases every caller that waits.
class MediaFileWorker : public rtc::Runnable {
public:
    MediaFileWorker();
    ~MediaFileWorker() override;

    bool start(const std::string& name);
    // False (and the task is dropped at once) when the worker is stopped.
    bool post(std::function<void()> task);
    // Runs the call on the worker and waits; false when the worker stopped before it ran.
    bool invoke(const std::function<int()>& call, int* result);
    bool isCurrent() const { return thread_.IsCurrent(); }
    void stop();
    const std::string& name() const { return thread_.name(); }
    const void* threadAddress() const { return &thread_; }

    void Run(rtc::Thread* thread) override;

private:
    rtc::Thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // guarded by mutex_:
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
};
