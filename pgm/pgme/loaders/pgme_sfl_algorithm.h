// The serial flash loader algorithm: programs, erases, blank-checks,
// examines and verifies the serial configuration flash behind an FPGA that
// holds the loader image (node id 4 of its debug hub). Every flash command
// travels through the whole JTAG chain: a virtual instruction into the
// loader node, then one data scan through every device.
//
// Loaders of version 0 stream each flash command through the chain between
// start and end clock counts; loaders of versions 2 and 3 take commands in
// two shifts (load, execute) and program and read whole pages through their
// speed-mode register, to every chip of a cascade of up to three chip
// selects (the same part on each; the file must fit the cascade). Loaders
// of version 1 take the same two-shift commands without the speed-mode
// register: bulk erase, the page program under 4/64 (which speed-mode
// loaders also run under PGM_ENHANCED_SFL_SWITCH_VERSION), and page reads
// under 8/128. Every wait reads the engine clock (pgme_clock.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgme_phase.h"
#include "prog_devices_flash.h"

// The low count bits of value in reverse order (count at most 32).
uint32_t pgme_sfl_reverse_bits(uint32_t value, unsigned count);

class PGME_SFL_ALGORITHM : public PGME_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    // A bit image of one scan: bit i is bit i%8 of byte i/8; bit 0 is shifted first.
    struct BITS {
        std::vector<uint8_t> bytes;
        uint32_t n = 0;
        explicit BITS(uint32_t n_bits = 1) : bytes((n_bits + 7) / 8, 0), n(n_bits) {}
        bool get(uint32_t i) const { return i < n && ((bytes[i / 8] >> (i % 8)) & 1u) != 0; }
        void set(uint32_t i, bool on)
        {
            if (i >= n) return;
            const auto flag = static_cast<uint8_t>(1u << (i % 8));
            bytes[i / 8] = static_cast<uint8_t>(on ? (bytes[i / 8] | flag) : (bytes[i / 8] & ~flag));
        }
        // Up to take (at most 8) bits from bit i on, bit i lowest; bits at or past n read as 0.
        uint8_t get8(uint32_t i, unsigned take = 8) const
        {
            if (i >= n) return 0;
            if (n - i < take) take = n - i;
            const uint32_t at = i / 8;
            const unsigned shift = i % 8;
            unsigned v = bytes[at] >> shift;
            if (shift + take > 8) v |= unsigned{bytes[at + 1]} << (8 - shift);
            return static_cast<uint8_t>(v & ((1u << take) - 1));
        }
        // Writes the low take (at most 8) bits of v from bit i on; bits at or past n are left out.
        void put8(uint32_t i, unsigned v, unsigned take = 8)
        {
            if (i >= n) return;
            if (n - i < take) take = n - i;
            const unsigned mask = (1u << take) - 1;
            const uint32_t at = i / 8;
            const unsigned shift = i % 8;
            v &= mask;
            bytes[at] = static_cast<uint8_t>((bytes[at] & ~(mask << shift)) | (v << shift));
            if (shift + take > 8)
                bytes[at + 1] = static_cast<uint8_t>((bytes[at + 1] & ~(mask >> (8 - shift))) | (v >> (8 - shift)));
        }
        // Bits [s, s + count) of src to bits [d, d + count), a byte at a time.
        void copy(uint32_t d, const BITS& src, uint32_t s, uint32_t count)
        {
            for (uint32_t done = 0; done < count; done += 8) {
                const unsigned take = count - done < 8 ? count - done : 8;
                put8(d + done, src.get8(s + done, take), take);
            }
        }
    };
    // Bits [at, at + 8) of an image, the first one the most significant.
    static uint8_t msb_byte(const BITS& b, uint32_t at);

    PGME_SFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, uint32_t hardware_id);
    ~PGME_SFL_ALGORITHM();

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;
    std::string flash_device_name(unsigned tap_position) override;

    // ---- The steps (step() answers the counted ones with the number of
    // elements served, n_operations of their bit, or 0).
    bool init(unsigned index) override;
    bool read_silicon_id(unsigned index) override;
    bool erase(unsigned index) override;
    bool program(unsigned index) override;
    bool blank_check(unsigned index) override;
    bool exam(unsigned index) override;
    bool verify(unsigned index) override;
    bool end(unsigned index) override;
    // The flash part name behind the device at the TAP position ("" when
    // none), its silicon ID (0 when none) and the JEDEC identity read.
    std::string get_flash_device_name(unsigned tap_position, unsigned* silicon_id, unsigned* flash_id);

    // ---- Loader discovery and the flash grant.
    bool discover_hub_node();
    bool wait_for_grant();
    bool set_address_mode(unsigned index, bool apply);
    // Selects the serial-flash elements in range whose flash extends beyond
    // the address and whose child asks for an operation of op_mask; true
    // when some selected element's flash extends beyond the address.
    bool set_active_device_at(uint64_t address, unsigned index, unsigned op_mask);
    void backup_active_devices();
    void restore_active_devices();

    // ---- The scan layer.
    bool load_ir_all(unsigned instruction, bool retry);
    bool load_ir_one(unsigned instruction, unsigned k, bool retry);
    bool load_vir_all(uint32_t value);
    bool load_vir_one(uint32_t value, unsigned k);
    // Register scan: images from the last element to the first.
    static BITS pack_register(const std::vector<BITS>& images);
    // Stream scan: images longer than one bit in chain order, then one zero
    // bit per element.
    static BITS pack_stream(const std::vector<BITS>& images);
    // The answers of a stream scan: skip (elements - 1) bits, then the
    // images longer than one bit in chain order; one bit must remain.
    static void unpack_stream_capture(const BITS& capture, std::vector<BITS>& images);
    // The answer of element k in a register capture (images as packed).
    static BITS unpack_register_one(const BITS& capture, const std::vector<BITS>& images, unsigned k);
    // Opcode (bit-reversed into bits 0-7), the address most significant bit
    // first, then the data bytes as stored (bit 0 first) after gap bits.
    static void put_command(uint8_t opcode, BITS& image, unsigned address_bits, uint64_t address);
    static void put_command_data(uint8_t opcode, BITS& image, unsigned address_bits, uint64_t address,
                                 unsigned gap_bits, unsigned n_bytes, const uint8_t* data);
    // The start (start set) or end clock counts of a streamed transfer.
    static std::vector<uint32_t> legacy_window(const std::vector<BITS>& images, bool start);
    // One streamed flash command to the active devices: both windows,
    // virtual instruction 8, instruction 23, the stream (captured into the
    // images' answers when answers is not null).
    bool legacy_transfer(const std::vector<BITS>& images, std::vector<BITS>* answers);
    bool send_command_byte(uint8_t opcode);
    bool check_protection_legacy(bool* is_protected);
    // Polls until no active flash is busy; a flash still busy after the
    // time-out fails the wait, named with what it waited for ("Erase").
    bool poll_busy_legacy(unsigned timeout_s, const char* what = "Program");
    bool clear_protection();

    // ---- Register commands of the enhanced loaders (versions 1 to 3).
    // The active devices' images of n_bits: the opcode, then the operand
    // most significant bit first; one zero bit for the others.
    std::vector<BITS> command_images(unsigned n_bits, uint8_t opcode, unsigned operand_bits, uint64_t operand);
    // Write enable, then the register command with an 8- or 16-bit value to
    // every active device (double transfer 256/512 or 11/27).
    bool write_flash_register(uint8_t opcode, unsigned bits, uint32_t value);
    // An 8- or 16-bit register of device k, most significant bit first.
    bool read_flash_register(unsigned k, uint8_t opcode, unsigned bits, uint32_t& value);
    // 0xA5 (every chip of a cascade) or 0x00 into the loaders' control register.
    bool write_control_register(bool enable);
    // Enters or leaves four-byte addressing in the active devices' four-byte
    // parts; with the filter, only the parts of the filtered maker and the
    // bank-register parts leave it.
    bool set_four_byte_address_mode(bool enter, bool vendor_filter);
    bool leaves_four_byte_mode(unsigned k) const;
    // The 5-bit pin patterns of a command clocked over 2 or 4 data lines:
    // a separator, write enable, a separator, the opcode, the value (least
    // significant byte first), a separator.
    static std::vector<uint8_t> multi_io_clocks(uint8_t opcode, unsigned bits, uint32_t value, unsigned lines);
    bool send_multi_io_command(uint8_t opcode, unsigned bits, uint32_t value, unsigned lines);
    // The status bits of the record's protection mask, packed from bit 0,
    // and whether the bottom-protect bit is set.
    bool read_protection_bits(unsigned k, uint32_t& value, bool* bottom);
    // The record's status value into every active device's status register
    // (none for bank-register parts).
    bool write_status_from_database();
    // Polls the status (0x05) or flag status (0x70, parts that have one)
    // until no active flash is busy; a flag-status error fails. A flash
    // still busy after the time-out is reported with what when given.
    bool wait_flash_ready(unsigned timeout_s, bool flag_status, const char* what = nullptr);
    // The failure of a blank check or verify of flash k, with the first
    // differing byte and the count of the n bytes read from start that
    // differ (byte(i) gives the i-th byte read).
    template <typename READ>
    void post_compare_failure(unsigned op, unsigned k, uint64_t start, uint32_t n, READ byte);
    // The report of a flash (0-based k) still busy after timeout_s.
    void post_not_ready(const char* what, unsigned timeout_s, unsigned k);
    // Whether the image's sectors with data lie outside the protected
    // areas of every chip (user setting 82: protection cleared instead).
    bool check_sector_protection(unsigned index);
    // The chips whose protection is checked: 1 for a single flash, else
    // the image's chips, at least one.
    static unsigned protection_chips(unsigned detected, uint64_t image_bytes, uint64_t chip_bytes);
    // Whether the data sectors of one chip (sectors of `sector` bytes from
    // chip_data) avoid the area that protection value v of `levels` levels
    // protects: sectors_per_chip >> (levels - v) sectors at the bottom or
    // the top of the chip.
    static bool sectors_outside_protection(const uint8_t* chip_data, uint64_t data_sectors, uint64_t sector,
                                           uint64_t sectors_per_chip, uint32_t v, uint32_t levels, bool bottom);

    // The non-volatile configuration a part should hold for the image's
    // active-serial mode word (the PGM_KRDQ_* settings override it): the
    // value, the bits compared, and whether the part's bits 4-8 are kept.
    struct NV_SETTING {
        uint16_t value = 0;
        uint16_t mask = 0x1FF0;
        bool keep = false;
    };
    static NV_SETTING nv_config_expected(uint32_t mode_word, bool four_byte);

    // ---- Loaders with the speed-mode register (versions 2 and 3).
    // Load and execute shifts of the same register images.
    bool enhanced_write(uint32_t load, uint32_t execute, const std::vector<BITS>& images);
    // The answer of device k to an image of n bits under the two virtual
    // instructions (the second one captures).
    bool enhanced_read(unsigned k, uint32_t load, uint32_t capture, const BITS& load_image, uint32_t n_bits,
                       BITS& answer);
    bool read_status_enhanced(unsigned k, uint8_t& status);
    bool poll_busy(unsigned timeout_s, const char* what = "Program");
    bool check_protection_enhanced(bool* is_protected);
    bool send_sync_byte();
    bool select_flash_chip(unsigned k, unsigned chip);
    // Identifies every chip of device k's cascade and checks the file against it.
    bool read_ids(unsigned k);
    bool erase_sectors(unsigned index);
    // PGME_SFL_FACTORY_OPTION_ONLY or bit 0x80 of user setting 93: sector 0 only.
    static bool factory_option();
    // At the end of a run: the four-byte parts behind version-3 loaders
    // (every chip) and the loaders return to three-byte addressing.
    bool leave_four_byte_addressing();
    // Word-programmed parts first (program_word_runs, one device at a
    // time), then the pages of the others (program_pages_speed_mode).
    bool program_speed_mode(unsigned index);
    bool program_pages_speed_mode(unsigned index);
    // The page loop after a bulk erase ("perform_enhanced_asc_bulk_erase"):
    // every page with data, devices whose data ended leave with a page of
    // zeros and the same page goes again for the others.
    bool program_pages_after_bulk_erase(unsigned index);
    // Auto-address-increment word programming (0xAD) of the one active
    // device k: its runs of pages that are not all 0xFF, two bytes a word.
    bool program_word_runs(unsigned k);
    // The runs (start, bytes) of an image in pages: at most one; several
    // become one run from address 0 over the whole image.
    static std::vector<std::pair<uint64_t, uint64_t>> word_runs(const uint8_t* data, uint64_t size, uint32_t page);
    // A word-program command: opcode 0xAD, the 24-bit address when asked,
    // then the two data bytes as stored.
    static void put_aai_command(BITS& image, bool with_address, uint64_t address, const uint8_t* data);
    // Verify (2), blank-check (4) or examine (8) of one device, the bytes
    // read back or the loader's page CRCs compared.
    bool compare_speed_mode(unsigned index, unsigned op);
    bool byte_compare(unsigned k, unsigned op, uint64_t length, std::vector<uint8_t>& out);
    bool crc_compare(unsigned k, unsigned op, uint64_t length);
    static uint16_t page_crc(const uint8_t* data, uint32_t n, bool blank);

    // ---- Loaders of version 1.
    // The read command (0x03, 24-bit address) of one page for device k, under 8.
    bool send_read_page(unsigned k, uint32_t n_bytes, uint64_t address);
    // The page read back under 128 and compared with the image (2), with
    // 0xFF (4), or stored into out at the address (8).
    bool compare_page(unsigned k, uint32_t n_bytes, unsigned op, uint64_t address, std::vector<uint8_t>& out);
    // Verify (2), blank-check (4) or examine (8) page by page.
    bool enhanced_verify_blank_exam(unsigned index, unsigned op);

    // ---- State read by tests and the engine.
    int loader_version(unsigned k) const { return k < m_version.size() ? m_version[k] : -1; }
    bool enhanced() const { return m_enhanced; }
    bool speed_mode() const { return m_speed_mode; }
    const PGMDEV_FLASH_RECORD* flash_record(unsigned k) const { return k < m_flash.size() ? m_flash[k] : nullptr; }
    unsigned flash_count(unsigned k) const { return k < m_flash_count.size() ? m_flash_count[k] : 0; }
    uint32_t jedec_identity() const { return m_jedec; }
    int node_address(unsigned k) const { return k < m_node_address.size() ? m_node_address[k] : 0; }
    int hub_address_width(unsigned k) const { return k < m_hub_address_width.size() ? m_hub_address_width[k] : 0; }
    int hub_ir_width(unsigned k) const { return k < m_hub_ir_width.size() ? m_hub_ir_width[k] : 0; }

private:
    PJI_OPEN* handle() const { return m_open_ids && m_n_entries > 0 ? m_open_ids[0] : nullptr; }
    unsigned n_elements() const { return static_cast<unsigned>(m_device_chain->size()); }
    bool active(unsigned k) const { return k < m_n_entries && m_op_mask[k].get(PGME_ALG_OP_MASK::ACTIVE); }
    void set_active(unsigned k, bool on) { m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, on); }
    bool is_loader_element(unsigned k) const;
    uint64_t flash_bytes(unsigned k) const;
    const uint8_t* image(unsigned k) const;
    uint32_t page_size(unsigned k) const;
    uint32_t vir_bits(unsigned k) const
    {
        return k < m_hub_ir_width.size() ? uint32_t(m_hub_ir_width[k] + m_hub_address_width[k]) : 0;
    }
    BITS vir_image(unsigned k, uint32_t value) const;
    bool shift_dr(const BITS& tdi, BITS* capture);
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    bool fail_unlock();
    void progress(uint64_t address, uint64_t span, unsigned& last);
    bool read_legacy_id(unsigned k);
    // The flash record found for element k: shown, and checked against the loader.
    bool take_flash_record(unsigned k, const PGMDEV_FLASH_RECORD* record = nullptr);
    // The part that answers on chip select `chip` of device k; null when none does.
    const PGMDEV_FLASH_RECORD* read_chip_id(unsigned k, unsigned chip);
    // The JEDEC identity decides for some flash devices of the image.
    bool forced_jedec_read(unsigned k) const;
    // After a good first read (not in the name query): the non-volatile
    // configuration of nv_config_register parts, the configuration register
    // (0x35, rewritten as 0x0082 through 0x01) of bank-register parts.
    void repair_registers(unsigned k, const PGMDEV_FLASH_RECORD* r);
    bool setup_nv_registers(unsigned k, const PGMDEV_FLASH_RECORD* r);
    // Takes the active part out of quad (4) or dual (2) I/O: its
    // configuration registers written over that many lines.
    bool recover_single_io(unsigned lines);
    // Whether the programming file fits the flash (chips and size) found on device k.
    bool file_fits(unsigned k);
    unsigned address_bits(unsigned k) const
    {
        return flash_record(k) && flash_record(k)->four_byte_addressing ? 32 : 24;
    }
    uint64_t chip_bytes(unsigned k) const;
    bool is_word_part(unsigned k) const;
    // The bytes the speed-mode programs write: the image, or its first
    // half on a half-size part (with the warning).
    uint64_t speed_mode_bytes(unsigned k, const char* maker);
    // Leaves the word-programmed parts inactive and sizes the page programs
    // of the others: each one's bytes, the largest, the page size and the
    // longest page-program time.
    void size_page_programs(std::vector<uint64_t>& size, uint64_t& span, uint32_t& page, uint32_t& wait_us);
    BITS read_word(unsigned k, uint64_t address) const;
    // The streamed page loop of blank-check (4), examine (8) and verify (2).
    bool legacy_read_loop(unsigned index, unsigned op);
    bool read_pass(unsigned index, unsigned op, const char* what);
    bool prepare_erase(unsigned index, bool sectors);

    std::unique_ptr<PGMDEV_FLASH_MANAGER> m_manager;
    uint32_t m_hardware_id;
    bool m_quiet = false;
    bool m_enhanced = false;
    bool m_speed_mode = false;
    bool m_hub_override = false;
    bool m_error_posted = false;
    bool m_chain_open = false;
    uint32_t m_jedec = 0;
    std::vector<int> m_version, m_reg_size, m_hub_address_width, m_node_address, m_hub_ir_width;
    std::vector<uint8_t> m_backup_active_device, m_grant_flag;
    std::vector<uint32_t> m_flash_count;   // chips found per device
    std::vector<uint32_t> m_chip_selects;  // chip selects the loader reports
    std::vector<const PGMDEV_FLASH_RECORD*> m_flash;
};
