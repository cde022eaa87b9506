# The engine's subtitle renderer: static libass with FreeType, FriBidi and HarfBuzz, cross-built
# from Debian's source packages by tools/libass/build, once per build tree and target (reused
# and cached like FFmpeg). qv_libass is the interface target to link against.
if(NOT WIN32 OR QV_FUZZ)
  return()
endif()
set(QV_LIBASS_ROOT "${CMAKE_SOURCE_DIR}/build/libass/${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
    "Install dir of the cross-built libass for this target")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(_qv_ass_arch x86_64)
else()
  set(_qv_ass_arch i686)
endif()
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/libass/build ${_qv_ass_arch} ${QV_LIBASS_ROOT}
                RESULT_VARIABLE _qv_ass_rc)
if(NOT _qv_ass_rc EQUAL 0)
  message(FATAL_ERROR "libass for ${_qv_ass_arch} could not be built (tools/libass/build)")
endif()
add_library(qv_libass INTERFACE)
target_include_directories(qv_libass SYSTEM INTERFACE ${QV_LIBASS_ROOT}/include)
foreach(lib ass harfbuzz fribidi freetype)
  target_link_libraries(qv_libass INTERFACE ${QV_LIBASS_ROOT}/lib/lib${lib}.a)
endforeach()
target_link_libraries(qv_libass INTERFACE gdi32)
