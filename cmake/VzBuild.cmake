# Common compile options and the two helpers every folder uses.

# Debug information of the test build: full by default; scripts/test.sh asks for line tables and
# function names only (-g1), which still give the sanitizers' reports their files and lines and
# compile and link the tree in much less time.
set(VZ_TEST_DEBUG_INFO "-g" CACHE STRING "Debug information flag of the test build")
set(CMAKE_CXX_FLAGS_TEST "-O1 ${VZ_TEST_DEBUG_INFO}")
set(CMAKE_C_FLAGS_TEST "-O1 ${VZ_TEST_DEBUG_INFO}")
set(CMAKE_EXE_LINKER_FLAGS_TEST "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

add_library(vz_options INTERFACE)
target_compile_options(vz_options INTERFACE -ffp-contract=off -Wall -Wextra -fno-strict-aliasing)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Catches class objects passed through "..." (the formatter reads texts as const char*).
  target_compile_options(vz_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wconditionally-supported>)
endif()
target_include_directories(vz_options INTERFACE ${PROJECT_SOURCE_DIR})
# Warnings are errors where CI builds (the test build with GCC); with another compiler or build
# type they stay warnings unless asked for, since a newer or different compiler warns about things
# nobody here has seen yet and must still build. The project's own flags come after
# CMAKE_CXX_FLAGS, so -Wno-error there could not undo a -Werror set here.
set(vz_ci_build OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Test" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(vz_ci_build ON)
endif()
option(VZ_WERROR "Treat compiler warnings as errors" ${vz_ci_build})
if(VZ_WERROR)
  target_compile_options(vz_options INTERFACE -Werror)
endif()
if(VZ_SANITIZE)
  target_compile_options(vz_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(vz_options INTERFACE -fsanitize=address,undefined)
  # clang's check of dynamic types needs the type data of every class it checks, which a lower
  # library takes from the engine's libraries above it (LDxfParser): the programs that link only
  # the lower ones would not link.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(vz_options INTERFACE -fno-sanitize=vptr)
  endif()
endif()
if(VZ_TSAN)
  target_compile_options(vz_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vz_options INTERFACE -fsanitize=thread)
endif()
# The test programs are large (the sanitizers' data of every check) and there are many of them:
# gold links them in half the time and CPU of the default linker. On by default in the test build
# with GCC, and asked for by scripts/test.sh for its release build of the tests (clang's sanitizer
# run-time makes gold warn, so the fuzz build keeps the default linker).
option(VZ_GOLD "Link with gold where the compiler can" ${vz_ci_build})
if(VZ_GOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold VZ_HAVE_GOLD)
  if(VZ_HAVE_GOLD)
    target_link_options(vz_options INTERFACE -fuse-ld=gold)
  endif()
endif()
find_package(Threads REQUIRED)
target_link_libraries(vz_options INTERFACE Threads::Threads)

# vz_exclude_below(<list> <folder>): removes from the list every file below folder. The folder's
# name is compared as it stands, never as a pattern: a checkout's path may hold any character
# (parentheses, '+', '.'), and a pattern built of it would match other files or none.
function(vz_exclude_below listVar folder)
  set(kept "")
  foreach(file IN LISTS ${listVar})
    string(FIND "${file}" "${folder}/" at)
    if(NOT at EQUAL 0)
      list(APPEND kept "${file}")
    endif()
  endforeach()
  set(${listVar} "${kept}" PARENT_SCOPE)
endfunction()

# vz_library(<target> DEPS <targets...>): a static library of every .cpp below this folder.
function(vz_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A subfolder with a CMakeLists.txt of its own is a library of its own.
  file(GLOB_RECURSE subLists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(subList ${subLists})
    get_filename_component(subDir ${subList} DIRECTORY)
    vz_exclude_below(srcs "${subDir}")
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC vz_options ${ARG_DEPS})
endfunction()

# vz_test_code(<target>): test code is compiled without optimisation, in every build type. The
# bodies of the tests expand into a lot of code (every EXPECT is a branch with its own message),
# and at -O1 under the sanitizers a test file took two to three times as long to compile; the
# libraries under test keep their build's optimisation (-O1 in the test build, -O2 in the release
# build, whose tests are there to catch what the optimiser changes in the libraries).
#
# Test files are compiled in batches of eight (a unity build): most of a test file's compile time
# went to parsing the test framework's and the standard library's headers (about 120,000 lines
# for a 400-line file), which a batch parses once. A batch's anonymous namespaces are one, so a
# helper of one file could bind to another file's helper of the same name with other argument
# types without a word: every test file keeps its helpers and tests in a namespace named after
# the file, inside its anonymous namespace (`namespace { namespace file_lpvstream_test {`). (Every
# type of an anonymous namespace of the batch is "from the main file", hence the warning switched
# off.)
function(vz_test_code target)
  vz_check_test_namespaces(${target})
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# vz_check_test_namespaces(<target>): a test file whose anonymous namespace does not hold the
# namespace named after the file stops the configuration (see vz_test_code).
function(vz_check_test_namespaces target)
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # Judged by the path inside the project: the checkout's own path may hold "/tests/".
    file(RELATIVE_PATH inProject "${PROJECT_SOURCE_DIR}" "${path}")
    if(NOT inProject MATCHES "^tests/" OR inProject MATCHES "^tests/support/"
       OR NOT inProject MATCHES "_test\\.cpp$" OR NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    get_filename_component(stem ${path} NAME_WE)
    string(MAKE_C_IDENTIFIER ${stem} stem)
    if(text MATCHES "\nnamespace {\n" AND NOT text MATCHES "\nnamespace {\nnamespace file_${stem} {\n")
      message(FATAL_ERROR "${path}: its helpers and tests belong in `namespace { namespace file_${stem} {` "
        "(test files are compiled in batches whose anonymous namespaces are one)")
    endif()
  endforeach()
endfunction()

# vz_window_code(<target>): in the test build a library of window code compiles its files in
# batches of eight, as the tests do: each of its files spent most of its time parsing Qt's headers.
# The program's own builds keep one object a file.
function(vz_window_code target)
  if(CMAKE_BUILD_TYPE STREQUAL "Test")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# vz_test_program(<target>): test programs are linked at a fixed address. ctest starts each test
# in a process of its own, and a position-independent test program spends about a quarter of its
# start-up resolving its 400,000 relative relocations (mostly the sanitizers' data of every check).
# (Not under ThreadSanitizer, whose run-time expects a position-independent program.) Each also
# carries the leak checker's list of what desktop libraries keep until the process ends, and the
# handlers that name the running test when the program dies (a brief shard names only failures).
function(vz_test_program target)
  if(CMAKE_BUILD_TYPE STREQUAL "Test" AND NOT VZ_TSAN)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp
    $<TARGET_OBJECTS:vz_crash_names>)
endfunction()

# vz_test(<target> DEPS <targets...> [SHARDS <n>]): one GoogleTest program of every .cpp below
# this folder (but for subfolders with a CMakeLists.txt of their own), registered as <n> shards.
function(vz_test target)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A subfolder with a CMakeLists.txt of its own is a test program of its own.
  file(GLOB_RECURSE subLists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(subList ${subLists})
    get_filename_component(subDir ${subList} DIRECTORY)
    vz_exclude_below(srcs "${subDir}")
  endforeach()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vz_test_support GTest::gmock GTest::gtest_main)
  vz_test_code(${target})
  vz_test_program(${target})
  vz_register_gtests(${target} SHARDS "${ARG_SHARDS}" ENVIRONMENT
    "VZ_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp;VEDIDOZ_DSP_DISCOVERY_ADDRESS=127.0.0.1")
endfunction()

# vz_register_gtests(<target> [SHARDS <n>] [ENVIRONMENT <variables...>] [LAUNCHER <command...>]):
# registers the GoogleTest program <target> with ctest as <n> shards (1 unless given), each a
# process running every n-th test (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX), named <target> or
# <target>.<i>of<n>. A process per test costs the sanitizers' start-up and leak check for each of
# well over a thousand tests, about as much as the tests themselves; a shard prints the name of
# every test that fails (GTEST_BRIEF: only those), so ctest's output still names it. Programs
# that take long get more shards, so that ctest runs them side by side. With VZ_TEST_EACH_CASE=ON
# every test is a ctest entry of its own (ctest -R picks single tests), as before.
# LAUNCHER: a command the program runs under (such as xvfb-run).
option(VZ_TEST_EACH_CASE "Register every GoogleTest test as a ctest test of its own" OFF)
function(vz_register_gtests target)
  cmake_parse_arguments(ARG "" "SHARDS" "ENVIRONMENT;LAUNCHER" ${ARGN})
  if(VZ_TEST_EACH_CASE AND NOT ARG_LAUNCHER)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    return()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    if(ARG_SHARDS EQUAL 1)
      set(name ${target})
    else()
      math(EXPR number "${index} + 1")
      set(name ${target}.${number}of${ARG_SHARDS})
    endif()
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "${ARG_ENVIRONMENT};GTEST_BRIEF=1;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# vz_write_link_closure(<target> <file>): writes every target and library that <target> links,
# followed through the link interfaces of the targets on the way, as a list into <file>. Call it
# deferred to the end of the top directory, so that every link of the target is known.
function(vz_write_link_closure target file)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo item)
    # $<LINK_ONLY:x> and the like name x.
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(TARGET "${item}")
      foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links "${item}" ${property})
        if(links)
          list(APPEND todo ${links})
        endif()
      endforeach()
    endif()
  endwhile()
  file(WRITE "${file}" "${seen}")
endfunction()
