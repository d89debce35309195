// Strict preservation: a preservation mask (PSM) applied to a device's
// programming image, clearing every bit outside the region that is
// rewritten, and the partial SRAM object image made from an SRAM object file
// and a PSM file.
#pragma once

#include <string>

#include "core_fileio.h"

class DIZ_IVOICE;
class PGM_CHAIN_ELEMENT;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_PRESERVATION_INFO;
class PGMIO_REGION_MASK;

class PGMIO_STRICT_PRESERVATION_BITS {
public:
    // For the element's device, with the job's output file. The device's
    // family must support strict preservation and its first programming
    // record must carry preservation info (internal errors otherwise).
    PGMIO_STRICT_PRESERVATION_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf);
    explicit PGMIO_STRICT_PRESERVATION_BITS(const DIZ_IVOICE* device);

    // A copy of the image (the caller deletes it) with the region mask's
    // CRAM and CFF masks and the device's option-register mask applied.
    PGMIO_BITFIELD* create_masked_bitfield(const PGMIO_BITFIELD* bitfield, const PGMIO_REGION_MASK* region_mask) const;

    // Reads the SRAM object file into the job and replaces the image of its
    // first element by the image masked with the PSM file's region mask.
    // False, after a posted message, when an input is missing, the PSM is of
    // another device or cannot be read.
    static bool create_partial_sof(PGMIO_CCF* ccf, const FIO_PATH& sof, const FIO_PATH& psm);

    const FIO_PATH& get_output_path() const { return output_path; }

private:
    void initialize(const DIZ_IVOICE* device);
    static void apply_and_mask(unsigned char* base_address, const unsigned char* mask_base_address, size_t n_bytes,
                               const char* label);

    const DIZ_IVOICE* m_device = nullptr;
    const PGMIO_PRESERVATION_INFO* m_pcf_preservation_info = nullptr;
    PGM_CHAIN_ELEMENT* element = nullptr;
    PGMIO_CCF* ccf = nullptr;
    FIO_PATH output_path;
};
