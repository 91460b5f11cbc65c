#pragma once
// One RTMP publishing session: splits the URL, resolves a host name on the "DnsResolve"
// thread (a dotted IPv4 host connects at once), connects and publishes, and sends H.264
// parameter sets and units and AAC frames with ms timestamps. It never retries by itself: a
// send without a session fails and the owner reconnects.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarnet_export.h"

class RtmpPush {
public:
    RtmpPush();
    ~RtmpPush();

    // Always 0; the attempt may still be running (host name) or may have failed (then the
    // first send fails).
    int connect(const std::string& url);
    int doconnect(const std::string& url, const std::string& ip);
    // Drops the session and cancels a pending resolution.
    void closed();
    // The end of the stream: sends what is held, ends the stream and waits (at most 5 s) for
    // the server to show that it read all of it (srsrtmp::finishSession), then drops the
    // session as closed() does. 0 when it did (or there was no session); -1 otherwise.
    int finish();
    // From any thread: every wait ends at once (and fails), now and for the rest of this
    // session object's life: a connection attempt under way (its TCP connect, handshake,
    // connect and publish), a send, and the wait of finish.
    void interrupt();

    int sendSpsAndPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen, uint64_t ts, bool forceSend);
    int sendH264Frame(const uint8_t* nal, int len, bool keyFrame, uint64_t ts);
    int sendAacFrame(const uint8_t* data, int len, uint64_t ts);
    // False for a timestamp below the previous one (audio and video share it); only warns.
    bool checkDts(uint64_t dts, bool audio);

    static void discovery_tc_url(const std::string& url, std::string& schema, std::string& host, std::string& port);
    // Whether the URL is rtmp://host[:port]/app[/stream] with a host.
    static bool validUrl(const std::string& url);

    // The attempt has ended (with or without a kit session).
    bool connected() const;
    // A kit session is present.
    bool hasSession() const;
    // The present session has lasted a second and the server's side, with the connection
    // still established, has acknowledged some of the stream sent on it (a server that closes
    // the connection after the publish answer does neither).
    bool serverTookMedia() const;
    bool resolving() const;

    void setSoundFields(char format, char rate, char size, char type) {
        soundFormat_ = format;
        soundRate_ = rate;
        soundSize_ = size;
        soundType_ = type;
    }
    char soundFormat() const { return soundFormat_; }
    char soundRate() const { return soundRate_; }
    char soundSize() const { return soundSize_; }
    char soundType() const { return soundType_; }

private:
    struct Shared;
    static void attempt(const std::shared_ptr<Shared>& shared, const std::string& url, const std::string& ip,
                        uint64_t generation);
    void* session() const;

    // What the resolver thread's attempt shares with the owner; it outlives this object
    // while an attempt still runs.
    std::shared_ptr<Shared> shared_;
    std::vector<uint8_t> sps_, pps_;
    uint64_t videoLogTime_ = 0;
    uint64_t prevDts_ = 0;
    char soundFormat_ = 10;
    char soundRate_ = 3;
    char soundSize_ = 1;
    char soundType_ = 0;
};
