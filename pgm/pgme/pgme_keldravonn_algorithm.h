// The flash-based FPGA algorithm (family 72), "Tev 10" and, in key mode,
// "Tev 10 EKP": init, key programming, the ICB backup check, the speed-mode
// decision and operation, the per-block checks and steps (erase, blank
// check, program, verify, examine with its finish), the sequence's
// completion and end.
// Its procedures are completed by the family work; until then each working
// step fails with a message (PGME_PENDING_ALGORITHM). The speed-mode
// decision is engage's own and is built here.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "pgme_pending_algorithm.h"
#include "prog_jtagapi.h"

class PGME_KELDRAVONN_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    static constexpr unsigned BLOCKS = 6;
    using BLOCK_FLAGS = std::array<uint8_t, BLOCKS>;

    PGME_KELDRAVONN_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, uint32_t hardware_id,
                              bool key_mode);
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // The POF speed-mode decision: never in key mode (or the other two
    // modes); never when an active device examines or when
    // PGM_TEV10_POF_SPEEDMODE is off; not for an erase without program,
    // verify or blank check; else when every active element's device has a
    // speed-mode image.
    bool use_speed_mode() const;

    // What init sets up: the JTAG-API engine whose open positions are the
    // active devices, and the operation flags per device and block.
    void set_japi_engine(std::unique_ptr<JAPI_ENGINE> engine) { m_japi = std::move(engine); }
    void set_block_flags(std::vector<BLOCK_FLAGS> flags) { m_block_flags = std::move(flags); }

private:
    bool m_key_mode;
    bool m_mode_a = false;  // the two further modes that rule speed mode out
    bool m_mode_b = false;
    std::unique_ptr<JAPI_ENGINE> m_japi;
    std::vector<BLOCK_FLAGS> m_block_flags;  // per chain element
};
