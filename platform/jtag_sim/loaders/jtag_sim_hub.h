// The on-chip debug hub of a simulated device and the nodes behind it.
//
// The hub answers two user instructions of its device: USER1 (0x00E) selects
// the virtual instruction register, whose m_width + address-width bits hold
// a node instruction in the low bits and the node's address (1..n; 0 is the
// hub itself) above it; USER0 (0x00C) selects the addressed node's data
// register. With address 0 and instruction 0, the USER0 register is 4 bits
// long and each scan reads the next 4 bits (lowest first) of the
// identification words: the hub's, then each node's.
//
//   hub word:  version (31..27), node count (26..19), manufacturer (18..8), m_width (7..0)
//   node word: version (31..27), node id (26..19), manufacturer (18..8), instance (7..0)
#pragma once

#include "jtag_sim.h"

class SIM_SERIAL_FLASH;
class SIM_CONFIG_FLASH;
class SIM_FRAME_MEMORY;
class SIM_PR_ENGINE;

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::uint32_t SIM_HUB_USER0 = 0x00C;  // node data register
inline constexpr std::uint32_t SIM_HUB_USER1 = 0x00E;  // virtual instruction register
inline constexpr std::uint32_t SIM_HUB_MAKER = 110;    // the maker's manufacturer code
inline constexpr std::uint32_t SIM_PR_NODE_TYPE = 113;
inline constexpr std::uint32_t SIM_HUB_MAX_NODES = 255;

// Status bits of the partial-reconfiguration IP.
enum SIM_PR_STATUS : std::uint32_t {
    SIM_PR_CRC_ERROR = 1u << 0,
    SIM_PR_PR_ERROR = 1u << 1,
    SIM_PR_PR_DONE = 1u << 2,
    SIM_PR_PR_READY = 1u << 3,
    SIM_PR_FREEZE = 1u << 4,
    SIM_PR_READY_FOR_DATA = 1u << 5,
    SIM_PR_JTAG_IDLE = 1u << 6,
    SIM_PR_JTAG_STATE_SHIFT = 7,  // three bits
    SIM_PR_CRC_ERROR_REG = 1u << 10,
    SIM_PR_PR_ERROR_REG = 1u << 11,
    SIM_PR_PR_DONE_REG = 1u << 12,
    SIM_PR_INTERNAL_HOST = 1u << 13,
    SIM_PR_INCOMPATIBLE_REG = 1u << 14,
    SIM_PR_ENHANCED_DECOMPRESSION = 1u << 15,
    SIM_PR_FIFO_EMPTY = 1u << 16,
};

// What the chain file says of the partial-reconfiguration IP.
struct SIM_PR_OPTIONS {
    bool internal_host = false;
    bool enhanced = false;     // enhanced decompression enabled (IP versions other than 1)
    bool never_ready = false;  // a PR request never makes it ready
    bool frozen = false;       // a reset never releases the freeze
    bool fifo_stuck = false;   // the data FIFO never drains: no word reaches the controller
    // Scripted errors: after this many data words (0: never).
    std::uint64_t crc_error_at = 0;
    std::uint64_t pr_error_at = 0;
    std::uint64_t incompatible_at = 0;
};

// What the chain file says of the NAND flash behind a NAND loader node.
struct SIM_NAND_OPTIONS {
    std::uint32_t device = 0x35;       // device code of the part (see jtag_sim_npfl.h)
    std::uint32_t reserved_units = 1;  // reserved block start in 128 KB units
    bool write_protected = false;
    bool never_granted = false;          // the loader never grants flash access
    std::vector<std::uint32_t> bad;      // blocks marked bad by the maker
    std::vector<std::uint32_t> failing;  // blocks whose erase and program fail
    // Blocks that wear out: erase and program fail from the block's n-th erase on.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> worn;
    std::uint32_t grant_after = 0;  // information-word reads before the grant shows
    bool rewrite = false;           // a program's status recommends a rewrite (bit 3)
};

enum class SIM_NODE_KIND { PR_IP, PLACEHOLDER, SFL, PFL, QSPI, NPFL, KDV_IP };

// The flash-based FPGA's helper IP (see jtag_sim_kdv_ip.h).
struct SIM_KDV_IP_OPTIONS {
    std::uint32_t count = 2;     // memories
    std::uint32_t depth = 4;     // chunk: 2^depth words
    std::uint32_t fail_status = 0;  // the status read (1-based) that shows a failed memory; 0: none
    std::uint32_t fail_block = 0;   // a word address whose operations fail ...
    std::uint32_t fail_times = 0;   // ... this many times
    bool over_report = false;
};

// A CFI part read from a query file (see jtag_sim_pfl.h).
struct SIM_CFI_IMAGE {
    std::vector<std::uint32_t> query;  // query word n (CFI byte n), 0x120 words
    std::uint32_t width = 16;          // the part's bus width: 8, 16 or 32
    bool consecutive = false;          // 8-bit part: query byte n at address n (not 2n)
    bool autoselect = false;           // autoselect words given (else the query's maker and device)
    std::uint32_t maker = 0, device = 0, extended1 = 0, extended2 = 0;
};

// The CFI flash devices behind a parallel flash loader node.
struct SIM_PFL_OPTIONS {
    std::uint32_t mbit = 64;         // density of each flash
    std::uint32_t width = 16;        // bus width, 8 or 16
    std::uint32_t command_set = 1;   // 1 or 2 (unlock cycles)
    std::uint32_t count = 1;         // flash devices, 1..16
    std::uint32_t ip_mbit = 64;      // the density the loader addresses
    std::uint32_t option_address = 0;
    bool never_grant = false;        // the flash access is never granted
    bool long_erase = false;         // command-set code 0x0200 (long erase time)
    bool pair = false;               // two 16-bit flashes side by side on a 32-bit bus
    std::vector<std::uint32_t> fifo_fail;  // 64 KB blocks: each entry fails one state-machine attempt
    // Autoselect words 1, 14 and 15 (device code and extended IDs); 0: the defaults.
    std::uint32_t device = 0, extended1 = 0, extended2 = 0;
    std::uint32_t maker = 0;  // maker code; 0: 0x89 for command set 1, 0x01 for command set 2
    // An authored part (query=<file>): its query words and autoselect words
    // replace the synthesised ones; its size comes from the query.
    std::shared_ptr<const SIM_CFI_IMAGE> image;
    bool timed = false;   // operations take time on the server's clock
    bool stuck = false;   // a program or erase never ends
    std::vector<std::uint32_t> fail;  // 64 KB blocks: each entry fails one program or erase (status error bits)
};

// The serial flash loader's options (see jtag_sim_sfl.h).
struct SIM_SFL_OPTIONS {
    bool never_grant = false;  // the flash access is never granted
    // Every flash frame starts long after the last program or erase ended
    // (the flash never reads busy), instead of the flash's times on the
    // server's clock.
    bool untimed = false;
    // Faults of the loader's first flash (byte addresses; -1: none).
    std::int64_t dead_page = -1, stuck_sector = -1, flipped = -1;
    bool recovery = false;          // the grant shows bit 10: failed reads are retried after the recovery
    std::uint32_t stuck_lines = 0;  // the flashes start in dual (2) or quad (4) I/O
};

struct SIM_HUB_NODE_DESCRIPTION {
    SIM_NODE_KIND kind = SIM_NODE_KIND::PLACEHOLDER;
    std::uint32_t manufacturer = SIM_HUB_MAKER;  // 0..2047
    std::uint32_t node_id = 0;                   // 0..255
    std::uint32_t version = 0;                   // 0..31
    std::uint32_t instance = 0;                  // 0..255
    SIM_PR_OPTIONS pr;
    std::uint32_t prepad = 0;  // serial flash loader: clocks between TDI and the flash's data input
    SIM_SFL_OPTIONS sfl;
    std::uint32_t parts = 1;   // quad-SPI loader: identical flashes behind it (1..4)
    bool recovery = false;     // quad-SPI loader: reports the dual/quad recovery capability
    std::uint32_t ready_after = 0;  // quad-SPI loader: status reads before the ready flag shows
    std::uint32_t io_lines = 1;     // quad-SPI loader: its flashes start in single (1), dual (2) or quad (4) I/O
    SIM_NAND_OPTIONS nand;     // NAND flash loader
    SIM_PFL_OPTIONS pfl;
    SIM_KDV_IP_OPTIONS kdv;    // the flash-based FPGA's helper IP
};

struct SIM_HUB_DESCRIPTION {
    bool present = false;
    std::uint32_t version = 1;
    std::uint32_t m_width = 8;  // 1..24
    std::vector<SIM_HUB_NODE_DESCRIPTION> nodes;
};

// Bits for node addresses 0..n.
std::uint32_t sim_hub_address_width(std::size_t nodes);

// A node behind the hub.
class SIM_HUB_NODE {
public:
    explicit SIM_HUB_NODE(const SIM_HUB_NODE_DESCRIPTION& d) : m_d(d) {}
    virtual ~SIM_HUB_NODE() = default;
    const SIM_HUB_NODE_DESCRIPTION& description() const { return m_d; }
    virtual void instruction_loaded(std::uint32_t instruction) { m_instruction = instruction; }
    // The data register of the current instruction.
    virtual std::uint32_t dr_length() const { return 1; }
    virtual void capture(std::uint64_t* bits) { (void)bits; }
    virtual void update(const std::uint64_t* bits) { (void)bits; }
    // A node whose data register watches each bit (see PJI_SIM_DATA_REGISTER::streams).
    virtual bool streams() const { return false; }
    virtual void stream(const std::uint64_t* in, std::uint64_t* out, std::uint64_t k)
    {
        (void)in;
        (void)out;
        (void)k;
    }
    // What the virtual instruction register captures while the node is addressed.
    virtual std::uint32_t instruction_capture() const { return 0; }
    // The flash on the device's active-serial pins (loader nodes drive it; may be null).
    virtual void attach_flash(SIM_SERIAL_FLASH* flash) { (void)flash; }
    // Chip 1 or 2 of a cascade behind the node (null: an empty socket).
    virtual void attach_more_flash(SIM_SERIAL_FLASH* flash) { (void)flash; }
    // The device's configuration frames (the PR IP rewrites them).
    virtual void attach_frames(SIM_FRAME_MEMORY* frames) { (void)frames; }
    // A node with non-volatile contents of its own reads them from the
    // state folder file of this name stem now and writes them back on
    // save_state.
    virtual void keep_state(const std::string& stem) { (void)stem; }
    virtual void save_state() {}

protected:
    SIM_HUB_NODE_DESCRIPTION m_d;
    std::uint32_t m_instruction = 0;
};

// The partial-reconfiguration controller IP. Node instructions: 1 idle,
// 2 arm a double PR cycle, 3 PR request, 4 reset, 5 data (16-bit words),
// 6 end of data, 7 status (15 bits on version 1, else 17), 8 first
// access, 9 release. On a device with configured frames a plain PR stream
// runs through the PR engine (jtag_sim_frames.h), which rewrites the frames
// and gives PR_DONE, CRC_ERROR or PR_ERROR; other streams (compressed,
// encrypted) and devices without a frame memory are only watched for
// PR_DONE; a frame memory with no configured frames refuses the stream. With
// enhanced decompression enabled, a stream that begins 00 02 00|01 00 is
// expanded by the enhanced decompressor and taken as the plain stream.
class SIM_PR_IP : public SIM_HUB_NODE {
public:
    explicit SIM_PR_IP(const SIM_HUB_NODE_DESCRIPTION& d);
    ~SIM_PR_IP() override;
    void attach_frames(SIM_FRAME_MEMORY* frames) override;
    void instruction_loaded(std::uint32_t instruction) override;
    std::uint32_t dr_length() const override;
    void capture(std::uint64_t* bits) override;
    void update(const std::uint64_t* bits) override;

    // The status word as the next status read shows it.
    std::uint32_t status() const;
    std::uint64_t words_received() const { return m_words; }
    std::uint32_t pr_done_found() const { return m_done_found; }

    // The IP's decompressor: a stream compressed for the decompression FIFO
    // (groups of a 4-bit header, bit i telling whether 4-bit chunk i of 16
    // source bits is stored, absent chunks being zero) back to 16-bit words.
    class DECOMPRESSOR {
    public:
        // The words that the compressed word completes, in order.
        void take(std::uint16_t word, std::vector<std::uint16_t>& out);

    private:
        bool m_in_group = false;
        std::uint32_t m_header = 0, m_chunk = 0, m_value = 0;
    };

    // The enhanced decompressor: the records after the 4 header bytes (which
    // the IP takes itself), each a
    // header byte (bit 7 long count, bits 6-4 kind, bits 3-0 count) that
    // expand to zero runs (kinds 0, 1, 6 with one or two bytes after),
    // value runs (2), repeated values (3), nibble blocks (4), literal
    // blocks (5) and 0xFF runs (7). Bytes come in as the stream's words
    // (low byte first) and go out as the plain stream's 16-bit words.
    class ENHANCED_DECOMPRESSOR {
    public:
        // The plain words that the stream word completes, in order.
        void take(std::uint16_t word, std::vector<std::uint16_t>& out);

    private:
        // Decodes the record at the front of m_pending when all its bytes
        // are there; false when it needs more.
        bool decode_record(std::vector<std::uint16_t>& out);
        void put(std::uint8_t byte, std::vector<std::uint16_t>& out);

        std::vector<std::uint8_t> m_pending;  // bytes of a record not yet complete
        bool m_odd = false;                   // a plain byte waits for its high half
        std::uint8_t m_low = 0;
    };

private:
    enum STATE : std::uint32_t { IDLE = 0, REQUESTED = 1, DATA = 2, ENDED = 3 };
    void take_word(std::uint16_t word);
    // One word of the stream after the enhanced decompressor (every word of another stream).
    void take_stream_word(std::uint16_t word);
    // One word of the stream as the frames engine takes it; true when the request ended.
    bool engine_takes(SIM_PR_ENGINE& engine, std::uint16_t word);
    void finish(std::uint32_t bits);

    std::uint32_t m_status = 0;  // the bits that the IP holds (the info bits are added on read)
    STATE m_state = IDLE;
    bool m_double = false;           // armed for two PR_DONE instructions
    std::uint32_t m_done_found = 0;  // PR_DONE instructions seen in this request
    std::uint64_t m_words = 0;       // data words of this request
    std::uint64_t m_fifo = 0;        // words not yet taken from the FIFO
    std::deque<std::uint16_t> m_window;
    SIM_FRAME_MEMORY* m_frames = nullptr;
    std::unique_ptr<SIM_PR_ENGINE> m_engine;  // for this request; null: only watched
    // A compressed stream: the stream decompressed, its last words watched,
    // and the engine that takes it once the stream proves no plain one.
    DECOMPRESSOR m_decompressor;
    std::deque<std::uint16_t> m_plain_window;
    std::vector<std::uint16_t> m_early;  // the words before the plain engine gave up
    std::unique_ptr<SIM_PR_ENGINE> m_compressed_engine;
    // An enhanced-compressed stream: its first word held until the second
    // tells, and the decompressor once it is known to be one.
    std::uint64_t m_stream_words = 0;  // words of the stream the engines see
    bool m_first_held = false;
    std::unique_ptr<ENHANCED_DECOMPRESSOR> m_enhanced;
    bool m_no_base = false;  // the request came to a device without configured frames
};

// The hub: the registers of USER0 and USER1 on its device's TAP.
class SIM_DEBUG_HUB {
public:
    explicit SIM_DEBUG_HUB(const SIM_HUB_DESCRIPTION& d);
    std::shared_ptr<PJI_SIM_DATA_REGISTER> data_register() { return m_dr; }
    std::shared_ptr<PJI_SIM_DATA_REGISTER> instruction_register() { return m_ir; }
    // The node at address (1..n); null otherwise.
    SIM_HUB_NODE* node(std::uint32_t address);
    std::uint32_t hub_word() const;
    std::uint32_t node_word(std::uint32_t address) const;
    // Gives the helper IP nodes the flash-based FPGA's internal flash.
    void attach_config_flash(SIM_CONFIG_FLASH* flash);
    // Gives the loader nodes the device's flash.
    void attach_flash(SIM_SERIAL_FLASH* flash);
    void attach_more_flash(SIM_SERIAL_FLASH* flash);
    void attach_frames(SIM_FRAME_MEMORY* frames);
    // Node k keeps its contents in files named from stem + "_node<k>".
    void keep_state(const std::string& stem);
    void save_state();
    // The contents of CFI flash k of the first parallel loader node; null when none.
    std::vector<std::uint8_t>* cfi_flash(std::uint32_t k);
    // The hub answers only while present() says so (a helper image's hub).
    void set_presence(std::function<bool()> present) { m_present = std::move(present); }
    bool present() const { return !m_present || m_present(); }
    // What the parallel loader node has logged (its configuration requests).
    std::vector<std::string> pfl_log() const;

private:
    class DR;
    class IR;
    friend class DR;
    friend class IR;

    SIM_HUB_DESCRIPTION m_d;
    std::vector<std::unique_ptr<SIM_HUB_NODE>> m_nodes;
    std::uint32_t m_address = 0;
    std::uint32_t m_hub_instruction = 0;
    std::uint32_t m_info_index = 0;  // the 4 bits of the identification words that the next read shows
    std::shared_ptr<PJI_SIM_DATA_REGISTER> m_dr, m_ir;
    std::function<bool()> m_present;
};
