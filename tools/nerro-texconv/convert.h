// One conversion: pictures in, one DDS file out, through the texture
// builder on a software device.
#pragma once

#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "image/dds_writer.h"
#include "options.h"

namespace texconv {

// The device profile named by --profile ("unlimited": every format the DDS
// file can hold, no size limit).
void SelectProfile(const std::string& name);

struct Failure {
  std::string file;  // the file the reason is about
  std::string reason;
  std::string note;  // on success: something the user should know (a substituted format)
};

// Converts `inputs` (one picture, six cube faces or volume slices, as
// `mode` says) into `output`. The file appears whole or not at all.
// `threads` bounds the threads of the high-quality fit.
bool Convert(IDirect3DDevice9* device, const Options& options, Mode mode, const std::vector<std::string>& inputs,
             const std::string& output, unsigned threads, Failure& failure);

// Writes `file` to a temporary file beside `path` and renames it into
// place; false with errno's reason in `reason`.
bool WriteFileAtomically(const std::string& path, const nerro::image::DdsLayout& file, std::string& reason);

// Removes the temporary files of writes still in progress (signal-safe).
void RemovePendingTemporaries();

}  // namespace texconv
