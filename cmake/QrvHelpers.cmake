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

# Every link item that could name a target must name one: a library target
# that is missing (a layer, a test helper) is a configure error, not a test
# binary, benchmark or fuzz target left out without a word or a link error
# later.
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)

# qrv_check_sources_built(<dir> <glob> [EXCLUDE <regex>])
# Fails the configure step when a source file under <dir> matching <glob>
# belongs to no target of the calling directory: a test, benchmark or fuzz
# target whose source is there but whose target is not made.
function(qrv_check_sources_built dir glob)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE present CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/${glob})
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(built)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH path ${dir} ${path})
      list(APPEND built ${path})
    endforeach()
  endforeach()
  set(missing)
  foreach(file IN LISTS present)
    if(ARG_EXCLUDE AND file MATCHES "${ARG_EXCLUDE}")
      continue()
    endif()
    if(NOT file IN_LIST built)
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "sources under ${dir} that no target builds: ${missing}")
  endif()
endfunction()

# qrv_add_test(<name> [PER_CASE] SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest binary and registers its tests with CTest. Test
# binaries run from the build directory; tests find shared test data through
# the QRV_SOURCE_DIR environment variable.
#
# By default every test case is a CTest test of its own (ctest -R picks
# single cases). With QRV_TEST_SHARDS the binary is instead registered as a
# few shards, each running its share of the cases in one process: a
# sanitizer-built process spends a second or more starting and checking for
# leaks at exit, which one process per case pays some two thousand times. The
# shard count follows the number of test macros in the sources (about one
# shard per dozen), so that the long binaries spread over every core.
# PER_CASE keeps one process per case for a binary whose cases change
# process-wide settings they cannot undo (proxies, listening flags).
#
# With QRV_UNITY_TESTS the sources of a test binary are compiled a few at a
# time as one unit: at the test build's settings most of a test file's
# compile is parsing the project's headers and emitting the same inline code
# again, which a unit of eight files does once (a quarter of the CPU time of
# compiling them one by one). Test files therefore give their file-local
# helpers names of their own; the few compiled alone are listed in
# QRV_UNITY_ALONE (src/test/CMakeLists.txt).
option(QRV_TEST_SHARDS "Register each test binary as a few shards instead of one CTest test per case" OFF)
option(QRV_UNITY_TESTS "Compile each test binary's sources a few files to a unit" OFF)

# With QRV_UNITY_LIBS the libraries and programs are compiled eight source
# files to a unit as well (the test build: its unoptimised, instrumented
# compile is mostly the same headers parsed again and the same inline code
# emitted again). The release build compiles file by file, as users build
# it. Library files keep their file-local helpers' names distinct within
# their library for this; a file that cannot share a unit is marked
# SKIP_UNITY_BUILD_INCLUSION where its target is made.
option(QRV_UNITY_LIBS "Compile the libraries' and programs' sources a few files to a unit" OFF)
if(QRV_UNITY_LIBS)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# qrv_unity_areas(<target> AREA <files...> [AREA <files...>]...): with
# QRV_UNITY_LIBS, the target's units are made within each area, eight files
# at most to a unit, instead of in source order. For a library whose areas
# programs and test binaries link apart: a unit is one archive member, and
# a member that mixed areas would bring every area it holds into a binary
# that needs one (and the symbols they need, which only some programs
# define). Files not named are compiled alone.
function(qrv_unity_areas target)
  if(NOT QRV_UNITY_LIBS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(area 0)
  set(count 0)
  foreach(item IN LISTS ARGN)
    if(item STREQUAL "AREA")
      math(EXPR area "${area} + 1")
      set(count 0)
      continue()
    endif()
    math(EXPR unit "${count} / 8")
    set_source_files_properties(${item} PROPERTIES UNITY_GROUP "${target}_${area}_${unit}")
    math(EXPR count "${count} + 1")
  endforeach()
endfunction()

# qrv_unity_build(<target>): with QRV_UNITY_TESTS, compiles the target's
# sources eight to a unit (test binaries and the benchmark program).
function(qrv_unity_build target)
  if(QRV_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# CTest's slots (ctest -j <slots>). A test that keeps a core busy (a unit-test
# shard or case, a benchmark or fuzz run, an end-to-end script against the
# sanitized programs) takes QRV_TEST_SLOTS_PER_CORE of them (PROCESSORS); an
# end-to-end script against the optimised programs, which mostly waits for
# its nodes, takes one. contrib/test.sh sets 2 and runs CTest with twice as
# many slots as cores: two such scripts share a core that one left half idle,
# while the busy tests still run one a core.
set(QRV_TEST_SLOTS_PER_CORE 1 CACHE STRING
    "CTest slots a core counts for (ctest -j <cores times this>); a test that keeps a core busy takes this many")

# CTest starts the tests of a parallel run in order of their COST, highest
# first; without a record of an earlier run (a fresh clone) each would cost
# nothing and they would start in the order they are defined, the longest
# end-to-end scripts last, where one core waits out the last script alone.
# test/costs.txt holds the seconds the longer tests took in a cold run of CI
# on two cores; qrv_apply_test_costs() gives each test of the calling
# directory that it names that cost. A test it does not name keeps the
# default of its kind: 5 for an end-to-end script against the release build
# (one not named took less), so that the short scripts, which mostly wait,
# start among the unit-test shards, which keep a core busy, and use what
# those leave idle; 30 for one against the sanitized programs; none for a
# unit test case, the shortest.
file(STRINGS ${PROJECT_SOURCE_DIR}/test/costs.txt QRV_TEST_COSTS REGEX "^[^#]")
function(qrv_apply_test_costs)
  foreach(line IN LISTS QRV_TEST_COSTS)
    if(NOT line MATCHES "^([^ ]+) +([0-9]+)$")
      message(FATAL_ERROR "test/costs.txt: not a test and its seconds: ${line}")
    endif()
    if(TEST "${CMAKE_MATCH_1}")
      set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
    endif()
  endforeach()
endfunction()

# The unit tests scale their wall-clock bounds by QRV_TIMEOUT_FACTOR
# (src/test/util/timeout.h): a sanitizer build runs several times slower.
if(QRV_SANITIZE)
  set(QRV_UNIT_TIMEOUT_FACTOR 4)
else()
  set(QRV_UNIT_TIMEOUT_FACTOR 1)
endif()

function(qrv_add_test name)
  cmake_parse_arguments(ARG "PER_CASE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qrv_unity_build(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(ARG_PER_CASE OR NOT QRV_TEST_SHARDS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      # Listing a sanitizer-built binary's tests takes seconds on a loaded
      # machine; the default five would fail the run before a test starts.
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QRV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QRV_TIMEOUT_FACTOR=${QRV_UNIT_TIMEOUT_FACTOR}"
                 LABELS unit PROCESSORS ${QRV_TEST_SLOTS_PER_CORE})
    return()
  endif()

  set(cases 0)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "\\.cpp$")
      file(STRINGS ${path} macros REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH macros count)
      math(EXPR cases "${cases} + ${count}")
    endif()
  endforeach()
  math(EXPR shards "(${cases} + 11) / 12")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}/${index} COMMAND ${name} --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}/${index} PROPERTIES
      ENVIRONMENT "QRV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QRV_TIMEOUT_FACTOR=${QRV_UNIT_TIMEOUT_FACTOR};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      LABELS unit
      PROCESSORS ${QRV_TEST_SLOTS_PER_CORE})
  endforeach()
endfunction()

# qrv_add_layer(<name> SOURCES <files...> LIBS <targets...>)
# One static library of a layer.
function(qrv_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qrv_add_layer(${name}): no sources")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# qrv_keep_optimised(<target>)
# The sanitizer test build compiles without optimisation, which halves its
# compile time; the arithmetic that dominates the tests' run time (hashes,
# ciphers, the curve layer) stays optimised there.
function(qrv_keep_optimised target)
  if(QRV_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()
