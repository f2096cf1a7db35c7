// The mapped-memory checks behind the host bitmap handles, by both probes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "api/host_memory.h"

namespace nerro::api {
namespace {

TEST(HostMemory, BothProbesTellMappedReadOnlyAndMissingPages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Pages: read-write, read-only, inaccessible, read-write.
  auto* base =
      static_cast<uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  base[0] = 0x5A;
  base[page] = 0xA5;
  ASSERT_EQ(mprotect(base + page, page, PROT_READ), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(base) + offset; };

  struct Case {
    const char* what;
    uintptr_t address;
    size_t length;
    bool writable;
    bool mapped;
  };
  const Case cases[] = {
      {"read-write page", at(0), page, true, true},
      {"read-only page, read", at(page), page, false, true},
      {"read-only page, write", at(page), page, true, false},
      {"two pages, the second read-only, write", at(page - 8), 16, true, false},
      {"into the inaccessible page", at(2 * page - 4), 8, false, false},
      {"across the inaccessible page", at(page), 2 * page + 1, false, false},
      {"inaccessible page only", at(2 * page), 4, false, false},
      {"last page", at(3 * page), page, true, true},
      {"address 0", 0, 4, false, false},
      {"length 0", at(0), 0, false, false},
      {"wrapping the address space", ~uintptr_t{0} - 2, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isMappedRange(c.address, c.length, c.writable), c.mapped);
    EXPECT_EQ(isMappedRangeByPipe(c.address, c.length, c.writable), c.mapped);
  }
  // The write probes put back what they found.
  EXPECT_EQ(base[0], 0x5A);
  EXPECT_EQ(base[page], 0xA5);

  uint32_t word = 0;
  std::memcpy(base + 16, "\x78\x56\x34\x12", 4);
  EXPECT_TRUE(readHostWord(at(16), &word));
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_FALSE(readHostWord(at(2 * page - 2), &word));
  munmap(base, 4 * page);
}

// Every way a large range is checked: the kernel's lookup of one mapping
// (where the kernel has it), the memory map read as text, and the pipe.
void expectAllWays(uintptr_t address, size_t length, bool writable, bool mapped) {
  EXPECT_EQ(isMappedRange(address, length, writable), mapped);
  EXPECT_EQ(isMappedRangeByMapText(address, length, writable), mapped);
  EXPECT_EQ(isMappedRangeByPipe(address, length, writable), mapped);
}

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

TEST(HostMemory, LargeRangesByTheMemoryMap) {
  // Large ranges are looked up in the memory map rather than probed page by
  // page; the answers must be the same as the probes give.
  const size_t page = pageSize();
  constexpr size_t kPages = 60;
  auto* base = static_cast<uint8_t*>(
      mmap(nullptr, (kPages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(munmap(base + kPages * page, page), 0);  // nothing right after the last page
  const auto at = [&](size_t pageIndex) { return reinterpret_cast<uintptr_t>(base) + pageIndex * page; };
  ASSERT_EQ(mprotect(base + 20 * page, page, PROT_READ), 0);
  ASSERT_EQ(munmap(base + 30 * page, page), 0);
  // Pages 40 to 59 alternate between read-write and read-only: twenty
  // mappings in a row.
  for (size_t i = 41; i < kPages; i += 2) ASSERT_EQ(mprotect(base + i * page, page, PROT_READ), 0);

  struct Case {
    const char* what;
    uintptr_t address;
    size_t length;
    bool writable;
    bool mapped;
  };
  const Case cases[] = {
      {"read-write run", at(0), 20 * page, true, true},
      {"run over a read-only page, read", at(2), 25 * page, false, true},
      {"run over a read-only page, write", at(2), 25 * page, true, false},
      {"run over a hole", at(10), 25 * page, false, false},
      {"run starting in the hole", at(30), 17 * page, false, false},
      {"run after the hole", at(31), 9 * page - 1, true, true},
      {"unaligned run ending inside the read-only page", at(2) + 7, 18 * page, true, false},
      {"twenty alternating mappings, read", at(40), 20 * page, false, true},
      {"twenty alternating mappings, write", at(40), 20 * page, true, false},
      {"run ending on the last byte", at(40) + 1, 20 * page - 1, false, true},
      {"run one byte past the last page", at(40) + 1, 20 * page, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectAllWays(c.address, c.length, c.writable, c.mapped);
  }
  munmap(base, 30 * page);
  munmap(base + 31 * page, (kPages - 31) * page);
}

TEST(HostMemory, LargeAnonymousRangesAreCheckedWithoutTouchingThem) {
  // A range between two inaccessible pages, never touched before: the map
  // lookup answers without reading or writing a byte of it, so not one of
  // its pages is brought in (and nothing outside it faults).
  const size_t page = pageSize();
  constexpr size_t kPages = 66;
  auto* base = static_cast<uint8_t*>(mmap(nullptr, kPages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  uint8_t* inner = base + page;
  const size_t innerBytes = (kPages - 2) * page;
  ASSERT_EQ(mprotect(inner, innerBytes, PROT_READ | PROT_WRITE), 0);
  const auto address = reinterpret_cast<uintptr_t>(inner);
  EXPECT_TRUE(isMappedRange(address, innerBytes, true));
  EXPECT_TRUE(isMappedRangeByMapText(address, innerBytes, true));
  EXPECT_FALSE(isMappedRange(address - 1, innerBytes, false));
  EXPECT_FALSE(isMappedRange(address, innerBytes + 1, false));
  EXPECT_FALSE(isMappedRangeByMapText(address, innerBytes + 1, false));
  std::vector<unsigned char> resident(kPages - 2);
  ASSERT_EQ(mincore(inner, innerBytes, resident.data()), 0);
  size_t touched = 0;
  for (unsigned char r : resident) touched += r & 1;
  EXPECT_EQ(touched, 0u) << "the check brought pages of the buffer in";
  munmap(base, kPages * page);
}

TEST(HostMemory, FileMappingsAreCheckedUpToTheEndOfTheFile) {
  // A file of 2.5 pages mapped over 20 pages, between anonymous pages: the
  // pages up to the one holding the end of the file can be read and
  // written; the ones after it are mapped but would fault, and are
  // reported without being touched (a touch would end the test).
  const size_t page = pageSize();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(2 * page + page / 2)), 0);
  auto* base =
      static_cast<uint8_t*>(mmap(nullptr, 40 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // Anonymous pages 0-19, the file at pages 20-39.
  uint8_t* mapped = base + 20 * page;
  ASSERT_EQ(mmap(mapped, 20 * page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fileno(file), 0), mapped);
  mapped[page] = 0x42;
  const auto at = [&](size_t pageIndex) { return reinterpret_cast<uintptr_t>(base) + pageIndex * page; };

  struct Case {
    const char* what;
    uintptr_t address;
    size_t length;
    bool writable;
    bool mapped;
  };
  const Case cases[] = {
      {"anonymous pages into the file's pages, write", at(0), 23 * page, true, true},
      {"anonymous pages into the page past the file, read", at(0), 23 * page + 1, false, false},
      {"the whole file mapping", at(20), 20 * page, false, false},
      {"the file's pages alone", at(20), 3 * page, true, true},
      {"the mapping's last pages", at(30), 10 * page, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectAllWays(c.address, c.length, c.writable, c.mapped);
  }
  EXPECT_EQ(mapped[page], 0x42) << "the write probes put back what they found";
  munmap(base, 40 * page);
  std::fclose(file);
}

TEST(HostMemory, TheKernelLookupAndTheTextAgreeOnTheProcessesOwnMappings) {
  // Where the kernel answers lookups, both ways give the same answer for
  // every mapping of this process below and around its own code and stack.
  if (!mapQueryAvailable()) GTEST_SKIP() << "this kernel has no lookup of one mapping";
  const size_t page = pageSize();
  int onStack = 0;
  const uintptr_t probes[] = {reinterpret_cast<uintptr_t>(&expectAllWays) & ~(page - 1),
                              reinterpret_cast<uintptr_t>(&onStack) & ~(page - 1)};
  for (uintptr_t p : probes)
    for (size_t pages : {16u, 64u}) {
      for (bool writable : {false, true}) {
        SCOPED_TRACE(::testing::Message() << std::hex << p << " pages " << std::dec << pages << " w " << writable);
        EXPECT_EQ(isMappedRange(p, pages * page, writable), isMappedRangeByMapText(p, pages * page, writable));
      }
    }
}

}  // namespace
}  // namespace nerro::api
