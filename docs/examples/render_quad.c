/* The smallest host of nerroPolygon: a 16 x 16 picture (left half red,
 * right half blue) on a square facing the camera, drawn into a 64 x 64
 * frame held by pointer. Writes the frame as a PPM file when given a path,
 * and exits non-zero when the frame is not what it should be.
 *
 *   cc render_quad.c -lnerroPolygon && ./a.out frame.ppm
 */
#include <stdint.h>
#include <stdio.h>

#include "nerroPolygon.h"

enum { SIZE = 64, PICTURE = 16 };

/* A pixel of a frame or picture: bottom row first, 0xAARRGGBB values (blue
 * is the first byte in memory). */
static uint32_t at(const uint32_t* pixels, int width, int height, int x, int yFromTop) {
  return pixels[(height - 1 - yFromTop) * width + x];
}

int main(int argc, char** argv) {
  uint32_t picture[PICTURE * PICTURE];
  for (int i = 0; i < PICTURE * PICTURE; ++i) picture[i] = (i % PICTURE) < PICTURE / 2 ? 0xFFFF0000u : 0xFF0000FFu;

  /* A square 200 units wide at z = 0, corners in strip order: top-left,
   * bottom-left, top-right, bottom-right; (u, v) = (0, 0) is the picture's
   * top-left. */
  const float corners[8] = {-100, 100, -100, -100, 100, 100, 100, -100};
  const float uv[8] = {0, 0, 0, 1, 1, 0, 1, 1};

  setWindowSize(SIZE, SIZE);
  if (loadTexturePixels("halves", picture, PICTURE, PICTURE) != 1) {
    fprintf(stderr, "render_quad: the texture could not be made\n");
    return 1;
  }
  const uint32_t id = makePolygon(1, corners);
  if (id == 0 || setupTextures(id, "halves", 0, uv) != 1) {
    fprintf(stderr, "render_quad: the polygon could not be made\n");
    return 1;
  }
  static uint32_t frame[SIZE * SIZE];
  const int32_t hr = drawPaintPixels(frame, SIZE, SIZE);
  dispose();
  if (hr != 0) {
    fprintf(stderr, "render_quad: drawing failed (0x%08X)\n", (unsigned)hr);
    return 1;
  }

  /* 480.5 units fill the frame's height at z = 0, so the square spans about
   * 27 of the 64 pixels around the centre; around it stays the clear colour. */
  const uint32_t left = at(frame, SIZE, SIZE, 24, 32) & 0xFFFFFFu;
  const uint32_t right = at(frame, SIZE, SIZE, 40, 32) & 0xFFFFFFu;
  const uint32_t corner = at(frame, SIZE, SIZE, 0, 0);
  printf("left 0x%06X  right 0x%06X  corner 0x%08X\n", (unsigned)left, (unsigned)right, (unsigned)corner);
  if (left != 0xFF0000u || right != 0x0000FFu || corner != 0) return 1;

  if (argc > 1) {
    FILE* out = fopen(argv[1], "wb");
    if (out == NULL) return 1;
    fprintf(out, "P6\n%d %d\n255\n", SIZE, SIZE);
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x) {
        const uint32_t p = at(frame, SIZE, SIZE, x, y);
        const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
        fwrite(rgb, 1, 3, out);
      }
    if (fclose(out) != 0) return 1;
  }
  return 0;
}
