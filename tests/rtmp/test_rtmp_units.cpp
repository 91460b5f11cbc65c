// The RTMP client library's URL split, start-code test and failure paths, the session's URL
// helpers, and the name resolver's thread, results and cancelling.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "OvkAsyncResolver.h"
#include "RtmpPush.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "rtmp_session.h"
#include "rtmp_test_support.h"
#include "rtmp_url.h"
#include "srs_rtmp.h"

using rtmptest::LogLines;
using rtmptest::ResolverGate;
using rtmptest::waitFor;

namespace {

std::string threadName() {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

class RtmpUnits : public ::testing::Test {
protected:
    void SetUp() override {
        vexo::setLogParamsSink("info", [this](const std::string& l) { log.add(l); });
    }
    void TearDown() override { vexo::setLogParamsSink("none", vexo::LogSinkFunction()); }
    LogLines log;
};

}  // namespace

TEST(RtmpUrlSplit, AcceptedForms) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* app;
        const char* stream;
        const char* tcUrl;
    } cases[] = {
        {"rtmp://127.0.0.1:1936/live/key", "127.0.0.1", 1936, "live", "key", "rtmp://127.0.0.1:1936/live"},
        {"RTMP://example.org/app/a/b?x=1", "example.org", 1935, "app", "a/b?x=1", "rtmp://example.org:1935/app"},
        {"rtmp://h:65535/live", "h", 65535, "live", "", "rtmp://h:65535/live"},
        // A user part names no host and stays out of what the server is told.
        {"rtmp://pub:pa55word@127.0.0.1:1936/live/key", "127.0.0.1", 1936, "live", "key",
         "rtmp://127.0.0.1:1936/live"},
        {"rtmp://pub@example.org/app/k", "example.org", 1935, "app", "k", "rtmp://example.org:1935/app"},
    };
    for (const Case& c : cases) {
        srsrtmp::RtmpUrl u;
        ASSERT_TRUE(srsrtmp::parseRtmpUrl(c.url, &u)) << c.url;
        EXPECT_EQ(u.schema, "rtmp") << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.app, c.app) << c.url;
        EXPECT_EQ(u.stream, c.stream) << c.url;
        EXPECT_EQ(u.tcUrl, c.tcUrl) << c.url;
        EXPECT_EQ(u.vhost, c.host) << c.url;
        EXPECT_TRUE(RtmpPush::validUrl(c.url)) << c.url;
    }
    srsrtmp::RtmpUrl v;
    ASSERT_TRUE(srsrtmp::parseRtmpUrl("rtmp://h/live/s?vhost=v.example&k=1", &v));
    EXPECT_EQ(v.vhost, "v.example");
}

TEST(RtmpUrlSplit, RefusedForms) {
    for (const char* url : {"", "rtmp", "http://h/live/x", "rtmps://h/live/x", "rtmp:///live/x", "rtmp://h",
                            "rtmp://h/", "rtmp://h:0/live/x", "rtmp://h:99999/live/x", "rtmp://h:abc/live/x",
                            "rtmp://:1935/live/x", "rtmp://pub:pw@/live/x", "rtmp://pub:pw@:1935/live/x",
                            "/tmp/out.flv"}) {
        EXPECT_FALSE(srsrtmp::parseRtmpUrl(url, nullptr)) << url;
        EXPECT_FALSE(RtmpPush::validUrl(url)) << url;
        EXPECT_EQ(srs_rtmp_create(url), nullptr) << url;
    }
}

TEST(RtmpUrlSplit, LogFormHidesStreamQueryAndUser) {
    struct Case {
        const char* url;
        const char* masked;
    } cases[] = {
        {"rtmp://h:1935/live/secret?token=t", "rtmp://h:1935/live/***"},
        {"rtmp://u:pw@h/live/s", "rtmp://***@h/live/***"},
        {"rtmp://h/live", "rtmp://h/live"},
        {"rtmp://h/live?key=1", "rtmp://h/live/***"},
        {"rtmp://h?key=1", "rtmp://h?***"},
    };
    for (const Case& c : cases) EXPECT_EQ(vexo::logSafeName(c.url), c.masked) << c.url;
}

TEST(RtmpUrlSplit, SessionDiscovery) {
    struct Case {
        const char* url;
        const char* schema;
        const char* host;
        const char* port;
    } cases[] = {
        {"rtmp://10.0.0.5:1935/live/s", "rtmp", "10.0.0.5", "1935"},
        {"rtmp://example.org/live/s", "rtmp", "example.org", ""},
        {"example.org:99/live", "", "example.org", "99"},
        // The user part names no host.
        {"rtmp://pub:pa55word@127.0.0.1:1935/live/s", "rtmp", "127.0.0.1", "1935"},
        {"rtmp://pub@example.org/live/s", "rtmp", "example.org", ""},
    };
    for (const Case& c : cases) {
        std::string schema, host, port;
        RtmpPush::discovery_tc_url(c.url, schema, host, port);
        EXPECT_EQ(schema, c.schema) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST_F(RtmpUnits, SessionDiscoveryLogsNoPassword) {
    std::string schema, host, port;
    RtmpPush::discovery_tc_url("rtmp://pub:pa55word@example.org:1935/live/k3y", schema, host, port);
    EXPECT_TRUE(log.has("discovery host= "));
    EXPECT_FALSE(log.has("pa55word")) << log.joined();
    EXPECT_FALSE(log.has("k3y")) << log.joined();
}

TEST(RtmpKit, AnnexBStartCodes) {
    struct Case {
        std::vector<char> bytes;
        int starts;
        int length;
    } cases[] = {
        {{0, 0, 1, 0x65}, 1, 3}, {{0, 0, 0, 1, 0x67}, 1, 4}, {{0, 0, 0, 0, 1}, 1, 5},
        {{0, 1, 0x65}, 0, 0},    {{0, 0, 2, 1}, 0, 0},        {{1, 0, 0, 1}, 0, 0},
        {{0, 0}, 0, 0},
    };
    for (auto& c : cases) {
        int nb = 0;
        EXPECT_EQ(srs_h264_startswith_annexb(c.bytes.data(), static_cast<int>(c.bytes.size()), &nb) != 0, c.starts != 0);
        EXPECT_EQ(nb, c.length);
    }
}

TEST(RtmpKit, StepsFailCleanly) {
    // Out of order and without a connection.
    srs_rtmp_t r = srs_rtmp_create("rtmp://127.0.0.1:1/live/x");
    ASSERT_NE(r, nullptr);
    char frame[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_EQ(srs_h264_write_raw_frames(r, frame, sizeof(frame), 0, 0), SRS_ERR_STATE);
    EXPECT_EQ(srs_audio_write_raw_frame(r, 10, 3, 1, 0, frame, sizeof(frame), 0), SRS_ERR_STATE);
    EXPECT_EQ(srs_rtmp_connect_app(r), SRS_ERR_STATE);
    EXPECT_EQ(srs_rtmp_publish_stream(r), SRS_ERR_STATE);
    srs_rtmp_destroy(r);
    EXPECT_EQ(srs_rtmp_handshake(nullptr), SRS_ERR_ARG);

    // Nothing listens.
    r = srs_rtmp_create(("rtmp://127.0.0.1:" + std::to_string(rtmptest::freePort()) + "/live/x").c_str());
    EXPECT_EQ(srs_rtmp_handshake(r), SRS_ERR_CONNECT);
    srs_rtmp_destroy(r);

    // A name that does not resolve.
    r = srs_rtmp_create("rtmp://nohost.invalid/live/x");
    EXPECT_EQ(srs_rtmp_handshake(r), SRS_ERR_RESOLVE);
    srs_rtmp_destroy(r);
}

TEST(RtmpKit, SilentServerTimesOut) {
    rtmptest::SilentServer server;
    srs_rtmp_t r = srs_rtmp_create(("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/x").c_str());
    ASSERT_EQ(srs_rtmp_set_timeout(r, 200, 200), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(srs_rtmp_handshake(r), SRS_ERR_IO);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::seconds(5));  // bounded by the time limit, not the server
    EXPECT_EQ(server.accepted(), 1);
    srs_rtmp_destroy(r);
}

namespace {

std::string localUrl(int port) { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x"; }

}  // namespace

TEST(RtmpKit, StreamIdsThatAreNoStreamIdAreRefused) {
    using namespace rtmptest::amf;
    struct Case {
        double id;
        int result;
    } cases[] = {{1, 0}, {4294967295.0, 0}, {std::nan(""), SRS_ERR_PROTOCOL}, {-1, SRS_ERR_PROTOCOL},
                 {1e300, SRS_ERR_PROTOCOL}, {4294967296.0, SRS_ERR_PROTOCOL}, {2.5, SRS_ERR_PROTOCOL}};
    for (const Case& c : cases) {
        rtmptest::ScriptedServer server([&c](rtmptest::ScriptedServer& s) {
            if (!rtmptest::answerConnect(s) || s.readCommand() != "createStream") return;
            s.send(3, 20, 0, join({str("_result"), num(2), null(), num(c.id)}));
            if (s.readCommand() != "publish") return;
            s.send(5, 20, 1, join({str("onStatus"), num(0), null(),
                                   object({{"level", "status"}, {"code", "NetStream.Publish.Start"}})}));
        });
        srs_rtmp_t r = srs_rtmp_create(localUrl(server.port()).c_str());
        ASSERT_EQ(srs_rtmp_handshake(r), 0);
        ASSERT_EQ(srs_rtmp_connect_app(r), 0);
        EXPECT_EQ(srs_rtmp_publish_stream(r), c.result) << c.id;
        srs_rtmp_destroy(r);
    }
}

// A session's cancel ends each of its waits at once, well before the 5 s time limit: the
// handshake with a server that never answers, the connect command it never answers, and a
// send into a connection whose server reads nothing.
TEST(RtmpKit, ACancelEndsEveryWaitOfASessionAtOnce) {
    enum Step { kHandshake, kConnect, kSend };
    struct Case {
        const char* what;
        Step step;
    } cases[] = {{"the handshake", kHandshake}, {"the connect", kConnect}, {"a send", kSend}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<rtmptest::SilentServer> silent;
        std::unique_ptr<rtmptest::ScriptedServer> scripted;
        int port = 0;
        if (c.step == kHandshake) {
            silent = std::make_unique<rtmptest::SilentServer>();
            port = silent->port();
        } else {
            const bool publish = c.step == kSend;
            scripted = std::make_unique<rtmptest::ScriptedServer>([publish](rtmptest::ScriptedServer& s) {
                if (publish ? rtmptest::acceptPublish(s) : !s.readCommand().empty())
                    while (!s.quitting()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
            port = scripted->port();
        }
        srs_rtmp_t r = srs_rtmp_create(localUrl(port).c_str());
        constexpr int kLimitMs = 5000;
        ASSERT_EQ(srs_rtmp_set_timeout(r, kLimitMs, kLimitMs), 0);
        std::atomic<bool> cancel{false};
        srsrtmp::setCancel(r, &cancel);
        if (c.step != kHandshake) {
            ASSERT_EQ(srs_rtmp_handshake(r), 0);
        }
        if (c.step == kSend) {
            ASSERT_EQ(srs_rtmp_connect_app(r), 0);
            ASSERT_EQ(srs_rtmp_publish_stream(r), 0);
        }
        std::atomic<int64_t> endedAt{0};
        const auto t0 = std::chrono::steady_clock::now();
        auto sinceStart = [&t0] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        };
        int rc = 0;
        std::thread waiter([&] {
            if (c.step == kHandshake) {
                rc = srs_rtmp_handshake(r);
            } else if (c.step == kConnect) {
                rc = srs_rtmp_connect_app(r);
            } else {
                // Until the connection is full and a send waits for room.
                std::vector<char> frame(64 << 10, 0x21);
                for (uint32_t t = 0; rc == 0 && sinceStart() < 30000; t += 20)
                    rc = srs_audio_write_raw_frame(r, 10, 3, 1, 0, frame.data(), int(frame.size()), t);
            }
            endedAt = sinceStart();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int64_t cancelledAt = sinceStart();
        cancel = true;
        waiter.join();
        EXPECT_NE(rc, 0);
        EXPECT_GE(endedAt.load(), cancelledAt) << "it ended before the cancel";
        // Each wait's 5 s limit counts from the wait's start, after t0: an end before 5 s from
        // t0 was the cancel's, on a machine however busy.
        EXPECT_LT(endedAt.load(), kLimitMs) << "the wait ran to its limit";
        srs_rtmp_destroy(r);
    }
}

TEST(RtmpKit, AnAnswerOfMillionsOfValuesStaysSmallInMemory) {
    // A connect answer that carries an array of four million nulls: 4 MB on the wire. The
    // client runs in a child with 256 MB of address space more than it has.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto connectWithin256MB = [] {
        using namespace rtmptest::amf;
        rtmptest::ScriptedServer server([](rtmptest::ScriptedServer& s) {
            if (s.readCommand() != "connect") return;
            const uint32_t count = 4 * 1024 * 1024 - 200;
            std::vector<uint8_t> nulls{0x0A, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
                                       uint8_t(count)};
            nulls.resize(nulls.size() + count, 5);
            s.send(3, 20, 0,
                   join({str("_result"), num(1), object({{"fmsVer", "test"}}),
                         object({{"level", "status"}, {"code", "NetConnection.Connect.Success"}}), nulls}));
        });
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
        std::fclose(statm);
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(4);
        srs_rtmp_t r = srs_rtmp_create(localUrl(server.port()).c_str());
        if (srs_rtmp_handshake(r) != 0) std::_Exit(5);
        const int rc = srs_rtmp_connect_app(r);
        srs_rtmp_destroy(r);
        std::_Exit(rc == 0 ? 0 : 6);
    };
    EXPECT_EXIT(connectWithin256MB(), ::testing::ExitedWithCode(0), "");
}

TEST(RtmpKit, AnAnswerBuriedInPingsEndsAtTheTimeLimit) {
    // The server pings on and on instead of answering; every ping is answered, so no single
    // receive runs into its limit.
    constexpr int kPings = 4000;
    std::atomic<int> pings{0};
    rtmptest::ScriptedServer server([&](rtmptest::ScriptedServer& s) {
        if (s.readCommand() != "connect") return;
        for (int i = 0; i < kPings && !s.quitting(); ++i) {
            if (!s.send(2, 4, 0, {0, 6, 0, 0, uint8_t(i >> 8), uint8_t(i)})) return;
            ++pings;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    srs_rtmp_t r = srs_rtmp_create(localUrl(server.port()).c_str());
    ASSERT_EQ(srs_rtmp_set_timeout(r, 300, 300), 0);
    ASSERT_EQ(srs_rtmp_handshake(r), 0);
    EXPECT_EQ(srs_rtmp_connect_app(r), SRS_ERR_IO);
    EXPECT_LT(pings.load(), kPings) << "the step waited until the server stopped talking";
    srs_rtmp_destroy(r);
}

TEST_F(RtmpUnits, ResolverResultsArriveOnItsThread) {
    struct Result {
        std::atomic<bool> done{false};
        int error = -1;
        std::string host, ip, thread;
    } local, bad;
    auto fn = [](Result* r) {
        return [r](int error, const std::string& host, const std::string& ip) {
            r->error = error;
            r->host = host;
            r->ip = ip;
            r->thread = threadName();
            r->done = true;
        };
    };
    const int destroyed = OvkAsyncResolver::destroyedCount();
    // Both at once, each to its own function.
    CommDnsResolve::GetResolveInstance()->Start(new OvkAsyncResolver("localhost", fn(&local)));
    CommDnsResolve::GetResolveInstance()->Start(new OvkAsyncResolver("nohost.invalid", fn(&bad)));
    ASSERT_TRUE(waitFor([&] { return local.done && bad.done; }));
    EXPECT_EQ(local.error, 0);
    EXPECT_EQ(local.ip, "127.0.0.1");
    EXPECT_EQ(local.host, "localhost");
    EXPECT_EQ(local.thread, "DnsResolve");
    EXPECT_NE(bad.error, 0);
    EXPECT_EQ(bad.ip, "0.0.0.0");
    EXPECT_EQ(bad.thread, "DnsResolve");
    EXPECT_TRUE(waitFor([&] { return OvkAsyncResolver::destroyedCount() == destroyed + 2; }));
    EXPECT_TRUE(log.has("AsyncResolver url = localhost"));
    EXPECT_TRUE(log.has("OnResolveResult success localhost 127.0.0.1"));
    EXPECT_TRUE(log.has("OnResolveResult faild  "));
}

TEST_F(RtmpUnits, CancelledJobDropsItsResultAndFreesItself) {
    std::atomic<bool> called{false};
    const int destroyed = OvkAsyncResolver::destroyedCount();
    {
        ResolverGate gate;
        auto* job = new OvkAsyncResolver("localhost", [&](int, const std::string&, const std::string&) { called = true; });
        CommDnsResolve::GetResolveInstance()->Start(job);
        job->Cancel();
    }
    ASSERT_TRUE(waitFor([&] { return OvkAsyncResolver::destroyedCount() == destroyed + 1; }));
    EXPECT_FALSE(called);
}

TEST(RtmpResolver, OneInstanceForAllThreads) {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::set<CommDnsResolve*> seen;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            CommDnsResolve* r = CommDnsResolve::GetResolveInstance();
            std::lock_guard<std::mutex> g(lock);
            seen.insert(r);
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen.begin(), CommDnsResolve::resolve);
}

TEST_F(RtmpUnits, SessionClosedWhileResolvingNeverConnects) {
    const int destroyed = OvkAsyncResolver::destroyedCount();
    RtmpPush push;
    {
        ResolverGate gate;
        EXPECT_EQ(push.connect("rtmp://localhost:" + std::to_string(rtmptest::freePort()) + "/live/x"), 0);
        EXPECT_TRUE(push.resolving());
        EXPECT_FALSE(push.connected());
        push.closed();
        EXPECT_FALSE(push.resolving());
    }
    ASSERT_TRUE(waitFor([&] { return OvkAsyncResolver::destroyedCount() == destroyed + 1; }));
    EXPECT_FALSE(push.connected());
    EXPECT_FALSE(push.hasSession());
    EXPECT_FALSE(log.has("OvkAsyncResolver cb strRtmpUrl"));
    EXPECT_FALSE(log.has("RtmpPush::connect alloc url"));
}

TEST_F(RtmpUnits, SessionWithoutServerFailsEverySend) {
    RtmpPush push;
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(rtmptest::freePort()) + "/live/x";
    EXPECT_EQ(push.connect(url), 0);
    // The attempt ran on this thread, ended and left no kit session.
    EXPECT_FALSE(push.resolving());
    EXPECT_TRUE(push.connected());
    EXPECT_FALSE(push.hasSession());
    EXPECT_TRUE(log.has("simple handshake failed. rtmp = "));
    EXPECT_TRUE(log.has("RtmpPush::connect simple handshake success rtmp = 0"));
    EXPECT_FALSE(log.has("connect vhost/app"));
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
    const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xce};
    const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 1, 2};
    EXPECT_EQ(push.sendSpsAndPps(sps, sizeof(sps), pps, sizeof(pps), 0, true), -1);
    EXPECT_EQ(push.sendH264Frame(idr, sizeof(idr), true, 0), -1);
    EXPECT_EQ(push.sendAacFrame(idr, sizeof(idr), 0), -1);
    push.closed();
    EXPECT_FALSE(push.connected());
}
