# Install rules and the package files of VekUsbNet (included last by the
# top-level CMakeLists.txt, once every target exists):
#   <prefix>/lib           libVekUsbNet.so, libVekUsbEmu.so (soname and version)
#   <prefix>/include/vekusb the public headers (cmake/VekSdk.cmake says which)
#   <prefix>/lib/cmake/VekUsbNet  VekUsbNetConfig.cmake and its version file:
#                          find_package(VekUsbNet) gives VekUsbNet::VekUsbNet
#                          and VekUsbNet::Emu
#   <prefix>/lib/pkgconfig vekusbnet.pc, vekusbemu.pc
#   <prefix>/bin           the tools and the examples
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/VekSdk.cmake)

set(VEK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vekusb)
set(VEK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VekUsbNet)

vek_collect_public_headers(VEK_PUBLIC_HEADERS)
vek_stage_public_headers("${VEK_PUBLIC_HEADERS}")
if(VEK_BUILD_TESTS)
  vek_add_public_header_check("${VEK_PUBLIC_HEADERS}")
endif()

# What a program that links the libraries gets: the public headers only, and
# C++20, which they need.
foreach(t VekUsbNet VekUsbEmu)
  target_include_directories(${t} INTERFACE $<BUILD_INTERFACE:${VEK_SDK_INCLUDE_DIR}>
                                            $<INSTALL_INTERFACE:${VEK_INSTALL_INCLUDEDIR}>)
  target_compile_features(${t} INTERFACE cxx_std_20)
endforeach()
set_target_properties(VekUsbEmu PROPERTIES EXPORT_NAME Emu INSTALL_RPATH "$ORIGIN")

install(TARGETS VekUsbNet VekUsbEmu EXPORT VekUsbNetTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(h IN LISTS VEK_PUBLIC_HEADERS)
  get_filename_component(d ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${h} DESTINATION ${VEK_INSTALL_INCLUDEDIR}/${d})
endforeach()

install(EXPORT VekUsbNetTargets NAMESPACE VekUsbNet:: DESTINATION ${VEK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VekUsbNetConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/sdk/VekUsbNetConfig.cmake
                              INSTALL_DESTINATION ${VEK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/VekUsbNetConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/VekUsbNetConfig.cmake ${CMAKE_BINARY_DIR}/sdk/VekUsbNetConfigVersion.cmake
        DESTINATION ${VEK_INSTALL_CMAKEDIR})

# pkg-config files that find their prefix from where they are installed, so
# `cmake --install --prefix P` gives files that are right under P.
file(RELATIVE_PATH VEK_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" VEK_PC_TO_PREFIX "${VEK_PC_TO_PREFIX}")
foreach(pc vekusbnet vekusbemu)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/sdk/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/sdk/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

vek_install_programs(${PROJECT_SOURCE_DIR}/tools)
vek_install_programs(${PROJECT_SOURCE_DIR}/examples)

# API documentation from the public headers' comments: `cmake --build build
# --target docs` writes build/docs/html when Doxygen (Debian package doxygen)
# is installed; neither the build nor the tests need it.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME VekUsbNet)
  set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
  set(DOXYGEN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/docs)
  set(DOXYGEN_STRIP_FROM_PATH ${VEK_SDK_INCLUDE_DIR})
  set(DOXYGEN_EXTRACT_ALL NO)
  set(DOXYGEN_RECURSIVE YES)
  set(DOXYGEN_FILE_PATTERNS *.h)
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
  # The filter family classes are made by macros; declarations without a
  # comment are named in the warnings.
  set(DOXYGEN_MACRO_EXPANSION YES)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
  set(DOXYGEN_DISTRIBUTE_GROUP_DOC YES)
  set(DOXYGEN_EXCLUDE_SYMBOLS "*::detail" "detail" "VEK_*")
  set(DOXYGEN_INCLUDE_PATH ${VEK_SDK_INCLUDE_DIR})
  # The object API and the emulator's public header; the native headers they
  # include are installed with them but documented in their own comments.
  doxygen_add_docs(docs ${VEK_SDK_INCLUDE_DIR}/api ${VEK_SDK_INCLUDE_DIR}/emulator/VekUsbEmu.h
                   ${PROJECT_SOURCE_DIR}/README.md COMMENT "API documentation of the public headers")
else()
  add_custom_target(docs COMMAND ${CMAKE_COMMAND} -E echo
                    "docs: Doxygen is not installed (apt-get install doxygen), no documentation built" VERBATIM)
endif()
