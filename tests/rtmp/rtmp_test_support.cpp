#include "rtmp_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "OvkAsyncResolver.h"
#include "test_util.h"

namespace rtmptest {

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

bool waitFor(const std::function<bool()>& condition, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ResolverGate::ResolverGate() {
    CommDnsResolve::GetResolveInstance()->Post([this] {
        std::unique_lock<std::mutex> g(lock_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(g, [this] { return open_; });
    });
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return held_; });
}

void ResolverGate::release() {
    std::lock_guard<std::mutex> g(lock_);
    open_ = true;
    cv_.notify_all();
}

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return ok;
}

}  // namespace

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

std::string Nginx::modulePath() {
    for (const char* p : {"/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/share/nginx/modules/ngx_rtmp_module.so"})
        if (::access(p, R_OK) == 0) return p;
    return "";
}

std::string Nginx::errorLog() const { return testutil::readFile(folder_ + "/error.log"); }

bool Nginx::start() {
    const std::string nginx = testutil::findTool("nginx").empty() ? "/usr/sbin/nginx" : testutil::findTool("nginx");
    if (modulePath().empty() || ::access(nginx.c_str(), X_OK) != 0) return false;
    port_ = freePort();
    // One process, in the foreground, as the test's own user; everything in the folder.
    const std::string conf =
        "load_module " + modulePath() + ";\n"
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "error_log " + folder_ + "/error.log info;\npid " + folder_ + "/nginx.pid;\n"
        "events { worker_connections 64; }\n"
        "rtmp { server { listen 127.0.0.1:" + std::to_string(port_) + "; chunk_size 4096;\n"
        "  application live { live on; record all; record_path " + folder_ + "; record_unique off; } } }\n";
    if (!testutil::writeFile(folder_ + "/nginx.conf", conf)) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string errLog = folder_ + "/error.log";
        ::execl(nginx.c_str(), nginx.c_str(), "-p", folder_.c_str(), "-e", errLog.c_str(), "-c",
                (folder_ + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) return false;
    const int port = port_;
    const pid_t pid = pid_;
    return waitFor([port, pid] {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;  // ended: give up
        return accepts(port);
    }) && accepts(port_);
}

void Nginx::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    const pid_t pid = pid_;
    bool ended = waitFor([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5000);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

SilentServer::SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 8);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!quit_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    clients_.push_back(c);
                    ++accepted_;
                }
            }
        }
    });
}

SilentServer::~SilentServer() {
    quit_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
}

}  // namespace rtmptest
