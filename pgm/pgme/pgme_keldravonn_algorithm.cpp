// KELDRAVONN algorithm: the declared steps and the speed-mode decision.
#include "pgme_keldravonn_algorithm.h"

#include "core_settings.h"

// Builds the family 72 algorithm and answers one step itself, whether speed mode may be used; the
// other steps go to the pending base class. That answer combines the mode flags, the engine's
// active positions, the block flags, a setting and the device images.
PGME_KELDRAVONN_ALGORITHM::PGME_KELDRAVONN_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                                     uint32_t /*hardware_id*/, bool key_mode)
    : PGME_PENDING_ALGORITHM(programmer, chain, chain_id, nullptr, key_mode ? "Tev 10 EKP" : "Tev 10",
                             "flash-based FPGA programming algorithm", "1.0", {72}),
      m_key_mode(key_mode)
{
    reset_active_devices();
}

unsigned PGME_KELDRAVONN_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out)
{
    if (step == PGME_STEP::USE_SPEED_MODE) return use_speed_mode() ? 1 : 0;
    return PGME_PENDING_ALGORITHM::step(step, index, a, b, out);
}

bool PGME_KELDRAVONN_ALGORITHM::use_speed_mode() const
{
    if (m_key_mode || m_mode_a || m_mode_b) return false;
    const CHAIN& chain = *const_cast<PGME_KELDRAVONN_ALGORITHM*>(this)->device_chain();
    // Without an engine no element is active, so the loops below rule nothing out. The sign test
    // precedes the cast, which would turn -1 into a huge position.
    auto active = [&](size_t i) {
        return m_japi && chain[i] != nullptr && chain[i]->get_position() >= 0 &&
               m_japi->is_possible_active(static_cast<uint32_t>(chain[i]->get_position()));
    };
    auto any_block = [&](size_t i, uint8_t mask) {
        // An element without a flags entry counts as having no operation.
        if (i >= m_block_flags.size()) return false;
        for (uint8_t flags : m_block_flags[i])
            if (flags & mask) return true;
        return false;
    };
    bool erase = false, work = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!active(i)) continue;
        if (any_block(i, 0x08)) return false;
        erase = erase || any_block(i, 0x80);
        work = work || any_block(i, 0x07);
    }
    if (!cfg_is_on("PGM_TEV10_POF_SPEEDMODE", true)) return false;
    // Both flags are gathered over all active devices: 0x80 alone refuses speed mode, but 0x01 on
    // another device lifts that.
    if (erase && !work) return false;
    for (size_t i = 0; i < chain.size(); ++i) {
        std::string image;
        if (active(i) && !PGM_CHAIN_ELEMENT::get_pof_speedmode_image(chain[i]->get_device(), image)) return false;
    }
    return true;
}
