// The flash-loader and device-family algorithm classes that engage and the
// flash-naming members drive. Their own programming procedures are not part
// of this build yet: each class claims what its families claim and fails its
// first working step with a message, so that no run reports work that
// nobody did.
#pragma once

#include <string>
#include <vector>

#include "pgme_engage.h"

// The shared body of the classes below: claims through n_operations, the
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

class PGME_TX7S_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_TX7S_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
class PGME_TX7AE_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_TX7AE_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
class PGME_TEVII_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_TEVII_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id, bool quiet);
};
class PGME_CPLD_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_CPLD_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id, bool quiet);
};
class PGME_KRD1_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_KRD1_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
class PGME_DRESKAN_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
class PGME_BRV_DRESKAN_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_BRV_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
class PGME_KELDRAVONN_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_KELDRAVONN_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, uint32_t hardware_id,
                              bool key_mode);
};
class PGME_JTAG_EKP_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_JTAG_EKP_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
class PGME_SFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_SFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, uint32_t hardware_id);
    // The flash part name behind the device at the TAP position, its legacy
    // silicon ID and the flash identifier read from the flash.
    std::string get_flash_device_name(unsigned tap_position, unsigned* silicon_id, unsigned* flash_id);
    std::string flash_device_name(unsigned tap_position) override;
};
class PGME_QPFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_QPFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id);
    std::string get_device_name(unsigned tap_position);
};
class PGME_NPFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_NPFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                        uint32_t hardware_id);
    // The flash size that init found (bytes).
    uint32_t found_size() const { return 0; }
};
class PGME_PFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_PFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                       uint32_t hardware_id, bool flag);
    std::string get_cfi_name(unsigned index);
    unsigned get_n_cfi_flash(unsigned index);
    // With the query flag set a missing loader is not an error.
    void set_query(bool on) { m_query = on; }
    // The size in bytes of cascaded flash j that init found.
    uint32_t found_size(unsigned /*flash*/) const { return 0; }

private:
    bool m_query = false;
};

// Steps 2 to 4 of the serial configuration-flash naming, after the loader
// read the flash: the legacy table (under pgme_sfl_legacy_auto_detect_flow),
// then the family flash database by the flash identifier, which also sets
// the element's use of that database.
std::string pgme_resolve_jic_name(std::string name, unsigned silicon_id, unsigned flash_id, PGM_CHAIN_ELEMENT* element);
