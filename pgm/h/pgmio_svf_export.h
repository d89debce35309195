// The SVF writer's exported enumerations. The writer itself joins this header
// when it is built; the generator already maps its setup voltages onto the
// programming voltage.
#pragma once

#include <cstdint>

// Programming voltage of SVF and STAPL output.
enum SVFE_PROG_VOLTAGE : uint32_t {
    SVFE_PROG_VOLTAGE_1_5V = 0,
    SVFE_PROG_VOLTAGE_1_8V = 1,
    SVFE_PROG_VOLTAGE_2_5V = 2,
    SVFE_PROG_VOLTAGE_3_3V = 3,
    SVFE_PROG_VOLTAGE_5_0V = 4
};
