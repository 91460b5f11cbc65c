// Who may do what at the local meeting service: one table of requests, each with who asks, what,
// and the answer expected; then the ties by which the service reads a request that carries no
// session or password as the same client's that showed one just before. The actors ask from
// addresses of their own, as the client asks (the service's answer without a socket).
#include "LocalServiceSupport.h"

#include <QMap>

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
        meetingservice::ReceivedRequest request;
        request.method = QStringLiteral("POST");
        request.path = QStringLiteral("/ovk2api/v1/auth/login");
        request.peer = from;
        request.form = meetingservice::MeetingService::decodeFormBody(signInForm(account, password));
        const QJsonObject answer = service->answerFor(request);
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
        // The owner joins his room from the lobby: the token, then the parameters with his session.
        signInFrom(kHost, QStringLiteral("host"), QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
        roomTokenFrom(kHost, QStringLiteral("hostToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kHost, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800200&check_have_host=true&session_id=$hostSession")), 0);
        // The demo user joins it from the lobby and gives its password.
        signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        roomTokenFrom(kDemo, QStringLiteral("demoToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800200&check_have_host=true&session_id=$demoSession")), 0);
        ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/room_pass_validate"), QStringLiteral("room_id=800200&password=") + kBoardDigest), 0);
        // Guests: one stops at the password prompt, one gives the password.
        roomTokenFrom(kGuest, QStringLiteral("guestToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kGuest, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800200&check_have_host=true&token=$guestToken")), 0);
        roomTokenFrom(kPassGuest, QStringLiteral("passwordToken"), QStringLiteral("800200"));
        ASSERT_EQ(retFrom(kPassGuest, QStringLiteral("room/room_pass_validate"), QStringLiteral("room_id=800200&password=") + kBoardDigest), 0);
        roomTokenFrom(kOpenGuest, QStringLiteral("openToken"), QStringLiteral("800100"));
        // The host's live, for others to try to end.
        const QJsonObject live = askFrom(kHost, QStringLiteral("live/createUserLive"),
                                         QStringLiteral("accessToken=$hostToken&room_id=800200&creator_id=1002&liver_name=800200"));
        ASSERT_EQ(live.value(QStringLiteral("ret")).toInt(-1), 0);
        m_values[QStringLiteral("hostLive")] = live.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
        m_values[QStringLiteral("boardDigest")] = kBoardDigest;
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
        // The site's devices: holders of a token.
        {"stranger", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=", 10004},
        {"guest", "device/search_outgoing_devices", "site_id=1&proto_type=0&token=$guestToken", 0},
        // Inviting a device and calling an address: the owner or a host.
        {"stranger", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=", 10004},
        {"guest", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=$guestToken", 10005},
        {"passGuest", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=$passwordToken", 10005},
        {"host", "device/invite_outgoing_device", "site_id=1&device_id=7001&room_id=800200&access_token=$hostToken", 0},
        {"stranger", "room/invite_device", "access_token=&room_id=800200&user_id=c-0&call_id=c-0&addr=sip:a@b.example", 10004},
        {"guest", "room/invite_device", "access_token=$guestToken&room_id=800200&user_id=c-1&call_id=c-1&addr=sip:a@b.example", 10005},
        {"host", "room/invite_device", "access_token=$hostToken&room_id=800200&user_id=c-2&call_id=c-2&addr=sip:a@b.example", 0},
        // A call's status: its caller's, by account or by the address it was placed from.
        {"host", "room/get_invite_status", "session_id=$hostSession&room_id=800200&call_id=c-2", 0},
        {"host", "room/get_invite_status", "session_id=&room_id=800200&call_id=c-2", 0},
        {"demo", "room/get_invite_status", "session_id=$demoSession&room_id=800200&call_id=c-2", 10005},
        {"stranger", "room/get_invite_status", "session_id=&room_id=800200&call_id=c-2", 10005},
        {"stranger", "room/get_invite_status", "session_id=feedfeed&room_id=800200&call_id=c-2", 10004},
        // The password check (its slowing down is test_service_guesses.cpp).
        {"stranger", "room/room_pass_validate", "room_id=800200&password=0123456789abcdef0123456789abcdef", 10103},
        {"stranger", "room/room_pass_validate", "room_id=800200&password=$boardDigest", 0},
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
// session: the token takes the session's account when both come from one address for one room,
// the parameters within the tie window. A request that carries a token and a session ties them
// wherever it comes from.
TEST_F(ServiceRights, AJoinTokenTakesTheSessionShownFromItsAddressRightAfter)
{
    signInFrom(kHost, QStringLiteral("host"), QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    const auto mayLive = [&](const QString& token) {
        return retFrom(kHost, QStringLiteral("live/createUserLive"),
                       QStringLiteral("accessToken=%1&room_id=800200&creator_id=1002&liver_name=800200").arg(token));
    };
    const auto showSession = [&](const QString& from, const QString& room) {
        ASSERT_EQ(retFrom(from, QStringLiteral("room/get_room_params"),
                          QStringLiteral("room_id=%1&check_have_host=true&session_id=$hostSession").arg(room)), 0);
    };
    const qint64 window = service->limits().tieWindowMs;
    ASSERT_EQ(window, 60 * 1000) << "the client asks its parameters seconds after the token";

    const QString token = roomTokenFrom(kHost, QStringLiteral("t1"), QStringLiteral("800200"));
    EXPECT_EQ(mayLive(token), 10005) << "a guest's token until the session is shown";
    showSession(kStranger, QStringLiteral("800200"));
    EXPECT_EQ(mayLive(token), 10005) << "a session shown from another address ties nothing";
    showSession(kHost, QStringLiteral("800100"));
    EXPECT_EQ(mayLive(token), 10005) << "nor one shown for another room";
    advance(window - 1);
    showSession(kHost, QStringLiteral("800200"));
    EXPECT_EQ(mayLive(token), 0);

    const QString late = roomTokenFrom(kHost, QStringLiteral("t2"), QStringLiteral("800200"));
    advance(window);
    showSession(kHost, QStringLiteral("800200"));
    EXPECT_EQ(mayLive(late), 10005) << "past the tie window";

    // The hourly refresh carries the session and the room token: that ties them from anywhere.
    ASSERT_EQ(retFrom(kStranger, QStringLiteral("auth/refresh"), QStringLiteral("session_id=$hostSession&room_token=") + late), 0);
    EXPECT_EQ(mayLive(late), 0);
    // A tied token stays with its account: another session shown with it does not take it.
    signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(retFrom(kDemo, QStringLiteral("auth/refresh"), QStringLiteral("session_id=$demoSession&room_token=") + late), 0);
    EXPECT_EQ(mayLive(late), 0);
}

// A meeting password checked from an address admits the token the same client asked just before
// (the user types the password in between) or asks right after; a token given with the right
// digest is admitted at once.
TEST_F(ServiceRights, APasswordCheckAdmitsTheTokenOfTheSameClient)
{
    const auto maySee = [&](const QString& from, const QString& token) {
        return retFrom(from, QStringLiteral("live/getLiveByRoomId"), QStringLiteral("room_id=800200&token=") + token);
    };
    const auto check = [&](const QString& from, const QString& digest) {
        return retFrom(from, QStringLiteral("room/room_pass_validate"), QStringLiteral("room_id=800200&password=") + digest);
    };
    const qint64 typing = service->limits().passwordTieMs;
    ASSERT_EQ(typing, 10 * 60 * 1000) << "ten minutes to type the password";

    const QString token = roomTokenFrom(kGuest, QStringLiteral("t1"), QStringLiteral("800200"));
    EXPECT_EQ(maySee(kGuest, token), 10005);
    EXPECT_EQ(check(kGuest, md5Hex(QStringLiteral("guess"))), 10103);
    EXPECT_EQ(maySee(kGuest, token), 10005) << "a wrong password admits nothing";
    EXPECT_EQ(check(kStranger, kBoardDigest), 0);
    EXPECT_EQ(maySee(kGuest, token), 10005) << "another address's check admits nothing";
    advance(typing - 1);
    EXPECT_EQ(check(kGuest, kBoardDigest), 0);
    EXPECT_EQ(maySee(kGuest, token), 0);

    // Past the typing time the check admits no token of before, but one asked right after.
    const QString stale = roomTokenFrom(kPassGuest, QStringLiteral("t2"), QStringLiteral("800200"));
    advance(typing);
    EXPECT_EQ(check(kPassGuest, kBoardDigest), 0);
    EXPECT_EQ(maySee(kPassGuest, stale), 10005);
    const QString after = roomTokenFrom(kPassGuest, QStringLiteral("t3"), QStringLiteral("800200"));
    EXPECT_EQ(maySee(kPassGuest, after), 0);
    advance(service->limits().tieWindowMs);
    const QString later = roomTokenFrom(kPassGuest, QStringLiteral("t4"), QStringLiteral("800200"));
    EXPECT_EQ(maySee(kPassGuest, later), 10005) << "past the tie window after the check";

    // The token asked with the digest itself.
    const QJsonObject withDigest = askFrom(kOpenGuest, QStringLiteral("auth/get_room_token"),
                                           QStringLiteral("room_id=800200&name=Ann&password=") + kBoardDigest);
    ASSERT_EQ(withDigest.value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_EQ(maySee(kOpenGuest, withDigest.value(QStringLiteral("room_token")).toString()), 0);
}

// A meeting's host who does not own its room acts there as the owner does: he locks it, makes
// and ends its lives and sees them without the meeting password.
TEST_F(ServiceRights, AMeetingsHostActsInTheRoomAsItsOwner)
{
    // The board meeting of 800200 (owned by user 1002) is hosted by the demo user, 1001.
    QJsonObject data = service->data();
    QJsonArray meetings = data.value(QStringLiteral("meetings")).toArray();
    bool hosted = false;
    for (int i = 0; i < meetings.size(); ++i) {
        QJsonObject meeting = meetings[i].toObject();
        if (meeting.value(QStringLiteral("room_id")).toString() != QLatin1String("800200"))
            continue;
        ASSERT_EQ(meeting.value(QStringLiteral("owner_id")).toVariant().toString(), QStringLiteral("1002"));
        meeting.insert(QStringLiteral("host_id"), QStringLiteral("1001"));
        meetings[i] = meeting;
        hosted = true;
    }
    ASSERT_TRUE(hosted);
    data.insert(QStringLiteral("meetings"), meetings);
    ASSERT_TRUE(service->loadData(QJsonDocument(data).toJson()));
    service->setKeys(s_serviceKeys.privatePkcs1, s_clientKeys.publicSpki);

    signInFrom(kDemo, QStringLiteral("demo"), QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    roomTokenFrom(kDemo, QStringLiteral("demoToken"), QStringLiteral("800200"));
    ASSERT_EQ(retFrom(kDemo, QStringLiteral("room/get_room_params"), QStringLiteral("room_id=800200&check_have_host=true&session_id=$demoSession")), 0);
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
