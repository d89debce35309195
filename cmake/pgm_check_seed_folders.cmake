# Fails when a fuzz target's seed folder is missing or empty: a target that
# starts from nothing runs only the empty input in CI's seed run.
#
#   cmake -DSEED_ROOT=<build>/fuzz/seeds -DTARGETS=<a,b,...> -P pgm_check_seed_folders.cmake
if(NOT SEED_ROOT OR NOT TARGETS)
  message(FATAL_ERROR "usage: cmake -DSEED_ROOT=<folder> -DTARGETS=<a,b,...> -P pgm_check_seed_folders.cmake")
endif()
string(REPLACE "," ";" _targets "${TARGETS}")
set(_empty "")
foreach(_t IN LISTS _targets)
  file(GLOB _seeds LIST_DIRECTORIES false "${SEED_ROOT}/${_t}/*")
  if(NOT _seeds)
    list(APPEND _empty "${_t}")
  endif()
endforeach()
if(_empty)
  string(REPLACE ";" ", " _names "${_empty}")
  message(FATAL_ERROR "fuzz targets without seeds (write them in the seeds.cpp of their fuzz folder): ${_names}")
endif()
list(LENGTH _targets _n)
message(STATUS "every one of the ${_n} fuzz targets has seeds")
