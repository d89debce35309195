# pgm_add_layer(<name> [DEPS <libs...>])
# Builds the platform layer in the current folder (a shared library, so every
# deliverable and test sees one copy of its state): every *.cpp beside this
# CMakeLists.txt, headers under include/, tests under tests/ as <name>_tests.
function(pgm_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_src)
    add_library(${name} SHARED ${_src})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(PGM_BUILD_TESTS AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    pgm_add_test_dir("${CMAKE_CURRENT_SOURCE_DIR}/tests" ${name}_tests ${name})
  endif()
  pgm_add_fuzz_dir("${CMAKE_CURRENT_SOURCE_DIR}/fuzz" ${name})
endfunction()

# pgm_library_pch(<target>)
# The standard headers that almost every source of a large library reads,
# compiled once for the library.
function(pgm_library_pch target)
  target_precompile_headers(${target} PRIVATE <algorithm> <cstdint> <cstring> <functional> <map> <memory> <set>
                            <sstream> <string> <vector>)
endfunction()

# pgm_test_compile_options(<target>)
# The compile options of every test program (and of their shared
# precompiled header, which needs the same ones).
function(pgm_test_compile_options target)
  # The sanitized test build optimises the libraries; the test code itself
  # compiles faster unoptimised and loses nothing by it.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  # Tests assign objects to themselves on purpose (the copy's self-assignment).
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-self-assign-overloaded>)
  # Only the libraries and the fuzz targets need the fuzzer's coverage; the
  # test code compiles faster without it and stays under ASan and UBSan.
  if(PGM_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# pgm_add_test_pch()
# The precompiled header that every test program reuses: a small program of
# its own, so that the header carries no program's definitions.
function(pgm_add_test_pch)
  set(_anchor "${CMAKE_BINARY_DIR}/pgm_test_pch.cpp")
  file(WRITE "${_anchor}.in" "int main() { return 0; }\n")
  configure_file("${_anchor}.in" "${_anchor}" COPYONLY)
  add_executable(pgm_test_pch "${_anchor}")
  target_link_libraries(pgm_test_pch PRIVATE GTest::gtest)
  pgm_test_compile_options(pgm_test_pch)
  target_precompile_headers(pgm_test_pch PRIVATE <gtest/gtest.h> <string> <vector> <memory> <map> <functional>)
endfunction()

# pgm_add_test_dir(<dir> <target> <libs...>)
# One test executable from every *.cpp in <dir>, registered with CTest.
function(pgm_add_test_dir dir target)
  if(NOT PGM_BUILD_TESTS)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT _src)
    return()
  endif()
  add_executable(${target} ${_src})
  target_link_libraries(${target} PRIVATE ${ARGN} pgm_test_support GTest::gtest GTest::gtest_main)
  pgm_test_compile_options(${target})
  # GoogleTest and the standard headers every test reads, compiled once for
  # all test programs (they share these compile options).
  target_precompile_headers(${target} REUSE_FROM pgm_test_pch)
  # Tests read the build tree's device database.
  add_dependencies(${target} devdb_data)
  target_compile_definitions(${target} PRIVATE
    PGM_TEST_SOURCE_DIR="${dir}"
    PGM_SOURCE_DATA_DIR="${PGM_SOURCE_DATA_DIR}"
    PGM_BUILT_DEVDB_DIR="${PGM_BUILT_DEVDB_DIR}")
  set(_env "BRENMOR_TEST=1;BRENMOR_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config")
  if(PGM_TEST_SHARDS GREATER 0)
    # Each program runs as a few shards instead of one process per test: the
    # sanitized programs take most of a second to start, which outweighs
    # almost every single test.
    math(EXPR _last "${PGM_TEST_SHARDS} - 1")
    foreach(_i RANGE ${_last})
      add_test(NAME ${target}.shard${_i} COMMAND ${target} WORKING_DIRECTORY "${dir}")
      set_tests_properties(${target}.shard${_i} PROPERTIES ENVIRONMENT
        "${_env};GTEST_TOTAL_SHARDS=${PGM_TEST_SHARDS};GTEST_SHARD_INDEX=${_i}")
    endforeach()
  else()
    gtest_discover_tests(${target} WORKING_DIRECTORY "${dir}" DISCOVERY_TIMEOUT 60 TEST_PREFIX "${target}."
                         PROPERTIES ENVIRONMENT "${_env}")
  endif()
endfunction()

# pgm_add_fuzz_dir(<dir> <libs...>)
# With PGM_FUZZ: one libFuzzer target from every <name>_fuzz.cpp in <dir>
# (the executable is called <name>_fuzz). A seeds.cpp beside them is a plain
# program that writes the seed corpus of every target of the folder into
# <build>/fuzz/seeds/<target>/; the build runs it (target fuzz_seeds).
function(pgm_add_fuzz_dir dir)
  if(NOT PGM_FUZZ)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*_fuzz.cpp")
  list(SORT _src)
  set(_seed_dirs)
  foreach(_s IN LISTS _src)
    get_filename_component(_t "${_s}" NAME_WE)
    list(APPEND _seed_dirs "${CMAKE_BINARY_DIR}/fuzz/seeds/${_t}")
    add_executable(${_t} "${_s}")
    target_link_libraries(${_t} PRIVATE ${ARGN} pgm_fuzz_support)
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${_t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz/bin")
    add_dependencies(fuzz_targets ${_t})
    set_property(GLOBAL APPEND PROPERTY PGM_FUZZ_TARGETS ${_t})
  endforeach()
  if(EXISTS "${dir}/seeds.cpp")
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${dir}")
    string(REGEX REPLACE "[/]" "_" _seeds "${_rel}")
    set(_seeds "${_seeds}_seeds")
    add_executable(${_seeds} "${dir}/seeds.cpp")
    target_link_libraries(${_seeds} PRIVATE ${ARGN} pgm_fuzz_support)
    target_compile_definitions(${_seeds} PRIVATE
      PGM_SOURCE_DATA_DIR="${PGM_SOURCE_DATA_DIR}"
      PGM_BUILT_DEVDB_DIR="${PGM_BUILT_DEVDB_DIR}")
    set(_stamp "${CMAKE_BINARY_DIR}/fuzz/seeds/${_seeds}.stamp")
    add_custom_command(OUTPUT "${_stamp}"
      COMMAND "${CMAKE_COMMAND}" -E rm -rf ${_seed_dirs}
      COMMAND "${CMAKE_COMMAND}" -E env "BRENMOR_DEVDB_DIR=${PGM_BUILT_DEVDB_DIR}"
              "BRENMOR_CONFIG_DIR=${CMAKE_BINARY_DIR}/fuzz/config" "ASAN_OPTIONS=detect_leaks=0"
              $<TARGET_FILE:${_seeds}> "${CMAKE_BINARY_DIR}/fuzz/seeds"
      COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
      DEPENDS ${_seeds} devdb_data
      COMMENT "Seed corpus of ${_rel}" VERBATIM)
    add_custom_target(${_seeds}_run DEPENDS "${_stamp}")
    add_dependencies(fuzz_seeds ${_seeds}_run)
  endif()
endfunction()
