# qv_add_service_gtest(<name> ROUTES <json> [HOSTS <addr or range> ...] LABELS ... SOURCES ...
#                      [LIBS ...] [TIMEOUT s] [WORKDIR dir])
# A GoogleTest program that runs while the fake service (tests/services/qvfake.py) serves
# the routes; Windows programs run through the wine emulator. The program finds the
# service in QV_FAKE_HOST / QV_FAKE_PORT / QV_FAKE_URL (see fake_client.h).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(QV_SERVICES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(qv_add_service_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;WORKDIR;ROUTES" "LABELS;SOURCES;LIBS;HOSTS" ${ARGN})
  if(QV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_main gtest)
  if(WIN32)
    target_link_libraries(${name} PRIVATE ws2_32)
  endif()
  target_include_directories(${name} PRIVATE ${QV_SERVICES_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin)
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT A_WORKDIR)
    set(A_WORKDIR ${CMAKE_BINARY_DIR}/testbin)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # The runner gives up a little before ctest would kill it, so the server still stops.
  math(EXPR inner "${A_TIMEOUT} - 5")
  set(hosts)
  foreach(h ${A_HOSTS})
    list(APPEND hosts --host ${h})
  endforeach()
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${QV_SERVICES_DIR}/with_fake.py --routes ${A_ROUTES} ${hosts}
                   --timeout ${inner} --show-log-on-failure --
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${A_WORKDIR})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()
