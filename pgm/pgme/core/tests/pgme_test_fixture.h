// Fixtures of the engine tests: a simulated cable from chain text, chain
// elements on devices of the database, and a small JTAG algorithm whose
// families each test chooses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jtag_sim.h"
#include "pgm_loader_fixture.h"
#include "pgm_progio_fixtures.h"
#include "pgme_algorithm.h"
#include "pgme_jtag_export.h"
#include "pgme_programmer_export.h"

namespace PGME_TEST {

// A JTAG algorithm of the chosen families with the shared device selection.
class TEST_ALGORITHM : public PGME_JTAG_ALGORITHM {
public:
    TEST_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, PGME_JTAG_CHAIN* jtag,
                   std::vector<unsigned> families, const char* name = "CPLD", bool quiet = false)
        : PGME_JTAG_ALGORITHM(programmer, chain, chain_id, jtag, name, "test algorithm", "1.0", quiet)
    {
        for (unsigned f : families) set_family(f);
        reset_active_devices();
    }
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return shared_set_active_device(index, op_mask);
    }
    void reset_active_devices() override { shared_reset_active_devices(); }
};

class EngineTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        pji_sim_reset();
        pgme_last_reported_percent = 0;
    }
    void TearDown() override
    {
        pji_sim_enable_call_log(false);
        pji_sim_clear_faults();
        pji_sim_reset();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }

    // Loads a chain file's text and selects its first cable.
    PJI_CHAIN* load(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        EXPECT_TRUE(m_programmer.set_hardware(1));
        return m_programmer.get_chain_id();
    }

    static const DIZ_IVOICE* device(const std::string& name)
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    // Appends an element of the device with the operation mask; its
    // position is its index.
    PGM_CHAIN_ELEMENT* add(const std::string& name, uint32_t op_mask) { return add(device(name), op_mask); }
    PGM_CHAIN_ELEMENT* add(const DIZ_IVOICE* d, uint32_t op_mask)
    {
        m_elements.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(d));
        PGM_CHAIN_ELEMENT* e = m_elements.back().get();
        if (d) e->set_device(d);
        e->set_operation_mask(op_mask);
        e->set_position(static_cast<int32_t>(m_chain.size()));
        m_chain.push_back(e);
        return e;
    }

    // An ORB140 with the sample loader file, whose flash image (named flash)
    // holds the bytes, marked as a flash loader for the operations.
    PGM_CHAIN_ELEMENT* add_loader_fpga(uint32_t ops, const std::vector<uint8_t>& data, const char* flash)
    {
        PGM_CHAIN_ELEMENT* e = add("ORB140", ops);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.jic"));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false));
        EXPECT_TRUE(e->get_bitfield()->init_sec_bitfield(data.size() * 8, flash, data.data()));
        PGM_TEST::as_loader(e);
        e->set_child_operation_mask(ops, 0);
        return e;
    }

    // The message ids captured, in order.
    std::vector<unsigned> ids() const
    {
        std::vector<unsigned> out;
        for (const auto& m : m_messages.messages()) out.push_back(m.id);
        return out;
    }

    // The call-log lines of one server function.
    static std::vector<std::string> calls(const std::string& function)
    {
        std::vector<std::string> out;
        for (const std::string& line : pji_sim_call_log())
            if (line.rfind(function + "(", 0) == 0) out.push_back(line);
        return out;
    }

    // The n-th (0-based) comma-separated argument of a call-log line.
    static std::string arg(const std::string& line, size_t n)
    {
        const size_t open = line.find('(');
        std::vector<std::string> parts;
        std::string current;
        int depth = 0;
        for (size_t i = open + 1; i + 1 < line.size(); ++i) {
            const char c = line[i];
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            if (c == ',' && depth == 0) {
                parts.push_back(current);
                current.clear();
                if (i + 1 < line.size() && line[i + 1] == ' ') ++i;
                continue;
            }
            current += c;
        }
        parts.push_back(current);
        return n < parts.size() ? parts[n] : "";
    }

    PGME_PROGRAMMER m_programmer;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
};

}  // namespace PGME_TEST
