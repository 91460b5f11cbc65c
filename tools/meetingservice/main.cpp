// The local meeting web service as a program: the client's default service for the demo.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSslCertificate>
#include <QSocketNotifier>
#include <QSslKey>
#include <QTextStream>
#include <QUrl>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "MeetingService.h"

namespace {

// Written to by the handler of SIGTERM, SIGINT and SIGHUP, read by the event loop.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    const ssize_t written = write(g_stopPipe[1], &byte, 1);
    (void)written;
}

// A standard stream the program was started without gets /dev/null: else the first socket the
// service opens would take its descriptor, and what is written to the stream would go to a peer.
void keepStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// Reads one file the program is given at start under the service's bounds (those of its data
// set); a stop signal meanwhile ends the wait.
meetingservice::FileRead readStartFile(const QString& path, QByteArray& out, QString& error)
{
    return meetingservice::readBoundedFile(path, meetingservice::Limits().dataSetWaitMs, out, error, g_stopPipe[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    keepStandardStreams();
    // A standard output whose reader has gone (a closed pipe) fails the write; it does not end
    // the service.
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP (its terminal closed) end the program as programs do, with its
    // objects gone and exit status 0, from its first moment on: also while it waits for a file it
    // was given (a named pipe). Whoever stops it (the road tests) can tell a clean end from a
    // crash, and a run under a sanitizer reaches its end-of-run checks.
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        QTextStream(stderr) << "meetingservice: can not make the stop pipe\n";
        return 1;
    }
    struct sigaction stop = {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meetingservice"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local meeting web service on 127.0.0.1"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (0 picks one)"), QStringLiteral("port"), QStringLiteral("18080"));
    QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("data set (JSON); the built-in demo data by default"), QStringLiteral("file"));
    QCommandLineOption certOption(QStringLiteral("tls-cert"), QStringLiteral("serve HTTPS with this PEM certificate chain"), QStringLiteral("file"));
    QCommandLineOption keyOption(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate"), QStringLiteral("file"));
    QCommandLineOption liveOption(QStringLiteral("live-rtmp"),
                                  QStringLiteral("the RTMP address lives are pushed to (rtmp://127.0.0.1/live by default)"),
                                  QStringLiteral("url"));
    parser.addOptions({portOption, dataOption, certOption, keyOption, liveOption});
    parser.process(app);

    QTextStream err(stderr);
    meetingservice::MeetingService service;
    // Nobody reads the requests of the program's service; only tests keep them.
    meetingservice::Limits limits;
    limits.keptRequests = 0;
    service.setLimits(limits);
    // A file given at start: -1 once it came whole, else the program's exit status (0 when a stop
    // signal came first, 2 once it said which file failed and why).
    const auto readGiven = [&err](const QString& path, const char* what, QByteArray& out) {
        QString error;
        switch (readStartFile(path, out, error)) {
        case meetingservice::FileRead::Whole:
            return -1;
        case meetingservice::FileRead::Stopped:
            return 0;
        case meetingservice::FileRead::Failed:
            break;
        }
        err << "meetingservice: can not read " << what << ": " << error << "\n";
        return 2;
    };
    if (parser.isSet(dataOption)) {
        QByteArray json;
        const int end = readGiven(parser.value(dataOption), "the data set", json);
        if (end >= 0)
            return end;
        if (!service.loadData(json)) {
            err << "meetingservice: can not read the data set: " << service.loadError() << "\n";
            return 2;
        }
    } else if (!service.loadDemoData()) {
        err << "meetingservice: can not read the data set: " << service.loadError() << "\n";
        return 2;
    }
    if (parser.isSet(certOption) != parser.isSet(keyOption)) {
        err << "meetingservice: --tls-cert and --tls-key go together: a certificate chain and its private key\n";
        return 2;
    }
    if (parser.isSet(certOption)) {
        const QString certPath = parser.value(certOption);
        const QString keyPath = parser.value(keyOption);
        QByteArray certPem;
        QByteArray keyPem;
        int end = readGiven(certPath, "the TLS certificate chain", certPem);
        if (end < 0)
            end = readGiven(keyPath, "the TLS key", keyPem);
        if (end >= 0)
            return end;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
        if (chain.isEmpty()) {
            err << "meetingservice: can not read the TLS certificate chain: " << certPath << " holds no certificate in PEM\n";
            return 2;
        }
        const QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) {
            err << "meetingservice: can not read the TLS key: " << keyPath << " holds no RSA private key in PEM\n";
            return 2;
        }
        service.setTls(chain, key);
    }
    // The demo's local RTMP server; without the option, the environment may name it (the
    // road tests start the service as a program).
    QString liveRtmp = parser.value(liveOption);
    if (liveRtmp.isEmpty())
        liveRtmp = QString::fromLocal8Bit(qgetenv("MEETINGSERVICE_LIVE_RTMP"));
    if (!liveRtmp.isEmpty()) {
        const QUrl url(liveRtmp, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("rtmp") || url.host().isEmpty()) {
            err << "meetingservice: the live address is not an rtmp:// address\n";
            return 2;
        }
        while (liveRtmp.endsWith(QLatin1Char('/')))
            liveRtmp.chop(1);
        // The demo's server takes RTMP only: no HLS is offered.
        service.setLiveServer(liveRtmp, QString());
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535 || !service.start(static_cast<quint16>(port))) {
        err << "meetingservice: can not listen on 127.0.0.1:" << parser.value(portOption) << "\n";
        return 1;
    }
    // A stop signal that came meanwhile ends the loop as soon as it runs.
    QSocketNotifier stopNotifier(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QTextStream(stdout) << "meetingservice listening on " << service.baseUrl().toString() << Qt::endl;
    return app.exec();
}
