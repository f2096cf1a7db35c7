/*
 * Implements the platform services over process-wide state: an atomic flag for the window handle,
 * environment variables for settings and the SIMD cap, a mutex-guarded processor query with a test
 * override, a mutex-guarded module map, a replaceable debug sink and an unlinked temporary file.
 * The SIMD level is the lower of two cached numbers: the cap, read once from NERRO_SIMD and
 * swapped by ScopedSimdLevel, and the supported level derived from cpuFeatures().
 * overrideCpuFeatures() clears the supported-level cache, so the next supportedSimdLevel() call
 * recomputes it from the override.
 */
#include "platform/platform.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace nerro::platform {

// ---- Foreground window -------------------------------------------------
namespace {
std::atomic<bool> gWindowAvailable{true};
int gWindowToken = 0;  // its address is the handle
}  // namespace

WindowHandle foregroundWindow() { return gWindowAvailable ? &gWindowToken : nullptr; }
void setForegroundWindowAvailable(bool available) { gWindowAvailable = available; }

// ---- Settings store ----------------------------------------------------
std::optional<uint32_t> readSetting(std::string_view name) {
  // A name of "Foo" reads the variable V3OD_Foo.
  const std::string var = "V3OD_" + std::string(name);
  const char* text = std::getenv(var.c_str());
  if (text == nullptr || *text == '\0') return std::nullopt;
  int base = 10;
  const char* digits = text;
  // "0x1F" gives base 16 with digits "1F"; a bare "0x" leaves no digits and is rejected below.
  // Signs, spaces and trailing text all fail the digit test.
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  if (*digits == '\0') return std::nullopt;
  uint64_t value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else return std::nullopt;
    value = value * base + d;
    // Checked after each digit, so the 64-bit value never exceeds 0xFFFFFFFF * 16 + 15 and cannot
    // wrap; "4294967296" returns nullopt.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// ---- Processor features ------------------------------------------------
namespace {
std::mutex gCpuMutex;
std::optional<CpuFeatures> gCpuOverride;

CpuFeatures queryProcessor() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  f.isX86 = true;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.cpuid = true;
    // The family sits in bits 8-11; when it reads 0xF the extended family from bits 20-27 is
    // added, e.g. 0xF + 0x0A = 0x19.
    f.family = (a >> 8) & 0xF;
    if (f.family == 0xF) f.family += (a >> 20) & 0xFF;
    f.mmx = (d >> 23) & 1;
    f.sse = (d >> 25) & 1;
    f.sse2 = (d >> 26) & 1;
    const bool osxsave = (c >> 27) & 1;
    const bool avx = (c >> 28) & 1;
    if (osxsave && avx) {
      unsigned lo = 0, hi = 0;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      // AVX2 counts only when XGETBV shows the system saves both SSE and AVX state (bits 1 and 2)
      // and leaf 7 exists.
      if ((lo & 6) == 6 && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.avx2 = (b >> 5) & 1;
      }
    }
  }
  // Leaf 0x80000001 is read only when leaf 0x80000000 reports it as available; bit 31 of its EDX
  // is 3DNow.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000001u) {
    __get_cpuid(0x80000001u, &a, &b, &c, &d);
    f.amd3dnow = (d >> 31) & 1;
  }
#endif
  return f;
}
}  // namespace

CpuFeatures cpuFeatures() {
  std::lock_guard lock(gCpuMutex);
  if (gCpuOverride) return *gCpuOverride;
  // The processor is queried once, on the first call made without an override; later overrides
  // leave this copy untouched.
  static const CpuFeatures real = queryProcessor();
  return real;
}

namespace {
// supportedSimdLevel() of the features in force; -1 until asked, and again
// after every override.
std::atomic<int> gSupportedSimd{-1};
}  // namespace

void overrideCpuFeatures(std::optional<CpuFeatures> features) {
  std::lock_guard lock(gCpuMutex);
  gCpuOverride = features;
  // Forces supportedSimdLevel() to recompute from the new features.
  gSupportedSimd.store(-1);
}

// ---- SIMD level ----------------------------------------------------------
namespace {
constexpr uint8_t kNoCap = 0xFF;
std::atomic<uint8_t> gSimdCap{kNoCap};  // kNoCap: not read from the environment yet
std::once_flag gSimdEnvOnce;

uint8_t environmentCap() {
  const char* text = std::getenv("NERRO_SIMD");
  // Unset or unrecognised values cap at avx2, which lowers nothing.
  if (text == nullptr) return static_cast<uint8_t>(SimdLevel::kAvx2);
  const std::optional<SimdLevel> level = parseSimdLevel(text);
  return static_cast<uint8_t>(level.value_or(SimdLevel::kAvx2));
}

uint8_t simdCap() {
  std::call_once(gSimdEnvOnce, [] {
    uint8_t expected = kNoCap;
    // Stores the environment cap only while the cap is still unset.
    gSimdCap.compare_exchange_strong(expected, environmentCap());
  });
  return gSimdCap.load(std::memory_order_relaxed);
}
}  // namespace

std::optional<SimdLevel> parseSimdLevel(std::string_view name) {
  if (name == "general") return SimdLevel::kGeneral;
  if (name == "sse2") return SimdLevel::kSse2;
  if (name == "avx2") return SimdLevel::kAvx2;
  return std::nullopt;
}

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kGeneral: return "general";
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kAvx2: return "avx2";
  }
  // Reached only for a value outside the three enumerators.
  return "general";
}

SimdLevel supportedSimdLevel() {
  int cached = gSupportedSimd.load(std::memory_order_relaxed);
  if (cached < 0) {
    SimdLevel level = SimdLevel::kGeneral;
#if defined(__SSE2__)
    const CpuFeatures f = cpuFeatures();
    // AVX2 needs SSE2 as well: an override with avx2 true and sse2 false gives general.
    if (f.avx2 && f.sse2) level = SimdLevel::kAvx2;
    else if (f.sse2) level = SimdLevel::kSse2;
#endif
    cached = static_cast<int>(level);
    gSupportedSimd.store(cached, std::memory_order_relaxed);
  }
  return static_cast<SimdLevel>(cached);
}

SimdLevel simdLevel() {
  const uint8_t cap = simdCap();
  const uint8_t supported = static_cast<uint8_t>(supportedSimdLevel());
  // Levels are numbered 0-2 in rising order, so the smaller number wins: cap sse2 (1) and
  // supported avx2 (2) give sse2.
  return static_cast<SimdLevel>(cap < supported ? cap : supported);
}

// simdCap() runs the one-time environment read first, so the saved cap is the environment's or an
// enclosing scope's; nested scopes restore correctly only when destroyed in reverse order.
ScopedSimdLevel::ScopedSimdLevel(SimdLevel level) : previous_(static_cast<SimdLevel>(simdCap())) {
  gSimdCap.store(static_cast<uint8_t>(level));
}

ScopedSimdLevel::~ScopedSimdLevel() { gSimdCap.store(static_cast<uint8_t>(previous_)); }

// ---- Module lookup -----------------------------------------------------
namespace {
struct ModuleRegistry {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, ExportedFunction, std::less<>>, std::less<>> modules;
};
ModuleRegistry& registry() {
  static ModuleRegistry r;
  return r;
}
}  // namespace

void registerModuleExport(std::string_view module, std::string_view name, ExportedFunction fn) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // operator[] creates the module entry on first export; registering a name again replaces its
  // function.
  r.modules[std::string(module)][std::string(name)] = fn;
}

void unregisterModule(std::string_view module) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.modules.find(module); it != r.modules.end()) r.modules.erase(it);
}

bool isModuleLoaded(std::string_view module) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.modules.find(module) != r.modules.end();
}

ExportedFunction findModuleExport(std::string_view module, std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto m = r.modules.find(module);
  if (m == r.modules.end()) return nullptr;
  auto e = m->second.find(name);
  return e == m->second.end() ? nullptr : e->second;
}

// ---- Debugger output ---------------------------------------------------
namespace {
std::mutex gSinkMutex;
DebugSink gSink;
}  // namespace

void debugOutput(std::string_view text) {
  std::lock_guard lock(gSinkMutex);
  if (gSink) {
    // The sink runs with gSinkMutex held, so a call from it back into debugOutput or setDebugSink
    // would block on that mutex.
    gSink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

DebugSink setDebugSink(DebugSink sink) {
  std::lock_guard lock(gSinkMutex);
  DebugSink previous = std::move(gSink);
  gSink = std::move(sink);
  return previous;
}

// ---- Temporary files ---------------------------------------------------
std::FILE* openPrivateTempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  path += "/v3odXXXXXX";
  // mkstemp replaces the six X's and creates the file for the owner only, failing rather than
  // reusing an existing name.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return nullptr;
  ::unlink(path.c_str());  // private from here on; gone when closed
  std::FILE* file = ::fdopen(fd, "w+b");
  // The name was already removed, so closing the descriptor leaves nothing behind.
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace nerro::platform
