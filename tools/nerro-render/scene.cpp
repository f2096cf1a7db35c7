/*
 * Turns scene text into a Scene and builds the built-in demo scene. parseScene reads the text one
 * line at a time. Each "quad" or "triangle" opens a new polygon, and the slot, scale, translate,
 * rotate and spin statements change the latest polygon. Once all lines are read, every texture
 * name that a slot uses is checked against the textures that were loaded. loadScene reads the
 * file, lets parseScene resolve texture files against the scene's folder, and puts the path in
 * front of any error. demoScene fills textures with pixels made in memory instead of file bytes.
 */
#include "scene.h"

#include <sys/stat.h>

#include <cmath>
#include <sstream>

#include "../common/files.h"

namespace nerro::tools {
namespace {

constexpr float kPi = 3.14159265358979f;
// For example, radians(62) is about 1.082.
float radians(float degrees) { return degrees * kPi / 180.0f; }

// Returns -1 for anything other than lowercase "x", "y" or "z", which the rotate and spin
// statements reject.
int axisIndex(const std::string& axis) {
  if (axis == "x") return 0;
  if (axis == "y") return 1;
  if (axis == "z") return 2;
  return -1;
}

// Sizes `out` to exactly `count` first, so callers may index it even after a failure; any value
// that could not be read makes it false.
bool readFloats(std::istringstream& in, std::vector<float>& out, size_t count) {
  out.resize(count);
  for (float& v : out)
    if (!(in >> v)) return false;
  return true;
}

// Reads a whole file that must not be empty; false with the reason.
// Scenes and textures are regular files: a device such as /dev/zero would
// be read up to the size limit.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat info {};
  // If stat fails, the check is skipped and readWholeFile reports the reason.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  if (!readWholeFile(path, bytes, error)) return false;
  if (bytes.empty()) {
    error = "file is empty";
    return false;
  }
  return true;
}

// For example, "scenes/a.txt" gives "scenes" and "a.txt" gives ".", which parseScene treats as
// "use file names as they are".
std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

bool parseScene(const std::string& text, const std::string& directory, Scene& scene, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Everything from the first '#' on is dropped, so a line holding only a comment is treated as
    // blank.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    // Taken before any push_back on this line, and only used by the statements that never add a
    // polygon, so the pointer is still valid when it is used.
    ScenePolygon* last = scene.polygons.empty() ? nullptr : &scene.polygons.back();
    std::vector<float> v;
    // A failed size leaves width and height as far as they were read; the error return makes that
    // harmless.
    if (word == "size") {
      if (!(in >> scene.width >> scene.height) || scene.width <= 0 || scene.height <= 0)
        return fail("size wants two positive numbers");
    } else if (word == "texture") {
      SceneTexture texture;
      std::string file;
      if (!(in >> texture.name >> file)) return fail("texture wants a name and a file");
      // For example, directory "scenes" with "wood.png" gives "scenes/wood.png", and
      // "/tex/wood.png" is kept as it is; `file` is never empty because it was just read.
      texture.path = file.front() == '/' || directory == "." ? file : directory + "/" + file;
      std::string reason;
      if (!readFile(texture.path, texture.file, reason)) return fail(texture.path + ": " + reason);
      scene.textures.push_back(std::move(texture));
    } else if (word == "quad" || word == "triangle") {
      ScenePolygon polygon;
      polygon.quad = word == "quad";
      // A quad has 8 numbers and a triangle 6; a short line fails here.
      if (!readFloats(in, polygon.corners, polygon.quad ? 8 : 6)) return fail(word + " wants the x, y of each corner");
      scene.polygons.push_back(std::move(polygon));
    } else if (word != "slot" && word != "scale" && word != "translate" && word != "rotate" && word != "spin") {
      return fail("unknown statement '" + word + "'");
    } else if (last == nullptr) {
      return fail("'" + word + "' needs a quad or triangle above it");
    } else if (word == "slot") {
      int slot = -1;
      std::string name;
      if (!(in >> slot >> name) || slot < 0 || slot > 1) return fail("slot wants 0 or 1 and a texture name");
      // The slot's coordinate count follows the polygon's kind: 8 for a quad, 6 for a triangle.
      if (!readFloats(in, last->slots[slot].coords, last->quad ? 8 : 6)) return fail("slot wants u, v of each corner");
      last->slots[slot].texture = name;
    } else if (word == "scale" || word == "translate") {
      if (!readFloats(in, v, 3)) return fail(word + " wants three numbers");
      auto& target = word == "scale" ? last->scale : last->translation;
      target = {v[0], v[1], v[2]};
    } else if (word == "rotate" || word == "spin") {
      std::string axis;
      float degrees = 0;
      if (!(in >> axis >> degrees) || axisIndex(axis) < 0) return fail(word + " wants x, y or z and degrees");
      (word == "rotate" ? last->rotation : last->spin)[axisIndex(axis)] = radians(degrees);
    }
    // Any word left on the line is an error, so "size 640 480 2" fails instead of ignoring the 2.
    if (std::string rest; in >> rest) return fail("unexpected '" + rest + "'");
  }
  // Texture names are checked only after the whole text is read, so a texture may be declared
  // below the polygon that uses it.
  for (const ScenePolygon& polygon : scene.polygons)
    for (const SceneSlot& slot : polygon.slots) {
      if (slot.texture.empty()) continue;
      bool known = false;
      for (const SceneTexture& t : scene.textures) known = known || t.name == slot.texture;
      if (!known) {
        error = "texture '" + slot.texture + "' is used but never loaded";
        return false;
      }
    }
  return true;
}

bool loadScene(const std::string& path, Scene& scene, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  // The error already carries "line N: ", so the final message reads "path: line N: what".
  if (!parseScene(std::string(bytes.begin(), bytes.end()), directoryOf(path), scene, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

namespace {

// Alpha goes in the top byte, then red, green and blue; for example, bgra(230, 225, 210, 255) is
// 0xFFE6E1D2.
uint32_t bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }

// w x h pixels made by f(x, y) with y counted from the top; stored bottom
// row first as the exports expect.
template <class F>
SceneTexture proceduralTexture(const char* name, int32_t w, int32_t h, F&& f) {
  SceneTexture t;
  t.name = name;
  t.width = w;
  t.height = h;
  t.pixels.resize(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) t.pixels[static_cast<size_t>(h - 1 - y) * w + x] = f(x, y);
  return t;
}

ScenePolygon square(float half, const char* texture, float repeat) {
  ScenePolygon p;
  // Corners are in strip order: top-left, top-right, bottom-left, bottom-right, so the fourth is
  // across from the first.
  p.corners = {-half, half, half, half, -half, -half, half, -half};
  p.slots[0].texture = texture;
  // Coordinates run from 0 to `repeat`, so the floor, with 3, spans three times the texture's
  // width and height.
  p.slots[0].coords = {0, 0, repeat, 0, 0, repeat, repeat, repeat};
  return p;
}

}  // namespace

Scene demoScene() {
  Scene scene;
  // A checkerboard with a thin grid, lit by a soft spot in slot 1.
  scene.textures.push_back(proceduralTexture("checker", 64, 64, [](int32_t x, int32_t y) {
    // Cells are 8 pixels wide; for example, (9, 3) gives (1 + 0) % 2 = 1, which is dark.
    const bool dark = ((x / 8) + (y / 8)) % 2 != 0;
    const bool line = x % 8 == 0 || y % 8 == 0;
    if (line) return bgra(40, 40, 60, 255);
    return dark ? bgra(70, 90, 150, 255) : bgra(230, 225, 210, 255);
  }));
  scene.textures.push_back(proceduralTexture("spot", 128, 128, [](int32_t x, int32_t y) {
    // Bright at (64, 52), slightly above the middle, and never below 0.15; at corner (0, 0), 1 -
    // 0.8 * (1 + 0.66) is negative, so the floor of 0.15 applies.
    const float dx = (x - 64) / 64.0f, dy = (y - 52) / 64.0f;
    const float light = std::fmax(0.15f, 1.0f - 0.8f * (dx * dx + dy * dy));
    const uint32_t v = static_cast<uint32_t>(std::fmin(light, 1.0f) * 255.0f);
    return bgra(v, v, static_cast<uint32_t>(v * 0.9f), 255);
  }));
  // Translucent panes: a coloured glass with a brighter rim.
  const auto glass = [](const char* name, uint32_t r, uint32_t g, uint32_t b) {
    return proceduralTexture(name, 32, 32, [=](int32_t x, int32_t y) {
      // The rim is 2 pixels wide on the 32-pixel square: columns and rows 0–1 and 30–31.
      const bool rim = x < 2 || y < 2 || x > 29 || y > 29;
      return rim ? bgra(255, 255, 255, 230) : bgra(r, g, b, 140);
    });
  };
  scene.textures.push_back(glass("red", 230, 40, 50));
  scene.textures.push_back(glass("green", 40, 200, 90));
  scene.textures.push_back(glass("blue", 50, 110, 240));

  // The floor: tilted back, its checker modulated by the spot.
  ScenePolygon floor = square(300, "checker", 3);
  floor.slots[1].texture = "spot";
  floor.slots[1].coords = {0, 0, 1, 0, 0, 1, 1, 1};
  floor.rotation = {radians(62), 0, 0};
  floor.translation = {0, -200, 150};
  scene.polygons.push_back(floor);

  // Three panes at different depths, drawn back to front, each turning.
  const char* names[] = {"blue", "green", "red"};
  for (int i = 0; i < 3; ++i) {
    ScenePolygon pane = square(80, names[i], 1);
    // For i = 0, 1, 2 this gives (-110, 10, 120), (0, 25, 60) and (110, 10, 0), and the spin gives
    // 6, 9 and 12 degrees a frame about y.
    pane.translation = {-110.0f + 110.0f * i, 10.0f + 15.0f * (i % 2), 120.0f - 60.0f * i};
    pane.rotation = {0, radians(25.0f - 20.0f * i), radians(8.0f * (i - 1))};
    pane.spin = {0, radians(6.0f + 3.0f * i), 0};
    scene.polygons.push_back(pane);
  }
  return scene;
}

}  // namespace nerro::tools
