// The base of the flash-loader and device-family algorithm classes whose
// own procedures are not part of this build yet: each class claims what its
// families claim and fails its first working step with a message, so that
// no run reports work that nobody did.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "pgme_phase.h"
#include "pgme_internal.h"

// The shared body of the declared flash-loader and device-family
// algorithms: claims through n_operations, the
// bookkeeping steps succeed, every working step posts the message once and
// fails.
class PGME_PENDING_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override;
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;
    bool set_active_device(unsigned index, unsigned op_mask) override;
    void reset_active_devices() override { set_active_device(PGME_ALL_DEVICES, 0xFFFFFFFFu); }
    // The initialisation of the naming queries fails like every working
    // step; the end has nothing to release.
    bool init(unsigned /*index*/) override { return pending(); }
    bool end(unsigned /*index*/) override { return true; }

protected:
    PGME_PENDING_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, PGME_JTAG_CHAIN* jtag_chain,
                           const char* name, const char* description, const char* version,
                           std::initializer_list<unsigned> families, bool quiet = false);
    // Posts the message (once per object) and returns false.
    bool pending();

private:
    bool m_reported = false;
};
