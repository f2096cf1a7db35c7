/*
 * Checks the platform layer: settings read from the environment, the foreground-window switch, CPU
 * feature overrides, the SIMD level (its names, the environment and scoped caps), the module
 * export registry, the debug sink and an unnamed temporary file. Several tests change process-wide
 * state (the environment, the feature override, the SIMD cap, the sink and the registry). Each one
 * restores that state before it ends so that later tests see what the process started with.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace nerro::platform {
namespace {

TEST(Settings, ParsesDecimalAndHexAndRejectsTheRest) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"1", 1u},     {"0", 0u},      {"4294967295", 0xFFFFFFFFu},
      {"0x10", 16u}, {"0XfF", 255u}, {"4294967296", {}},
      {"", {}},      {"abc", {}},    {"0x", {}},
      {"12 ", {}},   {"-1", {}},     {"0x1FFFFFFFF", {}},
  };
  // The setting named TestValue is read from the variable V3OD_TestValue. Accepted text is decimal
  // or 0x/0X hex with digits of either case. Values past 32 bits, a bare prefix, a sign and
  // trailing space all give no value.
  for (const auto& c : cases) {
    ::setenv("V3OD_TestValue", c.text, 1);
    EXPECT_EQ(readSetting("TestValue"), c.value) << "text '" << c.text << "'";
  }
  ::unsetenv("V3OD_TestValue");
  // An unset variable gives no value, just as unparseable text does.
  EXPECT_EQ(readSetting("TestValue"), std::nullopt);
}

TEST(ForegroundWindow, CanBeTakenAwayAndGivenBack) {
  EXPECT_NE(foregroundWindow(), nullptr);
  setForegroundWindowAvailable(false);
  EXPECT_EQ(foregroundWindow(), nullptr);
  setForegroundWindowAvailable(true);
  EXPECT_NE(foregroundWindow(), nullptr);
}

TEST(CpuFeatures, OverrideReplacesAndClears) {
  const CpuFeatures real = cpuFeatures();
  CpuFeatures none;
  // A default-constructed CpuFeatures reports neither sse2 nor x86. Passing nullopt afterwards
  // returns to the detected features.
  overrideCpuFeatures(none);
  EXPECT_FALSE(cpuFeatures().sse2);
  EXPECT_FALSE(cpuFeatures().isX86);
  overrideCpuFeatures(std::nullopt);
  EXPECT_EQ(cpuFeatures().sse2, real.sse2);
#if defined(__x86_64__)
  EXPECT_TRUE(real.sse2);  // part of every x86-64 processor
#endif
}

TEST(SimdLevel, NamesParseBothWaysAndTheRestIsRefused) {
  for (SimdLevel level : {SimdLevel::kGeneral, SimdLevel::kSse2, SimdLevel::kAvx2})
    EXPECT_EQ(parseSimdLevel(simdLevelName(level)), level);
  for (const char* text : {"", "AVX2", "sse", "avx512", "general "})
    EXPECT_EQ(parseSimdLevel(text), std::nullopt) << text;
}

// The suite runs once per level with NERRO_SIMD set; whatever it says, the
// level is the one it names, never above what the processor supports.
TEST(SimdLevel, FollowsTheEnvironmentWithinTheProcessor) {
  const char* text = std::getenv("NERRO_SIMD");
  // An unset or unparseable NERRO_SIMD counts as asking for kAvx2. std::min and EXPECT_GE rely on
  // the enum ordering kGeneral < kSse2 < kAvx2.
  const SimdLevel asked = text ? parseSimdLevel(text).value_or(SimdLevel::kAvx2) : SimdLevel::kAvx2;
  EXPECT_EQ(simdLevel(), std::min(asked, supportedSimdLevel()));
#if defined(__x86_64__)
  EXPECT_GE(supportedSimdLevel(), SimdLevel::kSse2);
#endif
}

TEST(SimdLevel, ScopedCapNestsAndNeverExceedsTheProcessor) {
  const SimdLevel before = simdLevel();
  {
    ScopedSimdLevel general(SimdLevel::kGeneral);
    EXPECT_EQ(simdLevel(), SimdLevel::kGeneral);
    {
      // The inner cap replaces the outer one rather than narrowing it, so asking for kAvx2 under a
      // kGeneral cap gives the processor's full level.
      ScopedSimdLevel avx2(SimdLevel::kAvx2);
      EXPECT_EQ(simdLevel(), supportedSimdLevel());
      CpuFeatures noAvx2 = cpuFeatures();
      noAvx2.avx2 = false;
      overrideCpuFeatures(noAvx2);
      // The level is derived again from the overridden features while the scope is still open.
      EXPECT_LE(simdLevel(), SimdLevel::kSse2);
      overrideCpuFeatures(std::nullopt);
    }
    // Closing a scope restores the cap that was in force when it opened.
    EXPECT_EQ(simdLevel(), SimdLevel::kGeneral);
  }
  EXPECT_EQ(simdLevel(), before);
}

void exportedA() {}

TEST(Modules, RegisterLookUpAndUnload) {
  EXPECT_FALSE(isModuleLoaded("test.dll"));
  registerModuleExport("test.dll", "A", &exportedA);
  EXPECT_TRUE(isModuleLoaded("test.dll"));
  // Lookup returns the registered function address itself. An unknown export name in a loaded
  // module gives null.
  EXPECT_EQ(findModuleExport("test.dll", "A"), &exportedA);
  EXPECT_EQ(findModuleExport("test.dll", "B"), nullptr);
  // Unregistering drops both the loaded state and every export, so a later lookup of A fails.
  unregisterModule("test.dll");
  EXPECT_FALSE(isModuleLoaded("test.dll"));
  EXPECT_EQ(findModuleExport("test.dll", "A"), nullptr);
}

TEST(DebugOutput, SinkCapturesText) {
  std::string seen;
  // setDebugSink returns the sink it replaces, which is restored below. The text arrives exactly
  // as written, with nothing added between calls.
  auto previous = setDebugSink([&](std::string_view t) { seen += t; });
  debugOutput("one\r\n");
  debugOutput("two\r\n");
  setDebugSink(std::move(previous));
  EXPECT_EQ(seen, "one\r\ntwo\r\n");
}

TEST(TempFile, WritesAndReadsBackWithoutAName) {
  std::FILE* f = openPrivateTempFile();
  ASSERT_NE(f, nullptr);
  const char text[] = "backing store";
  // sizeof text includes the terminating NUL, so the text read back is a complete string for
  // EXPECT_STREQ.
  ASSERT_EQ(std::fwrite(text, 1, sizeof text, f), sizeof text);
  // The same handle is used for writing and reading, so it must be rewound before the read.
  ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
  char back[sizeof text] = {};
  ASSERT_EQ(std::fread(back, 1, sizeof back, f), sizeof back);
  EXPECT_STREQ(back, text);
  std::fclose(f);
}

}  // namespace
}  // namespace nerro::platform
