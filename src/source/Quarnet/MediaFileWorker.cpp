/*
 * Runs a queue of tasks on one thread, with one mutex guarding the queue and the stop flag. An
 * invoke is a posted task that carries a promise, so it takes its turn behind earlier posts.
 */
#include "MediaFileWorker.h"

#include <future>
#include <optional>

MediaFileWorker::MediaFileWorker() = default;

MediaFileWorker::~MediaFileWorker() { stop(); }

bool MediaFileWorker::start(const std::string& name) {
    thread_.SetName(name, nullptr);
    return thread_.Start(this);
}

bool MediaFileWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
}

namespace {
// Answers the waiting caller when the call ran, and also when it was dropped unrun.
struct InvokeAnswer {
    std::promise<std::optional<int>> promise;
    bool answered = false;
    void answer(std::optional<int> v) {
        // A second set_value would throw, and the destructor calls this again after a normal
        // answer.
        if (!answered) {
            answered = true;
            promise.set_value(v);
        }
    }
    ~InvokeAnswer() { answer(std::nullopt); }
};
}  // namespace

// Must not be called on the worker itself: the wait would block the thread that has to run the
// call.
bool MediaFileWorker::invoke(const std::function<int()>& call, int* result) {
    auto answer = std::make_shared<InvokeAnswer>();
    std::future<std::optional<int>> done = answer->promise.get_future();
    if (!post([answer, call] { answer->answer(call()); })) return false;
    answer.reset();  // the queued task now holds the only reference
    const std::optional<int> v = done.get();
    if (!v) return false;
    if (result) *result = *v;
    return true;
}

void MediaFileWorker::Run(rtc::Thread*) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> g(mutex_);
            cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue, so nothing queued runs after a stop.
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the mutex, so a task may post another.
        task();
    }
}

void MediaFileWorker::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    cv_.notify_all();
    dropped.clear();  // frees queued items and releases callers waiting on them
    // A thread cannot join itself, so a stop from inside a task only sets the flag.
    if (!thread_.IsCurrent()) thread_.Stop();
}
