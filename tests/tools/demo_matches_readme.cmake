# Renders the built-in demo as the README's quick start does and checks that
# its pixels equal the picture the README shows (docs/demo.png). Both files
# are decoded to floats by nerro-image, so the comparison does not depend on
# how the PNG encoder compressed either of them.
foreach(var RENDER IMAGE PICTURE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "demo_matches_readme.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${RENDER} -o ${WORK}/frame.png RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nerro-render failed: ${rc}")
endif()
foreach(pair "${WORK}/frame.png;${WORK}/frame.pfm" "${PICTURE};${WORK}/readme.pfm")
  list(GET pair 0 in)
  list(GET pair 1 out)
  execute_process(COMMAND ${IMAGE} decode ${in} ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nerro-image decode ${in} failed: ${rc}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/frame.pfm ${WORK}/readme.pfm RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the demo frame differs from ${PICTURE}: regenerate it with "
                      "`nerro-render -o docs/demo.png` from the quick start")
endif()
