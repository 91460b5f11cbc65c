// Qt's event queue, as ThreadSanitizer should see it (linked into every program and library of a
// ThreadSanitizer build, never into another).
//
// A queued signal copies its arguments on the emitting thread and posts them to the receiver's
// thread, under a lock inside Qt Core, which is not built with the sanitizer: the order the queue
// gives (the copy before the slot that reads it) is invisible to it, and every argument of ours
// would look raced. Qt's own hooks say it instead. When a signal's emission ends, after the copies
// and the posts, the emitting thread releases at the sender's address; before a queued call is
// delivered, the receiving thread acquires at the address of the call's sender, after waiting
// (a few milliseconds at most) for an emission of that sender still under way on another thread
// to end: a receiver that polls its queue can take the call before the emitting thread has left
// Qt's post. Only what the
// emitting thread did before the emission is ordered before the slot: a value written after it,
// or by another thread, or a copy constructor or destructor of ours that races, is still reported
// (tests/sanitize plants each). A call posted without a sender (a queued lambda) says its order
// itself (os::handedOff).
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

// Qt Core's hooks for signal spies (exported, declared in its private header qobject_p.h).
struct QSignalSpyCallbackSet
{
    typedef void (*BeginCallback)(QObject* caller, int signal_or_method_index, void** argv);
    typedef void (*EndCallback)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

// Qt Core's table of hooks for tools (exported, declared in its private header qhooks_p.h): the
// fifth is called as an object is destroyed, before Qt drops the events still posted to it.
extern quintptr qtHookData[];

namespace {

// The layout of Qt 5's QAbstractMetaCallEvent (qobject_p.h), the event of every queued call: the
// same members in the same order, so that the compiler places them where Qt's does.
class MetaCallEventLayout : public QEvent
{
public:
    virtual void placeMetaCall(QObject* object) = 0;
    int signalId;
    const QObject* sender;
    void* semaphore;
};

// Emissions under way, counted by sender in a table of relaxed atomics, which give the sanitizer
// no order of their own (a lock here would order every emission with every delivery). Two senders
// that share a slot only make a delivery wait a little longer.
constexpr size_t kSlots = 4096;
std::atomic<int> g_emitting[kSlots];

std::atomic<int>& emitting(const QObject* sender)
{
    return g_emitting[(reinterpret_cast<std::uintptr_t>(sender) >> 4) % kSlots];
}

void signalBegan(QObject* caller, int, void**)
{
    if (caller)
        emitting(caller).fetch_add(1, std::memory_order_relaxed);
}

// Released by every emission's end too: a queued call that its receiver's destruction drops
// undelivered is dropped under Qt's queue lock, after the emission that posted it, with no sender
// to acquire from.
char g_anyEmission;

void signalEnded(QObject* caller, int)
{
    if (!caller)
        return;
    __tsan_release(caller);
    __tsan_release(&g_anyEmission);
    emitting(caller).fetch_sub(1, std::memory_order_relaxed);
}

// A bound, not a promise: a receiver inside an emission of the same sender (a slot that runs the
// event loop) or an emitter that waits for the receiver would otherwise never see the end. Long
// enough for an emitting thread that a busy machine stops between Qt's post and the emission's
// end (ten milliseconds were not, beside a CPU hog).
constexpr auto kLongestWait = std::chrono::milliseconds(100);

// The event's type, sender and semaphore, read unseen: the event is Qt's own, made on the posting
// thread and handed over under Qt's queue lock, which the sanitizer cannot see (it would report
// these reads against Qt's allocation of the event).
struct CallSeen
{
    bool metaCall = false;
    const QObject* sender = nullptr;
    bool blocking = false;
};

CallSeen readQtsEvent(const QEvent* event)
{
    CallSeen seen;
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    if (event && event->type() == QEvent::MetaCall) {
        const auto* call = static_cast<const MetaCallEventLayout*>(event);
        seen = {true, call->sender, call->semaphore != nullptr};
    }
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    return seen;
}

bool beforeDelivery(void** data)
{
    const CallSeen call = readQtsEvent(static_cast<QEvent*>(data[1]));
    if (call.metaCall) {
        const QObject* sender = call.sender;
        if (sender) {
            // A blocking call's emitter waits for this delivery: it cannot end before it.
            if (!call.blocking) {
                const auto until = std::chrono::steady_clock::now() + kLongestWait;
                while (emitting(sender).load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
            __tsan_acquire(const_cast<QObject*>(sender));
        }
    }
    return false;  // the event goes on to its receiver
}

QSignalSpyCallbackSet g_callbacks = {signalBegan, nullptr, signalEnded, nullptr};

// An object's count of events posted to it, a member of Qt's public QObjectData, read unseen as
// the event's fields are: Qt keeps it under its queue lock.
struct ObjectDataPeek : QObject
{
    static int postedEvents(QObject* object)
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        const int posted = static_cast<ObjectDataPeek*>(object)->d_ptr->postedEvents;
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        return posted;
    }
};

constexpr int kRemoveObjectHook = 4;
using RemoveObjectHook = void (*)(QObject*);
RemoveObjectHook g_chainedRemove = nullptr;

// Only an object that still has events posted to it acquires: the order it takes from every
// emission is the queue's own for the calls it drops, and stays out of every other destruction.
void objectRemoved(QObject* object)
{
    if (object && ObjectDataPeek::postedEvents(object) > 0)
        __tsan_acquire(&g_anyEmission);
    if (g_chainedRemove)
        g_chainedRemove(object);
}

bool g_on = false;

struct Install
{
    Install()
    {
        // Off only for the check that the hooks are needed: the same clean program, run with
        // TSAN_QUEUE_ORDER=off, is reported (tests/sanitize).
        if (const char* off = std::getenv("TSAN_QUEUE_ORDER"); off && std::strcmp(off, "off") == 0)
            return;
        g_on = true;
        qt_register_signal_spy_callbacks(&g_callbacks);
        QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);
        g_chainedRemove = reinterpret_cast<RemoveObjectHook>(qtHookData[kRemoveObjectHook]);
        qtHookData[kRemoveObjectHook] = reinterpret_cast<quintptr>(&objectRemoved);
    }
} g_install;

}  // namespace

// Qt's global thread pool, as the sanitizer should see it. Qt Gui cuts the conversion and smooth
// scaling of a large picture into parts that it hands to the pool as functions
// (QThreadPool::start(std::function<void()>, int), which Qt Gui calls through the dynamic linker,
// so that this definition comes before Qt Core's): each function's captures, made on the calling
// thread, are freed on a pool thread after the pool's own lock, which the sanitizer cannot see.
// The function is wrapped so that the pool thread acquires what the caller released before the
// hand-over; what the caller does after it, or another thread, is still seen.
extern "C" void poolStart(void* pool, std::function<void()>* function, int priority)
    __asm__("_ZN11QThreadPool5startESt8functionIFvvEEi");
extern "C" void poolStart(void* pool, std::function<void()>* function, int priority)
{
    using Start = void (*)(void*, std::function<void()>*, int);
    static const Start qt = [] {
        void* core = dlopen("libQt5Core.so.5", RTLD_LAZY | RTLD_NOLOAD);
        void* found = core ? dlvsym(core, "_ZN11QThreadPool5startESt8functionIFvvEEi", "Qt_5") : nullptr;
        if (!found) {
            std::fprintf(stderr, "QueueOrder: Qt's QThreadPool::start not found: %s\n", dlerror());
            std::abort();
        }
        return reinterpret_cast<Start>(found);
    }();
    if (!g_on || !function || !*function) {
        qt(pool, function, priority);
        return;
    }
    // Held by the function Qt Core moves into its pool (never copies), so that the part keeps
    // the address released here; acquired there through `this` alone, before any of it is read.
    struct Part
    {
        std::function<void()> function;
        void operator()()
        {
            __tsan_acquire(this);
            function();
        }
    };
    std::function<void()> wrapped = Part{std::move(*function)};
    __tsan_release(wrapped.target<Part>());
    qt(pool, &wrapped, priority);
}


// Qt's X11 event queue, as the sanitizer should see it. Qt's xcb platform reads the X server's
// events on a thread of its own (xcb_wait_for_event, then xcb_poll_for_queued_event, which Qt's
// xcb library calls through the dynamic linker, so that these definitions come before libxcb's)
// and hands them to the GUI thread through a list of atomics inside that library (growing it on
// the heap when its pool runs out); the GUI thread frees the events and the list's nodes once it
// has handled them. The order is Qt's, unseen: what that thread writes (it runs Qt's and libxcb's
// code alone) is left unseen too, from its first reading on, so that what it hands over is new
// memory to the thread that frees it.
namespace {

template <typename Function>
Function xcbOwn(const char* symbol)
{
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    void* found = xcb ? dlsym(xcb, symbol) : nullptr;
    if (!found) {
        std::fprintf(stderr, "QueueOrder: libxcb's %s not found: %s\n", symbol, dlerror());
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

thread_local int t_qtReader = -1;  // unknown yet; 0 or 1

bool isQtReader()
{
    if (t_qtReader < 0) {
        QThread* thread = QThread::currentThread();
        t_qtReader = thread && std::strcmp(thread->metaObject()->className(), "QXcbEventQueue") == 0 ? 1 : 0;
    }
    return t_qtReader == 1;
}

// Until the thread ends: the sanitizer refuses a thread that ends with its writes unseen.
struct UnseenWrites
{
    bool on = false;
    ~UnseenWrites()
    {
        if (on)
            AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    }
};
thread_local UnseenWrites t_unseen;

void* readEvent(void* (*read)(void*), void* connection)
{
    if (g_on && !t_unseen.on && isQtReader()) {
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        t_unseen.on = true;
    }
    return read(connection);
}

}  // namespace

extern "C" void* xcb_wait_for_event(void* connection)
{
    static const auto xcb = xcbOwn<void* (*)(void*)>("xcb_wait_for_event");
    return readEvent(xcb, connection);
}

extern "C" void* xcb_poll_for_queued_event(void* connection)
{
    static const auto xcb = xcbOwn<void* (*)(void*)>("xcb_poll_for_queued_event");
    return readEvent(xcb, connection);
}
