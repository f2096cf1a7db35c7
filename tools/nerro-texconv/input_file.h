// A whole input file in memory. A regular file is mapped read-only: its
// bytes are the pages the system already caches, with no copy and no fresh
// memory; other files (pipes, devices), and regular files that cannot be
// mapped, are read into memory of our own.
//
// A mapped file that shrinks while it is read would end the process with a
// bus error at the first byte past its new end. InstallInputFaultHandler
// turns that into the tool's usual failure: a message naming the file, the
// temporary outputs removed, exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/page_buffers.h"

namespace texconv {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Loads `path`; false with the reason (errno's text, "is a folder",
  // "empty file", "larger than 4 GiB", "out of memory") otherwise.
  bool load(const std::string& path, std::string& reason);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool mapped() const { return mapping_ != nullptr; }

 private:
  bool loadFrom(int fd, std::string& reason);
  bool readAll(int fd, size_t expected, std::string& reason);
  void unmap();

  std::string path_;  // read by the fault handler while mapped
  void* mapping_ = nullptr;
  int slot_ = -1;
  nerro::platform::PageBuffer pages_;
  std::vector<uint8_t> grown_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Installs the SIGBUS handler described above; `cleanup` (signal-safe) runs
// before the exit. Faults outside the mapped inputs keep their default
// action.
void InstallInputFaultHandler(void (*cleanup)());

}  // namespace texconv
