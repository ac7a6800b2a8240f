include(GNUInstallDirs)

# vek_example(<target> <source>...)
# An example program: built as a user's program is (it links VekUsbNet::Emu
# and sees only the public headers of the SDK), written to build/examples/,
# installed into the prefix's bin folder by the examples' install rule.
function(vek_example target)
  add_executable(${target} ${ARGN})
  target_compile_options(${target} PRIVATE ${VEK_WARNINGS})
  target_link_libraries(${target} PRIVATE VekUsbNet::Emu)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/examples)
endfunction()

# vek_example_test(<test name> <target> [ARGS arg...] [EXPECT regex...]
#                  [REJECT regex...] [QUIET_STDERR] [STDERR regex...]
#                  [ENV NAME=value...] [EXIT status] [TIMEOUT seconds])
# Runs a program (with the tests) and passes when it exits 0 (or EXIT), its standard
# output matches every EXPECT and no REJECT expression, its standard error
# matches every STDERR expression, and with QUIET_STDERR standard error stays
# empty. On failure both outputs are shown.
function(vek_example_test name target)
  if(NOT VEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QUIET_STDERR" "TIMEOUT;EXIT" "ARGS;EXPECT;REJECT;STDERR;ENV" ${ARGN})
  set(spec "")
  foreach(list ARGS EXPECT REJECT STDERR)
    string(APPEND spec "set(${list})\n")
    foreach(v IN LISTS ARG_${list})
      # A newline right after the opening bracket is dropped, so a value
      # that begins with one keeps it.
      string(APPEND spec "list(APPEND ${list} [==[\n${v}]==])\n")
    endforeach()
  endforeach()
  if(NOT ARG_EXIT)
    set(ARG_EXIT 0)
  endif()
  string(APPEND spec "set(EXIT ${ARG_EXIT})\n")
  if(ARG_QUIET_STDERR)
    string(APPEND spec "set(QUIET_STDERR ON)\n")
  endif()
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(file ${CMAKE_BINARY_DIR}/example-tests/${id}.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${spec}" @ONLY)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DSPEC=${file}
                   -P ${PROJECT_SOURCE_DIR}/cmake/RunProgram.cmake)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS example)
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()
