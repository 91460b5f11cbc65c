/*
 * Resolves host names to IPv4 without blocking the caller, using two kinds of thread. A job is
 * started on the shared worker, looks its name up on a detached thread, and posts the outcome back
 * to the worker, where the result function runs and the job deletes itself. Cancelling only clears
 * a flag that is read just before delivery, so the lookup itself runs to its end.
 */
#include "OvkAsyncResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "comm/comm_log.h"
#include "rtc_base/thread.h"

namespace {
// Keeps two first callers from making two instances.
std::mutex g_instanceLock;
std::atomic<int> g_destroyed{0};
}  // namespace

CommDnsResolve* CommDnsResolve::resolve = nullptr;

// The worker's body: runs posted tasks in order until the thread is asked to quit.
class CommDnsResolve::Loop : public rtc::Runnable {
public:
    void Run(rtc::Thread* thread) override {
        std::unique_lock<std::mutex> g(lock_);
        while (true) {
            cv_.wait(g, [this] { return quit_ || !tasks_.empty(); });
            // Waking with no tasks means quit. Tasks posted before the quit therefore still run.
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // The mutex is not recursive: a task that posts another would deadlock if it were
            // still held.
            g.unlock();
            task();
            g.lock();
        }
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> g(lock_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
    void quit() {
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        cv_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    // guarded by lock_:
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

CommDnsResolve::CommDnsResolve() : loop_(new Loop) {
    auto worker = std::make_shared<rtc::Thread>();
    worker->SetName("DnsResolve", nullptr);
    // If the thread does not start, worker_ stays null and Post refuses each task.
    if (worker->Start(loop_.get())) worker_ = worker;
}

CommDnsResolve::~CommDnsResolve() {
    // Must come before Stop, which joins the thread: Run returns only once quit_ is set.
    loop_->quit();
    if (worker_) worker_->Stop();
}

CommDnsResolve* CommDnsResolve::GetResolveInstance() {
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (!resolve) resolve = new CommDnsResolve();
    return resolve;
}

bool CommDnsResolve::Post(std::function<void()> task) {
    if (!worker_) return false;
    loop_->post(std::move(task));
    return true;
}

void CommDnsResolve::Start(OvkAsyncResolver* job) {
    if (!job) return;
    Post([this, job] { OnMessage(1, job); });
}

void CommDnsResolve::OnMessage(int id, OvkAsyncResolver* job) {
    if (id == 1 && job) job->StartResovle();
}

OvkAsyncResolver::OvkAsyncResolver(const std::string& host, ResultFunction result)
    : result_(std::move(result)), host_(host) {
    KZM_LOG_THIS(LS_INFO, "OvkAsyncResolver::OvkAsyncResolver");
}

OvkAsyncResolver::~OvkAsyncResolver() {
    const int count = ++g_destroyed;
    KZM_LOG_THIS(LS_INFO, "OvkAsyncResolver::~OvkAsyncResolver") << " count = " << count;
}

int OvkAsyncResolver::destroyedCount() { return g_destroyed.load(); }

void OvkAsyncResolver::StartResovle() {
    KZM_LOG_THIS(LS_INFO, "OvkAsyncResolver::StartResovle") << "AsyncResolver url = " << host_;
    // The lookup may take long (a slow name server), so it runs on a thread of its own and
    // only its result comes back to "DnsResolve". The job lives until that result is handled.
    const std::string host = host_;
    std::thread([this, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
        uint32_t ip = 0;
        if (error == 0 && list && list->ai_addr && list->ai_addr->sa_family == AF_INET)
            ip = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
        else if (error == 0)
            error = EAI_NONAME;
        if (list) ::freeaddrinfo(list);
        // Once this is posted the worker may delete the job at any moment, so nothing after it may
        // touch a member.
        CommDnsResolve::GetResolveInstance()->Post([this, error, ip] { OnResolveResult(error, ip); });
    }).detach();
}

void OvkAsyncResolver::OnResolveResult(int error, uint32_t ipv4) {
    if (error != 0) {
        KZM_LOG_THIS(LS_INFO, "OvkAsyncResolver::OnResolveResult") << "OnResolveResult faild  " << error;
    } else {
        address_ = ipv4;
    }
    in_addr a{};
    a.s_addr = htonl(address_);
    char ipText[INET_ADDRSTRLEN] = "0.0.0.0";
    ::inet_ntop(AF_INET, &a, ipText, sizeof(ipText));
    const std::string hostText = host_.empty() ? std::string(ipText) : host_;
    if (error == 0)
        KZM_LOG_THIS(LS_INFO, "OvkAsyncResolver::OnResolveResult")
            << "OnResolveResult success " << hostText << " " << ipText;
    bool wanted;
    {
        std::lock_guard<std::mutex> g(lock_);
        wanted = wanted_;
    }
    // Called without lock_: RtmpPush::closed cancels while holding its own lock, which this
    // function also takes, so holding both here could deadlock. A Cancel after the flag was read
    // comes too late, which is why RtmpPush checks its generation again.
    if (wanted && result_) result_(error, hostText, ipText);
    delete this;
}

void OvkAsyncResolver::Cancel() {
    std::lock_guard<std::mutex> g(lock_);
    wanted_ = false;
}
