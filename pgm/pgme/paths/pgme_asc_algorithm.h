// The active-serial algorithm: programs a serial configuration flash through
// the cable's active-serial port while the FPGA's configuration-control pin
// is held low. The flash is identified against the serial-flash list; its
// record decides addressing, read command, program method and register
// set-up. Engage drives it through the phase interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pgme_phase.h"
#include "prog_devices_flash.h"

class PGMIO_PCF_FILE_INFO;

class PGME_ASC_ALGORITHM : public PGME_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    PGME_ASC_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id);
    ~PGME_ASC_ALGORITHM() override;

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The steps.
    bool init(unsigned index) override;
    bool krdq_setup();
    bool erase(unsigned index) override;
    bool exam(unsigned index) override;
    bool blank_check(unsigned index) override;
    bool program(unsigned index) override;
    bool verify(unsigned index) override;
    bool end(unsigned index) override;
    bool read_flash_id();
    // Whether the range at address (-1: any) is worked on for the operation
    // bits; sets the active flags of the elements.
    bool set_active_for_address(uint64_t address, unsigned op_bits, unsigned index);
    bool write_enable();
    bool write_disable();
    // Engage's steps around the others: 4-byte addressing entered (enter)
    // or left when the flash needs it, and the protection check before an
    // erase.
    bool four_byte_mode(bool enter);
    bool sector_protection();

    bool set_active_device(unsigned index, unsigned op_mask) override;
    void reset_active_devices() override { set_active_device(PGME_ALL_DEVICES, 0xFFFFFFFFu); }

    // The flash found by identification (null before).
    const PGMDEV_FLASH_RECORD* flash() const { return m_flash.get_current(); }
    bool four_byte_addressing() const { return m_four_byte; }
    bool bank_register_device() const { return m_bank_register; }

private:
    PGM_CHAIN_ELEMENT* element() const;
    const PGMIO_PCF_FILE_INFO* record() const;
    uint64_t file_bits() const;
    PJI_OPEN* handle() const { return m_open_ids && m_n_entries > 0 ? m_open_ids[0] : nullptr; }
    // One command frame of bytes, reading n_in_bits into in.
    PJI_ERROR command(const std::vector<uint8_t>& bytes, uint32_t n_in_bits = 0, uint8_t* in = nullptr);
    // A command followed by the address (3 or 4 bytes, big-endian).
    std::vector<uint8_t> with_address(uint8_t code, uint64_t address, bool four_bytes) const;
    // Status polling for ready; 2 (PJI_NOT_RESPONDING) when the limit ran out.
    PJI_ERROR poll(uint32_t limit);
    PJI_ERROR flag_status_clear();
    bool stopped() const;
    void unlock_handle();
    // The bytes handled by the reads and program (the half-size quirk).
    uint64_t handled_bytes(uint64_t bytes) const;
    // Reads bytes from address into out in chunks, with progress; false
    // (error posted, device unlocked) on a command error or a stop.
    bool read_range(uint64_t address, uint32_t n, uint8_t* out);
    bool build_rev_data();
    // Ends a failed step: a command error is posted (not the run-out of a
    // poll), the device unlocked.
    bool fail(PJI_ERROR error);

    PGMDEV_FLASH_MANAGER m_flash{1, 1, 0, 0};
    std::unique_ptr<uint8_t[]> m_rev_data;
    uint64_t m_rev_bytes = 0;
    uint8_t m_status_mask = 0x01;
    uint8_t m_status_value = 0;
    uint8_t m_protection_mask = 0;
    uint8_t m_second_mask = 0;
    uint8_t m_second_value = 0;
    bool m_four_byte = false;
    bool m_write_status_at_start = false;
    bool m_word_program = false;
    bool m_half_size = false;
    bool m_nv_config = false;
    bool m_bank_register = false;
    bool m_flag_status = false;
    uint32_t m_sector_size = 0;
};
