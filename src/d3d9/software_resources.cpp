// Surfaces, volumes and the three texture kinds of the software adapter:
// descriptions, containers, reference counts and the lock rules of the
// pools.
#include "d3d9/software_objects.h"

#include <algorithm>
#include <cstring>

namespace nerro::d3d9::detail {
namespace {

// May a resource of this kind be locked at all?
bool lockAllowed(const ResourceInfo& info, D3DFORMAT format) {
  // The depth-stencil test comes first, so a depth surface locks only in the two lockable depth
  // formats, even when it is flagged lockable.
  if (info.depthStencil) return format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE;
  if (info.lockable) return true;
  // A default-pool resource needs dynamic usage unless it is flagged lockable; resources in any
  // other pool always lock.
  if (info.pool == D3DPOOL_DEFAULT) return (info.usage & D3DUSAGE_DYNAMIC) != 0;
  return true;
}

// For block formats an edge must lie on a block edge or on the level's edge.
bool blockAligned(uint32_t value, uint32_t limit) { return value % 4 == 0 || value == limit; }

// Checks a lock rectangle against the image; fills the byte offset of its
// first pixel.
bool lockOffset(const Image2D& image, const RECT* rect, size_t* offset) {
  if (rect == nullptr) {
    *offset = 0;
    return true;
  }
  // Right and bottom are exclusive, and an empty rectangle (left equal to right) passes. Right and
  // bottom are at least left and top here, so the unsigned casts see no negative values.
  if (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom ||
      static_cast<uint32_t>(rect->right) > image.width || static_cast<uint32_t>(rect->bottom) > image.height)
    return false;
  const auto left = static_cast<uint32_t>(rect->left);
  const auto top = static_cast<uint32_t>(rect->top);
  if (isBlockFormat(image.format)) {
    // Example: DXT1 of width 10, rect left 8, top 12, right 10. The right edge 10 passes because
    // it is the level's edge, and the offset is (12 / 4) * pitch + 16.
    if (left % 4 != 0 || top % 4 != 0 || !blockAligned(static_cast<uint32_t>(rect->right), image.width) ||
        !blockAligned(static_cast<uint32_t>(rect->bottom), image.height))
      return false;
    *offset = static_cast<size_t>(top / 4) * image.pitch + formatRowBytes(image.format, left);
    return true;
  }
  // Two pixels share 4 bytes, so a lock may not start inside a pair.
  if (isPairFormat(image.format) && left % 2 != 0) return false;
  *offset = static_cast<size_t>(top) * image.pitch + formatRowBytes(image.format, left);
  return true;
}

template <class T>
HRESULT answerInterface(T* self, REFIID riid, void** object, std::initializer_list<const GUID*> ids) {
  // A null out-pointer gets E_POINTER here, while handOutDevice answers D3DERR_INVALIDCALL for the
  // same case.
  if (object == nullptr) return E_POINTER;
  for (const GUID* id : ids) {
    if (*id == riid) {
      // The reference is taken before the pointer is handed out. On a miss the out-pointer is
      // nulled, so the caller never sees a stale value.
      self->AddRef();
      *object = self;
      return S_OK;
    }
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT handOutDevice(Device* device, IDirect3DDevice9** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return S_OK;
}

}  // namespace

// ---- Surface ----------------------------------------------------------------------
Surface::Surface(Device* dev, Owner owner, IDirect3DBaseTexture9* container, const ResourceInfo& resource)
    : info(resource), device(dev), owner_(owner), container_(container) {
  // Texture levels are not counted as adapter objects, since their texture already is. A
  // stand-alone surface holds an internal device reference, so the device outlives it. A
  // device-owned surface keeps its count in externalRefs and never uses refs_.
  if (owner_ != Owner::Container) objectMade();
  if (owner_ == Owner::Standalone) device->internalAddRef(info.pool);
  if (owner_ == Owner::Device) refs_ = 0;
}

Surface::~Surface() {
  // A surface mirroring this one takes its copy now, before this storage is freed, and the source
  // forgets its back-link to this surface.
  beforeWrite();
  if (mirrorOf != nullptr) mirrorOf->mirroredBy = nullptr;
  if (owner_ != Owner::Container) objectDestroyed();
  if (owner_ == Owner::Standalone) device->internalRelease(info.pool);
}

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
  return answerInterface(this, riid, object, {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DSurface9});
}

uint32_t Surface::AddRef() {
  switch (owner_) {
    // A level has no count of its own: its references keep the whole texture alive, and the value
    // returned is the texture's count.
    case Owner::Container: return container_->AddRef();
    // The reference is counted twice, once in externalRefs and once as a device reference, so the
    // device stays alive while a back or depth buffer is held.
    case Owner::Device: ++externalRefs; return device->AddRef();
    case Owner::Standalone: break;
  }
  return ++refs_;
}

uint32_t Surface::Release() {
  switch (owner_) {
    case Owner::Container: return container_->Release();
    case Owner::Device:
      // A release with no matching AddRef is ignored, so it cannot drop the device's count.
      if (externalRefs == 0) return 0;
      --externalRefs;
      return device->Release();
    case Owner::Standalone: break;
  }
  // Same over-release guard as Counted::Release.
  if (refs_ == 0) return 0;
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT Surface::GetDevice(IDirect3DDevice9** out) { return handOutDevice(device, out); }

HRESULT Surface::GetContainer(REFIID riid, void** container) {
  if (container == nullptr) return D3DERR_INVALIDCALL;
  if (owner_ == Owner::Container) return container_->QueryInterface(riid, container);
  // A surface with no texture reports the device as its container, but only when asked for the
  // device interface.
  if (riid == IID_IDirect3DDevice9) {
    device->AddRef();
    *container = static_cast<IDirect3DDevice9*>(device);
    return S_OK;
  }
  *container = nullptr;
  return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{image.format, D3DRTYPE_SURFACE, info.usage, info.pool, D3DMULTISAMPLE_NONE, 0,
                          image.width,  image.height};
  return S_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags) {
  device->flushDraws();  // waiting draws may read this surface or write it
  // Only one lock at a time. The fault point is consulted after the argument checks, so only locks
  // that would otherwise succeed count toward it.
  if (out == nullptr || locked) return D3DERR_INVALIDCALL;
  if (!lockAllowed(info, image.format)) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (!lockOffset(image, rect, &offset)) return D3DERR_INVALIDCALL;
  if (faultFires(FaultPoint::Lock)) return D3DERR_INVALIDCALL;
  // A read-only lock on a mirror reads the source's storage without copying. Any other lock first
  // stores this surface's own contents. It then makes a surface mirroring this one take its copy,
  // since the caller may write.
  lockedOnMirror = mirrorOf != nullptr && (flags & D3DLOCK_READONLY) != 0;
  if (!lockedOnMirror) {
    settle();
    beforeWrite();
  }
  locked = true;
  // Read-only locks bump the version too, because nothing tells a read-only lock from a write
  // here.
  ++version;
  // For DXT formats the pitch spans one row of 4 x 4 blocks.
  out->Pitch = image.pitch;
  out->pBits = (lockedOnMirror ? mirrorOf->image.bits.data() : image.bits.data()) + offset;
  return S_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked) return D3DERR_INVALIDCALL;
  // Unlocking does not settle, so after a read-only mirror lock the mirror link stays until the
  // next settle.
  locked = false;
  lockedOnMirror = false;
  return S_OK;
}

void Surface::mirror(Surface* source) {
  // A surface mirrors one source at a time, so an older source loses its back-link.
  if (mirrorOf != nullptr) mirrorOf->mirroredBy = nullptr;
  // The source has a single mirroredBy slot, so a surface already mirroring it copies its contents
  // now.
  source->beforeWrite();  // one mirror at a time
  mirrorOf = source;
  source->mirroredBy = this;
  // The contents now come from the source, so the deferred zero-fill must not run.
  unwritten = false;
}

void Surface::settle() {
  if (mirrorOf != nullptr) {
    Surface* source = mirrorOf;
    if (lockedOnMirror) {
      // The reader holds the source's storage: it becomes this surface's,
      // and the source goes on with a copy of it.
      std::memcpy(image.bits.data(), source->image.bits.data(), image.bits.size());
      image.bits.swap(source->image.bits);
      lockedOnMirror = false;
    } else {
      std::memcpy(image.bits.data(), source->image.bits.data(), image.bits.size());
    }
    source->mirroredBy = nullptr;
    mirrorOf = nullptr;
  } else if (unwritten) {
    // The zero-fill of a new system-memory surface is done here, on first use, not at creation.
    std::fill(image.bits.begin(), image.bits.end(), uint8_t{0});
  }
  // Cleared on every path, so the fill happens at most once.
  unwritten = false;
}

// ---- Volume -------------------------------------------------------------------------
Volume::Volume(Device* dev, IDirect3DVolumeTexture9* container, const ResourceInfo& resource)
    : info(resource), device(dev), container_(container) {}

HRESULT Volume::QueryInterface(REFIID riid, void** object) {
  return answerInterface(this, riid, object, {&IID_IUnknown, &IID_IDirect3DVolume9});
}
// Volumes are always texture levels, so every reference goes to the volume texture.
uint32_t Volume::AddRef() { return container_->AddRef(); }
uint32_t Volume::Release() { return container_->Release(); }
HRESULT Volume::GetDevice(IDirect3DDevice9** out) { return handOutDevice(device, out); }

HRESULT Volume::GetContainer(REFIID riid, void** container) {
  if (container == nullptr) return D3DERR_INVALIDCALL;
  return container_->QueryInterface(riid, container);
}

HRESULT Volume::GetDesc(D3DVOLUME_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DVOLUME_DESC{image.format, D3DRTYPE_VOLUME, info.usage, info.pool, image.width, image.height, image.depth};
  return S_OK;
}

// Flags are ignored, and volumes neither flush waiting draws nor take part in mirroring.
HRESULT Volume::LockBox(D3DLOCKED_BOX* out, const D3DBOX* box, uint32_t /*flags*/) {
  if (out == nullptr || locked) return D3DERR_INVALIDCALL;
  if (!lockAllowed(info, image.format)) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (box != nullptr) {
    // Back is exclusive like Right and Bottom, so a box with Front equal to Back passes.
    if (box->Left > box->Right || box->Top > box->Bottom || box->Front > box->Back || box->Right > image.width ||
        box->Bottom > image.height || box->Back > image.depth)
      return D3DERR_INVALIDCALL;
    // The row and column offset reuses the surface rules, block and pair alignment included. Front
    // then adds whole slices: Front 2 with a slice pitch of 4096 adds 8192.
    RECT rect{static_cast<int32_t>(box->Left), static_cast<int32_t>(box->Top), static_cast<int32_t>(box->Right),
              static_cast<int32_t>(box->Bottom)};
    if (!lockOffset(image, &rect, &offset)) return D3DERR_INVALIDCALL;
    offset += static_cast<size_t>(box->Front) * image.slicePitch;
  }
  if (faultFires(FaultPoint::Lock)) return D3DERR_INVALIDCALL;
  locked = true;
  out->RowPitch = image.pitch;
  out->SlicePitch = image.slicePitch;
  out->pBits = image.bits.data() + offset;
  return S_OK;
}

HRESULT Volume::UnlockBox() {
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return S_OK;
}

// ---- Textures -------------------------------------------------------------------------
ResourceBase::ResourceBase(Device* device, D3DPOOL pool) : device_(device), pool_(pool) {
  // Each texture holds one internal device reference, tagged with its pool, for as long as it
  // lives.
  device_->internalAddRef(pool_);
}
ResourceBase::~ResourceBase() { device_->internalRelease(pool_); }

Texture::Texture(Device* dev, const ResourceInfo& resource) : ResourceBase(dev, resource.pool), info(resource) {}

// Waiting draws may still read the decoded levels.
Texture::~Texture() { device()->flushDraws(); }

HRESULT Texture::QueryInterface(REFIID riid, void** object) {
  return answerInterface(this, riid, object,
                         {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
}
HRESULT Texture::GetDevice(IDirect3DDevice9** out) { return handOutDevice(device(), out); }

HRESULT Texture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) {
  // The level bound is checked here; the null check of desc is left to Surface::GetDesc.
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface) {
  if (surface == nullptr || level >= levels.size()) return D3DERR_INVALIDCALL;
  // AddRef on a level goes to the texture, so the caller now holds the texture.
  levels[level]->AddRef();
  *surface = levels[level].get();
  return S_OK;
}

HRESULT Texture::LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(uint32_t level) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->UnlockRect();
}

CubeTexture::CubeTexture(Device* dev, const ResourceInfo& resource)
    : ResourceBase(dev, resource.pool), info(resource) {}

HRESULT CubeTexture::QueryInterface(REFIID riid, void** object) {
  return answerInterface(
      this, riid, object,
      {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DCubeTexture9});
}
HRESULT CubeTexture::GetDevice(IDirect3DDevice9** out) { return handOutDevice(device(), out); }

HRESULT CubeTexture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) {
  // Face 0 stands for every face of the level; surface() answers null for a level out of range.
  Surface* s = surface(0, level);
  return s == nullptr ? D3DERR_INVALIDCALL : s->GetDesc(desc);
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, uint32_t level, IDirect3DSurface9** out) {
  // surface() rejects faces above 5 and levels of levelCount or more, and returns null for them.
  Surface* s = surface(face, level);
  if (s == nullptr || out == nullptr) return D3DERR_INVALIDCALL;
  s->AddRef();
  *out = s;
  return S_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect,
                              uint32_t flags) {
  Surface* s = surface(face, level);
  return s == nullptr ? D3DERR_INVALIDCALL : s->LockRect(locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, uint32_t level) {
  Surface* s = surface(face, level);
  return s == nullptr ? D3DERR_INVALIDCALL : s->UnlockRect();
}

VolumeTexture::VolumeTexture(Device* dev, const ResourceInfo& resource)
    : ResourceBase(dev, resource.pool), info(resource) {}

HRESULT VolumeTexture::QueryInterface(REFIID riid, void** object) {
  return answerInterface(
      this, riid, object,
      {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DVolumeTexture9});
}
HRESULT VolumeTexture::GetDevice(IDirect3DDevice9** out) { return handOutDevice(device(), out); }

HRESULT VolumeTexture::GetLevelDesc(uint32_t level, D3DVOLUME_DESC* desc) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->GetDesc(desc);
}

HRESULT VolumeTexture::GetVolumeLevel(uint32_t level, IDirect3DVolume9** volume) {
  if (volume == nullptr || level >= levels.size()) return D3DERR_INVALIDCALL;
  levels[level]->AddRef();
  *volume = levels[level].get();
  return S_OK;
}

HRESULT VolumeTexture::LockBox(uint32_t level, D3DLOCKED_BOX* locked, const D3DBOX* box, uint32_t flags) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->LockBox(locked, box, flags);
}

HRESULT VolumeTexture::UnlockBox(uint32_t level) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->UnlockBox();
}

// ---- Identification of our own objects ---------------------------------------------------
Surface* asSurface(IDirect3DSurface9* surface) { return dynamic_cast<Surface*>(surface); }

ResourceInfo* textureInfo(IDirect3DBaseTexture9* texture) {
  // dynamic_cast tells this adapter's own textures from foreign objects; any other object, or
  // null, gives null.
  if (auto* t = dynamic_cast<Texture*>(texture)) return &t->info;
  if (auto* t = dynamic_cast<CubeTexture*>(texture)) return &t->info;
  if (auto* t = dynamic_cast<VolumeTexture*>(texture)) return &t->info;
  return nullptr;
}

}  // namespace nerro::d3d9::detail
