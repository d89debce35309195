// Checks of the internal-configuration options record of a job: the
// encrypted-file-only warning and the user flash (UFM) data source.
#include "pgmio_ccf_export.h"
#include "pgmio_icb_internal.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"

// Compares the caller's count of encrypted images with what the mode calls for, two for a dual
// image and one otherwise, and warns on a difference. The user flash check works on the same
// record but repairs it, falling back to the first image when the chosen source cannot be used.
// Neither does anything without a record.
void PGMIO_CCF::internal_configuration_epof_check(int first_mode, unsigned encrypted)
{
    const DSET_KDV_DEV_OPTIONS_INFO* options = m_internal_configuration_option;
    if (options == nullptr || !options->epof) return;
    const unsigned expected = first_mode == PGMIO_CONFIG_DUAL_COMP_IMAGE ? 2 : 1;
    if (encrypted != expected) pgmio_post(pgmio_msg_encrypted_pof_warning());
}

void PGMIO_CCF::internal_configuration_ufm_check()
{
    DSET_KDV_DEV_OPTIONS_INFO* options = m_internal_configuration_option;
    if (options == nullptr) return;
    switch (options->ufm_source) {
        case DSET_KDV_DEV_OPTIONS_INFO::UFM_FIRST_IMAGE:
            return;
        case DSET_KDV_DEV_OPTIONS_INFO::UFM_SECOND_IMAGE:
            // The second image can supply the data only when the job has exactly two pages.
            if (m_n_pages == 2) return;
            options->ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_FIRST_IMAGE;
            pgmio_post(pgmio_msg_invalid_ufm_source("Second page"));
            return;
        case DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE:
            if (!options->ufm_filepath.empty()) {
                options->ufm_filepath = pgmio_ufm_file_path(options->ufm_filepath);
                // An unreadable file clears the path, so it meets the same fallback below as a
                // path that was never given.
                if (!pgmio_can_read_ufm_file(options->ufm_filepath)) options->ufm_filepath.clear();
            }
            if (options->ufm_filepath.empty()) {
                options->ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_FIRST_IMAGE;
                pgmio_post(
                    pgmio_msg_invalid_ufm_source("Memory Initialization File or Hexadecimal (Orvix-Format) File"));
            }
            return;
        default:
            options->ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_FIRST_IMAGE;
            return;
    }
}
