# The engine's decoder stack: static FFmpeg + dav1d cross-built from Debian's source packages by
# tools/ffmpeg/build, once per build tree and target (reused while versions and options match).
# qv_ffmpeg is the interface target to link against.
if(NOT WIN32 OR QV_FUZZ)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross_built.cmake)
qv_cross_built(qv_ffmpeg ffmpeg QV_FFMPEG_ROOT
               LIBS avfilter avformat avcodec swscale swresample avutil dav1d
               SYSTEM_LIBS z bcrypt ws2_32 secur32 ole32)
