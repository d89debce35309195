// Fixtures of the progio tests around the device index and the JTAG server.
// Header-only: only tests that link progio include it.
#pragma once

#include "devdb_devices.h"
#include "jtag_link.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "prog_devices.h"
#include "sys_registry.h"

#include <gtest/gtest.h>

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

}  // namespace PGM_TEST
