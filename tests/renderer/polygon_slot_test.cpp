/*
 * Tests how NerroPolygon's two texture slots own their textures and where given texture
 * coordinates land, against a software device. The fixture creates a 16 x 16 windowed device for
 * each test and frees it through the base fixture's releaseObjects hook. Ownership is checked
 * through the adapter's live-object count: a slot keeps its texture alive after the caller
 * releases its own reference. Coordinate reads are checked by placing the input right before a
 * protected page, so reading past the expected float count faults.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../support/test_device.h"
#include "d3d9/com_ptr.h"
#include "d3d9/software_adapter.h"
#include "renderer/polygon.h"

namespace nerro::renderer {
namespace {

using d3d9::ComPtr;

// Four corner pairs; constructed with a nonzero first argument, the polygon reads all 8 floats.
const float kQuad[8] = {0, 0, 0, 1, 1, 0, 1, 1};

class PolygonSlots : public nerro::testing::AdapterStateTest {
 protected:
  void SetUp() override {
    AdapterStateTest::SetUp();
    ASSERT_EQ(device.create(nerro::testing::windowedParameters(16, 16)), S_OK);
  }
  void releaseObjects() override { device.reset(); }

  // A texture with one reference, held by the caller (as a texture entry
  // holds its texture).
  IDirect3DTexture9* makeTexture() {
    IDirect3DTexture9* texture = nullptr;
    // A 4 x 4 managed texture with one level; the only reference goes to the caller.
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    return texture;
  }

  nerro::testing::SoftwareDevice device;
};

TEST_F(PolygonSlots, SlotKeepsItsTextureAliveUntilReplacedOrDestroyed) {
  const uint32_t base = d3d9::liveObjectCount();
  auto polygon = std::make_unique<NerroPolygon>(1, kQuad);
  IDirect3DTexture9* first = makeTexture();
  polygon->assignTexture(0, first, nullptr);
  // The count stays at base + 1 because the slot took its own reference when assigned.
  first->Release();  // the texture list lets go: the polygon still holds it
  EXPECT_EQ(d3d9::liveObjectCount(), base + 1);
  EXPECT_EQ(polygon->slotTextures[0].get(), first);
  uint32_t w = 0, h = 0;
  // Reading texels through the slot's pointer shows the object is still usable, not just counted.
  EXPECT_NE(d3d9::decodedTexels(first, 0, &w, &h), nullptr);

  IDirect3DTexture9* second = makeTexture();
  EXPECT_EQ(d3d9::liveObjectCount(), base + 2);
  polygon->assignTexture(0, second, nullptr);  // drops the first, which dies
  EXPECT_EQ(d3d9::liveObjectCount(), base + 1);
  second->Release();
  EXPECT_EQ(d3d9::liveObjectCount(), base + 1);
  EXPECT_EQ(polygon->slotTextures[0].get(), second);

  // The same texture in both slots is two references, both dropped.
  polygon->assignTexture(1, polygon->slotTextures[0].get(), nullptr);
  polygon->assignTexture(0, polygon->slotTextures[0].get(), nullptr);  // reassigning itself is safe
  // Slot 1 and slot 0 each hold a reference to the second texture; destroying the polygon releases
  // both, returning the count to base.
  polygon.reset();
  EXPECT_EQ(d3d9::liveObjectCount(), base);
}

TEST_F(PolygonSlots, CoordinatesGoToTheirSlotAndHigherSlotsAreIgnored) {
  const float triangle[6] = {0, 0, 0, 1, 1, 0};
  // A first argument of 0 makes a triangle, which reads exactly 6 corner floats.
  NerroPolygon polygon(0, triangle);
  IDirect3DTexture9* texture = makeTexture();

  // A triangle reads exactly 6 floats: the coordinates end a mapped page.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  // uv starts 6 floats before the protected page, so the sixth value ends exactly at the boundary.
  float* uv = reinterpret_cast<float*>(base + page) - 6;
  const float values[6] = {0.25f, 0.5f, 2.0f, -1.0f, 7.0f, 8.0f};
  std::copy(values, values + 6, uv);

  // Slot 1 writes tu1 and tv1: vertex i takes values[2i] and values[2i+1], so vertex 1 gets (2.0,
  // -1.0) and vertex 2 gets (7.0, 8.0).
  polygon.assignTexture(1, texture, uv);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(polygon.vertices[i].tu1, values[2 * i]);
    EXPECT_EQ(polygon.vertices[i].tv1, values[2 * i + 1]);
  }
  // Slot 0 keeps its default coordinates.
  EXPECT_EQ(polygon.vertices[1].tu0, 0.0f);
  EXPECT_EQ(polygon.vertices[1].tv0, 1.0f);
  EXPECT_EQ(polygon.slotTextures[0].get(), nullptr);
  EXPECT_EQ(polygon.slotTextures[1].get(), texture);

  const PolygonVertex before = polygon.vertices[2];
  // Slot 2 is outside slots 0 and 1, so neither coordinate set of vertex 2 changes. uv is still
  // mapped here; it is unmapped only afterwards.
  polygon.assignTexture(2, texture, uv);
  EXPECT_EQ(polygon.vertices[2].tu0, before.tu0);
  EXPECT_EQ(polygon.vertices[2].tu1, before.tu1);
  munmap(base, 2 * page);

  // A null texture with null coordinates empties slot 1 without reading any coordinates.
  polygon.assignTexture(1, nullptr, nullptr);
  EXPECT_EQ(polygon.slotTextures[1].get(), nullptr);
  // This drops the reference makeTexture gave the caller; the slot already let go of its own.
  texture->Release();
}

}  // namespace
}  // namespace nerro::renderer
