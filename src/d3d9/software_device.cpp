// The software device: lifetime, loss and reset, and the stored pipeline
// state (render, texture-stage and sampler states, transforms, viewport,
// bound textures) with Direct3D's default values.
#include <cstring>

#include "d3d9/software_objects.h"

namespace nerro::d3d9::detail {
namespace {

// Render states are DWORDs, so float-valued states are stored as their raw IEEE bit patterns.
constexpr uint32_t kOne = 0x3F800000u;        // 1.0f
constexpr uint32_t kSixtyFour = 0x42800000u;  // 64.0f

// One table row: a state number and the value resetStates writes for it.
struct StateDefault {
  uint32_t state;
  uint32_t value;
};

// Every render state a device knows, with its value after creation and
// after Reset. D3DRS_ZENABLE follows the automatic depth buffer (set apart).
constexpr StateDefault kRenderStateDefaults[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, 0},
    {D3DRS_FOGEND, kOne},
    {D3DRS_FOGDENSITY, kOne},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFFu},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, kOne},
    {D3DRS_POINTSIZE_MIN, kOne},
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, kOne},
    {D3DRS_POINTSCALE_B, 0},
    {D3DRS_POINTSCALE_C, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFFu},
    {D3DRS_PATCHEDGESTYLE, D3DPATCHEDGE_DISCRETE},
    {D3DRS_DEBUGMONITORTOKEN, 0},
    {D3DRS_POINTSIZE_MAX, kSixtyFour},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, FALSE},
    {D3DRS_MINTESSELLATIONLEVEL, kOne},
    {D3DRS_MAXTESSELLATIONLEVEL, kOne},
    {D3DRS_ADAPTIVETESS_X, 0},
    {D3DRS_ADAPTIVETESS_Y, 0},
    {D3DRS_ADAPTIVETESS_Z, kOne},
    {D3DRS_ADAPTIVETESS_W, 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, FALSE},
    {D3DRS_TWOSIDEDSTENCILMODE, FALSE},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0xF},
    {D3DRS_COLORWRITEENABLE2, 0xF},
    {D3DRS_COLORWRITEENABLE3, 0xF},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFFu},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_WRAP8, 0},
    {D3DRS_WRAP9, 0},
    {D3DRS_WRAP10, 0},
    {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0},
    {D3DRS_WRAP13, 0},
    {D3DRS_WRAP14, 0},
    {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Texture-stage states of every stage; COLOROP, ALPHAOP and TEXCOORDINDEX
// differ per stage and are set apart.
constexpr StateDefault kStageStateDefaults[] = {
    {D3DTSS_COLOROP, D3DTOP_DISABLE},  {D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {D3DTSS_COLORARG2, D3DTA_CURRENT}, {D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_CURRENT},
    {D3DTSS_BUMPENVMAT00, 0},          {D3DTSS_BUMPENVMAT01, 0},
    {D3DTSS_BUMPENVMAT10, 0},          {D3DTSS_BUMPENVMAT11, 0},
    {D3DTSS_TEXCOORDINDEX, 0},         {D3DTSS_BUMPENVLSCALE, 0},
    {D3DTSS_BUMPENVLOFFSET, 0},        {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {D3DTSS_COLORARG0, D3DTA_CURRENT}, {D3DTSS_ALPHAARG0, D3DTA_CURRENT},
    {D3DTSS_RESULTARG, D3DTA_CURRENT}, {D3DTSS_CONSTANT, 0},
};

// The same defaults are written to every sampler slot, the displacement-map and vertex samplers
// included.
constexpr StateDefault kSamplerStateDefaults[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
    {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
    {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
    {D3DSAMP_BORDERCOLOR, 0},
    {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
    {D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
    {D3DSAMP_MIPMAPLODBIAS, 0},
    {D3DSAMP_MAXMIPLEVEL, 0},
    {D3DSAMP_MAXANISOTROPY, 1},
    {D3DSAMP_SRGBTEXTURE, 0},
    {D3DSAMP_ELEMENTINDEX, 0},
    {D3DSAMP_DMAPOFFSET, 0},
};

// The state numbers a table lists, as flags by number, so that every Set
// and Get call checks its state with one look-up. Numbers at or above Count
// are never known.
template <uint32_t Count>
struct KnownStates {
  // Indexed by state number; true only for states some table row lists.
  bool flags[Count] = {};
  template <size_t N>
  constexpr explicit KnownStates(const StateDefault (&table)[N]) {
    // Rows whose state is at or above Count are skipped, so a table can never write past flags.
    for (const auto& d : table)
      if (d.state < Count) flags[d.state] = true;
  }
  constexpr bool operator()(uint32_t state) const { return state < Count && flags[state]; }
};

// Built at compile time; a state below the COUNT limit but missing from its table is still
// rejected by Set and Get, and resetStates never writes it.
constexpr KnownStates<D3DRS_COUNT> kKnownRenderState(kRenderStateDefaults);
constexpr KnownStates<D3DTSS_COUNT> kKnownStageState(kStageStateDefaults);
constexpr KnownStates<D3DSAMP_COUNT> kKnownSamplerState(kSamplerStateDefaults);

// Value-initialised to zero, then the diagonal set to 1.
D3DMATRIX identityMatrix() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

bool validTransform(uint32_t t) {
  // transforms_ is indexed by the raw state value, so accepted values are view, projection, the
  // eight texture transforms and world matrices from D3DTS_WORLD up to kTransformSlots minus one;
  // values between these ranges are rejected.
  return t == D3DTS_VIEW || t == D3DTS_PROJECTION || (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) ||
         (t >= D3DTS_WORLD && t < Device::kTransformSlots);
}

}  // namespace

// Counts a live object, holds a reference on the Direct3D object for the device's lifetime, and
// copies the current loss epoch so that a loseDevice issued before creation does not make the new
// device lost. The swap chain is built separately by buildSwapChain.
Device::Device(Direct3D* direct3d, D3DDEVTYPE type, HWND focusWindow, uint32_t behaviorFlags)
    : direct3d_(direct3d), transforms_(std::make_unique<D3DMATRIX[]>(kTransformSlots)) {
  objectMade();
  direct3d_->AddRef();
  creation_ = D3DDEVICE_CREATION_PARAMETERS{D3DADAPTER_DEFAULT, type, focusWindow, behaviorFlags};
  lossEpoch_ = control().lossEpoch;
}

// The owned surfaces are destroyed first, while the Direct3D reference is still held, then the
// reference is dropped and the live count lowered.
Device::~Device() {
  backBuffer_.reset();
  depthBuffer_.reset();
  direct3d_->Release();
  objectDestroyed();
}

HRESULT Device::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    AddRef();
    *object = static_cast<IDirect3DDevice9*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// refs_ counts outside references only. When it reaches zero, pending draws are flushed and bound
// textures released. Those releases may call internalRelease, which could delete this device in
// the middle of the loop; the extra internal reference blocks that, and the final internalRelease
// deletes the device only if no resource still holds it. The result is 0 even when resources keep
// the object alive.
uint32_t Device::Release() {
  if (refs_ == 0) return 0;  // over-release: ignored rather than a double free
  if (--refs_ != 0) return refs_;
  flushDraws();
  // The last outside reference: let go of the bound textures. The internal
  // reference keeps this object alive while they go.
  internalAddRef();
  for (auto& texture : textures_) {
    if (texture != nullptr) {
      IDirect3DBaseTexture9* t = texture;
      texture = nullptr;
      t->Release();
    }
  }
  internalRelease();
  return 0;
}

// Resources hold internal references; D3DPOOL_DEFAULT ones are also counted separately because
// Reset refuses to run while any remain.
void Device::internalAddRef(D3DPOOL pool) {
  ++internalRefs_;
  if (pool == D3DPOOL_DEFAULT) ++defaultPoolResources_;
}

// Both counters stop at zero rather than wrapping if released too often.
void Device::internalRelease(D3DPOOL pool) {
  if (pool == D3DPOOL_DEFAULT && defaultPoolResources_ > 0) --defaultPoolResources_;
  if (internalRefs_ > 0) --internalRefs_;
  destroyIfUnused();
}

// Callers must not touch members after this call, since it may have deleted the object.
void Device::destroyIfUnused() {
  if (refs_ == 0 && internalRefs_ == 0) delete this;
}

// The new back buffer and optional depth buffer are fully allocated before the old ones are
// replaced, so an out-of-memory failure leaves the existing swap chain untouched. The depth buffer
// always matches the back buffer's size.
HRESULT Device::buildSwapChain(const D3DPRESENT_PARAMETERS& pp, D3DFORMAT backFormat) {
  ResourceInfo back;
  back.type = D3DRTYPE_SURFACE;
  back.usage = D3DUSAGE_RENDERTARGET;
  back.pool = D3DPOOL_DEFAULT;
  back.lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  back.renderTarget = true;
  auto newBack = std::make_unique<Surface>(this, Surface::Owner::Device, nullptr, back);
  if (!newBack->image.allocate(backFormat, pp.BackBufferWidth, pp.BackBufferHeight, 1, profile().pitchAlignment))
    return E_OUTOFMEMORY;
  std::unique_ptr<Surface> newDepth;
  if (pp.EnableAutoDepthStencil) {
    ResourceInfo depth;
    depth.usage = D3DUSAGE_DEPTHSTENCIL;
    depth.pool = D3DPOOL_DEFAULT;
    depth.depthStencil = true;
    newDepth = std::make_unique<Surface>(this, Surface::Owner::Device, nullptr, depth);
    if (!newDepth->image.allocate(pp.AutoDepthStencilFormat, pp.BackBufferWidth, pp.BackBufferHeight, 1,
                                  profile().pitchAlignment))
      return E_OUTOFMEMORY;
  }
  backBuffer_ = std::move(newBack);
  depthBuffer_ = std::move(newDepth);
  present_ = pp;
  // The stored parameters carry the resolved back-buffer format, not the possibly unknown one
  // passed in.
  present_.BackBufferFormat = backFormat;
  if (present_.BackBufferCount == 0) present_.BackBufferCount = 1;
  // Runs only after the buffers are swapped, because the depth-enable default and the viewport are
  // read from them.
  resetStates();
  return S_OK;
}

void Device::resetStates() {
  // Zeroing first gives 0 to any state without a table row, since the loop writes only listed
  // states.
  std::memset(renderStates_, 0, sizeof renderStates_);
  for (const auto& d : kRenderStateDefaults) renderStates_[d.state] = d.value;
  // Depth testing starts on exactly when an automatic depth buffer exists.
  renderStates_[D3DRS_ZENABLE] = depthBuffer_ ? D3DZB_TRUE : D3DZB_FALSE;

  for (uint32_t stage = 0; stage < D3D_MAX_TEXTURE_STAGES; ++stage) {
    for (const auto& d : kStageStateDefaults) stageStates_[stage][d.state] = d.value;
    // Each stage reads the texture-coordinate set with its own number, for example stage 3 reads
    // set 3.
    stageStates_[stage][D3DTSS_TEXCOORDINDEX] = stage;
  }
  // Only stage 0 starts enabled, modulating texture and current colour; every other stage keeps
  // DISABLE from the table.
  stageStates_[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
  stageStates_[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;

  for (auto& sampler : samplerStates_)
    for (const auto& d : kSamplerStateDefaults) sampler[d.state] = d.value;

  // Resetting unbinds every texture, dropping the binding references.
  for (auto& texture : textures_) {
    if (texture != nullptr) {
      IDirect3DBaseTexture9* t = texture;
      texture = nullptr;
      t->Release();
    }
  }
  for (uint32_t i = 0; i < kTransformSlots; ++i) transforms_[i] = identityMatrix();
  fvf_ = 0;
  // The viewport covers the whole back buffer with a depth range of 0 to 1, or is zero-sized when
  // there is no back buffer.
  viewport_ = D3DVIEWPORT9{
      0, 0, backBuffer_ ? backBuffer_->image.width : 0, backBuffer_ ? backBuffer_->image.height : 0, 0.0f, 1.0f};
  inScene_ = false;

  // The rasteriser state starts over from its own defaults and then receives only the depth-enable
  // and viewport values computed here.
  raster_ = raster::RasterState();
  raster::setRenderState(raster_, D3DRS_ZENABLE, renderStates_[D3DRS_ZENABLE]);
  raster_.viewport = viewport_;
}

// ---- Loss and reset ------------------------------------------------------------
bool Device::isLost() {
  const auto& c = control();
  // A changed epoch makes the device lost and loads the current poll count; a later loseDevice
  // while already lost reloads that count. Only a successful Reset clears lost_.
  if (lossEpoch_ != c.lossEpoch) {
    lossEpoch_ = c.lossEpoch;
    lost_ = true;
    lostPolls_ = c.lostPolls;
  }
  return lost_;
}

// Example after loseDevice(2): the first two polls return DEVICELOST (polls 2 to 1 to 0), and the
// third and later polls return DEVICENOTRESET until Reset succeeds.
HRESULT Device::TestCooperativeLevel() {
  if (!isLost()) return S_OK;
  if (lostPolls_ > 0) {
    --lostPolls_;
    return D3DERR_DEVICELOST;
  }
  return D3DERR_DEVICENOTRESET;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
  // Every call is counted, failing ones included, and pending draws are flushed before anything
  // else.
  ++control().calls.reset;
  flushDraws();
  // While DEVICELOST polls remain, Reset does nothing and leaves the loss state as it is.
  if (isLost() && lostPolls_ > 0) return D3DERR_DEVICELOST;
  HRESULT hr = S_OK;
  D3DFORMAT backFormat = D3DFMT_UNKNOWN;
  if (pp == nullptr) {
    hr = D3DERR_INVALIDCALL;
  } else if (defaultPoolResources_ > 0 || (backBuffer_ && backBuffer_->externalRefs > 0) ||
             (depthBuffer_ && depthBuffer_->externalRefs > 0)) {
    hr = D3DERR_INVALIDCALL;  // D3DPOOL_DEFAULT resources must be released first
  } else if (faultFires(FaultPoint::Reset)) {
    hr = D3DERR_DEVICELOST;
  } else if (SUCCEEDED(hr = direct3d_->checkPresentParameters(*pp, creation_.hFocusWindow, &backFormat))) {
    hr = buildSwapChain(*pp, backFormat);
  }
  if (FAILED(hr)) {
    // A failed reset leaves the device lost until a reset succeeds.
    lost_ = true;
    lostPolls_ = 0;
    return hr;
  }
  lost_ = false;
  lostPolls_ = 0;
  return S_OK;
}

HRESULT Device::Present(const RECT*, const RECT*, HWND, const void*) {
  // Nothing is copied anywhere; the loss check comes before the scene check, so a lost device
  // reports DEVICELOST even inside a scene.
  if (isLost()) return D3DERR_DEVICELOST;
  return inScene_ ? D3DERR_INVALIDCALL : S_OK;
}

// ---- Queries ---------------------------------------------------------------------
HRESULT Device::GetDirect3D(IDirect3D9** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  // The caller receives its own reference and must release it.
  direct3d_->AddRef();
  *out = direct3d_;
  return S_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (caps == nullptr) return D3DERR_INVALIDCALL;
  // Caps come from the device type given at creation, not from the current profile selection.
  direct3d_->fillCaps(creation_.DeviceType, caps);
  return S_OK;
}

HRESULT Device::GetDisplayMode(uint32_t swapChain, D3DDISPLAYMODE* mode) {
  if (swapChain != 0 || mode == nullptr) return D3DERR_INVALIDCALL;
  *mode = profile().displayMode;
  return S_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  if (parameters == nullptr) return D3DERR_INVALIDCALL;
  *parameters = creation_;
  return S_OK;
}

HRESULT Device::GetBackBuffer(uint32_t swapChain, uint32_t index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** surface) {
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  // Only one back buffer is exposed, index 0, mono, whatever BackBufferCount says.
  if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !backBuffer_) return D3DERR_INVALIDCALL;
  // The fault is tested after the argument checks, so only otherwise valid calls consume skips and
  // count.
  if (faultFires(FaultPoint::GetBackBuffer)) return D3DERR_INVALIDCALL;
  backBuffer_->AddRef();
  *surface = backBuffer_.get();
  return S_OK;
}

HRESULT Device::GetRenderTarget(uint32_t index, IDirect3DSurface9** surface) {
  // The render target is always the back buffer, returned with a new reference.
  if (surface == nullptr || index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
  backBuffer_->AddRef();
  *surface = backBuffer_.get();
  return S_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  // Without an automatic depth buffer the output is set to null as well as returning NOTFOUND.
  if (!depthBuffer_) {
    *surface = nullptr;
    return D3DERR_NOTFOUND;
  }
  depthBuffer_->AddRef();
  *surface = depthBuffer_.get();
  return S_OK;
}

// ---- Scene and state --------------------------------------------------------------
HRESULT Device::BeginScene() {
  // Scenes do not nest; a second BeginScene fails without changing state.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return S_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  // Batched draws are completed before the scene closes.
  flushDraws();
  inScene_ = false;
  return S_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* v) {
  if (v == nullptr || !backBuffer_) return D3DERR_INVALIDCALL;
  // The sums are 64-bit so that X plus Width cannot wrap: in 32 bits, X = 0xFFFFFFFF with Width =
  // 2 would give 1 and pass. For a 640-wide buffer, X = 600 with Width 40 fits (right 640), while
  // Width 41 is rejected.
  const uint64_t right = uint64_t{v->X} + v->Width;
  const uint64_t bottom = uint64_t{v->Y} + v->Height;
  // The negated range tests also reject NaN depth limits, since every comparison with NaN is
  // false.
  if (v->Width == 0 || v->Height == 0 || right > backBuffer_->image.width || bottom > backBuffer_->image.height ||
      !(v->MinZ >= 0.0f && v->MinZ <= 1.0f) || !(v->MaxZ >= 0.0f && v->MaxZ <= 1.0f))
    return D3DERR_INVALIDCALL;
  viewport_ = *v;
  raster_.viewport = *v;
  return S_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* v) {
  if (v == nullptr) return D3DERR_INVALIDCALL;
  // The fault is tested after the null check, so only calls with an output pointer consume it.
  if (faultFires(FaultPoint::GetViewport)) return D3DERR_INVALIDCALL;
  *v = viewport_;
  return S_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (matrix == nullptr || !validTransform(state)) return D3DERR_INVALIDCALL;
  // The device's copy answers GetTransform; the rasteriser receives its own copy.
  transforms_[state] = *matrix;
  raster::setTransform(raster_, state, *matrix);
  return S_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (matrix == nullptr || !validTransform(state)) return D3DERR_INVALIDCALL;
  *matrix = transforms_[state];
  return S_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) {
  if (state >= D3DRS_COUNT || !kKnownRenderState(state)) return D3DERR_INVALIDCALL;
  // The rasteriser's copy always follows the table: an unchanged value
  // changes neither (a frame sets the same states before every draw).
  if (renderStates_[state] == value) return S_OK;
  renderStates_[state] = value;
  raster::setRenderState(raster_, state, value);
  return S_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value) {
  // An unknown state fails even when value is valid, matching SetRenderState.
  if (value == nullptr || state >= D3DRS_COUNT || !kKnownRenderState(state)) return D3DERR_INVALIDCALL;
  *value = renderStates_[state];
  return S_OK;
}

int Device::samplerSlot(uint32_t sampler) {
  // Sampler numbers below D3D_MAX_SAMPLERS map to themselves; 256 to 260 map to the five slots
  // after them, so 257 becomes D3D_MAX_SAMPLERS + 1. Any other number is rejected.
  if (sampler < D3D_MAX_SAMPLERS) return static_cast<int>(sampler);
  // D3DDMAPSAMPLER (256) and the four vertex-texture samplers (257-260).
  if (sampler >= 256 && sampler <= 260) return static_cast<int>(D3D_MAX_SAMPLERS + (sampler - 256));
  return -1;
}

HRESULT Device::SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture) {
  const int slot = samplerSlot(stage);
  if (slot < 0) return D3DERR_INVALIDCALL;
  // Binding what is bound already changes nothing: the binding's reference
  // is the one it holds, and the texture passed the checks when bound.
  if (texture == textures_[slot]) return S_OK;
  // Textures for which textureInfo finds nothing are refused, so only objects it recognises are
  // ever bound.
  if (texture != nullptr && textureInfo(texture) == nullptr) return D3DERR_INVALIDCALL;
  // The new texture gains its reference before the old one loses its own, and the old one is
  // released only once the slot holds the new value, so anything that release triggers already
  // sees the new binding.
  if (texture != nullptr) texture->AddRef();
  IDirect3DBaseTexture9* old = textures_[slot];
  textures_[slot] = texture;
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT Device::GetTexture(uint32_t stage, IDirect3DBaseTexture9** texture) {
  const int slot = samplerSlot(stage);
  if (slot < 0 || texture == nullptr) return D3DERR_INVALIDCALL;
  *texture = textures_[slot];
  if (*texture != nullptr) (*texture)->AddRef();
  return S_OK;
}

HRESULT Device::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value) {
  if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3DTSS_COUNT || !kKnownStageState(type)) return D3DERR_INVALIDCALL;
  // An unchanged value is not forwarded to the rasteriser, as with render states.
  if (stageStates_[stage][type] == value) return S_OK;
  stageStates_[stage][type] = value;
  raster::setTextureStageState(raster_, stage, type, value);
  return S_OK;
}

HRESULT Device::GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t* value) {
  if (value == nullptr || stage >= D3D_MAX_TEXTURE_STAGES || type >= D3DTSS_COUNT || !kKnownStageState(type))
    return D3DERR_INVALIDCALL;
  *value = stageStates_[stage][type];
  return S_OK;
}

HRESULT Device::SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value) {
  const int slot = samplerSlot(sampler);
  if (slot < 0 || type >= D3DSAMP_COUNT || !kKnownSamplerState(type)) return D3DERR_INVALIDCALL;
  if (samplerStates_[slot][type] == value) return S_OK;
  samplerStates_[slot][type] = value;
  // The rasteriser is addressed by slot, not by the raw sampler number.
  raster::setSamplerState(raster_, static_cast<uint32_t>(slot), type, value);
  return S_OK;
}

HRESULT Device::GetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t* value) {
  const int slot = samplerSlot(sampler);
  if (value == nullptr || slot < 0 || type >= D3DSAMP_COUNT || !kKnownSamplerState(type)) return D3DERR_INVALIDCALL;
  *value = samplerStates_[slot][type];
  return S_OK;
}

HRESULT Device::SetFVF(uint32_t fvf) {
  // Any value is accepted unchecked; it is stored only and passed to the rasteriser with each
  // draw.
  fvf_ = fvf;
  return S_OK;
}

HRESULT Device::GetFVF(uint32_t* fvf) {
  if (fvf == nullptr) return D3DERR_INVALIDCALL;
  *fvf = fvf_;
  return S_OK;
}

}  // namespace nerro::d3d9::detail
