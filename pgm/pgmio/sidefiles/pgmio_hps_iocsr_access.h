// The HPS I/O configuration of a chain element as the HPS handoff files use
// it: whether the element's device has one (and boots the processor system
// first), and writing the configuration file. The default access asks the
// chain element; tests install their own.
#pragma once

#include <string>

class PGM_CHAIN_ELEMENT;

class PGMIO_HPS_IOCSR_ACCESS {
public:
    virtual ~PGMIO_HPS_IOCSR_ACCESS() = default;
    // Whether the element's device has an HPS I/O configuration; hps_first
    // (may be null) receives whether it boots the processor system first.
    // With post, a device without one is reported.
    virtual bool support_hps_iocsr(PGM_CHAIN_ELEMENT& element, bool post, bool* hps_first, bool require_hps_first);
    // Writes the element's HPS I/O configuration file to path.
    virtual bool write_hps_iocsr_file(PGM_CHAIN_ELEMENT& element, const std::string& path);
};

// The installed access (the default one when none is installed).
PGMIO_HPS_IOCSR_ACCESS& pgmio_hps_iocsr_access();
// Installs an access (null restores the default); returns the previous one.
PGMIO_HPS_IOCSR_ACCESS* pgmio_set_hps_iocsr_access(PGMIO_HPS_IOCSR_ACCESS* access);
