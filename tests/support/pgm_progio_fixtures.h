// Fixtures of the progio tests around the device index and the JTAG server.
// Header-only: only tests that link progio include it.
#pragma once

#include "devdb_devices.h"
#include "jtag_link.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_devices.h"
#include "sys_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>

namespace PGM_TEST {

// Forgets the device index and the database layers, so the next lookup reads
// the database files again.
inline void reset_device_database()
{
    DIZ_IVOICE_INDEX::delete_index();
    devdb_reset();
    pgmdev_reset();
}

// The device of the index with exactly that name, or null.
inline const DIZ_IVOICE* find_indexed_device(const std::string& name)
{
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list())
        if (d->get_name() == name) return d;
    return nullptr;
}

// A JTAG server with an empty in-memory registry and a fresh device index,
// with messages captured and internal errors thrown.
class ServerAndIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pji_server_set_store(m_store);
        DIZ_IVOICE_INDEX::delete_index();
    }
    void TearDown() override
    {
        DIZ_IVOICE_INDEX::delete_index();
        pji_server_set_store(nullptr);
    }

    std::shared_ptr<REG_STORE> m_store = REG_STORE::create_in_memory();
    TempDir m_dir;
    MessageCapture m_messages;
    InternalErrorTrap m_trap;
};

// A record of a device's own record tree (0: its first), or null.
inline PGMIO_PCF_FILE_INFO* own_device_record(const DIZ_IVOICE* device, std::size_t index)
{
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    std::string pcf = device->get_pcf();
    for (char& c : pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pcf);
    return list != nullptr && list->size() > index ? (*list)[index] : nullptr;
}

// The refusal paths for records that lack an entry are reached through a
// shipped device whose record is changed for the length of the test; each
// guard gives the shipped entry back when it ends.

// One instruction slot of a device's first record left undefined (an empty
// code).
class UndefinedInstruction {
public:
    UndefinedInstruction(const DIZ_IVOICE* device, unsigned slot) : m_slot(slot)
    {
        const PGMIO_PCF_FILE_INFO* record = own_device_record(device, 0);
        if (record == nullptr || record->get_jtag_constants() == nullptr) return;
        m_codes = record->get_jtag_constants()->m_instr_set;
        if (m_codes == nullptr) return;
        m_shipped = m_codes[slot];
        m_codes[slot] = &m_undefined;
    }
    ~UndefinedInstruction()
    {
        if (m_codes != nullptr) m_codes[m_slot] = m_shipped;
    }
    UndefinedInstruction(const UndefinedInstruction&) = delete;
    UndefinedInstruction& operator=(const UndefinedInstruction&) = delete;
    bool active() const { return m_codes != nullptr; }

private:
    unsigned m_slot;
    PGM_BIT_ARRAY** m_codes = nullptr;
    PGM_BIT_ARRAY* m_shipped = nullptr;
    PGM_BIT_ARRAY m_undefined;
};

// The internal flash blocks of one kind in a record named as another kind.
class FlashBlockKindOverride {
public:
    FlashBlockKindOverride(const DIZ_IVOICE* device, std::size_t record_index, std::uint32_t kind,
                           std::uint32_t other)
        : m_kind(kind), m_other(other)
    {
        const PGMIO_PCF_FILE_INFO* record = own_device_record(device, record_index);
        m_flash = record != nullptr ? record->get_internal_flash_constants() : nullptr;
        if (m_flash == nullptr) return;
        for (std::uint32_t i = 0; i < m_flash->m_block_count; ++i)
            if (m_flash->m_block_enums[i] == kind) m_flash->m_block_enums[i] = other;
    }
    ~FlashBlockKindOverride()
    {
        if (m_flash == nullptr) return;
        for (std::uint32_t i = 0; i < m_flash->m_block_count; ++i)
            if (m_flash->m_block_enums[i] == m_other) m_flash->m_block_enums[i] = m_kind;
    }
    FlashBlockKindOverride(const FlashBlockKindOverride&) = delete;
    FlashBlockKindOverride& operator=(const FlashBlockKindOverride&) = delete;
    bool active() const { return m_flash != nullptr; }

private:
    std::uint32_t m_kind, m_other;
    PGMIO_INTERNAL_FLASH_CONSTANTS* m_flash = nullptr;
};

// One option entry of a record with another kind, place or size.
class OptionOverride {
public:
    OptionOverride(const DIZ_IVOICE* device, std::size_t record_index, unsigned option)
    {
        const PGMIO_PCF_FILE_INFO* record = own_device_record(device, record_index);
        if (record == nullptr || record->get_options_list() == nullptr) return;
        for (PGMIO_PCF_OPTIONS* entry : *record->get_options_list())
            if (entry != nullptr && unsigned(entry->m_option) == option) {
                m_entry = entry;
                m_shipped = *entry;
                return;
            }
    }
    ~OptionOverride()
    {
        if (m_entry != nullptr) *m_entry = m_shipped;
    }
    OptionOverride(const OptionOverride&) = delete;
    OptionOverride& operator=(const OptionOverride&) = delete;
    // The entry to change; null when the record has no such option.
    PGMIO_PCF_OPTIONS* entry() const { return m_entry; }

private:
    PGMIO_PCF_OPTIONS* m_entry = nullptr;
    PGMIO_PCF_OPTIONS m_shipped;
};

// Writes an SRAM object file of a flash-based FPGA compiled for an internal
// configuration scheme (its PROG_MODE packet) and returns its path. Its
// configuration data are zero but for every fourth run of 64 bytes, which
// holds a pattern, so that they compress as a design's do.
inline std::string write_internal_configuration_sof(const std::string& path, const std::string& device_name, int scheme)
{
    const PGMIO_PCF_FILE_INFO* record = own_device_record(DIZ_IVOICE_INDEX::lookup_device(device_name), 0);
    EXPECT_NE(record, nullptr) << device_name;
    const uint64_t n_bits = record != nullptr ? record->get_device_bit_count(true) : 0;
    Bytes data((n_bits + 7) / 8, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        if ((i / 64) % 4 == 0) data[i] = static_cast<uint8_t>(i * 37 + 11);
    return PacketFileBuilder("SOF")
        .text(1, "Brenmor Vista Compiler Version 9.1 Build 100 01/01/2026")
        .text(2, device_name)
        .data(17, static_cast<uint32_t>(n_bits), data)
        .u32(52, static_cast<uint32_t>(scheme))
        .terminator()
        .write(path);
}

}  // namespace PGM_TEST
