// Worker threads for bands of rows, and background jobs between them.
#include "d3d9/raster/bands.h"

#include <algorithm>
#include <chrono>

#include <immintrin.h>

namespace nerro::raster {
namespace {

// How long a worker that has run out of work watches for more before it
// sleeps: waking a sleeping thread costs the caller a system call and the
// worker the scheduler's delay, both more than this watch between the
// draws of consecutive frames.
constexpr std::chrono::microseconds kWatch{250};

}  // namespace

BandPool& BandPool::instance() {
  static BandPool pool;
  return pool;
}

BandPool::BandPool() {
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this] { work(); });
}

BandPool::~BandPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    handedOut_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Takes bands until none is left.
void BandPool::drain(const std::function<void(int)>& task, int bands) {
  for (int band; (band = next_.fetch_add(1, std::memory_order_relaxed)) < bands;) task(band);
}

void BandPool::run(int bands, const std::function<void(int)>& task) {
  if (workers_.empty() || bands <= 1) {
    for (int b = 0; b < bands; ++b) task(b);
    return;
  }
  std::lock_guard<std::mutex> serial(runMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    bands_ = bands;
    next_.store(0, std::memory_order_relaxed);
    ++generation_;
    handedOut_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  drain(task, bands);
  // Close the draw to workers that have not joined yet (on a busy machine a
  // worker may wake long after the bands are gone) and wait only for those
  // still drawing a band.
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = nullptr;
  done_.wait(lock, [this] { return busy_ == 0; });
}

bool BandPool::post(Job& job) {
  if (workers_.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job.running) {
      job.again = true;
      return true;
    }
    if (job.queued) return true;
    job.queued = true;
    jobs_.push_back(&job);
    handedOut_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_one();
  return true;
}

void BandPool::finish(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (job.queued) {
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    job.queued = false;
  }
  job.again = false;
  jobDone_.wait(lock, [&job] { return !job.running; });
}

void BandPool::work() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto ready = [&] { return stop_ || generation_ != seen || !jobs_.empty(); };
    if (!ready()) {
      const uint64_t handed = handedOut_.load(std::memory_order_relaxed);
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kWatch;
      while (handedOut_.load(std::memory_order_acquire) == handed && std::chrono::steady_clock::now() < until)
        _mm_pause();
      lock.lock();
    }
    wake_.wait(lock, ready);
    if (stop_) return;
    if (generation_ != seen) {
      // A band run comes first: its caller is waiting for it.
      seen = generation_;
      if (task_ == nullptr) continue;  // that draw is over already
      const std::function<void(int)>& task = *task_;
      const int bands = bands_;
      ++busy_;
      lock.unlock();
      drain(task, bands);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
      continue;
    }
    Job& job = *jobs_.front();
    jobs_.pop_front();
    job.queued = false;
    job.running = true;
    do {
      job.again = false;
      lock.unlock();
      job.run();
      lock.lock();
    } while (job.again);
    job.running = false;
    jobDone_.notify_all();
  }
}

}  // namespace nerro::raster
