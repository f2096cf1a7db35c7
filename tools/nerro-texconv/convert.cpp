/*
 * Converts one picture, six cube faces or a set of volume slices into one DDS file through a
 * texture builder on a software device. Convert builds a texture. For a cube or volume it first
 * builds each part as a one-level 2D texture in the first part's size and format, packs the parts
 * into an in-memory DDS, and hands that back to the builder. DdsFile then locks every level and
 * lays out the file, encoding A8R8G8B8 levels to DXT when the high-quality fit is on.
 * WriteFileAtomically writes the layout to a temporary file and renames it into place. Each
 * temporary name sits in a global slot table, so RemovePendingTemporaries can unlink it from a
 * signal handler.
 */
#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "d3d9/com_ptr.h"
#include "d3d9/software_adapter.h"
#include "image/dds_writer.h"
#include "input_file.h"
#include "pixel/dxt_quality.h"
#include "pixel/format_table.h"
#include "texture/filter_options.h"
#include "texture/texture_from_image.h"
#include "texture/texture_requirements.h"

namespace texconv {
namespace {

using nerro::d3d9::ComPtr;
using nerro::image::DdsSurface;
using nerro::image::DdsTexture;
namespace tex = nerro::texture;

// ---- Temporary files --------------------------------------------------------
// Slots for the names of temporary files being written, so that a signal
// handler can remove them without taking a lock.
constexpr int kSlots = 512;
// A path of this length or longer gets no slot; claimSlot returns -1, the write still proceeds,
// and releaseSlot ignores -1.
constexpr size_t kPathMax = 4096;
char gPending[kSlots][kPathMax];
std::atomic<bool> gPendingUsed[kSlots];   // the slot is taken
std::atomic<bool> gPendingReady[kSlots];  // and its name complete

int claimSlot(const std::string& path) {
  if (path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    // The compare-exchange lets concurrent writers each take a different free slot without a lock.
    if (gPendingUsed[i].compare_exchange_strong(expected, true)) {
      std::memcpy(gPending[i], path.c_str(), path.size() + 1);
      // Ready is set only after the name is fully copied, so the handler never reads a partly
      // copied name.
      gPendingReady[i].store(true);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot < 0) return;
  // Ready is cleared before Used, so the handler stops reading the name before another writer can
  // claim the slot and overwrite it.
  gPendingReady[slot].store(false);
  gPendingUsed[slot].store(false);
}

std::string describe(int err) { return std::strerror(err); }

// The process's file mode mask, read once before main: reading it means
// setting it, which threads writing files at the same moment must not see.
const mode_t gUmask = [] {
  // This runs during static initialisation, before main can start any writer threads.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

std::string reasonOf(HRESULT hr) {
  switch (hr) {
    case ERR_INVALIDDATA:
    case E_FAIL: return "not a picture the loader reads";
    case E_OUTOFMEMORY:
    case D3DERR_OUTOFVIDEOMEMORY: return "out of memory";
    case D3DERR_NOTAVAILABLE: return "the device cannot make this texture (format or size)";
    case D3DERR_INVALIDCALL: return "the texture builder refused the request";
    default: {
      char buf[64];
      // Codes not listed above appear as eight hex digits.
      std::snprintf(buf, sizeof buf, "failed (0x%08X)", static_cast<unsigned>(hr));
      return buf;
    }
  }
}

bool fail(Failure& f, const std::string& file, const std::string& reason) {
  f.file = file;
  f.reason = reason;
  return false;
}

// For example, 300 gives 512, 512 stays 512, 0 gives 1, and anything above 0x80000000 stops at
// 0x80000000.
uint32_t roundUpPow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// The filter words the options ask for.
uint32_t loadFilter(const Options& o) { return o.filter | (o.dither ? tex::FilterDither : 0); }
uint32_t mipFilter(const Options& o) { return o.mipFilter | (o.dither ? tex::FilterDither : 0); }

// Top-level size arguments of the builder.
void sizeArguments(const Options& o, uint32_t& w, uint32_t& h) {
  // A width of 0 means no size was asked. With pow2, --size 300x200 becomes 512x256.
  if (o.width != 0) {
    w = o.pow2 ? roundUpPow2(o.width) : o.width;
    h = o.pow2 ? roundUpPow2(o.height) : o.height;
  } else {
    w = h = o.pow2 ? tex::UseDefault : tex::UseImageSize;
  }
}

// For the high-quality fit the builder makes A8R8G8B8 levels; their size
// and count must be those it would give the DXT format on this device (DXT
// sizes are whole blocks). Turns the size arguments into explicit values.
HRESULT fitAsDxt(IDirect3DDevice9* device, D3DFORMAT dxt, D3DRESOURCETYPE type, uint32_t imageWidth,
                 uint32_t imageHeight, uint32_t imageDepth, const Options& o, uint32_t& w, uint32_t& h, uint32_t& d,
                 uint32_t& levels) {
  // UseImageSize takes the picture's size and UseDefault rounds it up to a power of two; for
  // example, 300 becomes 512.
  auto pick = [&](uint32_t asked, uint32_t image) {
    if (asked == tex::UseImageSize) return image;
    if (asked == tex::UseDefault) return roundUpPow2(image);
    return asked;
  };
  w = pick(w, imageWidth);
  h = pick(h, imageHeight);
  d = pick(d, imageDepth);
  levels = o.mipLevels;
  D3DFORMAT f = dxt;
  // Only a volume passes a depth to the fit.
  const HRESULT hr = tex::FitTextureRequest(device, &w, &h, type == D3DRTYPE_VOLUMETEXTURE ? &d : nullptr, &levels, 0,
                                            &f, D3DPOOL_MANAGED, type);
  if (FAILED(hr)) return hr;
  // The encoder can only make the asked DXT format, so a device that would substitute another
  // format counts as unable.
  return f == dxt ? S_OK : D3DERR_NOTAVAILABLE;
}

// Every locked level of a texture, unlocked when it goes.
class LockedLevels {
 public:
  // Only the (face, level) pairs whose lock succeeded are recorded, so the destructor unlocks
  // exactly those.
  explicit LockedLevels(IDirect3DBaseTexture9* t, D3DRESOURCETYPE type) : texture_(t), type_(type) {}
  ~LockedLevels() {
    for (const auto& l : locked_) {
      if (type_ == D3DRTYPE_TEXTURE) static_cast<IDirect3DTexture9*>(texture_)->UnlockRect(l.level);
      else if (type_ == D3DRTYPE_CUBETEXTURE)
        static_cast<IDirect3DCubeTexture9*>(texture_)->UnlockRect(static_cast<D3DCUBEMAP_FACES>(l.face), l.level);
      else static_cast<IDirect3DVolumeTexture9*>(texture_)->UnlockBox(l.level);
    }
  }
  // A copy would unlock every level a second time.
  LockedLevels(const LockedLevels&) = delete;
  LockedLevels& operator=(const LockedLevels&) = delete;

  // Locks (face, level) for reading and returns its surface record.
  HRESULT lock(uint32_t face, uint32_t level, DdsSurface& out) {
    HRESULT hr;
    if (type_ == D3DRTYPE_VOLUMETEXTURE) {
      D3DLOCKED_BOX box{};
      hr = static_cast<IDirect3DVolumeTexture9*>(texture_)->LockBox(level, &box, nullptr, D3DLOCK_READONLY);
      if (FAILED(hr)) return hr;
      // A volume lock keeps its slice pitch; a 2D lock records 0 instead.
      out = {static_cast<const uint8_t*>(box.pBits), static_cast<uint32_t>(box.RowPitch),
             static_cast<uint32_t>(box.SlicePitch)};
    } else {
      D3DLOCKED_RECT rect{};
      hr = type_ == D3DRTYPE_TEXTURE
               ? static_cast<IDirect3DTexture9*>(texture_)->LockRect(level, &rect, nullptr, D3DLOCK_READONLY)
               : static_cast<IDirect3DCubeTexture9*>(texture_)->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level,
                                                                         &rect, nullptr, D3DLOCK_READONLY);
      if (FAILED(hr)) return hr;
      out = {static_cast<const uint8_t*>(rect.pBits), static_cast<uint32_t>(rect.Pitch), 0};
    }
    locked_.push_back({face, level});
    return S_OK;
  }

 private:
  struct Entry {
    uint32_t face, level;
  };
  IDirect3DBaseTexture9* texture_;
  D3DRESOURCETYPE type_;
  std::vector<Entry> locked_;
};

// Size and format of a built texture's top level.
void topLevel(IDirect3DBaseTexture9* t, D3DRESOURCETYPE type, DdsTexture& out) {
  // Reads level 0 only. Non-volume textures report a depth of 1.
  out.type = type;
  out.mipLevels = t->GetLevelCount();
  if (type == D3DRTYPE_VOLUMETEXTURE) {
    D3DVOLUME_DESC d{};
    static_cast<IDirect3DVolumeTexture9*>(t)->GetLevelDesc(0, &d);
    out.width = d.Width, out.height = d.Height, out.depth = d.Depth, out.format = d.Format;
  } else {
    D3DSURFACE_DESC d{};
    if (type == D3DRTYPE_TEXTURE) static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
    else static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(0, &d);
    out.width = d.Width, out.height = d.Height, out.depth = 1, out.format = d.Format;
  }
}

// A built texture laid out as a DDS file: the levels stay locked, and the
// file's pieces point into them (or into the blocks of the high-quality
// fit), until it goes.
class DdsFile {
 public:
  // locks_ is declared first, so it is destroyed last, after layout_, whose pieces point into the
  // locked memory.
  DdsFile(IDirect3DBaseTexture9* t, D3DRESOURCETYPE type) : locks_(t, type), texture_(t), type_(type) {}

  // Lays out every level; with `hqFormat` set, the A8R8G8B8 levels are
  // encoded by the high-quality fit first.
  HRESULT layOut(const PALETTEENTRY* palette, D3DFORMAT hqFormat, const Options& o, unsigned threads) {
    DdsTexture dds;
    topLevel(texture_, type_, dds);
    dds.palette = palette;
    // A cube has six faces, each with its full mip chain; everything else has one.
    const uint32_t faces = type_ == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    for (uint32_t face = 0; face < faces; ++face)
      for (uint32_t level = 0; level < dds.mipLevels; ++level) {
        DdsSurface s;
        HRESULT hr = locks_.lock(face, level, s);
        if (FAILED(hr)) return hr;
        if (hqFormat != D3DFMT_UNKNOWN) {
          const uint32_t w = nerro::image::DdsLevelExtent(dds.width, level);
          const uint32_t h = nerro::image::DdsLevelExtent(dds.height, level);
          const uint32_t d = type_ == D3DRTYPE_VOLUMETEXTURE ? nerro::image::DdsLevelExtent(dds.depth, level) : 1;
          // For example, w = 100 in DXT1 gives 25 blocks of 8 bytes, so 200 bytes; h = 60 gives 15
          // block rows and a slicePitch of 3000.
          const uint32_t blockPitch = (w + 3) / 4 * (hqFormat == D3DFMT_DXT1 ? 8 : 16);
          const uint32_t slicePitch = blockPitch * ((h + 3) / 4);
          std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[size_t(slicePitch) * d]);
          if (!blocks) return E_OUTOFMEMORY;
          // A 2D lock reports no slice pitch, so one slice is taken as rowPitch × h.
          const size_t sourceSlice = s.slicePitch != 0 ? s.slicePitch : size_t(s.rowPitch) * h;
          for (uint32_t z = 0; z < d; ++z) {
            hr = nerro::pixel::EncodeDxtImageHighQuality(s.pixels + z * sourceSlice, s.rowPitch, w, h, hqFormat,
                                                         o.weights, blocks.get() + size_t(z) * slicePitch, blockPitch,
                                                         threads);
            if (FAILED(hr)) return hr;
          }
          // The surface now points at the encoded blocks. A slice pitch is given only when there
          // is more than one slice.
          s = {blocks.get(), blockPitch, d > 1 ? slicePitch : 0};
          // The blocks are kept until the DdsFile goes, because the layout's pieces point into
          // them.
          encoded_.push_back(std::move(blocks));
        }
        dds.surfaces.push_back(s);
      }
    // The built texture is A8R8G8B8, but the file must declare the DXT format of the blocks.
    if (hqFormat != D3DFMT_UNKNOWN) dds.format = hqFormat;
    return nerro::image::LayOutDds(dds, layout_);
  }

  const nerro::image::DdsLayout& layout() const { return layout_; }

 private:
  LockedLevels locks_;
  IDirect3DBaseTexture9* texture_;
  D3DRESOURCETYPE type_;
  std::vector<std::unique_ptr<uint8_t[]>> encoded_;
  nerro::image::DdsLayout layout_;
};

// Builds one 2D picture at the top level only, for a cube face or a
// volume slice: size and format as asked (UseImageSize / UseDefault).
HRESULT buildPart(IDirect3DDevice9* device, const InputFile& bytes, uint32_t w, uint32_t h, D3DFORMAT f,
                  const Options& o, ComPtr<IDirect3DTexture9>& out) {
  // Only one level is built and the mip filter is none; the parts' palettes are not kept.
  return tex::MakeTextureFromImage(device, bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, 1, 0, f,
                                   D3DPOOL_MANAGED, loadFilter(o), tex::FilterNone, o.colorKey, nullptr, nullptr,
                                   out.put());
}

}  // namespace

void SelectProfile(const std::string& name) {
  using nerro::d3d9::AdapterProfile;
  AdapterProfile p;
  // Any other name, including a mistyped one, gets the unlimited profile below.
  if (name == "desktop") p = AdapterProfile::desktop();
  else if (name == "pow2") p = AdapterProfile::pow2();
  else if (name == "nonpow2conditional") p = AdapterProfile::nonPow2Conditional();
  else if (name == "squareonly") p = AdapterProfile::squareOnly();
  else {
    p = AdapterProfile::desktop();
    p.maxTextureWidth = p.maxTextureHeight = 65536;
    p.maxVolumeExtent = 65536;
    for (D3DFORMAT f : {D3DFMT_R8G8B8, D3DFMT_R3G3B2, D3DFMT_A8R3G3B2, D3DFMT_P8, D3DFMT_A8P8, D3DFMT_D16_LOCKABLE,
                        D3DFMT_D32F_LOCKABLE})
      p.textureFormats.push_back(f);
  }
  nerro::d3d9::selectAdapterProfile(p);
}

bool WriteFileAtomically(const std::string& path, const nerro::image::DdsLayout& file, std::string& reason) {
  std::string templ = path + ".tmp-XXXXXX";
  // mkstemp needs a writable buffer, in which it replaces the X's; for example, "out.dds" becomes
  // "out.dds.tmp-" plus six characters.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    reason = "cannot create a file beside it: " + describe(errno);
    return false;
  }
  // The name is registered before anything is written, so a signal during the write can still
  // remove the file.
  const int slot = claimSlot(name.data());
  // Header and pieces go out with writev, straight from where they lie.
  std::vector<iovec> parts;
  parts.push_back({const_cast<uint8_t*>(file.header.data()), file.header.size()});
  for (const auto& piece : file.pieces) parts.push_back({const_cast<uint8_t*>(piece.bytes), piece.size});
  size_t next = 0;
  bool ok = true;
  while (next < parts.size()) {
    if (parts[next].iov_len == 0) {
      ++next;
      continue;
    }
    // Each writev call takes at most IOV_MAX parts; the loop continues with the rest.
    const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
    ssize_t n = writev(fd, &parts[next], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = "write failed: " + describe(errno);
      ok = false;
      break;
    }
    // Past the parts written whole, into the one written in part.
    for (; next < parts.size() && static_cast<size_t>(n) >= parts[next].iov_len; ++next) n -= parts[next].iov_len;
    if (n > 0) {
      parts[next].iov_base = static_cast<uint8_t*>(parts[next].iov_base) + n;
      parts[next].iov_len -= static_cast<size_t>(n);
    }
  }
  // mkstemp makes the file 0600; give it the usual permissions.
  if (ok) fchmod(fd, 0666 & ~gUmask);
  // Errors reported only by close also fail the write, so a file that was not fully stored is
  // never renamed into place.
  if (close(fd) != 0 && ok) {
    reason = "write failed: " + describe(errno);
    ok = false;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    reason = "cannot rename into place: " + describe(errno);
    ok = false;
  }
  // After any failure the temporary is removed, so the target path is either unchanged or the
  // complete new file.
  if (!ok) unlink(name.data());
  releaseSlot(slot);
  return ok;
}

void RemovePendingTemporaries() {
  // Touches only the atomic flags, the fixed name buffers and unlink, with no lock and no
  // allocation.
  for (int i = 0; i < kSlots; ++i)
    if (gPendingReady[i].load()) unlink(gPending[i]);
}

bool Convert(IDirect3DDevice9* device, const Options& o, Mode mode, const std::vector<std::string>& inputs,
             const std::string& output, unsigned threads, Failure& failure) {
  // With the high-quality fit, the builder is asked for A8R8G8B8 and layOut encodes the levels to
  // o.format afterwards.
  const D3DFORMAT hqFormat = o.highQuality ? o.format : D3DFMT_UNKNOWN;
  const D3DFORMAT asked =
      o.highQuality ? D3DFMT_A8R8G8B8 : (o.format == D3DFMT_UNKNOWN ? D3DFORMAT(tex::UseDefault) : o.format);
  uint32_t w, h;
  sizeArguments(o, w, h);
  // The builder fills the palette; layOut passes it on to the file.
  PALETTEENTRY palette[256];
  ComPtr<IDirect3DBaseTexture9> built;
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
  HRESULT hr;

  if (mode == Mode::Single || mode == Mode::Batch) {
    InputFile bytes;
    // The comma expression records the file and returns false.
    if (!bytes.load(inputs[0], failure.reason)) return failure.file = inputs[0], false;
    uint32_t levels = o.mipLevels;
    if (o.highQuality) {
      nerro::image::DecodedImage header;
      nerro::image::ImageInfo info{};
      // Reads the picture's size so that fitAsDxt can turn UseImageSize or UseDefault into
      // explicit numbers.
      hr = header.load(bytes.data(), static_cast<uint32_t>(bytes.size()), &info, false);
      if (FAILED(hr)) return fail(failure, inputs[0], reasonOf(hr));
      uint32_t d = 1;
      hr = fitAsDxt(device, hqFormat, D3DRTYPE_TEXTURE, info.width, info.height, 1, o, w, h, d, levels);
      if (FAILED(hr)) return fail(failure, inputs[0], reasonOf(hr));
    }
    ComPtr<IDirect3DTexture9> t;
    hr = tex::MakeTextureFromImage(device, bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, levels, 0, asked,
                                   D3DPOOL_MANAGED, loadFilter(o), mipFilter(o), o.colorKey, nullptr, palette, t.put());
    if (FAILED(hr)) return fail(failure, inputs[0], reasonOf(hr));
    built = ComPtr<IDirect3DBaseTexture9>(t.detach());
  } else {
    // Each face or slice is loaded (and resized) by the builder as a 2D
    // picture of one level, in the format the first one gets, then the
    // whole set is handed back to the builder as one cube or volume so
    // that it fits the device, converts and derives the chain.
    type = mode == Mode::Cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_VOLUMETEXTURE;
    std::vector<ComPtr<IDirect3DTexture9>> parts;
    D3DFORMAT partFormat = D3DFORMAT(tex::UseDefault);
    for (const std::string& in : inputs) {
      InputFile bytes;
      if (!bytes.load(in, failure.reason)) return failure.file = in, false;
      ComPtr<IDirect3DTexture9> part;
      hr = buildPart(device, bytes, w, h, partFormat, o, part);
      if (FAILED(hr)) return fail(failure, in, reasonOf(hr));
      if (parts.empty()) {
        D3DSURFACE_DESC d{};
        part->GetLevelDesc(0, &d);
        w = d.Width, h = d.Height;
        if (mode == Mode::Cube && w != h)
          return fail(failure, in,
                      "cube faces must be square, this one is " + std::to_string(w) + "x" + std::to_string(h) +
                          " (--size NxN resizes them)");
        // Faces keep their own palettes only in a true-colour copy.
        if (d.Format == D3DFMT_P8 || d.Format == D3DFMT_A8P8) {
          hr = buildPart(device, bytes, w, h, D3DFMT_A8R8G8B8, o, part);
          if (FAILED(hr)) return fail(failure, in, reasonOf(hr));
          d.Format = D3DFMT_A8R8G8B8;
        }
        partFormat = d.Format;
      }
      parts.push_back(std::move(part));
    }
    DdsTexture set;
    set.type = type;
    set.format = partFormat;
    set.width = w;
    set.height = h;
    // The volume's depth is the number of slices.
    set.depth = mode == Mode::Volume ? static_cast<uint32_t>(parts.size()) : 1;
    set.mipLevels = 1;
    std::vector<std::unique_ptr<LockedLevels>> locks;
    std::vector<uint8_t> slices;  // volume slices side by side
    std::vector<DdsSurface> surfaces;
    for (auto& part : parts) {
      locks.push_back(std::make_unique<LockedLevels>(part.get(), D3DRTYPE_TEXTURE));
      DdsSurface s;
      hr = locks.back()->lock(0, 0, s);
      if (FAILED(hr)) return fail(failure, output, reasonOf(hr));
      surfaces.push_back(s);
    }
    if (mode == Mode::Cube) {
      set.surfaces = surfaces;
    } else {
      // One volume level: the slices one after another, each at the first
      // one's pitch.
      const uint32_t rows = nerro::pixel::IsDxtFormat(partFormat) ? (h + 3) / 4 : h;
      const size_t slice = size_t(surfaces[0].rowPitch) * rows;
      slices.resize(slice * surfaces.size());
      for (size_t z = 0; z < surfaces.size(); ++z)
        for (uint32_t y = 0; y < rows; ++y)
          std::memcpy(&slices[z * slice + size_t(y) * surfaces[0].rowPitch],
                      surfaces[z].pixels + size_t(y) * surfaces[z].rowPitch,
                      surfaces[0].rowPitch < surfaces[z].rowPitch ? surfaces[0].rowPitch : surfaces[z].rowPitch);
      set.surfaces = {{slices.data(), surfaces[0].rowPitch, static_cast<uint32_t>(slice)}};
    }
    std::vector<uint8_t> assembled;
    hr = nerro::image::WriteDds(set, assembled);
    // The parts must be unlocked here, before the textures they point to are released.
    locks.clear();
    parts.clear();
    if (FAILED(hr)) return fail(failure, output, reasonOf(hr));
    // The packed DDS already has the parts' size, so UseImageSize keeps it. For a pow2 volume, the
    // depth gets UseDefault because only width and height were rounded when the parts were built.
    uint32_t setWidth = tex::UseImageSize, setHeight = tex::UseImageSize, levels = o.mipLevels;
    uint32_t depthArg = mode == Mode::Volume && o.pow2 ? tex::UseDefault : tex::UseImageSize;
    // The size is already right, so no resampling is done; only the dither bits are kept.
    uint32_t convertFilter = tex::FilterNone | (loadFilter(o) & (tex::FilterDither | tex::FilterDiffusionDither));
    if (o.highQuality) {
      hr = fitAsDxt(device, hqFormat, type, set.width, set.height, set.depth, o, setWidth, setHeight, depthArg, levels);
      if (FAILED(hr)) return fail(failure, output, reasonOf(hr));
      // If the DXT fit changed the size, the set is resampled with the load filter.
      if (setWidth != set.width || setHeight != set.height || (type == D3DRTYPE_VOLUMETEXTURE && depthArg != set.depth))
        convertFilter = loadFilter(o);
    }
    hr = tex::BuildTextureFromImage(device, assembled.data(), static_cast<uint32_t>(assembled.size()), setWidth,
                                    setHeight, depthArg, levels, 0, asked, D3DPOOL_MANAGED, convertFilter, mipFilter(o),
                                    0, nullptr, palette, tex::kResourceTypeFromImage, built.put());
    if (FAILED(hr)) return fail(failure, output, reasonOf(hr));
  }

  // A note is made only when a specific format was asked without the high-quality fit and the
  // device gave a different one.
  if (o.format != D3DFMT_UNKNOWN && !o.highQuality) {
    DdsTexture made;
    topLevel(built.get(), type, made);
    if (made.format != o.format)
      failure.note = std::string("written as ") + FormatName(made.format) + ", the device's closest format to " +
                     FormatName(o.format);
  }
  // The DdsFile must stay alive through the write, because the layout points into its locked
  // levels and encoded blocks.
  DdsFile file(built.get(), type);
  hr = file.layOut(palette, hqFormat, o, threads);
  if (FAILED(hr)) return fail(failure, output, "cannot be written as DDS: " + reasonOf(hr));
  if (!WriteFileAtomically(output, file.layout(), failure.reason)) return failure.file = output, false;
  return true;
}

}  // namespace texconv
