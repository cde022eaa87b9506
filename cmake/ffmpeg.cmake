# The engine's decoder stack: static FFmpeg + dav1d cross-built from Debian's source packages by
# tools/ffmpeg/build, once per build tree and target (reused while versions and options match).
# qv_ffmpeg is the interface target to link against.
if(NOT WIN32 OR QV_FUZZ)
  return()
endif()
set(QV_FFMPEG_ROOT "${CMAKE_SOURCE_DIR}/build/ffmpeg/${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
    "Install dir of the cross-built FFmpeg for this target")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(_qv_ff_arch x86_64)
else()
  set(_qv_ff_arch i686)
endif()
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/ffmpeg/build ${_qv_ff_arch} ${QV_FFMPEG_ROOT}
                RESULT_VARIABLE _qv_ff_rc)
if(NOT _qv_ff_rc EQUAL 0)
  message(FATAL_ERROR "FFmpeg for ${_qv_ff_arch} could not be built (tools/ffmpeg/build)")
endif()
add_library(qv_ffmpeg INTERFACE)
target_include_directories(qv_ffmpeg SYSTEM INTERFACE ${QV_FFMPEG_ROOT}/include)
foreach(lib avfilter avformat avcodec swscale swresample avutil dav1d)
  target_link_libraries(qv_ffmpeg INTERFACE ${QV_FFMPEG_ROOT}/lib/lib${lib}.a)
endforeach()
target_link_libraries(qv_ffmpeg INTERFACE bcrypt ws2_32 secur32 ole32)
