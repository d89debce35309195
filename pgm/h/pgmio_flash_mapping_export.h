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

// Parallel (CFI) flash behind the parallel flash loader: SOF pages on sector
// boundaries, the loader's option-bits record, a NAND reserved block, and on
// request the two halves of a dual-flash arrangement.
class PGMIO_CFI_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    static constexpr uint32_t OPTION_BYTES = 129;

    explicit PGMIO_CFI_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : PGMIO_FLASH_MAPPING(pcf) {}
    ~PGMIO_CFI_MAPPING() override = default;

    bool build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t* byte_count,
                     bool update, bool reverse_bits, uint32_t* gap_address, uint32_t* gap_size) override;
    // page_index 0xFFFFFFFF: every page of the block. 0, 1 (does not fit its
    // range) or 5 (a fixed page over the NAND reserved block).
    uint32_t assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t page_index) override;

    uint32_t setup_a_page(uint32_t block, uint32_t page_index, PGMIO_CCF& job, uint32_t& next_start,
                          uint32_t sector_size);
    // 0, or 10 after prompting two overlapping page ranges.
    uint32_t check_page_ranges(const PGMIO_CCF& job);
    // 0, or 5 after prompting HEX, raw binary or boot data, or the option
    // bits, inside the job's NAND reserved block (SOF pages: setup_a_page).
    uint32_t check_nand_reserved_block(const PGMIO_CCF& job);
    uint32_t copy_pages_to_option_mapping(uint32_t block, PGMIO_FLASH_MAPPING& option_mapping, const PGMIO_CCF& job,
                                          uint32_t page_index);
    // Appends a copy of the page to option_mapping and writes its entry of
    // the option-bits record (129 bytes).
    uint32_t set_pfl_page_option_bits(uint32_t block, uint32_t version, PGMIO_FLASH_MAPPING& option_mapping,
                                      uint8_t* record, const PGMIO_CCF& job, uint32_t page_index);
    static void setup_dual_cfi_image(PGMIO_BITFIELD& half, uint32_t half_bytes, const std::string& name,
                                     uint32_t version, bool lower_word);
    // HEX files of whole 64 KB units and of one address range; false when
    // the file cannot be written.
    static bool write_cfi_hex_file(const uint8_t* data, uint64_t size, const std::string& path);
    static bool write_cfi_hex_range(const uint8_t* data, uint32_t first_address, uint32_t length, bool begin, bool end,
                                    const std::string& path);
    // The even (lower) and odd (upper) 16-bit words of an image.
    static void split_dual_cfi(const uint8_t* data, uint64_t size, uint8_t* upper, uint8_t* lower);

    uint32_t get_last_used_address() const { return m_last_used; }

private:
    uint32_t m_last_used = 0xFFFFFFFFu;   // highest placed byte after the latest placement
    uint32_t m_next_start = 0xFFFFFFFFu;  // where the next automatic page begins
};

// Older configuration PROMs: the data of one SOF page cut into as many PROM
// images as it needs, each headed by its option register.
class PGMIO_OLD_CFG_DEV_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    explicit PGMIO_OLD_CFG_DEV_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : PGMIO_FLASH_MAPPING(pcf) {}
    ~PGMIO_OLD_CFG_DEV_MAPPING() override = default;

    bool build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t* byte_count,
                     bool update, bool reverse_bits, uint32_t* gap_address, uint32_t* gap_size) override;
};

// DRESKAN configuration PROMs: bottom-boot and main-block data, SOF pages
// that may wrap once around the top of the memory, and an option register
// listing the pages in up to eight slots.
class PGMIO_DRESKAN_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    explicit PGMIO_DRESKAN_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : PGMIO_FLASH_MAPPING(pcf) {}
    ~PGMIO_DRESKAN_MAPPING() override = default;

    // Own form: pages may wrap once; limits come from the PROM geometry.
    uint32_t place_pages(PGMIO_LOGICAL_ADDR_DATA_LIST& pages, uint32_t& highest_end, uint8_t* image, bool write_map,
                         uint32_t cascaded_count, std::vector<uint32_t>* ranges, bool reverse_bits) override;
    bool build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t* byte_count,
                     bool update, bool reverse_bits, uint32_t* gap_address, uint32_t* gap_size) override;
    uint32_t assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t page_index) override;
    uint32_t check_page_overlaps(bool include_option_page) override;
    virtual bool has_data_below_option_bits() const;
    void write_page_option_bits(const PGMIO_CCF& job);
    uint32_t size_local_update_page(uint32_t page_index, uint32_t n_bytes, PGMIO_CCF& job, uint32_t& next);

    bool is_wrapped() const { return m_wrapped != 0; }

private:
    // Appending to an update image: page i must keep the start and length
    // of the same page of the existing image (0, or 2 after prompting).
    uint32_t compare_with_update_image(PGMIO_CCF& job, uint32_t i);

    uint8_t m_wrapped = 0;  // a page has wrapped around the top of the memory
};

// The internal configuration flash of the flash-based family: the ICB block,
// one or two configuration images in the CFM blocks and the user flash (UFM)
// data, laid out in one image of the device's whole flash.
class PGMIO_INTERNAL_CONFIGURATION_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    explicit PGMIO_INTERNAL_CONFIGURATION_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : PGMIO_FLASH_MAPPING(pcf) {}
    ~PGMIO_INTERNAL_CONFIGURATION_MAPPING() override = default;

    // Builds the flash image of the job (with update: replaces the second
    // image of an existing dual-image programming object file). The gap
    // outputs describe a hole in the UFM area (0 without one).
    bool build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t* byte_count,
                     bool update, bool reverse_bits, uint32_t* gap_address, uint32_t* gap_size) override;
    // Appends a data-less copy (name, start, size, used bits) of every page
    // of the block (0..6) to the same block of target.
    virtual void copy_block_layout(uint32_t block, PGMIO_FLASH_MAPPING& target) const;

private:
    bool build_update(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t* byte_count);
    // Adds the layout (blocks 0, 3, 2) as the image's secondary image, sets
    // the user code and writes the map rows.
    void finish_image(PGMIO_BITFIELD& image, const PGMIO_CCF& job, const std::string& device_name);
};

// Creates the mapping of the job's configuration flash (the caller deletes
// it). pcf: the flash's programming record, or null for the device's first.
void pgmio_create_flash_mapping(const PGMIO_CCF& job, const DIZ_IVOICE* device, PGMIO_FLASH_MAPPING*& mapping,
                                const PGMIO_PCF_FILE_INFO* pcf = nullptr);
