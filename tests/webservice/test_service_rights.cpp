// Who may do what at the local meeting service: one table of requests, each with who asks, what,
// and the answer expected; then the ties of a token to a session and to a meeting password, which
// hold for the token the request carries and never for the address it comes from; then the rooms
// and guests whose rights must not be taken for one another's. The actors ask from addresses of
// their own, as the client asks (the service's answer without a socket).
#include "LocalServiceSupport.h"

#include <QMap>
#include <QRegularExpression>

namespace {

// The demo data set: host@talvane.test (user 1002) owns 800200, whose meeting password is
// "board42"; demo@talvane.test (user 1001) owns 800100, which has none, and is invited to a
// meeting of 800200 without hosting it. Neither room lets users live or invite devices.
const QString kHost = QStringLiteral("10.0.0.1");        // signed in as the owner of 800200
const QString kDemo = QStringLiteral("10.0.0.2");        // signed in, joined 800200 with its password
const QString kGuest = QStringLiteral("10.0.0.3");       // a token for 800200, no password shown
const QString kPassGuest = QStringLiteral("10.0.0.4");   // a token for 800200 and its password checked
const QString kStranger = QStringLiteral("10.0.0.5");    // nothing at all
const QString kOpenGuest = QStringLiteral("10.0.0.6");   // a token for the open room 800100

const QString kBoardDigest = md5Hex(QStringLiteral("board42"));

struct RightCase {
    const char* who;    // the asker's address, by name
    const char* path;   // under /ovk2api/v1/
    const char* query;  // pairs; $name stands for the actors' credentials
    int ret;            // 0, 10004 no valid session or token, 10005 no right, 10103 wrong password,
                        // 10501 no such room, 10601 no such live
};

}  // namespace

class ServiceRights : public LocalService {
protected:
    // A request as the address from sends it; the service's answer.
    QJsonObject askFrom(const QString& from, const QString& path, const QString& query)
    {
        meetingservice::ReceivedRequest request;
        request.method = QStringLiteral("GET");
        request.path = path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("/ovk2api/v1/") + path;
        request.peer = from;
        for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            QString text = pair.section(QLatin1Char('='), 1);
            if (text.startsWith(QLatin1Char('$'))) {
                EXPECT_TRUE(m_values.contains(text.mid(1))) << text.toStdString();
                text = m_values.value(text.mid(1));
            }
            request.query.append({pair.section(QLatin1Char('='), 0, 0), text});
        }
        return service->answerFor(request);
    }

    int retFrom(const QString& from, const QString& path, const QString& query)
    {
        return askFrom(from, path, query).value(QStringLiteral("ret")).toInt(-1);
    }

    // Signs in from the address as the client does; its session and sign-in token are kept as
    // $<name>Session and $<name>SignInToken.
    void signInFrom(const QString& from, const QString& name, const QString& account, const QString& password)
    {
        const QJsonObject answer = answerSignIn(from, account, password);
        ASSERT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), 0) << account.toStdString();
        m_values[name + QStringLiteral("Session")] = answer.value(QStringLiteral("session_id")).toString();
        m_values[name + QStringLiteral("SignInToken")] = answer.value(QStringLiteral("room_token")).toString();
    }

    // The join page's token for the room, asked from the address; kept as $<name>.
    QString roomTokenFrom(const QString& from, const QString& name, const QString& room)
    {
        const QJsonObject answer = askFrom(from, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=%1&name=Ann").arg(room));
        EXPECT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), 0);
        return m_values[name] = answer.value(QStringLiteral("room_token")).toString();
    }

    // The actors of the table, each through the client's own road.
    void setUpActors()
    {
        // The owner joins his room from the lobby: the token, then the parameters with his session
        // and that token.
        signInFrom(kHost, QStringLiteral("host"), QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
        roomTokenFrom(kHost, QStringLiteral("hostToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kHost, QStringLiteral("room/get_room_params"),
                          QStringLiteral("room_id=800200&check_have_host=true&session_id=$hostSession&token=$hostToken")), 0);
        // The demo user joins it from the lobby and gives its password with its token.
        signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        roomTokenFrom(kDemo, QStringLiteral("demoToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/get_room_params"),
                          QStringLiteral("room_id=800200&check_have_host=true&session_id=$demoSession&token=$demoToken")), 0);
        ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/room_pass_validate"), QStringLiteral("room_id=800200&token=$demoToken&password=") + kBoardDigest), 0);
        // Guests: one stops at the password prompt, one gives the password.
        roomTokenFrom(kGuest, QStringLiteral("guestToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kGuest, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800200&check_have_host=true&token=$guestToken")), 0);
        roomTokenFrom(kPassGuest, QStringLiteral("passwordToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kPassGuest, QStringLiteral("room/room_pass_validate"),
                          QStringLiteral("room_id=800200&token=$passwordToken&password=") + kBoardDigest), 0);
        roomTokenFrom(kOpenGuest, QStringLiteral("openToken"), QStringLiteral("800100"));
        // The host's live, for others to try to end.
        const QJsonObject live = askFrom(kHost, QStringLiteral("live/createUserLive"),
                                         QStringLiteral("accessToken=$hostToken&room_id=800200&creator_id=1002&liver_name=800200"));
        ASSERT_EQ(live.value(QStringLiteral("ret")).toInt(-1), 0);
        m_values[QStringLiteral("hostLive")] = live.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
        m_values[QStringLiteral("boardDigest")] = kBoardDigest;
    }

    // A copy of 800200 under another number and meeting password, owned by nobody signed in here.
    void addPasswordRoom(const QString& roomId, const QString& password)
    {
        QJsonObject data = service->data();
        QJsonArray rooms = data.value(QStringLiteral("rooms")).toArray();
        QJsonObject room;
        for (const QJsonValue& r : rooms)
            if (r.toObject().value(QStringLiteral("room_id")).toString() == QLatin1String("800200"))
                room = r.toObject();
        ASSERT_FALSE(room.isEmpty());
        room.insert(QStringLiteral("room_id"), roomId);
        room.insert(QStringLiteral("password"), password);
        room.insert(QStringLiteral("owner_id"), QStringLiteral("1099"));
        rooms.append(room);
        data.insert(QStringLiteral("rooms"), rooms);
        ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson()));
        service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    }

    // A copy of 800100 under another number, owned by nobody signed in here, whose users may
    // live and invite.
    void addOpenRoom(const QString& roomId)
    {
        QJsonObject data = service->data();
        QJsonArray rooms = data.value(QStringLiteral("rooms")).toArray();
        QJsonObject room;
        for (const QJsonValue& r : rooms)
            if (r.toObject().value(QStringLiteral("room_id")).toString() == QLatin1String("800100"))
                room = r.toObject();
        ASSERT_FALSE(room.isEmpty());
        ASSERT_TRUE(room.value(QStringLiteral("password")).toString().isEmpty());
        room.insert(QStringLiteral("room_id"), roomId);
        room.insert(QStringLiteral("owner_id"), QStringLiteral("1099"));
        QJsonObject roomParams = room.value(QStringLiteral("params")).toObject();
        roomParams.insert(QStringLiteral("is_user_have_liver"), true);
        roomParams.insert(QStringLiteral("is_user_invite_device_on"), true);
        room.insert(QStringLiteral("params"), roomParams);
        rooms.append(room);
        data.insert(QStringLiteral("rooms"), rooms);
        ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson()));
        service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    }

    // Makes the user the host of the room's meeting in the data set (the test's keys stay).
    void setMeetingHost(const QString& roomId, const QString& userId)
    {
        QJsonObject data = service->data();
        QJsonArray meetings = data.value(QStringLiteral("meetings")).toArray();
        bool hosted = false;
        for (int i = 0; i < meetings.size(); ++i) {
            QJsonObject meeting = meetings[i].toObject();
            if (meeting.value(QStringLiteral("room_id")).toString() != roomId)
                continue;
            meeting.insert(QStringLiteral("host_id"), userId);
            meetings[i] = meeting;
            hosted = true;
        }
        ASSERT_TRUE(hosted) << roomId.toStdString();
        data.insert(QStringLiteral("meetings"), meetings);
        ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson()));
        service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    }

    // The certificate request the client sent last (one exchange must have run), asked again from
    // the address: the answer's ret.
    int certificateFrom(const QString& from)
    {
        meetingservice::ReceivedRequest request;
        for (const auto& r : service->requests())
            if (r.path.endsWith(QLatin1String("/certificate/get")))
                request = r;
        EXPECT_FALSE(request.form.isEmpty()) << "no certificate exchange ran";
        request.peer = from;
        return service->answerFor(request).value(QStringLiteral("ret")).toInt(-1);
    }

    // The id a live or call answer names.
    static QString liveId(const QJsonObject& answer)
    {
        return answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    }

    QString addressOf(const QString& who) const
    {
        static const QMap<QString, QString> addresses{{"host", kHost},       {"demo", kDemo},         {"guest", kGuest},
                                                      {"passGuest", kPassGuest}, {"stranger", kStranger}, {"openGuest", kOpenGuest}};
        return addresses.value(who);
    }

    QMap<QString, QString> m_values;
};

TEST_F(ServiceRights, EachRequestIsAnsweredByWhoAsks)
{
    setUpActors();
    const RightCase cases[] = {
        // Sessions.
        {"stranger", "auth/single_login", "session_id=feedfeed", 10004},
        {"host", "auth/single_login", "session_id=$hostSession", 0},
        {"stranger", "auth/refresh", "session_id=", 10004},
        // The room's parameters are open: the join page needs them before any password.
        {"stranger", "room/get_room_params", "room_id=800200&check_have_host=true", 0},
        {"stranger", "room/get_room_params", "room_id=800200&check_have_host=true&session_id=feedfeed", 10004},
        // A token is given without the password; what it opens is below.
        {"stranger", "auth/get_room_token", "room_id=800200&name=Eve", 0},
        {"stranger", "auth/get_room_token", "room_id=999999&name=Eve", 10501},
        // The lock: the owner or a host, by his session.
        {"stranger", "room/room_lock", "room_id=800200&session_id=&is_lock=true", 10004},
        {"guest", "room/room_lock", "room_id=800200&session_id=$guestToken&is_lock=true&token=$guestToken", 10004},
        {"demo", "room/room_lock", "room_id=800200&session_id=$demoSession&is_lock=true&token=$demoToken", 10005},
        {"host", "room/room_lock", "room_id=800100&session_id=$hostSession&is_lock=true&token=$hostToken", 10005},
        {"host", "room/room_lock", "room_id=800200&session_id=$hostSession&is_lock=true&token=$hostToken", 0},
        {"host", "room/room_lock", "room_id=800200&session_id=$hostSession&is_lock=false&token=$hostToken", 0},
        {"demo", "room/room_lock", "room_id=800100&session_id=$demoSession&is_lock=false&token=$demoSignInToken", 0},
        // Making a live: the owner or a host, by the room token.
        {"stranger", "live/createUserLive", "accessToken=&room_id=800200&creator_id=9&liver_name=800200", 10004},
        {"stranger", "live/createUserLive", "accessToken=feedfeed&room_id=800200&creator_id=9&liver_name=800200", 10004},
        {"stranger", "live/createUserLive", "accessToken=$hostSession&room_id=800200&creator_id=9&liver_name=800200", 10004},
        {"guest", "live/createUserLive", "accessToken=$guestToken&room_id=800200&creator_id=9&liver_name=800200", 10005},
        {"passGuest", "live/createUserLive", "accessToken=$passwordToken&room_id=800200&creator_id=9&liver_name=800200", 10005},
        {"demo", "live/createUserLive", "accessToken=$demoToken&room_id=800200&creator_id=1001&liver_name=800200", 10005},
        {"openGuest", "live/createUserLive", "accessToken=$openToken&room_id=800100&creator_id=9&liver_name=800100", 10005},
        {"host", "live/createUserLive", "accessToken=$hostToken&room_id=999999&creator_id=1002&liver_name=999999", 10501},
        {"host", "live/createUserLive", "accessToken=$hostSignInToken&room_id=800200&creator_id=1002&liver_name=800200", 0},
        {"demo", "live/createUserLive", "accessToken=$demoSignInToken&room_id=800100&creator_id=1001&liver_name=800100", 0},
        // Reading a room's lives: its members, a password room's only with its password.
        {"stranger", "live/getLiveByRoomId", "room_id=800200&token=", 10004},
        {"guest", "live/getLiveByRoomId", "room_id=800200&token=$guestToken", 10005},
        {"demo", "live/getLiveByRoomId", "room_id=800200&token=$demoSignInToken", 10005},
        {"passGuest", "live/getLiveByRoomId", "room_id=800200&token=$passwordToken", 0},
        {"demo", "live/getLiveByRoomId", "room_id=800200&token=$demoToken", 0},
        {"openGuest", "live/getLiveByRoomId", "room_id=800100&token=$openToken", 0},
        // Ending the host's live: not a guest's, with or without the password.
        {"stranger", "live/destroyLive", "room_id=800200&liver_id=$hostLive&token=", 10004},
        {"guest", "live/destroyLive", "room_id=800200&liver_id=$hostLive&token=$guestToken", 10005},
        {"passGuest", "live/destroyLive", "room_id=800200&liver_id=$hostLive&token=$passwordToken", 10005},
        {"demo", "live/destroyLive", "room_id=800200&liver_id=$hostLive&token=$demoToken", 10005},
        {"host", "live/destroyLive", "room_id=800200&liver_id=$hostLive&token=$hostToken", 0},
        {"host", "live/destroyLive", "room_id=800200&liver_id=$hostLive&token=$hostToken", 10601},
        // The publish address carries the room's key: the owner or a host.
        {"stranger", "liver/get_default_publish_url", "session_id=&room_id=800200&token=", 10004},
        {"demo", "liver/get_default_publish_url", "session_id=$demoSession&room_id=800200&token=$demoToken", 10005},
        {"host", "liver/get_default_publish_url", "session_id=$hostSession&room_id=800200&token=$hostToken", 0},
        {"demo", "liver/get_default_publish_url", "session_id=$demoSession&room_id=800100&token=$demoSignInToken", 0},
        // The list of meetings: only the asker's own.
        {"stranger", "room/get_invited_list", "user_id=1002&session_id=", 10004},
        {"demo", "room/get_invited_list", "user_id=1002&session_id=$demoSession", 10005},
        {"demo", "room/get_invited_list", "user_id=1001&session_id=$demoSession", 0},
        // The site's devices: its users, and guests their room has admitted.
        {"stranger", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=", 10004},
        {"guest", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=$guestToken", 10005},
        {"passGuest", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=$passwordToken", 0},
        {"openGuest", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=$openToken", 0},
        {"demo", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=$demoSignInToken", 0},
        // Inviting a device and calling an address: the owner or a host.
        {"stranger", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=", 10004},
        {"guest", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=$guestToken", 10005},
        {"passGuest", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=$passwordToken", 10005},
        {"host", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=$hostToken", 0},
        {"stranger", "room/invite_device", "access_token=&room_id=800200&user_id=c-0&call_id=c-0&addr=sip:a@b.example", 10004},
        {"guest", "room/invite_device", "access_token=$guestToken&room_id=800200&user_id=c-1&call_id=c-1&addr=sip:a@b.example", 10005},
        {"host", "room/invite_device", "access_token=$hostToken&room_id=800200&user_id=c-2&call_id=c-2&addr=sip:a@b.example", 0},
        // A call's status: its caller's, by account or by the token it was placed with, never by
        // the address it was placed from.
        {"host", "room/get_invite_status", "session_id=$hostSession&room_id=800200&call_id=c-2", 0},
        {"host", "room/get_invite_status", "session_id=&room_id=800200&call_id=c-2&token=$hostToken", 0},
        {"host", "room/get_invite_status", "session_id=&room_id=800200&call_id=c-2", 10005},
        {"host", "room/get_invite_status", "session_id=&room_id=800200&call_id=c-2&token=$guestToken", 10005},
        {"demo", "room/get_invite_status", "session_id=$demoSession&room_id=800200&call_id=c-2&token=$demoToken", 10005},
        {"stranger", "room/get_invite_status", "session_id=&room_id=800200&call_id=c-2", 10005},
        {"stranger", "room/get_invite_status", "session_id=feedfeed&room_id=800200&call_id=c-2", 10004},
        // The password check (its slowing down is test_service_guesses.cpp).
        {"stranger", "room/room_pass_validate", "room_id=800200&password=0123456789abcdef0123456789abcdef", 10103},
        // A right password is a success only where it admitted the token it came with: none,
        // a made-up one, or one of another room admits nothing.
        {"stranger", "room/room_pass_validate", "room_id=800200&password=$boardDigest", 10004},
        {"stranger", "room/room_pass_validate", "room_id=800200&password=$boardDigest&token=feedfeed", 10004},
        {"openGuest", "room/room_pass_validate", "room_id=800200&password=$boardDigest&token=$openToken", 10005},
        {"guest", "room/room_pass_validate", "room_id=800200&password=$boardDigest&token=$guestToken", 0},
        {"stranger", "room/room_pass_validate", "room_id=999999&password=$boardDigest", 10501},
        // Enumerations and the client's start-up: open.
        {"stranger", "room/get_invite_types", "token=", 0},
        {"stranger", "device/get_enum_bit_data", "token=", 0},
        {"stranger", "system/get_version", "self_version=v3&client_type=pc&site_id=1&app_scheme=x", 0},
    };
    for (const RightCase& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " asks " + c.path + "?" + c.query);
        const QString from = addressOf(QString::fromLatin1(c.who));
        ASSERT_FALSE(from.isEmpty());
        EXPECT_EQ(retFrom(from, QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
    }
}

// The lobby's join asks a room token (no session) and then the room's parameters with the
// session and that token: the token takes the session's account. A session shown without the
// token ties nothing, not even the token asked last from the same address: that may be another
// client's behind the same address.
TEST_F(ServiceRights, AJoinTokenTakesTheSessionItIsShownWithAndNoOther)
{
    signInFrom(kHost, QStringLiteral("host"), QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    const auto mayLive = [&](const QString& token) {
        return retFrom(kHost, QStringLiteral("live/createUserLive"),
                       QStringLiteral("accessToken=%1&room_id=800200&creator_id=1002&liver_name=800200").arg(token));
    };
    const auto showSession = [&](const QString& token) {
        ASSERT_EQ(retFrom(kHost, QStringLiteral("room/get_room_params"),
                          QStringLiteral("room_id=800200&check_have_host=true&session_id=$hostSession&token=") + token), 0);
    };
    // On one address: the host asks his token, another client asks one right after.
    const QString own = roomTokenFrom(kHost, QStringLiteral("own"), QStringLiteral("800200"));
    const QString other = roomTokenFrom(kHost, QStringLiteral("other"), QStringLiteral("800200"));
    EXPECT_EQ(mayLive(own), 10005) << "a guest's token until the session is shown with it";
    showSession(QString());
    EXPECT_EQ(mayLive(other), 10005) << "a session shown alone ties the latest token of the address";
    EXPECT_EQ(mayLive(own), 10005);
    showSession(own);
    EXPECT_EQ(mayLive(own), 0);
    EXPECT_EQ(mayLive(other), 10005) << "the other client's token stays a guest's";

    // The other client cannot end the host's live either.
    const QJsonObject live = askFrom(kHost, QStringLiteral("live/createUserLive"),
                                     QStringLiteral("accessToken=%1&room_id=800200&creator_id=1002&liver_name=800200").arg(own));
    const QString id = live.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(retFrom(kHost, QStringLiteral("live/destroyLive"), QStringLiteral("room_id=800200&liver_id=%1&token=%2").arg(id, other)), 10005);

    // The hourly refresh carries the session and the room token: that ties them from anywhere.
    const QString late = roomTokenFrom(kHost, QStringLiteral("late"), QStringLiteral("800200"));
    ASSERT_EQ(retFrom(kStranger, QStringLiteral("auth/refresh"), QStringLiteral("session_id=$hostSession&room_token=") + late), 0);
    EXPECT_EQ(mayLive(late), 0);
    // A tied token stays with its account: another session shown with it does not take it.
    signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(retFrom(kDemo, QStringLiteral("auth/refresh"), QStringLiteral("session_id=$demoSession&room_token=") + late), 0);
    EXPECT_EQ(mayLive(late), 0);
}

// A meeting password checked with a token admits that token, and no other: not the token asked
// last from the same address (another client's behind it), not one asked after the check. A
// token asked with the right digest is admitted at once.
TEST_F(ServiceRights, APasswordCheckAdmitsTheTokenItCarriesAndNoOther)
{
    const auto maySee = [&](const QString& token) {
        return retFrom(kGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800200&token=") + token);
    };
    const auto check = [&](const QString& token, const QString& digest) {
        return retFrom(kGuest, QStringLiteral("room/room_pass_validate"), QStringLiteral("room_id=800200&token=%1&password=%2").arg(token, digest));
    };
    // One address: the user asks a token, another client asks one, the user checks the password.
    const QString user = roomTokenFrom(kGuest, QStringLiteral("user"), QStringLiteral("800200"));
    const QString other = roomTokenFrom(kGuest, QStringLiteral("other"), QStringLiteral("800200"));
    EXPECT_EQ(check(user, md5Hex(QStringLiteral("guess"))), 10103);
    EXPECT_EQ(maySee(user), 10005) << "a wrong password admits nothing";
    EXPECT_EQ(check(user, kBoardDigest), 0);
    EXPECT_EQ(maySee(user), 0);
    EXPECT_EQ(maySee(other), 10005) << "the token asked last from the address is not the one checked";
    const QString after = roomTokenFrom(kGuest, QStringLiteral("after"), QStringLiteral("800200"));
    EXPECT_EQ(maySee(after), 10005) << "nor one asked right after the check";
    // A check that carries no token admits nothing, and says so, right as the password is.
    EXPECT_EQ(check(QString(), kBoardDigest), 10004);
    EXPECT_EQ(maySee(other), 10005);
    EXPECT_EQ(maySee(after), 10005);

    // The token asked with the digest itself.
    const QJsonObject withDigest = askFrom(kOpenGuest, QStringLiteral("auth/get_room_token"),
                                           QStringLiteral("room_id=800200&name=Ann&password=") + kBoardDigest);
    ASSERT_EQ(withDigest.value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_EQ(maySee(withDigest.value(QStringLiteral("room_token")).toString()), 0);
}

// Two password rooms that let their users live and invite: a token admitted to one (a guest's, and
// a signed-in user's) is a stranger in the other, for every request that takes a token.
TEST_F(ServiceRights, ATokenAdmittedToOnePasswordRoomIsAStrangerInAnother)
{
    addPasswordRoom(QStringLiteral("800300"), QStringLiteral("other77"));
    for (const QString& room : {QStringLiteral("800200"), QStringLiteral("800300")}) {
        setRoomParam(room, QStringLiteral("is_user_have_liver"), true);
        setRoomParam(room, QStringLiteral("is_user_invite_device_on"), true);
    }
    setUpActors();
    // A member of 800300 places a call and makes a live there.
    const QString member = askFrom(kOpenGuest, QStringLiteral("auth/get_room_token"),
                                   QStringLiteral("room_id=800300&name=Bo&password=") + md5Hex(QStringLiteral("other77")))
                               .value(QStringLiteral("room_token")).toString();
    ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("room/invite_device"),
                      QStringLiteral("access_token=%1&room_id=800300&user_id=k-1&call_id=k-1&addr=sip:m@b.example").arg(member)), 0);
    const QString memberLive = liveId(askFrom(kOpenGuest, QStringLiteral("live/createUserLive"),
                                              QStringLiteral("accessToken=%1&room_id=800300&creator_id=9&liver_name=800300").arg(member)));
    ASSERT_FALSE(memberLive.isEmpty());

    struct Actor {
        QString from;
        const char* token;
        const char* session;  // empty for a guest
    };
    const Actor actors[] = {{kPassGuest, "passwordToken", ""}, {kDemo, "demoToken", "demoSession"}};
    // @T the actor's token, @S its session, @R the room, @C a call id (the actor's own in 800200,
    // the member's in 800300), @L a live (the actor's own in 800200, the member's in 800300).
    struct Case {
        const char* path;
        const char* query;
        bool needsSession;
    };
    const Case cases[] = {
        {"live/getLiveByRoomId", "room_id=@R&token=@T", false},
        {"live/createUserLive", "accessToken=@T&room_id=@R&creator_id=9&liver_name=@R", false},
        {"live/destroyLive", "room_id=@R&liver_id=@L&token=@T", false},
        {"liver/get_default_publish_url", "session_id=@S&room_id=@R&token=@T", true},
        {"device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=@R&access_token=@T", false},
        {"room/invite_device", "access_token=@T&room_id=@R&user_id=@C&call_id=@C&addr=sip:x@b.example", false},
        {"room/get_invite_status", "session_id=@S&room_id=@R&call_id=@C&token=@T", false},
    };
    for (const Actor& actor : actors) {
        for (const QString& room : {QStringLiteral("800200"), QStringLiteral("800300")}) {
            const bool own = room == QLatin1String("800200");
            QString live = memberLive;
            for (const Case& c : cases) {
                if (c.needsSession && QByteArray(actor.session).isEmpty())
                    continue;
                QString query = QString::fromLatin1(c.query);
                query.replace(QStringLiteral("@T"), m_values.value(QString::fromLatin1(actor.token)))
                    .replace(QStringLiteral("@S"), m_values.value(QString::fromLatin1(actor.session)))
                    .replace(QStringLiteral("@R"), room)
                    .replace(QStringLiteral("@C"), own ? QStringLiteral("own-") + QString::fromLatin1(actor.token) : QStringLiteral("k-1"))
                    .replace(QStringLiteral("@L"), live);
                SCOPED_TRACE(std::string(actor.token) + " asks " + c.path + "?" + query.toStdString());
                const QJsonObject answer = askFrom(actor.from, QString::fromLatin1(c.path), query);
                EXPECT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), own ? 0 : 10005);
                if (own && QByteArray(c.path) == "live/createUserLive")
                    live = liveId(answer);
            }
        }
    }
    EXPECT_EQ(service->callAddress(QStringLiteral("k-1")), QStringLiteral("sip:m@b.example"));
    EXPECT_EQ(livesOf(QStringLiteral("800300"), member), QStringList{memberLive});
}

// In a room where guests may live and invite, one guest's live and call are not another's, even
// from the same address: ending the live, placing a call under the other's id and reading its
// status are refused; each guest does all of it with its own.
TEST_F(ServiceRights, AGuestActsOnlyOnItsOwnLivesAndCalls)
{
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_have_liver"), true);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_invite_device_on"), true);
    roomTokenFrom(kGuest, QStringLiteral("ann"), QStringLiteral("800100"));
    roomTokenFrom(kGuest, QStringLiteral("bob"), QStringLiteral("800100"));
    ASSERT_EQ(retFrom(kGuest, QStringLiteral("room/invite_device"),
                      QStringLiteral("access_token=$ann&room_id=800100&user_id=c-ann&call_id=c-ann&addr=sip:ann@b.example")), 0);
    m_values[QStringLiteral("annLive")] = liveId(askFrom(kGuest, QStringLiteral("live/createUserLive"),
                                                         QStringLiteral("accessToken=$ann&room_id=800100&creator_id=9&liver_name=800100")));
    ASSERT_FALSE(m_values.value(QStringLiteral("annLive")).isEmpty());
    const RightCase cases[] = {
        {"guest", "live/destroyLive", "room_id=800100&liver_id=$annLive&token=$bob", 10005},
        {"guest", "room/invite_device", "access_token=$bob&room_id=800100&user_id=c-ann&call_id=c-ann&addr=sip:bob@b.example", 10005},
        {"guest", "room/get_invite_status", "session_id=&room_id=800100&call_id=c-ann&token=$bob", 10005},
        {"guest", "room/get_invite_status", "session_id=&room_id=800100&call_id=c-ann", 10005},
        {"guest", "room/get_invite_status", "session_id=&room_id=800100&call_id=c-ann&token=$ann", 0},
        {"guest", "room/invite_device", "access_token=$ann&room_id=800100&user_id=c-ann&call_id=c-ann&addr=sip:ann2@b.example", 0},
        {"guest", "live/destroyLive", "room_id=800100&liver_id=$annLive&token=$ann", 0},
    };
    for (const RightCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        EXPECT_EQ(retFrom(kGuest, QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
        if (QByteArray(c.path) == "room/invite_device" && c.ret != 0) {
            EXPECT_EQ(service->callAddress(QStringLiteral("c-ann")), QStringLiteral("sip:ann@b.example")) << "the call was replaced";
        }
    }
    EXPECT_EQ(service->callAddress(QStringLiteral("c-ann")), QStringLiteral("sip:ann2@b.example"));
}

// A caller's call id names a call of the caller's own room only: the demo user calling from his
// own room under the id of the host's call leaves the host's call as it was, and its status is
// the host's to read. The ids the service makes itself cannot be guessed from one another.
TEST_F(ServiceRights, ACallIdNamesACallOfItsCallersRoomOnly)
{
    setUpActors();
    ASSERT_EQ(retFrom(kHost, QStringLiteral("room/invite_device"),
                      QStringLiteral("access_token=$hostToken&room_id=800200&user_id=c-9&call_id=c-9&addr=sip:host@b.example")), 0);
    ASSERT_TRUE(service->setCallStatus(QStringLiteral("c-9"), 1));
    EXPECT_EQ(retFrom(kDemo, QStringLiteral("room/invite_device"),
                      QStringLiteral("access_token=$demoSignInToken&room_id=800100&user_id=c-9&call_id=c-9&addr=sip:demo@b.example")), 0);
    const QJsonObject host = askFrom(kHost, QStringLiteral("room/get_invite_status"), QStringLiteral("session_id=$hostSession&room_id=800200&call_id=c-9"));
    EXPECT_EQ(host.value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_EQ(host.value(QStringLiteral("status")).toInt(-1), 1) << "the host's call kept its status";
    EXPECT_EQ(service->callAddress(QStringLiteral("c-9")), QStringLiteral("sip:host@b.example"));
    const QJsonObject demo = askFrom(kDemo, QStringLiteral("room/get_invite_status"),
                                     QStringLiteral("session_id=$demoSession&room_id=800100&call_id=c-9&token=$demoSignInToken"));
    EXPECT_EQ(demo.value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_EQ(demo.value(QStringLiteral("status")).toInt(-1), 0) << "the demo user's own call rings";
    EXPECT_EQ(retFrom(kDemo, QStringLiteral("room/get_invite_status"),
                      QStringLiteral("session_id=$demoSession&room_id=800200&call_id=c-9&token=$demoToken")), 10005);

    QStringList made;
    for (int i = 0; i < 2; ++i)
        made.append(askFrom(kHost, QStringLiteral("room/invite_device"), QStringLiteral("access_token=$hostToken&room_id=800200&addr=sip:h@b.example"))
                        .value(QStringLiteral("call_id")).toString());
    for (const QString& id : made)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^call-[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_NE(made[0], made[1]);
}

// 4,200 guest tokens asked without a session or password, from 42 addresses a hundred each, push
// out none of the tokens in use: one admitted to a password room, one that acted in its open room,
// a signed-in user's. Those that showed nothing make room among themselves, at most 2,048 of
// them; one address is given 100 at once, then one each 100 ms.
TEST_F(ServiceRights, AFloodOfAskedTokensPushesOutNoneInUse)
{
    const Limits limits;
    ASSERT_EQ(limits.maxTokens, 4096);
    ASSERT_EQ(limits.maxUnprovenTokens, 2048);
    ASSERT_EQ(limits.tokensPerAddress, 100);
    ASSERT_EQ(limits.tokenIntervalMs, 100);
    setUpActors();
    ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$openToken")), 0);
    const RightCase inUse[] = {
        {"passGuest", "live/getLiveByRoomId", "room_id=800200&token=$passwordToken", 0},
        {"openGuest", "live/getLiveByRoomId", "room_id=800100&token=$openToken", 0},
        {"demo", "live/getLiveByRoomId", "room_id=800200&token=$demoToken", 0},
        {"host", "live/getLiveByRoomId", "room_id=800200&token=$hostToken", 0},
        {"demo", "live/getLiveByRoomId", "room_id=800100&token=$demoSignInToken", 0},
    };
    int issued = 0;
    for (int i = 0; i < 4200; ++i) {
        const QString from = QStringLiteral("10.1.%1.1").arg(i / 100);
        issued += askFrom(from, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve")).value(QStringLiteral("ret")).toInt(-1) == 0;
    }
    EXPECT_EQ(issued, 4200);
    // The six that showed something (two sign-ins', the host's and the demo user's tied join
    // tokens, the one admitted by its password, the one that acted) and 2,048 that did not.
    EXPECT_EQ(service->tokenCount(), 6 + 2048);
    for (const RightCase& c : inUse) {
        SCOPED_TRACE(std::string(c.who) + " asks " + c.path + "?" + c.query);
        EXPECT_EQ(retFrom(addressOf(QString::fromLatin1(c.who)), QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
    }

    // From one address: a hundred at once, then the throttle's answer until the next 100 ms.
    const QString one = QStringLiteral("10.2.0.1");
    QMap<int, int> answers;
    for (int i = 0; i < 150; ++i)
        ++answers[askFrom(one, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve")).value(QStringLiteral("ret")).toInt(-1)];
    EXPECT_EQ(answers.value(0), 100);
    EXPECT_EQ(answers.value(10006), 50);
    advance(100);
    EXPECT_EQ(retFrom(one, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve")), 0);
    EXPECT_EQ(retFrom(one, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve")), 10006);
}

// A meeting's host who does not own its room acts there as the owner does: he locks it, makes
// and ends its lives and sees them without the meeting password.
TEST_F(ServiceRights, AMeetingsHostActsInTheRoomAsItsOwner)
{
    // The board meeting of 800200 (owned by user 1002) is hosted by the demo user, 1001.
    setMeetingHost(QStringLiteral("800200"), QStringLiteral("1001"));

    signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    roomTokenFrom(kDemo, QStringLiteral("demoToken"), QStringLiteral("800200"));
    ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/get_room_params"),
                      QStringLiteral("room_id=800200&check_have_host=true&session_id=$demoSession&token=$demoToken")), 0);
    const RightCase cases[] = {
        {"demo", "live/getLiveByRoomId", "room_id=800200&token=$demoToken", 0},
        {"demo", "room/room_lock", "room_id=800200&session_id=$demoSession&is_lock=true&token=$demoToken", 0},
        {"demo", "room/room_lock", "room_id=800200&session_id=$demoSession&is_lock=false&token=$demoToken", 0},
        {"demo", "liver/get_default_publish_url", "session_id=$demoSession&room_id=800200&token=$demoToken", 0},
        {"demo", "room/invite_device", "access_token=$demoToken&room_id=800200&user_id=c-3&call_id=c-3&addr=sip:a@b.example", 0},
    };
    for (const RightCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        EXPECT_EQ(retFrom(kDemo, QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
    }
    const QJsonObject live = askFrom(kDemo, QStringLiteral("live/createUserLive"),
                                     QStringLiteral("accessToken=$demoToken&room_id=800200&creator_id=1001&liver_name=800200"));
    ASSERT_EQ(live.value(QStringLiteral("ret")).toInt(-1), 0);
    const QString id = live.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(retFrom(kDemo, QStringLiteral("live/destroyLive"), QStringLiteral("room_id=800200&liver_id=%1&token=$demoToken").arg(id)), 0);
    // The owner keeps his rights beside the host.
    signInFrom(kHost, QStringLiteral("host"), QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    EXPECT_EQ(retFrom(kHost, QStringLiteral("room/room_lock"), QStringLiteral("room_id=800200&session_id=$hostSession&is_lock=true&token=$hostSignInToken")), 0);
}

// A request refused as busy leaves nothing behind: the next one, from anyone, is answered.
TEST_F(ServiceRights, ARequestRefusedAsBusyLeavesTheNextAnswered)
{
    setLimits([](Limits& l) { l.maxSessions = 1; });
    signInFrom(kHost, QStringLiteral("host"), QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    meetingservice::ReceivedRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/ovk2api/v1/auth/login");
    request.peer = kDemo;
    request.form = meetingservice::MeetingService::decodeFormBody(signInForm(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")));
    EXPECT_TRUE(service->answerFor(request).isEmpty()) << "every place is taken by another account";
    EXPECT_EQ(retFrom(kDemo, QStringLiteral("system/get_version"), QStringLiteral("self_version=v3&client_type=pc&site_id=1&app_scheme=x")), 0);
    EXPECT_EQ(retFrom(kHost, QStringLiteral("auth/single_login"), QStringLiteral("session_id=$hostSession")), 0);
}

// Each kept thing is someone's, and a flood pushes out only the flooder's own. The inUse cases
// below are the tokens the actors use, each read through the room it is for.
namespace {

const RightCase kActorsInUse[] = {
    {"openGuest", "live/getLiveByRoomId", "room_id=800100&token=$openToken", 0},
    {"passGuest", "live/getLiveByRoomId", "room_id=800200&token=$passwordToken", 0},
    {"host", "live/getLiveByRoomId", "room_id=800200&token=$hostToken", 0},
    {"host", "live/getLiveByRoomId", "room_id=800200&token=$hostSignInToken", 0},
    {"demo", "live/getLiveByRoomId", "room_id=800200&token=$demoToken", 0},
};

}  // namespace

// One signed-in account asks room tokens with its session by the thousand (4,200): it holds at
// most 256, its own oldest making room, and pushes out none of another's: an open-room guest's,
// a guest's admitted to 800200 by its password, the owner's own, and the live made with his.
TEST_F(ServiceRights, OneAccountsTokensPushOutOnlyItsOwn)
{
    const Limits limits;
    ASSERT_EQ(limits.maxTokens, 4096);
    ASSERT_EQ(limits.maxTokensPerAccount, 256);
    setUpActors();
    ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$openToken")), 0);
    ASSERT_EQ(retFrom(kHost, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800200&token=$hostSignInToken")), 0);
    const int before = service->tokenCount();
    QStringList asked;
    for (int i = 0; i < 4200; ++i) {
        const QJsonObject answer = askFrom(kDemo, QStringLiteral("auth/get_room_token"),
                                           QStringLiteral("room_id=800100&name=Demo&session_id=$demoSession"));
        ASSERT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), 0) << "token " << i;
        asked.append(answer.value(QStringLiteral("room_token")).toString());
    }
    for (const RightCase& c : kActorsInUse) {
        SCOPED_TRACE(std::string(c.who) + " asks " + c.path + "?" + c.query);
        EXPECT_EQ(retFrom(addressOf(QString::fromLatin1(c.who)), QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
    }
    EXPECT_TRUE(livesOf(QStringLiteral("800200"), m_values.value(QStringLiteral("hostToken"))).contains(m_values.value(QStringLiteral("hostLive"))));
    // The account holds 256: the join token its client uses (read above) and its latest 255;
    // its older ones, and its sign-in token no request carried, made room. Of the others none
    // went.
    const auto works = [&](const QString& token) {
        return retFrom(kDemo, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=") + token);
    };
    EXPECT_EQ(works(asked.last()), 0);
    EXPECT_EQ(works(asked[4200 - 255]), 0);
    EXPECT_EQ(works(asked[4200 - 256]), 10004);
    EXPECT_EQ(service->tokenCount(), before - 2 + 256) << "the demo user's sign-in and join tokens were his own";
}

// 6,200 guest tokens from 50 addresses, each address asking one each 100 ms and each token making
// a request its room lets it make (so that it is in use), push out none of the tokens in use: an
// address holds at most 64, its own oldest making room.
TEST_F(ServiceRights, AFloodOfTokensThatEachActPushesOutNoneInUse)
{
    const Limits limits;
    ASSERT_EQ(limits.maxTokensPerAddress, 64);
    setUpActors();
    ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$openToken")), 0);
    ASSERT_EQ(retFrom(kHost, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800200&token=$hostSignInToken")), 0);
    const int before = service->tokenCount();
    int issued = 0;
    int acted = 0;
    for (int i = 0; i < 6200; ++i) {
        if (i % 50 == 0)
            advance(100);
        const QString from = QStringLiteral("10.3.%1.1").arg(i % 50);
        const QString token = askFrom(from, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve"))
                                  .value(QStringLiteral("room_token")).toString();
        issued += !token.isEmpty();
        acted += retFrom(from, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=") + token) == 0;
    }
    EXPECT_EQ(issued, 6200);
    EXPECT_EQ(acted, 6200);
    EXPECT_EQ(service->tokenCount(), before + 50 * 64);
    for (const RightCase& c : kActorsInUse) {
        SCOPED_TRACE(std::string(c.who) + " asks " + c.path + "?" + c.query);
        EXPECT_EQ(retFrom(addressOf(QString::fromLatin1(c.who)), QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
    }
    EXPECT_TRUE(livesOf(QStringLiteral("800200"), m_values.value(QStringLiteral("hostToken"))).contains(m_values.value(QStringLiteral("hostLive"))));
}

// Guests from 64 loopback addresses (every local program has millions of them) each take 64
// tokens and use each once, 4,096 in all, as many as every place there is: the guests' tokens
// hold at most 3,584 of the places together, so the 512 others stay the accounts'. An account
// not signed in before still signs in, and another through the service's socket from yet another
// address, and a signed-in user asks a token with his session; the guests' tokens in use stay. A
// guest from an address without a token there is refused (10006) until guests' tokens stop being
// in use, as no guest's token in use is pushed out for another guest.
TEST_F(ServiceRights, AGuestFloodFromManyAddressesLeavesTheAccountsTheirPlaces)
{
    const Limits limits;
    ASSERT_EQ(limits.maxTokens, 4096);
    ASSERT_EQ(limits.maxGuestTokens, 3584);
    ASSERT_EQ(limits.maxTokensPerAddress, 64);
    // Two guests in use: one that acted in its open room, one admitted to 800200 by its password.
    roomTokenFrom(kOpenGuest, QStringLiteral("openToken"), QStringLiteral("800100"));
    ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$openToken")), 0);
    roomTokenFrom(kPassGuest, QStringLiteral("passwordToken"), QStringLiteral("800200"));
    ASSERT_EQ(retFrom(kPassGuest, QStringLiteral("room/room_pass_validate"),
                      QStringLiteral("room_id=800200&token=$passwordToken&password=") + kBoardDigest), 0);
    QMap<int, int> answers;
    for (int a = 0; a < 64; ++a) {
        const QString from = QStringLiteral("127.9.%1.1").arg(a);
        for (int i = 0; i < 64; ++i) {
            const QJsonObject answer = askFrom(from, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve"));
            const int ret = answer.value(QStringLiteral("ret")).toInt(-1);
            ++answers[ret];
            if (ret == 0)
                retFrom(from, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=") + answer.value(QStringLiteral("room_token")).toString());
        }
    }
    EXPECT_EQ(answers.value(0) + answers.value(10006), 64 * 64);
    EXPECT_GT(answers.value(10006), 0) << "the addresses that came last found the guests' places taken";
    EXPECT_EQ(service->tokenCount(), 3584);

    signInFrom(QStringLiteral("127.9.200.1"), QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    EXPECT_EQ(rawSignIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"), 0x7f09c901), 0) << "from 127.9.201.1";
    EXPECT_EQ(retFrom(QStringLiteral("127.9.200.1"), QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Demo&session_id=$demoSession")), 0);
    EXPECT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$openToken")), 0);
    EXPECT_EQ(retFrom(kPassGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800200&token=$passwordToken")), 0);
    EXPECT_EQ(retFrom(QStringLiteral("127.9.202.1"), QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Ann")), 10006);
    // Once the guests' tokens are no longer in use, a guest is given one again.
    advance(limits.tokenIdleMs);
    EXPECT_EQ(retFrom(QStringLiteral("127.9.202.1"), QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Ann")), 0);
}

// A guest's token shown with a session becomes the account's and counts among its 256: one
// signed-in user tying 300 tokens, asked one after another from his address, holds 256, his own
// that no request carried and then his oldest making room. Else an account could carry guests'
// tokens over into the accounts' places without end, and take them all.
TEST_F(ServiceRights, TokensTiedToASessionCountAmongTheAccountsOwn)
{
    ASSERT_EQ(Limits().maxTokensPerAccount, 256);
    signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    QStringList tied;
    for (int i = 0; i < 300; ++i) {
        advance(Limits().tokenIntervalMs);
        const QString token = roomTokenFrom(kDemo, QStringLiteral("token"), QStringLiteral("800100"));
        ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/get_room_params"),
                          QStringLiteral("room_id=800100&check_have_host=true&session_id=$demoSession&token=$token")), 0) << i;
        tied.append(token);
    }
    EXPECT_EQ(service->tokenCount(), 256);
    EXPECT_EQ(retFrom(kDemo, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$demoSignInToken")), 10004)
        << "the sign-in's token, which no request carried, went first";
    const auto works = [&](const QString& token) {
        return retFrom(kDemo, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=") + token);
    };
    EXPECT_EQ(works(tied.last()), 0);
    EXPECT_EQ(works(tied[300 - 256]), 0);
    EXPECT_EQ(works(tied[300 - 257]), 10004) << "his oldest made room";
}

// One room's lives and calls push out none of another room's: 257 lives and 1,025 calls made in
// 800100 (where users may live and invite) by its owner, or by a guest, leave the host's live in
// 800200 running and his call there with its status and callee. A room holds at most 16 lives
// and 64 calls; the maker's own oldest make room (for the owner, any of his room's), a guest never
// ends the owner's live nor replaces his call.
TEST_F(ServiceRights, OneRoomsLivesAndCallsPushOutNoneOfAnotherRooms)
{
    const Limits limits;
    ASSERT_EQ(limits.maxCreatedLives, 256);
    ASSERT_EQ(limits.maxLivesPerRoom, 16);
    ASSERT_EQ(limits.maxCalls, 1024);
    ASSERT_EQ(limits.maxCallsPerRoom, 64);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_have_liver"), true);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_invite_device_on"), true);
    setUpActors();
    ASSERT_EQ(retFrom(kHost, QStringLiteral("room/invite_device"),
                      QStringLiteral("access_token=$hostToken&room_id=800200&user_id=h&call_id=h-1&addr=sip:h@b.example")), 0);
    ASSERT_TRUE(service->setCallStatus(QStringLiteral("h-1"), 1));
    // The owner of 800100 has a live and a joined call in his room before a guest floods it.
    const QString ownerLive = liveId(askFrom(kDemo, QStringLiteral("live/createUserLive"),
                                             QStringLiteral("accessToken=$demoSignInToken&room_id=800100&creator_id=1001&liver_name=800100")));
    ASSERT_FALSE(ownerLive.isEmpty());
    ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/invite_device"),
                      QStringLiteral("access_token=$demoSignInToken&room_id=800100&user_id=o&call_id=o-1&addr=sip:o@b.example")), 0);
    ASSERT_TRUE(service->setCallStatus(QStringLiteral("o-1"), 1));

    const auto callOf = [&](const QString& from, const QString& query) {
        const QJsonObject answer = askFrom(from, QStringLiteral("room/get_invite_status"), query);
        return std::make_tuple(answer.value(QStringLiteral("ret")).toInt(-1), answer.value(QStringLiteral("status")).toInt(-1),
                               answer.value(QStringLiteral("user_id")).toString());
    };
    struct Maker {
        const char* name;
        QString from;
        const char* token;
        bool owner;
    };
    const Maker makers[] = {{"a guest of 800100", kOpenGuest, "openToken", false},
                            {"the owner of 800100", kDemo, "demoSignInToken", true}};
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.name);
        const QString token = m_values.value(QString::fromLatin1(maker.token));
        int lives = 0;
        int calls = 0;
        for (int i = 0; i < 257; ++i)
            lives += retFrom(maker.from, QStringLiteral("live/createUserLive"),
                             QStringLiteral("accessToken=%1&room_id=800100&creator_id=9&liver_name=800100").arg(token)) == 0;
        for (int i = 0; i < 1025; ++i)
            calls += retFrom(maker.from, QStringLiteral("room/invite_device"),
                             QStringLiteral("access_token=%1&room_id=800100&user_id=m&call_id=%2-%3&addr=sip:m@b.example")
                                 .arg(token, QLatin1String(maker.token)).arg(i)) == 0;
        EXPECT_EQ(lives, 257);
        EXPECT_EQ(calls, 1025);
        // A guest holds its share of the room's (beside the owner's); the owner all of it.
        EXPECT_EQ(livesOf(QStringLiteral("800100"), token).size(), maker.owner ? 16 : 1 + 4);
        EXPECT_TRUE(livesOf(QStringLiteral("800200"), m_values.value(QStringLiteral("hostToken"))).contains(m_values.value(QStringLiteral("hostLive"))));
        EXPECT_EQ(callOf(kHost, QStringLiteral("session_id=$hostSession&room_id=800200&call_id=h-1")), std::make_tuple(0, 1, QStringLiteral("h")));
        // The guest's flood left the owner's live and call in his own room; his own flood then
        // made room with them as with any of his room's.
        EXPECT_EQ(livesOf(QStringLiteral("800100"), token).contains(ownerLive), !maker.owner);
        EXPECT_EQ(callOf(kDemo, QStringLiteral("session_id=$demoSession&room_id=800100&call_id=o-1&token=$demoSignInToken")),
                  maker.owner ? std::make_tuple(0, 2, QString()) : std::make_tuple(0, 1, QStringLiteral("o")));
    }
    EXPECT_EQ(service->createdLiveCount(), 1 + 16) << "the host's in 800200 and 800100's sixteen";
}

// A guest of 800100 floods its room with lives while the owner's runs: the owner's stays, and the
// guest holds at most 4 of the room's 16, its own oldest making room. Other guests (each by its
// own token, all from one address) take the rest; once the room holds 16, a guest that has none
// there is refused rather than end another's.
TEST_F(ServiceRights, AGuestNeverEndsAnothersLiveToMakeRoom)
{
    ASSERT_EQ(Limits().maxLivesPerRoom, 16);
    ASSERT_EQ(Limits().maxLivesPerMaker, 4);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_have_liver"), true);
    setUpActors();
    const QString ownerLive = liveId(askFrom(kDemo, QStringLiteral("live/createUserLive"),
                                             QStringLiteral("accessToken=$demoSignInToken&room_id=800100&creator_id=1001&liver_name=800100")));
    ASSERT_FALSE(ownerLive.isEmpty());
    QStringList flood;
    for (int i = 0; i < 40; ++i) {
        const QJsonObject answer = askFrom(kOpenGuest, QStringLiteral("live/createUserLive"),
                                           QStringLiteral("accessToken=$openToken&room_id=800100&creator_id=9&liver_name=800100"));
        ASSERT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), 0) << "live " << i;
        flood.append(liveId(answer));
    }
    QStringList lives = livesOf(QStringLiteral("800100"), m_values.value(QStringLiteral("openToken")));
    EXPECT_EQ(lives, QStringList({ownerLive}) + flood.mid(36)) << "the owner's and the guest's latest four";
    // Three more guests make their four, the last of them three: the room holds 16.
    for (int g = 0; g < 3; ++g) {
        const QString token = roomTokenFrom(kStranger, QStringLiteral("other%1").arg(g), QStringLiteral("800100"));
        for (int i = 0; i < (g < 2 ? 4 : 3); ++i)
            EXPECT_EQ(retFrom(kStranger, QStringLiteral("live/createUserLive"),
                              QStringLiteral("accessToken=%1&room_id=800100&creator_id=9&liver_name=800100").arg(token)), 0)
                << "guest " << g << ", live " << i;
    }
    lives = livesOf(QStringLiteral("800100"), m_values.value(QStringLiteral("openToken")));
    EXPECT_EQ(lives.size(), 16);
    const QString last = roomTokenFrom(kStranger, QStringLiteral("last"), QStringLiteral("800100"));
    EXPECT_EQ(retFrom(kStranger, QStringLiteral("live/createUserLive"),
                      QStringLiteral("accessToken=$last&room_id=800100&creator_id=9&liver_name=800100")), 10006);
    EXPECT_EQ(livesOf(QStringLiteral("800100"), last), lives);
}

// In a room whose users may invite, one guest's token places 100 calls: it holds 16 of the room's
// 64, its own oldest making room (a call of it that failed first), and three more guests still
// place their 16 each; then the room is full, and a fifth guest is refused rather than push out
// another's ringing call.
TEST_F(ServiceRights, OneCallerHoldsOnlyItsShareOfARoomsCalls)
{
    ASSERT_EQ(Limits().maxCallsPerRoom, 64);
    ASSERT_EQ(Limits().maxCallsPerMaker, 16);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_invite_device_on"), true);
    setUpActors();
    const auto place = [&](const QString& token, const QString& callId) {
        return retFrom(kStranger, QStringLiteral("room/invite_device"),
                       QStringLiteral("access_token=%1&room_id=800100&user_id=u&call_id=%2&addr=sip:u@b.example").arg(token, callId));
    };
    const auto status = [&](const QString& token, const QString& callId) {
        return askFrom(kStranger, QStringLiteral("room/get_invite_status"),
                       QStringLiteral("session_id=&room_id=800100&call_id=%1&token=%2").arg(callId, token))
            .value(QStringLiteral("status")).toInt(-1);
    };
    const QString first = roomTokenFrom(kStranger, QStringLiteral("first"), QStringLiteral("800100"));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(place(first, QStringLiteral("f-%1").arg(i)), 0) << "call " << i;
        if (i == 1) {
            ASSERT_TRUE(service->setCallStatus(QStringLiteral("f-1"), 2));
        }
        if (i == 16) {
            EXPECT_EQ(status(first, QStringLiteral("f-0")), 0) << "the failed call made room, not the oldest";
        }
    }
    EXPECT_EQ(service->callCount(), 16);
    EXPECT_EQ(status(first, QStringLiteral("f-0")), 2) << "gone: a call the service does not know has failed";
    EXPECT_EQ(status(first, QStringLiteral("f-84")), 0);
    for (int g = 0; g < 3; ++g) {
        const QString token = roomTokenFrom(kStranger, QStringLiteral("other%1").arg(g), QStringLiteral("800100"));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(place(token, QStringLiteral("o%1-%2").arg(g).arg(i)), 0) << "guest " << g << ", call " << i;
    }
    EXPECT_EQ(service->callCount(), 64);
    const QString fifth = roomTokenFrom(kStranger, QStringLiteral("fifth"), QStringLiteral("800100"));
    EXPECT_EQ(place(fifth, QStringLiteral("v-0")), 10006);
    EXPECT_EQ(service->callCount(), 64);
    EXPECT_EQ(status(first, QStringLiteral("f-99")), 0);
}

// In a room whose users may invite, a meeting's host (host@, 1002) places a call, then four guests
// fill the room's other 63 places (the last guest's own oldest making room at the 64th). The
// owner (demo, 1001) still places 70 calls: each of the first 63 pushes out a user's call, one
// that failed first, then the oldest, the first guest's sixteen before the second's, never the
// other host's; then his own oldest make room. Users are refused again once the room holds the hosts' calls alone, and the other host
// then makes room with his own.
TEST_F(ServiceRights, AHostsCallsFindRoomAmongTheUsersCallsOfAFullRoom)
{
    ASSERT_EQ(Limits().maxCallsPerRoom, 64);
    ASSERT_EQ(Limits().maxCallsPerMaker, 16);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_invite_device_on"), true);
    setMeetingHost(QStringLiteral("800100"), QStringLiteral("1002"));
    setUpActors();
    const auto place = [&](const QString& from, const QString& token, const QString& callId) {
        return retFrom(from, QStringLiteral("room/invite_device"),
                       QStringLiteral("access_token=%1&room_id=800100&user_id=u&call_id=%2&addr=sip:u@b.example").arg(token, callId));
    };
    // Whether the call still rings, as its caller reads it (a call the service no longer keeps has failed).
    const auto rings = [&](const QString& token, const QString& callId) {
        return askFrom(kStranger, QStringLiteral("room/get_invite_status"),
                       QStringLiteral("session_id=&room_id=800100&call_id=%1&token=%2").arg(callId, token))
                   .value(QStringLiteral("status")).toInt(-1) == 0;
    };
    const QString coHost = m_values.value(QStringLiteral("hostSignInToken"));
    const QString owner = m_values.value(QStringLiteral("demoSignInToken"));
    ASSERT_EQ(place(kHost, coHost, QStringLiteral("c-0")), 0);
    QStringList guests;
    for (int g = 0; g < 4; ++g) {
        guests.append(roomTokenFrom(kStranger, QStringLiteral("guest%1").arg(g), QStringLiteral("800100")));
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(place(kStranger, guests[g], QStringLiteral("g%1-%2").arg(g).arg(i)), 0) << "guest " << g << ", call " << i;
    }
    ASSERT_EQ(service->callCount(), 64);
    ASSERT_FALSE(rings(guests[3], QStringLiteral("g3-0"))) << "the last guest's own oldest made room";
    const QString fifth = roomTokenFrom(kStranger, QStringLiteral("fifth"), QStringLiteral("800100"));
    ASSERT_EQ(place(kStranger, fifth, QStringLiteral("v-0")), 10006);
    ASSERT_TRUE(service->setCallStatus(QStringLiteral("g0-5"), 2));

    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(place(kDemo, owner, QStringLiteral("h-%1").arg(i)), 0) << "the owner's call " << i;
        if (i == 0) {
            EXPECT_TRUE(rings(guests[0], QStringLiteral("g0-0"))) << "the failed call went before the users' ringing ones";
        }
        if (i == 15) {
            EXPECT_FALSE(rings(guests[0], QStringLiteral("g0-15"))) << "the first guest's sixteen went first";
            EXPECT_TRUE(rings(guests[1], QStringLiteral("g1-0")));
            EXPECT_TRUE(rings(owner, QStringLiteral("h-0"))) << "the owner's own stay while users' may go";
        }
    }
    EXPECT_EQ(service->callCount(), 64);
    EXPECT_TRUE(rings(coHost, QStringLiteral("c-0"))) << "the other host's call stays";
    for (int g = 0; g < 4; ++g)
        EXPECT_FALSE(rings(guests[g], QStringLiteral("g%1-15").arg(g))) << "guest " << g;
    EXPECT_FALSE(rings(owner, QStringLiteral("h-6"))) << "past the users' calls, the owner's own oldest made room";
    EXPECT_TRUE(rings(owner, QStringLiteral("h-7")));
    EXPECT_TRUE(rings(owner, QStringLiteral("h-69")));
    EXPECT_EQ(place(kStranger, fifth, QStringLiteral("v-1")), 10006) << "a user pushes out no host's call";
    // The other host's next call finds room too, with his own: the owner's are another host's.
    EXPECT_EQ(place(kHost, coHost, QStringLiteral("c-1")), 0);
    EXPECT_FALSE(rings(coHost, QStringLiteral("c-0")));
    EXPECT_TRUE(rings(owner, QStringLiteral("h-7")));
}

// A host (the owner of 800100, demo) finds room for a live or a call unless every place he may
// take holds what is not his to push out. The service's 256 lives all made elsewhere by others
// (host@ in the 17 rooms he owns) refuse his live, 10006; a user's live in his room then makes
// room. The service's 1,024 calls all ringing in other rooms refuse his call; one of them failed
// then makes room. His room's 64 calls all another host's (host@ as a host of its meeting) refuse
// it too; one of them failed then makes room.
TEST_F(ServiceRights, AHostIsRefusedOnlyWhereEveryPlaceHoldsAnothersHeMayNotPushOut)
{
    ASSERT_EQ(Limits().maxCreatedLives, 256);
    ASSERT_EQ(Limits().maxLivesPerRoom, 16);
    ASSERT_EQ(Limits().maxCalls, 1024);
    ASSERT_EQ(Limits().maxCallsPerRoom, 64);
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_have_liver"), true);
    setMeetingHost(QStringLiteral("800100"), QStringLiteral("1002"));
    // Sixteen rooms more of host@ (1002), 810000 to 810015.
    {
        QJsonObject data = service->data();
        QJsonArray rooms = data.value(QStringLiteral("rooms")).toArray();
        QJsonObject room = rooms.at(1).toObject();
        ASSERT_EQ(room.value(QStringLiteral("owner_id")).toString(), QStringLiteral("1002"));
        for (int i = 0; i < 16; ++i) {
            room.insert(QStringLiteral("room_id"), QString::number(810000 + i));
            rooms.append(room);
        }
        data.insert(QStringLiteral("rooms"), rooms);
        ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson())) << service->loadError().toStdString();
        service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);
    }
    setUpActors();
    const auto makeLive = [&](const QString& from, const QString& token, const QString& room) {
        return askFrom(from, QStringLiteral("live/createUserLive"),
                       QStringLiteral("accessToken=%1&room_id=%2&creator_id=9&liver_name=%2").arg(token, room));
    };
    const auto place = [&](const QString& from, const QString& token, const QString& room, const QString& callId) {
        return retFrom(from, QStringLiteral("room/invite_device"),
                       QStringLiteral("access_token=%1&room_id=%2&user_id=u&call_id=%3&addr=sip:u@b.example").arg(token, room, callId));
    };
    const QString coHost = m_values.value(QStringLiteral("hostSignInToken"));
    const QString owner = m_values.value(QStringLiteral("demoSignInToken"));

    // Lives: host@'s one in 800200, fifteen more there and sixteen in each of 810000 to 810014.
    ASSERT_EQ(service->createdLiveCount(), 1);
    QStringList coHostLives;
    for (int i = 0; i < 255; ++i) {
        const QString room = i < 15 ? QStringLiteral("800200") : QString::number(810000 + (i - 15) / 16);
        coHostLives.append(liveId(makeLive(kHost, coHost, room)));
        ASSERT_FALSE(coHostLives.last().isEmpty()) << "live " << i;
    }
    ASSERT_EQ(service->createdLiveCount(), 256);
    EXPECT_EQ(makeLive(kDemo, owner, QStringLiteral("800100")).value(QStringLiteral("ret")).toInt(-1), 10006)
        << "every live is another's in another room";
    ASSERT_EQ(retFrom(kHost, QStringLiteral("live/destroyLive"), QStringLiteral("room_id=800200&liver_id=%1&token=%2").arg(coHostLives.first(), coHost)),
              0);
    const QString userLive = liveId(makeLive(kOpenGuest, m_values.value(QStringLiteral("openToken")), QStringLiteral("800100")));
    ASSERT_FALSE(userLive.isEmpty());
    ASSERT_EQ(service->createdLiveCount(), 256);
    const QString ownerLive = liveId(makeLive(kDemo, owner, QStringLiteral("800100")));
    EXPECT_FALSE(ownerLive.isEmpty()) << "a user's live in his room made room";
    EXPECT_EQ(livesOf(QStringLiteral("800100"), owner), QStringList({ownerLive}));
    EXPECT_EQ(service->createdLiveCount(), 256);

    // Calls: host@ fills 810000 to 810015, 64 each, all ringing.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(place(kHost, coHost, QString::number(810000 + i / 64), QStringLiteral("c-%1").arg(i)), 0) << "call " << i;
    ASSERT_EQ(service->callCount(), 1024);
    EXPECT_EQ(place(kDemo, owner, QStringLiteral("800100"), QStringLiteral("o-0")), 10006) << "every call rings for another in another room";
    ASSERT_TRUE(service->setCallStatus(QStringLiteral("c-700"), 2));
    EXPECT_EQ(place(kDemo, owner, QStringLiteral("800100"), QStringLiteral("o-1")), 0) << "a failed call made room";
    EXPECT_EQ(service->callAddress(QStringLiteral("c-700")), QString());
    EXPECT_EQ(service->callCount(), 1024);

    // Once those have lapsed, host@ as a host of 800100 fills its 64 places.
    advance(Limits().callLifetimeMs);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(place(kHost, coHost, QStringLiteral("800100"), QStringLiteral("r-%1").arg(i)), 0) << "call " << i;
    ASSERT_EQ(service->callCount(), 64);
    EXPECT_EQ(place(kDemo, owner, QStringLiteral("800100"), QStringLiteral("o-2")), 10006) << "every call of his room is another host's";
    ASSERT_TRUE(service->setCallStatus(QStringLiteral("r-9"), 2));
    EXPECT_EQ(place(kDemo, owner, QStringLiteral("800100"), QStringLiteral("o-3")), 0) << "a failed call made room";
    EXPECT_EQ(service->callAddress(QStringLiteral("r-9")), QString());
    EXPECT_EQ(service->callCount(), 64);
}

// A token once tied to a room stays that room's. It is tied as it is asked for a room, or on the
// app road (asked for none) by the first room it is shown with through a request that ties: the
// room's parameters, the password check, an invitation's status. Shown with another password room
// afterwards through each of those, it is not admitted there even with that room's password (the
// password check says so, 10005), and its own room still admits it.
TEST_F(ServiceRights, ATokenTiedToARoomStaysTiedToIt)
{
    addPasswordRoom(QStringLiteral("800300"), QStringLiteral("other77"));
    const auto keys = certificateKeys();
    const QString access = keys.first;
    const QString secret = keys.second;
    ASSERT_FALSE(access.isEmpty());
    struct Tie {
        const char* name;
        const char* path;
        const char* query;  // @R the room, @P its password's digest, @T the token
    };
    const Tie ties[] = {
        {"the room's parameters", "room/get_room_params", "room_id=@R&check_have_host=true&token=@T"},
        {"the password check", "room/room_pass_validate", "room_id=@R&token=@T&password=@P"},
        {"an invitation's status", "room/get_invite_status", "session_id=&room_id=@R&call_id=none&token=@T"},
    };
    const QMap<QString, QString> digests{{QStringLiteral("800200"), kBoardDigest}, {QStringLiteral("800300"), md5Hex(QStringLiteral("other77"))}};
    const auto show = [&](const Tie& tie, const QString& token, const QString& room) {
        QString query = QString::fromLatin1(tie.query);
        query.replace(QStringLiteral("@R"), room).replace(QStringLiteral("@P"), digests.value(room)).replace(QStringLiteral("@T"), token);
        return retFrom(kGuest, QString::fromLatin1(tie.path), query);
    };
    // The ways a token comes to be 800200's: asked for it, or an app token shown first with it.
    std::vector<std::pair<std::string, std::function<QString()>>> firsts;
    firsts.emplace_back("asked for 800200", [&] { return roomTokenFrom(kGuest, QStringLiteral("t"), QStringLiteral("800200")); });
    for (const Tie& tie : ties)
        firsts.emplace_back(std::string("an app token shown first through ") + tie.name, [&, tie] {
            const QString token = askFrom(kGuest, QStringLiteral("/sdkapi/v2/app/get_token"),
                                          QStringLiteral("access_key=%1&secret_key=%2").arg(access, secret))
                                      .value(QStringLiteral("token")).toString();
            EXPECT_EQ(show(tie, token, QStringLiteral("800200")), 0);
            return token;
        });
    for (const auto& first : firsts) {
        for (const Tie& move : ties) {
            SCOPED_TRACE(first.first + ", then shown with 800300 through " + move.name);
            const QString token = first.second();
            ASSERT_FALSE(token.isEmpty());
            EXPECT_EQ(show(move, token, QStringLiteral("800300")), QByteArray(move.path) == ties[1].path ? 10005 : 0);
            // 800300's password, right, admits it to nothing.
            EXPECT_EQ(show(ties[1], token, QStringLiteral("800300")), 10005);
            EXPECT_EQ(retFrom(kGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800300&token=") + token), 10005);
            // 800200's admits it there, and the site's devices are judged by 800200.
            EXPECT_EQ(show(ties[1], token, QStringLiteral("800200")), 0);
            EXPECT_EQ(retFrom(kGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800200&token=") + token), 0);
            EXPECT_EQ(retFrom(kGuest, QStringLiteral("device/search_outgoing_devices"), QStringLiteral("site_id=1&proto_type=0&token=") + token), 0);
        }
    }
}

// A guest's client asks the room's parameters with the token it was just given (its way in), and
// that is the use that shows the token in use: 32 addresses asking 64 guest tokens each (2,048,
// every place of the tokens that showed nothing) push it out no more than a token that acted.
// A token asked for a password room that has not been shown its password proves nothing so.
TEST_F(ServiceRights, AGuestsTokenUsedAsItsClientUsesItIsNotPushedOutByAskers)
{
    ASSERT_EQ(Limits().maxUnprovenTokens, 2048);
    roomTokenFrom(kOpenGuest, QStringLiteral("openToken"), QStringLiteral("800100"));
    ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800100&check_have_host=true&token=$openToken")), 0);
    roomTokenFrom(kGuest, QStringLiteral("guestToken"), QStringLiteral("800200"));
    ASSERT_EQ(retFrom(kGuest, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800200&check_have_host=true&token=$guestToken")), 0);
    int issued = 0;
    for (int a = 0; a < 32; ++a)
        for (int i = 0; i < 64; ++i)
            issued += retFrom(QStringLiteral("10.11.0.%1").arg(a), QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve")) == 0;
    EXPECT_EQ(issued, 32 * 64);
    EXPECT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=$openToken")), 0);
    EXPECT_EQ(retFrom(kOpenGuest, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800100&check_have_host=true&token=$openToken")), 0);
    EXPECT_EQ(service->tokenCount(), 1 + 2048) << "the guest's at 800200's door made room among those that showed nothing";
}

// A token stays the room's it was asked for, also where the other room is open: with a second open
// room, 800300, whose users may live and invite, a guest's token of 800100 neither makes a live nor
// calls nor reads the lives there, and a token of 800200 that was never admitted reads none of
// them either. A token of 800300 does all of it there, and the tokens do in their own rooms what
// those let them.
TEST_F(ServiceRights, AGuestTokenOfOneOpenRoomIsAStrangerInAnother)
{
    addOpenRoom(QStringLiteral("800300"));
    setUpActors();
    roomTokenFrom(kStranger, QStringLiteral("thirdToken"), QStringLiteral("800300"));
    const RightCase cases[] = {
        {"openGuest", "live/createUserLive", "accessToken=$openToken&room_id=800300&creator_id=9&liver_name=800300", 10005},
        {"openGuest", "live/getLiveByRoomId", "room_id=800300&token=$openToken", 10005},
        {"openGuest", "room/invite_device", "access_token=$openToken&room_id=800300&user_id=u&call_id=x-1&addr=sip:u@b.example", 10005},
        {"openGuest", "device/invite_outgoing_device", "site_id=1&device_id=1&room_id=800300&access_token=$openToken", 10005},
        {"guest", "live/getLiveByRoomId", "room_id=800300&token=$guestToken", 10005},
        {"guest", "live/createUserLive", "accessToken=$guestToken&room_id=800300&creator_id=9&liver_name=800300", 10005},
        {"stranger", "live/createUserLive", "accessToken=$thirdToken&room_id=800300&creator_id=9&liver_name=800300", 0},
        {"stranger", "live/getLiveByRoomId", "room_id=800300&token=$thirdToken", 0},
        {"stranger", "room/invite_device", "access_token=$thirdToken&room_id=800300&user_id=u&call_id=x-2&addr=sip:u@b.example", 0},
        {"openGuest", "live/getLiveByRoomId", "room_id=800100&token=$openToken", 0},
        {"guest", "live/getLiveByRoomId", "room_id=800200&token=$guestToken", 10005},
        {"passGuest", "live/getLiveByRoomId", "room_id=800200&token=$passwordToken", 0},
        {"passGuest", "live/getLiveByRoomId", "room_id=800300&token=$passwordToken", 10005},
    };
    for (const RightCase& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " asks " + c.path + "?" + c.query);
        EXPECT_EQ(retFrom(addressOf(QString::fromLatin1(c.who)), QString::fromLatin1(c.path), QString::fromLatin1(c.query)), c.ret);
    }
    EXPECT_EQ(livesOf(QStringLiteral("800300"), m_values.value(QStringLiteral("thirdToken"))).size(), 1);
}

// Where every place of a token is taken by another address's tokens in use, a newcomer's token
// (a guest's from elsewhere, or a signed-in account's) is refused (10006) and pushes out none of
// them: each still acts.
TEST_F(ServiceRights, AFullStoreOfAnothersTokensInUseRefusesANewcomer)
{
    setLimits([](Limits& l) { l.maxTokens = 4; });
    QStringList held;
    for (int i = 0; i < 4; ++i) {
        held.append(roomTokenFrom(kOpenGuest, QStringLiteral("held"), QStringLiteral("800100")));
        ASSERT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=") + held.last()), 0);
    }
    ASSERT_EQ(service->tokenCount(), 4);
    struct Newcomer {
        const char* name;
        std::function<int()> ask;
    };
    const Newcomer newcomers[] = {
        {"a guest from another address",
         [&] { return retFrom(kStranger, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800100&name=Eve")); }},
        {"a guest asking with the room's password",
         [&] { return retFrom(kStranger, QStringLiteral("auth/get_room_token"), QStringLiteral("room_id=800200&name=Eve&password=") + kBoardDigest); }},
        {"a signed-in account", [&] { return answerSignIn(kDemo, QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")).isEmpty() ? 10006 : 0; }},
    };
    for (const Newcomer& n : newcomers) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.ask(), 10006);
        for (const QString& token : held)
            EXPECT_EQ(retFrom(kOpenGuest, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800100&token=") + token), 0);
    }
}

// The keys of the certificate exchange are their address's: 1,024 certificate requests of others,
// from 64 addresses (16 each, every place there is), push out none of a client's between its
// certificate request and its app token. One address holds 16, its own oldest making room (also
// where the store is full); an address with none there still gets one, the oldest key of an
// address holding the most making room, and so do 300 more newcomers: the client's one key stays.
TEST_F(ServiceRights, OthersCertificateRequestsPushOutNoClientsKey)
{
    ASSERT_EQ(Limits().maxIssuedKeys, 1024);
    ASSERT_EQ(Limits().maxIssuedKeysPerAddress, 16);
    const auto keys = certificateKeys();
    ASSERT_FALSE(keys.first.isEmpty());
    int issued = 0;
    for (int a = 0; a < 64; ++a)
        for (int i = 0; i < 16; ++i)
            issued += certificateFrom(QStringLiteral("10.13.0.%1").arg(a)) == 0;
    // 1,023 places were free: the 64th address's last request took the place of its own first key.
    EXPECT_EQ(issued, 1024);
    EXPECT_EQ(service->issuedKeyCount(), 1024);
    EXPECT_EQ(certificateFrom(QStringLiteral("10.13.1.0")), 0) << "an address with no key there";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(certificateFrom(QStringLiteral("10.13.0.0")), 0) << "an address past its share, its own oldest going";
    EXPECT_EQ(service->issuedKeyCount(), 1024);
    int newcomers = 0;
    for (int a = 0; a < 300; ++a)
        newcomers += certificateFrom(QStringLiteral("10.13.2.%1").arg(a)) == 0;
    EXPECT_EQ(newcomers, 300);
    EXPECT_EQ(service->issuedKeyCount(), 1024);
    const QJsonObject token = askFrom(QStringLiteral("127.0.0.1"), QStringLiteral("/sdkapi/v2/app/get_token"),
                                      QStringLiteral("access_key=%1&secret_key=%2").arg(keys.first, keys.second));
    EXPECT_EQ(token.value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_FALSE(token.value(QStringLiteral("token")).toString().isEmpty());
}

// Keys asked from 1,023 addresses, one each, and then a client's (every place taken, each by an
// address holding one): 300 newcomers from addresses with none still get theirs, each pushing out
// the oldest of the addresses holding as many as it will, one, and the client's key, the newest
// of those, stays for its app token.
TEST_F(ServiceRights, AFloodOfAddressesWithOneKeyEachKeepsNoNewcomerOut)
{
    ASSERT_EQ(Limits().maxIssuedKeys, 1024);
    ASSERT_FALSE(certificateKeys().first.isEmpty()) << "the exchange whose request the flood sends again";
    int issued = 0;
    for (int a = 0; a < 1023; ++a)
        issued += certificateFrom(QStringLiteral("10.14.%1.%2").arg(a / 256).arg(a % 256)) == 0;
    // Beside the first exchange's key, the flood took every other place.
    EXPECT_EQ(issued, 1023);
    EXPECT_EQ(service->issuedKeyCount(), 1024);
    const auto keys = certificateKeys();
    ASSERT_FALSE(keys.first.isEmpty()) << "the client's key, its address's own first making room";
    EXPECT_EQ(service->issuedKeyCount(), 1024);
    int newcomers = 0;
    for (int a = 0; a < 300; ++a)
        newcomers += certificateFrom(QStringLiteral("10.15.%1.%2").arg(a / 256).arg(a % 256)) == 0;
    EXPECT_EQ(newcomers, 300);
    EXPECT_EQ(service->issuedKeyCount(), 1024);
    const QJsonObject token = askFrom(QStringLiteral("127.0.0.1"), QStringLiteral("/sdkapi/v2/app/get_token"),
                                      QStringLiteral("access_key=%1&secret_key=%2").arg(keys.first, keys.second));
    EXPECT_EQ(token.value(QStringLiteral("ret")).toInt(-1), 0);
}
