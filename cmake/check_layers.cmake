# Keeps the layer picture true. The order of src/CMakeLists.txt's folder
# list is the layer order, lowest first; this script fails when
#   - a file of src/<folder> includes a header of a folder above its own
#     (d3d9/d3d9types.h, the plain types, is open to every folder), or
#   - README.md or docs/architecture.md does not show that order as
#     "api → ... → platform".
# CTest runs it (layers.includes_point_down):
#   cmake -DROOT=<source folder> -P cmake/check_layers.cmake
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_layers.cmake")
endif()

file(READ "${ROOT}/src/CMakeLists.txt" lists)
if(NOT lists MATCHES "foreach\\(dir ([a-z0-9_ ]+)\\)")
  message(FATAL_ERROR "src/CMakeLists.txt: no folder list found")
endif()
string(REPLACE " " ";" order "${CMAKE_MATCH_1}")

set(rank 0)
foreach(dir IN LISTS order)
  set(rank_${dir} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems "")
foreach(dir IN LISTS order)
  file(GLOB_RECURSE files "${ROOT}/src/${dir}/*.h" "${ROOT}/src/${dir}/*.cpp" "${ROOT}/src/${dir}/*.c")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([a-z0-9_]+)/([^\"]+)\"" _ "${line}")
      set(used "${CMAKE_MATCH_1}")
      set(header "${CMAKE_MATCH_2}")
      if(NOT DEFINED rank_${used} OR (used STREQUAL "d3d9" AND header STREQUAL "d3d9types.h"))
        continue()
      endif()
      if(rank_${used} GREATER rank_${dir})
        file(RELATIVE_PATH shown "${ROOT}" "${file}")
        list(APPEND problems "${shown}: includes ${used}/${header}, a layer above ${dir}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The picture, top layer first.
set(top_down "${order}")
list(REVERSE top_down)
string(REPLACE ";" " → " picture "${top_down}")
foreach(doc README.md docs/architecture.md)
  file(READ "${ROOT}/${doc}" text)
  string(FIND "${text}" "${picture}" at)
  if(at EQUAL -1)
    list(APPEND problems "${doc}: does not show the layer order \"${picture}\"")
  endif()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " shown "${problems}")
  message(FATAL_ERROR "layer check failed:\n  ${shown}")
endif()
message(STATUS "layers: ${picture}; every include points down")
