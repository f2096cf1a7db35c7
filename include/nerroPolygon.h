/* nerroPolygon: an off-screen renderer of textured polygons.
 *
 * The host hands over 32-bit bitmaps (blue, green, red, alpha; bottom row
 * first) under names of its choice, makes triangles and quads, gives each up
 * to two textures and a scale, three rotations and a translation, and asks
 * for frames with drawPaint, which renders every polygon and writes the
 * picture into a bitmap of the host's.
 *
 * A bitmap handle h is a 32-bit value: the pixel address is found by reading
 * the 32-bit value at 2*h+16 (P1), then the one at P1+8 (P2), then the one at
 * P2+16. All three addresses and the pixels must lie below 4 GiB.
 *
 * Every function may be called first: the rendering context is made on
 * demand. All calls must come from the thread that made the context.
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

/* Makes the rendering context if there is none: 1 when one exists afterwards. */
NERRO_EXPORT int32_t create(void);
/* Destroys polygons, textures, the device and the Direct3D object. */
NERRO_EXPORT void dispose(void);
/* Back-buffer size of the next device made or reset (default 544 x 416). */
NERRO_EXPORT void NERRO_CALLEE setWindowSize(int32_t width, int32_t height);

/* Stores the host bitmap as texture `name`: 1 on success, 0 on failure. */
NERRO_EXPORT int32_t NERRO_CALLEE loadTexture(const char* name, uint32_t bitmap, int32_t width, int32_t height);
NERRO_EXPORT int32_t clearTextures(void);

/* quad nonzero: 4 corners, else 3; corners holds x, y of each. Returns the
 * new id (1 or greater), 0 on failure. */
NERRO_EXPORT uint32_t makePolygon(int32_t quad, const float* corners);
NERRO_EXPORT int32_t NERRO_CALLEE disposePolygon(uint32_t id);
NERRO_EXPORT int32_t clearPolygons(void);
/* Gives polygon `id` texture `name` in slot 0 or 1 with u, v of each corner. */
NERRO_EXPORT int32_t setupTextures(uint32_t id, const char* name, uint32_t slot, const float* coords);

NERRO_EXPORT int32_t NERRO_CALLEE setupTranslate(uint32_t id, const float* offsets, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupScale(uint32_t id, const float* factors, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupRotX(uint32_t id, const float* angle, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupRotY(uint32_t id, const float* angle, int32_t unused);
NERRO_EXPORT int32_t NERRO_CALLEE setupRotZ(uint32_t id, const float* angle, int32_t unused);

/* Draws a frame into the host bitmap: 0 (S_OK), or 0x80004005 / 0x8007000E. */
NERRO_EXPORT int32_t NERRO_CALLEE drawPaint(uint32_t bitmap, int32_t width, int32_t height);

/* Extensions for hosts without bitmap handles. */
/* loadTexture from w x h pixels at `pixels` (bottom row first, B G R A). */
NERRO_EXPORT int32_t loadTexturePixels(const char* name, const void* pixels, int32_t width, int32_t height);
/* loadTexture from `size` bytes of an image file of any container the library
 * reads (BMP, DIB, TGA, DDS, PPM, PFM, HDR, JPEG, PNG); the bytes are copied
 * and kept for rebuilding the texture after a device reset. 1 or 0. */
NERRO_EXPORT int32_t loadTextureImage(const char* name, const void* data, uint32_t size);
/* drawPaint into w x h pixels at `pixels` (bottom row first, B G R A). */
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
