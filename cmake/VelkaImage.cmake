# velka_core_library(<name> SOURCES src... [INCLUDE_ROOT dir] [LIBS lib...]
#                    [PRIVATE_LIBS lib...])
# A static, position-independent piece of the core built from the sources
# listed (no globs: a new file joins the build by being named here); each
# image that links it gets its own private copy. INCLUDE_ROOT (default: the
# calling folder's src) is published so that users include its headers by
# folder, "Objects/CKey.h".
function(velka_core_library name)
  cmake_parse_arguments(A "" "INCLUDE_ROOT" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS OR NOT A_SOURCES)
    message(FATAL_ERROR "velka_core_library(${name}): list the sources with SOURCES")
  endif()
  if(NOT A_INCLUDE_ROOT)
    set(A_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  velka_unlayered(root ${A_INCLUDE_ROOT})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  if(A_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_LIBS})
  endif()
endfunction()

# velka_add_image(<name> MODULE|SHARED EXPORTS sym... SOURCES src... LIBS lib...)
# A loadable image that exports exactly EXPORTS and binds its own symbols
# first, so two images in one process never share a core global.
function(velka_add_image name kind)
  cmake_parse_arguments(A "" "" "EXPORTS;SOURCES;LIBS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set(body "{\n  global:\n")
  foreach(sym IN LISTS A_EXPORTS)
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE ${script} "${body}")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${script} -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script} PREFIX "lib")
endfunction()
