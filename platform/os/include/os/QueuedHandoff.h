#pragma once
// A call handed to another thread through Qt's event queue (QMetaObject::invokeMethod with
// Qt::QueuedConnection), made visible to ThreadSanitizer:
//
//     QMetaObject::invokeMethod(context, os::handedOff([data] { use(data); }), Qt::QueuedConnection);
//
// Qt's queue is guarded by a lock inside Qt Core, which is not built with the sanitizer, so the
// order it gives (everything the posting thread did before the post happens before the call) is
// invisible to it: the captures, written on one thread and read on the other, would look like a
// race. The wrapper says that order to the sanitizer at the last step of the post that runs in our
// own code: its move into Qt's slot object releases, and the call (or the destruction of a call
// that never ran) acquires, at the wrapper's own address; the call releases again when it ends,
// for a caller that waits for it. What the posting thread does after the post, or another thread
// at any time, stays unordered with the call, so that a race in the call itself is still
// reported. Outside ThreadSanitizer builds the wrapper only forwards.
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define OS_QUEUED_HANDOFF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OS_QUEUED_HANDOFF_TSAN 1
#endif
#endif

#ifdef OS_QUEUED_HANDOFF_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace os {

template <typename F>
class QueuedHandoff
{
public:
    explicit QueuedHandoff(F f) : m_f(std::move(f)) { release(); }
    QueuedHandoff(QueuedHandoff&& other) : m_f(std::move(other.m_f)) { release(); }
    QueuedHandoff(const QueuedHandoff& other) : m_f(other.m_f) { release(); }
    QueuedHandoff& operator=(const QueuedHandoff&) = delete;
    QueuedHandoff& operator=(QueuedHandoff&&) = delete;
    ~QueuedHandoff() { acquire(); }

    // Also releases after the call: a caller that waits for it (Qt::BlockingQueuedConnection)
    // drops its slot object last, in this object's destructor, and so sees what the call did.
    decltype(auto) operator()()
    {
        acquire();
        struct ReleaseAfter {
            QueuedHandoff* self;
            ~ReleaseAfter() { self->release(); }
        } after{this};
        return m_f();
    }

private:
    void release()
    {
#ifdef OS_QUEUED_HANDOFF_TSAN
        __tsan_release(this);
#endif
    }
    void acquire()
    {
#ifdef OS_QUEUED_HANDOFF_TSAN
        __tsan_acquire(this);
#endif
    }

    F m_f;
};

template <typename F>
QueuedHandoff<std::decay_t<F>> handedOff(F&& f)
{
    return QueuedHandoff<std::decay_t<F>>(std::forward<F>(f));
}

}  // namespace os
