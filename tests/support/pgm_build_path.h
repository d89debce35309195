// The folders of this build and of its checkout that the tests, fuzz seeds
// and benchmarks read (samples, built database, test sources). Every source
// of such a program reads this header first (the build adds it); a macro
// such as PGM_SAMPLE_DIR stands for pgm_build_path("<program>.PGM_SAMPLE_DIR").
// The paths live in one generated source of the build (pgm_build_paths.cpp)
// instead of the compile commands, so that the commands and the compiled code
// are the same in every checkout and a compiler cache serves them all.
#pragma once

extern "C" const char* pgm_build_path(const char* key);
