# Build helpers shared by every layer.

# Use ccache when it is installed. The base directory makes paths inside the
# source tree relative, so a checkout in another folder (CI) reuses the cache
# that a developer's build filled.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# qrv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest binary and registers its tests with CTest. Test
# binaries run from the build directory; tests find shared test data through
# the QRV_SOURCE_DIR environment variable.
function(qrv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing a sanitizer-built binary's tests takes seconds on a loaded
    # machine; the default five would fail the run before a test starts.
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QRV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               LABELS unit)
endfunction()

# qrv_add_layer(<name> SOURCES <files...> LIBS <targets...>)
# One static library of a layer. A layer whose sources have not been written
# yet gets no target, so the layers above it and their tests skip it.
function(qrv_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()
