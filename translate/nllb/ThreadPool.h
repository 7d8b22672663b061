#pragma once
// A fixed set of worker threads for splitting one matrix product across the CPU's cores.
// One caller at a time (the engine's handle lock guarantees it); the caller works too.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenote::nllb {

class ThreadPool {
 public:
  // `threads` counts the caller; 0 means one per hardware thread.
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int Size() const { return static_cast<int>(workers_.size()) + 1; }
  // How many of the threads (the caller included) the next jobs use: 1 to Size(). The rest
  // sleep. Set between jobs, by the one caller.
  void SetThreads(int threads);
  int Threads() const { return threads_; }

  // Calls fn(begin, end) on contiguous chunks covering [0, count) and returns when every chunk
  // is done. Threads take the next chunk as they finish one, so a thread the system holds back
  // does not stall the others. An exception from a chunk is rethrown here.
  void ParallelFor(int count, const std::function<void(int, int)>& fn);

 private:
  void WorkerLoop(int index);
  void RunChunks(int count, int threads, const std::function<void(int, int)>& fn);

  std::vector<std::thread> workers_;
  int threads_ = 1;  // written only between jobs by the caller, read by workers under mutex_
  // All fields below are guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int, int)>* job_ = nullptr;
  int job_count_ = 0;
  // The running job's thread count: a worker that wakes late must judge by the job it woke for,
  // not by a count set since.
  int job_threads_ = 1;
  std::atomic<int> next_chunk_{0};  // the next chunk to take while a job runs
  unsigned long generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace lumenote::nllb
