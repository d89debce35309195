// The SVF writer's serial flash loader mode (private): serial configuration
// flashes behind loader designs in the chain's FPGAs, reached through each
// FPGA's debug hub (USER1 selects the loader's virtual instruction, USER0
// its data register). Flash commands, addresses and status bytes travel
// bit-reversed (the flash takes bytes most significant bit first); page data
// is copied from the image unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "pgmio_svf_export.h"

class DIZ_IVOICE;
class PGM_BIT_ARRAY;
class PGM_CHAIN_ELEMENT;
class PGMIO_PCF_FILE_INFO;

// The maker's manufacturer code in the loader node's identification word.
inline constexpr std::uint32_t PGMIO_SFL_MAKER_CODE = 110;
inline constexpr std::uint32_t PGMIO_SFL_NODE_ID = 4;

class PGMIO_SVF_SFL {
public:
    explicit PGMIO_SVF_SFL(PGMIO_SVF& writer) : w(writer) {}

    // Dispatch of the writer's loader members; nothing for the others.
    std::optional<bool> member(const PGMIO_SVF_MEMBER_CALL& call);

    // ---- Shared by both loaders
    bool determine_sfl_file_version();
    void sfl_checking_ip_version();
    void sfl_checking_asmi_granted();
    bool program_preparation();

    // ---- Legacy loader
    void load_asc_instruction(std::uint32_t instruction);
    void write_enable();
    void generate_sfl_siid();
    void generate_poll_blockprotect();
    void unprotect_sfl_krds();
    void sfl_bulk_erase(std::uint64_t erase_us);
    bool generate_sfl_data();
    void generate_sfl_scan_data(std::uint64_t max_pages, const std::vector<std::uint32_t>& pages,
                                std::uint32_t page_bits);

    // ---- Enhanced loader: commands
    void sfl_enhanced_load_asc_instruction(std::uint32_t instruction);
    void generate_sfl_ncs(std::uint32_t device, std::uint32_t ncs);
    void generate_sfl_ncs_for_chain(bool only_multi, std::uint32_t ncs);
    void reset_sfl_enhanced_multi_device() { mark_loaders(); }
    void enhanced_sfl_ip_reset();
    void write_enable_enhanced();
    void write_EN4B_enhanced(bool enter);
    void enable_en4b_in_ip(bool enable);
    void sfl_enable_4byte_addressing(bool enter, bool select_only, int position);
    bool enhanced_siid_steps();
    void enhanced_sfl_adjust_dummy_clock(std::uint32_t device, bool large, bool mode7, bool b5, std::uint8_t b68,
                                         std::uint8_t x);
    void generate_sfl_enhanced_siid(std::uint32_t device, const DIZ_IVOICE* flash);
    void read_sfl_enhanced_siid(std::uint32_t device, const DIZ_IVOICE* flash);
    void generate_poll_blockprotect_enhanced();
    void unprotect_sfl_quenfel();
    bool sfl_enhanced_bulk_erase(std::uint64_t erase_us, std::int64_t die, bool& valid);
    void enhanced_erase(std::uint64_t erase_us);
    void read_flag_status();
    bool enhanced_program_preparation();

    // ---- Enhanced loader: program and verify
    bool generate_sfl_enhanced_data();
    void generate_sfl_enhanced_scan_data(std::uint64_t max_pages, const std::vector<std::uint32_t>& pages,
                                         std::uint32_t page_bits);
    // The start of a verify pass on device i: its flash geometry and image,
    // the other devices left out, and the loader set to read.
    struct VERIFY_PASS {
        std::uint32_t flashes = 1, per_flash = 0, address_bits = 24, reg = 0;
        std::uint64_t flash_bytes = 0;
        const std::uint8_t* image = nullptr;
    };
    VERIFY_PASS start_verify_pass(std::size_t i, std::uint32_t pages, const char* title);
    void generate_sfl_enhanced_verify_data(const std::vector<std::uint32_t>& pages, std::uint32_t page_bits);
    void generate_sfl_enhanced_verify_crc_data(const std::vector<std::uint32_t>& pages, std::uint32_t page_bits);
    void sfl_enhanced_verify_crc(std::uint32_t device, const std::uint8_t* block, std::uint32_t page_bytes,
                                 std::uint32_t n_pages);
    static void make_asc_enhanced_program_instruction(PGM_BIT_ARRAY& ba, std::uint32_t address_bits,
                                                      std::uint32_t address, std::uint32_t start_index,
                                                      std::uint32_t data_bytes, const std::uint8_t* data);
    // The expected checksum stream of n_pages pages (the first n_pages of a
    // 512-page block), 16 bits a page, low byte first; blank: pages of 0xFF.
    static void make_enhanced_crc_verify_vdata(PGM_BIT_ARRAY& ba, std::uint32_t page_bytes, const std::uint8_t* data,
                                               std::uint32_t n_pages, bool blank);
    // CRC-16 (polynomial 0x1021, initial 0) of the bytes as the flash holds
    // them: each image byte bit-reversed.
    static std::uint16_t page_crc(const std::uint8_t* data, std::uint32_t n, bool blank);

    // Reads back one page (index into pages, byte address) of device and
    // checks it; nothing is marked when the device has no such page.
    void read_sfl_enhanced_verify(std::uint32_t device, std::uint32_t page, std::uint32_t index, std::uint32_t address,
                                  const std::vector<std::uint32_t>& pages, std::uint32_t page_bits);
    // An 80-bit configuration-DMA command (b, a, instruction, flag byte) at
    // bit position of a chain-long scan, then its check scan.
    void make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION instruction, std::uint32_t a, std::uint32_t b,
                      std::uint32_t position);

    // The hub values of this writer: address width, node address, instruction width.
    struct HUB {
        bool valid = false;
        std::uint32_t total = 0, active = 0, ir_length = 0;
        std::uint32_t address_width = 1, address = 1, width = 12;
    };
    const HUB& hub();

    // Fills a command array: the stored first byte, the address most
    // significant bit first, then the data (see the writer's tests).
    static void make_asc_instruction(std::uint32_t first_byte, PGM_BIT_ARRAY& ba, std::uint32_t address_bits,
                                     std::uint32_t address, std::uint32_t start_index, std::uint32_t data_bytes,
                                     const std::uint8_t* data);
    // Stores byte most significant bit first from bit at.
    static void put_reversed(PGM_BIT_ARRAY& ba, std::uint32_t at, std::uint8_t byte);

private:
    std::vector<PGM_CHAIN_ELEMENT*>& chain() const { return *w.m_device_chain; }
    static bool is_loader(const PGM_CHAIN_ELEMENT& element);
    static const DIZ_IVOICE* flash_of(const PGM_CHAIN_ELEMENT& element, std::uint32_t* count = nullptr);
    static const PGMIO_PCF_FILE_INFO* record_of(const DIZ_IVOICE* flash);
    void mark_loaders();
    void load_ir(std::uint32_t code);
    // One SDR of per-element arrays (null: one 0 bit), last element first.
    void sdr_last_to_first(const std::vector<PGM_BIT_ARRAY*>& tdi, const std::vector<PGM_BIT_ARRAY*>* tdo = nullptr,
                           const std::vector<PGM_BIT_ARRAY*>* mask = nullptr);
    // A legacy flash operation: counters and data-shift instruction for the
    // TDI list, then the data shift with the prepad (and TDO, MASK).
    void legacy_shift(const std::vector<PGM_BIT_ARRAY*>& tdi, const std::vector<PGM_BIT_ARRAY*>* tdo,
                      const std::vector<PGM_BIT_ARRAY*>* mask, bool load_counters);

    // Arrays of bits bits for the marked devices holding the raw bytes (one
    // 0 bit for the others).
    std::vector<PGM_BIT_ARRAY*> marked_arrays(std::uint32_t bits, std::initializer_list<std::uint8_t> raw = {});
    // Instruction, USER0, SDR; and when execute is not 0 the same again
    // with that instruction.
    void command_pair(std::uint32_t load, std::uint32_t execute, const std::vector<PGM_BIT_ARRAY*>& tdi);

    PGMIO_SVF& w;
    std::vector<std::unique_ptr<PGM_BIT_ARRAY>> m_owned;  // the arrays of the step in progress
    PGM_BIT_ARRAY* array(std::uint32_t n_bits);
    std::vector<PGM_BIT_ARRAY*> zeros_list();

public:
    // Per position (enhanced chains).
    std::vector<std::uint8_t> m_sfl_EN4B;
    std::vector<std::uint32_t> m_sfl_reg_size;
    std::vector<std::uint32_t> m_sfl_file_ip_version;
    bool m_versions_known = false;
    std::vector<std::uint8_t> m_read_flag_status;
    std::vector<std::uint8_t> m_backup_active;

private:
    bool m_hub_read = false;
    HUB m_hub;
    // Page counts of the loader devices (generate_sfl_data and the enhanced
    // data); false after a posted refusal.
    bool page_counts(std::vector<std::uint32_t>& pages, std::uint64_t& max_pages, std::uint32_t& page_bits,
                     bool eight_m);
};
