// Worker threads for bands of rows.
#include "d3d9/raster/bands.h"

#include <algorithm>

namespace nerro::raster {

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

void BandPool::work() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    if (task_ == nullptr) continue;  // that draw is over already
    const std::function<void(int)>& task = *task_;
    const int bands = bands_;
    ++busy_;
    lock.unlock();
    drain(task, bands);
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace nerro::raster
