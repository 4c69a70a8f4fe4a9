# build/dist: one folder that holds a whole installation plus the operator's tools.
set(KV_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(KV_PACK ${KV_DIST_DIR}/Resource.dat)
set(dist_deps)
foreach(p tessarine korvan ruvane kvserver kvtool)
  if(TARGET ${p})
    list(APPEND dist_deps ${p})
  endif()
endforeach()

set(pack_cmd)
if(TARGET kvtool AND EXISTS ${CMAKE_SOURCE_DIR}/content/manifest.txt)
  file(GLOB_RECURSE content_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/content/*)
  add_custom_command(OUTPUT ${KV_PACK}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DIST_DIR}
    COMMAND $<TARGET_FILE:kvtool> content build ${KV_PACK} --source ${CMAKE_SOURCE_DIR}/content
    DEPENDS kvtool ${content_srcs}
    COMMENT "Generating the resource pack"
    VERBATIM)
  set(pack_cmd ${KV_PACK})
endif()

add_custom_target(dist ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_BINARY_DIR}/bin -DDIST=${KV_DIST_DIR}
          -DVERSION_FILE=${CMAKE_SOURCE_DIR}/version -P ${CMAKE_SOURCE_DIR}/cmake/CopyDist.cmake
  DEPENDS ${dist_deps} ${pack_cmd}
  VERBATIM)
