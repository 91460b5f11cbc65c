#include "rtmp_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>

#include "OvkAsyncResolver.h"
#include "test_util.h"

namespace rtmptest {

// Counts lines that contain the text, so two hits within one line count once.
int LogLines::count(const std::string& text) const {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

std::string LogLines::joined() const {
    std::lock_guard<std::mutex> g(lock_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
}

// Polls on the caller's thread every 5 ms. The condition is tested once more after the deadline,
// so one that came true during the last sleep still counts.
bool waitFor(const std::function<bool()>& condition, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs call on a second thread while meanwhile runs on this one; the bound starts when meanwhile
// has returned. If call is late, release has to unblock it, or the join would wait forever. The
// result tells whether it ended without that help.
bool endsWithinBound(const std::function<void()>& call, const std::function<void()>& release,
                     const std::function<void()>& meanwhile) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread t(std::move(task));
    meanwhile();
    const bool inTime = done.wait_for(kBound) == std::future_status::ready;
    if (!inTime) release();
    t.join();
    return inTime;
}

// Occupies the resolver with a task that waits until release(). The constructor returns only when
// that task is running, so the test can count on the gate being shut.
ResolverGate::ResolverGate() : state_(std::make_shared<State>()) {
    // The task holds the state itself: it may still be leaving its wait when the gate is gone.
    CommDnsResolve::GetResolveInstance()->Post([state = state_] {
        std::unique_lock<std::mutex> g(state->lock);
        state->held = true;
        state->cv.notify_all();
        state->cv.wait(g, [&state] { return state->open; });
    });
    std::unique_lock<std::mutex> g(state_->lock);
    state_->cv.wait(g, [this] { return state_->held; });
}

// open stays true, so a second call changes nothing, and a task that has not reached its wait yet
// passes straight through.
void ResolverGate::release() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->open = true;
    state_->cv.notify_all();
}

namespace {

// Port 0 lets the kernel pick a free port at bind.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Makes a real connection and closes it at once, so the server asked sees a short-lived client.
bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return ok;
}

// A socket listening on a free port of 127.0.0.1; the port goes to *port. A receive buffer
// size above 0 is set before listening, so that every accepted connection takes it over.
int listenOnLoopback(int backlog, int* port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    // Bound to port 0; the number the kernel chose is read back with getsockname, and the socket
    // keeps holding it.
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd, backlog);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// The process holding the local end of the loopback connection from clientPort to serverPort,
// as "this process", "process <pid> (<name>)" or "unknown": read from the kernel's table of
// connections and the processes' open files.
static std::string connectionOwner(int clientPort, int serverPort) {
    char local[32], remote[32];
    std::snprintf(local, sizeof(local), "0100007F:%04X", clientPort);
    std::snprintf(remote, sizeof(remote), "0100007F:%04X", serverPort);
    std::string inode;
    std::istringstream table(testutil::readFile("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream f(line);
        std::string slot, l, r, state, queues, timer, retransmits, uid, timeout, node;
        f >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
        // Both ends of a loopback connection have a row. Only the client's has clientPort as its
        // local side; the heading line matches neither address.
        if (l == local && r == remote) inode = node;
    }
    if (inode.empty()) return "unknown (gone)";
    const std::string socket = "socket:[" + inode + "]";
    // An open socket shows up among a process's descriptors as a link named after its inode. A
    // folder that can't be opened, such as another user's, counts as not holding it.
    const auto holds = [&socket](const std::string& fdFolder) {
        DIR* d = ::opendir(fdFolder.c_str());
        if (!d) return false;
        bool found = false;
        char target[64];
        while (dirent* e = ::readdir(d)) {
            const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof(target) - 1);
            // readlinkat writes no terminator, so the string is built from the returned length.
            if (n > 0 && std::string(target, size_t(n)) == socket) found = true;
        }
        ::closedir(d);
        return found;
    };
    if (holds("/proc/self/fd")) return "this process";
    DIR* proc = ::opendir("/proc");
    std::string owner = "unknown";
    // If /proc can't be opened the loop is skipped and the answer stays "unknown".
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        if (holds(std::string("/proc/") + e->d_name + "/fd")) {
            std::string name = testutil::readFile(std::string("/proc/") + e->d_name + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            owner = std::string("process ") + e->d_name + " (" + name + ")";
            break;
        }
    }
    if (proc) ::closedir(proc);
    return owner;
}

// The port is free again once the socket is closed, so another process may take it before the
// caller binds it; Nginx::start() retries for that reason.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// An empty result means that no readable module was found, and start() then returns false without
// launching anything.
std::string Nginx::modulePath() {
    for (const char* p : {"/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/share/nginx/modules/ngx_rtmp_module.so"})
        if (::access(p, R_OK) == 0) return p;
    return "";
}

std::string Nginx::errorLog() const { return testutil::readFile(folder_ + "/error.log"); }

// Returns false if nginx or its module is missing, or if three launches fail.
bool Nginx::start() {
    const std::string nginx = testutil::findTool("nginx").empty() ? "/usr/sbin/nginx" : testutil::findTool("nginx");
    if (modulePath().empty() || ::access(nginx.c_str(), X_OK) != 0) return false;
    // The free port may be taken by someone else before nginx binds it: then nginx gives up
    // and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(nginx)) return true;
        // Ends a child that never became ready; if launch() has already reaped it, pid_ is -1 and
        // this does nothing.
        stop();
    }
    return false;
}

// Starts nginx on a fresh port and waits up to 30 seconds for it. On a timeout pid_ stays set, and
// the caller has to stop the child.
bool Nginx::launch(const std::string& nginx) {
    port_ = freePort();
    // A file left by an earlier launch is removed before the fork, so that what ready() reads was
    // written after it.
    const std::string pidFile = folder_ + "/nginx.pid";
    ::unlink(pidFile.c_str());
    // One process, in the foreground, as the test's own user; everything in the folder.
    const std::string conf =
        "load_module " + modulePath() + ";\n"
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "error_log " + folder_ + "/error.log info;\npid " + pidFile + ";\n"
        "events { worker_connections 64; }\n"
        "rtmp { server { listen 127.0.0.1:" + std::to_string(port_) + "; chunk_size 4096;\n"
        "  application live { live on; record all; record_path " + folder_ + "; record_unique off; " + liveDirectives_ + " } } }\n";
    if (!testutil::writeFile(folder_ + "/nginx.conf", conf)) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that crashes or is killed for its time leaves no server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would come. The child
        // would by then have another parent, which this comparison notices.
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The -e option sends what nginx reports before reading its configuration to the same log
        // that errorLog() returns.
        const std::string errLog = folder_ + "/error.log";
        ::execl(nginx.c_str(), nginx.c_str(), "-p", folder_.c_str(), "-e", errLog.c_str(), "-c",
                (folder_ + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) return false;
    const int port = port_;
    const pid_t pid = pid_;
    // nginx writes its pid file once its ports are bound; until then a connection could
    // reach whoever else holds the port.
    const auto ready = [pid, port, pidFile] {
        return std::atoi(testutil::readFile(pidFile).c_str()) == pid && accepts(port);
    };
    bool ended = false;
    waitFor(
        [&] {
            int status;
            // A successful waitpid reaps the child and can't be repeated, so the outcome is kept
            // in ended.
            if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
            return ended || ready();
        },
        30000);
    // A reaped pid may be given to another process; -1 keeps stop(), kill() and freeze() from
    // signalling it.
    if (ended) pid_ = -1;
    // Asked again because the wait may also have ended by running out of time.
    return !ended && ready();
}

// Asks for a graceful end with SIGQUIT and gives it 15 seconds before SIGKILL. A frozen nginx
// can't act on SIGQUIT, so it goes the whole way. In both cases the child is reaped.
void Nginx::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    const pid_t pid = pid_;
    // A graceful end closes the recordings; a slow machine gets time for it.
    bool ended = waitFor([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 15000);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

// Ends nginx at once, with no chance to finish its recordings, and reaps it so that the pid is
// released.
void Nginx::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// While nginx is stopped, the kernel still completes connections and fills socket buffers, but
// nothing reads them: to the client the server looks reachable and mute.
void Nginx::freeze(bool on) {
    if (pid_ > 0) ::kill(pid_, on ? SIGSTOP : SIGCONT);
}

// Accepts clients and never reads from them. With dripMs above 0, each client also gets one byte
// per interval, so the connection shows activity without a complete answer. The 20 ms poll limits
// how long the thread takes to notice quit_.
SilentServer::SilentServer(int dripMs) {
    fd_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this, dripMs] {
        auto nextDrip = std::chrono::steady_clock::now();
        while (!quit_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    clients_.push_back(c);
                    ++accepted_;
                }
            }
            if (dripMs > 0 && std::chrono::steady_clock::now() >= nextDrip) {
                // Advances from the planned time, not from now, so a late round is made up for by
                // the next ones. One byte is sent per round at most.
                nextDrip += std::chrono::milliseconds(dripMs);
                const char byte = 3;
                for (int c : clients_) (void)!::send(c, &byte, 1, MSG_NOSIGNAL);
            }
        }
    });
}

// The thread owns clients_ until it is joined, so the sockets are closed only after that.
SilentServer::~SilentServer() {
    quit_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
}

// Passes client bytes on until budgetBytes of them are through, counted over all connections
// together, then holds every pair. A budget of 0 holds from the first connection, and SIZE_MAX
// means no limit.
StallingFront::StallingFront(int serverPort, size_t budgetBytes, FrontBuffers buffers)
    : serverPort_(serverPort), budget_(budgetBytes) {
    // 4 KB (the kernel doubles it for its bookkeeping) for every accepted connection.
    fd_ = listenOnLoopback(8, &port_, buffers == kSmallBuffers ? 4096 : 0);
    thread_ = std::thread([this] { run(); });
}

StallingFront::~StallingFront() {
    quit_ = true;
    thread_.join();
    for (const Pair& p : pairs_) {
        if (p.client >= 0) ::close(p.client);
        if (p.server >= 0) ::close(p.server);
    }
    ::close(fd_);
}

// The relay thread appends to this text, so a copy is taken under the lock.
std::string StallingFront::clients() const {
    std::lock_guard<std::mutex> g(clientsLock_);
    return clients_;
}

// Closes the held pairs and lifts the budget, so connections made afterwards are relayed without
// limit. Returns when the relay thread has cleared the request or the wait has run out.
void StallingFront::relayNewConnections() {
    releaseAsked_ = true;
    // The relay thread's next round; generous for a busy machine.
    waitFor([this] { return !releaseAsked_.load(); });
}

// Holds all present pairs and sets the budget to 0, so that later connections are held as well.
void StallingFront::stall() {
    stallAsked_ = true;
    // The relay thread's next round; generous for a busy machine.
    waitFor([this] { return !stallAsked_.load(); });
}

// Ends the client side of held pairs only, either with an orderly end of stream or with a reset;
// pairs still being relayed are left alone.
void StallingFront::hangUp(HangUp how) {
    hangUpAsked_ = how;
    // The relay thread's next round; generous for a busy machine.
    waitFor([this] { return hangUpAsked_.load() < 0; });
}

// Each round first carries out the requests, then polls, accepts and moves bytes. Only this thread
// touches pairs_ while it runs, which is why requests come in as flags and not as direct changes.
void StallingFront::run() {
    std::vector<char> buf(64 << 10);
    while (!quit_) {
        const int hangUp = hangUpAsked_.load();
        if (hangUp >= 0) {
            for (Pair& p : pairs_) {
                if (!p.held || p.client < 0) continue;
                if (hangUp == kInOrder) {
                    // Still open for reading, which nothing does: the client's bytes stay unread.
                    ::shutdown(p.client, SHUT_WR);
                    continue;
                }
                // Lingering for zero seconds makes close send a reset and drop unsent data instead
                // of ending the connection in order.
                const linger reset{1, 0};
                ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                ::close(p.client);
                p.client = -1;
            }
            // Cleared only after the work is done, because hangUp() takes the clearing as its
            // answer; the two other requests follow the same rule.
            hangUpAsked_ = -1;
        }
        if (stallAsked_) {
            budget_ = 0;
            for (Pair& p : pairs_) p.held = true;
            stallAsked_ = false;
        }
        if (releaseAsked_) {
            for (Pair& p : pairs_) {
                if (!p.held) continue;
                if (p.client >= 0) ::close(p.client);
                if (p.server >= 0) ::close(p.server);
                p.client = p.server = -1;
            }
            budget_ = SIZE_MAX;
            releaseAsked_ = false;
        }
        // Slot 0 is the listener, and pair i has its client in slot 1 + 2i and its server in slot
        // 2 + 2i.
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        for (const Pair& p : pairs_) {
            // poll skips negative descriptors, so a held client is not read: its bytes pile up in
            // the kernel's buffers until its own sends stall.
            fds.push_back({p.held ? -1 : p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            Pair p;
            sockaddr_in from{};
            socklen_t fromSize = sizeof(from);
            p.client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &fromSize, SOCK_CLOEXEC);
            if (p.client >= 0) {
                const int fromPort = ntohs(from.sin_port);
                {
                    // The line is added before accepted_ goes up, so a test that has seen the
                    // count also finds the matching line in clients().
                    std::lock_guard<std::mutex> g(clientsLock_);
                    clients_ += std::to_string(accepted_.load() + 1) + ": from port " + std::to_string(fromPort) +
                                ", " + connectionOwner(fromPort, port_) + "\n";
                }
                ++accepted_;
                // A held connection is accepted but gets no connection to the server at all.
                p.held = budget_.load() == 0;
                if (!p.held) {
                    p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in s = loopback(serverPort_);
                    if (::connect(p.server, reinterpret_cast<sockaddr*>(&s), sizeof(s)) != 0) {
                        ::close(p.server);
                        // The client stays open without a server; what it sends is still read and
                        // counted, but goes nowhere.
                        p.server = -1;
                    }
                }
                pairs_.push_back(p);
            }
        }
        // The pairs polled are the first ones of the list; one accepted now waits for the next round.
        for (size_t i = 0; i + 1 < fds.size(); i += 2) {
            Pair& p = pairs_[i / 2];
            const pollfd& c = fds[i + 1];
            const pollfd& s = fds[i + 2];
            // The server's answers are passed on even when the pair is held, since only the
            // client's direction stalls. The send does not wait, so a client that stopped reading
            // can't block the relay; what doesn't fit is dropped.
            if (p.server >= 0 && (s.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(p.server, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    ::close(p.server);
                    p.server = -1;
                } else {
                    (void)!::send(p.client, buf.data(), size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            if (p.held || p.client < 0 || !(c.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const size_t budget = budget_.load();
            // Reading no more than the budget keeps the stall exact. With 100000 left, one read
            // takes at most 65536; if it does, the next may take 34464, and at 0 all pairs are
            // held. The budget can't be 0 here, as the pair would be held.
            const ssize_t n = ::recv(p.client, buf.data(), std::min(buf.size(), budget), 0);
            if (n <= 0) {
                ::close(p.client);
                p.client = -1;
                p.held = true;
                // Passes on the client's end of stream while the server can still send its last
                // answers.
                if (p.server >= 0) ::shutdown(p.server, SHUT_WR);
                continue;
            }
            if (p.server >= 0) {
                // A send may take only part of the bytes, and a gap would ruin the chunk stream
                // for the server.
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w = ::send(p.server, buf.data() + off, size_t(n - off), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += w;
                }
            }
            relayed_ += size_t(n);
            // The unlimited budget is not counted down, or it would turn into an ordinary limit.
            if (budget == SIZE_MAX) continue;
            budget_ = budget - size_t(n);
            if (budget == size_t(n))
                for (Pair& q : pairs_) q.held = true;
        }
    }
}

// Serves the given number of connections one after the other, running script on the server's
// thread once the handshake is through. A failed handshake uses up its connection without calling
// the script.
ScriptedServer::ScriptedServer(Script script, int connections, ServerManners manners) : manners_(manners) {
    listenFd_ = listenOnLoopback(1, &port_);
    thread_ = std::thread([this, script, connections] {
        for (int i = 0; i < connections && !quit_; ++i) {
            // Chunk size and window belong to a connection, so a new one starts at RTMP's default
            // of 128 bytes and with no acknowledgement window.
            if (i > 0) {
                ::close(fd_.exchange(-1));
                inChunk_ = 128;
                window_ = 0;
            }
            connection_ = i;
            while (!quit_) {
                pollfd p{listenFd_, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1) continue;
                fd_ = ::accept(listenFd_, nullptr, nullptr);
                break;
            }
            // Still -1 when the server was told to quit before a client came.
            if (fd_ < 0) return;
            // The plain handshake: one version byte and 1536 bytes from the client, the same
            // amount back with zeros as the server's own part, then an echo of the client's 1536
            // bytes. The client's final echo is read but not compared.
            std::vector<uint8_t> c0c1(1537), s0s1(1537, 0), c2(1536);
            s0s1[0] = 3;
            if (!readAll(c0c1.data(), c0c1.size())) continue;
            if (::send(fd_, s0s1.data(), s0s1.size(), MSG_NOSIGNAL) != ssize_t(s0s1.size())) continue;
            if (::send(fd_, c0c1.data() + 1, 1536, MSG_NOSIGNAL) != 1536) continue;
            if (!readAll(c2.data(), c2.size())) continue;
            // Acknowledgements count from the end of the handshake.
            read_ = lastAck_ = 0;
            script(*this);
        }
    });
}

ScriptedServer::~ScriptedServer() {
    quit_ = true;
    const int fd = fd_.load();
    // Wakes a script that is blocked in recv. The descriptor is closed only after the join, so its
    // number can't be reused while the thread still works with it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listenFd_);
}

// Fills the whole buffer or fails; end of stream and errors look the same to the caller. Every
// byte is added to read_, which answer() uses for acknowledgements.
bool ScriptedServer::readAll(uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd_, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        read_ += static_cast<uint64_t>(r);
    }
    return true;
}

// Reacts to one client message as manners_ allows. Type 5 sets the acknowledgement window, and a
// type 20 message is a command.
void ScriptedServer::answer(uint8_t type, const std::vector<uint8_t>& payload) {
    const auto get32 = [&payload] {
        return (uint32_t(payload[0]) << 24) | (uint32_t(payload[1]) << 16) | (uint32_t(payload[2]) << 8) |
               payload[3];
    };
    if (type == 5 && payload.size() >= 4) window_ = get32();
    // With a window of 1000 and read_ at 1200, an acknowledgement of 1200 goes out and the next is
    // due at 2200. A window of 0 means that the client has not asked for any.
    if (manners_.acknowledges && window_ > 0 && read_ - lastAck_ >= window_) {
        lastAck_ = read_;
        const uint32_t n = static_cast<uint32_t>(read_);
        send(2, 3, 0, {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    }
    // The encoded name includes its type and length, so comparing the first bytes matches this
    // command and not a longer name that begins alike.
    const std::vector<uint8_t> deleteStream = amf::str("deleteStream");
    if (manners_.answersUnpublish && type == 20 && payload.size() >= deleteStream.size() &&
        std::equal(deleteStream.begin(), deleteStream.end(), payload.begin()))
        send(5, 20, 1,
             amf::join({amf::str("onStatus"), amf::num(0), amf::null(),
                        amf::object({{"level", "status"}, {"code", "NetStream.Unpublish.Success"}})}));
}

// Our client writes every message with a full header, continued in chunks of its chunk size.
bool ScriptedServer::readMessage(uint8_t* type, std::vector<uint8_t>* payload) {
    // The top two bits of the first byte must be 0, the full header. Of its 11 bytes, 3 to 5 hold
    // the length and byte 6 the type; timestamp and stream id are skipped.
    uint8_t b0, h[11];
    if (!readAll(&b0, 1) || (b0 >> 6) != 0 || !readAll(h, 11)) return false;
    const uint32_t len = (uint32_t(h[3]) << 16) | (uint32_t(h[4]) << 8) | h[5];
    *type = h[6];
    payload->assign(len, 0);
    for (uint32_t off = 0; off < len;) {
        // Each further chunk starts with a one-byte header, which is dropped. At a chunk size of
        // 128, a message of 300 bytes comes as 128, 128 and 44.
        if (off > 0 && !readAll(&b0, 1)) return false;
        const uint32_t n = std::min(inChunk_, len - off);
        if (!readAll(payload->data() + off, n)) return false;
        off += n;
    }
    // Type 1 changes the client's chunk size, which applies from the next message on.
    if (*type == 1 && len >= 4)
        inChunk_ = (uint32_t((*payload)[0]) << 24) | (uint32_t((*payload)[1]) << 16) |
                   (uint32_t((*payload)[2]) << 8) | (*payload)[3];
    return true;
}

// Returns the name of the next command, passing over other messages without answering them. An
// empty string stands for a closed connection or a name cut short, so comparing with the expected
// name covers failure too.
std::string ScriptedServer::readCommand() {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (readMessage(&type, &payload)) {
        // A command begins with an AMF0 string: marker 2, a length of two bytes, then the name.
        if (type != 20 || payload.size() < 3 || payload[0] != 2) continue;
        const size_t n = (size_t(payload[1]) << 8) | payload[2];
        if (payload.size() < 3 + n) return "";
        return std::string(payload.begin() + 3, payload.begin() + 3 + static_cast<long>(n));
    }
    return "";
}

// The time limit is looked at between messages; once one has begun it is read to its end. Stops
// early when the connection ends, and returns how many messages were read and answered.
int ScriptedServer::readMessagesFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int count = 0;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (!quit_ && std::chrono::steady_clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        if (!readMessage(&type, &payload)) break;
        answer(type, payload);
        ++count;
    }
    return count;
}

// Sends one message with timestamp 0 in chunks of 128 bytes, so the client must still expect the
// default size. A payload of 200 bytes goes out as 12 header bytes, 128 of data, one continuation
// byte and the last 72. The stream id is little-endian, unlike the length. csid must fit in the
// lower six bits.
bool ScriptedServer::send(uint8_t csid, uint8_t type, uint32_t streamId, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out{csid, 0, 0, 0, uint8_t(payload.size() >> 16), uint8_t(payload.size() >> 8),
                             uint8_t(payload.size()), type, uint8_t(streamId), uint8_t(streamId >> 8),
                             uint8_t(streamId >> 16), uint8_t(streamId >> 24)};
    for (size_t off = 0; off < payload.size(); off += 128) {
        if (off > 0) out.push_back(static_cast<uint8_t>(0xC0 | csid));
        const size_t n = std::min<size_t>(128, payload.size() - off);
        out.insert(out.end(), payload.begin() + static_cast<long>(off), payload.begin() + static_cast<long>(off + n));
    }
    return ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
}

namespace amf {
// The length has two bytes, so the text may have at most 65535.
std::vector<uint8_t> str(const std::string& s) {
    std::vector<uint8_t> b{2, uint8_t(s.size() >> 8), uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// Shifting from the top byte down gives network order on any machine: 1.0 becomes marker 0, then
// 3F F0 and six zero bytes.
std::vector<uint8_t> num(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::vector<uint8_t> b{0};
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return b;
}
std::vector<uint8_t> null() { return {5}; }
// Keys are written with a length but no type marker, and the values are all strings.
std::vector<uint8_t> object(const std::vector<std::pair<std::string, std::string>>& props) {
    std::vector<uint8_t> b{3};
    for (const auto& p : props) {
        b.push_back(uint8_t(p.first.size() >> 8));
        b.push_back(uint8_t(p.first.size()));
        b.insert(b.end(), p.first.begin(), p.first.end());
        const auto v = str(p.second);
        b.insert(b.end(), v.begin(), v.end());
    }
    // An empty key followed by marker 9 closes the object; without it a reader would take the next
    // value for another property.
    b.insert(b.end(), {0, 0, 9});
    return b;
}
// AMF0 values follow each other without separators, so a command body is simply its parts in
// order.
std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& values) {
    std::vector<uint8_t> b;
    for (const auto& v : values) b.insert(b.end(), v.begin(), v.end());
    return b;
}
}  // namespace amf

// Replies only if the next command is connect. The 1 is the transaction number by which the client
// matches the result to its request.
bool answerConnect(ScriptedServer& s) {
    using namespace amf;
    return s.readCommand() == "connect" &&
           s.send(3, 20, 0,
                  join({str("_result"), num(1), object({{"fmsVer", "test"}}),
                        object({{"level", "status"}, {"code", "NetConnection.Connect.Success"}})}));
}

// Plays the server's part up to a running publish and returns false at the first command out of
// order. The result for transaction 2 gives out stream id 1, and the publish status is then sent
// on that stream.
bool acceptPublish(ScriptedServer& s) {
    using namespace amf;
    if (!answerConnect(s) || s.readCommand() != "createStream") return false;
    if (!s.send(3, 20, 0, join({str("_result"), num(2), null(), num(1)}))) return false;
    if (s.readCommand() != "publish") return false;
    return s.send(5, 20, 1,
                  join({str("onStatus"), num(0), null(),
                        object({{"level", "status"}, {"code", "NetStream.Publish.Start"}})}));
}

}  // namespace rtmptest
