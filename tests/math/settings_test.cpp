// The MMX answer and the debug-output mute with their settings.
#include <vector>

#include "math_test_util.h"

namespace {

using namespace mathtest;

using MmxAnswer = MathStateTest;

// Each case clears the cached answer, installs a processor report and reads the answer. It then
// installs a second report built from `c.expected` so that it differs from the first. The repeated
// read must return the first answer, because the answer is computed once and kept.
TEST_F(MmxAnswer, FollowsTheProcessorAndIsAskedOnce) {
  struct Case {
    const char* name;
    nerro::platform::CpuFeatures cpu;
    int32_t expected;
  } cases[] = {
      {"mmx", cpu(true, true), 1},
      {"no mmx", cpu(true, true, false, false), 0},
      {"level 4",
       [] {
         // The "level 4" case reports family 4 with both leading flags false, and expects 0.
         auto f = cpu(false, false);
         f.family = 4;
         return f;
       }(),
       0},
      {"not x86",
       [] {
         auto f = cpu(false, false);
         f.isX86 = false;
         return f;
       }(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without `clear()` the answer kept from the previous case would be returned, and every case
    // after the first would repeat it.
    clear();
    nerro::platform::overrideCpuFeatures(c.cpu);
    EXPECT_EQ(isMmxAvailable(), c.expected);
    // The answer is kept: a different processor report changes nothing.
    nerro::platform::overrideCpuFeatures(cpu(true, true, false, c.expected == 0));
    EXPECT_EQ(isMmxAvailable(), c.expected);
  }
}

// No `clear()` runs between the steps. A "0" leaves the answer at 1, and a later "1" turns it to
// 0. Removing the setting afterwards still gives 0, so once the disable has been seen it holds for
// the rest of the process.
TEST_F(MmxAnswer, DisableMmxTurnsItOffForTheRestOfTheProcess) {
  nerro::platform::overrideCpuFeatures(cpu(true, true));
  setSetting("DisableMMX", "0");
  EXPECT_EQ(isMmxAvailable(), 1);  // zero does not disable
  setSetting("DisableMMX", "1");
  EXPECT_EQ(isMmxAvailable(), 0);
  setSetting("DisableMMX", nullptr);
  EXPECT_EQ(isMmxAvailable(), 0);
}

// ---- Debug-output mute ------------------------------------------------------

std::vector<int32_t> gMuteCalls;
// These vectors record every value handed to each module's `DebugSetMute` export, in call order,
// one vector per module; `SetUp` empties them so each test sees only its own calls.
std::vector<int32_t> gDebugMuteCalls;
void recordMute(int32_t m) { gMuteCalls.push_back(m); }
void recordDebugMute(int32_t m) { gDebugMuteCalls.push_back(m); }

class DebugMute : public MathStateTest {
 protected:
  void SetUp() override {
    MathStateTest::SetUp();
    gMuteCalls.clear();
    gDebugMuteCalls.clear();
  }
  // Both modules are unregistered so the next test starts with no `DebugSetMute` export available.
  void TearDown() override {
    nerro::platform::unregisterModule("d3d9.dll");
    nerro::platform::unregisterModule("d3d9d.dll");
    MathStateTest::TearDown();
  }
  // Publishes `fn` as the `DebugSetMute` export of `module`, cast to the generic export pointer
  // type the registry stores.
  static void registerMute(const char* module, DebugSetMuteFunction fn) {
    nerro::platform::registerModuleExport(module, "DebugSetMute",
                                          reinterpret_cast<nerro::platform::ExportedFunction>(fn));
  }
};

// Both modules' exports receive every value, in order. The return value is the previous mute
// value, starting at 0: calls with 1, 0, 1 return 0, 1, 0.
TEST_F(DebugMute, CallsEveryEntryPointAndReturnsThePreviousValue) {
  registerMute("d3d9.dll", recordMute);
  registerMute("d3d9d.dll", recordDebugMute);
  EXPECT_EQ(setDebugMute(1), 0);
  EXPECT_EQ(setDebugMute(0), 1);
  EXPECT_EQ(setDebugMute(1), 0);
  EXPECT_EQ(gMuteCalls, (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(gDebugMuteCalls, (std::vector<int32_t>{1, 0, 1}));
}

// The export is looked up again on each call while none has been found. The previous value is
// tracked even when nothing was called, so the second call reports the 1 from the first.
TEST_F(DebugMute, LooksTheEntryPointsUpUntilOneIsFound) {
  EXPECT_EQ(setDebugMute(1), 0);  // no module loaded yet
  nerro::platform::registerModuleExport("d3d9.dll", "Other", nullptr);
  EXPECT_EQ(setDebugMute(0), 1);  // module without the export
  registerMute("d3d9.dll", recordMute);
  EXPECT_EQ(setDebugMute(1), 0);
  EXPECT_EQ(gMuteCalls, (std::vector<int32_t>{1}));
}

// With the setting at "1", no export is called, yet the previous values are still returned.
// Removing the setting changes nothing, because it was read only once. After `clear()` with "0",
// the value is forwarded again.
TEST_F(DebugMute, DoNotMuteSettingIsReadOnceAndKeepsTheOutput) {
  registerMute("d3d9.dll", recordMute);
  setSetting("V3ODDoNotMute", "1");
  EXPECT_EQ(setDebugMute(1), 0);
  EXPECT_EQ(setDebugMute(0), 1);  // the previous value is still reported
  setSetting("V3ODDoNotMute", nullptr);
  EXPECT_EQ(setDebugMute(1), 0);
  EXPECT_TRUE(gMuteCalls.empty());

  clear();
  setSetting("V3ODDoNotMute", "0");
  EXPECT_EQ(setDebugMute(1), 0);
  EXPECT_EQ(gMuteCalls, (std::vector<int32_t>{1}));
}

}  // namespace
