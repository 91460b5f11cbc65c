// The handler bound to the room profile and the settings file, as the client runs it.
#include "WebServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include "HttpProfileBinding.h"

TEST_F(WebServiceFixture, ProfileAndSettingsDriveTheRequests)
{
    QTemporaryDir app;
    ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("custom")));
    {
        QSettings s(app.filePath(QStringLiteral("custom/setting.ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("setting/usePostRequest"), false);
        // Neither the built-in time-out nor the fixture's, and far past a loaded machine's answer.
        s.setValue(QStringLiteral("setting/requestTimeoutMs"), 40000);
    }
    setAppDir(app.path());
    CRoomProfile::Instance()->setToken(QStringLiteral("profile-token"));
    // The settings file names no keys of its own: the built-in defaults, which the demo data set
    // of the local service matches.
    const QJsonObject data = service->data();
    service->setKeys(data.value(QStringLiteral("service_private_key")).toString(), data.value(QStringLiteral("client_public_key")).toString());
    ASSERT_TRUE(service->start());
    url = service->baseUrl().toString();
    bindHttpHandleToProfile(handle);
    EXPECT_EQ(handle->config().timeoutMs, 40000);

    auto login = await(&CHttpHandle::sig_http_login_respond, [&] {
        emit sender.sig_http_login_request(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"), url);
    });
    ASSERT_TRUE(login);
    EXPECT_EQ(std::get<1>(*login).ret, 0);
    EXPECT_EQ(lastRequest().method, QStringLiteral("GET"));
    EXPECT_TRUE(CRoomProfile::Instance()->getIsCluster());

    auto types = await(&CHttpHandle::sig_get_invite_types, [&] { emit sender.sig_getInviteTypes(url); });
    ASSERT_TRUE(types);
    EXPECT_EQ(lastRequest().query, params({{"token", "profile-token"}}));

    auto cert = await(&CHttpHandle::sig_room_certificate_respond, [&] {
        emit sender.sig_requestCertificate(url, QStringLiteral("800100"), QStringLiteral("Ann"));
    });
    ASSERT_TRUE(cert);
    EXPECT_TRUE(std::get<0>(*cert));
    setLoginClusterSink(nullptr);
}
