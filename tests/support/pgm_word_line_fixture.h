// Word-line CPLD elements for the vector writers' tests: a device's shared
// first record takes the register lengths of a test, and its element gets
// column data of chosen shapes. Header-only: only tests that link progio
// include it.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "pgmio_chain_element_export.h"
#include "pgmio_pcf_info_export.h"

namespace PGM_TEST {

// Gives a device's shared first record the register lengths of the test and
// restores it afterwards.
class WL_SHAPE {
public:
    WL_SHAPE(PGM_CHAIN_ELEMENT* e, std::uint32_t labs, int wlsr, int adsr, int mcsc, int gia)
        : m_constants(e->get_pcf_info()->get_tree()->front()->get_device_constants()), m_saved(*m_constants)
    {
        m_constants->m_n_labs_in_device = labs;
        m_constants->m_n_wlsr_bits = wlsr;
        m_constants->m_n_adsr_bits = adsr;
        m_constants->m_n_mcsc_bits = mcsc;
        m_constants->m_n_gia_bits = gia;
    }
    ~WL_SHAPE() { *m_constants = m_saved; }
    WL_SHAPE(const WL_SHAPE&) = delete;
    WL_SHAPE& operator=(const WL_SHAPE&) = delete;

private:
    PGMIO_DEVICE_CONSTANTS* m_constants;
    PGMIO_DEVICE_CONSTANTS m_saved;
};

inline PGMIO_PCF_MAPPED_DATA& wl_entry(PGM_CHAIN_ELEMENT* e)
{
    PGMIO_PCF_INFO* info = e->get_pcf_info();
    return *(*info->get_mapped_tree())[info->get_device_tree()];
}

// Loads column data: rows(c) words per column (0: no data), random words
// under data_mask, every bit compared, erased content all ones; two
// silicon-ID records of one word at wl that compare nothing.
inline void wl_load_columns(PGM_CHAIN_ELEMENT* e, std::uint32_t count,
                            const std::function<std::uint32_t(std::uint32_t)>& rows, std::uint32_t data_mask,
                            std::uint32_t seed, std::uint32_t siid_wl)
{
    std::mt19937 rng(seed);
    PGMIO_PCF_MAPPED_DATA& entry = wl_entry(e);
    for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns) delete column;
    entry.m_array_columns.assign(count, nullptr);
    entry.m_column_count = count;
    for (std::uint32_t c = 0; c < count; ++c) {
        const std::uint32_t r = rows(c);
        if (r == 0) continue;
        auto* column = new PGMIO_PCF_MAPPED_COLUMN(0, r, r, r);
        for (std::uint32_t k = 0; k < r; ++k) {
            column->data()[k] = rng() & data_mask;
            column->used_mask()[k] = 0xFFFFFFFFu;
            column->program_mask()[k] = 0xFFFFFFFFu;
        }
        entry.m_array_columns[c] = column;
    }
    entry.m_siid_records = {{siid_wl, 0, 1, {0}}, {siid_wl, 1, 1, {0}}};
    e->get_pcf_info()->set_obj_loaded(true);
}

// LAB pairs of the tests' TX7 devices: part types 558 and 574 interleave
// eight pairs, the others have two.
inline std::uint32_t wl_tx7_pairs(int part_type)
{
    return part_type == 558 || part_type == 574 ? 8u : 2u;
}

// The TX7 columns of the tests: 0-2, 87-90 and 128-131 (80 words below 89,
// 16 from 89 up); WLSR 148 bits, ADSR 80n, MCSC 16n.
inline std::uint32_t wl_tx7_rows(std::uint32_t c)
{
    if (!(c < 3 || (c >= 87 && c <= 90) || c >= 128)) return 0;
    return c < 89 ? 80u : 16u;
}

}  // namespace PGM_TEST
