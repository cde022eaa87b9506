# Version resources: every module shows the project version in its Properties, taken from the one
# project() line. A module's .rc beside its sources names the module and includes cmake/version.rc;
# qv_version_resource(<target> <rc> [<target> <rc> ...]) adds each to its target.
if(NOT WIN32 OR QV_FUZZ)
  function(qv_version_resource)
  endfunction()
  return()
endif()

enable_language(RC)
set(QV_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
foreach(part MINOR PATCH)
  set(QV_VERSION_${part} "${PROJECT_VERSION_${part}}")
  if(QV_VERSION_${part} STREQUAL "")
    set(QV_VERSION_${part} 0)
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${QV_VERSION_DIR}/qv_version.h @ONLY)
# The .rc files are UTF-8 (Chinese descriptions); files they name are found from the source root.
string(APPEND CMAKE_RC_FLAGS " -c 65001 -I ${CMAKE_SOURCE_DIR}/cmake -I ${QV_VERSION_DIR} -I ${CMAKE_SOURCE_DIR}")

function(qv_version_resource)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs target rc)
    target_sources(${target} PRIVATE ${rc})
    # windres leaves no dependency file: name what the resource is made of.
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
      ${QV_VERSION_DIR}/qv_version.h ${CMAKE_SOURCE_DIR}/cmake/version.rc ${CMAKE_SOURCE_DIR}/assets/appicon.ico)
  endwhile()
endfunction()
