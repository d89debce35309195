// The flash-based FPGA algorithm (family 72), "Tev 10" and, in key mode,
// "Tev 10 EKP": init (engine, IDCODE check, programming mode, feature-word
// check, block tables), the ICB backup check, the speed-mode decision, the
// block steps (erase, blank check, program, verify) with DSM clear / verify
// and the done words, the sequence's completion and end, examine (the flash
// read back into a new image with its ICB and flash map rebuilt) and the key
// mode's programming of a key image, and speed mode: the flash written
// through the helper IP (debug-hub node 24) of a helper image configured
// into each device, the ICB over JTAG in real-time ISP.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "pgme_internal.h"
#include "pgme_phase.h"
#include "prog_jtagapi.h"

class PGMIO_PCF_OPTIONS;

class PGME_KELDRAVONN_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    static constexpr unsigned BLOCKS = 6;
    using BLOCK_FLAGS = std::array<uint8_t, BLOCKS>;
    static constexpr uint32_t DONE_WORD = 0x6C48A50Fu;  // program-done and ICB-success words, as in flash
    // The pattern of an enabled 32-bit ICB field, as the image generator
    // writes it (examine rebuilds those fields from their backup bit).
    static constexpr uint32_t ICB_ENABLE_PATTERN = 0x5AC3A53Cu;

    PGME_KELDRAVONN_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, uint32_t hardware_id,
                              bool key_mode);
    ~PGME_KELDRAVONN_ALGORITHM() { end(PGME_ALL_DEVICES); }
    // ---- The phase interface of engage: the steps below; a step the family
    // has no part in is an internal error.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return shared_set_active_device(index, op_mask);
    }
    void reset_active_devices() override { shared_reset_active_devices(); }

    bool init(unsigned index) override;
    unsigned read_idcode(unsigned index, bool show, bool report) override;
    // The family has no usercode, security bit or start-up check of its own:
    // the flash's ICB words carry those settings.
    bool read_usercode(unsigned) override { return false; }
    bool secure(unsigned) override { return false; }
    bool startup_check(unsigned) override { return false; }
    bool erase(unsigned index) override;
    bool blank_check(unsigned index) override;
    bool end(unsigned index) override;
    using PGME_ALGORITHM::program;
    using PGME_ALGORITHM::verify;
    bool program(unsigned index, unsigned first, unsigned last);
    bool verify(unsigned index, unsigned instruction);
    void check_icb_backup();
    bool complete_sequence(bool ok, unsigned index);
    bool finish_exam(unsigned index);
    bool check_block_operation(unsigned mask, unsigned index, unsigned first, unsigned last);

    // Examine: reads the flash of the one device asking examine into a new
    // image "Programmer" (laid out by flash address) with the ICB rebuilt
    // from its backup copy and the flash map, handed to the element. The
    // device's index, or PGME_ALL_DEVICES when the step failed.
    unsigned exam_device(unsigned index);
    // Writes the ICB rebuilt from the backup copy in the configuration flash
    // into image (bytes long) and returns the flash-map text of device i.
    std::string build_exam_flash_mapping(uint8_t* image, size_t bytes, size_t i);
    // The same for a flash of that block geometry (start and byte size per
    // block index 0..5) and ICB option list; device is the debug number.
    using GEOMETRY = std::array<uint32_t, 7>;
    static std::string rebuild_exam_image(const GEOMETRY& start, const GEOMETRY& size,
                                          const std::vector<PGMIO_PCF_OPTIONS*>& options, uint8_t* image, size_t bytes,
                                          int device = 0);
    // Key mode: DSM clear, the key backup written and read back, the key
    // ICB words, programming mode left.
    bool program_ekp(unsigned index);

    // The POF speed-mode decision: never in key mode, with real-time ISP or
    // with clamped I/O (as programming mode was entered); never when an active device examines or when
    // PGM_TEV10_POF_SPEEDMODE is off; not for an erase without program,
    // verify or blank check; else when every active element's device has a
    // speed-mode image.
    bool use_speed_mode() const;
    // Speed mode, device after device: the helper image configured, the ICB
    // pass in real-time ISP, the flash blocks through the helper IP, and the
    // closing pass that leaves the device reconfiguring from its flash. True
    // when every device and block succeeded.
    bool speed_mode_operation(unsigned index);

    // Test hooks for the speed-mode decision: an engine whose open positions
    // are the active devices, and the operation flags per device and block.
    void set_japi_engine(std::unique_ptr<JAPI_ENGINE> engine) { m_japi = std::move(engine); }
    void set_block_flags(std::vector<BLOCK_FLAGS> flags) { m_block_flags = std::move(flags); }

private:
    struct BLOCK_RECORD {
        uint32_t address = 0;
        uint32_t limit = 0;                               // bytes of the current chunk that lie inside the block
        std::array<uint32_t, 7> mask{}, start{}, size{};  // index 6: done-word address, flash width
        std::vector<uint8_t> data;
    };
    PGM_CHAIN_ELEMENT* element(size_t i) const { return (*m_device_chain)[i]; }
    uint32_t pos(size_t i) const { return uint32_t(element(i)->get_position()); }
    bool usable(size_t i) const;
    bool matches(size_t i, unsigned index) const { return index == PGME_ALL_DEVICES || i == index; }
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    bool jtag(PJI_ERROR error);
    uint32_t code(size_t i, unsigned name, uint32_t* length = nullptr) const;
    void select(unsigned name);
    void set_dr(uint32_t length, uint32_t write, uint32_t read, uint32_t value);
    void report_progress(unsigned done, unsigned total);
    // Marks active the matching devices whose block-0 or block mask has a
    // bit of mask; false when none.
    bool mark(unsigned index, unsigned block, unsigned mask, bool block0 = true, bool own = true);
    bool any_active() const;
    bool enter_isp(unsigned index);
    unsigned check_fid(unsigned index);
    void build_block_tables(unsigned index);
    bool shift_address(uint32_t value, bool raw = false);
    bool erase_pulse();
    bool block_operation(unsigned block, unsigned instruction, bool blank, uint8_t* exam = nullptr);
    unsigned chunk_words() const;
    bool program_chunk(unsigned instruction);
    bool read_chunk(unsigned instruction, bool blank, uint8_t* exam);
    bool dsm_clear(bool tolerant, bool skip_verify, unsigned index);
    bool dsm_verify(unsigned mode);
    bool program_done_word(unsigned mode);
    void check_icb_backup_block(size_t i);
    bool shift_ekp_backup_address();
    bool program_ekp_words(unsigned instruction, bool icb);
    bool verify_ekp_backup();
    // ISP clamp: the I/O of the devices whose boundary-scan register holds
    // pins is preloaded before programming mode (clamped marks them), and
    // released through EXTEST after it.
    bool preload_isp_clamp(std::vector<bool>& clamped);
    void release_isp_clamp();
    void overwrite_io_clamp_bit(size_t i, PGM_BIT_ARRAY& vector, uint32_t index, bool oe, bool output) const;
    // Speed mode: a programming-mode pass of device i over JTAG (entered with
    // BGP_ENABLE or ENABLE_ISP, left with its pair), with the DSM clear and
    // the ICB words when asked; the position is closed in every case.
    bool run_isp_pass(size_t i, unsigned instruction, bool clear, bool icb);
    // One block of device i through the helper IP: the chunks streamed while
    // a memory is free, the status polled while all are busy or all sent.
    bool ip_block_operation(uint32_t node, size_t i, unsigned block, uint32_t count, uint32_t exponent,
                            uint64_t total_words, uint32_t start_percent, unsigned code);
    // The IP's status: false when a memory reports a failure or the read
    // failed; else the number of finished chunks in done.
    bool read_ip_status(uint32_t node, uint32_t count, uint32_t field_bits, uint32_t& done);
    bool open_helper_node(size_t i, int32_t& hub, uint32_t& node);
    bool dropped_check();
    static void close_helper_node(int32_t hub, uint32_t node);

    uint32_t m_hardware_id;  // the cable's: speed mode configures the helper images through it
    uint32_t m_positions = 0;  // chain positions the engine serves
    bool m_key_mode;
    bool m_bgp = false, m_isp = false;
    bool m_clamp = false;  // a device entered programming mode with its I/O clamped
    std::vector<bool> m_dropped;  // per chain element: dropped by a failing DSM status
    bool m_undefined = false;  // an instruction without a code was selected
    std::unique_ptr<JAPI_ENGINE> m_japi;
    std::vector<BLOCK_RECORD> m_data;        // per chain element (flash mode, after init)
    std::vector<bool> m_active;              // per chain element: the next scans' devices
    std::vector<BLOCK_FLAGS> m_block_flags;  // per chain element (speed-mode decision)
    std::array<uint32_t, BLOCKS> m_block_max{}, m_block_percent{};
    uint32_t m_total = 0;
    unsigned m_last_percent = ~0u;
};
