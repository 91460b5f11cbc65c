// The local meeting service against hostile and careless peers: what it keeps stays bounded,
// idle and slow connections are closed, bad framing and oversized requests are refused at once
// while other clients are served, and its sessions, tokens and keys lapse. Who may do what is
// test_service_rights.cpp; the slowing of wrong guesses test_service_guesses.cpp.
#include "LocalServiceSupport.h"

#include <sys/resource.h>

#include <cstdio>

#include <QFile>
#include <QJsonArray>
#include <QMap>

#include "test_util.h"

namespace {

// The process's resident size in KiB, from the kernel's view of it.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

}  // namespace


TEST_F(LocalService, MemoryStaysFlatOverAThousandLargeRequests)
{
    // Each request is a sign-in whose encrypted field fills the body limit: before the change every
    // one of them was kept for good and its field decrypted block by block.
    const Limits limits = service->limits();
    const QByteArray field = QUrl::toPercentEncoding(QString::fromLatin1(
        QByteArray(limits.maxBodyBytes * 3 / 5, 'x').toBase64()));
    const QByteArray form = "email=" + field + "&password=";
    ASSERT_LE(form.size(), limits.maxBodyBytes);
    ASSERT_GT(form.size(), limits.maxBodyBytes * 3 / 4);
    const QByteArray request = postRequest(QStringLiteral("/ovk2api/v1/auth/login"), form);

    // Wrong sign-ins all; their slowing down is another rule's matter (and would make this wait).
    setLimits([](Limits& l) {
        l.guessDelayMs = 0;
        l.targetGuessesPerSecond = 1000 * 1000;
    });
    // A first round lets the allocator settle; then a thousand more must not grow the process.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ask(request).status, 200);
    const qint64 before = residentKiB();
    for (int i = 0; i < 1000; ++i) {
        const RawAnswer answer = ask(request);
        ASSERT_EQ(answer.status, 200) << "request " << i;
        ASSERT_EQ(answer.json().value(QStringLiteral("ret")).toInt(), 10101) << "request " << i;
    }
    const qint64 after = residentKiB();
    std::printf("resident size over 1000 requests of %d bytes: %lld KiB -> %lld KiB\n", int(request.size()),
                static_cast<long long>(before), static_cast<long long>(after));

    EXPECT_EQ(service->requests().size(), limits.keptRequests);
    EXPECT_EQ(service->decryptedBlocks(), 0) << "oversized fields are refused before decryption";
    EXPECT_EQ(service->openConnections(), 0);
    // Keeping them would have taken over 60 MiB; the kept window holds at most 4 MiB.
    ASSERT_GT(before, 0);
    if (testutil::kAddressSanitizer) {
        std::printf("[  SKIPPED ] the resident size: AddressSanitizer holds freed memory back in quarantine\n");
        return;
    }
    EXPECT_LT(after - before, 16 * 1024) << "KiB grown";
}

TEST_F(LocalService, KeepsOnlyTheLatestRequests)
{
    setLimits([](Limits& l) { l.keptRequests = 3; });
    for (int i = 0; i < 7; ++i)
        getRet(QStringLiteral("/ovk2api/v1/room/get_invite_types"), params({{"token", QString::number(i)}}));
    const auto kept = service->requests();
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept.first().query.value(0).second, QStringLiteral("4"));
    EXPECT_EQ(kept.last().query.value(0).second, QStringLiteral("6"));

    setLimits([](Limits& l) { l.keptRequests = 0; });
    EXPECT_TRUE(service->requests().isEmpty());
    int seen = 0;
    QObject context;
    QObject::connect(service.get(), &meetingservice::MeetingService::requestReceived, &context, [&] { ++seen; });
    getRet(QStringLiteral("/ovk2api/v1/room/get_invite_types"));
    EXPECT_TRUE(service->requests().isEmpty());
    EXPECT_EQ(seen, 1) << "requests are still announced";
}

// A connection has its request time (10 s) for its whole request: sending now and then does not
// buy more. Past it the peer is told 408, and has its linger time (2 s) to read it.
TEST_F(LocalService, IdleAndSlowConnectionsAreToldAndClosed)
{
    const Limits limits = service->limits();
    ASSERT_EQ(limits.requestTimeoutMs, 10 * 1000);
    ASSERT_EQ(limits.lingerMs, 2 * 1000);
    RawPeer idle(service->serverPort());
    RawPeer slow(service->serverPort());
    ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 2; }));
    ASSERT_TRUE(slow.send("GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\n"));

    advance(10 * 1000 - 1);
    service->closeLapsedConnections();
    ASSERT_TRUE(slow.send("Host: 127.0.0.1\r\n"));
    EXPECT_EQ(service->refusedConnections(), 0);
    advance(1);
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 2);
    EXPECT_EQ(idle.read().status, 408);
    EXPECT_EQ(slow.read().status, 408);
    advance(2 * 1000);
    service->closeLapsedConnections();
    EXPECT_EQ(service->openConnections(), 0);
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(slow.waitClosed());

    // Service goes on for the next one.
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/room/get_invite_types")), 0);
}

// Past the limit of connections being read, the peer slow the longest makes room, but never one
// within its grace (2 s). A newcomer that finds all of them young waits a moment (1 s) for its
// request or a place, and is told 503 when none has come. A peer made to go is told 503 too;
// nobody is closed in silence.
TEST_F(LocalService, PastTheLimitTheSlowestPastItsGraceMakesRoomAndNobodyIsLeftInSilence)
{
    setLimits([](Limits& l) {
        l.maxConnections = 4;
        l.headTimeoutMs = 60 * 1000;  // the early end of slow heads while places run short is another test's
    });
    ASSERT_EQ(service->limits().graceMs, 2 * 1000);
    ASSERT_EQ(service->limits().newcomerWaitMs, 1000);
    std::vector<std::unique_ptr<RawPeer>> peers;
    const auto connectOne = [&] {
        const int before = service->openConnections();
        peers.push_back(std::make_unique<RawPeer>(service->serverPort()));
        return pumpUntil([&] { return service->openConnections() == before + 1; });
    };
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(connectOne()) << "peer " << i;
    // All within their grace: the two past the limit wait their moment, then are told so.
    advance(999);
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 0) << "within their moment";
    advance(1);
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 2);
    EXPECT_EQ(peers[4]->read().status, 503);
    EXPECT_EQ(peers[5]->read().status, 503);

    // 1 s on, a newcomer still finds all four young and waits; its moment is over as the first
    // two pass their grace: the one slow the longest makes room for it.
    ASSERT_TRUE(connectOne());
    advance(500);
    ASSERT_TRUE(peers[2]->send("GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\n"));
    advance(499);
    service->closeLapsedConnections();
    EXPECT_EQ(peers[6]->statusSoFar(), 0);
    advance(1);
    service->closeLapsedConnections();
    EXPECT_EQ(peers[0]->read().status, 503) << "the one slow the longest";
    // Past the grace of the second, a newcomer makes it go at once.
    ASSERT_TRUE(connectOne());
    EXPECT_EQ(peers[1]->read().status, 503);
    // The newest are served, the one that waited too.
    for (const size_t i : {size_t(7), size_t(6)}) {
        ASSERT_TRUE(peers[i]->send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
        EXPECT_EQ(peers[i]->read().status, 200) << "peer " << i;
    }
    ASSERT_TRUE(peers[2]->send("Host: x\r\n\r\n"));
    EXPECT_EQ(peers[2]->read().status, 200);
    // The refused are closed after their linger time.
    advance(2 * 1000);
    service->closeLapsedConnections();
    for (int i : {0, 1, 4, 5})
        EXPECT_TRUE(peers[size_t(i)]->waitClosed()) << "peer " << i;
}

// Under a flood of new connections a client's request can arrive while the service is still
// accepting others: its connection must not be taken for a silent one. Here the service accepts
// all of them at once, the client's first, before it reads any.
TEST_F(LocalService, ARequestThatCameDuringAFloodOfConnectionsIsAnswered)
{
    setLimits([](Limits& l) { l.maxConnections = 4; });
    RawPeer client(service->serverPort());
    ASSERT_TRUE(client.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(std::make_unique<RawPeer>(service->serverPort()));
    EXPECT_EQ(client.read().status, 200);
    // The silent ones past the limit, all within their grace, wait their moment for a request,
    // then are told so.
    ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 8; }));
    EXPECT_EQ(service->refusedConnections(), 0);
    advance(service->limits().newcomerWaitMs);
    service->closeLapsedConnections();
    int refused = 0;
    for (auto& peer : silent)
        refused += peer->read(50).status == 503;
    EXPECT_EQ(refused, 4) << "three fill the places beside the client, and one the client's once it was served";
    EXPECT_EQ(service->refusedConnections(), 4);
}

// The same when connections run short and the service is late to look: a request that has come
// but is not read yet when the head time has passed is answered; the peers without a head are
// told 503.
TEST_F(LocalService, ARequestThatCameLateInTheHeadTimeIsAnswered)
{
    setLimits([](Limits& l) { l.maxConnections = 8; });  // short from 4 open
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<RawPeer>(service->serverPort()));
    RawPeer client(service->serverPort());
    ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 4; }));
    // Sent, but the service does not run before it looks at its connections.
    ASSERT_TRUE(client.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
    advance(service->limits().headTimeoutMs);
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 3);
    EXPECT_EQ(client.read().status, 200);
    for (auto& peer : silent)
        EXPECT_EQ(peer->read().status, 503);
}

// Past the limit, the peers without a head go first, then one whose body has not come whole
// within its grace (a client's body comes with its head).
TEST_F(LocalService, AtTheLimitPeersWithoutAHeadMakeRoomBeforeARequestUnderWay)
{
    setLimits([](Limits& l) { l.maxConnections = 4; });
    const QByteArray form = "a=b";
    const QByteArray post = postRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"), form);
    // The first peer has sent its head and is still sending its body; the others send nothing.
    RawPeer underWay(service->serverPort());
    ASSERT_TRUE(underWay.send(post.left(post.size() - form.size())));
    ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 1; }));
    std::vector<std::unique_ptr<RawPeer>> idle;
    const auto connectIdle = [&] {
        const int before = service->openConnections();
        idle.push_back(std::make_unique<RawPeer>(service->serverPort()));
        return pumpUntil([&] { return service->openConnections() == before + 1; });
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(connectIdle()) << "idle peer " << i;
    // Past their grace, each newcomer makes the idle peer that has waited longest go, never the
    // one under way, even when it is older.
    advance(service->limits().graceMs);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connectIdle()) << "idle peer " << i + 3;
        EXPECT_EQ(idle[size_t(i)]->read().status, 503) << "idle peer " << i;
    }
    // With none of them left past its grace, the one under way is: its body is slow.
    ASSERT_TRUE(connectIdle());
    EXPECT_EQ(underWay.read().status, 503) << "its body did not come within its grace";
    ASSERT_TRUE(connectIdle());
    advance(service->limits().newcomerWaitMs);
    service->closeLapsedConnections();
    EXPECT_EQ(idle.back()->read(50).status, 503) << "the others are within their grace";

    // A whole request whose answer is still on its way keeps its connection through the crowd.
    service->setFailure(QStringLiteral("/ovk2api/v1/room/get_invite_types"), meetingservice::FailRule::delay(300));
    RawPeer answering(service->serverPort());
    ASSERT_TRUE(answering.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
    ASSERT_TRUE(pumpUntil([&] { return service->requests().size() == 1; }));
    advance(service->limits().graceMs);
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::make_unique<RawPeer>(service->serverPort()));
    EXPECT_EQ(answering.read().status, 200);
    service->clearFailures();

    // A client among a crowd of idle peers that fills every place is still answered, each time:
    // its request is read as it is accepted.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        idle.push_back(std::make_unique<RawPeer>(service->serverPort()));
        EXPECT_EQ(ask(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))).status, 200);
    }
}

TEST_F(LocalService, WhileConnectionsRunShortPeersWithoutAHeadGoAfterTheHeadTime)
{
    setLimits([](Limits& l) { l.maxConnections = 8; });  // short from 4 open
    const Limits limits = service->limits();
    const QByteArray form = "a=b";
    const QByteArray post = postRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"), form);
    std::vector<std::unique_ptr<RawPeer>> early;
    for (int i = 0; i < 3; ++i)
        early.push_back(std::make_unique<RawPeer>(service->serverPort()));
    ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 3; }));
    // With places to spare the head time does not count.
    advance(limits.headTimeoutMs);
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 0);

    // One more without a head and one with its head: now they run short.
    RawPeer late(service->serverPort());
    RawPeer underWay(service->serverPort());
    ASSERT_TRUE(underWay.send(post.left(post.size() - form.size())));
    ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 5; }));
    advance(limits.headTimeoutMs - 1);
    service->closeLapsedConnections();
    EXPECT_EQ(service->refusedConnections(), 3) << "the early peers went, the late one and the one under way stay";
    for (auto& peer : early)
        EXPECT_EQ(peer->read().status, 503);
    advance(1);
    service->closeLapsedConnections();
    EXPECT_EQ(service->openConnections() - service->refusedConnections(), 2) << "no longer short: the late peer keeps its request time";
    ASSERT_TRUE(underWay.send(form));
    EXPECT_EQ(underWay.read().status, 200);
}

// Raises the process's descriptor limit to what a flood of n peers needs (each is two sockets,
// the peer's and the service's); false when the system allows fewer.
bool descriptorsFor(int n)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlim_t wanted = rlim_t(2 * n + 256);
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A flood of slow peers against the service's 256 places and 2 s of grace, in ten rounds: each
// round 2.5 s on, 20 more slow peers, then a client who connects and sends its head 200 ms later
// while 300 more slow peers come (more than there are places). Whatever kind the slow peers are
// (silent, sending their head a byte a round, or a whole head and then their body a byte a
// round), the client is answered every round (10 of 10), and every slow peer is told why it goes
// (503, or 408 at its request time), none is closed in silence. The grace and the rounds run on
// the service's clock, which the test moves, so the machine's speed does not enter; each wait for
// the machine (an accept, an answer) is bounded at 5 s, against a hang only.
TEST_F(LocalService, UnderAFloodOfSlowPeersAClientWhoseHeadComesWithinItsGraceIsAnswered)
{
    const Limits limits = service->limits();
    ASSERT_EQ(limits.maxConnections, 256);
    ASSERT_EQ(limits.graceMs, 2 * 1000);
    const int kRounds = 10;
    const int kBefore = 20;
    const int kAfter = 300;
    const int kPeers = 256 + kRounds * (kBefore + kAfter);
    if (!descriptorsFor(kPeers + 64))
        GTEST_SKIP() << "the system allows too few open files for " << kPeers << " peers";
    struct Kind {
        const char* name;
        QByteArray atConnect;  // sent as the peer connects
        QByteArray trickle;    // then one more byte of it each round
    };
    const QByteArray slowHead = "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nX-Slow: ";
    const Kind kinds[] = {
        {"slow peers send nothing", {}, {}},
        {"slow peers send a byte of their head each round", {}, slowHead},
        {"slow peers send a whole head, then a byte of their body each round",
         "POST /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", QByteArray(1000, 'b')},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<std::unique_ptr<RawPeer>> slow;
        std::vector<int> told;
        std::vector<int> sent;
        const auto sendNext = [&](size_t i) {
            if (sent[i] < kind.trickle.size())
                slow[i]->send(kind.trickle.mid(sent[i]++, 1));
        };
        const auto connectSlow = [&](int n) {
            for (int i = 0; i < n; ++i) {
                const quint64 before = service->acceptedConnections();
                slow.push_back(std::make_unique<RawPeer>(service->serverPort()));
                told.push_back(0);
                sent.push_back(0);
                ASSERT_TRUE(pumpUntil([&] { return service->acceptedConnections() > before; }));
                if (!kind.atConnect.isEmpty())
                    slow.back()->send(kind.atConnect);
                sendNext(slow.size() - 1);
            }
        };
        // Reads what the slow peers were told so far.
        const auto look = [&] {
            for (size_t i = 0; i < slow.size(); ++i)
                if (told[i] == 0)
                    told[i] = slow[i]->statusSoFar();
        };
        connectSlow(256);
        int answered = 0;
        for (int round = 0; round < kRounds; ++round) {
            advance(2500);
            for (size_t i = 0; i < slow.size(); ++i)
                if (told[i] == 0)
                    sendNext(i);
            connectSlow(kBefore);
            RawPeer client(service->serverPort());
            connectSlow(kAfter);
            advance(200);
            ASSERT_TRUE(client.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
            answered += client.read().status == 200;
            look();
        }
        std::printf("%s: %d slow peers, %d places, grace %d ms: the client answered %d of %d rounds\n", kind.name,
                    int(slow.size()), limits.maxConnections, limits.graceMs, answered, kRounds);
        EXPECT_EQ(answered, kRounds);
        // The slow peers still held are told at their request time.
        advance(limits.requestTimeoutMs);
        service->closeLapsedConnections();
        QMap<int, int> statuses;
        for (size_t i = 0; i < slow.size(); ++i) {
            if (told[i] == 0)
                told[i] = slow[i]->read().status;
            ++statuses[told[i]];
        }
        EXPECT_EQ(statuses.value(503) + statuses.value(408), int(slow.size())) << "slow peers closed without being told: "
                                                                              << statuses.value(0);
        slow.clear();
        advance(limits.lingerMs);
        service->closeLapsedConnections();
        ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 0; }));
    }
}

// A burst of 800 clients that connect before they send, against 256 places and 256 waiting
// newcomers, all within their grace and their moment (the test's clock stands still): the first
// 256 take the places, the next 256 wait for their requests and are served as they come, the
// other 288 are told 503 at once; none is left in silence.
TEST_F(LocalService, ABurstOfClientsBeyondThePlacesIsToldSoNotLeftInSilence)
{
    ASSERT_EQ(service->limits().maxConnections, 256);
    ASSERT_EQ(service->limits().maxWaitingConnections, 256);
    const int kClients = 800;
    if (!descriptorsFor(kClients + 64))
        GTEST_SKIP() << "the system allows too few open files for " << kClients << " clients";
    std::vector<std::unique_ptr<RawPeer>> clients;
    for (int i = 0; i < kClients; ++i) {
        const quint64 before = service->acceptedConnections();
        clients.push_back(std::make_unique<RawPeer>(service->serverPort()));
        ASSERT_TRUE(pumpUntil([&] { return service->acceptedConnections() > before; })) << "client " << i;
    }
    QMap<int, int> statuses;
    for (auto& client : clients) {
        client->send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types")));
        ++statuses[client->read().status];
    }
    std::printf("a burst of %d clients against 256 places and 256 waiting: %d served, %d told 503, %d left in silence\n",
                kClients, statuses.value(200), statuses.value(503), statuses.value(0));
    EXPECT_EQ(statuses.value(200), 512);
    EXPECT_EQ(statuses.value(503), kClients - 512);
    EXPECT_EQ(statuses.value(0), 0);
}

struct FramingCase {
    const char* name;
    QByteArray request;
    int status;
};

TEST_F(LocalService, BadFramingIsRefusedAtOnceWhileOthersAreServed)
{
    const Limits limits = service->limits();
    // A peer that started a request and stalls holds its connection meanwhile.
    RawPeer stalled(service->serverPort());
    ASSERT_TRUE(stalled.send("GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 1"));

    const QByteArray get = "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\n";
    const QByteArray post = "POST /ovk2api/v1/room/get_invite_types HTTP/1.1\r\n";
    // A head of n bytes, its blank line included.
    const auto headOf = [&](int n) { return get + "X-Fill: " + QByteArray(n - get.size() - 12, 'f') + "\r\n\r\n"; };
    const auto postOf = [&](int n) { return post + "Content-Length: " + QByteArray::number(n) + "\r\n\r\n" + QByteArray(n, 'b'); };
    const FramingCase cases[] = {
        {"sound request", get + "Host: x\r\n\r\n", 200},
        {"sound post with its length", post + "Content-Length: 3\r\n\r\nabc", 200},
        {"length of twenty digits", post + "Content-Length: 99999999999999999999\r\n\r\n", 400},
        {"length of twelve digits", post + "Content-Length: 000000000003\r\n\r\nabc", 200},
        {"length of thirteen digits", post + "Content-Length: 0000000000003\r\n\r\nabc", 400},
        {"length not a number", post + "Content-Length: abc\r\n\r\n", 400},
        {"negative length", post + "Content-Length: -5\r\n\r\n", 400},
        {"signed length", post + "Content-Length: +5\r\n\r\nabcde", 400},
        {"empty length", post + "Content-Length: \r\n\r\n", 400},
        {"two numbers in one length", post + "Content-Length: 1 1\r\n\r\na", 400},
        {"duplicate length, same value", post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na", 400},
        {"duplicate length, other value", post + "Content-Length: 1\r\ncontent-length: 2\r\n\r\nab", 400},
        {"NUL in the target", bytes("GET /ovk2api/v1/room/get_invite_types\0x HTTP/1.1\r\n\r\n"), 400},
        {"control character in the target", "GET /ovk2api/v1/room/\x01get_invite_types HTTP/1.1\r\n\r\n", 400},
        {"byte above ASCII in the target", "GET /ovk2api/v1/room/\xe4 HTTP/1.1\r\n\r\n", 400},
        {"target not a path", "GET ovk2api/v1/room/get_invite_types HTTP/1.1\r\n\r\n", 400},
        {"space in the target", "GET /ovk2api/v1 /room HTTP/1.1\r\n\r\n", 400},
        {"unknown protocol", "GET /ovk2api/v1/room/get_invite_types HTTP/9.9\r\n\r\n", 400},
        {"bare line feed", "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\nHost: x\r\n\r\n", 400},
        {"field without a colon", get + "Host x\r\n\r\n", 400},
        {"folded field", get + "Host: x\r\n  y\r\n\r\n", 400},
        {"space before the colon", get + "Host : x\r\n\r\n", 400},
        {"control character in a field", get + "Host: x\x01y\r\n\r\n", 400},
        {"NUL in a field", get + bytes("Host: x\0y\r\n\r\n"), 400},
        {"coded body", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
        {"body at the limit", postOf(limits.maxBodyBytes), 200},
        {"body over the limit", post + "Content-Length: " + QByteArray::number(limits.maxBodyBytes + 1) + "\r\n\r\n", 413},
        {"huge body announced", post + "Content-Length: 900000000000\r\n\r\n", 413},
        {"head over the limit", get + "X-Fill: " + QByteArray(limits.maxHeaderBytes, 'f'), 431},
        {"whole head at the limit", headOf(limits.maxHeaderBytes), 200},
        {"whole head one past the limit", headOf(limits.maxHeaderBytes + 1), 431},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusals come before any body is sent: the announced bodies above never arrive.
        RawPeer peer(service->serverPort());
        ASSERT_TRUE(peer.send(c.request));
        EXPECT_EQ(peer.read().status, c.status);
        // Only the sound requests reach the service's handling.
        EXPECT_EQ(service->requests().isEmpty() ? std::string() : service->requests().last().path.toStdString(),
                  c.status == 200 ? std::string("/ovk2api/v1/room/get_invite_types") : std::string());
        service->clearRequests();
    }

    // The client is served while the stalled peer still waits, and while a refused peer keeps
    // sending the body it announced.
    RawPeer flooding(service->serverPort());
    ASSERT_TRUE(flooding.send(post + "Content-Length: 900000000\r\n\r\n"));
    EXPECT_EQ(flooding.read().status, 413);
    ASSERT_TRUE(flooding.send(QByteArray(256 * 1024, 'b')));
    auto answer = await(&CHttpHandle::sig_get_invite_types, [&] { emit sender.sig_getInviteTypes(url); });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::get<0>(*answer));
    EXPECT_EQ(std::get<1>(*answer).data.size(), 3);
    EXPECT_GE(service->openConnections(), 1);

    // The stalled peer is told so at its request time; a refused peer has its linger time to
    // read the refusal, then it is closed.
    advance(limits.requestTimeoutMs);
    service->closeLapsedConnections();
    EXPECT_EQ(stalled.read().status, 408);
    advance(limits.lingerMs);
    service->closeLapsedConnections();
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_TRUE(flooding.waitClosed());
    EXPECT_EQ(service->openConnections(), 0);
}

TEST_F(LocalService, EncryptedFieldsOverTheBlockLimitAreNotDecrypted)
{
    // A sound sign-in decrypts its two one-block fields.
    ASSERT_EQ(signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234")).ret, 0);
    const qint64 afterSignIn = service->decryptedBlocks();
    EXPECT_EQ(afterSignIn, 2);

    // Fields of many blocks, valid Base64 of cipher-sized pieces, are refused by their size.
    const int blocks = service->limits().maxFieldBlocks + 1;
    const QByteArray cipher = RsaCrypt::publicEncryptBytes("x", s_serviceKeys.publicSpki).repeated(blocks);
    const QByteArray field = QUrl::toPercentEncoding(QString::fromLatin1(cipher.toBase64()));
    RawAnswer login = ask(postRequest(QStringLiteral("/ovk2api/v1/auth/login"), "email=" + field + "&password=" + field));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.json().value(QStringLiteral("ret")).toInt(), 10101);
    RawAnswer certificate = ask(postRequest(QStringLiteral("/ovk2api/v1/certificate/get"), "data=" + field));
    ASSERT_EQ(certificate.status, 200);
    EXPECT_EQ(certificate.json().value(QStringLiteral("ret")).toInt(), 10201);
    EXPECT_EQ(service->decryptedBlocks(), afterSignIn);

    // At the limit they are still read.
    const QByteArray atLimit = QUrl::toPercentEncoding(QString::fromLatin1(
        RsaCrypt::publicEncryptBytes("x", s_serviceKeys.publicSpki).repeated(blocks - 1).toBase64()));
    ASSERT_EQ(ask(postRequest(QStringLiteral("/ovk2api/v1/certificate/get"), "data=" + atLimit)).status, 200);
    EXPECT_EQ(service->decryptedBlocks(), afterSignIn + blocks - 1);
}

struct RoomTokenCase {
    const char* name;
    const char* room;
    QString password;   // query value, or empty for none
    QString session;    // query value, or empty for none
    int ret;
};

// The token is given without a password (the client asks it before it knows of one; what it
// opens is test_service_rights.cpp), but a wrong password or a lapsed session that comes with the
// request is refused.
TEST_F(LocalService, RoomTokenRefusesAWrongPasswordOrALapsedSession)
{
    // Wrong passwords slow the next guesses down; that is another test's matter.
    setLimits([](Limits& l) {
        l.guessDelayMs = 0;
        l.targetGuessesPerSecond = 1000 * 1000;
    });
    const LoginRespond owner = signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    const LoginRespond other = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(owner.ret, 0);
    ASSERT_EQ(other.ret, 0);
    const RoomTokenCase cases[] = {
        {"open room, nothing given", "800100", QString(), QString(), 0},
        {"password room, nothing given", "800200", QString(), QString(), 0},
        {"wrong password", "800200", md5Hex(QStringLiteral("guess")), QString(), 10103},
        {"password not as its digest", "800200", QStringLiteral("board42"), QString(), 10103},
        {"right password", "800200", md5Hex(QStringLiteral("board42")), QString(), 0},
        {"owner's session", "800200", QString(), owner.session_id, 0},
        {"another user's session", "800200", QString(), other.session_id, 0},
        {"unknown session", "800200", QString(), QStringLiteral("feedfeed"), 10004},
        {"right password and an unknown session", "800200", md5Hex(QStringLiteral("board42")), QStringLiteral("feedfeed"), 0},
    };
    for (const RoomTokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        meetingservice::Params query = params({{"room_id", QString::fromLatin1(c.room)}, {"name", "Ann"}});
        if (!c.password.isEmpty())
            query.append({QStringLiteral("password"), c.password});
        if (!c.session.isEmpty())
            query.append({QStringLiteral("session_id"), c.session});
        const QJsonObject answer = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), query);
        EXPECT_EQ(answer.value(QStringLiteral("ret")).toInt(-1), c.ret);
        EXPECT_EQ(answer.value(QStringLiteral("room_token")).toString().isEmpty(), c.ret != 0);
    }

    // The owner's session stops opening the room once it has lapsed.
    advance(service->limits().sessionLifetimeMs);
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/auth/get_room_token"),
                     params({{"room_id", "800200"}, {"name", "Ann"}, {"session_id", owner.session_id}})),
              10004);

    // The right password beside an unknown session makes a guest's token: it opens the room at
    // once and lapses after a guest's lifetime, as one asked without a session does.
    const QString guest = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"),
                              params({{"room_id", "800200"}, {"name", "Ann"}, {"password", md5Hex(QStringLiteral("board42"))},
                                      {"session_id", "feedfeed"}}))
                              .value(QStringLiteral("room_token")).toString();
    ASSERT_FALSE(guest.isEmpty());
    const auto readLives = [&] {
        return getRet(QStringLiteral("/ovk2api/v1/live/getLiveByRoomId"), params({{"room_id", "800200"}, {"token", guest}}));
    };
    EXPECT_EQ(readLives(), 0);
    advance(service->limits().guestTokenLifetimeMs - 1);
    EXPECT_EQ(readLives(), 0);
    advance(1);
    EXPECT_EQ(readLives(), 10004);
}

// A live ends with the token it was made with: the owner's with the session it acts for, a
// guest's (where the room lets users live) after the guest lifetime.
TEST_F(LocalService, LivesEndWithTheTokenTheyWereMadeWith)
{
    setRoomParam(QStringLiteral("800100"), QStringLiteral("is_user_have_liver"), true);

    const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(login.ret, 0);
    const QString guestToken = get(QStringLiteral("/ovk2api/v1/auth/get_room_token"), params({{"room_id", "800100"}, {"name", "Guest"}}))
                                   .value(QStringLiteral("room_token")).toString();
    ASSERT_FALSE(guestToken.isEmpty());

    const QString signedInLive = createLive(login.room_token).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    const QString guestLive = createLive(guestToken).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(signedInLive.isEmpty());
    ASSERT_FALSE(guestLive.isEmpty());
    EXPECT_EQ(livesOf(QStringLiteral("800100"), guestToken), QStringList({signedInLive, guestLive}));

    // Once the session lapses its token and the live made with it are gone; the guest's stay.
    advance(service->limits().sessionLifetimeMs);
    EXPECT_EQ(createLive(login.room_token).value(QStringLiteral("ret")).toInt(-1), 10004);
    EXPECT_EQ(livesOf(QStringLiteral("800100"), guestToken), QStringList({guestLive}));
    advance(service->limits().guestTokenLifetimeMs);
    EXPECT_EQ(createLive(guestToken).value(QStringLiteral("ret")).toInt(-1), 10004);
    EXPECT_EQ(service->createdLiveCount(), 0);
    EXPECT_EQ(service->tokenCount(), 0);
    EXPECT_TRUE(service->data().value(QStringLiteral("lives")).toArray().isEmpty());
}

TEST_F(LocalService, SessionsLiveWhileTheyAreUsed)
{
    const qint64 lifetime = service->limits().sessionLifetimeMs;
    const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(login.ret, 0);
    const auto refresh = [&] {
        return getRet(QStringLiteral("/ovk2api/v1/auth/refresh"), params({{"session_id", login.session_id}, {"room_token", login.room_token}}));
    };
    // The hourly refresh keeps it alive past its lifetime...
    for (int i = 0; i < 3; ++i) {
        advance(lifetime * 3 / 4);
        EXPECT_EQ(refresh(), 0) << "refresh " << i;
    }
    // ...and without use it lapses, everywhere a session is asked for.
    advance(lifetime);
    EXPECT_EQ(refresh(), 10004);
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/auth/single_login"), params({{"session_id", login.session_id}})), 10004);
    EXPECT_EQ(getRet(QStringLiteral("/ovk2api/v1/room/get_invited_list"), params({{"user_id", "1001"}, {"session_id", login.session_id}})), 10004);
    EXPECT_EQ(service->sessionCount(), 0);
}

TEST_F(LocalService, IssuedKeysLapse)
{
    // Named copies rather than a structured binding, which clang 14's lambdas cannot capture.
    const auto keys = certificateKeys();
    const QString access = keys.first;
    const QString secret = keys.second;
    ASSERT_FALSE(access.isEmpty());
    const auto getToken = [&] {
        return getRet(QStringLiteral("/sdkapi/v2/app/get_token"), params({{"access_key", access}, {"secret_key", secret}}));
    };
    EXPECT_EQ(getToken(), 0);
    EXPECT_EQ(getRet(QStringLiteral("/sdkapi/v2/app/get_token"), params({{"access_key", access}, {"secret_key", "wrong"}})), 10201);
    advance(service->limits().issuedKeyLifetimeMs);
    EXPECT_EQ(getToken(), 10201);
    EXPECT_EQ(service->issuedKeyCount(), 0);
}

TEST_F(LocalService, KeptStateHasACap)
{
    setLimits([](Limits& l) {
        l.maxSessions = 3;
        l.maxTokens = 5;
        l.maxIssuedKeys = 2;
        l.maxCreatedLives = 2;
    });
    QString lastToken;
    for (int i = 0; i < 6; ++i) {
        const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        ASSERT_EQ(login.ret, 0) << "sign-in " << i;
        lastToken = login.room_token;
    }
    EXPECT_EQ(service->sessionCount(), 3);
    EXPECT_LE(service->tokenCount(), 5);
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(certificateKeys().first.isEmpty()) << "exchange " << i;
    EXPECT_EQ(service->issuedKeyCount(), 2);
    QStringList made;
    for (int i = 0; i < 4; ++i)
        made.append(createLive(lastToken).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString());
    EXPECT_EQ(service->createdLiveCount(), 2);
    EXPECT_EQ(livesOf(QStringLiteral("800100"), lastToken), made.mid(2)) << "the oldest lives made way";
}

// A cap of none still lets a live be made: each new one ends the one before.
TEST_F(LocalService, ACapOfNoCreatedLivesKeepsTheLatest)
{
    setLimits([](Limits& l) { l.maxCreatedLives = 0; });
    const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
    ASSERT_EQ(login.ret, 0);
    QString latest;
    for (int i = 0; i < 3; ++i) {
        latest = createLive(login.room_token).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
        ASSERT_FALSE(latest.isEmpty()) << "live " << i;
        EXPECT_EQ(service->createdLiveCount(), 1) << "live " << i;
        EXPECT_EQ(livesOf(QStringLiteral("800100"), login.room_token), QStringList{latest}) << "live " << i;
    }
}

// A live's preview opens the service's player page: it answers with the play address, escaped.
TEST_F(LocalService, PlayerPageShowsThePlayAddressEscaped)
{
    const RawAnswer answer = ask(getRequest(QStringLiteral("/ckplayer/rtmpPlayer.html"),
                                            params({{"src", "rtmp://127.0.0.1/live/a<b>"}})));
    EXPECT_EQ(answer.status, 200);
    const QString page = QString::fromUtf8(answer.body);
    EXPECT_TRUE(page.contains("rtmp://127.0.0.1/live/a&lt;b&gt;")) << page.toStdString();
    EXPECT_FALSE(page.contains("a<b>"));
}

// The invitation link the client copies (the site + "/j?id=<room>", with the password's digest
// for a room that has one) opens a page that names the room and says how to join; it never shows
// the password, and a room the service does not know is answered 404.
TEST_F(LocalService, TheInvitationLinkOpensAPageNamingTheRoomAndHowToJoin)
{
    struct Case {
        const char* name;
        meetingservice::Params query;
        int status;
        QStringList shown;
        QStringList hidden;
    };
    const QString digest = md5Hex(QStringLiteral("board42"));
    const Case cases[] = {
        {"own room", params({{"id", "800100"}}), 200,
         {QStringLiteral("Demo room"), QStringLiteral("800100"), QStringLiteral("加入会议")},
         {QStringLiteral("会议密码")}},
        {"room with a password", params({{"id", "800200"}, {"pwd", digest}}), 200,
         {QStringLiteral("Board room"), QStringLiteral("800200"), QStringLiteral("会议密码")},
         {QStringLiteral("board42"), digest}},
        {"unknown room", params({{"id", "999999"}}), 404, {QStringLiteral("999999")}, {}},
        {"no room", {}, 404, {QStringLiteral("会议号")}, {}},
        {"markup in the id", params({{"id", "<b>1</b>"}}), 404, {QStringLiteral("&lt;b&gt;1&lt;/b&gt;")},
         {QStringLiteral("<b>1</b>")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = ask(getRequest(QStringLiteral("/j"), c.query));
        EXPECT_EQ(answer.status, c.status);
        const QString page = QString::fromUtf8(answer.body);
        for (const QString& text : c.shown)
            EXPECT_TRUE(page.contains(text)) << "missing " << text.toStdString() << " in " << page.toStdString();
        for (const QString& text : c.hidden)
            EXPECT_FALSE(page.contains(text)) << "shows " << text.toStdString();
    }
}

TEST_F(LocalService, OneAccountsSignInsNeverSignAnotherOut)
{
    setLimits([](Limits& l) {
        l.maxSessions = 4;
        l.maxSessionsPerAccount = 2;
    });
    const LoginRespond host = signIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234"));
    ASSERT_EQ(host.ret, 0);
    QStringList demo;
    for (int i = 0; i < 10; ++i) {
        const LoginRespond login = signIn(QStringLiteral("demo@talvane.test"), QStringLiteral("demo1234"));
        ASSERT_EQ(login.ret, 0) << "sign-in " << i;
        demo.append(login.session_id);
    }
    const auto refresh = [&](const QString& session) {
        return getRet(QStringLiteral("/ovk2api/v1/auth/refresh"), params({{"session_id", session}}));
    };
    EXPECT_EQ(refresh(host.session_id), 0);
    EXPECT_EQ(service->sessionCount(), 3);
    // The account's own oldest made room: its two latest live.
    EXPECT_EQ(refresh(demo[9]), 0);
    EXPECT_EQ(refresh(demo[8]), 0);
    EXPECT_EQ(refresh(demo[7]), 10004);

    // With every place taken, the account's own session makes room.
    setLimits([](Limits& l) { l.maxSessions = 3; });
    EXPECT_EQ(rawSignIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234")), 0);
    EXPECT_EQ(refresh(host.session_id), 10004);
    EXPECT_EQ(service->sessionCount(), 3);

    // Every place taken by another account: a newcomer is refused as busy, nobody is signed out.
    const qint64 lifetime = service->limits().sessionLifetimeMs;
    advance(lifetime - 1);
    EXPECT_EQ(refresh(demo[8]), 0);
    EXPECT_EQ(refresh(demo[9]), 0);
    advance(1);
    setLimits([](Limits& l) { l.maxSessions = 2; });
    EXPECT_EQ(rawSignIn(QStringLiteral("host@talvane.test"), QStringLiteral("host1234")), -503);
    EXPECT_EQ(refresh(demo[8]), 0);
    EXPECT_EQ(refresh(demo[9]), 0);
    EXPECT_EQ(service->sessionCount(), 2);
}
