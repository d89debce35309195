// The design-security key sequences (private): the instructions, scans and
// waits that program or load the key of an SRAM FPGA key device, and those
// that write the key of a flash-based (KELDRAVONN) device into its flash,
// as the SVF writer and the STAPL writer both write them. The key bits come
// from the element's key image.
#pragma once

#include <cstdint>
#include <vector>

class PGM_CHAIN_ELEMENT;

struct PGMIO_KEY_STEP {
    enum KIND {
        IR,          // load instruction a, then wait b microseconds in Run-Test/Idle
        KEY,         // shift the key bits
        FUSE,        // shift the fuse bits
        ZEROS,       // shift one 0 bit
        STATUS,      // read the key-status register: expect b under mask a
        RUN,         // a clocks in Run-Test/Idle
        RESET,       // go to Test-Logic-Reset
        RESET_IDLE,  // go to Test-Logic-Reset, then to Run-Test/Idle
        DR_PAUSE,    // data scans end in Pause-DR (instruction scans in Run-Test/Idle)
        DR_IDLE,     // data scans end in Run-Test/Idle again (instruction scans in Pause-IR)
    };
    KIND kind;
    std::uint32_t a = 0, b = 0;
};

struct PGMIO_KEY_SEQUENCE {
    std::uint32_t status_bits = 0;  // length of the key-status register
    bool volatile_key = false;      // loads the volatile key (else programs the fuses)
    std::vector<PGMIO_KEY_STEP> steps;
};

enum class PGMIO_KEY_SEQUENCE_RESULT { NONE, MISSING_DATA, MADE };

// Which key a sequence is made for: the element's choice, or the volatile
// or the non-volatile key whatever the element says (a family that takes
// only one kind gets that kind).
enum class PGMIO_KEY_KIND { ELEMENT, VOLATILE, NON_VOLATILE };

// The sequence of a chain element. NONE: the element is no key device of
// these families. MISSING_DATA: its key image lacks the key (or fuse) bits;
// the caller refuses the file. run_clocks is the clock count of the
// family group that waits 100 microseconds by clocks (at least 200).
PGMIO_KEY_SEQUENCE_RESULT pgmio_key_sequence(const PGM_CHAIN_ELEMENT& element, std::uint32_t run_clocks,
                                             PGMIO_KEY_SEQUENCE& sequence,
                                             PGMIO_KEY_KIND kind = PGMIO_KEY_KIND::ELEMENT);

// The flash-based family's key procedure: the DSM cleared, the ICB backup
// words programmed at their address and read back, then the ICB words with
// the key programmed; the DSM status is checked after the clear and at the
// end. Each writer renders the steps its way (the SVF writer for all key
// devices of the chain at once, the STAPL writer for one after the other).
struct PGMIO_FLASH_KEY_STEP {
    enum KIND {
        IR,             // load instruction a, then wait b microseconds (and `clocks` clocks when not 0)
        SELECT,         // load the address instruction and shift the backup address (a = 1) or zeros
        BACKUP,         // program the backup words, each followed by the word wait
        BACKUP_VERIFY,  // read the backup words back and compare them
        ICB,            // program the ICB words, each followed by the word wait
        DSM_VERIFY,     // read the DSM status bit and expect 1
    };
    KIND kind;
    std::uint32_t a = 0, b = 0, clocks = 0;
    const char* title = nullptr;  // the SVF writer's comment block before the step
};

constexpr std::uint32_t PGMIO_FLASH_KEY_SELECT_IR = 515;
constexpr std::uint32_t PGMIO_FLASH_KEY_DSM_VERIFY_IR = 775;
constexpr std::uint32_t PGMIO_FLASH_KEY_ADDRESS_BITS = 23;
constexpr std::uint32_t PGMIO_FLASH_KEY_BACKUP_WORDS = 4;
constexpr std::uint32_t PGMIO_FLASH_KEY_ICB_WORDS = 32;
constexpr std::uint32_t PGMIO_FLASH_KEY_WORD_WAIT_US = 320;

const std::vector<PGMIO_FLASH_KEY_STEP>& pgmio_flash_key_steps();
