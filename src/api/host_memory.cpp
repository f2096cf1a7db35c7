#include "api/host_memory.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerro::api {
namespace {

size_t pageSize() {
  static const size_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<size_t>(s) : size_t{4096};
  }();
  return size;
}

// One probe address in every page the range touches, and its last byte.
std::vector<uintptr_t> probeAddresses(uintptr_t address, size_t length) {
  std::vector<uintptr_t> probes;
  const size_t page = pageSize();
  const uintptr_t last = address + (length - 1);
  probes.push_back(address);
  for (uintptr_t p = (address & ~(page - 1)) + page; p <= last && p > address; p += page) probes.push_back(p);
  if (probes.back() != last) probes.push_back(last);
  return probes;
}

enum class Probe { Mapped, Unmapped, Unsupported };

// The kernel's own copy routines report a bad address as an error instead
// of a fault: read the probe bytes of this process, then write them back
// unchanged to test for writability.
Probe probeWithVmCalls(const std::vector<uintptr_t>& probes, bool writable) {
  constexpr size_t kBatch = 512;
  std::vector<uint8_t> bytes(probes.size());
  std::vector<iovec> local(kBatch), remote(kBatch);
  const pid_t self = ::getpid();
  for (size_t start = 0; start < probes.size(); start += kBatch) {
    const size_t n = std::min(kBatch, probes.size() - start);
    for (size_t i = 0; i < n; ++i) {
      local[i] = iovec{&bytes[start + i], 1};
      remote[i] = iovec{reinterpret_cast<void*>(probes[start + i]), 1};
    }
    const ssize_t got = ::process_vm_readv(self, local.data(), n, remote.data(), n, 0);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) return Probe::Unsupported;
    if (got != static_cast<ssize_t>(n)) return Probe::Unmapped;
    if (writable) {
      const ssize_t put = ::process_vm_writev(self, local.data(), n, remote.data(), n, 0);
      if (put < 0 && (errno == ENOSYS || errno == EPERM)) return Probe::Unsupported;
      if (put != static_cast<ssize_t>(n)) return Probe::Unmapped;
    }
  }
  return Probe::Mapped;
}

// Where those calls are not allowed: a pipe takes the byte from the address
// (EFAULT when unreadable) and, for the write test, gives it back into the
// same address (EFAULT when not writable).
bool probeWithPipe(const std::vector<uintptr_t>& probes, bool writable) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  bool ok = true;
  for (uintptr_t p : probes) {
    auto* at = reinterpret_cast<uint8_t*>(p);
    if (::write(fds[1], at, 1) != 1) {
      ok = false;
      break;
    }
    uint8_t drained = 0;
    if (writable) {
      if (::read(fds[0], at, 1) != 1) {
        ok = false;
        // The byte is still in the pipe: take it out so the pipe closes clean.
        (void)::read(fds[0], &drained, 1);
        break;
      }
    } else if (::read(fds[0], &drained, 1) != 1) {
      ok = false;
      break;
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}

// Ranges of this many pages or more are looked up in the process's memory
// map instead of being probed page by page: a few lookups instead of two
// kernel copies a page.
constexpr size_t kMapLookupPages = 16;

// Probes [address, address + length) page by page: by the kernel's copy
// routines, or by a pipe where those are not allowed.
bool probeRange(uintptr_t address, size_t length, bool writable) {
  const std::vector<uintptr_t> probes = probeAddresses(address, length);
  switch (probeWithVmCalls(probes, writable)) {
    case Probe::Mapped: return true;
    case Probe::Unmapped: return false;
    case Probe::Unsupported: break;
  }
  return probeWithPipe(probes, writable);
}

// One mapping of the process as the memory map describes it.
struct Mapping {
  uintptr_t start = 0, end = 0;
  bool readable = false, writable = false;
  bool backedByFile = false;  // its pages past the end of the file would fault
};

// Walks the mappings that cover [address, end) in address order: `next`
// gives the mapping that holds an address (false at a hole). Answers true
// when every byte lies in mappings with the permissions; the parts in file
// mappings are also probed, since a page past the end of the file is mapped
// but cannot be read.
template <class Next>
std::optional<bool> walkMappings(uintptr_t address, size_t length, bool writable, Next&& next) {
  const uintptr_t end = address + length;  // the caller has ruled out wrapping
  for (uintptr_t covered = address; covered < end;) {
    Mapping m;
    const std::optional<bool> found = next(covered, m);
    if (!found) return std::nullopt;
    if (!*found || m.start > covered || m.end <= covered) return false;
    if (!m.readable || (writable && !m.writable)) return false;
    const uintptr_t stop = std::min<uintptr_t>(m.end, end);
    if (m.backedByFile && !probeRange(covered, stop - covered, writable)) return false;
    covered = stop;
  }
  return true;
}

// --- The kernel's query for the mapping at one address -----------------------
// An ioctl on /proc/self/maps (Linux 6.11 and later) answers with the
// mapping that holds an address, found in the kernel's tree of mappings: the
// cost does not depend on how many mappings the process has. The record is
// the kernel's interface, laid out here since older headers lack it.
struct MapQuery {
  uint64_t size;
  uint64_t queryFlags;
  uint64_t queryAddress;
  uint64_t start;
  uint64_t end;
  uint64_t flags;
  uint64_t pageSize;
  uint64_t offset;
  uint64_t inode;
  uint32_t deviceMajor;
  uint32_t deviceMinor;
  uint32_t nameSize;
  uint32_t buildIdSize;
  uint64_t nameAddress;
  uint64_t buildIdAddress;
};
static_assert(sizeof(MapQuery) == 104);
constexpr unsigned long kMapQueryRequest = _IOWR('f', 17, MapQuery);
constexpr uint64_t kMapQueryReadable = 0x01, kMapQueryWritable = 0x02;

// Set once a query was refused as unknown: the kernel is older.
std::atomic<bool> gMapQueryMissing{false};

class MapsFile {
 public:
  MapsFile() : fd_(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~MapsFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MapsFile(const MapsFile&) = delete;
  MapsFile& operator=(const MapsFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::optional<bool> lookUpByQuery(uintptr_t address, size_t length, bool writable) {
  if (gMapQueryMissing.load(std::memory_order_relaxed)) return std::nullopt;
  const MapsFile maps;
  if (maps.fd() < 0) return std::nullopt;
  return walkMappings(address, length, writable, [&](uintptr_t at, Mapping& m) -> std::optional<bool> {
    MapQuery q{};
    q.size = sizeof q;
    q.queryAddress = at;  // no flags: the mapping holding this address, or none
    if (::ioctl(maps.fd(), kMapQueryRequest, &q) != 0) {
      if (errno == ENOENT) return false;
      if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) gMapQueryMissing.store(true);
      return std::nullopt;
    }
    m.start = static_cast<uintptr_t>(q.start);
    m.end = static_cast<uintptr_t>(q.end);
    m.readable = (q.flags & kMapQueryReadable) != 0;
    m.writable = (q.flags & kMapQueryWritable) != 0;
    m.backedByFile = q.inode != 0 || q.deviceMajor != 0 || q.deviceMinor != 0;
    return true;
  });
}

// --- The memory map as text ----------------------------------------------------
// Reads /proc/self/maps line by line, in address order, and stops at the
// first mapping that reaches past the range: only the mappings below the
// range's end are ever read (for bitmaps, which lie below 4 GiB, those are
// few whatever the host maps above).
class MapsReader {
 public:
  explicit MapsReader(int fd) : fd_(fd) {}

  // The next line without its newline; false at the end or on an error.
  bool nextLine(std::string_view& line) {
    for (;;) {
      const size_t newline = pending_.find('\n', consumed_);
      if (newline != std::string::npos) {
        line = std::string_view(pending_).substr(consumed_, newline - consumed_);
        consumed_ = newline + 1;
        return true;
      }
      pending_.erase(0, consumed_);
      consumed_ = 0;
      char chunk[4096];
      ssize_t got;
      do got = ::read(fd_, chunk, sizeof chunk);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return false;
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  std::string pending_;
  size_t consumed_ = 0;
};

bool parseHex(std::string_view text, uintptr_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// One line: start-end perms offset device inode [path]. False when the line
// does not read as one.
bool parseMapLine(std::string_view line, Mapping& m) {
  const size_t dash = line.find('-');
  const size_t space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return false;
  if (!parseHex(line.substr(0, dash), m.start) || !parseHex(line.substr(dash + 1, space - dash - 1), m.end))
    return false;
  const std::string_view perms = line.substr(space + 1, 4);
  if (perms.size() < 4) return false;
  m.readable = perms[0] == 'r';
  m.writable = perms[1] == 'w';
  // Fields after the permissions: offset, device, inode.
  std::string_view fields = line.substr(std::min(line.size(), space + 6));
  for (int skip = 0; skip < 2; ++skip) {
    const size_t gap = fields.find(' ');
    if (gap == std::string_view::npos) return false;
    fields = fields.substr(gap + 1);
  }
  if (fields.empty()) return false;
  m.backedByFile = !(fields[0] == '0' && (fields.size() == 1 || fields[1] == ' '));
  return true;
}

std::optional<bool> lookUpByText(uintptr_t address, size_t length, bool writable) {
  const MapsFile maps;
  if (maps.fd() < 0) return std::nullopt;
  MapsReader reader(maps.fd());
  return walkMappings(address, length, writable, [&](uintptr_t at, Mapping& m) -> std::optional<bool> {
    std::string_view line;
    while (reader.nextLine(line)) {
      if (!parseMapLine(line, m)) return std::nullopt;
      if (m.end > at) return m.start <= at;  // the first mapping ending above: holds it, or a hole
    }
    return false;  // nothing mapped at or above the address
  });
}

}  // namespace

bool isMappedRange(uintptr_t address, size_t length, bool writable) {
  if (address == 0 || length == 0) return false;
  if (address + (length - 1) < address) return false;  // wraps around the address space
  if (length / pageSize() >= kMapLookupPages && address + length > address) {
    if (const std::optional<bool> known = lookUpByQuery(address, length, writable)) return *known;
    if (const std::optional<bool> known = lookUpByText(address, length, writable)) return *known;
  }
  return probeRange(address, length, writable);
}

bool isMappedRangeByMapText(uintptr_t address, size_t length, bool writable) {
  if (address == 0 || length == 0) return false;
  if (address + (length - 1) < address || address + length < address) return false;
  if (const std::optional<bool> known = lookUpByText(address, length, writable)) return *known;
  return probeRange(address, length, writable);
}

bool mapQueryAvailable() {
  // A query for the page of this function's own code must succeed.
  const auto here = reinterpret_cast<uintptr_t>(&mapQueryAvailable);
  return lookUpByQuery(here, 1, false).has_value();
}

bool isMappedRangeByPipe(uintptr_t address, size_t length, bool writable) {
  if (address == 0 || length == 0) return false;
  if (address + (length - 1) < address) return false;
  return probeWithPipe(probeAddresses(address, length), writable);
}

bool readHostWord(uintptr_t address, uint32_t* value) {
  if (!isMappedRange(address, 4, false)) return false;
  std::memcpy(value, reinterpret_cast<const void*>(address), 4);
  return true;
}

}  // namespace nerro::api
