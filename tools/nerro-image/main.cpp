// nerro-image: looks at image files the way the texture builder does.
//   nerro-image info FILE...   one JSON object a file with its ImageInfo
//   nerro-image decode FILE OUT
//                              the top level of face 0, in the format OUT's
//                              extension names (.png or .pfm), pixels
//                              converted through the pixel codecs
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/files.h"
#include "image/dds_writer.h"
#include "image/image.h"
#include "nerroPolygon.h"
#include "pixel/pixel.h"

namespace {

using nerro::image::DecodedImage;
using nerro::image::ImageInfo;

// Finds a format value's constant name by a linear scan of the table, first match winning; a value
// the table lacks gives "unknown", so the info JSON always has a string in "format" while
// "formatNumber" keeps the raw value.
const char* formatName(uint32_t f) {
  struct Name {
    uint32_t value;
    const char* name;
  };
  // Static, so the table is built once rather than on every call.
  static const Name names[] = {
      {D3DFMT_R8G8B8, "D3DFMT_R8G8B8"},
      {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
      {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
      {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},
      {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5"},
      {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5"},
      {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"},
      {D3DFMT_R3G3B2, "D3DFMT_R3G3B2"},
      {D3DFMT_A8, "D3DFMT_A8"},
      {D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2"},
      {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4"},
      {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10"},
      {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8"},
      {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8"},
      {D3DFMT_G16R16, "D3DFMT_G16R16"},
      {D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10"},
      {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16"},
      {D3DFMT_A8P8, "D3DFMT_A8P8"},
      {D3DFMT_P8, "D3DFMT_P8"},
      {D3DFMT_L8, "D3DFMT_L8"},
      {D3DFMT_A8L8, "D3DFMT_A8L8"},
      {D3DFMT_A4L4, "D3DFMT_A4L4"},
      {D3DFMT_V8U8, "D3DFMT_V8U8"},
      {D3DFMT_L6V5U5, "D3DFMT_L6V5U5"},
      {D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8"},
      {D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8"},
      {D3DFMT_V16U16, "D3DFMT_V16U16"},
      {D3DFMT_A2W10V10U10, "D3DFMT_A2W10V10U10"},
      {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"},
      {D3DFMT_L16, "D3DFMT_L16"},
      {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
      {D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16"},
      {D3DFMT_R16F, "D3DFMT_R16F"},
      {D3DFMT_G16R16F, "D3DFMT_G16R16F"},
      {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F"},
      {D3DFMT_R32F, "D3DFMT_R32F"},
      {D3DFMT_G32R32F, "D3DFMT_G32R32F"},
      {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F"},
      {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
      {D3DFMT_UYVY, "D3DFMT_UYVY"},
      {D3DFMT_R8G8_B8G8, "D3DFMT_R8G8_B8G8"},
      {D3DFMT_YUY2, "D3DFMT_YUY2"},
      {D3DFMT_G8R8_G8B8, "D3DFMT_G8R8_G8B8"},
      {D3DFMT_DXT1, "D3DFMT_DXT1"},
      {D3DFMT_DXT2, "D3DFMT_DXT2"},
      {D3DFMT_DXT3, "D3DFMT_DXT3"},
      {D3DFMT_DXT4, "D3DFMT_DXT4"},
      {D3DFMT_DXT5, "D3DFMT_DXT5"},
  };
  for (const Name& n : names)
    if (n.value == f) return n.name;
  return "unknown";
}

// Names a file-format value by its position in the array, 0 giving "FileBmp" up to 8 giving
// "FilePfm"; 9 and above give "unknown".
const char* fileFormatName(uint32_t f) {
  static const char* const names[] = {"FileBmp", "FileJpg", "FileTga", "FilePng", "FileDds",
                                      "FilePpm", "FileDib", "FileHdr", "FilePfm"};
  return f < 9 ? names[f] : "unknown";
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned char so that bytes above 0x7F count as large, not negative, and slip past the
  // control-character test.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Why the last load failed: the decoder's reason, or that there was
// nothing to decode.
std::string refusal(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? "file is empty" : nerro::image::lastFailureReason();
}

// Names the file and the reason on standard error and returns the exit status 1, so a caller can
// return it or keep it.
int fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "nerro-image: %s: %s\n", file.c_str(), reason.c_str());
  return 1;
}

// Every image is decoded whole, so a file `decode` refuses (a truncated
// JPEG, say) is refused here too, with the same reason, instead of being
// described from its header alone.
int info(int argc, char** argv) {
  // Starts at 0 and becomes 1 at the first failure, never going back; the loop still goes on to
  // the remaining files.
  int status = 0;
  // argv[1] is "info", so the files start at argv[2].
  for (int i = 2; i < argc; ++i) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!nerro::tools::readWholeFile(argv[i], bytes, error)) {
      status = fail(argv[i], error);
      continue;
    }
    DecodedImage img;
    ImageInfo inf{};
    // The size fits the 32-bit argument because readWholeFile refuses anything over its default
    // limit of 0xFFFFFFFF bytes.
    const HRESULT hr = img.load(bytes.data(), static_cast<uint32_t>(bytes.size()), &inf, true);
    if (hr != S_OK) {
      status = fail(argv[i], refusal(bytes));
      continue;
    }
    // One line of JSON per decoded file on standard output; failures go only to standard error, so
    // standard output can be read line by line.
    std::printf(
        "{\"file\":%s,\"width\":%u,\"height\":%u,\"depth\":%u,\"mipLevels\":%u,\"format\":\"%s\",\"formatNumber\":%u,"
        "\"resourceType\":%u,\"fileFormat\":\"%s\",\"fileFormatNumber\":%u}\n",
        jsonString(argv[i]).c_str(), inf.width, inf.height, inf.depth, inf.mipLevels, formatName(inf.format),
        static_cast<unsigned>(inf.format), static_cast<unsigned>(inf.resourceType), fileFormatName(inf.fileFormat),
        static_cast<unsigned>(inf.fileFormat));
  }
  return status;
}

// The top level of face 0, with its pixels as colour values.
struct DecodedTop {
  // A reference, so a DecodedTop must not outlive the DecodedImage it was made from.
  const DecodedImage& image;
  uint32_t width, height;
  // width * height entries; pixel (x, y) is at index y * width + x.
  std::vector<D3DCOLORVALUE> colours;  // top row first
};

bool writePng(std::FILE* f, const DecodedTop& top, std::string& error) {
  const auto& d = nerro::pixel::FindFormatDescriptor(top.image.format);
  const bool sixteen =
      std::max({d.alphaBits, d.redBits, d.greenBits, d.blueBits}) > 8 || top.image.format == D3DFMT_A32B32G32R32F;
  const uint32_t w = top.width, h = top.height;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pinfo = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Four channels a pixel, one or two bytes a channel.
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4 * (sixteen ? 2 : 1));
  // libpng jumps back here on an error during writing; both structures are then freed and the
  // write reported as failed.
  if (pinfo == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, pinfo != nullptr ? &pinfo : nullptr);
    error = "PNG could not be written";
    return false;
  }
  // libpng writes through the stream that writeFileAtomically opened.
  png_init_io(png, f);
  png_set_IHDR(png, pinfo, w, h, sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pinfo);
  // PNG starts with the top row, as the colours do, so the rows are written in stored order.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const D3DCOLORVALUE& c = top.colours[static_cast<size_t>(y) * w + x];
      const float ch[4] = {c.r, c.g, c.b, c.a};
      for (int k = 0; k < 4; ++k) {
        float v = std::isnan(ch[k]) ? 0.0f : std::clamp(ch[k], 0.0f, 1.0f);
        size_t i = static_cast<size_t>(x) * 4 + k;
        if (sixteen) {
          unsigned s16 = static_cast<unsigned>(std::lround(v * 65535.0f));
          // PNG keeps 16-bit samples high byte first: 32768 (0x8000) is written as 0x80 then 0x00.
          row[2 * i] = static_cast<uint8_t>(s16 >> 8);
          row[2 * i + 1] = static_cast<uint8_t>(s16);
        } else {
          row[i] = static_cast<uint8_t>(std::lround(v * 255.0f));
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, pinfo);
  png_destroy_write_struct(&png, &pinfo);
  return true;
}

// Writes red, green and blue as floats without clamping, so values above 1 survive; alpha is
// dropped.
bool writePfm(std::FILE* f, const DecodedTop& top, std::string& error) {
  const uint32_t w = top.width, h = top.height;
  bool ok = std::fprintf(f, "PF\n%u %u\n-1.0\n", w, h) > 0;
  std::vector<float> row(static_cast<size_t>(w) * 3);
  // Counts y from h - 1 down to 0 without wrapping below zero (h = 2 visits 1, then 0), and stops
  // at the first failed write.
  for (uint32_t y = h; y-- > 0 && ok;) {  // rows run bottom to top
    for (uint32_t x = 0; x < w; ++x) {
      const D3DCOLORVALUE& c = top.colours[static_cast<size_t>(y) * w + x];
      row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
    }
    ok = std::fwrite(row.data(), sizeof(float), row.size(), f) == row.size();
  }
  // errno is the one left by the failed fprintf or fwrite.
  if (!ok) error = std::strerror(errno);
  return ok;
}

// The top level as a one-level DDS texture: in the image's own format when
// the file can hold it (the bytes as decoded), otherwise as 128-bit float
// colour.
bool writeDds(std::FILE* f, const DecodedTop& top, std::string& error) {
  // The decoder's own bytes are used only when the decoded region starts at the buffer's origin;
  // otherwise the colours the codec read from the region are converted to floats.
  const DecodedImage& img = top.image;
  nerro::image::DdsTexture texture;
  texture.width = top.width;
  texture.height = top.height;
  // Declared outside the branch so the buffer that texture.surfaces points into lives until
  // WriteDds has run.
  std::vector<float> floats;
  const D3DBOX& r = img.region;
  if (nerro::image::IsDdsWritableFormat(img.format) && r.Left == 0 && r.Top == 0 && r.Front == 0) {
    texture.format = img.format;
    texture.palette = img.palette;
    texture.surfaces.push_back({img.pixels, img.rowPitch, img.slicePitch});
  } else {
    texture.format = D3DFMT_A32B32G32R32F;
    floats.resize(top.colours.size() * 4);
    for (size_t i = 0; i < top.colours.size(); ++i) {
      const D3DCOLORVALUE& c = top.colours[i];
      floats[4 * i] = c.r, floats[4 * i + 1] = c.g, floats[4 * i + 2] = c.b, floats[4 * i + 3] = c.a;
    }
    // Row pitch is four floats of four bytes a pixel, so a width of 3 gives 48 bytes; the slice
    // pitch is 0.
    texture.surfaces.push_back({reinterpret_cast<const uint8_t*>(floats.data()), top.width * 16, 0});
  }
  std::vector<uint8_t> bytes;
  // The whole file is built in memory and then written with one fwrite.
  if (nerro::image::WriteDds(texture, bytes) != S_OK) {
    error = "the DDS writer refused the image";
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// The output formats, chosen by the output file's extension (any case).
struct OutputFormat {
  const char* extension;
  const char* description;
  // Has the same shape as the writeFileAtomically callback once the DecodedTop is bound in.
  bool (*write)(std::FILE*, const DecodedTop&, std::string&);
};

// The order here is the order of the extensions in the usage text and in the error for an unknown
// one.
constexpr OutputFormat kOutputFormats[] = {
    {".png", "PNG, 8-bit RGBA (16-bit for formats deeper than 8 bits a channel)", writePng},
    {".pfm", "portable float map, RGB", writePfm},
    {".dds", "DDS texture, one level in the image's own format (128-bit float where DDS has none)", writeDds},
};

// Takes the text from the last dot only when that dot comes after the last slash, then lowercases
// it: "OUT.PNG" gives ".png", "a.tar.pfm" gives ".pfm", and "dir.v2/out" has no extension and
// gives nullptr.
const OutputFormat* outputFormatFor(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const OutputFormat& f : kOutputFormats)
    if (extension == f.extension) return &f;
  return nullptr;
}

// Joins the extensions in table order, giving ".png, .pfm, .dds".
std::string outputExtensions() {
  std::string list;
  for (const OutputFormat& f : kOutputFormats) list += (list.empty() ? "" : ", ") + std::string(f.extension);
  return list;
}

// Checks OUT's extension before reading the input, so a bad OUT fails without decoding anything;
// then reads, decodes, converts the first slice row by row and writes the result in one atomic
// step.
int decode(const std::string& in, const std::string& out) {
  const OutputFormat* output = outputFormatFor(out);
  if (output == nullptr)
    return fail(out, "unknown output format (the extension must be one of " + outputExtensions() + ")");
  std::vector<uint8_t> bytes;
  std::string error;
  if (!nerro::tools::readWholeFile(in, bytes, error)) return fail(in, error);
  DecodedImage img;
  ImageInfo inf{};
  const HRESULT hr = img.load(bytes.data(), static_cast<uint32_t>(bytes.size()), &inf, true);
  if (hr != S_OK) return fail(in, refusal(bytes));
  nerro::pixel::PixelRegion region;
  // The region's pixel field is not const; on this path it is only handed to the codec for
  // DecodeRow.
  region.pixels = const_cast<uint8_t*>(img.pixels);
  region.format = img.format;
  region.rowPitch = img.rowPitch;
  region.slicePitch = img.slicePitch;
  // Both start as the decoded region; only the box is then cut to a single slice.
  region.bounds = img.region;
  region.box = img.region;
  region.box.Back = region.box.Front + 1;  // the first slice of a volume
  region.palette = img.palette;
  auto codec = nerro::pixel::CreatePixelCodec(region);
  if (!codec)
    return fail(in, std::string("no pixel codec for format ") + formatName(img.format) + " (" +
                        std::to_string(static_cast<unsigned>(img.format)) + ")");
  // Each row's colours land at offset y * width; a row that fails to decode stops the run with its
  // number, before anything has been written.
  DecodedTop top{img, img.width, img.height, std::vector<D3DCOLORVALUE>(static_cast<size_t>(img.width) * img.height)};
  for (uint32_t y = 0; y < img.height; ++y)
    if (FAILED(codec->DecodeRow(y, 0, top.colours.data() + static_cast<size_t>(y) * img.width)))
      return fail(in, "row " + std::to_string(y) + " does not decode");
  // The lambda binds top so the chosen format's writer fits the callback; on failure OUT is left
  // as it was.
  if (!nerro::tools::writeFileAtomically(
          out, [&](std::FILE* f, std::string& e) { return output->write(f, top, e); }, error))
    return fail(out, error);
  return 0;
}

// Built at call time so the list of output formats follows kOutputFormats.
std::string usageText() {
  std::string text =
      "usage: nerro-image info FILE...\n"
      "       nerro-image decode FILE OUT\n"
      "       nerro-image --help | --version\n"
      "\n"
      "info    decodes each FILE whole and prints one JSON object a line: width,\n"
      "        height, depth, mip levels, pixel format, resource type and container.\n"
      "        A file the library refuses is named on standard error with the reason.\n"
      "decode  writes the top level of FILE (face 0, first slice) to OUT, converted\n"
      "        through the pixel codecs, in the format OUT's extension names:\n";
  for (const OutputFormat& f : kOutputFormats)
    text += "          " + std::string(f.extension) + "  " + f.description + "\n";
  text +=
      "        Any other extension is refused. OUT is written whole or not at all.\n"
      "\n"
      "Images: BMP, DIB, TGA, DDS, PPM (P3, P6), PFM, Radiance HDR, JPEG, PNG.\n"
      "Exit status: 0 when every file was read (and written), 1 when one was not,\n"
      "2 for a wrong command line.\n";
  return text;
}

}  // namespace

// --help, -h and --version count only as the sole argument; info needs at least one file and
// decode exactly two paths. Anything else, "nerro-image info" alone (argc 2) among them, prints
// the usage to standard error and exits with 2.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("nerro-image (nerroPolygon) %s\n", NERRO_POLYGON_VERSION_STRING);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "info") == 0) return info(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
  std::fputs(usageText().c_str(), stderr);
  return 2;
}
