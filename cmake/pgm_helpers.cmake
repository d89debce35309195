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
  # GoogleTest and the standard headers every test reads, compiled once a program.
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <memory> <map> <functional>)
  # The sanitized test build optimises the libraries; the test code itself
  # compiles faster unoptimised and loses nothing by it.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  # Tests read the build tree's device database.
  add_dependencies(${target} devdb_data)
  target_compile_definitions(${target} PRIVATE
    PGM_TEST_SOURCE_DIR="${dir}"
    PGM_SOURCE_DATA_DIR="${PGM_SOURCE_DATA_DIR}"
    PGM_BUILT_DEVDB_DIR="${PGM_BUILT_DEVDB_DIR}")
  gtest_discover_tests(${target} WORKING_DIRECTORY "${dir}" DISCOVERY_TIMEOUT 60 TEST_PREFIX "${target}."
                       PROPERTIES ENVIRONMENT "BRENMOR_TEST=1;BRENMOR_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config")
endfunction()

