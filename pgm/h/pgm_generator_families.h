// The device families the programming-file generator takes: FPGA families
// whose SRAM object files it validates, and configuration-device families it
// writes for. The convert program reads both to decide whether sending a user
// to the generator helps.
#pragma once

#include <algorithm>
#include <iterator>

inline constexpr int PGM_GENERATOR_FAMILIES[] = {10, 16, 23, 28, 47, 48, 72};
inline constexpr int PGM_GENERATOR_CONFIGURATION_FAMILIES[] = {10, 25, 26, 40, 69};

inline constexpr bool pgm_generator_takes_family(long long code)
{
    return std::find(std::begin(PGM_GENERATOR_FAMILIES), std::end(PGM_GENERATOR_FAMILIES), code) !=
           std::end(PGM_GENERATOR_FAMILIES);
}

inline constexpr bool pgm_generator_takes_configuration_family(long long code)
{
    return std::find(std::begin(PGM_GENERATOR_CONFIGURATION_FAMILIES), std::end(PGM_GENERATOR_CONFIGURATION_FAMILIES),
                     code) != std::end(PGM_GENERATOR_CONFIGURATION_FAMILIES);
}
