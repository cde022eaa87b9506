# Shared build helpers.

# GoogleTest: the distribution's library natively, its sources in the MinGW builds.
macro(qv_setup_gtest)
  if(QV_FUZZ)
  elseif(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_target_properties(gtest gtest_main PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin)
  else()
    find_package(GTest REQUIRED)
    add_library(gtest ALIAS GTest::gtest)
    add_library(gtest_main ALIAS GTest::gtest_main)
  endif()
endmacro()

# qv_add_gtest(<name> LABELS <subsystem> <level> SOURCES ... [LIBS ...] [TIMEOUT s] [WORKDIR dir])
# One test program = one ctest entry; Windows builds run it through the wine emulator.
function(qv_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;WORKDIR" "LABELS;SOURCES;LIBS" ${ARGN})
  if(QV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_main gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin)
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT A_WORKDIR)
    set(A_WORKDIR ${CMAKE_BINARY_DIR}/testbin)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${A_WORKDIR})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  if(A_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()

# qv_add_fuzzer(<name> SOURCES ... LIBS ...): libFuzzer target, only in the fuzz build.
function(qv_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()

# Emulator for running Windows programs from ctest.
if(WIN32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine-run ${QV_WINE_ARCH})
endif()

# What a test cannot share when a stage runs its tests in parallel (ctest -j):
#   DISPLAY      it reads the screen or takes the focus: it runs on an X display of its own
#   INPUT        it sends keys and clicks or needs the foreground: wine keeps one input state and
#                one foreground for all displays, and other tests' new windows take it, so
#                nothing runs beside it
#   SOUND        it listens to what it plays: it gets a null sink of its own
#   PROCESSORS n the cores it keeps busy (decoding), so that ctest -j does not overload the machine
#   LOCKS ...    what it holds alone (the player's single instance, the shared display, a fixed port)
#   SERIAL       it measures the machine (load): nothing runs beside it
# The display and the sink are set up by tools/wine-run (QV_OWN_DISPLAY, QV_OWN_SOUND).
function(qv_test_needs name)
  cmake_parse_arguments(A "DISPLAY;INPUT;SOUND;SERIAL" "PROCESSORS" "LOCKS" ${ARGN})
  if(A_DISPLAY)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QV_OWN_DISPLAY=1)
  endif()
  if(A_INPUT OR A_SERIAL)
    set_property(TEST ${name} PROPERTY RUN_SERIAL TRUE)
  endif()
  if(A_SOUND)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QV_OWN_SOUND=1)
  endif()
  if(A_PROCESSORS)
    set_property(TEST ${name} PROPERTY PROCESSORS ${A_PROCESSORS})
  endif()
  if(A_LOCKS)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK ${A_LOCKS})
  endif()
endfunction()
