// Scripts of the algorithm engine stand-in: what a simulated device cannot
// show by itself. A script applies to every object whose key (or, for named
// procedures, whose procedure name) equals its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PGMALGO_CHAIN_ACTION { NONE, ADD, REMOVE };

struct PGMALGO_SCRIPT {
    bool no_object = false;  // create_algo_object gives null
    bool fail = false;       // the procedure fails (after init)
    // After a successful procedure: one element more or less in the vector.
    PGMALGO_CHAIN_ACTION chain_action = PGMALGO_CHAIN_ACTION::NONE;
    int position = -1;       // where; -1: the object's index (add) or the one before it (remove)
    std::string added_name;  // the added element's device name ("" for none)
    uint32_t added_idcode = 0;
    uint32_t added_ir_length = 0;
    // Read back: replaces what the procedure read (element read-back, PUF
    // read-back); for named procedures, the words of the result parameters.
    std::vector<uint8_t> readback;
    std::vector<uint32_t> results;
};

void pgmalgo_test_set_script(const std::string& name, const PGMALGO_SCRIPT& script);
void pgmalgo_test_clear();

// The emulation image that create_emu_bitstream gives (empty: none, as
// without a script). It stands for a device's configuration image where
// this build cannot make one from a programming file.
void pgmalgo_test_set_emu_bitstream(const std::vector<uint8_t>& bytes);

// Objects deleted after a successful init without terminate since the last
// clear (the stand-in's own check of the terminate rule), and objects whose
// device is open now.
uint32_t pgmalgo_test_missing_terminates();
uint32_t pgmalgo_test_open_objects();

// Replaces the algorithm database by a text of the same form (empty: the
// file of the device database again).
void pgmalgo_test_set_database_text(const std::string& text);
