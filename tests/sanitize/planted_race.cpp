// Races planted where a queued call lands, for the test of scripts/tsan.supp (built only with
// ThreadSanitizer). One mode a run; a report makes the sanitizer's exit code 66.
//   lambda-race    a thread posts a lambda to the main thread (QMetaObject::invokeMethod,
//                  queued) and writes a plain int after the post, which the lambda reads
//   signal-race    the same through a queued signal into a member slot
//   handoff-clean  the thread writes the int before it posts the lambda through os::handedOff
//                  and not after: ordered by the queue, no report
//   signal-clean   the thread fills a value of ours and emits it through a queued signal: the
//                  copy Qt makes on the way is ordered by the queue, no report
//   copy-race      a value whose copy constructor counts in a plain int travels through a queued
//                  signal: the thread's copy (Qt's, on the way) and the main thread's own copy
//                  count at once
//   drop-race      the same for the destructor: the main thread drops the queued copy after the
//                  slot while the thread drops one of its own
//   bytes-race     the thread writes a buffer of ours while the main thread copies it into a
//                  QByteArray (a copy inside Qt Core)
//   send-race      the thread writes a buffer of ours while the main thread sends it through a
//                  QUdpSocket (read inside Qt Network's send)
//   bytes-clean    the main thread copies and sends the buffer after the thread that wrote it
//                  ended: no report
#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QUdpSocket>
#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <thread>

#include "os/QueuedHandoff.h"

struct PlantedValue
{
    int number = 0;
    int pairs[4] = {0, 0, 0, 0};
};
Q_DECLARE_METATYPE(PlantedValue)

namespace planted {
// Counted by every copy and every drop of a CountedValue, without a lock.
int g_copies = 0;
int g_drops = 0;
// Written by the thread, read by Qt on the main thread.
char g_buffer[256];

// Byte by byte: a memset of a known size is expanded inline by the compiler into stores that
// ThreadSanitizer does not see.
void fillBuffer(char c)
{
    volatile char* bytes = g_buffer;
    for (size_t i = 0; i < sizeof g_buffer; ++i)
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

// The buffer goes through Qt Core (a QByteArray's copy) and Qt Network (a datagram to a socket of
// this program's own) on the main thread.
int copyAndSendBuffer()
{
    const QByteArray copy(g_buffer, sizeof g_buffer);
    QUdpSocket receiver;
    if (!receiver.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 4;
    QUdpSocket sender;
    const qint64 sent = sender.writeDatagram(g_buffer, sizeof g_buffer, QHostAddress::LocalHost, receiver.localPort());
    std::printf("copied %d sent %lld\n", int(copy.size()), static_cast<long long>(sent));
    return sent == qint64(sizeof g_buffer) ? 0 : 4;
}

int run(int argc, char** argv)
{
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
    } else if (std::strcmp(mode, "handoff-clean") == 0) {
        worker = std::thread([&app] {
            g_shared = 1;
            QMetaObject::invokeMethod(&app, os::handedOff([] {
                                          std::printf("lambda read %d\n", g_shared);
                                          QCoreApplication::quit();
                                      }),
                                      Qt::QueuedConnection);
        });
    } else if (std::strcmp(mode, "signal-clean") == 0) {
        worker = std::thread([&sender] {
            PlantedValue v;
            v.number = 7;
            v.pairs[3] = 9;
            emit sender.value(v);
        });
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
    } else if (std::strcmp(mode, "bytes-race") == 0 || std::strcmp(mode, "send-race") == 0) {
        const bool send = std::strcmp(mode, "send-race") == 0;
        worker = std::thread([] { fillBuffer('r'); });
        int code = 0;
        if (send) {
            QUdpSocket receiver;
            QUdpSocket sender;
            if (!receiver.bind(QHostAddress(QHostAddress::LocalHost), 0))
                code = 4;
            else if (sender.writeDatagram(g_buffer, sizeof g_buffer, QHostAddress::LocalHost, receiver.localPort()) !=
                     qint64(sizeof g_buffer))
                code = 4;
        } else {
            const QByteArray copy(g_buffer, sizeof g_buffer);
            std::printf("copied %d\n", int(copy.size()));
        }
        worker.join();
        return code;
    } else if (std::strcmp(mode, "bytes-clean") == 0) {
        worker = std::thread([] { fillBuffer('c'); });
        worker.join();
        return copyAndSendBuffer();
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
    worker.join();
    return code;
}

}  // namespace planted

int main(int argc, char** argv)
{
    return planted::run(argc, argv);
}

#include "planted_race.moc"
