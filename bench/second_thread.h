// A second thread kept alive while a benchmark measures. glibc takes the
// cheap path of an uncontended mutex (no atomic instruction) until a process
// has had a second thread, which makes single-threaded baselines cheaper
// than they are in any program that runs the framework or DDS; every
// benchmark measures with this one alive (RatioBench starts it).
#ifndef KIV_BENCH_SECOND_THREAD_H
#define KIV_BENCH_SECOND_THREAD_H

#include <condition_variable>
#include <mutex>
#include <thread>

class SecondThread {
 public:
  // Returns once the thread runs; it sleeps until the object goes.
  SecondThread() {
    std::unique_lock<std::mutex> lock(mutex_);
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> inner(mutex_);
      running_ = true;
      changed_.notify_all();
      changed_.wait(inner, [this] { return stop_; });
    });
    changed_.wait(lock, [this] { return running_; });
  }
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;
  ~SecondThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // KIV_BENCH_SECOND_THREAD_H
