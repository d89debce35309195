// Word-line CPLD elements for the vector writers' tests: a device's shared
// first record takes the register lengths of a test, and its element gets
// column data of chosen shapes. Header-only: only tests that link progio
// include it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_progio_fixtures.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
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

// Elements of the word-line tests, owned by the fixture, and the shapes
// their records take for a test.
class WordLineTest : public ServerAndIndexTest {
protected:
    void TearDown() override
    {
        m_shapes.clear();
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        ServerAndIndexTest::TearDown();
    }
    // An element of the device with its records; with_file: it names a
    // programming file without reading one.
    PGM_CHAIN_ELEMENT* element(const char* name, bool with_file)
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        auto* e = new PGM_CHAIN_ELEMENT(d);
        m_owned.push_back(e);
        e->create_pcf_tree(true);
        if (with_file) {
            e->set_path(FIO_PATH(m_dir.file(std::string(name) + ".pof")));
            e->get_pcf_info()->set_pof_filename(e->get_path());
        }
        return e;
    }
    // A TX7 device of the part type with the columns of wl_tx7_rows.
    PGM_CHAIN_ELEMENT* tx7(int part_type, std::uint32_t seed)
    {
        PGM_CHAIN_ELEMENT* e = element("TEV7S88", true);
        const std::uint32_t n = wl_tx7_pairs(part_type);
        m_shapes.push_back(std::make_unique<WL_SHAPE>(e, 2 * n, 148, int(80 * n), int(16 * n), 0));
        e->get_pcf_info()->set_part_type(DEV_DEVICE_ENUM(part_type));
        wl_load_columns(e, 132, wl_tx7_rows, (1u << (2 * n)) - 1, seed, 0);
        return e;
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
    std::vector<std::unique_ptr<WL_SHAPE>> m_shapes;
};

}  // namespace PGM_TEST
