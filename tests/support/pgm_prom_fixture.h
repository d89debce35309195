// Configuration PROM elements for the writers' tests (KRD mode 16, DRESKAN
// mode 32): one record with array columns in runs, a silicon-ID record and
// the family's register lengths, and column data from a function.
// Header-only: only tests that link progio include it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core_fileio.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace PGM_TEST {

using PROM_WORDS = std::function<std::uint32_t(std::uint32_t column, std::uint32_t row)>;

struct PROM_SHAPE {
    const char* device;
    std::uint32_t mode;  // 16 KRD (16 rows per column), 32 DRESKAN (1024 rows)
    std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;  // (first column, count)
    PROM_WORDS words;
    std::uint16_t sid_column;
    std::vector<std::uint16_t> sid = {0x6E, 0x6E, 0x12, 0x34};
};

// Makes PROM elements and keeps their records alive; the caller owns the
// elements.
class PROM_FACTORY {
public:
    PGM_CHAIN_ELEMENT* make(const PROM_SHAPE& shape)
    {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(shape.device);
        EXPECT_NE(device, nullptr) << shape.device;
        auto holder = std::make_unique<RECORD>();
        holder->record = std::make_unique<PGMIO_PCF_FILE_INFO>();
        PGMIO_PCF_FILE_INFO& r = *holder->record;
        auto* fields = new std::vector<PGMIO_PCF_FIELD*>;
        const std::uint16_t rows = shape.mode == 16 ? 16 : 1024;
        for (auto [start, count] : shape.runs)
            fields->push_back(new PGMIO_PCF_FIELD(start, 0, count, rows, 0xFFFFFFFFu, 0, 0));
        fields->push_back(new PGMIO_PCF_FIELD(shape.sid_column, 0, 1, 4, 0xFF, 16, 0));
        r.set_n_fields(std::uint16_t(fields->size()));
        r.set_pcf_field_list(fields);
        r.set_pcf_excep_list(new std::vector<PGMIO_PCF_EXCEP*>);
        r.set_pcf_jedec_list(new std::vector<PGMIO_PCF_JEDEC*>);
        r.set_n_sid_values(1);
        r.set_sid_length(std::uint16_t(shape.sid.size()));
        auto* sid = new std::uint16_t[shape.sid.size()];
        std::copy(shape.sid.begin(), shape.sid.end(), sid);
        r.set_sid_values(sid);
        r.set_parameters(new PGMIO_PCF_PARAMETERS[1]);
        PGMIO_DEVICE_CONSTANTS constants;
        constants.m_mode = shape.mode;
        constants.m_n_wlsr_bits = 24;   // address register
        constants.m_n_adsr_bits = 16;   // data register of the driver
        constants.m_n_mcsc_bits = 16;   // data register
        constants.m_n_msrwl_bits = 32;  // silicon-ID register
        constants.m_n_status_bits = 2;
        r.set_device_constants(&constants);
        holder->list.push_back(&r);

        auto* info = new PGMIO_PCF_INFO;
        info->set_tree(&holder->list);
        EXPECT_TRUE(info->examine_control_file());
        PGMIO_PCF_MAPPED_DATA& entry = *info->get_mapped_tree()->at(0);
        for (std::uint32_t c = 0; c < entry.m_array_columns.size(); ++c) {
            PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
            if (column == nullptr) continue;
            for (std::uint32_t row = 0; row < column->m_rows; ++row) column->data()[row] = shape.words(c, row);
        }
        info->set_obj_loaded(true);
        info->set_part_type(DEV_DEVICE_ENUM(device->get_die_type()));
        info->set_jtag_device_name(shape.device);
        info->set_pof_filename(FIO_PATH("prom.pof"));
        auto* e = new PGM_CHAIN_ELEMENT(device);
        e->set_path(FIO_PATH("prom.pof"));
        e->set_pcf_info(info);
        m_records.push_back(std::move(holder));
        return e;
    }
    void clear() { m_records.clear(); }

private:
    struct RECORD {
        std::unique_ptr<PGMIO_PCF_FILE_INFO> record;
        PGMIO_PCF_FILE_INFO_LIST list;
    };
    std::vector<std::unique_ptr<RECORD>> m_records;
};

}  // namespace PGM_TEST
