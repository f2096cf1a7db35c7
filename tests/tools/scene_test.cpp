/*
 * Tests the scene reader. parseScene takes the scene text and a folder (always "." here) and fills
 * a Scene or an error string; loadScene does the same starting from a file path. The cases cover
 * the size statement, polygons with the transform lines that follow them, errors prefixed with a
 * one-based line number, and files that are empty, missing, folders or devices. The last cases
 * check that the built-in demo scene only names textures it defines.
 */
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace nerro::tools {
namespace {

TEST(SceneFile, ReadsPolygonsSlotsAndTransforms) {
  Scene scene;
  std::string error;
  // Transform lines apply to the polygon above them. Text after # and leading blanks are ignored.
  const char* text =
      "# a comment\n"
      "size 320 200\n"
      "quad -1 1  1 1  -1 -1  1 -1\n"
      "  scale 2 3 4   # trailing comment\n"
      "  rotate y 90\n"
      "  spin z 180\n"
      "  translate 5 6 7\n"
      "triangle 0 0 1 0 0 1\n";
  ASSERT_TRUE(parseScene(text, ".", scene, error)) << error;
  EXPECT_EQ(scene.width, 320);
  EXPECT_EQ(scene.height, 200);
  ASSERT_EQ(scene.polygons.size(), 2u);
  const ScenePolygon& q = scene.polygons[0];
  EXPECT_TRUE(q.quad);
  // A quad keeps x and y for each of its four corners, so 8 numbers; the triangle below keeps 6.
  EXPECT_EQ(q.corners.size(), 8u);
  EXPECT_FLOAT_EQ(q.scale[2], 4);
  // Angles are stored in radians: rotate y 90 becomes about 1.5707963, and spin z 180 becomes
  // about 3.1415927.
  EXPECT_NEAR(q.rotation[1], 1.5707963f, 1e-6);
  EXPECT_NEAR(q.spin[2], 3.1415927f, 1e-6);
  EXPECT_FLOAT_EQ(q.translation[0], 5);
  EXPECT_FALSE(scene.polygons[1].quad);
  EXPECT_EQ(scene.polygons[1].corners.size(), 6u);
}

TEST(SceneFile, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"size 0 10\n", "line 1: size wants two positive numbers"},
      {"\nscale 1 1 1\n", "line 2: 'scale' needs a quad or triangle above it"},
      {"quad 1 2 3\n", "line 1: quad wants the x, y of each corner"},
      {"triangle 0 0 1 0 0 1\nslot 2 t 0 0 0 0 0 0\n", "line 2: slot wants 0 or 1 and a texture name"},
      {"triangle 0 0 1 0 0 1\nslot 0 t 0 0 0 0 0 0\n", "texture 't' is used but never loaded"},
      {"triangle 0 0 1 0 0 1\nrotate w 10\n", "line 2: rotate wants x, y or z and degrees"},
      {"size 10 10 10\n", "line 1: unexpected '10'"},
      {"bogus\n", "line 1: unknown statement 'bogus'"},
      {"texture t /no/such/file.png\n", "line 1: /no/such/file.png: No such file or directory"},
      {"texture t /\n", "line 1: /: is a directory"},
      {"texture t /dev/null\n", "line 1: /dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::string error;
    EXPECT_FALSE(parseScene(c.text, ".", scene, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(SceneFile, UnreadableSceneFilesNameTheFileAndTheReason) {
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/", "/: is a directory"},
      {"/no/such/scene.txt", "/no/such/scene.txt: No such file or directory"},
      {"/dev/null", "/dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::string error;
    EXPECT_FALSE(loadScene(c.path, scene, error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  // An empty regular file says so.
  const std::string empty = ::testing::TempDir() + "empty.scene";
  // Opening with "wb" creates or truncates the file. loadScene must then report the empty file
  // rather than return an empty scene.
  std::fclose(std::fopen(empty.c_str(), "wb"));
  Scene scene;
  std::string error;
  EXPECT_FALSE(loadScene(empty, scene, error));
  EXPECT_EQ(error, empty + ": file is empty");
  std::remove(empty.c_str());
}

TEST(SceneFile, DemoUsesBothSlotsAndTranslucency) {
  const Scene demo = demoScene();
  bool modulated = false, translucent = false;
  // A polygon counts as modulated when its second slot names a texture.
  for (const ScenePolygon& p : demo.polygons) modulated = modulated || !p.slots[1].texture.empty();
  for (const SceneTexture& t : demo.textures)
    for (uint32_t pixel : t.pixels) translucent = translucent || (pixel >> 24) < 255;
  EXPECT_TRUE(modulated);
  EXPECT_TRUE(translucent);
  // Every texture a polygon names exists.
  for (const ScenePolygon& p : demo.polygons)
    for (const SceneSlot& s : p.slots) {
      if (s.texture.empty()) continue;
      bool found = false;
      for (const SceneTexture& t : demo.textures) found = found || t.name == s.texture;
      EXPECT_TRUE(found) << s.texture;
    }
}

TEST(SceneFile, TexturesAndScenesAreReadOnlyFromRegularFiles) {
  // A folder once made the stream raise an exception through the parser,
  // and a device such as /dev/zero never ends: both are refused at once.
  for (const char* path : {".", "/dev/zero", "/dev/null"}) {
    Scene scene;
    std::string error;
    // A texture statement naming such a path must fail, and its error must contain the path;
    // loadScene on the same path must do likewise.
    EXPECT_FALSE(parseScene(std::string("texture t ") + path + "\n", ".", scene, error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    Scene whole;
    std::string loadError;
    EXPECT_FALSE(loadScene(path, whole, loadError)) << path;
    EXPECT_NE(loadError.find(path), std::string::npos) << loadError;
  }
}

}  // namespace
}  // namespace nerro::tools
