// What the flash mappings ask of a conversion job beyond its stored
// settings: the cascaded serial-flash counts and the address mode of a page
// under the job's device rule. The default set asks the job; tests install
// their own set to drive the mappings without a whole conversion setup.
#pragma once

#include <cstdint>

#include "pgmio_ccf_export.h"

class PGMIO_FLASH_JOB_QUERIES {
public:
    virtual ~PGMIO_FLASH_JOB_QUERIES() = default;

    // Whether the set answers at all.
    virtual bool available() const { return true; }
    // Cascaded serial flashes that the job's FPGAs support (1..3).
    virtual uint32_t cascaded_asc_count(const PGMIO_CCF& job) const { return job.get_cascaded_asc_count(); }
    // The job's final cascaded count (1..3) and its setter.
    virtual uint32_t final_cascaded_asc_count(const PGMIO_CCF& job) const
    {
        // Reading only brings a stored count outside 1..3 back to 1.
        return const_cast<PGMIO_CCF&>(job).get_final_cascaded_asc_count();
    }
    virtual void set_final_cascaded_asc_count(PGMIO_CCF& job, uint32_t n) const { job.set_final_cascaded_asc_count(n); }
    // The address mode of SOF page `page` under the job's device rule.
    virtual PGMIO_PAGE_ADDRESS_MODE addr_scheme(const PGMIO_CCF& job, unsigned page) const
    {
        return job.get_addr_scheme(page);
    }

    // The installed set (the default one when none is installed).
    static const PGMIO_FLASH_JOB_QUERIES& get();
    // Installs a set (not owned); null restores the default set.
    static void install(const PGMIO_FLASH_JOB_QUERIES* queries);
};

// Refuses a conversion when the installed set does not answer: posts the
// error naming the configuration device and returns false.
bool pgmio_flash_job_queries_ready(const PGMIO_CCF& job);
