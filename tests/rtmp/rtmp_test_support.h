#pragma once
// What the RTMP tests share: a thread-safe collector of the library's log lines, waiting for
// a condition that another thread brings about, local servers on 127.0.0.1 (nginx with the
// RTMP module, a listener that accepts and never answers, a front that stalls mid-stream) and
// a free port.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtmptest {

class LogLines {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(line);
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }
    int count(const std::string& text) const;
    bool has(const std::string& text) const { return count(text) > 0; }
    std::string joined() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;  // guarded by lock_
};

// Polls the condition until it holds or the limit passes; the condition's last value.
bool waitFor(const std::function<bool()>& condition, int limitMs = 30000);

// What a call that waits for the network may take in the tests: far above the 5 s one
// network step may take, far below what a call without a bound held its caller.
constexpr std::chrono::seconds kBound{60};
// Runs the call on a thread of its own, then meanwhile() on this one, and waits for the call
// at most kBound; when it has not ended by then, release() (which must make it end) is run,
// and the call waited for after all. True when it ended within the bound.
bool endsWithinBound(const std::function<void()>& call, const std::function<void()>& release,
                     const std::function<void()>& meanwhile = [] {});

// Holds the "DnsResolve" thread until released (or destroyed), so that resolutions queued
// behind it wait; the test decides when they run.
class ResolverGate {
public:
    ResolverGate();
    ~ResolverGate() { release(); }
    void release();

private:
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        // guarded by lock:
        bool held = false;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listens on at the moment.
int freePort();

// nginx with the RTMP module, recording every published stream into its folder.
class Nginx {
public:
    explicit Nginx(const std::string& folder) : folder_(folder) {}
    ~Nginx() { stop(); }
    static std::string modulePath();
    // More directives of the live application (an on_publish callback, say); set before start().
    void setLiveDirectives(const std::string& directives) { liveDirectives_ = directives; }
    // Writes the configuration and starts nginx; true once it accepts connections.
    bool start();
    // Ends nginx gracefully (recordings closed) and waits for it.
    void stop();
    // Kills nginx at once, as a server that dies mid-stream: its connections break.
    void kill();
    // Stops nginx where it is (it reads nothing more, its connections stay open), or lets it
    // go on: a server that stalls mid-stream.
    void freeze(bool on);
    int port() const { return port_; }
    std::string errorLog() const;

private:
    // One start on a fresh free port; true once this nginx accepts connections there.
    bool launch(const std::string& nginx);

    std::string folder_;
    std::string liveDirectives_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Accepts connections on 127.0.0.1 and never sends a byte; with dripMs, sends each connection
// one byte every dripMs instead, so that no single read of the client ever waits long.
class SilentServer {
public:
    explicit SilentServer(int dripMs = 0);
    ~SilentServer();
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> quit_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

// A front on 127.0.0.1 before a server on 127.0.0.1: it relays each connection both ways until
// its clients have sent budgetBytes in all (or stall() is called), then reads from no client
// any more (and takes new connections without passing them on) while keeping every connection
// open: a server that stalls mid-stream. With kSmallBuffers its receive buffers are 4 KB, so
// that what the system takes for it without its reading is little of what a client sends after
// the stall; with kSystemBuffers they are the system's own, as a real server's are, and the
// system takes (and acknowledges) far more than a short stream.
enum FrontBuffers { kSmallBuffers, kSystemBuffers };
class StallingFront {
public:
    StallingFront(int serverPort, size_t budgetBytes, FrontBuffers buffers = kSmallBuffers);
    ~StallingFront();
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Who the accepted connections came from, one line each: the client's port and the
    // process that held it when it was accepted (for a count that came out wrong).
    std::string clients() const;
    // What the clients' bytes the server got.
    size_t relayed() const { return relayed_.load(); }
    bool stalled() const { return budget_.load() == 0; }
    // Stops reading now, whatever is left of the budget; returns once that holds.
    void stall();
    // The server gives up: the held connections are closed (towards the server as well), and
    // those accepted from now on are relayed without limit. Returns once that holds.
    void relayNewConnections();
    // The server ends the held connections towards their clients, still reading nothing:
    // kInOrder closes its sending side (the client reads the end, and what it sent stays
    // unread and unacknowledged), kReset resets them (SO_LINGER 0). Returns once that holds.
    enum HangUp { kInOrder, kReset };
    void hangUp(HangUp how);

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool held = false;
    };
    void run();

    int serverPort_ = 0;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<size_t> budget_;
    std::atomic<size_t> relayed_{0};
    std::atomic<int> accepted_{0};
    std::atomic<bool> quit_{false};
    std::atomic<bool> releaseAsked_{false};
    std::atomic<bool> stallAsked_{false};
    std::atomic<int> hangUpAsked_{-1};  // a HangUp, -1: none
    std::vector<Pair> pairs_;  // the relay thread's own
    mutable std::mutex clientsLock_;
    std::string clients_;
    std::thread thread_;
};

// Connections on 127.0.0.1 played by a script, for server answers no real server gives:
// the simple handshake, then what the script does on the server's thread. With more than one
// connection, each is closed when its script returns and the next is taken; the last one stays
// open until the server goes. While it reads a client's messages, it answers the end of a
// stream (deleteStream) with its status and acknowledges what it read by the window the client
// announces, as servers do, unless told otherwise.
struct ServerManners {
    bool answersUnpublish = true;
    bool acknowledges = true;
};
class ScriptedServer {
public:
    using Script = std::function<void(ScriptedServer&)>;
    explicit ScriptedServer(Script script, int connections = 1, ServerManners manners = ServerManners());
    ~ScriptedServer();
    int port() const { return port_; }
    // The connection the script plays now, from 0.
    int connection() const { return connection_.load(); }
    // Reads the client's messages up to the next AMF0 command; its name ("" when the client
    // went away).
    std::string readCommand();
    // Reads (and drops) the client's messages for ms; how many came. Stops early when the
    // client goes.
    int readMessagesFor(int ms);
    // Sends one message in chunks of 128 bytes; false when the client went away.
    bool send(uint8_t csid, uint8_t type, uint32_t streamId, const std::vector<uint8_t>& payload);
    // The test is ending: scripts that loop stop.
    bool quitting() const { return quit_.load(); }

private:
    bool readAll(uint8_t* p, size_t n);
    bool readMessage(uint8_t* type, std::vector<uint8_t>* payload);
    // What a server does with a message it read: acknowledgements and the end's answer.
    void answer(uint8_t type, const std::vector<uint8_t>& payload);

    int listenFd_ = -1;
    std::atomic<int> fd_{-1};
    int port_ = 0;
    const ServerManners manners_;
    // The connection's: its chunk size, what it read after the handshake, the window the
    // client announced (0: none) and what was read when the last acknowledgement went out.
    uint32_t inChunk_ = 128;
    uint64_t read_ = 0;
    uint32_t window_ = 0;
    uint64_t lastAck_ = 0;
    std::atomic<int> connection_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// AMF0 values as the scripts send them.
namespace amf {
std::vector<uint8_t> str(const std::string& s);
std::vector<uint8_t> num(double v);
std::vector<uint8_t> null();
std::vector<uint8_t> object(const std::vector<std::pair<std::string, std::string>>& props);
std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& values);
}  // namespace amf

// Answers the client's connect command (transaction 1) as a server does; false when the
// client asked for something else or went away.
bool answerConnect(ScriptedServer& s);
// Answers connect, createStream and publish as a server that takes the stream does.
bool acceptPublish(ScriptedServer& s);

}  // namespace rtmptest
