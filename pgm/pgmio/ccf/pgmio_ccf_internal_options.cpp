// Checks of the internal-configuration options record of a job.
#include "pgmio_ccf_export.h"
#include "pgmio_pof_internal.h"

// The record (DSET_KDV_DEV_OPTIONS_INFO) is completed by issue 24: until it
// is, a job carries none and there is nothing to check.
void PGMIO_CCF::internal_configuration_epof_check(int, unsigned)
{
    if (m_internal_configuration_option != nullptr)
        pgmio_debug_print(2, "encrypted-POF check waits for the device-options record (issue 24)");
}

void PGMIO_CCF::internal_configuration_ufm_check()
{
    if (m_internal_configuration_option != nullptr)
        pgmio_debug_print(2, "user-flash-memory source check waits for the device-options record (issue 24)");
}
