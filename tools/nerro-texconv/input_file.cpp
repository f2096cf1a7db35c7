/*
 * Loads a whole input file into memory: a non-empty regular file is mapped read-only with its
 * pages populated at once, while other files, or a failed mapping, are read through the descriptor
 * into page buffers or a doubling vector. Each mapping's range and path sit in a table of 512
 * lock-free slots, which the SIGBUS handler scans to tell a fault inside a mapped input from any
 * other. load clears earlier state first, withdrawing the old range before unmapping, so one
 * InputFile can be loaded again.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace texconv {
namespace {

// A file of exactly 4 GiB, 4294967296 bytes, is already one byte over this limit.
constexpr uint64_t kLargest = 0xFFFFFFFFu;  // the builder takes 32-bit sizes

// The mapped inputs, for the fault handler: slots taken and given back
// without a lock. A slot's range is published last and withdrawn first.
constexpr int kSlots = 512;
std::atomic<bool> gUsed[kSlots];
std::atomic<uintptr_t> gBegin[kSlots];
std::atomic<uintptr_t> gEnd[kSlots];  // 0: no range
std::atomic<const char*> gPath[kSlots];
std::atomic<void (*)()> gCleanup{nullptr};

// Returns the slot, or -1 when all 512 are taken; such a file stays mapped, but a fault in it
// falls through to the default action.
int publish(const void* begin, size_t length, const char* path) {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (gUsed[i].compare_exchange_strong(expected, true)) {
      gPath[i].store(path);
      gBegin[i].store(reinterpret_cast<uintptr_t>(begin));
      // The end is stored last, and the handler skips a slot whose end is 0, so it never matches a
      // half-written range.
      gEnd[i].store(reinterpret_cast<uintptr_t>(begin) + length);
      return i;
    }
  }
  return -1;
}

void withdraw(int slot) {
  if (slot < 0) return;
  gEnd[slot].store(0);
  gUsed[slot].store(false);
}

// Uses only write(2), which may be called from a signal handler, and retries partial writes; an
// error or a zero-byte write ends it.
void writeAll(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void onBusError(int, siginfo_t* info, void*) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (int i = 0; i < kSlots; ++i) {
    const uintptr_t end = gEnd[i].load();
    if (end != 0 && at >= gBegin[i].load() && at < end) {
      writeAll("nerro-texconv: ");
      writeAll(gPath[i].load());
      writeAll(": changed while it was read\n");
      if (auto cleanup = gCleanup.load()) cleanup();
      _exit(1);
    }
  }
  // Not one of ours: the fault, met again on return, takes its usual course.
  signal(SIGBUS, SIG_DFL);
}

std::string describe(int err) { return std::strerror(err); }

}  // namespace

void InstallInputFaultHandler(void (*cleanup)()) {
  gCleanup.store(cleanup);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

InputFile::~InputFile() { unmap(); }

// The range is withdrawn before munmap, so the handler never claims an address that may already
// belong to something else.
void InputFile::unmap() {
  if (!mapping_) return;
  withdraw(slot_);
  munmap(mapping_, size_);
  mapping_ = nullptr;
  slot_ = -1;
}

// path_ is set before mapping because the slot keeps path_.c_str() for the handler; unmap has
// already run, so no live slot still points at the old text.
bool InputFile::load(const std::string& path, std::string& reason) {
  unmap();
  pages_.reset();
  grown_.clear();
  data_ = nullptr;
  size_ = 0;
  path_ = path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = describe(errno);
    return false;
  }
  const bool ok = loadFrom(fd, reason);
  close(fd);
  return ok;
}

bool InputFile::loadFrom(int fd, std::string& reason) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    reason = describe(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a folder";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kLargest) {
    reason = "larger than 4 GiB";
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t length = static_cast<size_t>(st.st_size);
    // The pages are mapped now, not at their first reading.
    void* m = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (m != MAP_FAILED) {
      mapping_ = m;
      size_ = length;
      data_ = static_cast<const uint8_t*>(m);
      slot_ = publish(m, length, path_.c_str());
      return true;
    }
  }
  return readAll(fd, S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0, reason);
}

// Reads to the end whatever fstat said (pipes and special files report 0):
// into fresh pages of the expected size and one byte more, which shows
// whether the file grew meanwhile, then into a growing buffer.
bool InputFile::readAll(int fd, size_t expected, std::string& reason) {
  size_t used = 0;
  // Reads until capacity is full or end of file, retrying on EINTR; `used` is shared across calls,
  // so a second fill resumes at that offset.
  auto fill = [&](uint8_t* buffer, size_t capacity) {
    while (used < capacity) {
      const ssize_t n = ::read(fd, buffer + used, capacity - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = describe(errno);
        return false;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    return true;
  };
  bool growing = true;
  if (expected > 0) {
    // One spare byte detects growth: expecting 1000 bytes, the buffer holds 1001, and reading all
    // 1001 means the file is longer than fstat said.
    const size_t capacity = expected + 1;
    pages_ = nerro::platform::makePageBuffer(capacity, false);
    if (!pages_) {
      reason = "out of memory";
      return false;
    }
    if (!fill(pages_.get(), capacity)) return false;
    growing = used == capacity;
    if (growing) {
      grown_.assign(pages_.get(), pages_.get() + used);
      pages_.reset();
    }
  }
  if (growing) {
    if (grown_.empty()) grown_.resize(65536);
    for (;;) {
      // Full buffer: it doubles, 65536 to 131072 and so on, after the 4 GiB bound is checked.
      if (used == grown_.size()) {
        if (grown_.size() > kLargest) {
          reason = "larger than 4 GiB";
          return false;
        }
        grown_.resize(grown_.size() * 2);
      }
      if (!fill(grown_.data(), grown_.size())) return false;
      if (used < grown_.size()) break;  // the end
    }
    grown_.resize(used);
  }
  data_ = pages_ ? pages_.get() : grown_.data();
  size_ = used;
  if (used == 0) {
    reason = "empty file";
    return false;
  }
  if (used > kLargest) {
    reason = "larger than 4 GiB";
    return false;
  }
  return true;
}

}  // namespace texconv
