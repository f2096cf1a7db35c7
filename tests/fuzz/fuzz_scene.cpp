// libFuzzer target: nerro-render's scene parser on any text. Textures are
// read relative to a folder the target fills with two small images
// (a.bmp, b.ppm). A scene the parser accepts must be whole (every polygon
// with the corners of its kind, every used slot with a coordinate for each
// corner and a loaded texture); it is then drawn once through the exports
// at a small size, as nerro-render would.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3d9/software_adapter.h"
#include "nerroPolygon.h"
#include "scene.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_scene: %s\n", what);
  std::abort();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out), "cannot write the texture folder");
}

const std::string& textureFolder() {
  // A function-local static is built once per process, so every fuzz input shares one folder and
  // the two image files are written only once.
  static const std::string folder = [] {
    // mkdtemp overwrites the trailing XXXXXX of this buffer in place, so name holds the real
    // folder path afterwards.
    char name[] = "/tmp/fuzz_scene.XXXXXX";
    check(mkdtemp(name) != nullptr, "cannot make the texture folder");
    // A 2 x 2 BMP of 32 bits a pixel: a 54-byte header followed by four 4-byte pixels.
    std::vector<uint8_t> bmp(54 + 16, 0);
    const auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, static_cast<uint32_t>(bmp.size()));
    put(10, 54);
    put(14, 40);
    put(18, 2);
    put(22, 2);
    bmp[26] = 1;
    bmp[28] = 32;
    for (size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<uint8_t>(i * 37);
    writeFile(std::string(name) + "/a.bmp", bmp);
    // A 1 x 2 binary PPM with a maxval of 255, so its six bytes are the two RGB pixels.
    const std::string ppm = "P6 1 2 255\n\x10\x20\x30\x40\x50\x60";
    writeFile(std::string(name) + "/b.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    // Removed at exit (the name is kept where the exit handler still finds it).
    static char made[sizeof name];
    // std::atexit takes a plain function pointer, so the handler lambda cannot capture name and
    // reads this static copy instead.
    std::memcpy(made, name, sizeof name);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return std::string(name);
  }();
  return folder;
}

void render(const nerro::tools::Scene& scene) {
  // Each side is capped at 48, so a 640 x 30 scene is drawn at 48 x 30 and every input stays cheap
  // to render.
  const int32_t width = scene.width < 48 ? scene.width : 48, height = scene.height < 48 ? scene.height : 48;
  setWindowSize(width, height);
  if (create() != 1) return;
  for (const nerro::tools::SceneTexture& t : scene.textures)
    (void)loadTextureImage(t.name.c_str(), t.file.data(), static_cast<uint32_t>(t.file.size()));
  for (const nerro::tools::ScenePolygon& p : scene.polygons) {
    // A quad passes kind 1 with eight corner values, anything else kind 0 with six; a returned id
    // of 0 means the polygon was refused, and nothing is set up on it.
    const uint32_t id = makePolygon(p.quad ? 1 : 0, p.corners.data());
    if (id == 0) continue;
    for (uint32_t slot = 0; slot < 2; ++slot)
      if (!p.slots[slot].texture.empty())
        (void)setupTextures(id, p.slots[slot].texture.c_str(), slot, p.slots[slot].coords.data());
    setupScale(id, p.scale.data(), 0);
    setupTranslate(id, p.translation.data(), 0);
    float angles[3];
    // The static rotation and the spin are added into a single angle per axis, so this one frame
    // shows their sum.
    for (int axis = 0; axis < 3; ++axis) angles[axis] = p.rotation[axis] + p.spin[axis];
    setupRotX(id, &angles[0], 0);
    setupRotY(id, &angles[1], 0);
    setupRotZ(id, &angles[2], 0);
  }
  // The size is computed in size_t; with both sides at most 48 the buffer never exceeds 2304
  // pixels.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  (void)drawPaintPixels(pixels.data(), width, height);
  dispose();
  // dispose must release every adapter object that create, the textures and the polygons made.
  check(nerro::d3d9::liveObjectCount() == 0, "adapter objects left after dispose");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 65,536 bytes are skipped unparsed.
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  nerro::tools::Scene scene;
  std::string error;
  if (!nerro::tools::parseScene(text, textureFolder(), scene, error)) {
    // A refusal must come with a reason; an empty error string aborts the run.
    check(!error.empty(), "a refused scene without a message");
    return 0;
  }
  check(scene.width > 0 && scene.height > 0, "accepted a size that is not positive");
  for (const nerro::tools::ScenePolygon& p : scene.polygons) {
    // The corner vector must hold exactly 8 values for a quad and 6 otherwise.
    check(p.corners.size() == (p.quad ? 8u : 6u), "a polygon with the wrong number of corners");
    for (const nerro::tools::SceneSlot& s : p.slots) {
      if (s.texture.empty()) continue;
      // Only slots that name a texture are checked; an empty name means the slot is unused.
      check(s.coords.size() == p.corners.size(), "a slot without a coordinate for each corner");
      bool known = false;
      for (const nerro::tools::SceneTexture& t : scene.textures) known = known || t.name == s.texture;
      check(known, "a slot names a texture never loaded");
    }
  }
  for (const nerro::tools::SceneTexture& t : scene.textures) check(!t.file.empty(), "a texture without bytes");
  // Only scenes that passed every check above reach the renderer.
  render(scene);
  return 0;
}
