# The engine's subtitle renderer: static libass with FreeType, FriBidi and HarfBuzz, cross-built
# from Debian's source packages by tools/libass/build, once per build tree and target (reused
# and cached like FFmpeg). qv_libass is the interface target to link against.
if(NOT WIN32 OR QV_FUZZ)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross_built.cmake)
qv_cross_built(qv_libass libass QV_LIBASS_ROOT LIBS ass harfbuzz fribidi freetype SYSTEM_LIBS gdi32)
