// ComPtr, the one owner of Direct3D references: each way of taking a
// reference in (adopt, retain, copy, put) is matched by exactly one Release.
#include "d3d9/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

namespace nerro::d3d9 {
namespace {

// A reference-counted object that records its count and whether it was
// released below zero.
struct Counted {
  int refs = 1;  // the reference its maker hands out
  bool overReleased = false;
  uint32_t AddRef() { return static_cast<uint32_t>(++refs); }
  uint32_t Release() {
    if (--refs < 0) overReleased = true;
    return static_cast<uint32_t>(refs < 0 ? 0 : refs);
  }
};

TEST(ComPtr, AdoptTakesTheHandedOutReferenceAndRetainTakesItsOwn) {
  Counted object;
  {
    ComPtr<Counted> adopted(&object);
    EXPECT_EQ(object.refs, 1);
    {
      const ComPtr<Counted> borrowed = ComPtr<Counted>::retain(&object);
      EXPECT_EQ(object.refs, 2);
      EXPECT_EQ(borrowed.get(), &object);
    }
    EXPECT_EQ(object.refs, 1);
  }
  EXPECT_EQ(object.refs, 0);
  EXPECT_FALSE(object.overReleased);
  EXPECT_EQ(ComPtr<Counted>::retain(nullptr), nullptr);
}

TEST(ComPtr, CopiesMovesAndAssignmentsKeepTheCountExact) {
  Counted a, b;
  {
    ComPtr<Counted> first(&a);
    ComPtr<Counted> copy = first;  // +1
    EXPECT_EQ(a.refs, 2);
    ComPtr<Counted> moved = std::move(copy);  // no change
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(copy, nullptr);
    const ComPtr<Counted>& same = moved;
    moved = same;  // assigning what is held keeps it alive
    EXPECT_EQ(a.refs, 2);
    moved = ComPtr<Counted>(&b);  // drops a, adopts b
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
    first = ComPtr<Counted>::retain(first.get());  // re-retaining the same object
    EXPECT_EQ(a.refs, 1);
  }
  EXPECT_EQ(a.refs, 0);
  EXPECT_EQ(b.refs, 0);
  EXPECT_FALSE(a.overReleased || b.overReleased);
}

TEST(ComPtr, PutReleasesFirstDetachHandsOverResetEmpties) {
  Counted a, b;
  ComPtr<Counted> slot(&a);
  Counted** out = slot.put();  // an out-pointer call refills the slot
  EXPECT_EQ(a.refs, 0);
  EXPECT_EQ(*out, nullptr);
  *out = &b;
  EXPECT_EQ(slot.get(), &b);
  Counted* given = slot.detach();
  EXPECT_EQ(given, &b);
  EXPECT_FALSE(slot);
  EXPECT_EQ(b.refs, 1) << "detach leaves the reference with the caller";
  slot = ComPtr<Counted>(given);
  slot.reset();
  slot.reset();  // resetting an empty slot does nothing
  EXPECT_EQ(b.refs, 0);
  EXPECT_FALSE(a.overReleased || b.overReleased);
}

}  // namespace
}  // namespace nerro::d3d9
