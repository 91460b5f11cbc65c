#pragma once
// Named worker threads. A Thread runs one Runnable on its own system thread; the full name is
// kept (and logged when the thread starts) because Linux shows only 15 bytes of it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "rtc_base/constructor_magic.h"

namespace rtc {

class Thread;

class Runnable {
 public:
  virtual ~Runnable() {}
  // The thread's body; it runs once on the new thread and the thread ends when it returns.
  virtual void Run(Thread* thread) = 0;

 protected:
  Runnable() {}

 private:
  RTC_DISALLOW_COPY_AND_ASSIGN(Runnable);
};

class Thread {
 public:
  Thread();
  // Stops (asks to quit and joins) the thread when it still runs.
  virtual ~Thread();

  // The Thread object whose system thread calls this; null on threads not started here.
  static Thread* Current();
  bool IsCurrent() const;

  // Sleeps the calling thread; false when the sleep was cut short.
  static bool SleepMs(int milliseconds);

  const std::string& name() const { return name_; }
  // Sets the name before Start (false once started). With obj, its address is appended, so
  // that several threads of one kind can be told apart.
  bool SetName(const std::string& name, const void* obj);

  // Starts the system thread, which calls runnable->Run(this) (or this->Run() when runnable is
  // null). False when already started or when the thread cannot be made.
  bool Start(Runnable* runnable = nullptr);

  // Asks the thread to end: IsQuitting() turns true. The runnable decides when it returns.
  virtual void Quit();
  bool IsQuitting() const { return quitting_.load(); }
  // Quits and waits for the thread to end.
  virtual void Stop();
  // Waits for the thread to end; does nothing when called from the thread itself or when
  // the thread was never started.
  void Join();

  // True between Start and the end of Join.
  bool running() const { return running_.load(); }

  // Body used when Start is given no runnable: waits until the thread is asked to quit.
  virtual void Run();

  // The system thread id (as the log's thread part shows it); 0 before Start.
  unsigned long threadId() const { return thread_id_.load(); }

 private:
  void ThreadMain(Runnable* runnable);

  std::string name_;
  // Start and Join take join_lock_, so that a thread is never started while another caller
  // joins it.
  std::mutex join_lock_;
  std::thread thread_;  // guarded by join_lock_
  // Quit sets quitting_ under quit_lock_ so that the default Run, waiting on quit_cv_ under
  // the same lock, cannot miss the wake-up.
  std::mutex quit_lock_;
  std::condition_variable quit_cv_;
  std::atomic<bool> running_{false};
  std::atomic<bool> quitting_{false};
  std::atomic<unsigned long> thread_id_{0};

  RTC_DISALLOW_COPY_AND_ASSIGN(Thread);
};

// Id of the calling thread, as the log's thread part and Thread::threadId() show it.
unsigned long CurrentThreadId();

}  // namespace rtc
