// nerro-texconv run end to end: files it writes read back through the
// loader, cube and volume sets, the high-quality fit, option errors,
// batches with a bad file, and no half-written output.
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "../image/support.h"
#include "d3d9/com_ptr.h"
#include "d3d9/d3d9.h"
#include "d3d9/software_adapter.h"
#include "image/dds_writer.h"
#include "pixel/dxt_blocks.h"
#include "texture/filter_options.h"
#include "texture/texture_from_image.h"

namespace {

using namespace imagetest;
using nerro::image::ImageInfo;

// The exit status of one tool run, plus what it wrote to stdout and stderr.
struct Result {
  int status;
  std::string out, err;
};

// Runs the tool through the shell, sending its output to files in dir. The paths are wrapped in
// single quotes, and a run that did not exit normally yields status -1. The tests expect 0 on
// success, 1 when some file fails and 2 for option errors.
Result runTool(const std::string& args, const TempDir& dir) {
  const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
  const int raw = std::system(("'" NERRO_TEXCONV "' " + args + " >'" + out + "' 2>'" + err + "'").c_str());
  auto o = readFile(out), e = readFile(err);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

// A w x h 32-bit TGA (top row first) of a smooth picture with detail;
// `rgba` receives its texels, red first.
void writeTga(const std::string& path, uint32_t w, uint32_t h, std::vector<uint8_t>* rgba = nullptr,
              uint32_t seed = 0) {
  Bytes b;
  // TGA header: no ID field and no colour map, image type 2 (uncompressed true colour), five zero
  // colour-map bytes, origin 0,0, width, height, 32 bits per pixel. The final descriptor 0x28 sets
  // 8 alpha bits and a top-left origin.
  b.u8(0).u8(0).u8(2).fill(5, 0).u16(0).u16(0).u16(w).u16(h).u8(32).u8(0x28);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Red follows a smooth sine pattern, green a wrapping gradient, and blue a checker of 5x3
      // texel cells. seed shifts red and green so pictures made with different seeds differ.
      const uint8_t r = uint8_t(128 + 100 * std::sin((x + seed) * 0.11) * std::cos(y * 0.07));
      const uint8_t g = uint8_t((x * 3 + y * 5 + seed * 40) & 0xFF);
      const uint8_t bl = uint8_t(((x / 5 + y / 3) & 1) ? 200 : 60);
      // TGA stores blue, green, red, alpha, while rgba receives red first.
      b.u8(bl).u8(g).u8(r).u8(255);
      if (rgba) rgba->insert(rgba->end(), {r, g, bl, 255});
    }
  writeFile(path, b.v);
}

// The bytes of a file and the image decoded from them. hr stays E_FAIL when the file is missing or
// empty, since load is then never called.
struct Loaded {
  std::vector<uint8_t> bytes;
  DecodedImage img;
  ImageInfo info{};
  HRESULT hr = E_FAIL;
};
std::unique_ptr<Loaded> load(const std::string& path) {
  auto l = std::make_unique<Loaded>();
  l->bytes = readFile(path);
  if (!l->bytes.empty()) l->hr = l->img.load(l->bytes.data(), static_cast<uint32_t>(l->bytes.size()), &l->info, true);
  return l;
}

// Root mean square difference over the colour bytes only: every fourth byte (alpha) is skipped. It
// returns 1e9 when nothing was compared, so an empty decode never counts as close.
double rmse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return n ? std::sqrt(sum / n) : 1e9;
}

TEST(Texconv, HelpAndVersion) {
  TempDir dir;
  Result help = runTool("--help", dir);
  EXPECT_EQ(help.status, 0);
  // The help text must go to stdout, leave stderr empty, and list the --quality choices.
  EXPECT_NE(help.out.find("usage:"), std::string::npos);
  EXPECT_NE(help.out.find("--quality fast|high"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  Result version = runTool("--version", dir);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("nerro-texconv ") + NERRO_VERSION + "\n");
}

TEST(Texconv, OptionErrorsWriteNothing) {
  TempDir dir;
  writeTga(dir.file("in.tga"), 8, 8);
  const std::string in = dir.file("in.tga"), out = dir.file("out.dds");
  struct Case {
    std::string args, message;
  } cases[] = {
      {in, "no output given"},
      {"-o " + out, "no input file"},
      {in + " -o " + out + " -f DXT9", "unknown format 'DXT9'"},
      {in + " -o " + out + " -f D24S8", "cannot be stored in a DDS file"},
      {in + " -o " + out + " --mips 3 --no-mips", "exclude each other"},
      {in + " -o " + out + " --mips -1", "--mips takes"},
      {in + " -o " + out + " --filter cubic", "unknown filter 'cubic'"},
      {in + " -o " + out + " --filter box+point", "unknown filter"},
      {in + " -o " + out + " --mip-filter", "needs a value"},
      {in + " -o " + out + " --size 0x4", "--size takes WxH"},
      {in + " -o " + out + " --size 64", "--size takes WxH"},
      {in + " -o " + out + " --colorkey 0xGG000000", "--colorkey takes"},
      {in + " -o " + out + " --colorkey 0x1FF000000", "--colorkey takes"},
      {in + " -o " + out + " --quality best", "--quality takes fast or high"},
      {in + " -o " + out + " --quality high", "give -f DXT1"},
      {in + " -o " + out + " -f DXT1 --weights 1,1", "--weights takes"},
      {in + " -o " + out + " -f DXT1 --quality high --weights 0,0,0", "--weights takes"},
      {in + " -o " + out + " -f DXT1 --weights 1,2,1", "--quality high only"},
      {in + " -o " + out + " --profile console", "unknown profile"},
      {in + " " + in + " -o " + out, "output folder"},
      {"--cube " + in + " " + in + " -o " + out, "six pictures"},
      {"--cube --volume " + in + " -o " + out, "exclude each other"},
      {in + " -o " + out + " -j 0", "-j takes"},
      {in + " -o " + out + " --frobnicate", "unknown option '--frobnicate'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = runTool(c.args, dir);
    EXPECT_EQ(r.status, 2);
    // Every option error exits with 2, starts stderr with the tool's name, and must not create the
    // output file.
    EXPECT_EQ(r.err.rfind("nerro-texconv: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// With no options the TGA is kept as A8R8G8B8 at its own size, and every mip level is checked.
TEST(Texconv, DefaultKeepsThePictureWithAFullChain) {
  TempDir dir;
  std::vector<uint8_t> rgba;
  writeTga(dir.file("in.tga"), 37, 20, &rgba);
  Result r = runTool(dir.file("in.tga") + " -o " + dir.file("out.dds"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = load(dir.file("out.dds"));
  ASSERT_EQ(l->hr, S_OK);
  EXPECT_EQ(l->info.format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(l->info.width, 37u);
  EXPECT_EQ(l->info.height, 20u);
  EXPECT_EQ(l->info.mipLevels, 6u);  // 37x20 .. 1x1
  EXPECT_TRUE(samePixels(rgba8(l->img), rgba, 37));
  uint32_t level = 0;
  // Levels are chained through nextLevel. Level l must have the extent DdsLevelExtent gives for
  // it, e.g. 37 becomes 37,18,9,4,2,1.
  for (const DecodedImage* m = &l->img; m; m = m->nextLevel.get(), ++level) {
    EXPECT_EQ(m->width, nerro::image::DdsLevelExtent(37, level));
    EXPECT_EQ(m->height, nerro::image::DdsLevelExtent(20, level));
  }
  // No temporary file left beside it.
  size_t files = 0;
  // The folder holds in.tga, out.dds and the two .txt captures, which are left out of the count.
  // So 2 means no temporary file remains.
  for (auto& e : std::filesystem::directory_iterator(dir.file(""))) files += e.path().extension() != ".txt";
  EXPECT_EQ(files, 2u);
}

// The DDS file of the texture the builder makes in this process, on one
// thread, from `picture` (a 2D texture with the full chain, desktop device).
std::vector<uint8_t> builtInProcess(const std::vector<uint8_t>& picture, D3DFORMAT format, uint32_t width,
                                    uint32_t height, uint32_t filter, uint32_t mipFilter) {
  using nerro::d3d9::ComPtr;
  // The desktop profile matches the --profile desktop that the tool is given in the test below.
  nerro::d3d9::selectAdapterProfile(nerro::d3d9::AdapterProfile::desktop());
  ComPtr<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
  EXPECT_TRUE(d3d);
  if (!d3d) return {};
  // Only this static's address is used, as the window handle the device is created with.
  static int window;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  ComPtr<IDirect3DDevice9> device;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, device.put()),
            S_OK);
  if (!device) return {};
  ComPtr<IDirect3DTexture9> t;
  PALETTEENTRY palette[256];
  EXPECT_EQ(
      nerro::texture::MakeTextureFromImage(device.get(), picture.data(), uint32_t(picture.size()), width, height, 0, 0,
                                           format, D3DPOOL_MANAGED, filter, mipFilter, 0, nullptr, palette, t.put()),
      S_OK);
  if (!t) return {};
  nerro::image::DdsTexture dds;
  D3DSURFACE_DESC d{};
  t->GetLevelDesc(0, &d);
  dds.type = D3DRTYPE_TEXTURE;
  dds.format = d.Format;
  dds.width = d.Width, dds.height = d.Height, dds.depth = 1;
  // Each level is locked read-only and its pointer is stored in dds.surfaces. WriteDds reads
  // through those pointers, so the levels stay locked until it returns.
  dds.mipLevels = t->GetLevelCount();
  for (uint32_t level = 0; level < dds.mipLevels; ++level) {
    D3DLOCKED_RECT r{};
    EXPECT_EQ(t->LockRect(level, &r, nullptr, D3DLOCK_READONLY), S_OK);
    dds.surfaces.push_back({static_cast<const uint8_t*>(r.pBits), uint32_t(r.Pitch), 0});
  }
  std::vector<uint8_t> file;
  EXPECT_EQ(nerro::image::WriteDds(dds, file), S_OK);
  for (uint32_t level = 0; level < dds.mipLevels; ++level) t->UnlockRect(level);
  return file;
}

TEST(Texconv, WritesWhatTheBuilderMakesOnOneThread) {
  // The tool compresses blocks on two threads; every byte must be the
  // builder's own, for each DXT format, dithered or not, resized or not.
  namespace tex = nerro::texture;
  TempDir dir;
  writeTga(dir.file("in.tga"), 301, 203);
  const std::vector<uint8_t> picture = readFile(dir.file("in.tga"));
  struct Case {
    const char* args;
    D3DFORMAT format;
    uint32_t width, height, filter, mipFilter;
  };
  // UseImageSize keeps the picture's own size. The expected filters mirror the tool's defaults, a
  // triangle filter and a box mip filter. --dither adds FilterDither to both.
  const Case cases[] = {
      {"-f DXT1", D3DFMT_DXT1, tex::UseImageSize, tex::UseImageSize, tex::FilterTriangle, tex::FilterBox},
      {"-f DXT5 --dither", D3DFMT_DXT5, tex::UseImageSize, tex::UseImageSize, tex::FilterTriangle | tex::FilterDither,
       tex::FilterBox | tex::FilterDither},
      {"-f DXT3 --size 256x200 --mip-filter triangle", D3DFMT_DXT3, 256, 200, tex::FilterTriangle, tex::FilterTriangle},
      {"-f DXT2 --filter point --mip-filter point", D3DFMT_DXT2, tex::UseImageSize, tex::UseImageSize, tex::FilterPoint,
       tex::FilterPoint},
  };
  for (const Case& c : cases) {
    // The tool runs with two jobs on the desktop profile. builtInProcess builds the same texture
    // on one thread, and the two files must be byte for byte equal.
    Result r = runTool(dir.file("in.tga") + " --profile desktop -j 2 " + c.args + " -o " + dir.file("out.dds"), dir);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const std::vector<uint8_t> expected = builtInProcess(picture, c.format, c.width, c.height, c.filter, c.mipFilter);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(readFile(dir.file("out.dds")) == expected) << c.args;
  }
}

TEST(Texconv, FormatsSizesAndKeys) {
  TempDir dir;
  writeTga(dir.file("in.tga"), 37, 20);
  struct Case {
    std::string args;
    D3DFORMAT format;
    uint32_t width, height, levels;
  } cases[] = {
      // The builder rounds DXT sizes up to whole blocks.
      {"-f DXT1 --no-mips", D3DFMT_DXT1, 40, 20, 1},
      {"-f dxt5 --mips 3", D3DFMT_DXT5, 40, 20, 3},
      {"-f R5G6B5 --pow2", D3DFMT_R5G6B5, 64, 32, 7},
      {"-f A16B16G16R16F --size 16x8 --filter box --mip-filter triangle+mirror", D3DFMT_A16B16G16R16F, 16, 8, 5},
      {"-f L8 --size 10x10 --filter point --dither", D3DFMT_L8, 10, 10, 4},
      {"-f D3DFMT_X8R8G8B8 --profile pow2", D3DFMT_X8R8G8B8, 64, 32, 7},
      // P8 needs the picture's palette; without one the builder picks
      // true colour, and the tool says so.
      {"-f P8 --no-mips", D3DFMT_X8R8G8B8, 37, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = runTool(dir.file("in.tga") + " -o " + dir.file("out.dds") + " " + c.args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto l = load(dir.file("out.dds"));
    ASSERT_EQ(l->hr, S_OK);
    EXPECT_EQ(l->info.format, c.format);
    EXPECT_EQ(l->info.width, c.width);
    EXPECT_EQ(l->info.height, c.height);
    EXPECT_EQ(l->info.mipLevels, c.levels);
    // Only the P8 case may write to stderr; every other run must stay silent.
    if (c.args.find("P8") != std::string::npos)
      EXPECT_NE(r.err.find("written as X8R8G8B8, the device's closest format to P8"), std::string::npos) << r.err;
    else EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // A colour key: the keyed texels come out transparent black.
  Bytes b;
  // A 2x1, 24-bit TGA. Descriptor 0x20 means a top-left origin with no alpha bits.
  b.u8(0).u8(0).u8(2).fill(5, 0).u16(0).u16(0).u16(2).u16(1).u8(24).u8(0x20);
  b.u8(0x30).u8(0x20).u8(0x10).u8(0xFF).u8(0x00).u8(0xFF);  // (16,32,48) and magenta
  writeFile(dir.file("key.tga"), b.v);
  // The key 0xFFFF00FF is opaque magenta in ARGB order, which matches the second texel.
  Result r = runTool(dir.file("key.tga") + " -o " + dir.file("key.dds") + " --no-mips --colorkey 0xFFFF00FF", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = load(dir.file("key.dds"));
  ASSERT_EQ(l->hr, S_OK);
  auto px = rgba8(l->img);
  ASSERT_EQ(px.size(), 8u);
  // The unkeyed first texel keeps full alpha. The keyed second texel comes out as four zero bytes.
  EXPECT_EQ(px[3], 255);
  EXPECT_EQ((std::vector<uint8_t>(px.begin() + 4, px.end())), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// 62x45 is rounded up to whole 4x4 blocks, 64x48, in every run. The full chain then counts
// 64,32,16,8,4,2,1, which is 7 levels.
TEST(Texconv, HighQualityFitIsCloserThanTheDefault) {
  TempDir dir;
  std::vector<uint8_t> rgba;
  writeTga(dir.file("in.tga"), 62, 45, &rgba);
  const std::string in = dir.file("in.tga");
  ASSERT_EQ(runTool(in + " -f DXT1 --no-mips -o " + dir.file("fast.dds"), dir).status, 0);
  Result r = runTool(in + " -f DXT1 --no-mips --quality high -o " + dir.file("high.dds"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Result g = runTool(in + " -f DXT1 --quality high --weights 0.3,1,0.1 -o " + dir.file("weighted.dds"), dir);
  ASSERT_EQ(g.status, 0) << g.err;
  auto fast = load(dir.file("fast.dds")), high = load(dir.file("high.dds")), weighted = load(dir.file("weighted.dds"));
  ASSERT_EQ(high->hr, S_OK);
  ASSERT_EQ(weighted->hr, S_OK);
  EXPECT_EQ(high->info.format, D3DFMT_DXT1);
  // The same geometry as the default fit: whole blocks (64 x 48).
  EXPECT_EQ(high->info.width, fast->info.width);
  EXPECT_EQ(high->info.height, fast->info.height);
  EXPECT_EQ(high->info.width, 64u);
  EXPECT_EQ(weighted->info.mipLevels, 7u);  // 64x48 .. 1x1
  // Against the picture as the builder resampled it to 64 x 48.
  ASSERT_EQ(runTool(in + " -f A8R8G8B8 --size 64x48 --no-mips -o " + dir.file("plain.dds"), dir).status, 0);
  auto plain = load(dir.file("plain.dds"));
  ASSERT_EQ(plain->hr, S_OK);
  rgba = rgba8(plain->img);
  const double fastError = rmse(dxtRgba(fast->img), rgba), highError = rmse(dxtRgba(high->img), rgba);
  // Both DXT files are decoded and compared on colour only. The high-quality fit must come out
  // strictly closer.
  EXPECT_LT(highError, fastError);
  EXPECT_NE(weighted->bytes, high->bytes);  // the weights change the fit
  // The thread count does not change the bytes.
  ASSERT_EQ(runTool(in + " -f DXT1 --no-mips --quality high -j 1 -o " + dir.file("one.dds"), dir).status, 0);
  // The high-quality run with one job must match the default two-job run's bytes.
  EXPECT_EQ(readFile(dir.file("one.dds")), high->bytes);
}

// 16x16 faces give 5 levels (16,8,4,2,1). Face i is drawn with seed i, so the faces can be told
// apart.
TEST(Texconv, CubeAndVolumeSets) {
  TempDir dir;
  std::string faces;
  for (int i = 0; i < 6; ++i) {
    writeTga(dir.file("f" + std::to_string(i) + ".tga"), 16, 16, nullptr, i);
    faces += " " + dir.file("f" + std::to_string(i) + ".tga");
  }
  Result r = runTool("--cube" + faces + " -o " + dir.file("cube.dds"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto cube = load(dir.file("cube.dds"));
  ASSERT_EQ(cube->hr, S_OK);
  EXPECT_EQ(cube->info.resourceType, D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(cube->info.mipLevels, 5u);
  const DecodedImage* face = &cube->img;
  // Faces are chained through nextFace in the order the files were given.
  for (int i = 0; i < 6; ++i, face = face->nextFace.get()) {
    ASSERT_NE(face, nullptr);
    std::vector<uint8_t> expected;
    writeTga(dir.file("ref.tga"), 16, 16, &expected, i);
    EXPECT_TRUE(samePixels(rgba8(*face), expected, 16)) << "face " << i;
  }
  r = runTool("--volume" + faces + " -f DXT3 -o " + dir.file("vol.dds"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto vol = load(dir.file("vol.dds"));
  ASSERT_EQ(vol->hr, S_OK);
  EXPECT_EQ(vol->info.resourceType, D3DRTYPE_VOLUMETEXTURE);
  EXPECT_EQ(vol->info.format, D3DFMT_DXT3);
  EXPECT_EQ(vol->info.depth, 6u);
  EXPECT_EQ(vol->info.mipLevels, 5u);
  // The high-quality fit on every face and every slice.
  r = runTool("--cube" + faces + " -f DXT1 --quality high -o " + dir.file("hq-cube.dds"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto hqCube = load(dir.file("hq-cube.dds"));
  ASSERT_EQ(hqCube->hr, S_OK);
  EXPECT_EQ(hqCube->info.resourceType, D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(hqCube->info.format, D3DFMT_DXT1);
  EXPECT_EQ(hqCube->info.mipLevels, 5u);
  r = runTool("--volume" + faces + " -f DXT5 --quality high --no-mips -o " + dir.file("hq-vol.dds"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto hqVol = load(dir.file("hq-vol.dds"));
  ASSERT_EQ(hqVol->hr, S_OK);
  EXPECT_EQ(hqVol->info.depth, 6u);
  EXPECT_EQ(hqVol->info.format, D3DFMT_DXT5);
  // Each slice is closest to its own picture.
  for (uint32_t z = 0; z < 6; ++z) {
    DecodedImage slice;
    slice.format = D3DFMT_DXT5;
    slice.width = slice.height = 16;
    slice.rowPitch = hqVol->img.rowPitch;
    // Each depth slice starts slicePitch bytes after the previous one. So slice z is a view into
    // the decoded volume with the same row pitch.
    slice.pixels = hqVol->img.pixels + z * size_t(hqVol->img.slicePitch);
    const auto decoded = dxtRgba(slice);
    double best = 1e9;
    uint32_t closest = 99;
    for (uint32_t i = 0; i < 6; ++i) {
      std::vector<uint8_t> picture;
      writeTga(dir.file("ref.tga"), 16, 16, &picture, i);
      const double e = rmse(decoded, picture);
      if (e < best) best = e, closest = i;
    }
    // Slice z must be nearest to picture z, which shows the slices keep the input order.
    EXPECT_EQ(closest, z);
  }
  // Later faces take the first face's size; the first must be square.
  writeTga(dir.file("wide.tga"), 16, 8);
  // Here the wide picture is the sixth face and takes the first face's 16x16, so the run succeeds.
  r = runTool("--cube" + faces.substr(0, faces.rfind(' ')) + " " + dir.file("wide.tga") + " -o " + dir.file("c.dds"),
              dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // A wide first face makes the run exit with 1, name that file, and write no output.
  r = runTool("--cube " + dir.file("wide.tga") + faces.substr(0, faces.rfind(' ')) + " -o " + dir.file("bad.dds"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.file("wide.tga") + ": cube faces must be square, this one is 16x8"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.dds")));
  // With --size 8x8 the same wide first face is accepted.
  r = runTool("--cube " + dir.file("wide.tga") + faces.substr(0, faces.rfind(' ')) + " --size 8x8 -o " +
                  dir.file("resized.dds"),
              dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Texconv, BatchWithOneUnreadableFile) {
  TempDir dir;
  std::string inputs;
  for (int i = 0; i < 5; ++i) {
    writeTga(dir.file("p" + std::to_string(i) + ".tga"), 24, 24, nullptr, i);
    inputs += " " + dir.file("p" + std::to_string(i) + ".tga");
  }
  writeFile(dir.file("broken.tga"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  std::filesystem::create_directory(dir.file("one"));
  std::filesystem::create_directory(dir.file("two"));
  // Seven inputs, two jobs, output into the folder two: the broken file first, then five good
  // pictures, then the missing file.
  Result r = runTool(
      dir.file("broken.tga") + inputs + " " + dir.file("missing.tga") + " -f DXT1 -j 2 -o " + dir.file("two/"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nerro-texconv: " + dir.file("broken.tga") + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nerro-texconv: " + dir.file("missing.tga") + ": No such file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 of 7 files failed"), std::string::npos) << r.err;
  // stderr is redirected to a file here, so no carriage-return progress line may appear in it.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress line on a file";
  EXPECT_FALSE(std::filesystem::exists(dir.file("two/broken.dds")));
  size_t written = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.file("two"))) written += e.path().extension() == ".dds";
  // Exactly the five good pictures must be written there: no broken.dds and no temporary files.
  EXPECT_EQ(written, 5u) << "only the five pictures, no temporary files";
  // One thread gives the same files.
  r = runTool(inputs + " -f DXT1 -j 1 -o " + dir.file("one"), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "/p" + std::to_string(i) + ".dds";
    // The same five pictures converted with one job must give identical files.
    EXPECT_EQ(readFile(dir.file("one") + name), readFile(dir.file("two") + name)) << name;
  }
  // A folder that is not there.
  r = runTool(inputs + " -o " + dir.file("absent/"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nerro-texconv: " + dir.file("absent/") + ": no such folder\n");
  // Two inputs of the same name would overwrite each other.
  std::filesystem::create_directory(dir.file("sub"));
  writeTga(dir.file("sub/p0.tga"), 4, 4);
  // Both inputs map to p0.dds in the same folder, so the tool refuses the command line with status
  // 2.
  r = runTool(dir.file("p0.tga") + " " + dir.file("sub/p0.tga") + " -o " + dir.file("one/"), dir);
  EXPECT_EQ(r.status, 2);
}

TEST(Texconv, BatchOfFewerFilesThanThreadsGivesTheSameFiles) {
  // Two files on four threads: each file's blocks are compressed on two.
  TempDir dir;
  const std::string inputs = " " + dir.file("a.tga") + " " + dir.file("b.tga");
  writeTga(dir.file("a.tga"), 160, 120, nullptr, 1);
  writeTga(dir.file("b.tga"), 132, 100, nullptr, 2);
  // Each mode runs once with one job and once with four, into folders named "1" and "4", and the
  // resulting files are compared.
  for (const char* args : {"-f DXT1", "-f DXT5 --quality high"}) {
    for (const char* jobs : {"1", "4"}) {
      std::filesystem::create_directory(dir.file(jobs));
      Result r = runTool(inputs + " " + args + " -j " + jobs + " -o " + dir.file(jobs) + "/", dir);
      ASSERT_EQ(r.status, 0) << args << " -j " << jobs << ": " << r.err;
    }
    for (const char* name : {"/a.dds", "/b.dds"}) {
      const std::vector<uint8_t> one = readFile(dir.file("1") + name);
      EXPECT_FALSE(one.empty());
      EXPECT_TRUE(one == readFile(dir.file("4") + name)) << args << name;
    }
  }
}

TEST(Texconv, FailuresLeaveTheOldFileAlone) {
  TempDir dir;
  writeTga(dir.file("in.tga"), 8, 8);
  writeFile(dir.file("out.dds"), {'o', 'l', 'd'});
  writeFile(dir.file("bad.tga"), {1, 2, 3});
  // The unreadable input must fail with status 1 and leave the existing out.dds untouched.
  Result r = runTool(dir.file("bad.tga") + " -o " + dir.file("out.dds"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nerro-texconv: " + dir.file("bad.tga") + ": not a picture the loader reads\n");
  EXPECT_EQ(readFile(dir.file("out.dds")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // An output folder that does not exist: the reason names the output.
  r = runTool(dir.file("in.tga") + " -o " + dir.file("nowhere/out.dds"), dir);
  EXPECT_EQ(r.status, 1);
  // Only the prefix is checked: the tool's name and the output path, with the reason left open.
  EXPECT_EQ(r.err.rfind("nerro-texconv: " + dir.file("nowhere/out.dds") + ": ", 0), 0u) << r.err;
  // A size the device cannot make.
  r = runTool(dir.file("in.tga") + " --profile desktop --size 8192x8 -o " + dir.file("out.dds"), dir);
  EXPECT_EQ(r.status, 0) << "the builder fits the size to the device: " << r.err;
  auto l = load(dir.file("out.dds"));
  ASSERT_EQ(l->hr, S_OK);
  EXPECT_EQ(l->info.width, 4096u);
}

}  // namespace
