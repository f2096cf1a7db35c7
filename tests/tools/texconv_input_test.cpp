// nerro-texconv's input files: regular files mapped, pipes read, the
// failures named, and a mapped file that shrinks while it is read.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "../image/support.h"

namespace {

using namespace imagetest;

// Fills n bytes with a pattern that changes with position, so a copy that is shifted or cut short
// is very unlikely to compare equal to it.
std::vector<uint8_t> patternBytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + i / 4099);
  return v;
}

TEST(TexconvInput, FilesPipesAndFailures) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // 300000 bytes also takes many 4096-byte writes from the pipe writer below.
  const std::vector<uint8_t> big = patternBytes(300000);  // more than the first buffer of a pipe
  writeFile(dir.file("picture"), big);
  writeFile(dir.file("empty"), {});
  // A FIFO cannot be mapped, so it sends load down the read path, which the pipe case checks with
  // mapped() false.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);

  struct Case {
    const char* name;
    bool ok, mapped;
    const char* reason;
  };
  const Case cases[] = {
      {"picture", true, true, ""},
      {"pipe", true, false, ""},
      {"empty", false, false, "empty file"},
      {"folder", false, false, "is a folder"},
      {"missing", false, false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::thread writer;
    // Opening a FIFO for reading blocks until a writer opens it. So the pipe case is fed from a
    // second thread, which is joined only after load returns.
    if (std::string(c.name) == "pipe")
      writer = std::thread([&] {
        const int fd = open(dir.file("pipe").c_str(), O_WRONLY);
        for (size_t at = 0; fd >= 0 && at < big.size();) {
          const ssize_t n = write(fd, big.data() + at, std::min<size_t>(4096, big.size() - at));
          if (n <= 0) break;
          at += size_t(n);
        }
        if (fd >= 0) close(fd);
      });
    texconv::InputFile in;
    std::string reason;
    const bool ok = in.load(dir.file(c.name), reason);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(ok, c.ok) << c.name << ": " << reason;
    if (ok) {
      EXPECT_EQ(in.mapped(), c.mapped) << c.name;
      ASSERT_EQ(in.size(), big.size()) << c.name;
      EXPECT_TRUE(std::equal(big.begin(), big.end(), in.data())) << c.name;
    } else {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
  }
}

TEST(TexconvInputDeathTest, AFileThatShrinksWhileMappedIsReportedNotACrash) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("shrinking.tga");
  writeFile(path, patternBytes(5 * 4096));
  const std::string marker = dir.file("cleaned");
  // EXPECT_EXIT runs this block in a child process that must exit with code 1 and print the
  // texconv message. The _Exit codes 3, 4 and 5 tell which earlier step went wrong instead.
  EXPECT_EXIT(
      {
        static std::string cleaned;
        cleaned = marker;
        texconv::InstallInputFaultHandler([] { close(open(cleaned.c_str(), O_WRONLY | O_CREAT, 0600)); });
        texconv::InputFile in;
        std::string reason;
        if (!in.load(path, reason) || !in.mapped()) std::_Exit(3);
        if (truncate(path.c_str(), 0) != 0) std::_Exit(4);
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < in.size(); i += 4096) sum = sum + in.data()[i];
        std::_Exit(5);  // not reached: the pages are gone
      },
      ::testing::ExitedWithCode(1), "nerro-texconv: " + path + ": changed while it was read");
  // Only the child's handler creates the marker, so its presence shows the clean-up ran before the
  // exit.
  EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the clean-up ran";
}

}  // namespace
