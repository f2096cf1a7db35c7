// nerro-texconv: pictures in, DDS textures out, through the library's
// texture builder (see --help). Many inputs with -o DIR/ are converted on
// several threads, each with a device of its own, under one progress line.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "d3d9/com_ptr.h"
#include "d3d9/d3d9.h"
#include "d3d9/software_adapter.h"
#include "input_file.h"
#include "nerroPolygon.h"
#include "options.h"

namespace {

using nerro::d3d9::ComPtr;
using texconv::Options;

// The Direct3D object and a HAL device of a worker.
struct Device {
  ComPtr<IDirect3D9> d3d;
  ComPtr<IDirect3DDevice9> device;  // released first

  HRESULT create() {
    static int window;
    d3d = ComPtr<IDirect3D9>(Direct3DCreate9(D3D_SDK_VERSION));
    if (!d3d) return E_FAIL;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    return d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, device.put());
  }
  ~Device() {
    device.reset();
    d3d.reset();
  }
};

void onSignal(int sig) {
  texconv::RemovePendingTemporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DIR/stem.dds for an input path.
std::string outputFor(const std::string& dir, const std::string& input) {
  std::string stem = baseName(input);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  return out + stem + ".dds";
}

void report(const texconv::Failure& f) {
  std::fprintf(stderr, "nerro-texconv: %s: %s\n", f.file.c_str(), f.reason.c_str());
}

int runBatch(const Options& o) {
  const size_t count = o.inputs.size();
  struct stat st {};
  if (stat(o.output.c_str(), &st) != 0) {
    std::fprintf(stderr, "nerro-texconv: %s: %s\n", o.output.c_str(),
                 errno == ENOENT ? "no such folder" : std::strerror(errno));
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "nerro-texconv: %s: not a folder\n", o.output.c_str());
    return 1;
  }
  // Two inputs with the same name would write the same file.
  std::vector<std::string> outputs;
  for (const auto& in : o.inputs) outputs.push_back(outputFor(o.output, in));
  {
    std::vector<std::string> sorted = outputs;
    std::sort(sorted.begin(), sorted.end());
    auto dup = std::adjacent_find(sorted.begin(), sorted.end());
    if (dup != sorted.end()) {
      std::fprintf(stderr, "nerro-texconv: %s: two inputs would write this file\n", dup->c_str());
      return 2;
    }
  }
  const unsigned threadCount = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threadCount, count)));
  // Fewer files than threads: the threads left over compress blocks.
  const unsigned threadsPerFile = threadCount / jobs;

  // Devices are made one at a time, before any work starts.
  std::vector<std::unique_ptr<Device>> devices;
  for (unsigned i = 0; i < jobs; ++i) {
    devices.push_back(std::make_unique<Device>());
    if (FAILED(devices.back()->create())) {
      std::fprintf(stderr, "nerro-texconv: no software device could be made\n");
      return 1;
    }
    nerro::d3d9::setWorkerThreads(devices.back()->device.get(), threadsPerFile);
  }

  const bool progress = !o.quiet && isatty(STDERR_FILENO);
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  std::mutex outputLock;
  size_t done = 0;
  auto showProgress = [&](const std::string& name) {
    // Caller holds outputLock.
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, count, name.c_str());
    std::fflush(stderr);
  };
  auto worker = [&](unsigned index) {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      texconv::Failure failure;
      const bool ok = texconv::Convert(devices[index]->device.get(), o, texconv::Mode::Single, {o.inputs[i]},
                                       outputs[i], threadsPerFile, failure);
      std::lock_guard<std::mutex> lock(outputLock);
      ++done;
      if (!ok || !failure.note.empty()) {
        if (progress) std::fprintf(stderr, "\r\033[K");
        if (!ok) {
          ++failed;
          report(failure);
        } else {
          std::fprintf(stderr, "nerro-texconv: %s: %s\n", outputs[i].c_str(), failure.note.c_str());
        }
      }
      if (progress) showProgress(baseName(o.inputs[i]));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < jobs; ++i) threads.emplace_back(worker, i);
  worker(0);
  for (auto& t : threads) t.join();
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (failed > 0) {
    std::fprintf(stderr, "nerro-texconv: %zu of %zu files failed\n", failed.load(), count);
    return 1;
  }
  if (progress) std::fprintf(stderr, "nerro-texconv: %zu files written\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // What one picture frees, the next one reuses: the C heap keeps freed
  // memory (no trimming back to the system) and serves blocks below 32 MiB
  // itself instead of mapping and unmapping each. Image-sized buffers come
  // from the library's own page blocks and are not affected.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  Options o;
  std::string error;
  if (!texconv::ParseOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "nerro-texconv: %s\n", error.c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(texconv::kUsage, stdout);
    return 0;
  }
  if (o.version) {
    std::printf("nerro-texconv %s\n", NERRO_POLYGON_VERSION_STRING);
    return 0;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGHUP, onSignal);
  texconv::InstallInputFaultHandler(texconv::RemovePendingTemporaries);
  texconv::SelectProfile(o.profile);
  if (o.mode == texconv::Mode::Batch) return runBatch(o);

  Device device;
  if (FAILED(device.create())) {
    std::fprintf(stderr, "nerro-texconv: no software device could be made\n");
    return 1;
  }
  const unsigned threads = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  // One picture: its DXT blocks are compressed on every thread.
  nerro::d3d9::setWorkerThreads(device.device.get(), threads);
  texconv::Failure failure;
  if (!texconv::Convert(device.device.get(), o, o.mode, o.inputs, o.output, threads, failure)) {
    report(failure);
    return 1;
  }
  if (!failure.note.empty()) std::fprintf(stderr, "nerro-texconv: %s: %s\n", o.output.c_str(), failure.note.c_str());
  return 0;
}
