/*
 * Runs a body of code on one system thread and lets other threads ask it to end and wait for it.
 * Start launches ThreadMain, which records the current object and thread id and then calls the
 * runnable, or Run when there is none. Quit only raises a flag, so a runnable has to check
 * IsQuitting itself. Join must follow before the object can be started again.
 */
#include "rtc_base/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "rtc_base/logging.h"

namespace rtc {

namespace {

thread_local Thread* t_current = nullptr;

// Linux keeps 15 bytes of a thread's name; cut at a character boundary so that tools show
// valid UTF-8.
std::string SystemThreadName(const std::string& name) {
  const size_t kMax = 15;
  if (name.size() <= kMax) return name;
  // A three-byte character in bytes 14 to 16 would be split at 15; name[15] is then a continuation
  // byte, so cut moves back to 14.
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

unsigned long CurrentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

Thread::Thread() = default;

Thread::~Thread() { Stop(); }

Thread* Thread::Current() { return t_current; }

bool Thread::IsCurrent() const { return t_current == this; }

bool Thread::SleepMs(int milliseconds) {
  if (milliseconds < 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return true;
}

bool Thread::SetName(const std::string& name, const void* obj) {
  if (running_.load()) return false;
  name_ = name;
  if (obj) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %p", obj);
    name_ += buf;
  }
  return true;
}

bool Thread::Start(Runnable* runnable) {
  std::lock_guard<std::mutex> guard(join_lock_);
  // Still true after the body has returned, until Join: assigning over a thread that is still
  // joinable would end the process.
  if (running_.load()) return false;
  // Clears a request left by the previous run; a Quit made before Start is therefore lost.
  quitting_.store(false);
  running_.store(true);
  try {
    thread_ = std::thread(&Thread::ThreadMain, this, runnable);
  } catch (const std::system_error& e) {
    running_.store(false);
    RTC_LOG(LS_ERROR) << "rtc::Thread::Start: cannot start thread \"" << name_ << "\": " << e.what();
    return false;
  }
  return true;
}

void Thread::ThreadMain(Runnable* runnable) {
  t_current = this;
  thread_id_.store(CurrentThreadId());
  if (!name_.empty()) {
    pthread_setname_np(pthread_self(), SystemThreadName(name_).c_str());
  }
  RTC_LOG(LS_INFO) << "rtc::Thread: started \"" << name_ << "\" tid=" << std::hex << thread_id_.load();
  if (runnable) {
    runnable->Run(this);
  } else {
    Run();
  }
  RTC_LOG(LS_INFO) << "rtc::Thread: ended \"" << name_ << "\"";
  t_current = nullptr;
}

void Thread::Run() {
  std::unique_lock<std::mutex> lock(quit_lock_);
  quit_cv_.wait(lock, [this] { return quitting_.load(); });
}

void Thread::Quit() {
  {
    std::lock_guard<std::mutex> lock(quit_lock_);
    quitting_.store(true);
  }
  quit_cv_.notify_all();
}

void Thread::Stop() {
  Quit();
  Join();
}

void Thread::Join() {
  std::lock_guard<std::mutex> guard(join_lock_);
  if (!thread_.joinable()) return;
  // Joining itself would throw. running_ stays true here, and another thread still has to call
  // Join.
  if (thread_.get_id() == std::this_thread::get_id()) {
    RTC_LOG(LS_WARNING) << "rtc::Thread::Join: \"" << name_ << "\" cannot join itself";
    return;
  }
  thread_.join();
  running_.store(false);
}

}  // namespace rtc
