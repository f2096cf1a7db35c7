/* nerroPolygon: an off-screen renderer of textured polygons.
 *
 * A host's guide. The host hands over pictures as textures under names of
 * its choice, makes triangles and quads, gives each up to two textures, a
 * scale, three rotations and a translation, and asks for frames: drawPaint
 * renders every polygon and writes the picture into a bitmap of the host's.
 * A minimal host (docs/examples/render_quad.c):
 *
 *     uint32_t picture[16 * 16], frame[64 * 64];     // B G R A, bottom row first
 *     float corners[8] = {-100, 100, -100, -100, 100, 100, 100, -100};
 *     float uv[8] = {0, 0, 0, 1, 1, 0, 1, 1};
 *     setWindowSize(64, 64);
 *     loadTexturePixels("halves", picture, 16, 16);  // 1: stored (a copy)
 *     uint32_t id = makePolygon(1, corners);         // 0: failed
 *     setupTextures(id, "halves", 0, uv);            // 1: given
 *     drawPaintPixels(frame, 64, 64);                // 0: the frame is in `frame`
 *     dispose();
 *
 * THE CONTEXT. There is one rendering context a process. No set-up call is
 * needed: the first export that needs the context (every one but dispose
 * and setWindowSize) makes it, and when it cannot be made that export
 * returns its failure value and the next call tries again. dispose ends it;
 * a later call makes a new one (polygon ids start again at 1).
 *
 * THREADS. The library takes no locks. Call it from one thread at a time;
 * the thread that made the context is the safe choice. (drawPaint spreads
 * its own work over worker threads and waits for them before returning.)
 *
 * PIXELS. Every picture crossing this interface is 32-bit pixels, bytes
 * blue, green, red, alpha in memory, rows of width * 4 bytes with no
 * padding, the BOTTOM row first, as in a Windows DIB. width * height * 4 +
 * 54 must stay below 4 GiB.
 *
 * BITMAP HANDLES (loadTexture, drawPaint). A handle h is a 32-bit value:
 * the pixel address is found by reading the 32-bit value at 2*h+16 (P1),
 * then the one at P1+8 (P2), then the one at P2+16. All three addresses
 * and the pixels must lie below 4 GiB. Every address of the chain and the
 * whole pixel range are checked to be mapped (and, for drawPaint, writable)
 * before use: a bad handle is refused, it does not crash. Hosts that hold
 * pixels by pointer use the extensions loadTexturePixels and
 * drawPaintPixels instead.
 *
 * THE CAMERA AND UNITS. Polygons are made flat in the z = 0 plane, their
 * corners in world units. The camera is fixed: it stands at (0, 0, -580)
 * and looks at the origin, x to the right, y up, z away from the camera
 * (Direct3D's left-handed axes), with a vertical field of view of pi/4
 * radians, near plane 0.1 and far plane 100000 units from the camera. At
 * z = 0 the frame shows 2 * 580 * tan(pi/8) = 480.5 units from bottom to
 * top whatever the frame's size (the width follows the frame's aspect), so
 * at the default 544 x 416 pixels one unit is about 0.87 pixels and the
 * frame spans about 628 x 480 units. A translation with a positive z moves
 * a polygon away from the camera.
 *
 * CORNERS IN STRIP ORDER. A quad's four corners (x, y pairs) are a
 * triangle strip: triangles 0-1-2 and 1-2-3. The fourth corner therefore
 * lies across from the first, not beside it; the outline runs 0, 1, 3, 2.
 * For an upright square: 0 top-left, 1 bottom-left, 2 top-right,
 * 3 bottom-right (a zigzag, like the letter N). Going round the outline
 * instead (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) draws two
 * overlapping triangles that leave a quarter of the square empty. A
 * triangle takes corners 0, 1, 2.
 * Both faces are drawn (no culling).
 *
 * TRANSFORMS. Each polygon has five, each replaced (not added to) by its
 * setup call: scale, then rotation about x, then about y, then about z
 * (each through the origin), then translation, applied in that order to the
 * corners. Angles are in RADIANS, in Direct3D's left-handed sense: a
 * positive angle turns clockwise when looking from the positive end of the
 * axis towards the origin (so a positive z angle turns a polygon
 * anticlockwise as the camera sees it).
 *
 * TEXTURES. A texture keeps its own copy of the picture (the host's pixels
 * or file bytes may be freed when the load call returns) and is rebuilt
 * from that copy when the device has to be reset. Textures are made at the
 * picture's size, fitted to what the device accepts, with a chain of
 * smaller levels. Texture coordinates (u, v) run from (0, 0), the picture's
 * top-left, to (1, 1), its bottom-right (the top of the picture is the
 * host's LAST row); outside that range the picture repeats. A polygon's
 * slot 0 gives colour and alpha; slot 1, when set, multiplies the colour
 * (a light map). Names are compared exactly; loading a second texture
 * under a name in use keeps both, and setupTextures keeps finding the
 * first: clearTextures, then load again, to replace one.
 *
 * FRAMES. Each drawPaint clears to black with alpha 0 and depth 1, draws
 * every polygon with depth testing and blends each over what is there by
 * its alpha, then copies the frame into the host's bitmap. Polygons are
 * drawn in the order of the library's polygon table, which follows a hash
 * of the ids: for the first few polygons that is the order they were made,
 * but not in general. Overlapping translucent polygons blend in that order. A polygon whose slot is empty keeps using
 * the texture the previous polygon drawn bound in that slot (in this frame or an earlier one); give every polygon its
 * slot-0 texture to avoid this.
 *
 * SIZES. The frame (back buffer) is setWindowSize's size, 544 x 416 by
 * default. When the host's bitmap has another size, nothing is scaled:
 * the overlap of the two is copied with the frame's top-left corner on the
 * bitmap's top-left corner (the start of the bitmap's last row in memory).
 * Bitmap rows below the frame's height (the first ones in memory) and
 * columns right of its width keep their bytes; the part of the frame that
 * does not fit the bitmap is not copied.
 *
 * RETURN VALUES. Most exports return 1 for done and 0 for failure; where a
 * return carries no information it is said below. No export throws, and
 * none prints anything.
 */
#ifndef NERRO_POLYGON_H
#define NERRO_POLYGON_H

#include <stddef.h>
#include <stdint.h>

/* The library's version: major.minor.patch. The shared library's SONAME
 * carries the major number. */
#define NERRO_POLYGON_VERSION_MAJOR 0
#define NERRO_POLYGON_VERSION_MINOR 1
#define NERRO_POLYGON_VERSION_PATCH 0
#define NERRO_POLYGON_VERSION_STRING "0.1.0"

#if defined(__i386__)
#define NERRO_CALLEE __attribute__((stdcall))
#else
#define NERRO_CALLEE
#endif

#if defined(NERRO_BUILDING_LIBRARY)
#define NERRO_EXPORT __attribute__((visibility("default")))
#else
#define NERRO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The context ------------------------------------------------------ */

/* Makes the rendering context if there is none. 1 when a context exists
 * afterwards, 0 when none could be made (for instance when no device of the
 * size setWindowSize asked for can be made). */
NERRO_EXPORT int32_t create(void);

/* Destroys the polygons, the textures, the device and the context, in that
 * order. Safe to call at any time, also twice. The size given to
 * setWindowSize is kept. */
NERRO_EXPORT void dispose(void);

/* The frame's size in pixels for the next device made or reset: it does
 * not change a device that exists (dispose, then draw, to use a new size).
 * Default 544 x 416. Values that no device takes make the next create
 * fail. */
NERRO_EXPORT void NERRO_CALLEE setWindowSize(int32_t width, int32_t height);

/* ---- Textures --------------------------------------------------------- */

/* Stores the bitmap behind handle `bitmap` (width x height pixels, see
 * PIXELS and BITMAP HANDLES above) as texture `name` (at most 258
 * characters, copied). 1 on success; 0 when the name is null or too long,
 * the size is not positive or too large, the handle chain is bad, or no
 * texture could be made. */
NERRO_EXPORT int32_t NERRO_CALLEE loadTexture(const char* name, uint32_t bitmap, int32_t width, int32_t height);

/* Forgets every texture. Polygons keep drawing the textures they were
 * given until they get others or are disposed. 1 whenever the context
 * exists (it carries no other information), 0 when it cannot be made. */
NERRO_EXPORT int32_t clearTextures(void);

/* ---- Polygons --------------------------------------------------------- */

/* Makes a polygon: quad nonzero takes 4 corners, else 3; `corners` holds
 * x, y of each in strip order (see CORNERS IN STRIP ORDER). Its texture
 * coordinates start at (0,0) (0,1) (1,0) (1,1) for corners 0 to 3, which
 * shows a picture upright on the zigzag square described above. Returns the
 * new id (1 or greater: ids count up from 1, and clearPolygons and dispose
 * start them again), or 0 when corners is null, memory runs out or the
 * context cannot be made. */
NERRO_EXPORT uint32_t makePolygon(int32_t quad, const float* corners);

/* Removes polygon `id` before the next frame. Returns 1 whenever the
 * context exists, also for ids that do not exist (no information); 0 when
 * it cannot be made. */
NERRO_EXPORT int32_t NERRO_CALLEE disposePolygon(uint32_t id);

/* Removes every polygon; ids start again at 1. 1 whenever the context
 * exists (no information), 0 when it cannot be made. */
NERRO_EXPORT int32_t clearPolygons(void);

/* Gives polygon `id` texture `name` in slot 0 (colour and alpha) or slot 1
 * (multiplies the colour), with `coords` holding u, v of each corner (6 or
 * 8 floats, see TEXTURES). 1 on success; 0 when the polygon or the texture
 * does not exist or coords is null. A slot above 1 returns 1 and changes
 * nothing. The polygon holds on to the texture: clearTextures does not
 * take it away. */
NERRO_EXPORT int32_t setupTextures(uint32_t id, const char* name, uint32_t slot, const float* coords);

/* Set one of polygon `id`'s five transforms (see TRANSFORMS), replacing the
 * previous one of that kind: offsets x, y, z in world units; factors x, y,
 * z; one angle in radians. The third parameter is unused. Each returns 1
 * whenever the context exists, also for an unknown id or a null pointer,
 * which are ignored (no information); 0 when the context cannot be made. */
NERRO_EXPORT int32_t NERRO_CALLEE setupTranslate(uint32_t id, const float* offsets, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupScale(uint32_t id, const float* factors, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupRotX(uint32_t id, const float* angle, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupRotY(uint32_t id, const float* angle, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupRotZ(uint32_t id, const float* angle, int32_t unused);

/* ---- Frames ----------------------------------------------------------- */

/* Draws a frame (see FRAMES) into the bitmap behind handle `bitmap`, width
 * x height pixels (see SIZES for sizes other than the frame's). Returns 0
 * (S_OK) when the bitmap holds the new frame; 0x80004005 (E_FAIL) when
 * the handle, the size or the context is bad, or the device is lost (the
 * bitmap is then left as it was; a later call resets the device once it can
 * and goes on); 0x8007000E (E_OUTOFMEMORY) when the surface the frame is
 * read back through could not be made. */
NERRO_EXPORT int32_t NERRO_CALLEE drawPaint(uint32_t bitmap, int32_t width, int32_t height);

/* ---- Extensions for hosts without bitmap handles -------------------- */

/* loadTexture from width x height pixels at `pixels` (see PIXELS). 1 or 0
 * as loadTexture; also 0 for null pixels. */
NERRO_EXPORT int32_t loadTexturePixels(const char* name, const void* pixels, int32_t width, int32_t height);

/* loadTexture from `size` bytes of an image file of any container the
 * library reads (BMP, DIB, TGA, DDS, PPM, PFM, Radiance HDR, JPEG, PNG),
 * made at the image's own size. The bytes are copied. 1 on success; 0 when
 * the name is bad, data is null, size is 0, the bytes do not decode or no
 * texture could be made. */
NERRO_EXPORT int32_t loadTextureImage(const char* name, const void* data, uint32_t size);

/* drawPaint into width x height pixels at `pixels` (see PIXELS): the same
 * return values. */
NERRO_EXPORT int32_t drawPaintPixels(void* pixels, int32_t width, int32_t height);

/* ---- Library version and image decoding -------------------------------
 * Extensions. These need no rendering context and may be called from any
 * thread, any number at once. Every function below returns 0 (S_OK) or one
 * of the library's HRESULTs, as a negative int32_t:
 *   0x8876086C D3DERR_INVALIDCALL  a null pointer, size 0 or above 4 GiB,
 *                                  an unknown layout, a level, face or
 *                                  slice the image does not have, a row
 *                                  pitch or buffer too small for the level;
 *   0x88760B59 ERR_INVALIDDATA     no decoder accepts the bytes;
 *   0x8007000E E_OUTOFMEMORY;
 *   0x80004005 E_FAIL              the stored format has no pixel codec.
 * On failure nothing is written to the caller's memory. */

/* The library's own version, (major << 16) | (minor << 8) | patch: compare
 * with NERRO_POLYGON_VERSION_NUMBER of the header compiled against. */
#define NERRO_POLYGON_VERSION_NUMBER \
  ((NERRO_POLYGON_VERSION_MAJOR << 16) | (NERRO_POLYGON_VERSION_MINOR << 8) | NERRO_POLYGON_VERSION_PATCH)
NERRO_EXPORT uint32_t nerroVersion(void);

/* Containers, as in NerroImageInfo.container. */
#define NERRO_CONTAINER_BMP 0
#define NERRO_CONTAINER_JPEG 1
#define NERRO_CONTAINER_TGA 2
#define NERRO_CONTAINER_PNG 3
#define NERRO_CONTAINER_DDS 4
#define NERRO_CONTAINER_PPM 5
#define NERRO_CONTAINER_DIB 6
#define NERRO_CONTAINER_HDR 7
#define NERRO_CONTAINER_PFM 8

/* The summary of an image file. Sizes are those of the top mip level; mip
 * level L measures max(1, width >> L) x max(1, height >> L) pixels and has
 * max(1, depth >> L) slices. */
typedef struct NerroImageInfo {
  uint32_t width;        /* pixels */
  uint32_t height;       /* pixels */
  uint32_t depth;        /* slices: 1 except for volume textures */
  uint32_t mipLevels;    /* 1 or more */
  uint32_t format;       /* the stored pixel format, a Direct3D 9 D3DFORMAT number */
  uint32_t resourceType; /* 3 texture, 4 volume texture, 5 cube texture */
  uint32_t container;    /* NERRO_CONTAINER_* */
  uint32_t faces;        /* 6 for cube textures, else 1 */
} NerroImageInfo;

/* Reads the summary of the image in `size` bytes at `data` (headers only
 * where the container allows it) into *info. */
NERRO_EXPORT int32_t nerroImageInfo(const void* data, size_t size, NerroImageInfo* info);

/* Pixel layouts of nerroDecodeImage. */
#define NERRO_PIXELS_RGBA8 0   /* 4 bytes a pixel: red, green, blue, alpha */
#define NERRO_PIXELS_BGRA8 1   /* 4 bytes a pixel: blue, green, red, alpha */
#define NERRO_PIXELS_RGBA32F 2 /* 16 bytes a pixel: float red, green, blue, alpha */

/* Decodes mip level `level` of cube face `face` (0 unless a cube texture)
 * and volume slice `slice` (0 unless a volume texture) of the image in
 * `size` bytes at `data`, and writes it, converted through the library's
 * pixel codecs, into the caller's `pixels` in `layout`: top row first, row
 * y at pixels + y * rowPitch (bytes). `bufferSize` is the number of bytes
 * writable at `pixels` and must hold (height - 1) * rowPitch + width *
 * bytes-per-pixel; rowPitch must be at least width * bytes-per-pixel and
 * below 4 GiB. Only those bytes of each row are written; padding is left
 * alone. 8-bit layouts receive colours in [0, 1] rounded to the nearest of
 * 256 steps; the float layout receives them unrounded (8-bit images in
 * [0, 1], HDR and float images as stored). Formats without alpha give
 * alpha 1 (255). The caller keeps ownership of every buffer. */
NERRO_EXPORT int32_t nerroDecodeImage(const void* data, size_t size, uint32_t level, uint32_t face, uint32_t slice,
                                      uint32_t layout, void* pixels, size_t rowPitch, size_t bufferSize);

/* Why the calling thread's last failing nerroImageInfo or nerroDecodeImage
 * call failed, in English, or "" when it succeeded. The text belongs to the
 * library and stays valid on this thread until its next image call. */
NERRO_EXPORT const char* nerroLastImageError(void);

#ifdef __cplusplus
}
#endif

#endif /* NERRO_POLYGON_H */
