// The local meeting service's connections against hostile and careless peers: idle and slow
// ones are told and closed, past the places the slowest makes room and a newcomer waits a moment
// for its request, floods of slow peers and silent ones leave clients answered and nobody closed
// in silence (also where descriptors are few), bad framing is refused at once while others are
// served, and pipelined requests are answered in order.
#include "LocalServiceSupport.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QJsonArray>
#include <QMap>

namespace {

// The descriptors the process has open now.
int openDescriptorsNow()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) - 1;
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

}  // namespace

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
    ASSERT_TRUE(peers[2]->send("Host: 127.0.0.1\r\n\r\n"));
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
    // The refusals go out as the service runs next; the seated peers are told nothing.
    const auto refused = [&] {
        int n = 0;
        for (auto& peer : silent)
            n += peer->statusSoFar() == 503;
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return refused() >= 4; })) << "only " << refused() << " were told 503";
    EXPECT_EQ(refused(), 4) << "three fill the places beside the client, and one the client's once it was served";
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
    EXPECT_EQ(idle.back()->read().status, 503) << "the others are within their grace";

    // A whole request whose answer is still on its way keeps its connection through the crowd:
    // its answer is paused until the service has taken all of the crowd.
    service->setFailure(QStringLiteral("/ovk2api/v1/room/get_invite_types"), meetingservice::FailRule::pause());
    RawPeer answering(service->serverPort());
    ASSERT_TRUE(answering.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
    ASSERT_TRUE(pumpUntil([&] { return service->pausedAnswers() == 1; }));
    advance(service->limits().graceMs);
    const quint64 acceptedBefore = service->acceptedConnections();
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::make_unique<RawPeer>(service->serverPort()));
    ASSERT_TRUE(pumpUntil([&] { return service->acceptedConnections() == acceptedBefore + 8; }));
    service->releasePausedAnswers();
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
         "POST /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n", QByteArray(1000, 'b')},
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

// The client's own HTTP stack asks while every one of the 256 places is held by a peer that sent
// a whole head and sends its body slowly. Past their grace those peers make room; within it, the
// client's request comes within its moment. Either way it is answered each time (5 of 5).
TEST_F(LocalService, TheClientIsAnsweredWhilePeersWithSlowBodiesHoldEveryPlace)
{
    const Limits limits = service->limits();
    ASSERT_EQ(limits.maxConnections, 256);
    ASSERT_EQ(limits.graceMs, 2 * 1000);
    if (!descriptorsFor(256 + 64))
        GTEST_SKIP() << "the system allows too few open files for 256 peers";
    struct Case {
        const char* name;
        qint64 sinceMs;  // the service's time since the slow peers connected
    };
    const Case cases[] = {{"slow peers past their grace", 2500}, {"slow peers within their grace", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawPeer>> slow;
        for (int i = 0; i < 256; ++i) {
            const quint64 before = service->acceptedConnections();
            slow.push_back(std::make_unique<RawPeer>(service->serverPort()));
            ASSERT_TRUE(pumpUntil([&] { return service->acceptedConnections() > before; }));
            slow.back()->send("POST /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nb");
        }
        advance(c.sinceMs);
        int answered = 0;
        for (int i = 0; i < 5; ++i) {
            const auto answer = await(&CHttpHandle::sig_get_invite_types, [&] { emit sender.sig_getInviteTypes(url); });
            answered += answer && std::get<0>(*answer);
        }
        EXPECT_EQ(answered, 5);
        slow.clear();
        advance(limits.requestTimeoutMs + limits.lingerMs);
        service->closeLapsedConnections();
        advance(limits.lingerMs);
        service->closeLapsedConnections();
        ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 0; }));
    }
}

// Under a descriptor limit of 300 for the service (fewer than its 256 places and 1,024 lingering
// refusals would take), 600 silent peers connect one after another while the service's clock
// moves 100 ms each 10 peers: the service holds no more connections than its descriptors allow and
// goes on accepting, so that every peer is told (503, or 408 at its request time) and none is left
// in silence. Also when the rest of the process takes 200 of those descriptors after the service
// started: the refused then go early, or the connections accepted first are refused.
TEST_F(LocalService, UnderADescriptorLimitEverySilentPeerIsTold)
{
    const int kPeers = 600;
    const int kLimit = 300;
    if (!descriptorsFor(kPeers + kLimit))
        GTEST_SKIP() << "the system allows too few open files";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const Limits limits = service->limits();
    struct Case {
        const char* name;
        int takenAfterStart;
    };
    const Case cases[] = {{"the service's own 300", 0}, {"200 of them taken by the rest of the process", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peers' sockets are made before the service starts: the descriptors left are its own.
        std::vector<int> peers;
        for (int i = 0; i < kPeers; ++i)
            peers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ASSERT_GE(*std::min_element(peers.begin(), peers.end()), 0);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(openDescriptorsNow() + kLimit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        service->close();
        ASSERT_TRUE(service->start());
        std::vector<int> taken;
        for (int i = 0; i < c.takenAfterStart; ++i)
            taken.push_back(::open("/dev/null", O_RDONLY));
        std::vector<int> told(size_t(kPeers), 0);
        const auto look = [&] {
            for (size_t i = 0; i < peers.size(); ++i) {
                if (told[i] != 0)
                    continue;
                char head[16] = {};
                const ssize_t n = ::recv(peers[i], head, sizeof head - 1, 0);
                if (n > 0 || n == 0)
                    told[i] = n >= 12 && QByteArray(head).startsWith("HTTP/1.1 ") ? QByteArray(head + 9, 3).toInt() : -1;
            }
            return std::count(told.begin(), told.end(), 0) == 0;
        };
        bool accepting = true;
        for (int i = 0; i < kPeers && accepting; ++i) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(service->serverPort());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_TRUE(::connect(peers[size_t(i)], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS);
            const quint64 before = service->acceptedConnections();
            accepting = pumpUntil([&] { return service->acceptedConnections() > before; });
            EXPECT_TRUE(accepting) << "peer " << i << " was not accepted";
            if (i % 10 == 9) {
                advance(100);
                service->closeLapsedConnections();
            }
        }
        advance(limits.requestTimeoutMs);
        service->closeLapsedConnections();
        pumpUntil(look);
        QMap<int, int> statuses;
        for (int status : told)
            ++statuses[status];
        std::printf("%s: %d silent peers under a limit of %d descriptors: %d told 503, %d told 408, %d closed without a "
                    "word, %d left waiting\n", c.name, kPeers, kLimit, statuses.value(503), statuses.value(408),
                    statuses.value(-1), statuses.value(0));
        EXPECT_EQ(statuses.value(503) + statuses.value(408), kPeers);
        for (int fd : taken)
            ::close(fd);
        for (int fd : peers)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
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

// The service's statuses go out with their own reason phrase, each.
TEST_F(LocalService, EachStatusGoesOutWithItsReason)
{
    const QByteArray post = "POST /ovk2api/v1/room/get_invite_types HTTP/1.1\r\n";
    struct Case {
        const char* name;
        QByteArray request;  // empty: the peer sends nothing until its request time is over
        QByteArray statusLine;
    };
    const Case cases[] = {
        {"sound request", getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types")), "HTTP/1.1 200 OK"},
        {"no such path", getRequest(QStringLiteral("/nowhere")), "HTTP/1.1 404 Not Found"},
        {"bad framing", "GET nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"body over the limit", post + "Content-Length: 900000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"coded body", post + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"method not allowed", "PUT /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"request time over", QByteArray(), "HTTP/1.1 408 Request Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(service->serverPort());
        if (c.request.isEmpty()) {
            ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == 1; }));
            advance(service->limits().requestTimeoutMs);
            service->closeLapsedConnections();
        } else {
            ASSERT_TRUE(peer.send(c.request));
        }
        const RawAnswer answer = peer.read();
        EXPECT_EQ(answer.head.left(answer.head.indexOf("\r\n")).toStdString(), c.statusLine.toStdString());
        advance(service->limits().lingerMs);
        service->closeLapsedConnections();
    }
}

// A method is its name, letter case included (HTTP's methods are case-sensitive): the service
// serves GET, HEAD (its own test has it) and POST, answers 405 with the methods it allows to another method HTTP
// defines, and 501 to a name it does not know, "get" among them; neither reaches its handling.
TEST_F(LocalService, AMethodIsServedOnlyUnderItsOwnName)
{
    struct Case {
        const char* name;
        QByteArray method;
        int status;
    };
    const Case cases[] = {
        {"GET", "GET", 200},
        {"POST", "POST", 200},
        {"get in lower case", "get", 501},
        {"Post in mixed case", "Post", 501},
        {"a name of no method", "BREW", 501},
        {"PUT", "PUT", 405},
        {"DELETE", "DELETE", 405},
        {"PATCH", "PATCH", 405},
        {"OPTIONS, a browser's preflight", "OPTIONS", 405},
        {"TRACE", "TRACE", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clearRequests();
        const RawAnswer answer =
            ask(c.method + " /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(answer.status, c.status) << answer.head.toStdString();
        EXPECT_EQ(answer.head.contains("\r\nAllow: GET, HEAD, POST\r\n") || answer.head.endsWith("\r\nAllow: GET, HEAD, POST"),
                  c.status == 405)
            << answer.head.toStdString();
        EXPECT_EQ(service->requests().size(), c.status == 200 ? 1 : 0) << "only a method served reaches the handling";
        advance(service->limits().lingerMs);
        service->closeLapsedConnections();
    }
}

// Requests a peer sends one behind another on one connection (pipelined) are each answered, in
// order, on that connection: the last answer says it closes the connection and does.
TEST_F(LocalService, PipelinedRequestsAreAnsweredInOrder)
{
    RawPeer peer(service->serverPort());
    ASSERT_TRUE(peer.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))
                          + getRequest(QStringLiteral("/j"), params({{"id", "800100"}}))
                          + postRequest(QStringLiteral("/ovk2api/v1/system/get_version"), "self_version=v3")));
    const RawAnswer types = peer.read();
    const RawAnswer page = peer.read();
    const RawAnswer version = peer.read();
    EXPECT_EQ(types.status, 200);
    EXPECT_TRUE(types.json().value(QStringLiteral("data")).isObject());
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(QString::fromUtf8(page.body).contains(QStringLiteral("Demo room")));
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.json().value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_FALSE(types.head.toLower().contains("connection: close"));
    EXPECT_FALSE(page.head.toLower().contains("connection: close"));
    EXPECT_TRUE(version.head.toLower().contains("connection: close"));
    EXPECT_TRUE(peer.waitClosed());
    QStringList paths;
    for (const auto& request : service->requests())
        paths.append(request.path);
    EXPECT_EQ(paths, QStringList({QStringLiteral("/ovk2api/v1/room/get_invite_types"), QStringLiteral("/j"),
                                  QStringLiteral("/ovk2api/v1/system/get_version")}));
}

// A request sent behind another on the same connection once that one has been read (it comes in
// a later read, while the first one's answer is on its way) is answered too, on that connection.
TEST_F(LocalService, APipelinedRequestThatComesInALaterReadIsAnswered)
{
    // The first answer is paused until the service has received the second request.
    service->setFailure(QStringLiteral("/ovk2api/v1/room/get_invite_types"), meetingservice::FailRule::pause());
    RawPeer peer(service->serverPort());
    ASSERT_TRUE(peer.send(getRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"))));
    ASSERT_TRUE(pumpUntil([&] { return service->pausedAnswers() == 1; }));
    const QByteArray second = getRequest(QStringLiteral("/ovk2api/v1/system/get_version"), params({{"self_version", "v3"}}));
    ASSERT_TRUE(peer.send(second));
    ASSERT_TRUE(pumpUntil([&] { return service->bytesBehindPendingAnswers() == second.size(); }));
    service->releasePausedAnswers();
    const RawAnswer types = peer.read();
    const RawAnswer version = peer.read();
    EXPECT_EQ(types.status, 200);
    EXPECT_FALSE(types.head.toLower().contains("connection: close"));
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.json().value(QStringLiteral("ret")).toInt(-1), 0);
    EXPECT_TRUE(version.head.toLower().contains("connection: close"));
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_EQ(service->requests().size(), 2);
}

// A peer whose body trickles in (its head whole, then a byte now and then) is slow as one without
// a head is: past its grace, a newcomer at the limit takes its place at once (the one accepted
// first goes, told 503), also where the head time never comes to refuse it. The other keeps its
// place and is answered once its body is whole.
TEST_F(LocalService, APeerWhoseBodyTricklesGivesUpItsPlaceToANewcomer)
{
    setLimits([](Limits& l) {
        l.maxConnections = 2;
        l.headTimeoutMs = 60 * 1000;
    });
    const QByteArray form = "a=bcdefg";
    const QByteArray post = postRequest(QStringLiteral("/ovk2api/v1/room/get_invite_types"), form);
    const QByteArray head = post.left(post.size() - form.size());
    std::vector<std::unique_ptr<RawPeer>> trickling;
    for (int i = 0; i < 2; ++i) {
        trickling.push_back(std::make_unique<RawPeer>(service->serverPort()));
        ASSERT_TRUE(trickling.back()->send(head + form.left(1)));
        ASSERT_TRUE(pumpUntil([&] { return service->openConnections() == i + 1; }));
    }
    advance(service->limits().graceMs);
    for (auto& peer : trickling)
        ASSERT_TRUE(peer->send(form.mid(1, 1)));
    RawPeer newcomer(service->serverPort());
    ASSERT_TRUE(newcomer.send(getRequest(QStringLiteral("/ovk2api/v1/system/get_version"), params({{"self_version", "v3"}}))));
    EXPECT_EQ(newcomer.read().status, 200);
    EXPECT_EQ(trickling[0]->read().status, 503) << "its body did not come within its grace";
    EXPECT_EQ(trickling[1]->statusSoFar(), 0);
    ASSERT_TRUE(trickling[1]->send(form.mid(2)));
    EXPECT_EQ(trickling[1]->read().status, 200);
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

    const QByteArray get = "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray post = "POST /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A head of n bytes, its blank line included.
    const auto headOf = [&](int n) { return get + "X-Fill: " + QByteArray(n - get.size() - 12, 'f') + "\r\n\r\n"; };
    const auto postOf = [&](int n) { return post + "Content-Length: " + QByteArray::number(n) + "\r\n\r\n" + QByteArray(n, 'b'); };
    const FramingCase cases[] = {
        {"sound request", get + "\r\n", 200},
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
        // Framing that can never become a head is refused as it comes, not at its request time.
        {"bare line feeds only", "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\nHost: x\n\n", 400},
        {"bare line feed, head not over", "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\n", 400},
        {"carriage return inside a line, head not over", "GET /ovk2api/v1/room/get\rx HTTP/1.1\r\n", 400},
        {"a TLS hello on the plain port", bytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"), 400},
        {"method not followed by a space", "GET/ovk2api/v1/room/get_invite_types", 400},
        {"space before the method", " GET /ovk2api/v1/room/get_invite_types", 400},
        {"field without a colon", get + "Host x\r\n\r\n", 400},
        {"folded field", get + "Host: x\r\n  y\r\n\r\n", 400},
        {"space before the colon", get + "Host : x\r\n\r\n", 400},
        {"control character in a field", get + "Host: x\x01y\r\n\r\n", 400},
        {"NUL in a field", get + bytes("Host: x\0y\r\n\r\n"), 400},
        {"coded body", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
        {"duplicate coding, same value", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
        {"duplicate coding, other value", post + "Transfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n", 400},
        {"duplicate coding beside a length", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\nabc", 400},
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
