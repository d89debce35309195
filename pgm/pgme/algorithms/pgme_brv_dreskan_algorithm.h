// The DRESKAN PROM algorithm (family 69, the default one): plain PROMs on
// the chain and KRDE PROMs whose flash answers behind the debug hub of a
// small controller. The object takes the whole chain through one open, scans
// it raw, identifies every PROM (IDCODE, hub node, file kind, silicon ID),
// then serves the plain PROMs and the KRDE PROMs in two passes of erase,
// blank check, program, examine, verify and end.
#pragma once

#include <cstdint>
#include <vector>

#include "pgme_phase.h"
#include "pgmio_pcf_info_export.h"

class PGME_BRV_DRESKAN_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    // Bits of one scan, bit 0 first; n == 0: no data.
    struct BITS {
        std::vector<uint8_t> bytes;
        uint32_t n = 0;
        explicit BITS(uint32_t n_bits = 0, uint64_t value = 0);
        bool get(uint32_t i) const { return i < n && ((bytes[i / 8] >> (i % 8)) & 1u) != 0; }
        void set(uint32_t i, bool on);
        uint64_t value() const;  // the first 64 bits
        uint32_t field(uint32_t i, unsigned width) const;  // width (up to 32) bits from bit i; 0 past n
    };

    PGME_BRV_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
    ~PGME_BRV_DRESKAN_ALGORITHM();

    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- Set-up and identification.
    bool init(unsigned index) override;
    bool open_chain();
    void close_chain();
    unsigned check_sld_node(unsigned index);
    bool check_pof_compatibility(unsigned index);
    bool read_silicon_id(unsigned index) override { return read_silicon_ids(index) != 0; }
    unsigned read_silicon_ids(unsigned index);

    // ---- Operations (counted ones answer the active count or 0).
    bool erase(unsigned index) override;
    bool program(unsigned index) override { return program_devices(index) != 0; }
    unsigned program_devices(unsigned index);
    bool program_setup(unsigned index);
    bool blank_check(unsigned index) override { return read_pass(index, PGM_OP_BLANK_CHECK) != 0; }
    bool verify(unsigned index) override { return read_pass(index, PGM_OP_VERIFY) != 0; }
    bool exam(unsigned index) override { return read_pass(index, PGM_OP_EXAMINE) != 0; }
    bool end(unsigned index) override;
    bool read_usercode(unsigned) override { return false; }
    bool secure(unsigned) override { return false; }
    bool startup_check(unsigned) override { return false; }

    // ---- Selection and the command layer.
    bool select(unsigned index, unsigned op_mask, bool all_kinds);
    void reset_active_devices() override { select(PGME_ALL_DEVICES, 0xFFFFFFFFu, true); }
    bool scan(bool ir, unsigned rti_clocks);
    void clear_scan_data();
    bool load_prom_ir(unsigned slot, unsigned mode);
    bool set_isc_mode(unsigned mode, unsigned index);
    bool shift_address(uint32_t word_address);
    void shift_setup_command(uint32_t value);
    bool poll_status(uint32_t wait_us, bool after_erase, unsigned index, bool rti_first);
    bool exit_isc(unsigned index);
    uint32_t get_max_bit_count();
    bool read_register(unsigned k, uint32_t ir_code, uint32_t* value);
    // n_reads DR scans of n_bits in one sequence; read r's bits start at
    // bit r * (n_bits + 5) + 3 of what it returns (no bits on failure).
    BITS repeat_dr_capture(uint32_t n_bits, uint32_t n_reads);
    bool read_words(std::vector<std::vector<uint16_t>>& words);

    // Device data of a DRESKAN PROM element and the examine hand-over,
    // shared with the older algorithm (PGME_DRESKAN_ALGORITHM).
    static const PGMIO_PCF_FILE_INFO* prom_record(const PGM_CHAIN_ELEMENT* e);
    static const PGMIO_DRESKAN_CONSTANTS* prom_constants(const PGM_CHAIN_ELEMENT* e, uint16_t siid);
    static uint32_t prom_bit_count(const PGM_CHAIN_ELEMENT* e);
    // Bytes past the image read as erased.
    static uint16_t prom_image_word(const PGM_CHAIN_ELEMENT* e, uint32_t word);
    static bool prom_image_blank(const PGM_CHAIN_ELEMENT* e, uint32_t byte_start, uint32_t byte_end);
    // A cable paced by a delay after each word instead of a status poll.
    static bool prom_paced_cable(const PGME_PROGRAMMER* programmer);
    // The examined bytes with the done bit set become the element's image "Programmer".
    static void prom_hand_over_examined(PGM_CHAIN_ELEMENT* e, std::vector<uint8_t>& bytes);
    static const char* prom_selection_text(unsigned op);

    bool second_pass() const { return m_pass; }
    bool is_brv_dreskan(unsigned k) const { return k < m_brv_dreskan.size() && m_brv_dreskan[k] != 0; }
    uint16_t siid(unsigned k) const { return k < m_siids.size() ? m_siids[k] : 0; }
    unsigned active_count() const { return m_n_active; }

private:
    PJI_OPEN* handle() const { return m_open_ids && m_n_entries > 0 ? m_open_ids[0] : nullptr; }
    unsigned n_elements() const { return static_cast<unsigned>(m_device_chain->size()); }
    bool active(unsigned k) const { return k < m_n_entries && m_op_mask[k].is_active(); }
    void set_active(unsigned k, bool on)
    {
        if (k < m_n_entries) m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, on);
    }
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    PGM_CHAIN_ELEMENT* element(unsigned k) const { return k < n_elements() ? (*m_device_chain)[k] : nullptr; }
    const PGMIO_PCF_FILE_INFO* record(unsigned k) const { return prom_record(element(k)); }
    const PGMIO_DRESKAN_CONSTANTS* constants(unsigned k) const { return prom_constants(element(k), siid(k)); }
    uint32_t bit_count(unsigned k) const { return prom_bit_count(element(k)); }
    uint16_t image_word(unsigned k, uint32_t word) const { return prom_image_word(element(k), word); }
    bool image_blank(unsigned k, uint32_t byte_start, uint32_t byte_end) const
    {
        return prom_image_blank(element(k), byte_start, byte_end);
    }
    bool paced_cable() const { return prom_paced_cable(m_programmer); }
    void drop(unsigned k);
    unsigned read_pass(unsigned index, unsigned op);
    bool prepare_read(uint32_t offset);

    unsigned m_read_instruction = 15;
    bool m_programmed = false;
    std::vector<uint8_t> m_brv_dreskan;
    bool m_chain_got_dreskan = false;
    bool m_chain_got_brv_dreskan = false;
    std::vector<uint16_t> m_siids;
    std::vector<uint8_t> m_done;
    bool m_opened = false;
    bool m_pass = false;
    bool m_erase_rearm = true;
    unsigned m_n_active = 0;
    unsigned m_current_instruction = 0;
    std::vector<BITS> m_pdata, m_vdata;
};
