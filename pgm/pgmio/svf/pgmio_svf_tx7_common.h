// Helpers of the SVF writer's word-line CPLD members: per-position scan
// strings and the device facts the bit-order variants depend on.
#pragma once

#include <cstdint>
#include <vector>

class PGMIO_PCF_INFO;
class PGMIO_PCF_FILE_INFO;
class PGMIO_PCF_MAPPED_DATA;
class PGM_CHAIN_ELEMENT;
class DIZ_IVOICE;

// One data scan of the chain: a bit string per position (LSB first). A
// position that takes no part keeps its single BYPASS bit.
struct PGMIO_SVF_SCAN_STRINGS {
    explicit PGMIO_SVF_SCAN_STRINGS(std::uint32_t n)
        : lengths(n, 1), tdi(n, std::vector<std::uint8_t>(1, 0)), mask(n, std::vector<std::uint8_t>(1, 0))
    {}
    // Makes position p a string of length bits, all zeros (or all ones).
    std::uint8_t* take(std::uint32_t p, std::uint32_t length, bool ones = false)
    {
        lengths[p] = length;
        tdi[p].assign((length + 7) / 8, ones ? 0xFF : 0x00);
        mask[p].assign((length + 7) / 8, 0x00);
        return tdi[p].data();
    }
    const std::uint8_t* const* tdi_pieces()
    {
        pieces.clear();
        for (auto& t : tdi) pieces.push_back(t.data());
        return pieces.data();
    }
    const std::uint8_t* const* mask_pieces()
    {
        mask_ptrs.clear();
        for (auto& m : mask) mask_ptrs.push_back(m.data());
        return mask_ptrs.data();
    }
    std::vector<std::uint32_t> lengths;
    std::vector<std::vector<std::uint8_t>> tdi, mask;
    std::vector<const std::uint8_t*> pieces, mask_ptrs;
};

// The first programming record of a position's tree, its mapped entry and
// its LAB count.
const PGMIO_PCF_FILE_INFO* pgmio_svf_first_record(const PGMIO_PCF_INFO* info);
PGMIO_PCF_MAPPED_DATA* pgmio_svf_mapped_entry(const PGMIO_PCF_INFO* info);
std::uint32_t pgmio_svf_n_labs(const PGMIO_PCF_INFO* info);
// The device of writer position p (the chain's last element is position 0);
// null when there is none.
const DIZ_IVOICE* pgmio_svf_device_at(const std::vector<PGM_CHAIN_ELEMENT*>* chain, std::uint32_t p);
// The mapped entry of a position whose records carry a silicon-ID layout
// (a first record and at least two silicon-ID records), with that first
// record; otherwise posts that SVF cannot check the device and gives null.
const PGMIO_PCF_MAPPED_DATA* pgmio_svf_silicon_id_entry(const PGMIO_PCF_INFO* info, const PGMIO_PCF_FILE_INFO** record);
