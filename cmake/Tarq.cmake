# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by every folder of the project.

# tarq_add_test(<name> SOURCES ... [LIBS ...] [GUI])
# One GoogleTest executable; its cases are discovered when ctest runs (not at build time, so a
# sanitized or Qt binary never runs during the build). GUI tests carry the label "gui" and are
# skipped when the Qt parts are not built.
function(tarq_add_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_GUI AND NOT TARQ_GUI)
    return()
  endif()
  # Every test program keeps its module locks in a folder of its own (tests/common/test_process.cpp).
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/common/test_process.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  if(NOT ARG_GUI)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(labels unit)
  if(ARG_GUI)
    set(labels gui)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # One variable only: the discovery keeps just the first entry of a list here. The FFT settings
    # every test runs with are set by tests/common/test_process.cpp.
    PROPERTIES LABELS "${labels}" TIMEOUT 600 ENVIRONMENT "TARQ_TEST_SCRATCH=${CMAKE_BINARY_DIR}/scratch")
endfunction()

# tarq_add_benchmark(<name> SOURCES ... [LIBS ...])
function(tarq_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# tarq_add_subdirs(): adds every immediate subfolder that has a CMakeLists.txt (tests/, bench/).
function(tarq_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST TARQ_SKIP)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tarq_export_only(<target> <version script>)
# A shared library exports what its version script names and nothing else. Visibility already hides
# our own internals; the script also keeps out what the compiler exports behind our backs (template
# instances of the standard library, resolvers of functions cloned per CPU).
function(tarq_export_only target script)
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${path}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${path})
endfunction()
