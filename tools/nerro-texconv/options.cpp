/*
 * Turns the command line into an Options record and rejects bad values and combinations before any
 * work starts. One table maps Direct3D format constants to their names in both directions; filter
 * text is split on '+' into exactly one filter kind plus any flags; every number goes through
 * parseUnsigned, which refuses signs, leading spaces, trailing text and values above 32 bits.
 * ParseOptions makes one pass over argv, collecting inputs and applying options, then checks the
 * rules that tie options together and finally switches to batch mode when the output is a folder.
 */
#include "options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/dds_writer.h"
#include "texture/filter_options.h"

namespace texconv {
namespace {

struct FormatNameEntry {
  D3DFORMAT format;
  const char* name;
};

// Searched from the top by both ParseFormat and FormatName; the first matching entry wins in
// either direction.
constexpr FormatNameEntry kFormatNames[] = {
    {D3DFMT_R8G8B8, "R8G8B8"},
    {D3DFMT_A8R8G8B8, "A8R8G8B8"},
    {D3DFMT_X8R8G8B8, "X8R8G8B8"},
    {D3DFMT_R5G6B5, "R5G6B5"},
    {D3DFMT_X1R5G5B5, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, "A1R5G5B5"},
    {D3DFMT_A4R4G4B4, "A4R4G4B4"},
    {D3DFMT_R3G3B2, "R3G3B2"},
    {D3DFMT_A8, "A8"},
    {D3DFMT_A8R3G3B2, "A8R3G3B2"},
    {D3DFMT_X4R4G4B4, "X4R4G4B4"},
    {D3DFMT_A2B10G10R10, "A2B10G10R10"},
    {D3DFMT_A8B8G8R8, "A8B8G8R8"},
    {D3DFMT_X8B8G8R8, "X8B8G8R8"},
    {D3DFMT_G16R16, "G16R16"},
    {D3DFMT_A2R10G10B10, "A2R10G10B10"},
    {D3DFMT_A16B16G16R16, "A16B16G16R16"},
    {D3DFMT_A8P8, "A8P8"},
    {D3DFMT_P8, "P8"},
    {D3DFMT_L8, "L8"},
    {D3DFMT_A8L8, "A8L8"},
    {D3DFMT_A4L4, "A4L4"},
    {D3DFMT_L16, "L16"},
    {D3DFMT_V8U8, "V8U8"},
    {D3DFMT_L6V5U5, "L6V5U5"},
    {D3DFMT_X8L8V8U8, "X8L8V8U8"},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8"},
    {D3DFMT_V16U16, "V16U16"},
    {D3DFMT_A2W10V10U10, "A2W10V10U10"},
    {D3DFMT_Q16W16V16U16, "Q16W16V16U16"},
    {D3DFMT_CxV8U8, "CxV8U8"},
    {D3DFMT_UYVY, "UYVY"},
    {D3DFMT_R8G8_B8G8, "R8G8_B8G8"},
    {D3DFMT_YUY2, "YUY2"},
    {D3DFMT_G8R8_G8B8, "G8R8_G8B8"},
    {D3DFMT_DXT1, "DXT1"},
    {D3DFMT_DXT2, "DXT2"},
    {D3DFMT_DXT3, "DXT3"},
    {D3DFMT_DXT4, "DXT4"},
    {D3DFMT_DXT5, "DXT5"},
    {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE"},
    {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE"},
    {D3DFMT_R16F, "R16F"},
    {D3DFMT_G16R16F, "G16R16F"},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F"},
    {D3DFMT_R32F, "R32F"},
    {D3DFMT_G32R32F, "G32R32F"},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F"},
    // Named in the format table but not storable in a DDS file.
    {D3DFMT_D32, "D32"},
    {D3DFMT_D15S1, "D15S1"},
    {D3DFMT_D24S8, "D24S8"},
    {D3DFMT_D16, "D16"},
    {D3DFMT_D24X8, "D24X8"},
    {D3DFMT_D24X4S4, "D24X4S4"},
    {D3DFMT_D24FS8, "D24FS8"},
};

// Each char goes through unsigned char, since std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool parseUnsigned(const std::string& s, uint32_t& out, int base = 10) {
  // strtoull would skip leading spaces and wrap a leading minus into a huge value, so signs and
  // spaces are refused before the call.
  if (s.empty() || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, base);
  // Fails on overflow, no digits, trailing text or a value above 32 bits: "12px" and "4294967296"
  // fail, "4294967295" fits; with base 16, as for --colorkey, "ff" gives 255.
  if (errno != 0 || end == s.c_str() || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool parseSize(const std::string& s, uint32_t& w, uint32_t& h) {
  // The 'x' is found in a lowercased copy, which has the same length, so "256X128" splits too;
  // "512x256" gives 512 and 256, while "0x4" fails because the width is 0.
  const size_t x = lower(s).find('x');
  if (x == std::string::npos) return false;
  return parseUnsigned(s.substr(0, x), w) && parseUnsigned(s.substr(x + 1), h) && w > 0 && h > 0 && w <= 65536 &&
         h <= 65536;
}

bool parseWeights(const std::string& s, nerro::pixel::DxtColorWeights& out) {
  float v[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = s.find(',', start);
    // The first two parts must end at a comma and the third must not: "1,2" fails on the second
    // part, "1,2,3,4" on the third.
    if ((i < 2) != (comma != std::string::npos)) return false;
    const std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty()) return false;
    char* end = nullptr;
    v[i] = std::strtof(part.c_str(), &end);
    // strtof accepts "inf" and "nan", so the isfinite test is what rejects them; trailing text
    // such as "1x" fails on *end.
    if (*end != '\0' || !std::isfinite(v[i]) || v[i] < 0) return false;
    start = comma + 1;
  }
  // Single weights may be zero, but "0,0,0" is rejected.
  if (v[0] + v[1] + v[2] <= 0) return false;
  out = {v[0], v[1], v[2]};
  return true;
}

}  // namespace

const char kUsage[] =
    "usage:\n"
    "  nerro-texconv IN -o OUT.dds [options]\n"
    "  nerro-texconv --cube PX NX PY NY PZ NZ -o OUT.dds [options]\n"
    "  nerro-texconv --volume SLICE... -o OUT.dds [options]\n"
    "  nerro-texconv IN... -o DIR/ [-j N] [options]\n"
    "\n"
    "Turns pictures (BMP, DIB, TGA, PNG, JPEG, DDS, PPM/PGM/PAM, PFM, HDR) into DDS textures\n"
    "through the library's texture builder.\n"
    "\n"
    "options:\n"
    "  -o, --output PATH      the DDS file, or a folder (ending in /) for many inputs\n"
    "  -f, --format FORMAT    DXT1..DXT5, A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5, A1R5G5B5, A4R4G4B4,\n"
    "                         L8, A8L8, L16, A16B16G16R16, A16B16G16R16F, R32F, A32B32G32R32F, P8, ...\n"
    "                         (the Direct3D names without D3DFMT_); default: the image's own\n"
    "      --no-mips          the top level only\n"
    "      --mips N           N levels (0: the full chain, the default)\n"
    "      --filter F         filter loading the picture: none point linear triangle box,\n"
    "                         with flags joined by '+': mirror mirror-u mirror-v mirror-w dither\n"
    "                         diffuse (default: triangle)\n"
    "      --mip-filter F     filter deriving the smaller levels (default: box)\n"
    "      --dither           add ordered dithering to both filters\n"
    "      --size WxH         the top level's size (default: the picture's)\n"
    "      --pow2             round sizes up to powers of two\n"
    "      --colorkey 0xAARRGGBB\n"
    "                         texels of this colour become transparent black\n"
    "      --quality fast|high\n"
    "                         DXT colour fit: the library's (fast, the default) or a closer\n"
    "                         least-squares fit (high)\n"
    "      --weights R,G,B    channel weights of the high-quality fit (default 1,1,1)\n"
    "      --profile NAME     the device the texture is made for: unlimited (default: every\n"
    "                         format, no size limit), desktop, pow2, nonpow2conditional, squareonly\n"
    "  -j, --jobs N           threads (default: one a core): files converted at once, and\n"
    "                         those left over compress the DXT blocks of a picture\n"
    "  -q, --quiet            no progress line\n"
    "  -h, --help             this text\n"
    "      --version          the library's version\n";

// Case-insensitive, with an optional D3DFMT_ prefix: "dxt5", "DXT5" and "D3DFMT_dxt5" all give
// D3DFMT_DXT5; the table names are lowercased on every comparison.
bool ParseFormat(const std::string& name, D3DFORMAT& out) {
  std::string n = lower(name);
  if (n.rfind("d3dfmt_", 0) == 0) n = n.substr(7);
  for (const auto& e : kFormatNames)
    if (lower(e.name) == n) {
      out = e.format;
      return true;
    }
  return false;
}

const char* FormatName(D3DFORMAT format) {
  for (const auto& e : kFormatNames)
    if (e.format == format) return e.name;
  // Formats missing from the table print as "unknown" in messages.
  return "unknown";
}

bool ParseFilter(const std::string& text, uint32_t& out) {
  using namespace nerro::texture;
  uint32_t kind = 0, flags = 0;
  size_t start = 0;
  // The `<=` lets a trailing empty word be looked at, so "box+" and an empty text fail as unknown
  // words instead of passing.
  while (start <= text.size()) {
    const size_t plus = text.find('+', start);
    const std::string word = lower(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    uint32_t k = 0;
    if (word == "none") k = FilterNone;
    else if (word == "point") k = FilterPoint;
    else if (word == "linear") k = FilterLinear;
    else if (word == "triangle") k = FilterTriangle;
    else if (word == "box") k = FilterBox;
    else if (word == "mirror") flags |= FilterMirror;
    else if (word == "mirror-u") flags |= FilterMirrorU;
    else if (word == "mirror-v") flags |= FilterMirrorV;
    else if (word == "mirror-w") flags |= FilterMirrorW;
    else if (word == "dither") flags |= FilterDither;
    else if (word == "diffuse") flags |= FilterDiffusionDither;
    else return false;
    // One kind, any flags: "box+dither" gives FilterBox | FilterDither, "box+point" fails as two
    // kinds, and a repeated flag just ORs in again.
    if (k != 0) {
      if (kind != 0) return false;  // two kinds
      kind = k;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // Flags alone, as in "mirror", are not a filter.
  if (kind == 0) return false;
  out = kind | flags;
  return true;
}

// Reads argv left to right; a repeated option overwrites the earlier value, so the last -o wins.
// Rules between options are checked only after the loop, since options may come in any order.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  bool sawMips = false, sawNoMips = false, sawWeights = false, sawJobs = false;
  std::vector<std::string> positional;
  auto value = [&](int& i, const std::string& name, std::string& out) {
    if (i + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    // Anything after "--", an empty argument and a lone "-" are inputs, not options.
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
      continue;
    }
    // --name=value
    const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    bool inlineValue = false;
    if (eq != std::string::npos) {
      v = a.substr(eq + 1);
      a = a.substr(0, eq);
      inlineValue = true;
    }
    // Takes the inline value if there was one, otherwise consumes the next argument, advancing i
    // past it.
    auto take = [&](std::string& out) {
      if (inlineValue) {
        out = v;
        return true;
      }
      return value(i, a, out);
    };
    if (a == "--") {
      endOfOptions = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-o" || a == "--output") {
      if (!take(v)) return false;
      // `return error = ..., false` sets the message and returns false through the comma operator.
      if (v.empty()) return error = "-o needs a path", false;
      o.output = v;
    } else if (a == "-f" || a == "--format") {
      if (!take(v)) return false;
      if (!ParseFormat(v, o.format)) return error = "unknown format '" + v + "' (see --help)", false;
      // Checked at once, so a format that parses but cannot be written to DDS, such as D24S8,
      // fails before later options are read.
      if (!nerro::image::IsDdsWritableFormat(o.format))
        return error = "format " + std::string(FormatName(o.format)) + " cannot be stored in a DDS file", false;
    } else if (a == "--no-mips") {
      sawNoMips = true;
      o.mipLevels = 1;
    } else if (a == "--mips") {
      if (!take(v)) return false;
      // 0 means the full chain, so the accepted range is 0 to 32.
      if (!parseUnsigned(v, o.mipLevels) || o.mipLevels > 32)
        return error = "--mips takes a level count from 0 (the full chain) to 32, not '" + v + "'", false;
      sawMips = true;
    } else if (a == "--filter" || a == "--mip-filter") {
      if (!take(v)) return false;
      uint32_t f;
      if (!ParseFilter(v, f)) return error = "unknown filter '" + v + "' for " + a + " (see --help)", false;
      (a == "--filter" ? o.filter : o.mipFilter) = f;
    } else if (a == "--dither") {
      o.dither = true;
    } else if (a == "--size") {
      if (!take(v)) return false;
      if (!parseSize(v, o.width, o.height)) return error = "--size takes WxH (1 to 65536 each), not '" + v + "'", false;
    } else if (a == "--pow2") {
      o.pow2 = true;
    } else if (a == "--colorkey") {
      if (!take(v)) return false;
      std::string hex = lower(v);
      if (hex.rfind("0x", 0) == 0) hex = hex.substr(2);
      // The 0x prefix is optional and at most eight hex digits follow: "0xFF00FF00" is accepted,
      // "123456789" is not.
      if (hex.empty() || hex.size() > 8 || !parseUnsigned(hex, o.colorKey, 16))
        return error = "--colorkey takes 0xAARRGGBB, not '" + v + "'", false;
    } else if (a == "--quality") {
      if (!take(v)) return false;
      // Matched case-sensitively, unlike --profile, which is lowercased first.
      if (v == "fast") o.highQuality = false;
      else if (v == "high") o.highQuality = true;
      else return error = "--quality takes fast or high, not '" + v + "'", false;
    } else if (a == "--weights") {
      if (!take(v)) return false;
      if (!parseWeights(v, o.weights))
        return error = "--weights takes three weights R,G,B (not negative, not all zero), not '" + v + "'", false;
      sawWeights = true;
    } else if (a == "--profile") {
      if (!take(v)) return false;
      const std::string p = lower(v);
      if (p != "unlimited" && p != "desktop" && p != "pow2" && p != "nonpow2conditional" && p != "squareonly")
        return error = "unknown profile '" + v + "' (see --help)", false;
      o.profile = p;
    } else if (a == "--cube" || a == "--volume") {
      // A second --cube or --volume fails too, as the mode is no longer Single.
      if (o.mode != Mode::Single) return error = "--cube and --volume exclude each other", false;
      o.mode = a == "--cube" ? Mode::Cube : Mode::Volume;
    } else if (a == "-j" || a == "--jobs") {
      if (!take(v)) return false;
      uint32_t n;
      if (!parseUnsigned(v, n) || n == 0 || n > 256)
        return error = "-j takes a thread count from 1 to 256, not '" + v + "'", false;
      o.jobs = n;
      sawJobs = true;
    } else if (a.size() > 2 && a[1] == 'j' && a[0] == '-' && a[2] != '-') {
      uint32_t n;
      if (!parseUnsigned(a.substr(2), n) || n == 0 || n > 256)
        return error = "-j takes a thread count from 1 to 256", false;
      o.jobs = n;
      sawJobs = true;
    } else {
      error = "unknown option '" + a + "' (see --help)";
      return false;
    }
  }
  // Help and version skip the remaining checks, so "--help" with no inputs still succeeds.
  if (o.help || o.version) return true;
  if (sawMips && sawNoMips) return error = "--mips and --no-mips exclude each other", false;
  // Checked here because --quality may come after --weights.
  if (sawWeights && !o.highQuality) return error = "--weights applies to --quality high only", false;
  if (positional.empty()) return error = "no input file (see --help)", false;
  if (o.output.empty()) return error = "no output given (-o OUT.dds or -o DIR/)", false;
  o.inputs = positional;
  // The default format, D3DFMT_UNKNOWN, fails this too, so --quality high needs an explicit -f.
  if (o.highQuality && o.format != D3DFMT_DXT1 && o.format != D3DFMT_DXT2 && o.format != D3DFMT_DXT3 &&
      o.format != D3DFMT_DXT4 && o.format != D3DFMT_DXT5)
    return error = "--quality high is a DXT colour fit: give -f DXT1 .. DXT5", false;
  // Only cube has a fixed count; --volume takes any number of slices here.
  if (o.mode == Mode::Cube && o.inputs.size() != 6)
    return error = "--cube takes six pictures (+X -X +Y -Y +Z -Z), not " + std::to_string(o.inputs.size()), false;
  if (o.mode == Mode::Single) {
    struct stat st {};
    // Batch mode when the output ends in '/' or already names a folder: "-o out" with an existing
    // folder out batches, otherwise more than one input is an error. Cube and volume output must
    // be a file path.
    const bool folder = o.output.back() == '/' || (stat(o.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (folder) o.mode = Mode::Batch;
    else if (o.inputs.size() > 1) return error = "several inputs need an output folder (-o DIR/)", false;
  } else if (o.output.back() == '/') {
    return error = "--cube and --volume write one file: -o OUT.dds", false;
  }
  (void)sawJobs;  // one file: -j bounds the threads of the high-quality fit
  return true;
}

}  // namespace texconv
