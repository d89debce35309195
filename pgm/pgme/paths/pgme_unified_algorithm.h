// The engine's bridge to the algorithm engine library (prog_algorithms): one
// engine element per chain element, the operation keys of every element, and
// the stages that run them. Configuring a device-manager FPGA can add a
// device to the JTAG chain or take one out of it; the bridge mirrors such a
// change in the caller's chain vector and in the base class's tables.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgme_algorithm.h"
#include "prog_algorithms.h"

class PGMIO_BIT_VECTOR;

class PGME_UNIFIED_ALGORITHM : public PGME_ALGORITHM {
public:
    // Action-flag bits that program sets for an element.
    static constexpr uint32_t FLAG_PCF_FKT5 = 0x10000;
    static constexpr uint32_t FLAG_DEVICE_INFO = 0x20000;
    static constexpr uint32_t FLAG_SUPPORT_VAB = 0x40000;
    static constexpr uint32_t FLAG_SKIP_CONF_DONE_CHECK = 0x1000000;
    static constexpr uint32_t FLAG_INITIATE_CONFIG = 0x2000000;
    static constexpr uint32_t FLAG_SDM_ONLY_HELPER = 0x4000000;

    // The setting that enables encryption-key-file (.bek) programming; off
    // unless set.
    static constexpr const char* BEK_SETTING = "pgme_uni_engine_enable_bek_programming";

    PGME_UNIFIED_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* device_chain, PJI_CHAIN* chain_id);
    ~PGME_UNIFIED_ALGORITHM();

    bool init(unsigned index) override;
    bool end(unsigned index) override;

    bool create_algo_elements();
    void release_algo_elements();
    // Runs every key of the engine type (the stage) on the element at index,
    // or on every element with PGME_ALL_DEVICES; *changed (may be null)
    // tells whether the chain changed.
    using PGME_ALGORITHM::program;
    bool program(PGMALGO_ENGINE_TYPE stage, bool* changed, unsigned index);
    bool insert_device(unsigned index);

    // Refills the element's key map; false (posted) when the element's fuse
    // file cannot be used (its extension or the key storage).
    bool get_operation_keys(PGM_CHAIN_ELEMENT* element, std::map<std::string, PGMALGO_ENGINE_TYPE>& keys);
    bool do_algo_action(const std::string& key, PGMALGO_ENGINE_TYPE type, uint32_t flags, PGM_CHAIN_ELEMENT* element,
                        PGMALGO_ELEMENT* algo_element, unsigned index);
    static uint32_t get_algo_puf_type(DIZ_IVOICE_PUF_TYPE_ENUM type);

    PGMALGO_ELEMENT_LIST& algo_elements() { return m_algo_elements; }
    // Drops the held bit vectors and buffers (the elements must not use them).
    void clear_held();

private:
    // The element's JTAG identity (IR length, IDCODEs; with the image's
    // sub-device id when with_subdevice is set and the element has an image).
    static PGMALGO_JTAG_INFO jtag_identity(const PGM_CHAIN_ELEMENT* element, bool with_subdevice);
    uint32_t element_flags(const PGM_CHAIN_ELEMENT* element, PGMALGO_ENGINE_TYPE stage) const;
    // The chain change after an element's actions; false when it cannot be
    // mirrored (the stage then fails).
    bool mirror_chain_change(size_t& i, unsigned& index, size_t& previous, bool* changed);

    // Names what made an action's run fail, when the algorithm engine found
    // out (a flash difference, a flash smaller than the image).
    static void post_algo_failure(const PGMALGO_FAILURE& failure, const PGM_CHAIN_ELEMENT* element);
    // Preparation and read-back of one action (by engine type).
    bool prepare(PGMALGO* algo, PGMALGO_ENGINE_TYPE type, uint32_t& flags, PGM_CHAIN_ELEMENT* element,
                 PGMALGO_ELEMENT* algo_element);
    bool read_back(PGMALGO_ENGINE_TYPE type, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element);
    bool prepare_flash(PGMALGO_ENGINE_TYPE type, uint32_t& flags, PGM_CHAIN_ELEMENT* element,
                       PGMALGO_ELEMENT* algo_element);
    bool prepare_sdmmc(uint32_t flags, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element);
    bool prepare_fuse_file(uint32_t flags, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element);
    bool prepare_ccert(uint32_t flags, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element);
    bool prepare_puf(PGMALGO_ENGINE_TYPE type, uint32_t flags, PGM_CHAIN_ELEMENT* element,
                     PGMALGO_ELEMENT* algo_element);
    // Flash name and size of a quad-SPI or loader flash child; false (posted)
    // when the name is missing.
    bool flash_name_and_size(const PGM_CHAIN_ELEMENT* element, std::string& name, uint64_t& size);
    // A held buffer of n bytes (zeroed).
    uint8_t* hold_buffer(uint64_t n);
    uint8_t* hold_buffer(std::unique_ptr<uint8_t[]> buffer);

    PGMALGO_ELEMENT_LIST m_algo_elements;  // owned (the library may add and drop entries)
    std::deque<std::unique_ptr<PGMIO_BIT_VECTOR>> m_bit_vectors;
    std::vector<std::unique_ptr<uint8_t[]>> m_data_buffers;
};

// Flash families of the device library that the bridge names.
inline constexpr int PGME_FLASH_FAMILY_QSPI = 10;
inline constexpr int PGME_FLASH_FAMILY_SDMMC = 55;
