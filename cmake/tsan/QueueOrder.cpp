// Qt's event queue, as ThreadSanitizer should see it (linked into every program and library of a
// ThreadSanitizer build, never into another).
//
// A queued signal copies its arguments on the emitting thread and posts them to the receiver's
// thread, under a lock inside Qt Core, which is not built with the sanitizer: the order the queue
// gives (the copy before the slot that reads it) is invisible to it, and every argument of ours
// would look raced. Qt's own hooks say it instead, call by call. Each queued call's event is made
// inside the emission that posts it (an allocation of the event's size, seen by the sanitizer's
// allocation hook while an emission is under way on that thread). Once Qt has put it in the
// receiving thread's queue, after the copies of the arguments, Qt wakes that thread's event loop
// (glib's g_main_context_wakeup, which Qt Core calls through the dynamic linker, wrapped here):
// there the emitting thread releases at each event it made and has not released yet, and at
// nothing else. Direct slots called after the post, and emissions nested in them, come after it
// and are not ordered before the queued slot. A call whose receiver's thread has no such loop to
// wake (no event dispatcher yet, or Qt's own dispatcher without glib) is released when the
// emission that made it ends instead. Before a queued call is delivered, or dropped with its
// receiver, the receiving thread acquires at the call's event, after waiting (a few milliseconds
// at most) for an emission of that sender still under way on another thread to end: a receiver
// that polls its queue can take the call before the emitting thread has left Qt's post. Only what
// the emitting thread did before the call was posted is ordered before the slot: a value written
// after it (by a direct slot connected after the queued one, by an emission nested in it, by
// whatever that thread emits later), or by another thread, or a copy constructor or destructor of
// ours that races, is still reported (tests/sanitize plants each). A call posted without a sender
// (a queued lambda, QTimer::singleShot's function for an object of another thread) is made outside
// an emission: the blocks of the event's size that a thread made since its last post are released
// at its next, and the receiving thread waits for that (as long, at most) before it acquires.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QVarLengthArray>

#include <dlfcn.h>

#include "QtOwn.h"

#include <atomic>
#include <chrono>
#include <cstddef>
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
extern "C" void AnnotateIgnoreSyncBegin(const char* file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char* file, int line);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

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

// The size of Qt 5.15's QMetaCallEvent (qobject_p.h: the members above, the call's slot object,
// arguments, function and method, and room for three arguments), which is what a queued signal
// allocates for each call it posts. Were it wrong, no call would be ordered, and the clean queued
// value of tests/sanitize would be reported.
constexpr size_t kMetaCallEventSize = 112;

// Emissions under way, counted by sender in a table of relaxed atomics, which give the sanitizer
// no order of their own (a lock here would order every emission with every delivery). Two senders
// that share a slot only make a delivery wait a little longer.
constexpr size_t kSlots = 4096;
std::atomic<int> g_emitting[kSlots];

std::atomic<int>& emitting(const QObject* sender)
{
    return g_emitting[(reinterpret_cast<std::uintptr_t>(sender) >> 4) % kSlots];
}

// The events made by the emissions under way on this thread, each with the depth of the emission
// that made it (a slot called directly may emit in turn): a stack, popped as each emission ends.
// Plain arrays, so that the allocation hook, which runs on every allocation of the thread, never
// allocates itself, and nothing of it is destroyed before the thread's last allocation.
constexpr int kMostPending = 4096;
struct Made
{
    const volatile void* event;
    int depth;
    // Released where Qt woke the receiver's loop after posting it.
    bool released;
};
thread_local Made t_made[kMostPending];
thread_local int t_madeCount = 0;
thread_local int t_depth = 0;

// Blocks of the event's size made on this thread outside any emission since its last post: a
// queued call without a sender (a queued lambda, a timer's function for another thread's object)
// is among them. The oldest gives way to the newest. Each is also kept, by its exact address, as
// not yet posted, in a table of relaxed atomics (which give the sanitizer no order of their own),
// so that a receiver waits only for a call really on its way: a block that is no call is never
// taken from a queue.
constexpr int kLoose = 16;
thread_local const volatile void* t_loose[kLoose];
thread_local int t_looseCount = 0;
constexpr std::size_t kUnpostedSlots = std::size_t(1) << 16;
constexpr int kProbes = 8;
std::atomic<const volatile void*> g_unposted[kUnpostedSlots];

std::size_t unpostedSlot(const volatile void* block, int probe)
{
    const auto spread = (reinterpret_cast<std::uintptr_t>(block) >> 4) * std::uint64_t(0x9E3779B97F4A7C15ull);
    return (std::size_t(spread >> 48) + std::size_t(probe)) % kUnpostedSlots;
}

// A full neighbourhood leaves the block untold: its receiver does not wait for its post.
void markUnposted(const volatile void* block)
{
    for (int probe = 0; probe < kProbes; ++probe) {
        const volatile void* empty = nullptr;
        if (g_unposted[unpostedSlot(block, probe)].compare_exchange_strong(empty, block, std::memory_order_relaxed))
            return;
    }
}

void markPosted(const volatile void* block)
{
    for (int probe = 0; probe < kProbes; ++probe) {
        auto& slot = g_unposted[unpostedSlot(block, probe)];
        const volatile void* held = block;
        if (slot.compare_exchange_strong(held, nullptr, std::memory_order_relaxed))
            return;
    }
}

bool isUnposted(const volatile void* block)
{
    for (int probe = 0; probe < kProbes; ++probe)
        if (g_unposted[unpostedSlot(block, probe)].load(std::memory_order_relaxed) == block)
            return true;
    return false;
}

void madeLoose(const volatile void* block)
{
    if (t_looseCount == kLoose) {
        markPosted(t_loose[0]);
        std::memmove(const_cast<const void**>(t_loose), const_cast<const void**>(t_loose + 1),
                     sizeof(t_loose[0]) * (kLoose - 1));
        --t_looseCount;
    }
    markUnposted(block);
    t_loose[t_looseCount++] = block;
}

void allocated(const volatile void* block, size_t size)
{
    if (size != kMetaCallEventSize)
        return;
    if (t_depth == 0) {
        madeLoose(block);
        return;
    }
    if (t_madeCount == kMostPending) {
        // An emission that lasts (a thread's whole work run from its started signal) keeps what
        // it made: those already released at their post need nothing more than that.
        int kept = 0;
        for (int i = 0; i < t_madeCount; ++i)
            if (!t_made[i].released)
                t_made[kept++] = t_made[i];
        t_madeCount = kept;
    }
    if (t_madeCount == kMostPending) {
        std::fprintf(stderr, "QueueOrder: more than %d queued calls posted by emissions under way\n", kMostPending);
        std::abort();
    }
    // What the thread did before the call was made: all a blocking call's receiver, which the
    // emission waits for, can be given.
    __tsan_release(const_cast<void*>(block));
    t_made[t_madeCount++] = {block, t_depth, false};
}

// A block of the event's size freed before any post was no call (the sanitizer takes its
// allocation hook only with a hook for frees beside it anyway).
void freed(const volatile void* block)
{
    for (int i = 0; i < t_looseCount; ++i) {
        if (t_loose[i] == block) {
            markPosted(block);
            t_loose[i] = t_loose[--t_looseCount];
            return;
        }
    }
}

bool madeByThisThreadsEmission(const void* event)
{
    for (int i = 0; i < t_madeCount; ++i)
        if (t_made[i].event == event)
            return true;
    return false;
}

void signalBegan(QObject* caller, int, void**)
{
    if (!caller)
        return;
    ++t_depth;
    emitting(caller).fetch_add(1, std::memory_order_relaxed);
}

void signalEnded(QObject* caller, int)
{
    if (!caller)
        return;
    // A call of this emission whose post woke no loop gets all the emission did, its copies of
    // the arguments included, and nothing the thread does after it. Before the emission counts as
    // ended: a receiver that waited for that end takes what is released here.
    while (t_madeCount > 0 && t_made[t_madeCount - 1].depth == t_depth) {
        const Made& made = t_made[--t_madeCount];
        if (!made.released)
            __tsan_release(const_cast<void*>(made.event));
    }
    --t_depth;
    // A thread's own emissions as it starts and ends (QThread's started and finished, emitted by the
    // thread object on its thread): what the thread did up to its end, which QThread::wait orders
    // before the waiting thread's return, unseen (waitedFor, below).
    if (caller == QThread::currentThread())
        __tsan_release(caller);
    emitting(caller).fetch_sub(1, std::memory_order_relaxed);
}

// A bound, not a promise: a receiver inside an emission of the same sender on another thread (a
// slot that runs the event loop) or an emitter that waits for the receiver would otherwise never
// see the end. Long enough for an emitting thread that a busy machine stops between Qt's post and
// the emission's end (ten milliseconds were not, beside a CPU hog).
constexpr auto kLongestWait = std::chrono::milliseconds(100);
constexpr int kSpinsBeforeYielding = 2000;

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

// A queued call, about to be delivered or dropped on this thread, ordered after the emission that
// posted it.
void acquireCall(QEvent* event)
{
    const CallSeen call = readQtsEvent(event);
    if (!call.metaCall)
        return;
    if (!call.sender) {
        // Posted outside an emission: taken, at most, a moment before its thread has woken this
        // one's loop, where it releases.
        const auto until = std::chrono::steady_clock::now() + kLongestWait;
        for (int spins = 0; isUnposted(event) && std::chrono::steady_clock::now() < until; ++spins) {
            if (spins >= kSpinsBeforeYielding)
                std::this_thread::yield();
        }
        __tsan_acquire(event);
        return;
    }
    // A blocking call's emitter waits for this delivery: it cannot end before it. Nor can an
    // emission of this thread's own, under which the call is taken.
    if (!call.blocking && !madeByThisThreadsEmission(event)) {
        // Spun at first, without giving the processor away: an emission's end is usually near.
        const auto until = std::chrono::steady_clock::now() + kLongestWait;
        for (int spins = 0; emitting(call.sender).load(std::memory_order_relaxed) > 0 &&
                            std::chrono::steady_clock::now() < until;
             ++spins) {
            if (spins >= kSpinsBeforeYielding)
                std::this_thread::yield();
        }
    }
    __tsan_acquire(event);
}

bool beforeDelivery(void** data)
{
    acquireCall(static_cast<QEvent*>(data[1]));
    return false;  // the event goes on to its receiver
}

QSignalSpyCallbackSet g_callbacks = {signalBegan, nullptr, signalEnded, nullptr};

// Qt 5.15's queue of a thread's posted events (qthread_p.h), reached from an object's private part
// (qobject_p.h), the members up to those used in the same order: Qt's public QObjectData, then
// QObjectPrivate's extra data and thread data; in the thread data, its reference count, loop and
// scope levels, the stack of event loops, the list of posted events (a QVector of QPostEvent, then
// three counters and the lock that guards it) and the thread.
struct PostEventLayout
{
    QObject* receiver;
    QEvent* event;
    int priority;
};
struct ThreadDataLayout
{
    int ref;
    int loopLevel;
    int scopeLevel;
    void* eventLoops;
    QTypedArrayData<PostEventLayout>* postEventList;
    int recursion;
    int startOffset;
    int insertionOffset;
    QMutex postEventMutex;
    QThread* thread;
};
struct ObjectPrivateLayout : QObjectData
{
    void* extraData;
    ThreadDataLayout* threadData;
};

struct ObjectDataPeek : QObject
{
    // An object's count of events posted to it, a member of Qt's public QObjectData, read unseen as
    // the event's fields are: Qt keeps it under its queue lock.
    static int postedEvents(QObject* object)
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        const int posted = static_cast<ObjectDataPeek*>(object)->d_ptr->postedEvents;
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        return posted;
    }

    // The events posted to an object and not yet delivered, read under Qt's own lock of its
    // thread's queue (taken unseen: it orders nothing of ours).
    static QVarLengthArray<QEvent*, 16> eventsPostedTo(QObject* object)
    {
        QVarLengthArray<QEvent*, 16> events;
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        ThreadDataLayout* data =
            static_cast<ObjectPrivateLayout*>(static_cast<ObjectDataPeek*>(object)->d_ptr.data())->threadData;
        const bool known = data->thread == object->thread();
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        if (!known) {
            std::fprintf(stderr, "QueueOrder: Qt's thread data is not laid out as this file expects\n");
            std::abort();
        }
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        data->postEventMutex.lock();
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        const PostEventLayout* posted = data->postEventList->data();
        for (int i = 0, n = data->postEventList->size; i < n; ++i)
            if (posted[i].receiver == object && posted[i].event)
                events.append(posted[i].event);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        data->postEventMutex.unlock();
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
        return events;
    }
};

constexpr int kRemoveObjectHook = 4;
using RemoveObjectHook = void (*)(QObject*);
RemoveObjectHook g_chainedRemove = nullptr;

// The queued calls an object's destruction drops undelivered are destroyed (their copies of our
// arguments with them) on its thread: each is ordered after the emission that posted it, as its
// delivery would have been, and the destruction after nothing else.
void objectRemoved(QObject* object)
{
    if (object && ObjectDataPeek::postedEvents(object) > 0) {
        for (QEvent* event : ObjectDataPeek::eventsPostedTo(object))
            acquireCall(event);
    }
    if (g_chainedRemove)
        g_chainedRemove(object);
}

// Qt wakes the receiving thread's loop after the event is in its queue, the copies of the
// arguments made: what this thread did up to now is all each call made so far may be given.
void posted()
{
    for (int i = 0; i < t_madeCount; ++i) {
        if (!t_made[i].released) {
            __tsan_release(const_cast<void*>(t_made[i].event));
            t_made[i].released = true;
        }
    }
    // Released before they count as posted: a receiver that waited for that takes what is
    // released here.
    for (int i = 0; i < t_looseCount; ++i) {
        __tsan_release(const_cast<void*>(t_loose[i]));
        markPosted(t_loose[i]);
    }
    t_looseCount = 0;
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
        if (!__sanitizer_install_malloc_and_free_hooks(allocated, freed)) {
            std::fprintf(stderr, "QueueOrder: the sanitizer took no allocation hook\n");
            std::abort();
        }
        qt_register_signal_spy_callbacks(&g_callbacks);
        QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);
        g_chainedRemove = reinterpret_cast<RemoveObjectHook>(qtHookData[kRemoveObjectHook]);
        qtHookData[kRemoveObjectHook] = reinterpret_cast<quintptr>(&objectRemoved);
    }
} g_install;

}  // namespace

// QThread::wait, as the sanitizer should see it: a wait that returns true returns after the
// thread's end, under Qt's own lock, unseen (these definitions come before Qt Core's for our calls,
// through the dynamic linker). The waiting thread acquires what the thread released by its last
// emission (its finished signal) and nothing of another thread.
namespace {
template <typename Function>
Function qtCoreOwn(std::atomic<void*>& cache, const char* symbol)
{
    return tsanhooks::qtOwn<Function>(cache, "libQt5Core.so.5", symbol);
}

bool waitedFor(QThread* thread, bool ended)
{
    if (ended && g_on)
        __tsan_acquire(thread);
    return ended;
}
}  // namespace

extern "C" bool threadWaitDeadline(QThread* thread, QDeadlineTimer deadline) __asm__("_ZN7QThread4waitE14QDeadlineTimer");
extern "C" bool threadWaitDeadline(QThread* thread, QDeadlineTimer deadline)
{
    using Wait = bool (*)(QThread*, QDeadlineTimer);
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<Wait>(found, "_ZN7QThread4waitE14QDeadlineTimer");
    return waitedFor(thread, qt(thread, deadline));
}
extern "C" bool threadWaitMs(QThread* thread, unsigned long ms) __asm__("_ZN7QThread4waitEm");
extern "C" bool threadWaitMs(QThread* thread, unsigned long ms)
{
    using Wait = bool (*)(QThread*, unsigned long);
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<Wait>(found, "_ZN7QThread4waitEm");
    return waitedFor(thread, qt(thread, ms));
}

// QCoreApplication::removePostedEvents, as the sanitizer should see it when Qt's other libraries
// call it (through the dynamic linker, so that this definition comes before Qt Core's): a widget's
// destructor drops the events still posted to it itself, before QObject's removal hook runs. Each
// queued call it drops is ordered after the emission that posted it, as at the object's removal.
// Qt Core's own drops never come here; they come after that hook.
extern "C" void removePostedEvents(QObject* receiver, int eventType) __asm__("_ZN16QCoreApplication18removePostedEventsEP7QObjecti");
extern "C" void removePostedEvents(QObject* receiver, int eventType)
{
    using Remove = void (*)(QObject*, int);
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<Remove>(found, "_ZN16QCoreApplication18removePostedEventsEP7QObjecti");
    const bool calls = eventType == 0 || eventType == QEvent::MetaCall;
    if (g_on && receiver && calls && ObjectDataPeek::postedEvents(receiver) > 0) {
        for (QEvent* event : ObjectDataPeek::eventsPostedTo(receiver))
            acquireCall(event);
    }
    qt(receiver, eventType);
}

// Qt's mutexes, as the sanitizer should see them. An uncontended QMutex is taken and given back by
// atomics inline in our code, which the sanitizer sees; a contended one waits and wakes inside Qt
// Core (lockInternal, unlockInternal, which our inline code calls through the dynamic linker, so
// that these definitions come before Qt Core's), unseen, and so do QMutex's own lock and unlock
// when our code calls them. Each says its order at the mutex's address, where the inline atomics
// say theirs; only when called from code of ours: Qt's other libraries' own work stays with their
// lines in scripts/tsan.supp.
namespace {
bool calledByOurs(const void* returnAddress)
{
    // The last few callers of this thread, remembered: a lock is taken from few places.
    constexpr int kRemembered = 64;
    struct Caller
    {
        const void* at;
        bool ours;
    };
    thread_local Caller t_seen[kRemembered];
    Caller& seen = t_seen[(reinterpret_cast<std::uintptr_t>(returnAddress) >> 2) % kRemembered];
    if (seen.at != returnAddress) {
        Dl_info info{};
        const bool inQt = dladdr(returnAddress, &info) && info.dli_fname && std::strstr(info.dli_fname, "libQt5");
        seen = {returnAddress, !inQt};
    }
    return seen.ours;
}
}  // namespace

extern "C" void mutexLockInternal(void* mutex) __asm__("_ZN11QBasicMutex12lockInternalEv");
extern "C" void mutexLockInternal(void* mutex)
{
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<void (*)(void*)>(found, "_ZN11QBasicMutex12lockInternalEv");
    qt(mutex);
    if (g_on && calledByOurs(__builtin_return_address(0)))
        __tsan_acquire(mutex);
}
extern "C" bool mutexLockInternalFor(void* mutex, int timeout) __asm__("_ZN11QBasicMutex12lockInternalEi");
extern "C" bool mutexLockInternalFor(void* mutex, int timeout)
{
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<bool (*)(void*, int)>(found, "_ZN11QBasicMutex12lockInternalEi");
    const bool locked = qt(mutex, timeout);
    if (locked && g_on && calledByOurs(__builtin_return_address(0)))
        __tsan_acquire(mutex);
    return locked;
}
extern "C" void mutexUnlockInternal(void* mutex) __asm__("_ZN11QBasicMutex14unlockInternalEv");
extern "C" void mutexUnlockInternal(void* mutex)
{
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<void (*)(void*)>(found, "_ZN11QBasicMutex14unlockInternalEv");
    if (g_on && calledByOurs(__builtin_return_address(0)))
        __tsan_release(mutex);
    qt(mutex);
}
extern "C" void mutexLock(void* mutex) __asm__("_ZN6QMutex4lockEv");
extern "C" void mutexLock(void* mutex)
{
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<void (*)(void*)>(found, "_ZN6QMutex4lockEv");
    qt(mutex);
    if (g_on && calledByOurs(__builtin_return_address(0)))
        __tsan_acquire(mutex);
}
extern "C" bool mutexTryLock(void* mutex, int timeout) __asm__("_ZN6QMutex7tryLockEi");
extern "C" bool mutexTryLock(void* mutex, int timeout)
{
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<bool (*)(void*, int)>(found, "_ZN6QMutex7tryLockEi");
    const bool locked = qt(mutex, timeout);
    if (locked && g_on && calledByOurs(__builtin_return_address(0)))
        __tsan_acquire(mutex);
    return locked;
}
extern "C" void mutexUnlock(void* mutex) __asm__("_ZN6QMutex6unlockEv");
extern "C" void mutexUnlock(void* mutex)
{
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<void (*)(void*)>(found, "_ZN6QMutex6unlockEv");
    if (g_on && calledByOurs(__builtin_return_address(0)))
        __tsan_release(mutex);
    qt(mutex);
}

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
    static std::atomic<void*> found;
    const auto qt = qtCoreOwn<Start>(found, "_ZN11QThreadPool5startESt8functionIFvvEEi");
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
Function xcbOwn(std::atomic<void*>& cache, const char* symbol)
{
    if (void* known = cache.load(std::memory_order_relaxed))
        return reinterpret_cast<Function>(known);
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    void* found = xcb ? dlsym(xcb, symbol) : nullptr;
    if (!found) {
        std::fprintf(stderr, "QueueOrder: libxcb's %s not found: %s\n", symbol, dlerror());
        std::abort();
    }
    cache.store(found, std::memory_order_relaxed);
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
    static std::atomic<void*> found;
    const auto xcb = xcbOwn<void* (*)(void*)>(found, "xcb_wait_for_event");
    return readEvent(xcb, connection);
}

extern "C" void* xcb_poll_for_queued_event(void* connection)
{
    static std::atomic<void*> found;
    const auto xcb = xcbOwn<void* (*)(void*)>(found, "xcb_poll_for_queued_event");
    return readEvent(xcb, connection);
}

// glib's wake-up of a thread's main loop, which Qt's event dispatcher calls after each post to
// that thread's queue (these definitions come before glib's for Qt Core's calls, through the
// dynamic linker).
struct _GMainContext;
namespace {
using Wakeup = void (*)(_GMainContext*);
Wakeup glibsWakeup()
{
    void* found = dlsym(RTLD_NEXT, "g_main_context_wakeup");
    if (!found) {
        std::fprintf(stderr, "QueueOrder: glib's g_main_context_wakeup not found: %s\n", dlerror());
        std::abort();
    }
    return reinterpret_cast<Wakeup>(found);
}
// Found as the library loads, before any thread of the program's: not in a function's static
// local, whose guard the sanitizer sees as an order between the thread that first calls and
// every thread after (it hid a race of Qt Network's own, planted, with its suppression line
// dropped). Relaxed: a call before the load finds it again, and gives no order either.
std::atomic<Wakeup> g_glibsWakeup{glibsWakeup()};
}  // namespace

extern "C" void g_main_context_wakeup(_GMainContext* context)
{
    Wakeup glib = g_glibsWakeup.load(std::memory_order_relaxed);
    if (!glib) {
        glib = glibsWakeup();
        g_glibsWakeup.store(glib, std::memory_order_relaxed);
    }
    if (g_on && (t_madeCount > 0 || t_looseCount > 0))
        posted();
    glib(context);
}
