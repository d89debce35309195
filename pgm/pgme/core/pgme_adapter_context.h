// The adapter context of in-socket programming: identification of the socket
// adapter on the programming unit, its channel map, the socket continuity
// test, the supply levels per programming phase and the power-up sequences
// per device family. Everything goes to the unit as one-letter cable
// parameters on the chain.
#pragma once

#include <cstdint>
#include <string>

#include "jtag_link.h"

class PGMIO_ADAPTER_MAPPING;
class PGM_CHAIN_ELEMENT;
class PGMIO_PCF_PARAMETERS;

struct PGME_ADAPTER_CONTEXT {
    PJI_OPEN* device = nullptr;  // not read here
    PJI_CHAIN* chain = nullptr;
    uint32_t word = 0;  // not read here
    PGMIO_ADAPTER_MAPPING* mapping = nullptr;
    PGM_CHAIN_ELEMENT* element = nullptr;
    const PGMIO_PCF_PARAMETERS* parameters = nullptr;
    int32_t adapter_id = 9;
    PGM_CHAIN_ELEMENT* family_element = nullptr;
    bool flag = false;  // not read here

    // Identification.
    bool identify_adapter();
    bool identify_adapter_simple();
    bool check_adapter_device();
    bool check_socket();

    // Levels.
    PJI_ERROR set_adapter_levels(uint32_t vcc, uint32_t vmarg, uint32_t vpd, uint32_t vpg);
    bool set_phase_levels(uint32_t phase, uint32_t width);
    PJI_ERROR set_special_adapter_level();

    // Fixed power steps.
    bool power_on_levels();
    bool finish_power_family25();
    bool finish_power();
    bool enable_ntpw();

    // Full preparations (adapter database opened around them).
    bool prepare_socket();
    bool prepare_socket_family41();
    bool prepare_socket_family10();
    bool prepare_socket_family69();
    // Preparations of the byte-code path (adapter already identified).
    bool power_socket_family25();
    bool power_socket_family43();
    bool power_socket_family69();

    // Single parameters; the JTAG server's answer.
    PJI_ERROR set_param(const char* name, uint32_t value);
    PJI_ERROR set_settle_time(uint32_t value) { return set_param("y", value); }
    PJI_ERROR set_switch(uint32_t a, uint32_t b) { return set_param("t", (b << 8) | (a & 0xFF)); }
    PJI_ERROR set_param_x() { return set_param("x", 1); }
    PJI_ERROR set_param_d() { return set_param("D", 255); }
    PJI_ERROR set_param_a() { return set_param("A", 255); }

private:
    // "j" and then "i" for a named pin the adapter has; true when it has none.
    bool pin_words(const char* pin, bool second_flag);
    bool run(const uint32_t* values, const char* const* names, size_t n);
    bool levels_and_pins_family69();
    // The control word, the extra level step, the switch and "D" of the
    // families 41 and 43.
    bool raise_control();
};
