# pgm_add_layer(<name> [OWN_LIBRARY] [DEPS <libs...>])
# Builds the platform layer in the current folder: every *.cpp beside this
# CMakeLists.txt, headers under include/, tests under tests/ as <name>_tests.
# The code of every layer joins one shared library, pgm_platform (a program
# loads one object for all the layers, and each layer's state stays single:
# no layer's code is linked twice). OWN_LIBRARY keeps the layer a shared
# library of its own: one that programs load by name, or whose outside
# libraries (Qt, Tcl) only the window programs need.
# Targets: <name>, what users link (the headers, the outside libraries and
# the library holding the code); <name>_api, the headers and outside
# libraries alone (the compiles of other layers); for a pooled layer
# <name>_obj, the compile of its sources (unity batches, definitions and
# private includes go there). A dependency on another layer names it.
function(pgm_add_layer name)
  cmake_parse_arguments(ARG "OWN_LIBRARY" "" "DEPS" ${ARGN})
  set(_api_deps)
  foreach(_d IN LISTS ARG_DEPS)
    if(_d IN_LIST PGM_PLATFORM_LAYERS)
      list(APPEND _api_deps ${_d}_api)
    else()
      list(APPEND _api_deps ${_d})
    endif()
  endforeach()
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_src AND ARG_OWN_LIBRARY)
    add_library(${name} SHARED ${_src})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    add_library(${name}_api INTERFACE)
    target_link_libraries(${name}_api INTERFACE ${name})
  else()
    add_library(${name}_api INTERFACE)
    target_include_directories(${name}_api INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name}_api INTERFACE ${_api_deps})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${name}_api ${ARG_DEPS})
    if(_src)
      add_library(${name}_obj OBJECT ${_src})
      target_link_libraries(${name}_obj PRIVATE ${name}_api)
      pgm_add_platform_code(${name}_obj)
      target_link_libraries(${name} INTERFACE pgm_platform)
    endif()
  endif()
  if(PGM_BUILD_TESTS AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    pgm_add_test_dir("${CMAKE_CURRENT_SOURCE_DIR}/tests" ${name}_tests ${name})
  endif()
  pgm_add_fuzz_dir("${CMAKE_CURRENT_SOURCE_DIR}/fuzz" ${name})
endfunction()

# pgm_begin_platform()
# Before the layers: the one shared library that holds the code of the
# pooled platform layers (pgm_add_layer, pgm_add_platform_code).
# It lies in PGM_LIBRARY_DIR with the XML reader module that it loads.
function(pgm_begin_platform)
  add_library(pgm_platform SHARED)
  set_target_properties(pgm_platform PROPERTIES LINKER_LANGUAGE CXX LIBRARY_OUTPUT_DIRECTORY "${PGM_LIBRARY_DIR}")
endfunction()

# pgm_add_platform_code(<object library>)
# The compiled sources of a layer (or of an area of one) join pgm_platform,
# with the outside libraries they link.
function(pgm_add_platform_code objects)
  target_link_libraries(pgm_platform PRIVATE ${objects})
endfunction()

# pgm_collect_targets(<dir> <type> <out-var>)
# Every target of the given type (EXECUTABLE, SHARED_LIBRARY, ...) that the
# folder or one below it builds.
function(pgm_collect_targets dir type out)
  set(_found)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "${type}")
      list(APPEND _found ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    pgm_collect_targets("${_d}" ${type} _more)
    list(APPEND _found ${_more})
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# pgm_library_pch(<target> [<header>...])
# The standard headers that almost every source of a large library reads,
# compiled once for the library.
# Further headers (quoted: [["name.h"]]) join it: the project headers that
# most of the library's sources read.
function(pgm_library_pch target)
  target_precompile_headers(${target} PRIVATE <algorithm> <cstdint> <cstring> <functional> <map> <memory> <set>
                            <sstream> <string> <vector> ${ARGN})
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
  # The test code is checked by AddressSanitizer; the undefined-behaviour
  # checks stay on the libraries and programs it drives (their runtime is
  # linked into every test program), which saves a fifth of the test code's
  # compile time.
  if(PGM_FUZZ OR PGM_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=undefined>)
  endif()
endfunction()

# pgm_unity_batches(<target> [<batch size>])
# The sources of a program or library compile together in batches (a unity
# build; eight sources a batch unless given): each batch parses the
# project's headers and instantiates the templates of GoogleTest and the
# standard library once instead of once per file. A source whose file-local
# names (anonymous namespace, static) clash with another's of the same
# target compiles alone: list it in cmake/pgm_unity_skip.cmake. A library
# joins only where no two of its sources define file-local functions of one
# name, so that no call finds a neighbour's overload instead of its own.
# The batches are sources of the build folder that include the target's
# sources by paths relative to themselves (CMake's own unity files name them
# by absolute paths): a batch then reads the same in every checkout of the
# project, and a compiler cache shared by checkouts serves it.
function(pgm_unity_batches target)
  set(_size 8)
  if(ARGC GREATER 1)
    set(_size ${ARGV1})
  endif()
  get_target_property(_src ${target} SOURCES)
  get_target_property(_src_dir ${target} SOURCE_DIR)
  get_target_property(_bin_dir ${target} BINARY_DIR)
  set(_dir "${_bin_dir}/${target}_unity")
  set(_batch)
  set(_n 0)
  foreach(_s IN LISTS _src)
    if(NOT _s MATCHES "[.](cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(_abs "${_s}" ABSOLUTE BASE_DIR "${_src_dir}")
    get_source_file_property(_skip "${_abs}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    pgm_unity_skipped("${_abs}" _alone)
    if(_skip OR _alone)
      continue()
    endif()
    list(APPEND _batch "${_abs}")
    list(LENGTH _batch _len)
    if(_len EQUAL _size)
      pgm_unity_write_batch(${target} "${_dir}/unity_${_n}.cpp" ${_batch})
      math(EXPR _n "${_n} + 1")
      set(_batch)
    endif()
  endforeach()
  list(LENGTH _batch _len)
  if(_len GREATER 1)
    pgm_unity_write_batch(${target} "${_dir}/unity_${_n}.cpp" ${_batch})
  endif()
endfunction()

# pgm_unity_write_batch(<target> <batch file> <sources...>)
# One batch of pgm_unity_batches: the file including the sources, compiled
# by the target in their place.
function(pgm_unity_write_batch target file)
  get_filename_component(_dir "${file}" DIRECTORY)
  set(_text "// Generated by the build: sources of ${target} compiled together.\n")
  foreach(_s IN LISTS ARGN)
    file(RELATIVE_PATH _rel "${_dir}" "${_s}")
    string(APPEND _text "#include \"${_rel}\"\n")
  endforeach()
  file(WRITE "${file}.in" "${_text}")
  configure_file("${file}.in" "${file}" COPYONLY)
  target_sources(${target} PRIVATE "${file}")
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# pgm_unity_skipped(<absolute source> <out-var>)
# Whether the source is listed in cmake/pgm_unity_skip.cmake (compiles alone).
function(pgm_unity_skipped source out_var)
  get_property(_skip GLOBAL PROPERTY PGM_UNITY_SKIP)
  file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${source}")
  if(_rel IN_LIST _skip)
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# pgm_add_test_pch(<name> [LIBRARIES <lib>...] [HEADERS <header>...])
# A precompiled header that test programs reuse (pgm_test_pch_from): GoogleTest,
# the standard headers every test reads and the given headers, made by a
# small program of its own, so that the header carries no test program's
# definitions. The libraries give their include folders and options.
function(pgm_add_test_pch name)
  cmake_parse_arguments(PARSE_ARGV 1 _pch "" "" "LIBRARIES;HEADERS")
  set(_anchor "${CMAKE_BINARY_DIR}/${name}.cpp")
  file(WRITE "${_anchor}.in" "int main() { return 0; }\n")
  configure_file("${_anchor}.in" "${_anchor}" COPYONLY)
  add_executable(${name} "${_anchor}")
  target_link_libraries(${name} PRIVATE ${_pch_LIBRARIES} pgm_test_support GTest::gtest)
  pgm_test_compile_options(${name})
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <string> <vector> <memory> <map> <functional>
                            ${_pch_HEADERS})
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
  pgm_unity_batches(${target})
  # GoogleTest and the standard headers every test reads, compiled once for
  # all test programs of the same compile options (pgm_test_pch); programs
  # of other options reuse a header of their own (pgm_test_pch_from).
  get_property(_pch_from GLOBAL PROPERTY PGM_TEST_PCH_FROM_${target})
  if(NOT _pch_from)
    set(_pch_from pgm_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_pch_from})
  # Tests read the build tree's device database. With Ninja only the link
  # waits for it (the phony target devdb_data), so the test sources compile
  # while the database is built.
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_BINARY_DIR}/devdb_data")
  else()
    add_dependencies(${target} devdb_data)
  endif()
  pgm_path_definitions(${target} PGM_TEST_SOURCE_DIR "${dir}" PGM_SOURCE_DATA_DIR "${PGM_SOURCE_DATA_DIR}"
    PGM_BUILT_DEVDB_DIR "${PGM_BUILT_DEVDB_DIR}" PGM_SAMPLE_DIR "${PGM_SAMPLE_DIR}")
  # Each test program (each shard) keeps its settings and the simulated
  # devices' state (flash contents, fuses) in a configuration folder of its
  # own, so that programs running side by side never see each other's state.
  set(_config "${CMAKE_BINARY_DIR}/test-config/${target}")
  set(_env "BRENMOR_TEST=1;BRENMOR_CONFIG_DIR=${_config}")
  if(PGM_TEST_SHARDS GREATER 0)
    # Each program runs as a few shards instead of one process per test: the
    # sanitized programs take most of a second to start, which outweighs
    # almost every single test. A program of fewer files gets fewer shards,
    # and the larger programs start first (COST) so that no long shard is
    # left running alone at the end of a run.
    list(LENGTH _src _files)
    get_property(_cost GLOBAL PROPERTY PGM_TEST_COST_${target})
    if(NOT _cost)
      set(_cost ${_files})
    endif()
    set(_shards ${PGM_TEST_SHARDS})
    get_property(_own_shards GLOBAL PROPERTY PGM_TEST_SHARDS_${target})
    if(_own_shards)
      set(_shards ${_own_shards})
    endif()
    if(_files LESS _shards)
      set(_shards ${_files})
    endif()
    math(EXPR _last "${_shards} - 1")
    foreach(_i RANGE ${_last})
      add_test(NAME ${target}.shard${_i} COMMAND ${target} WORKING_DIRECTORY "${dir}")
      set_tests_properties(${target}.shard${_i} PROPERTIES COST ${_cost} ENVIRONMENT
        "BRENMOR_TEST=1;BRENMOR_CONFIG_DIR=${_config}.shard${_i};GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
      pgm_test_timeout(${target}.shard${_i} 600)
    endforeach()
  else()
    math(EXPR _discovery "60 * ${PGM_TIMEOUT_SCALE}")
    math(EXPR _limit "300 * ${PGM_TIMEOUT_SCALE}")
    gtest_discover_tests(${target} WORKING_DIRECTORY "${dir}" DISCOVERY_TIMEOUT ${_discovery} TEST_PREFIX "${target}."
                         PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${_limit})
  endif()
endfunction()

# pgm_test_timeout(<test> <seconds>)
# The test's time limit: its seconds on an idle 2-core machine with room to
# spare, times PGM_TIMEOUT_SCALE (a loaded machine runs every test slower;
# no test may fail only because the machine is busy).
function(pgm_test_timeout test seconds)
  math(EXPR _limit "${seconds} * ${PGM_TIMEOUT_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${_limit})
endfunction()

# pgm_test_cost(<target> <seconds>)
# Before the folders: a test program that runs much longer than its number
# of files suggests (its longest shard's seconds on 2 cores). Its shards get
# that cost and so start before the others (CTest runs the costlier tests
# first), instead of being left running alone at the end of a run.
function(pgm_test_cost target seconds)
  set_property(GLOBAL PROPERTY PGM_TEST_COST_${target} ${seconds})
endfunction()

# pgm_test_shards(<target> <count>)
# Before the folders: a program of a few long tests runs as more shards than
# the others, so that its long tests do not all fall into one shard.
function(pgm_test_shards target count)
  set_property(GLOBAL PROPERTY PGM_TEST_SHARDS_${target} ${count})
endfunction()

# pgm_test_pch_from(<target> <from>)
# The test program <target> (of pgm_add_test_dir) reuses the header of
# pgm_add_test_pch(<from>), whose libraries give it the same compile options.
function(pgm_test_pch_from target from)
  set_property(GLOBAL PROPERTY PGM_TEST_PCH_FROM_${target} ${from})
endfunction()

# pgm_fuzz_wrapper(<source> <name> <out-var> "<macro> <replacement>"...)
# Writes <build>/fuzz/<name>, a source that includes <source> with the given
# names replaced, and sets <out-var> to its path. The names are undefined
# again after it, so that the next source of a unity batch starts clean.
function(pgm_fuzz_wrapper source name out_var)
  set(_path "${CMAKE_BINARY_DIR}/fuzz/${name}")
  # The source by a path relative to the wrapper, the same in every checkout
  # (see pgm_unity_batches).
  get_filename_component(_path_dir "${_path}" DIRECTORY)
  file(RELATIVE_PATH _rel "${_path_dir}" "${source}")
  file(RELATIVE_PATH _from_root "${CMAKE_SOURCE_DIR}" "${source}")
  set(_text "// Generated by the build from ${_from_root}.\n")
  foreach(_m IN LISTS ARGN)
    string(APPEND _text "#define ${_m}\n")
  endforeach()
  string(APPEND _text "#include \"${_rel}\"\n")
  foreach(_m IN LISTS ARGN)
    string(REGEX REPLACE " .*" "" _m "${_m}")
    string(APPEND _text "#undef ${_m}\n")
  endforeach()
  file(WRITE "${_path}.in" "${_text}")
  configure_file("${_path}.in" "${_path}" COPYONLY)
  # A source listed in cmake/pgm_unity_skip.cmake compiles alone.
  pgm_unity_skipped("${source}" _alone)
  if(_alone)
    set_source_files_properties("${_path}" DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set(${out_var} "${_path}" PARENT_SCOPE)
endfunction()

# pgm_add_fuzz_dir(<dir> <libs...>)
# With PGM_FUZZ: one libFuzzer target from every <name>_fuzz.cpp in <dir>,
# run as <build>/fuzz/bin/<name>_fuzz. A seeds.cpp beside them is a plain
# program that writes the seed corpus of every target of the folder into
# <build>/fuzz/seeds/<target>/; the build runs it (target fuzz_seeds).
# To spare a link per target, every target is one program, pgm_fuzz_all,
# that runs the target named by the link it is started through
# (fuzz/bin/<name>_fuzz, ninja target <name>_fuzz); every seeds.cpp joins
# one program, pgm_fuzz_seeds, run once (see pgm_add_fuzz_programs).
function(pgm_add_fuzz_dir dir)
  if(NOT PGM_FUZZ)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*_fuzz.cpp")
  list(SORT _src)
  foreach(_s IN LISTS _src)
    get_filename_component(_t "${_s}" NAME_WE)
    if(TARGET ${_t})
      message(FATAL_ERROR "fuzz target ${_t} (${_s}) is defined twice: give it a name of its own")
    endif()
    # Its entry points get names of their own inside the shared program,
    # through a generated source that includes it (no per-file definitions,
    # so that the harnesses compile together in batches).
    pgm_fuzz_wrapper("${_s}" "src/${_t}.cpp" _w
      "LLVMFuzzerTestOneInput pgm_fuzz_one_${_t}" "LLVMFuzzerInitialize pgm_fuzz_init_${_t}")
    target_sources(pgm_fuzz_all PRIVATE "${_w}")
    set(_link "${CMAKE_BINARY_DIR}/fuzz/bin/${_t}")
    add_custom_command(OUTPUT "${_link}"
      COMMAND "${CMAKE_COMMAND}" -E create_symlink pgm_fuzz_all "${_link}"
      DEPENDS pgm_fuzz_all VERBATIM)
    add_custom_target(${_t} DEPENDS "${_link}")
    add_dependencies(fuzz_targets ${_t})
    set_property(GLOBAL APPEND PROPERTY PGM_FUZZ_TARGETS ${_t})
    set_property(GLOBAL APPEND PROPERTY PGM_FUZZ_SEED_DIRS "${CMAKE_BINARY_DIR}/fuzz/seeds/${_t}")
  endforeach()
  if(_src OR EXISTS "${dir}/seeds.cpp")
    target_link_libraries(pgm_fuzz_all PRIVATE ${ARGN})
  endif()
  if(EXISTS "${dir}/seeds.cpp")
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${dir}")
    string(REGEX REPLACE "[/]" "_" _seeds "${_rel}")
    pgm_fuzz_wrapper("${dir}/seeds.cpp" "seeds_src/${_seeds}.cpp" _w "main pgm_seeds_${_seeds}")
    target_sources(pgm_fuzz_seeds PRIVATE "${_w}")
    target_link_libraries(pgm_fuzz_seeds PRIVATE ${ARGN})
    set_property(GLOBAL APPEND PROPERTY PGM_FUZZ_SEED_PROGRAMS ${_seeds})
    # Each writer runs in its folder's build folder (relative paths in seeds).
    set_property(GLOBAL APPEND PROPERTY PGM_FUZZ_SEED_WORK_DIRS "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()

# pgm_begin_fuzz_programs() / pgm_add_fuzz_programs()
# Before the folders: the program of every fuzz target and the program of
# every seed corpus. After them: their entry tables (generated sources), the
# links of the targets and the one run of the seeds program.
function(pgm_begin_fuzz_programs)
  set(_dir "${CMAKE_BINARY_DIR}/fuzz")
  add_executable(pgm_fuzz_all "${_dir}/pgm_fuzz_all_main.cpp")
  target_link_libraries(pgm_fuzz_all PRIVATE pgm_fuzz_support)
  target_link_options(pgm_fuzz_all PRIVATE -fsanitize=fuzzer)
  # The harnesses carry the coverage even when the libraries do not.
  if(NOT PGM_FUZZ_COVERAGE)
    target_compile_options(pgm_fuzz_all PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_target_properties(pgm_fuzz_all PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_dir}/bin")
  add_executable(pgm_fuzz_seeds "${_dir}/pgm_fuzz_seeds_main.cpp")
  target_link_libraries(pgm_fuzz_seeds PRIVATE pgm_fuzz_support)
  pgm_path_definitions(pgm_fuzz_seeds PGM_SOURCE_DATA_DIR "${PGM_SOURCE_DATA_DIR}"
    PGM_BUILT_DEVDB_DIR "${PGM_BUILT_DEVDB_DIR}" PGM_SAMPLE_DIR "${PGM_SAMPLE_DIR}")
  # The harnesses and seed writers only hand inputs to the libraries, which
  # carry the optimisation and the coverage: like the test code they compile
  # unoptimised, with the standard headers that most of them read compiled
  # once for each program.
  foreach(_t pgm_fuzz_all pgm_fuzz_seeds)
    target_compile_options(${_t} PRIVATE $<$<CONFIG:Debug>:-O0>)
    # The harnesses and writers compile in batches (pgm_add_fuzz_programs);
    # the generated entry tables stay alone (their own file-local names).
    set_source_files_properties("${_dir}/${_t}_main.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    target_precompile_headers(${_t} PRIVATE <algorithm> <cstdint> <cstring> <functional> <map> <memory> <set>
                              <sstream> <string> <vector> [["pgm_fuzz_support.h"]])
  endforeach()
endfunction()

function(pgm_add_fuzz_programs)
  set(_dir "${CMAKE_BINARY_DIR}/fuzz")
  get_property(_targets GLOBAL PROPERTY PGM_FUZZ_TARGETS)
  get_property(_seeds GLOBAL PROPERTY PGM_FUZZ_SEED_PROGRAMS)
  get_property(_seed_dirs GLOBAL PROPERTY PGM_FUZZ_SEED_DIRS)
  get_property(_work_dirs GLOBAL PROPERTY PGM_FUZZ_SEED_WORK_DIRS)
  set(_decl "")
  set(_table "")
  foreach(_t IN LISTS _targets)
    string(APPEND _decl "extern \"C\" int pgm_fuzz_one_${_t}(const uint8_t*, size_t);\n"
           "extern \"C\" __attribute__((weak)) int pgm_fuzz_init_${_t}(int*, char***);\n")
    string(APPEND _table "    {\"${_t}\", pgm_fuzz_one_${_t}, pgm_fuzz_init_${_t}},\n")
  endforeach()
  file(WRITE "${_dir}/pgm_fuzz_all_main.cpp.in" "// Generated by the build: the fuzz targets of one program, the one that
// runs being named by the link the program is started through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

${_decl}
namespace {

struct FUZZ_TARGET {
    const char* name;
    int (*one)(const uint8_t*, size_t);
    int (*init)(int*, char***);
};

const FUZZ_TARGET g_targets[] = {
${_table}};

const FUZZ_TARGET* g_target = nullptr;

}  // namespace

extern \"C\" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const char* name = std::strrchr((*argv)[0], '/');
    name = name ? name + 1 : (*argv)[0];
    for (const FUZZ_TARGET& target : g_targets)
        if (std::strcmp(target.name, name) == 0) g_target = &target;
    if (!g_target) {
        std::fprintf(stderr, \"%s: start a fuzz target through its link fuzz/bin/<target>; the targets are:\\n\", name);
        for (const FUZZ_TARGET& target : g_targets) std::fprintf(stderr, \"  %s\\n\", target.name);
        std::exit(2);
    }
    return g_target->init ? g_target->init(argc, argv) : 0;
}

extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return g_target->one(data, size);
}
")
  configure_file("${_dir}/pgm_fuzz_all_main.cpp.in" "${_dir}/pgm_fuzz_all_main.cpp" COPYONLY)

  set(_decl "")
  set(_table "")
  foreach(_s _w IN ZIP_LISTS _seeds _work_dirs)
    string(APPEND _decl "int pgm_seeds_${_s}(int, char**);\n")
    string(APPEND _table "    {\"${_s}\", pgm_seeds_${_s}, \"${_w}\"},\n")
  endforeach()
  file(WRITE "${_dir}/pgm_fuzz_seeds_main.cpp.in" "// Generated by the build: writes the seed corpus of every fuzz folder,
// each folder's writer in a process of its own (a fork: the start-up of the
// sanitized program is paid once).
//
//   pgm_fuzz_seeds <corpus root>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

${_decl}
namespace {

struct SEED_WRITER {
    const char* name;
    int (*run)(int, char**);
    const char* work_dir;
};

const SEED_WRITER g_writers[] = {
${_table}};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, \"usage: %s <corpus root>\\n\", argv[0]);
        return 2;
    }
    int failed = 0;
    for (const SEED_WRITER& writer : g_writers) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror(\"fork\");
            return 1;
        }
        if (child == 0) {
            if (chdir(writer.work_dir) != 0) {
                std::perror(writer.work_dir);
                std::_Exit(1);
            }
            std::exit(writer.run(argc, argv));
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, \"%s: the seeds of %s failed\\n\", argv[0], writer.name);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
")
  configure_file("${_dir}/pgm_fuzz_seeds_main.cpp.in" "${_dir}/pgm_fuzz_seeds_main.cpp" COPYONLY)

  set(_stamp "${_dir}/seeds/pgm_fuzz_seeds.stamp")
  # Every target must get seeds: the check fails the step (and the test below)
  # when a target's folder stays empty.
  string(REPLACE ";" "," _target_names "${_targets}")
  set(_check "${CMAKE_SOURCE_DIR}/cmake/pgm_check_seed_folders.cmake")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf ${_seed_dirs}
    COMMAND "${CMAKE_COMMAND}" -E env "BRENMOR_DEVDB_DIR=${PGM_BUILT_DEVDB_DIR}"
            "BRENMOR_CONFIG_DIR=${_dir}/config" "ASAN_OPTIONS=detect_leaks=0"
            $<TARGET_FILE:pgm_fuzz_seeds> "${_dir}/seeds"
    COMMAND "${CMAKE_COMMAND}" "-DSEED_ROOT=${_dir}/seeds" "-DTARGETS=${_target_names}" -P "${_check}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    DEPENDS pgm_fuzz_seeds devdb_data sample_files "${_check}"
    COMMENT "Seed corpora of the fuzz targets" VERBATIM)
  if(PGM_BUILD_TESTS)
    # The tests' build writes the seeds, so that the test of the folders sees them.
    add_custom_target(pgm_fuzz_seeds_run ALL DEPENDS "${_stamp}")
    add_test(NAME fuzz_seed_folders
             COMMAND "${CMAKE_COMMAND}" "-DSEED_ROOT=${_dir}/seeds" "-DTARGETS=${_target_names}" -P "${_check}")
  else()
    add_custom_target(pgm_fuzz_seeds_run DEPENDS "${_stamp}")
  endif()
  add_dependencies(fuzz_seeds pgm_fuzz_seeds_run)
  # The harnesses and seed writers, all added by now, compile in batches.
  pgm_unity_batches(pgm_fuzz_all 8)
  pgm_unity_batches(pgm_fuzz_seeds 8)
endfunction()

# pgm_copy_files(<outputs_var> <folder> <file>...)
# One build step per file that copies it into the folder whenever it
# changed; the copies' paths are appended to <outputs_var>.
function(pgm_copy_files outputs_var folder)
  set(_outputs ${${outputs_var}})
  foreach(_f IN LISTS ARGN)
    get_filename_component(_n "${_f}" NAME)
    add_custom_command(OUTPUT "${folder}/${_n}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_f}" "${folder}/${_n}"
      DEPENDS "${_f}" VERBATIM)
    list(APPEND _outputs "${folder}/${_n}")
  endforeach()
  set(${outputs_var} ${_outputs} PARENT_SCOPE)
endfunction()

# pgm_add_help_files()
# The option help files (*.hlp) of the help/ folder beside the current
# CMakeLists.txt: copied into the build tree's help folder (<build>/help,
# where the programs and tests built there find them) and installed to
# share/brenmor/help (found from <prefix>/bin). The target help_files waits
# for every copy.
function(pgm_add_help_files)
  file(GLOB _hlp CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/help/*.hlp")
  set(_copies)
  pgm_copy_files(_copies "${CMAKE_BINARY_DIR}/help" ${_hlp})
  file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "help_files_${_rel}" _target)
  add_custom_target(${_target} DEPENDS ${_copies})
  add_dependencies(help_files ${_target})
  install(FILES ${_hlp} DESTINATION share/brenmor/help)
endfunction()

# pgm_path_definitions(<target> <macro> <path> [<macro> <path>...])
# Gives the target's sources each macro as a const char* naming the path
# (tests, fuzz seeds and benchmarks: samples, built database, test sources).
# The path stays out of the compile command: the macro calls pgm_build_path()
# (tests/support/pgm_build_path.h), which one generated source of the build
# answers (pgm_write_build_paths), so that the commands and the compiled
# code are the same in every checkout and a compiler cache serves them all.
function(pgm_path_definitions target)
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _name _path)
    set(_key "${target}.${_name}")
    target_compile_definitions(${target} PRIVATE "${_name}=pgm_build_path(\"${_key}\")")
    set_property(GLOBAL APPEND PROPERTY PGM_BUILD_PATH_KEYS "${_key}")
    set_property(GLOBAL PROPERTY "PGM_BUILD_PATH_${_key}" "${_path}")
  endwhile()
  get_target_property(_done ${target} PGM_BUILD_PATH_HEADER)
  if(NOT _done)
    set_target_properties(${target} PROPERTIES PGM_BUILD_PATH_HEADER ON)
    target_compile_options(${target} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/pgm_build_path.h")
    target_link_libraries(${target} PRIVATE pgm_build_paths)
  endif()
endfunction()

# pgm_write_build_paths()
# After the folders: the source answering pgm_build_path() for every macro
# of pgm_path_definitions (paths or files, generator expressions allowed),
# compiled into the library pgm_build_paths.
function(pgm_write_build_paths)
  get_property(_keys GLOBAL PROPERTY PGM_BUILD_PATH_KEYS)
  list(REMOVE_DUPLICATES _keys)
  list(SORT _keys)
  set(_table "")
  foreach(_k IN LISTS _keys)
    get_property(_p GLOBAL PROPERTY "PGM_BUILD_PATH_${_k}")
    string(REPLACE "\\" "\\\\" _p "${_p}")
    string(REPLACE "\"" "\\\"" _p "${_p}")
    string(APPEND _table "    {\"${_k}\", \"${_p}\"},\n")
  endforeach()
  set(_file "${CMAKE_BINARY_DIR}/pgm_build_paths.cpp")
  # Generated at the generation step (a path may be a generator expression
  # such as $<TARGET_FILE:...>); the file is only rewritten when it changes.
  file(GENERATE OUTPUT "${_file}" CONTENT "// Generated by the build: the folders that pgm_build_path() names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct BUILD_PATH {
    const char* key;
    const char* path;
};

const BUILD_PATH g_paths[] = {
${_table}};

}  // namespace

extern \"C\" const char* pgm_build_path(const char* key)
{
    for (const BUILD_PATH& entry : g_paths)
        if (std::strcmp(entry.key, key) == 0) return entry.path;
    // Only the build names keys, each with its path: a miss is a build fault.
    std::fprintf(stderr, \"pgm_build_path: no folder for %s\\n\", key);
    std::abort();
}
")
endfunction()
