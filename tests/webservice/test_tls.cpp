// The web service over TLS: a CA made for the run with the openssl command line signs the local
// service's certificate; the client trusts that CA and nothing else that is not a system CA.
#include "LocalServiceSupport.h"

#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>

namespace {

bool openssl(const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000))
        return false;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(QLatin1Char(' ')).toStdString() << ": " << p.readAllStandardError().constData();
        return false;
    }
    return true;
}

// A CA, and a server certificate for 127.0.0.1 that it signs.
struct TestPki {
    QTemporaryDir dir;
    bool ok = false;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    bool makeCa(const char* prefix)
    {
        const QString key = QString::fromLatin1(prefix) + QStringLiteral("-ca.key");
        const QString pem = QString::fromLatin1(prefix) + QStringLiteral("-ca.pem");
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), pem,
                        QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Test CA %1").arg(QLatin1String(prefix))},
                       dir.path());
    }

    TestPki()
    {
        ok = dir.isValid() && makeCa("good") && makeCa("other");
        QFile ext(path("server.ext"));
        ok = ok && ext.open(QIODevice::WriteOnly) &&
             ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") > 0;
        ext.close();
        ok = ok && openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                            QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                           dir.path());
        ok = ok && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                            QStringLiteral("-CA"), QStringLiteral("good-ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("good-ca.key"),
                            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                            QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                           dir.path());
    }

    QList<QSslCertificate> certs(const char* name) const { return QSslCertificate::fromPath(path(name), QSsl::Pem); }

    QSslKey serverKey() const
    {
        QFile f(path("server.key"));
        return f.open(QIODevice::ReadOnly) ? QSslKey(f.readAll(), QSsl::Rsa, QSsl::Pem) : QSslKey();
    }
};

TestPki& pki()
{
    static TestPki instance;
    return instance;
}

}  // namespace

class Tls : public WebServiceFixture {
protected:
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        ASSERT_TRUE(pki().ok);
        service->setTls(pki().certs("server.pem"), pki().serverKey());
        ASSERT_TRUE(service->start());
        url = service->baseUrl().toString();
        ASSERT_TRUE(url.startsWith(QStringLiteral("https://127.0.0.1:")));
    }

    std::optional<std::tuple<bool, InviteTypes>> ask()
    {
        return await(&CHttpHandle::sig_get_invite_types, [&] { emit sender.sig_getInviteTypes(url); });
    }
};

TEST_F(Tls, TrustedTestCaIsAccepted)
{
    configure([](CHttpHandle::Config& c) { c.caCertificates = pki().certs("good-ca.pem"); });
    auto a = ask();
    ASSERT_TRUE(a);
    EXPECT_TRUE(std::get<0>(*a));
    EXPECT_EQ(std::get<1>(*a).ret, 0);
    EXPECT_EQ(std::get<1>(*a).data.size(), 3);
    EXPECT_EQ(service->requests().size(), 1);
}

TEST_F(Tls, CertificateOfAnotherCaIsRefused)
{
    configure([](CHttpHandle::Config& c) { c.caCertificates = pki().certs("other-ca.pem"); });
    auto a = ask();
    ASSERT_TRUE(a);
    EXPECT_FALSE(std::get<0>(*a));
    EXPECT_EQ(std::get<1>(*a).ret, int(QNetworkReply::SslHandshakeFailedError));
    EXPECT_TRUE(service->requests().isEmpty());
}

TEST_F(Tls, UntrustedWithoutConfiguredCa)
{
    auto a = ask();
    ASSERT_TRUE(a);
    EXPECT_FALSE(std::get<0>(*a));
    EXPECT_EQ(std::get<1>(*a).ret, int(QNetworkReply::SslHandshakeFailedError));
    EXPECT_TRUE(service->requests().isEmpty());
}

TEST(TlsSettings, CaFileAndKeysComeFromTheSettingsFile)
{
    ASSERT_TRUE(pki().ok);
    QTemporaryDir app;
    ASSERT_TRUE(QFile::copy(pki().path("good-ca.pem"), app.filePath(QStringLiteral("ca.pem"))));
    const QString ini = app.filePath(QStringLiteral("setting.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("setting/caCertificates"), QStringLiteral("ca.pem"));
        s.setValue(QStringLiteral("setting/certAccessKey"), QStringLiteral("ak-from-settings"));
        s.setValue(QStringLiteral("setting/servicePublicKey"), QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
        s.setValue(QStringLiteral("setting/requestTimeoutMs"), 1234);
    }
    const CHttpHandle::Config c = CHttpHandle::configFromSettings(ini, app.path());
    ASSERT_EQ(c.caCertificates.size(), 1);
    EXPECT_EQ(c.caCertificates.first(), pki().certs("good-ca.pem").first());
    EXPECT_EQ(c.accessKey, QStringLiteral("ak-from-settings"));
    EXPECT_EQ(c.secretKey, CHttpHandle::defaultConfig().secretKey);
    EXPECT_TRUE(c.servicePublicKey.contains(QStringLiteral("AAAA")));
    EXPECT_EQ(c.clientPrivateKey, CHttpHandle::defaultConfig().clientPrivateKey);
    EXPECT_EQ(c.timeoutMs, 1234);

    const CHttpHandle::Config none = CHttpHandle::configFromSettings(app.filePath(QStringLiteral("missing.ini")), app.path());
    EXPECT_EQ(none.accessKey, QStringLiteral("plix_wanbur"));
    EXPECT_EQ(none.secretKey, QStringLiteral("plix_hurdol"));
    EXPECT_TRUE(none.caCertificates.isEmpty());
}

// The settings file the client ships carries the keys themselves; it must give exactly the
// configuration the handler would fall back to, or sign-in breaks after an edit of either.
TEST(TlsSettings, ShippedSettingsFileCarriesTheKeys)
{
    const QString appDir = QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + QStringLiteral("/client/");
    const QString ini = appDir + QStringLiteral("custom/setting.ini");
    ASSERT_TRUE(QFile::exists(ini)) << ini.toStdString();
    {
        QSettings s(ini, QSettings::IniFormat);
        ASSERT_TRUE(s.contains(QStringLiteral("setting/servicePublicKey")));
        ASSERT_TRUE(s.contains(QStringLiteral("setting/clientPrivateKey")));
        ASSERT_TRUE(s.contains(QStringLiteral("setting/certAccessKey")));
        ASSERT_TRUE(s.contains(QStringLiteral("setting/certSecretKey")));
    }
    const CHttpHandle::Config shipped = CHttpHandle::configFromSettings(ini, appDir);
    const CHttpHandle::Config defaults = CHttpHandle::defaultConfig();
    EXPECT_EQ(shipped.servicePublicKey, defaults.servicePublicKey);
    EXPECT_EQ(shipped.clientPrivateKey, defaults.clientPrivateKey);
    EXPECT_EQ(shipped.accessKey, defaults.accessKey);
    EXPECT_EQ(shipped.secretKey, defaults.secretKey);
    EXPECT_TRUE(shipped.caCertificates.isEmpty());
    EXPECT_EQ(shipped.timeoutMs, defaults.timeoutMs);
    // A request that the service leaves hanging is given up after 20 s, with or without the file.
    EXPECT_EQ(shipped.timeoutMs, 20 * 1000);
    EXPECT_EQ(defaults.timeoutMs, 20 * 1000);
}

// A TLS client's request head comes only after its handshake. Places run out meanwhile: 8 of them,
// taken by slow peers whose grace is over, and 20 more slow peers arrive as the client connects.
// The client, within its grace of 2 s, is not pushed out; the newcomers past the places wait their
// moment (1 s) and are refused.
TEST_F(Tls, AClientInItsHandshakeIsNotPushedOutByAFloodOfSlowPeers)
{
    configure([](CHttpHandle::Config& c) { c.caCertificates = pki().certs("good-ca.pem"); });
    qint64 clock = 1'800'000'000'000;
    service->setClock([&clock] { return clock; });
    meetingservice::Limits limits = service->limits();
    limits.maxConnections = 8;
    service->setLimits(limits);
    ASSERT_EQ(limits.graceMs, 2 * 1000);
    std::vector<std::unique_ptr<RawPeer>> slow;
    for (int i = 0; i < 8; ++i) {
        const quint64 before = service->acceptedConnections();
        slow.push_back(std::make_unique<RawPeer>(service->serverPort()));
        ASSERT_TRUE(pumpUntil([&] { return service->acceptedConnections() > before; }));
    }
    clock += 2500;
    // As soon as the client's connection is accepted, before its handshake is through.
    const quint64 base = service->acceptedConnections();
    bool flooded = false;
    bool requestBeforeFlood = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (flooded || service->acceptedConnections() <= base)
            return;
        flooded = true;
        requestBeforeFlood = !service->requests().isEmpty();
        for (int i = 0; i < 20; ++i)
            slow.push_back(std::make_unique<RawPeer>(service->serverPort()));
    });
    watch.start();
    auto a = ask();
    watch.stop();
    ASSERT_TRUE(flooded);
    EXPECT_FALSE(requestBeforeFlood) << "the flood came after the client's request: nothing was tried";
    ASSERT_TRUE(a);
    EXPECT_TRUE(std::get<0>(*a));
    EXPECT_EQ(std::get<1>(*a).ret, 0);
    // The 8 slow past their grace made room; of the 13 newcomers beyond it one took the client's
    // place once it was served, and the 12 others are refused after their moment (their 503 goes
    // out over TLS, which they never start).
    EXPECT_EQ(service->refusedConnections(), 8);
    clock += limits.newcomerWaitMs;
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 8 + 12);
}
