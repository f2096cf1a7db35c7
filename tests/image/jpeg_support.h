// JPEG test helpers: libjpeg called directly (memory source, default
// settings) as the reference decoder, and a libjpeg encoder for fixtures.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "support.h"

#include <jpeglib.h>

namespace imagetest {

// Result of referenceDecode. ok stays false when libjpeg reports any error; otherwise samples
// holds height rows of width x components bytes each, packed with no padding between rows.
struct ReferenceJpeg {
  bool ok = false;
  uint32_t width = 0, height = 0, components = 0;
  std::vector<uint8_t> samples;  // rows of width x components
};

// manager must stay the first member: libjpeg keeps a pointer to it in cinfo->err, and jumpOnError
// casts that pointer back to the whole struct to reach jump.
struct JpegErrorJump {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which would end the process. It returns to the setjmp in
// referenceDecode with the value 1, so a broken fixture becomes ok == false.
inline void jumpOnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrorJump*>(cinfo->err)->jump, 1); }

// libjpeg chooses the output colour space from the file, so components comes out as 1 for grey and
// 3 for colour. The caller may pick the DCT variant; JDCT_ISLOW is the default.
inline ReferenceJpeg referenceDecode(const std::vector<uint8_t>& file, J_DCT_METHOD method = JDCT_ISLOW) {
  ReferenceJpeg out;
  jpeg_decompress_struct cinfo;
  JpegErrorJump err;
  cinfo.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = jumpOnError;
  // Warnings are dropped here instead of being printed to standard error.
  err.manager.output_message = [](j_common_ptr) {};
  // setjmp returns nonzero only when jumpOnError fires in one of the calls below. The decompressor
  // is destroyed on that path as well, and the partial samples are returned with ok false.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    out.ok = false;
    return out;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Set after jpeg_read_header, because that call fills every decompression parameter with its
  // default.
  cinfo.dct_method = method;
  // output_width, output_height and output_components are only valid once decompression has
  // started.
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.components = cinfo.output_components;
  // For example, a 17 x 11 colour image needs 17 * 11 * 3 = 561 bytes.
  out.samples.resize(static_cast<size_t>(out.width) * out.height * out.components);
  // Reads one scanline per call, placing it at the row given by output_scanline, which libjpeg
  // advances after each call.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.samples.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
  return out;
}

// Encodes samples (1 or 3 components) as a baseline or progressive JPEG.
inline std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& samples, uint32_t w, uint32_t h, int components,
                                       bool progressive, int quality = 90) {
  // The plain error manager is used here, so an encoding error takes libjpeg's default exit rather
  // than a jump.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buffer and grows it as needed. Its final length is written to size by
  // jpeg_finish_compress, and it is freed below with std::free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  // Any component count other than 1 is encoded as RGB.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so it must come after that field is set.
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    // The const_cast is there only because jpeg_write_scanlines takes non-const rows.
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + static_cast<size_t>(cinfo.next_scanline) * w * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied out before the libjpeg buffer is freed.
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Produces a fixed pattern with a different slope for each channel. The (x ^ y) & 16 term adds 64
// across alternating 16-pixel squares, which gives hard edges. For example, x = 16, y = 0, c = 1
// gives 16 * 4 + 0 + 64 = 128.
inline std::vector<uint8_t> testSamples(uint32_t w, uint32_t h, int components) {
  std::vector<uint8_t> s(static_cast<size_t>(w) * h * components);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        s[(static_cast<size_t>(y) * w + x) * components + c] =
            static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + ((x ^ y) & 16) * 4) & 0xFF);
  return s;
}

// Our decode against the reference samples: colour records hold
// (red << 16 | green << 8 | blue) with a zero top byte, grey ones the sample.
inline ::testing::AssertionResult sameAsReference(const DecodedImage& img, const ReferenceJpeg& ref) {
  // A failed reference decode counts as a mismatch, never as a pass.
  if (!ref.ok) return ::testing::AssertionFailure() << "reference decode failed";
  if (img.width != ref.width || img.height != ref.height)
    return ::testing::AssertionFailure() << "size " << img.width << "x" << img.height;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      // r points at the reference pixel. Reference rows are tightly packed, while the decoded rows
      // are addressed through rowPitch.
      const uint8_t* r = ref.samples.data() + (static_cast<size_t>(y) * ref.width + x) * ref.components;
      if (ref.components == 1) {
        // Grey records hold one byte per pixel.
        if (img.pixels[static_cast<size_t>(y) * img.rowPitch + x] != r[0])
          return ::testing::AssertionFailure() << "grey pixel " << x << "," << y;
      } else {
        uint32_t v;
        // The four bytes are read as one native 32-bit value. The expected value below has a zero
        // top byte, so a nonzero fourth byte also fails the check.
        std::memcpy(&v, img.pixels + static_cast<size_t>(y) * img.rowPitch + 4 * x, 4);
        // For example, reference samples (10, 20, 30) give 0x0A141E.
        uint32_t expected = (static_cast<uint32_t>(r[0]) << 16) | (r[1] << 8) | r[2];
        if (v != expected)
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << ": " << std::hex << v << " vs " << expected;
      }
    }
  return ::testing::AssertionSuccess();
}

}  // namespace imagetest
