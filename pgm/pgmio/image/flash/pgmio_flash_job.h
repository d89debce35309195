// What the flash mappings ask of a conversion job beyond its stored
// settings: the cascaded serial-flash counts and the address mode of a page
// under the job's device rule. These are derived values of the conversion
// setup, which this build does not have yet (issue 33 adds them to
// PGMIO_CCF). The default set refuses: available() is false and the
// mappings' build_pages refuse the conversion with an error message. Tests,
// and the conversion setup once it has them, install their own set.
#pragma once

#include <cstdint>

#include "pgmio_ccf_export.h"

class PGMIO_FLASH_JOB_QUERIES {
public:
    virtual ~PGMIO_FLASH_JOB_QUERIES() = default;

    // Whether the set answers at all (false for the default set).
    virtual bool available() const { return false; }
    // Cascaded serial flashes that the job's FPGAs support (1..3).
    virtual uint32_t cascaded_asc_count(const PGMIO_CCF&) const { return 1; }
    // The job's final cascaded count (1..3) and its setter.
    virtual uint32_t final_cascaded_asc_count(const PGMIO_CCF&) const { return 1; }
    virtual void set_final_cascaded_asc_count(PGMIO_CCF&, uint32_t) const {}
    // The address mode of SOF page `page` under the job's device rule.
    virtual PGMIO_PAGE_ADDRESS_MODE addr_scheme(const PGMIO_CCF&, unsigned) const { return PGMIO_PAGE_ADDRESS_AUTO; }

    // The installed set (the default one when none is installed).
    static const PGMIO_FLASH_JOB_QUERIES& get();
    // Installs a set (not owned); null restores the default set.
    static void install(const PGMIO_FLASH_JOB_QUERIES* queries);
};

// Refuses a conversion when the installed set does not answer: posts the
// error naming the configuration device and returns false.
bool pgmio_flash_job_queries_ready(const PGMIO_CCF& job);
