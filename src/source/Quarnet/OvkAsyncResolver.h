#pragma once
// Host-name resolution off the producer's thread. CommDnsResolve is the process-wide service
// whose "DnsResolve" thread starts and finishes every resolution; OvkAsyncResolver is one job
// that hands its result to a function unless its owner cancelled it meanwhile, and then frees
// itself.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "quarnet_export.h"

namespace rtc {
class Thread;
}

class OvkAsyncResolver;

class QUARNET_API CommDnsResolve {
public:
    CommDnsResolve();
    ~CommDnsResolve();

    // The one instance of the process, made on first use and never destroyed.
    static CommDnsResolve* GetResolveInstance();
    static CommDnsResolve* resolve;

    // Hands the job to the worker, which starts it (message id 1). The job stays its own owner.
    void Start(OvkAsyncResolver* job);
    // On the worker: runs what a message carries.
    void OnMessage(int id, OvkAsyncResolver* job);

    // Runs a task on the worker; false when there is no worker.
    bool Post(std::function<void()> task);

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
    std::shared_ptr<rtc::Thread> worker_;
};

class OvkAsyncResolver {
public:
    using ResultFunction = std::function<void(int error, const std::string& host, const std::string& ip)>;

    OvkAsyncResolver(const std::string& host, ResultFunction result);

    // On "DnsResolve": starts the lookup on a lookup thread of its own.
    void StartResovle();
    // On "DnsResolve", when the lookup is done: delivers the result when still wanted and
    // deletes the job.
    void OnResolveResult(int error, uint32_t ipv4);

    // The owner's cancel: the result is dropped; the job still frees itself.
    void Cancel();
    const std::string& host() const { return host_; }

    // Jobs freed so far in this process.
    static int destroyedCount();

private:
    ~OvkAsyncResolver();

    ResultFunction result_;
    std::string host_;
    uint32_t address_ = 0;  // IPv4, host order; 0 until resolved
    // Cancel (the owner's thread) and the result (the lookup thread) meet here.
    std::mutex lock_;
    bool wanted_ = true;  // guarded by lock_
};
