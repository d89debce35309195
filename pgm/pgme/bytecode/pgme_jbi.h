// The STAPL byte-code player of the engine: the JTAG layer that turns the
// interpreter's scans into raw TMS/TDI sequences on the JTAG server, the
// byte-code interpreter, and the player that runs one action of a byte-code
// file per operation.
//
// Status codes of a run: 0 ran to completion (the exit code tells the
// outcome), 1 out of memory, 2 wrong magic, bad header or compressed array,
// 8 division by zero, 11 bounds error, 19 stopped by the user, 20 stack
// error, 21 illegal instruction, 24 action not found, 25 JTAG server failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgme_programmer_export.h"
#include "pgmio_chain_element_export.h"

class PGME_ALGORITHM;

// TAP states of the layer's model.
enum PGME_JBI_TAP : int {
    PGME_JBI_RESET = 0,
    PGME_JBI_IDLE = 1,
    PGME_JBI_DRSELECT = 2,
    PGME_JBI_DRCAPTURE = 3,
    PGME_JBI_DRSHIFT = 4,
    PGME_JBI_DREXIT1 = 5,
    PGME_JBI_DRPAUSE = 6,
    PGME_JBI_DREXIT2 = 7,
    PGME_JBI_DRUPDATE = 8,
    PGME_JBI_IRSELECT = 9,
    PGME_JBI_IRCAPTURE = 10,
    PGME_JBI_IRSHIFT = 11,
    PGME_JBI_IREXIT1 = 12,
    PGME_JBI_IRPAUSE = 13,
    PGME_JBI_IREXIT2 = 14,
    PGME_JBI_IRUPDATE = 15,
};

// Bit i of a bit buffer (bit i % 8 of byte i / 8), read and written.
inline bool pgme_jbi_bit(const std::uint8_t* bits, std::uint64_t i)
{
    return ((bits[i / 8] >> (i % 8)) & 1u) != 0;
}
inline void pgme_jbi_set_bit(std::uint8_t* bits, std::uint64_t i, bool on)
{
    if (on)
        bits[i / 8] |= std::uint8_t(1u << (i % 8));
    else
        bits[i / 8] &= std::uint8_t(~(1u << (i % 8)));
}

// The next state after one clock with TMS 0 or 1, and the TMS value that the
// walk clocks from a state towards a target.
int pgme_jbi_next_state(int state, int tms);
int pgme_jbi_walk_tms(int state, int target);

// Export of a Boolean array (instruction 92): key, the array's bytes and its
// size in bits, the two values the byte code gives (first and last index,
// both inside the array), the export element.
using PGME_JBI_EXPORT_HOOK = void (*)(const char* key, const std::uint8_t* bits, std::uint32_t n_bits,
                                      std::int32_t first, std::int32_t last, PGM_CHAIN_ELEMENT* element);

// The JTAG state of one player.
struct PGME_JBI_STATE {
    struct PAD {
        int count = 0;
        std::vector<std::uint8_t> bits;
    };

    PGME_JBI_EXPORT_HOOK export_hook = nullptr;
    PGME_PROGRAMMER* programmer = nullptr;
    int current_state = PGME_JBI_DRCAPTURE;
    int dr_stop_state = PGME_JBI_IDLE;
    int ir_stop_state = PGME_JBI_IDLE;
    PAD dr_preamble, dr_postamble, ir_preamble, ir_postamble;
    std::vector<std::uint8_t> dr_scan_buffer, ir_scan_buffer;
    char silicon_id[256] = {};
    int tick_counter = 0;
    int last_percentage = 0;
    PJI_OPEN* open_device = nullptr;
    int pending_bits = 0;
    int capacity = 8192;
    std::vector<std::uint8_t> tms_buffer, tdi_buffer;
    bool quiet_print = false;
    // Set while the run has switched the TCK frequency for key programming.
    bool frequency_controlled = false;
    // Bytes the current run may still allocate for its arrays and scans.
    std::uint64_t allocation_room = 0;

    PGME_JBI_STATE() : tms_buffer(1024, 0), tdi_buffer(1024, 0) {}
};

// ---- The JTAG layer -----------------------------------------------------------

int pgme_jbi_grow_buffers(PGME_JBI_STATE* state, std::uint64_t extra_bits);
int pgme_jbi_flush(PGME_JBI_STATE* state, std::uint8_t* capture);
int pgme_jbi_goto_state(PGME_JBI_STATE* state, int target, std::uint32_t clocks);
int pgme_jbi_shift(PGME_JBI_STATE* state, int shift_state, std::uint32_t count, const std::uint8_t* data,
                   std::uint8_t* capture);
int pgme_jbi_dr_scan(PGME_JBI_STATE* state, std::uint32_t count, const std::uint8_t* source, std::uint32_t first);
int pgme_jbi_ir_scan(PGME_JBI_STATE* state, std::uint32_t count, const std::uint8_t* source, std::uint32_t first);
int pgme_jbi_dr_scan_capture(PGME_JBI_STATE* state, std::uint32_t count, const std::uint8_t* source,
                             std::uint32_t first, std::uint8_t* target, std::uint32_t target_first);
int pgme_jbi_ir_scan_capture(PGME_JBI_STATE* state, std::uint32_t count, const std::uint8_t* source,
                             std::uint32_t first, std::uint8_t* target, std::uint32_t target_first);
int pgme_jbi_set_dr_preamble(PGME_JBI_STATE* state, int count, std::uint32_t first, const std::uint8_t* source);
int pgme_jbi_set_dr_postamble(PGME_JBI_STATE* state, int count, std::uint32_t first, const std::uint8_t* source);
int pgme_jbi_set_ir_preamble(PGME_JBI_STATE* state, int count, std::uint32_t first, const std::uint8_t* source);
int pgme_jbi_set_ir_postamble(PGME_JBI_STATE* state, int count, std::uint32_t first, const std::uint8_t* source);
void pgme_jbi_print(PGME_JBI_STATE* state, const char* text);
// Timed wait of instruction 132.
int pgme_jbi_wait(PGME_JBI_STATE* state, int wait_state, int end_state, std::uint32_t clocks,
                  std::uint32_t microseconds);
// Integer export of instruction 87 (key "SET_NCS" drives the chip-select pin).
int pgme_jbi_export_integer(PGME_JBI_STATE* state, const char* key, std::int32_t value);
// The start of a run: stop states Run-Test/Idle, no pad bits, the TAPs reset
// and clocked 16 times in Run-Test/Idle.
void pgme_jbi_reset_jtag(PGME_JBI_STATE* state);
// The end of a run: pending bits sent, pad and scan buffers freed.
int pgme_jbi_end_jtag(PGME_JBI_STATE* state);
// TCK frequency control of key programming, from the image's notes, and its
// switch-back at the end of the run (only when it was switched).
int pgme_jbi_set_frequency(PGME_JBI_STATE* state, const std::uint8_t* image, std::uint32_t size);
int pgme_jbi_restore_frequency(PGME_JBI_STATE* state);

// ---- The interpreter ----------------------------------------------------------

// The engine-wide expected progress ticks of the current action (the
// player's estimate from the last run of the same action).
extern std::uint32_t pgme_jbi_expected_ticks;

// Runs one action of the image. init_list: null-terminated "NAME=value"
// texts (may be null). error_position: offset of the last instruction from
// the code section start. exit_code is left as it is unless the run exits.
int pgme_jbi_interpret(PGME_JBI_STATE* state, const std::uint8_t* image, std::uint32_t size, const char* action,
                       const char* const* init_list, std::uint32_t* error_position, int* exit_code,
                       PGM_CHAIN_ELEMENT* export_element);

// ---- The player -----------------------------------------------------------------

// The code of the last action that completed (1 program ... 9 erase).
extern int pgme_jbi_last_action_code;

// The initialisation list: 16 texts and 5 null slots.
inline constexpr int PGME_JBI_INIT_LIST_SIZE = 21;
using PGME_JBI_INIT_LIST = const char* [PGME_JBI_INIT_LIST_SIZE];

class PGME_JBI_PLAYER {
public:
    explicit PGME_JBI_PLAYER(PGME_PROGRAMMER* programmer);
    ~PGME_JBI_PLAYER();
    PGME_JBI_PLAYER(const PGME_JBI_PLAYER&) = delete;
    PGME_JBI_PLAYER& operator=(const PGME_JBI_PLAYER&) = delete;

    bool open_chain(PJI_CHAIN* chain);
    bool prepare_chain_access();
    void end();

    bool jam_program(PGM_CHAIN_ELEMENT* element);
    bool jam_verify(PGM_CHAIN_ELEMENT* element);
    bool jam_blank_check(PGM_CHAIN_ELEMENT* element);
    bool jam_configure(PGM_CHAIN_ELEMENT* element);
    bool jam_checksum(PGM_CHAIN_ELEMENT* element);
    bool jam_examine(PGM_CHAIN_ELEMENT* element, PGM_CHAIN_ELEMENT* export_element);
    bool jam_key_program(PGM_CHAIN_ELEMENT* element);
    bool jam_key_configure(PGM_CHAIN_ELEMENT* element);
    bool jam_erase(PGM_CHAIN_ELEMENT* element);

    // The drivers that the element's operation bits choose, in order, each
    // only while the ones before succeeded.
    bool run_operations(PGM_CHAIN_ELEMENT* element);

    void make_jam_init_list(PGME_JBI_INIT_LIST& list, int type, std::uint32_t operation_bits,
                            PGM_CHAIN_ELEMENT* element) const;

    PGME_JBI_STATE* state() { return m_state.get(); }
    bool high_speed() const { return m_high_speed; }

private:
    bool run_action(PGM_CHAIN_ELEMENT* element, PGM_CHAIN_ELEMENT* export_element, int code);

    std::unique_ptr<PGME_JBI_STATE> m_state;
    PGME_PROGRAMMER* m_programmer;
    bool m_high_speed = false;
};

// Posts the message of a failed run; status 0 with exit code 0 posts nothing.
void pgme_jbi_report_error(int status, int exit_code);
// The text of a status ("Bounds error", ...; "Unknown error" for others).
const char* pgme_jbi_status_text(int status);

// Writes the chain's byte code into a temporary file and plays it.
bool pgme_jbi_play_chain(PGME_ALGORITHM* algorithm, std::vector<PGM_CHAIN_ELEMENT*>* chain,
                         std::uint32_t operation_bits, PGM_CHAIN_ELEMENT* examine_element);
// The same with the writer's examine setting (the examined device is entry
// exam_index of the vector) and its blank-check pass (devices asking only
// blank-check take part without a programming file).
bool pgme_jbi_play_chain(PGME_ALGORITHM* algorithm, std::vector<PGM_CHAIN_ELEMENT*>* chain,
                         std::uint32_t operation_bits, PGM_CHAIN_ELEMENT* examine_element, bool examine,
                         std::uint32_t exam_index, bool blank_check_pass);
