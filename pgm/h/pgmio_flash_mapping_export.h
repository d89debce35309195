// The flash mappings of the configuration-memory kinds and the factory that
// chooses one for a conversion job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"

class PGMIO_CCF;
class PGMIO_PCF_FILE_INFO;
class DIZ_IVOICE;

// Serial configuration flash, alone or as up to three cascaded flashes that
// form one address space.
class PGMIO_ASC_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    explicit PGMIO_ASC_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : PGMIO_FLASH_MAPPING(pcf) {}
    ~PGMIO_ASC_MAPPING() override = default;

    bool build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t* byte_count,
                     bool update, bool reverse_bits, uint32_t* gap_address, uint32_t* gap_size) override;
    // Mode 0 pages get the first free address; a fixed range must hold the
    // page (1 otherwise). The page's extra bytes come from the job.
    uint32_t assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t page_index) override;
    // Appends data-less copies (size, start, name) of page i of the block,
    // or of every page for i = 0xFFFFFFFF, to the same block of target.
    virtual uint32_t copy_pages_to(uint32_t block, PGMIO_FLASH_MAPPING& target, const PGMIO_CCF& job,
                                   uint32_t page_index);
    virtual uint32_t copy_rbf_pages_to(uint32_t block, PGMIO_FLASH_MAPPING& target, const PGMIO_CCF& job,
                                       uint32_t page_index);

    // The name of n used cascaded flashes of the given device (n > 1).
    static std::string cascaded_name(const std::string& device_name, uint64_t flash_bits, uint32_t n_used);
    // Builds the 32-byte cascade header of a flash of flash_bits bits with
    // die_count dies into header (bytes 0 to 11 untouched).
    static void write_cascade_header(uint8_t* header, uint32_t boot_address, uint64_t flash_bits, uint32_t die_count);
};

// Creates the mapping of the job's configuration flash (the caller deletes
// it). pcf: the flash's programming record, or null for the device's first.
void pgmio_create_flash_mapping(const PGMIO_CCF& job, const DIZ_IVOICE* device, PGMIO_FLASH_MAPPING*& mapping,
                                const PGMIO_PCF_FILE_INFO* pcf = nullptr);
