# The SDK: what `cmake --install` puts under a prefix for programs of users.
#
# Public headers, by rule: every header under src/api, the emulator's public
# header src/emulator/VekUsbEmu.h, and every header of src/ they include,
# directly or through each other (`#include "..."`, found next to the
# including header or below src/). Nothing else of src/ is installed. No
# public header may reach another header of src/emulator (configuring fails
# and names the include). The set is recomputed whenever one of its headers
# changes, so new object API headers and their includes join by themselves.
#
# The set is copied to ${VEK_SDK_INCLUDE_DIR} (the build tree's stand-in for
# <prefix>/include/vekusb): the library's usage requirements point there, so
# the examples build as users' programs do, and with the tests each header is
# compiled alone against that folder (target vek_public_header_check).

set(VEK_SDK_INCLUDE_DIR ${CMAKE_BINARY_DIR}/sdk/include/vekusb)

# vek_collect_public_headers(<out-var>): the public header set, as paths
# relative to src/, in a stable order.
function(vek_collect_public_headers out)
  set(src ${PROJECT_SOURCE_DIR}/src)
  file(GLOB_RECURSE roots CONFIGURE_DEPENDS RELATIVE ${src} ${src}/api/*.h)
  list(APPEND roots emulator/VekUsbEmu.h)
  set(queue ${roots})
  set(seen)
  set(from_emulator_public emulator/VekUsbEmu.h)
  while(queue)
    list(POP_FRONT queue h)
    if(h IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${h})
    file(STRINGS ${src}/${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(dir ${h} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
      if(dir AND EXISTS ${src}/${dir}/${inc})
        set(rel ${dir}/${inc})
      elseif(EXISTS ${src}/${inc})
        set(rel ${inc})
      else()
        message(FATAL_ERROR "public header src/${h} includes \"${inc}\", which is no file of src/")
      endif()
      cmake_path(NORMAL_PATH rel)
      if(rel MATCHES "^emulator/" AND NOT rel IN_LIST from_emulator_public)
        message(FATAL_ERROR "public header src/${h} includes \"${inc}\": the emulator's internal headers "
                            "stay out of the SDK (its public header is emulator/VekUsbEmu.h)")
      endif()
      list(APPEND queue ${rel})
    endforeach()
  endwhile()
  list(SORT seen)
  set(abs)
  foreach(h IN LISTS seen)
    list(APPEND abs ${src}/${h})
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Copies the set into the SDK include folder of the build tree (a file is
# rewritten only when it changed) and removes files no longer in it.
function(vek_stage_public_headers headers)
  file(GLOB_RECURSE staged RELATIVE ${VEK_SDK_INCLUDE_DIR} ${VEK_SDK_INCLUDE_DIR}/*)
  foreach(f IN LISTS staged)
    if(NOT f IN_LIST headers)
      file(REMOVE ${VEK_SDK_INCLUDE_DIR}/${f})
    endif()
  endforeach()
  foreach(h IN LISTS headers)
    configure_file(${PROJECT_SOURCE_DIR}/src/${h} ${VEK_SDK_INCLUDE_DIR}/${h} COPYONLY)
  endforeach()
endfunction()

# One translation unit per public header (*.h; *.inc files are fragments that
# headers include), each including only that header,
# compiled with the project's warnings (errors) against the SDK include folder
# alone.
function(vek_add_public_header_check headers)
  set(dir ${CMAKE_BINARY_DIR}/sdk/header-check)
  set(tus)
  list(FILTER headers INCLUDE REGEX "\\.h$")
  foreach(h IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${h}" id)
    file(CONFIGURE OUTPUT ${dir}/${id}.cpp CONTENT "#include \"${h}\"\n" @ONLY)
    list(APPEND tus ${dir}/${id}.cpp)
  endforeach()
  file(GLOB old ${dir}/*.cpp)
  foreach(f IN LISTS old)
    if(NOT f IN_LIST tus)
      file(REMOVE ${f})
    endif()
  endforeach()
  add_library(vek_public_header_check OBJECT ${tus})
  target_include_directories(vek_public_header_check PRIVATE ${VEK_SDK_INCLUDE_DIR})
  target_compile_options(vek_public_header_check PRIVATE ${VEK_WARNINGS})
  set_target_properties(vek_public_header_check PROPERTIES CXX_STANDARD 20 CXX_EXTENSIONS OFF)
endfunction()

# vek_install_programs(<dir>): installs every executable target defined in the
# source folder <dir> or below it into the prefix's bin folder, finding the
# installed libraries through a relative run path.
function(vek_install_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
      install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    vek_install_programs(${d})
  endforeach()
endfunction()
