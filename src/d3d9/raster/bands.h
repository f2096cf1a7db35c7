// Worker threads that share a draw by bands of rows. The target's rows are
// cut into bands of kBandRows; whichever thread takes a band draws all of
// the draw's triangles into it, in primitive order. Every pixel so sees the
// same operations in the same order, whichever thread and however many.
//
// Between band runs the workers take up background jobs: work that a
// thread hands over while it goes on with something else (setting up the
// draws of a batch while more are being recorded), and that it finishes
// itself whenever no worker has taken it up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nerro::raster {

constexpr int32_t kBandRows = 16;

class BandPool {
 public:
  // Work for a worker in the background. `run` must be safe to call at any
  // time until finish() returns, and must end by itself.
  struct Job {
    std::function<void()> run;

   private:
    friend class BandPool;
    bool queued = false;
    bool running = false;
    bool again = false;  // posted while running: run once more
  };

  static BandPool& instance();
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int threadCount() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs task(band) once for every band in [0, bands), spread over the
  // calling thread and the workers; returns when all are done.
  void run(int bands, const std::function<void(int)>& task);

  // Hands the job to a worker (false when the pool has none). A job queued
  // or running already is not queued twice; one running is run once more.
  bool post(Job& job);
  // Takes the job out of the queue if no worker has started it, and waits
  // while one runs it. After this no worker touches the job.
  void finish(Job& job);

 private:
  BandPool();
  void work();
  void drain(const std::function<void(int)>& task, int bands);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_, jobDone_;
  const std::function<void(int)>* task_ = nullptr;
  int bands_ = 0;
  std::atomic<int> next_{0};
  uint64_t generation_ = 0;
  int busy_ = 0;  // workers drawing bands of the current draw
  bool stop_ = false;
  std::deque<Job*> jobs_;
  // Counts the runs and jobs handed out (changed under mutex_): a worker
  // that has just finished watches it for a moment before it sleeps.
  std::atomic<uint64_t> handedOut_{0};
  std::mutex runMutex_;  // one draw at a time through the pool
};

}  // namespace nerro::raster
