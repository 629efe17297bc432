# Builds the modules that cmake/modules.txt lists, for the main build and the fuzz build alike.
#
#   s3timer_modules(NAME...)   adds the named modules and every module they use, once each, as
#                              s3timer_<module>; with BUILD_TESTING on, also <module>_tests for
#                              each module that has unit tests (ctest label "unit"), linked with
#                              s3timer_test_support
#   s3timer_version_header(TARGET VERSION)
#                              gives TARGET alone the header s3timer_version.h, which defines
#                              S3TIMER_VERSION as the string VERSION
#
# The caller includes cmake/dependencies.cmake first (the "links" column names its targets) and,
# for the tests, GoogleTest and include(GoogleTest).

set(S3TIMER_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH S3TIMER_ROOT)

# One variable pair per module: S3TIMER_USES_<module> and S3TIMER_LINKS_<module>; and the
# modules in their order, each after all it uses.
set(S3TIMER_MODULES)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/modules.txt lines REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/modules.txt)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([a-z_]+) *\\|([a-z_ ]*)\\|(.*)$")
    message(FATAL_ERROR "modules.txt: cannot read the line \"${line}\"")
  endif()
  set(module ${CMAKE_MATCH_1})
  separate_arguments(uses UNIX_COMMAND "${CMAKE_MATCH_2}")
  separate_arguments(links UNIX_COMMAND "${CMAKE_MATCH_3}")
  foreach(used IN LISTS uses)
    if(NOT used IN_LIST S3TIMER_MODULES)
      message(FATAL_ERROR "modules.txt: ${module} uses ${used}, which is not listed above it")
    endif()
  endforeach()
  set(S3TIMER_USES_${module} ${uses})
  set(S3TIMER_LINKS_${module} ${links})
  list(APPEND S3TIMER_MODULES ${module})
endforeach()

# Test seams. What a module's tests (and the fuzz targets) need beyond its headers lives in a
# header beside its sources named <file>_test_support.h, after the file it serves, in the
# namespace test_support inside the module's (s3timer::transport::test_support; never "testing",
# which would hide GoogleTest's ::testing there). Helpers for tests across modules (scripted
# servers, relays, runs of the binary) live in tests/support/, in s3timer::test_support. A
# production class opens its internals to tests only to a friend class <Class>TestPeer, which
# the test-support header defines, and that friend declaration is the one mention of a test in
# the product: no production source includes a test-support header or compiles code for a test
# type (a templated read a test's own byte source uses is instantiated on the test's side), and
# an internal function a test holds against another is declared in the module's own header.
# Every test binary links the one target
# s3timer_test_support for what those headers need beyond their module, whose include path
# already reaches them.
if(BUILD_TESTING AND NOT TARGET s3timer_test_support)
  add_library(s3timer_test_support INTERFACE)
  target_link_libraries(s3timer_test_support INTERFACE GTest::gmock GTest::gtest)
endif()

function(s3timer_modules)
  foreach(module IN LISTS ARGN)
    if(NOT module IN_LIST S3TIMER_MODULES)
      message(FATAL_ERROR "s3timer_modules: no module ${module} in modules.txt")
    endif()
    if(TARGET s3timer_${module})
      continue()
    endif()
    s3timer_modules(${S3TIMER_USES_${module}})

    set(folder ${S3TIMER_ROOT}/src/${module})
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    set(tests ${sources})
    list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
    add_library(s3timer_${module} STATIC ${sources})
    target_include_directories(s3timer_${module} PUBLIC ${S3TIMER_ROOT}/src)
    # The highest first, as a static link wants them.
    set(uses ${S3TIMER_USES_${module}})
    list(REVERSE uses)
    list(TRANSFORM uses PREPEND s3timer_)
    target_link_libraries(s3timer_${module} PUBLIC ${uses} ${S3TIMER_LINKS_${module}})

    if(BUILD_TESTING AND tests)
      add_executable(${module}_tests ${tests})
      target_link_libraries(${module}_tests PRIVATE s3timer_${module} s3timer_test_support
                                                    GTest::gtest_main)
      gtest_discover_tests(${module}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()

function(s3timer_version_header target version)
  set(S3TIMER_VERSION_STRING ${version})
  set(dir ${CMAKE_BINARY_DIR}/version)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/s3timer_version.h.in
                 ${dir}/s3timer_version.h @ONLY)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
