#include "translate/nllb/ThreadPool.h"

#include <algorithm>

namespace lumenote::nllb {

ThreadPool::ThreadPool(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads_ = threads;
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { WorkerLoop(i); });
}

void ThreadPool::SetThreads(int threads) {
  std::lock_guard lock(mutex_);
  threads_ = std::clamp(threads, 1, Size());
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::RunChunks(int count, int threads, const std::function<void(int, int)>& fn) {
  // About eight chunks per thread: small enough to even out, large enough to stay cheap.
  const int chunks = std::min(count, threads * 8);
  for (int chunk = next_chunk_.fetch_add(1); chunk < chunks; chunk = next_chunk_.fetch_add(1)) {
    const int begin = static_cast<int>(static_cast<long long>(count) * chunk / chunks);
    const int end = static_cast<int>(static_cast<long long>(count) * (chunk + 1) / chunks);
    if (begin < end) fn(begin, end);
  }
}

void ThreadPool::ParallelFor(int count, const std::function<void(int, int)>& fn) {
  const int threads = threads_;
  if (threads == 1 || count <= 1) {
    if (count > 0) fn(0, count);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &fn;
    job_count_ = count;
    job_threads_ = threads;
    next_chunk_ = 0;
    pending_ = threads - 1;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  std::exception_ptr own_error;
  try {
    RunChunks(count, threads, fn);
  } catch (...) {
    own_error = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
  if (own_error) std::rethrow_exception(own_error);
  if (error_) std::rethrow_exception(error_);
}

void ThreadPool::WorkerLoop(int index) {
  unsigned long seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // Not one of this job's threads, or woken only after the job ended and the next one has not
    // begun (the job's own threads all count down before it ends, so this one was not needed).
    if (index >= job_threads_ || job_ == nullptr) continue;
    const auto* fn = job_;
    const int count = job_count_;
    const int threads = job_threads_;
    lock.unlock();
    std::exception_ptr error;
    try {
      RunChunks(count, threads, *fn);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace lumenote::nllb
