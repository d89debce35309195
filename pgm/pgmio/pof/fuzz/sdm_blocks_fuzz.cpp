// The readers of SDM firmware data: the offsetting of CMF pointer blocks and
// sub-partition tables (block data from flash images) and the main
// descriptor search of the alias key tweak (firmware from SRAM object
// files). Input: the bytes of one block, also used as one CMF descriptor.
#include <cstring>
#include <memory>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_sdm_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    std::vector<uint8_t> block(PGMIO_SUB_PARTITION_BLOCK_BYTES, 0xFF);
    std::memcpy(block.data(), data, std::min<size_t>(size, block.size()));
    std::vector<uint8_t> cpb(block.begin(), block.begin() + PGMIO_CMF_POINTER_BLOCK_BYTES);
    pgmio_offset_cmf_pointer_block(cpb.data(), cpb.size(), 0x1000);
    pgmio_offset_sub_partition_block(block.data(), block.size(), 0x1000);

    if (size > 0 && size < (1u << 20)) {
        auto descriptor = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(size * 8), PGMIO_CMF_DESCRIPTOR);
        std::memcpy(descriptor->get_base_address(), data, size);
        PGMIO_BV_LIST list = {descriptor.get()};
        pgmio_apply_alias_key_tweak(list, 1);
    }
    return 0;
}
