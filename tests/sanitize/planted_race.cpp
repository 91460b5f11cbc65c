// Races planted where a queued call lands, for the test of scripts/tsan.supp (built only with
// ThreadSanitizer). One mode a run; a report makes the sanitizer's exit code 66.
//   lambda-race    a thread posts a lambda to the main thread (QMetaObject::invokeMethod,
//                  queued) and writes a plain int after the post, which the lambda reads
//   signal-race    the same through a queued signal into a member slot
//   handoff-clean  the thread writes the int before it posts the lambda through os::handedOff
//                  and not after: ordered by the queue, no report
//   signal-clean   the thread fills a value of ours and emits it through a queued signal: the
//                  copy Qt makes on the way is ordered by the queue, no report
#include <QCoreApplication>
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

// Written by the thread and read on the main thread, without a lock.
int g_shared = 0;

class Sender : public QObject
{
    Q_OBJECT
signals:
    void poke();
    void value(PlantedValue v);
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
};

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "";
    qRegisterMetaType<PlantedValue>();
    Sender sender;
    Receiver receiver;
    QObject::connect(&sender, &Sender::poke, &receiver, &Receiver::readSharedInSlot);
    QObject::connect(&sender, &Sender::value, &receiver, &Receiver::takeValue);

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
