// File reading and writing shared by the command-line programs: whole files
// read with a reason on failure, and outputs written beside their target
// and renamed into place, so a failed run never leaves half a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nerro::tools {

// Reads the whole of `path` into `bytes`. On failure returns false with
// `error` saying why ("is a directory", "No such file or directory", ...).
// Files larger than `limit` bytes are refused before they are read.
inline bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                          uint64_t limit = 0xFFFFFFFFu) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    error = "is a directory";
    ok = false;
  } else if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit) {
    error = "larger than " + std::to_string(limit) + " bytes";
    ok = false;
  }
  bytes.clear();
  // Read until the end, whatever the file claimed: pipes and special files
  // have no size.
  uint8_t chunk[65536];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes.size() + static_cast<size_t>(n) > limit) {
      error = "larger than " + std::to_string(limit) + " bytes";
      ok = false;
    } else {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

// Writes `path` through `write`, which fills the open stream and returns
// false (with `error` set) when it cannot. The bytes go to a temporary file
// in the same folder, renamed over `path` only once everything is written
// and closed; on any failure the temporary file is removed and `path` is
// left as it was.
inline bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*, std::string&)>& write,
                                std::string& error) {
  std::vector<char> temp(path.begin(), path.end());
  const std::string suffix = ".tmp-XXXXXX";
  temp.insert(temp.end(), suffix.begin(), suffix.end());
  temp.push_back('\0');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file readable by its owner only; give it the mode a
  // newly created file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    ::unlink(temp.data());
    return false;
  }
  bool ok = write(file, error);
  if (ok && std::fflush(file) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (std::fclose(file) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temp.data(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.data());
  return ok;
}

}  // namespace nerro::tools
