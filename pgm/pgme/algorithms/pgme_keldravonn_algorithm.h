// The flash-based FPGA algorithm (family 72), "Tev 10" and, in key mode,
// "Tev 10 EKP": init (engine, IDCODE check, programming mode, feature-word
// check, block tables), the ICB backup check, the speed-mode decision, the
// block steps (erase, blank check, program, verify) with DSM clear / verify
// and the done words, the sequence's completion and end, examine (the flash
// read back into a new image with its ICB and flash map rebuilt) and the key
// mode's programming of a key image. Speed-mode operation is not part of
// this build: it fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "pgme_pending_algorithm.h"
#include "prog_jtagapi.h"

class PGMIO_PCF_OPTIONS;

class PGME_KELDRAVONN_ALGORITHM : public PGME_PENDING_ALGORITHM {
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
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    bool init(unsigned index) override;
    unsigned read_idcode(unsigned index, bool show, bool report) override;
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

    // The POF speed-mode decision: never in key mode (or the other two
    // modes); never when an active device examines or when
    // PGM_TEV10_POF_SPEEDMODE is off; not for an erase without program,
    // verify or blank check; else when every active element's device has a
    // speed-mode image.
    bool use_speed_mode() const;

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

    [[maybe_unused]] uint32_t m_hardware_id;  // the cable's; for speed mode, which is not built yet
    bool m_key_mode;
    bool m_mode_a = false;  // the two further modes that rule speed mode out
    bool m_mode_b = false;
    bool m_bgp = false, m_isp = false;
    bool m_clamp = false;  // a device entered programming mode with its I/O clamped
    bool m_undefined = false;  // an instruction without a code was selected
    std::unique_ptr<JAPI_ENGINE> m_japi;
    std::vector<BLOCK_RECORD> m_data;        // per chain element (flash mode, after init)
    std::vector<bool> m_active;              // per chain element: the next scans' devices
    std::vector<BLOCK_FLAGS> m_block_flags;  // per chain element (speed-mode decision)
    std::array<uint32_t, BLOCKS> m_block_max{}, m_block_percent{};
    uint32_t m_total = 0;
    unsigned m_last_percent = ~0u;
};
