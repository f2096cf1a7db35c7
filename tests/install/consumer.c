/* A program that uses an installed (or embedded) nerroPolygon the way any
 * project would: it includes <nerroPolygon.h>, checks the library's version,
 * decodes a small image from memory and draws it on a quad. Exits non-zero
 * when something is wrong. */
#include <nerroPolygon.h>
#include <stdio.h>
#include <string.h>

#define W 64
#define H 32

int main(void) {
  if (nerroVersion() != NERRO_POLYGON_VERSION_NUMBER) {
    fprintf(stderr, "consumer: header %s, library %u.%u.%u\n", NERRO_POLYGON_VERSION_STRING, nerroVersion() >> 16,
            (nerroVersion() >> 8) & 0xFF, nerroVersion() & 0xFF);
    return 1;
  }

  /* A 2 x 1 binary PPM: one orange pixel, one teal one. */
  static const unsigned char ppm[] = "P6\n2 1\n255\n\xF0\x80\x10\x10\x80\xF0";
  NerroImageInfo info;
  int32_t hr = nerroImageInfo(ppm, sizeof ppm - 1, &info);
  if (hr != 0 || info.width != 2 || info.height != 1 || info.container != NERRO_CONTAINER_PPM) {
    fprintf(stderr, "consumer: nerroImageInfo 0x%08X: %s\n", (unsigned)hr, nerroLastImageError());
    return 1;
  }
  unsigned char bgra[8];
  hr = nerroDecodeImage(ppm, sizeof ppm - 1, 0, 0, 0, NERRO_PIXELS_BGRA8, bgra, 8, sizeof bgra);
  if (hr != 0 || memcmp(bgra, "\x10\x80\xF0\xFF\xF0\x80\x10\xFF", 8) != 0) {
    fprintf(stderr, "consumer: nerroDecodeImage 0x%08X: %s\n", (unsigned)hr, nerroLastImageError());
    return 1;
  }

  /* The orange half of the image stretched over a quad that fills the frame. */
  static unsigned char texture[4 * 4 * 4], frame[W * H * 4];
  for (int i = 0; i < 16; ++i) memcpy(texture + 4 * i, bgra + 4, 4);
  setWindowSize(W, H);
  const float corners[8] = {-1000, 1000, 1000, 1000, -1000, -1000, 1000, -1000};
  const float coords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  if (create() != 1 || loadTexturePixels("orange", texture, 4, 4) != 1) {
    fprintf(stderr, "consumer: no rendering context\n");
    return 1;
  }
  const uint32_t id = makePolygon(1, corners);
  if (id == 0 || setupTextures(id, "orange", 0, coords) != 1 || drawPaintPixels(frame, W, H) != 0) {
    fprintf(stderr, "consumer: drawing failed\n");
    return 1;
  }
  const unsigned char* centre = frame + 4 * (W * (H / 2) + W / 2);
  if (memcmp(centre, bgra + 4, 4) != 0) {
    fprintf(stderr, "consumer: centre pixel %02X%02X%02X%02X\n", centre[0], centre[1], centre[2], centre[3]);
    return 1;
  }
  dispose();
  printf("consumer: nerroPolygon %s decodes and draws\n", NERRO_POLYGON_VERSION_STRING);
  return 0;
}
