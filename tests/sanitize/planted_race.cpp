// Races planted where a queued call lands, for the test of scripts/tsan.supp (built only with
// ThreadSanitizer). One mode a run; a report makes the sanitizer's exit code 66.
//   lambda-race    a thread posts a lambda to the main thread (QMetaObject::invokeMethod,
//                  queued) and writes a plain int after the post, which the lambda reads
//   signal-race    the same through a queued signal into a member slot
//   later-emission-race  the thread emits the queued signal, then writes the int, then emits
//                  another signal of the same sender, with nothing connected, before the call is
//                  delivered: only the emission that posted the call is ordered before it
//   direct-after-race  the thread emits the queued signal, whose next connection is a direct
//                  lambda that writes the int on the thread, after the post, inside the emission
//   nested-emission-race  the same, the direct lambda emitting another signal of the sender,
//                  whose own direct lambda writes the int
//   singleshot-race  the thread starts a zero timer (QTimer::singleShot) for the application
//                  with a lambda that reads the int, and writes the int after
//   singleshot-clean  the same, the int written before the timer is started: ordered by the
//                  queue, no report
//   handoff-clean  the thread writes the int before it posts the lambda through os::handedOff
//                  and not after: ordered by the queue, no report
//   signal-clean   the thread fills a value of ours and emits it through a queued signal: the
//                  copy Qt makes on the way is ordered by the queue, no report
//   dropped-clean  the same, to a receiver on the main thread that is deleted before the call
//                  arrives: Qt drops the queued copy there, ordered by the queue, no report
//   widget-dropped-clean  the same to a widget, whose own destructor drops the events still
//                  posted to it (Qt Widgets calls Qt Core's removal), before QObject's would;
//                  and to an object whose calls are removed by their type before they arrive
//   dropped-race   a thread writes the int and emits a signal with nothing connected; the main
//                  thread deletes a receiver of its own that has an event posted to it (not a
//                  call of that thread's) and reads the int: the drop is ordered after the calls
//                  it drops, and after nothing else
//   fanout-clean   the thread emits a value once to many receivers on the main thread, which
//                  takes the first call while the emission still posts the others: the first
//                  call is ordered after the end of that emission, its copies included, however
//                  long the emission's end takes
//   qmutex-clean   two threads count in a plain int under a QMutex, often both at once: the
//                  waits and wake-ups of a contended mutex happen inside Qt Core
//   orphan-clean   a lambda of ours, connected and called on the main thread, disconnected there
//                  while a thread is inside an emission of the same signal: Qt leaves the
//                  connection to that emission, which deletes it (and our lambda's captures) on
//                  the thread at its end, after Qt's own connection lock
//   copy-race      a value whose copy constructor counts in a plain int travels through a queued
//                  signal: the thread's copy (Qt's, on the way) and the main thread's own copy
//                  count at once
//   drop-race      the same for the destructor: the main thread drops the queued copy after the
//                  slot while the thread drops one of its own
//   bytes-race     the thread writes a buffer of ours while the main thread copies it into a
//                  QByteArray (a copy inside Qt Core); the same for append-race (appended to
//                  one), utf8-race, latin1-race and local8bit-race (a QString made of it),
//                  codec-race (a terminated string a text codec reads), latin1-terminated-race
//                  (a terminated string given to Qt's Latin-1 conversion as such, with the size
//                  -1 its helper takes), device-race (written
//                  into a QBuffer)
//   send-race      the thread writes a buffer of ours while the main thread sends it through a
//                  QUdpSocket (read inside Qt Network's send)
//   fill-race      the thread reads the buffer while the main thread reads a QBuffer into it
//                  (written inside Qt Core); receive-race the same for a datagram received
//   bytes-clean    the main thread does all of these after the thread that wrote the buffer
//                  ended: no report
//   empty-clean    the main thread passes none of the buffer (a size of 0) to the Qt Core entry
//                  points while the thread writes it: nothing of it is read, no report
//   qt-network-clean  a QNetworkAccessManager posts a body of ours to a server of this program's
//                  own: Qt Network hands the request and the answer to and from its HTTP thread,
//                  where it writes the body into its socket
//   qt-shared-clean  a QByteArray shared with a thread, which appends to its copy (Qt detaches
//                  it, and drops its hold on the shared data inside Qt Core) while the main
//                  thread drops its own: Qt's own reference count orders the copy and the free,
//                  unseen by the sanitizer unless Qt Core's own calls are left out
//   qt-pool-clean  a large picture converted and smoothly scaled: Qt Gui cuts the work into parts
//                  it hands to its global thread pool as functions, whose captures it makes here
//                  and frees on a pool thread after the pool's own lock (ordered by the queue
//                  hooks' wrapper of the pool's start, reported with them switched off)
//   qt-x11-clean   a window on the X server that DISPLAY names, moved by another client of the
//                  server while the GUI thread takes its events: Qt's xcb platform reads them on
//                  a thread of its own and hands them over inside its own library (left unseen by
//                  the queue hooks, reported with them switched off)
//   x11-reader-race  the same, and a thread of ours reads its own connection's events and then
//                  writes a plain int that the main thread reads: only Qt's reading thread is
//                  left unseen
#include <QBuffer>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QUdpSocket>
#include <QWindow>
#include <QMetaType>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTextCodec>
#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "os/QueuedHandoff.h"

// Qt's Latin-1 conversion as its own code calls it, with a size of -1 for a terminated string
// (private in QString; its inline callers measure the string themselves).
extern "C" QString::Data* qtFromLatin1Helper(const char* data, int size) __asm__("_ZN7QString17fromLatin1_helperEPKci");

struct PlantedValue
{
    PlantedValue() = default;
    // Member by member, out of line: a trivial copy of a known size is expanded inline by the
    // compiler into moves that ThreadSanitizer does not see.
    __attribute__((noinline)) PlantedValue(const PlantedValue& other) : number(other.number)
    {
        for (int i = 0; i < 4; ++i)
            pairs[i] = other.pairs[i];
    }
    PlantedValue& operator=(const PlantedValue&) = default;
    // Reads what the copy wrote, where the copy is dropped.
    __attribute__((noinline)) ~PlantedValue()
    {
        volatile int seen = number + pairs[3];
        (void)seen;
    }
    int number = 0;
    int pairs[4] = {0, 0, 0, 0};
};
Q_DECLARE_METATYPE(PlantedValue)

namespace planted {
// Counted by every copy and every drop of a CountedValue, without a lock.
int g_copies = 0;
int g_drops = 0;
// Written by the thread, read by Qt on the main thread; the byte after the written ones stays 0,
// for the entry points that take a terminated string.
constexpr size_t kBufferBytes = 256;
char g_buffer[kBufferBytes + 1];

// Byte by byte: a memset of a known size is expanded inline by the compiler into stores that
// ThreadSanitizer does not see.
void fillBuffer(char c)
{
    volatile char* bytes = g_buffer;
    for (size_t i = 0; i < kBufferBytes; ++i)
        bytes[i] = c;
}
}  // namespace planted

struct CountedValue
{
    CountedValue() = default;
    __attribute__((noinline)) CountedValue(const CountedValue& other) : number(other.number) { ++planted::g_copies; }
    __attribute__((noinline)) ~CountedValue() { ++planted::g_drops; }
    CountedValue& operator=(const CountedValue&) = default;
    int number = 0;
};
Q_DECLARE_METATYPE(CountedValue)

namespace planted {

// Written by the thread and read on the main thread, without a lock.
int g_shared = 0;

class Sender : public QObject
{
    Q_OBJECT
signals:
    void poke();
    // Connected to nothing.
    void idle();
    void value(PlantedValue v);
    // By reference: the only copy on the way is the one Qt makes for the queue.
    void counted(const CountedValue& v);
};

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void readSharedInSlot()
    {
        std::printf("slot read %d\n", g_shared);
        QCoreApplication::quit();
    }
    void takeValue(PlantedValue v)
    {
        std::printf("slot took %d %d\n", v.number, v.pairs[3]);
        QCoreApplication::quit();
    }
    void takeCounted(const CountedValue& v)
    {
        std::printf("slot took %d\n", v.number);
        QCoreApplication::quit();
    }
};

// Reads the buffer while another thread may fill it.
int sumBuffer()
{
    const volatile char* bytes = g_buffer;
    int sum = 0;
    for (size_t i = 0; i < kBufferBytes; ++i)
        sum += bytes[i];
    return sum;
}

// The buffer goes through Qt Core (a QByteArray's copy and append, a QString's, a QBuffer's write
// and read) and Qt Network (a datagram to a socket of this program's own, and back) on the calling
// thread, in the one way `way` names or all ("").
int passBufferThroughQt(const char* way)
{
    const auto is = [way](const char* name) { return *way == 0 || std::strcmp(way, name) == 0; };
    long long through = 0;
    if (is("bytes"))
        through += QByteArray(g_buffer, kBufferBytes).size();
    if (is("append"))
        through += QByteArray("+").append(g_buffer, kBufferBytes).size();
    if (is("utf8"))
        through += QString::fromUtf8(g_buffer, kBufferBytes).size();
    if (is("latin1"))
        through += QString::fromLatin1(g_buffer, kBufferBytes).size();
    if (is("latin1-terminated"))
        through += QString(QStringDataPtr{qtFromLatin1Helper(g_buffer, -1)}).size();
    if (is("local8bit"))
        through += QString::fromLocal8Bit(g_buffer, kBufferBytes).size();
    if (is("codec"))
        through += QTextCodec::codecForName("UTF-8")->toUnicode(g_buffer).size();
    if (is("device") || is("fill")) {
        QBuffer device;
        device.open(QIODevice::ReadWrite);
        if (is("device"))
            through += device.write(g_buffer, kBufferBytes);
        if (is("fill")) {
            device.write(QByteArray(kBufferBytes, 'f'));
            device.seek(0);
            through += device.read(g_buffer, kBufferBytes);
        }
    }
    if (is("send") || is("receive")) {
        QUdpSocket receiver;
        if (!receiver.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return 4;
        QUdpSocket sender;
        if (is("send"))
            through += sender.writeDatagram(g_buffer, kBufferBytes, QHostAddress::LocalHost, receiver.localPort());
        if (is("receive")) {
            const QByteArray datagram(kBufferBytes, 'd');
            sender.writeDatagram(datagram, QHostAddress::LocalHost, receiver.localPort());
            // A bound for the machine: the datagram is on loopback at once.
            if (!receiver.waitForReadyRead(20000))
                return 4;
            through += receiver.readDatagram(g_buffer, kBufferBytes);
        }
    }
    std::printf("through %lld\n", through);
    return through > 0 ? 0 : 4;
}

// Another client moves the window forty times; after each, the GUI thread takes the events of the
// move for a while, and makes no call of its own to the X server.
int x11Events(int argc, char** argv, bool readerRace)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QWindow window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(50, 60, 200, 100);
    window.show();
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(other)) {
        std::fprintf(stderr, "no X server\n");
        return 5;
    }
    const xcb_window_t id = xcb_window_t(window.winId());
    for (uint32_t x = 51; x <= 90; ++x) {
        const uint32_t at[] = {x, 60};
        xcb_configure_window(other, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        xcb_flush(other);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    xcb_disconnect(other);
    if (readerRace) {
        std::thread reader([] {
            xcb_connection_t* own = xcb_connect(nullptr, nullptr);
            xcb_generic_event_t* event = xcb_poll_for_queued_event(own);
            std::free(event);
            xcb_disconnect(own);
            g_shared = 3;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("main read %d\n", g_shared);
        reader.join();
    }
    // The last move reaches the window within a bound for the machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window.x() != 90 && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("window at %d,%d\n", window.x(), window.y());
    return 0;
}

// A queued call of a thread's to a widget of the main thread that is deleted before it arrives.
// Told without an order of its own (a relaxed flag, not a join), so that only the queue's order
// is between the post and the drop.
int widgetDropped(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qRegisterMetaType<PlantedValue>();
    Sender lateSender;
    auto* doomed = new QWidget;
    QObject::connect(&lateSender, &Sender::value, doomed, [](const PlantedValue& v) { g_shared = v.number; });
    // And a call removed by its type before it arrives, by code of ours as by Qt's: it never runs.
    // Posted by an emission of its own before the widget's, so that what it orders does not reach
    // the widget's copy.
    Sender earlySender;
    QObject kept;
    QObject::connect(&earlySender, &Sender::value, &kept, [](const PlantedValue& v) {
        g_shared = v.number;
        std::printf("a removed call ran\n");
    });
    std::atomic<bool> posted{false};
    std::thread worker([&earlySender, &lateSender, &posted] {
        PlantedValue early;
        early.number = 2;
        emit earlySender.value(early);
        PlantedValue v;
        v.number = 6;
        v.pairs[3] = 5;
        emit lateSender.value(v);
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::removePostedEvents(&kept, QEvent::MetaCall);
    delete doomed;
    QCoreApplication::processEvents();
    worker.join();
    std::printf("dropped the call\n");
    return 0;
}

int run(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "widget-dropped-clean") == 0)
        return widgetDropped(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "qt-x11-clean") == 0 || std::strcmp(argv[1], "x11-reader-race") == 0))
        return x11Events(argc, argv, std::strcmp(argv[1], "x11-reader-race") == 0);
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "";
    qRegisterMetaType<PlantedValue>();
    qRegisterMetaType<CountedValue>();
    Sender sender;
    Receiver receiver;
    QObject::connect(&sender, &Sender::poke, &receiver, &Receiver::readSharedInSlot);
    QObject::connect(&sender, &Sender::value, &receiver, &Receiver::takeValue);
    QObject::connect(&sender, &Sender::counted, &receiver, &Receiver::takeCounted);

    std::thread worker;
    if (std::strcmp(mode, "lambda-race") == 0) {
        worker = std::thread([&app] {
            QMetaObject::invokeMethod(
                &app,
                [] {
                    std::printf("lambda read %d\n", g_shared);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
            g_shared = 2;
        });
    } else if (std::strcmp(mode, "signal-race") == 0) {
        // The sender lives on the main thread; emitted from another, the signal is queued.
        worker = std::thread([&sender] {
            emit sender.poke();
            g_shared = 2;
        });
    } else if (std::strcmp(mode, "later-emission-race") == 0) {
        // Told by a relaxed flag, which gives the sanitizer no order of its own: the call is
        // delivered after the thread's second emission has ended.
        std::atomic<bool> emitted{false};
        worker = std::thread([&sender, &emitted] {
            emit sender.poke();
            g_shared = 2;
            emit sender.idle();
            emitted.store(true, std::memory_order_relaxed);
        });
        while (!emitted.load(std::memory_order_relaxed))
            std::this_thread::yield();
    } else if (std::strcmp(mode, "direct-after-race") == 0 || std::strcmp(mode, "nested-emission-race") == 0) {
        // Connected after the queued slot: called on the thread once Qt has posted the call.
        if (std::strcmp(mode, "direct-after-race") == 0) {
            QObject::connect(&sender, &Sender::poke, &sender, [] { g_shared = 2; }, Qt::DirectConnection);
        } else {
            QObject::connect(&sender, &Sender::poke, &sender, [&sender] { emit sender.idle(); }, Qt::DirectConnection);
            QObject::connect(&sender, &Sender::idle, &sender, [] { g_shared = 2; }, Qt::DirectConnection);
        }
        worker = std::thread([&sender] { emit sender.poke(); });
    } else if (std::strcmp(mode, "dropped-race") == 0) {
        Sender lateSender;
        auto* doomed = new Receiver;
        QCoreApplication::postEvent(doomed, new QEvent(QEvent::User));
        std::atomic<bool> emitted{false};
        worker = std::thread([&lateSender, &emitted] {
            g_shared = 2;
            emit lateSender.poke();
            emitted.store(true, std::memory_order_relaxed);
        });
        while (!emitted.load(std::memory_order_relaxed))
            std::this_thread::yield();
        delete doomed;
        std::printf("main read %d\n", g_shared);
        worker.join();
        return 0;
    } else if (std::strcmp(mode, "fanout-clean") == 0) {
        // Enough calls that the emission's end, which orders each, takes a while; emitted again
        // once the main thread has taken all, so that it takes the first of each round while the
        // emission posts the others.
        constexpr int kReceivers = 150;
        constexpr int kRounds = 12;
        auto* fanSender = new Sender;
        std::vector<std::unique_ptr<QObject>> receivers;
        // Relaxed, which gives the sanitizer no order of its own.
        std::atomic<int> taken{0};
        int sum = 0;
        for (int i = 0; i < kReceivers; ++i) {
            receivers.push_back(std::make_unique<QObject>());
            QObject::connect(fanSender, &Sender::value, receivers.back().get(), [&taken, &sum](PlantedValue v) {
                sum += v.number + v.pairs[3];
                if (taken.fetch_add(1, std::memory_order_relaxed) + 1 == kReceivers * kRounds) {
                    std::printf("took %d calls, %d\n", kReceivers * kRounds, sum);
                    QCoreApplication::quit();
                }
            });
        }
        worker = std::thread([fanSender, &taken] {
            for (int round = 0; round < kRounds; ++round) {
                while (taken.load(std::memory_order_relaxed) < round * kReceivers)
                    std::this_thread::yield();
                PlantedValue v;
                v.number = 1;
                v.pairs[3] = 2;
                emit fanSender->value(v);
            }
        });
        QTimer::singleShot(60000, &app, [] {
            std::fprintf(stderr, "the queued calls never came\n");
            QCoreApplication::exit(3);
        });
        const int code = app.exec();
        worker.join();
        delete fanSender;
        return code;
    } else if (std::strcmp(mode, "qmutex-clean") == 0) {
        QMutex mutex;
        QMutex* const lockable = &mutex;  // QMutex's own lock and unlock, besides the locker's
        auto count = [&mutex, lockable] {
            for (int i = 0; i < 20000; ++i) {
                if (i % 2) {
                    QMutexLocker lock(&mutex);
                    ++g_shared;
                } else {
                    lockable->lock();
                    ++g_shared;
                    lockable->unlock();
                }
            }
        };
        worker = std::thread(count);
        count();
        worker.join();
        QMutexLocker lock(&mutex);
        std::printf("counted %d\n", g_shared);
        return 0;
    } else if (std::strcmp(mode, "handoff-clean") == 0) {
        worker = std::thread([&app] {
            g_shared = 1;
            QMetaObject::invokeMethod(&app, os::handedOff([] {
                                          std::printf("lambda read %d\n", g_shared);
                                          QCoreApplication::quit();
                                      }),
                                      Qt::QueuedConnection);
        });
    } else if (std::strcmp(mode, "singleshot-clean") == 0 || std::strcmp(mode, "singleshot-race") == 0) {
        // A zero timer started on the thread for an object of the main thread: Qt posts our
        // lambda (made on the thread) there, a queued call without a sender.
        const bool late = std::strcmp(mode, "singleshot-race") == 0;
        worker = std::thread([&app, late] {
            if (!late)
                g_shared = 4;
            QTimer::singleShot(0, &app, [] {
                std::printf("timer read %d\n", g_shared);
                QCoreApplication::quit();
            });
            if (late)
                g_shared = 4;
        });
    } else if (std::strcmp(mode, "signal-clean") == 0) {
        worker = std::thread([&sender] {
            PlantedValue v;
            v.number = 7;
            v.pairs[3] = 9;
            emit sender.value(v);
        });
    } else if (std::strcmp(mode, "dropped-clean") == 0) {
        Sender lateSender;
        auto* doomed = new Receiver;
        QObject::connect(&lateSender, &Sender::value, doomed, &Receiver::takeValue);
        // Told without an order of its own (a relaxed flag, not a join), so that only the
        // queue's order is between the post and the drop.
        std::atomic<bool> posted{false};
        worker = std::thread([&lateSender, &posted] {
            PlantedValue v;
            v.number = 8;
            v.pairs[3] = 4;
            emit lateSender.value(v);
            posted.store(true, std::memory_order_relaxed);
        });
        while (!posted.load(std::memory_order_relaxed))
            std::this_thread::yield();
        delete doomed;
        worker.join();
        std::printf("dropped the call\n");
        return 0;
    } else if (std::strcmp(mode, "orphan-clean") == 0) {
        // Each step told by a relaxed flag, which gives the sanitizer no order of its own: only
        // Qt's connection lock is between the main thread's call and the thread's delete.
        std::atomic<int> step{0};
        auto waitFor = [&step](int n) {
            while (step.load(std::memory_order_relaxed) < n)
                std::this_thread::yield();
        };
        const QThread* mainThread = QThread::currentThread();
        QObject::connect(&sender, &Sender::poke, &sender, [&] {
            if (QThread::currentThread() == mainThread)
                return;
            step.store(2, std::memory_order_relaxed);  // inside the thread's emission
            waitFor(3);
        }, Qt::DirectConnection);
        auto captured = std::make_shared<int>(5);
        const QMetaObject::Connection ours = QObject::connect(
            &sender, &Sender::poke, &sender, [captured] { std::printf("lambda read %d\n", *captured); },
            Qt::DirectConnection);
        captured.reset();
        worker = std::thread([&] {
            waitFor(1);
            emit sender.poke();
        });
        emit sender.poke();
        step.store(1, std::memory_order_relaxed);
        waitFor(2);
        QObject::disconnect(ours);
        step.store(3, std::memory_order_relaxed);
        worker.join();
        return 0;
    } else if (std::strcmp(mode, "copy-race") == 0) {
        worker = std::thread([&sender] {
            CountedValue v;
            v.number = 5;
            emit sender.counted(v);
        });
        // The main thread's own copy, at the time the thread's is made.
        CountedValue mine;
        CountedValue copy(mine);
        std::printf("main copied %d\n", copy.number);
    } else if (std::strcmp(mode, "drop-race") == 0) {
        worker = std::thread([&sender] {
            CountedValue v;
            v.number = 6;
            emit sender.counted(v);
            // Dropped after the post, while the main thread drops the queued copy.
            {
                CountedValue late(v);
            }
        });
    } else if (const char* race = std::strstr(mode, "-race"); race && race[5] == 0) {
        // The Qt entry point, named by the mode, on the main thread while the thread writes the
        // buffer (or, where Qt fills it, reads it).
        const std::string way(mode, race);
        const bool fills = way == "fill" || way == "receive";
        worker = std::thread([fills] {
            if (fills)
                std::printf("thread read %d\n", sumBuffer());
            else
                fillBuffer('r');
        });
        const int code = passBufferThroughQt(way.c_str());
        worker.join();
        return code;
    } else if (std::strcmp(mode, "bytes-clean") == 0) {
        worker = std::thread([] { fillBuffer('c'); });
        worker.join();
        const int code = passBufferThroughQt("");
        worker = std::thread([] { std::printf("thread read %d\n", sumBuffer()); });
        worker.join();
        return code;
    } else if (std::strcmp(mode, "qt-network-clean") == 0) {
        // The page is posted a body that this thread wrote byte by byte (where the sanitizer sees
        // it), which Qt Network writes into its socket on its HTTP thread: Qt's own buffer there,
        // ordered by Qt, not ours. The server answers once it has the whole body.
        constexpr int kBody = 4096;
        QByteArray body(kBody, '\0');
        for (int i = 0; i < kBody; ++i)
            body.data()[i] = char('a' + i % 26);
        auto* server = new QTcpServer(&app);
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
            return 4;
        QObject::connect(server, &QTcpServer::newConnection, server, [server] {
            QTcpSocket* peer = server->nextPendingConnection();
            auto* request = new QByteArray;
            QObject::connect(peer, &QObject::destroyed, [request] { delete request; });
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer, request] {
                request->append(peer->readAll());
                const int headEnd = request->indexOf("\r\n\r\n");
                if (headEnd < 0 || request->size() < headEnd + 4 + kBody)
                    return;
                peer->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                peer->disconnectFromHost();
            });
        });
        auto* manager = new QNetworkAccessManager(&app);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(server->serverPort())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        QNetworkReply* reply = manager->post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, &app, [reply] {
            std::printf("fetched %s\n", reply->readAll().constData());
            reply->deleteLater();
            QCoreApplication::quit();
        });
    } else if (std::strcmp(mode, "empty-clean") == 0) {
        worker = std::thread([] { fillBuffer('e'); });
        const long long sizes = QByteArray(g_buffer, 0).size() + QByteArray("+").append(g_buffer, 0).size() +
                                QString::fromUtf8(g_buffer, 0).size() + QString::fromLatin1(g_buffer, 0).size() +
                                QString::fromLocal8Bit(g_buffer, 0).size();
        worker.join();
        std::printf("passed %lld\n", sizes);
        return 0;
    } else if (std::strcmp(mode, "qt-pool-clean") == 0) {
        QImage big(2400, 1600, QImage::Format_ARGB32);
        big.fill(0xff3060c0);
        const QImage converted = big.convertToFormat(QImage::Format_RGB888);
        const QImage scaled = big.scaled(1920, 1080, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        std::printf("pool gave %dx%d and %dx%d of %08x\n", converted.width(), converted.height(), scaled.width(),
                    scaled.height(), unsigned(scaled.pixel(100, 100)));
        return 0;
    } else if (std::strcmp(mode, "qt-shared-clean") == 0) {
        QByteArray shared(64, 'q');
        worker = std::thread([copy = shared]() mutable {
            copy.append('x');
            std::printf("thread appended %d\n", int(copy.size()));
        });
        shared = QByteArray();
        worker.join();
        return 0;
    } else {
        std::fprintf(stderr, "unknown mode '%s'\n", mode);
        return 2;
    }
    // A bound for the machine: the call arrives at once.
    QTimer::singleShot(20000, &app, [] {
        std::fprintf(stderr, "the queued call never came\n");
        QCoreApplication::exit(3);
    });
    const int code = app.exec();
    if (worker.joinable())
        worker.join();
    return code;
}

}  // namespace planted

int main(int argc, char** argv)
{
    return planted::run(argc, argv);
}

#include "planted_race.moc"
