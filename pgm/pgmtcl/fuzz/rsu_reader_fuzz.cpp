// The remote-update structure readers on arbitrary flash blocks: the input
// is one 4,096-byte block (shorter inputs are padded with erased bytes)
// read as a configuration pointer block and as a sub-partition table; its
// first 256 bytes are also read as a locator.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pgmtcl_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> words(PGMTCL_RSU_BLOCK_WORDS, 0xFFFFFFFF);
    std::memcpy(words.data(), data, std::min(size, words.size() * 4));
    const PGMTCL_RSU_LOCATOR locator = pgmtcl_rsu_parse_locator(words.data(), PGMTCL_RSU_LOCATOR_WORDS);
    (void)pgmtcl_rsu_address_valid(locator.cpb[0]);
    std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> cpb(
        pgmtcl_rsu_parse_cpb(words.data(), PGMTCL_RSU_BLOCK_WORDS));
    if (cpb)
        for (uint32_t i = 0; i < cpb->get_pointers_count(); ++i) (void)cpb->get_pointer(i);
    std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> spt(
        pgmtcl_rsu_parse_spt(words.data(), PGMTCL_RSU_BLOCK_WORDS));
    if (spt)
        for (uint32_t i = 0; i < spt->get_partitions_count(); ++i) (void)spt->get_partition(i)->name.size();
    return 0;
}
