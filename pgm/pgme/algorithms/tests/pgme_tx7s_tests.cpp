// The TX7S algorithm against the simulated programming unit of an in-socket
// cable (adapter 140 holding a TEV7S88): the pin-command batches and their
// answers, and in-socket runs of the engine that leave the device in the
// socket holding the data, verify it, blank-check it and refuse a device
// with another silicon ID. In JTAG mode: a second examine-only device.
#include <random>

#include "pgm_word_line_fixture.h"
#include "pgme_test_fixture.h"
#include "pgme_tx7s_algorithm.h"

using PGME_TEST::EngineTest;

namespace {

using Words = std::vector<std::uint32_t>;

class Tx7s : public EngineTest {
protected:
    // The socket cable with adapter 140 and a TEV7S88 with the operations.
    PJI_CHAIN* socket(std::uint32_t ops)
    {
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0 features=0x404 adapter=140 socket=one\ndevice TEV7S88\n");
        m_cpld_element = add("TEV7S88", ops);
        EXPECT_TRUE(m_cpld_element->create_pcf_tree(true));
        // Adapter 140's wiring of the TEV7S88 (data/devdb/adapter/adapters.txt).
        m_cpld = std::make_shared<PJI_SIM_SOCKET_CPLD>();
        PJI_SIM_SOCKET_CPLD& d = *m_cpld;
        d.ntpw = 10, d.sk = 13, d.sck = 14, d.rck = 15, d.be = 17, d.tm = 18, d.mt = 19, d.ss = 20, d.lpt1 = 21;
        for (int i = 0; i < 4; ++i) d.sdin.push_back({24 + i, 1u << i});
        for (int i = 0; i < 5; ++i) d.rdin.push_back({28 + i, 1u << i});
        d.sco = {41, 42, 44, 47};
        rom(d.rom_value, d.rom_mask);
        EXPECT_EQ(pji_sim_set_socket_cpld(chain, m_cpld), PJI_NO_ERROR);
        return chain;
    }

    // The silicon ID of the records in row 0: value a (group order) has bit
    // 7 - t in word a / 8 + 40 (a odd) + 5t at bit (a / 2) mod 4 (4 LABs).
    void rom(Words& value, Words& mask)
    {
        const PGMIO_PCF_FILE_INFO* record = m_cpld_element->get_pcf_info()->get_tree()->front();
        value.assign(80, 0);
        mask.assign(80, 0);
        std::uint32_t next = 0;
        for (const PGMIO_PCF_WL_RECORD& g : PGM_TEST::wl_entry(m_cpld_element).m_siid_records)
            for (std::uint32_t a = g.m_first_word; a < g.m_first_word + g.m_n_words; ++a) {
                const std::uint32_t v = record->get_sid_values()[next++];
                const std::uint32_t w = a / 8 + (a % 2 ? 40 : 0), b = (a / 2) % 4;
                for (std::uint32_t t = 0; t < 8; ++t) {
                    mask[w + 5 * t] |= 1u << b;
                    if ((v >> (7 - t)) & 1u) value[w + 5 * t] |= 1u << b;
                }
            }
    }

    // Random design data under each row's compare mask in a few rows of
    // both lengths and both banks (the others, row 0 with the silicon ID
    // among them, dropped to keep the runs short).
    void fill(std::uint32_t seed)
    {
        std::mt19937 rng(seed);
        PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(m_cpld_element);
        ASSERT_EQ(entry.m_array_columns.size(), 132u);
        for (std::uint32_t r = 0; r < entry.m_array_columns.size(); ++r) {
            PGMIO_PCF_MAPPED_COLUMN*& c = entry.m_array_columns[r];
            if (r != 1 && r != 5 && r != 88 && r != 89 && r != 107 && r != 128 && r != 131) {
                delete c;
                c = nullptr;
            }
            for (std::uint32_t i = 0; c && i < c->m_rows; ++i) c->data()[i] = rng() & c->used_mask()[i];
        }
        m_cpld_element->get_pcf_info()->set_obj_loaded(true);
    }

    // "ok", or the first row whose words differ from the data under the mask.
    std::string holds()
    {
        PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(m_cpld_element);
        std::size_t rows = 0;
        for (std::uint32_t r = 0; r < entry.m_array_columns.size(); ++r) {
            PGMIO_PCF_MAPPED_COLUMN* c = entry.m_array_columns[r];
            if (!c) continue;
            ++rows;
            for (std::uint32_t i = 0; i < c->m_rows; ++i)
                if ((m_cpld->rows[r][i] & c->used_mask()[i]) != c->data()[i]) return "row " + std::to_string(r);
        }
        return rows == 7 ? "ok" : "rows: " + std::to_string(rows);
    }

    bool run()
    {
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_IN_SOCKET, &m_chain, false, nullptr);
    }

    bool posted(unsigned id) const
    {
        const std::vector<unsigned> all = ids();
        return std::find(all.begin(), all.end(), id) != all.end();
    }

    PGM_CHAIN_ELEMENT* m_cpld_element = nullptr;
    std::shared_ptr<PJI_SIM_SOCKET_CPLD> m_cpld;
};

}  // namespace

TEST_F(Tx7s, BatchesCarryTheCommandBytesAndDecodeTheAnswers)
{
    PJI_CHAIN* chain = socket(0x2);
    PGME_JTAG_CHAIN jc(m_chain);
    PGME_TX7S_ALGORITHM alg(&m_programmer, &jc, chain);
    ASSERT_TRUE(alg.init()) << m_messages.dump();
    std::vector<std::string> log;
    // The channel groups of adapter 140 (12 groups): 3..7, 11 and 12.
    ASSERT_EQ(pji_sim_get_parameter_log(chain, &log), PJI_NO_ERROR);
    const auto setup = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l[0] == 'l'; });
    ASSERT_NE(setup, log.end());
    EXPECT_EQ(setup->substr(0, 16), "lllllllkkkkkkkM?");
    EXPECT_NE(setup->find("0C000000"), std::string::npos);  // group 12

    auto last = [&] {
        EXPECT_EQ(pji_sim_get_parameter_log(chain, &log), PJI_NO_ERROR);
        return log.back();
    };
    // What the identification left queued goes with the next flush; an
    // empty queue sends nothing.
    ASSERT_TRUE(alg.flush_commands(nullptr, 0));
    EXPECT_EQ(alg.queued(), 0u);
    ASSERT_EQ(pji_sim_get_parameter_log(chain, &log), PJI_NO_ERROR);
    const std::size_t before = log.size();
    EXPECT_TRUE(alg.flush_commands(nullptr, 80));
    EXPECT_EQ(pji_sim_get_parameter_log(chain, &log), PJI_NO_ERROR);
    EXPECT_EQ(log.size(), before);
    // One command of each fixed kind, little-endian, an unknown pin as 0xFFFFFF.
    alg.set_channel(41, 1);
    alg.clock_channel("SCK", 120);
    alg.queue_delay(1000);
    alg.set_group_levels(11, 0x96);
    alg.set_group_bits(3, 0x0C);
    alg.set_channel("nope", 0);
    ASSERT_TRUE(alg.flush_commands(nullptr, 0));
    EXPECT_EQ(last(), "jLykljM?[01290000780E0000E80300000B00000096000000030000000C00000000FFFFFF]");
    // Row 130: bank 1 (RDIN 16, channel 32), then 2 RCK clocks.
    alg.select_address(130);
    ASSERT_TRUE(alg.flush_commands(nullptr, 0));
    std::string row = last();
    EXPECT_EQ(row.substr(0, row.find('?')), "jjjjjLjjjjjLjjjjjLM");
    EXPECT_EQ(row.substr(row.size() - 9), "020F0000]");
    EXPECT_NE(row.find("001F0000" "01200000" "010F0000"), std::string::npos);  // RDIN 16 high, RCK once
    // 121 commands go out in two batches.
    for (int i = 0; i < 121; ++i) alg.set_channel(30, i & 1);
    ASSERT_TRUE(alg.flush_commands(nullptr, 0));
    EXPECT_EQ(pji_sim_get_parameter_log(chain, &log), PJI_NO_ERROR);
    std::string batch(120, 'j');
    batch += "M?";
    EXPECT_EQ(log[log.size() - 2].substr(0, 122), batch);
    EXPECT_EQ(log.back(), "jM?[001E0000]");

    // Sixteen reads, each after other levels of group 11: SCO pin m (channels
    // 41, 42, 44, 47) gives bit m; with 16 expected the last read comes first.
    ASSERT_EQ(pji_sim_set_socket_cpld(chain, nullptr), PJI_NO_ERROR);
    const std::uint32_t sco_bit[4] = {0x02, 0x04, 0x10, 0x80};
    std::vector<int> results(16, -1), want(16);
    for (int k = 0; k < 16; ++k) {
        const std::uint32_t levels = (k * 0x3Bu + 0x15u) & 0xFF;
        alg.set_group_levels(11, levels);
        alg.queue_sco_read();
        int v = 0;
        for (int m = 0; m < 4; ++m)
            if (levels & sco_bit[m]) v |= 1 << m;
        want[15 - k] = v;
    }
    ASSERT_TRUE(alg.flush_commands(results.data(), 16));
    EXPECT_EQ(results, want);
    EXPECT_NE(last().find("040B0B0B0B"), std::string::npos);  // "a": 4 groups, all 11
    for (int k = 0; k < 16; ++k) alg.queue_sco_read();
    std::vector<int> row80(80);
    PGM_TEST::expect_internal_error(
        "data_index == count", "pgm/pgme/pgme_tx7s_algorithm", [&] { alg.flush_commands(row80.data(), 80); }, "PGME");
    alg.release_hardware();
    PGMIO_ADAPTER_MANAGER::get_instance()->end();
}

TEST_F(Tx7s, InSocketProgramVerifyBlankCheckAndSiliconId)
{
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    struct CLOCK {
        ~CLOCK() { pji_sim_set_clock(nullptr); }
    } clock;
    socket(0x3);
    fill(7);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(holds(), "ok");
    EXPECT_EQ(m_cpld->erases, 1u);
    EXPECT_EQ(m_cpld->unpowered, 0u);  // erase and program under the programming voltage
    EXPECT_TRUE(posted(209018)) << m_messages.dump();  // the silicon ID shown
    EXPECT_TRUE(posted(209024));
    std::vector<std::string> log;
    ASSERT_EQ(pji_sim_get_parameter_log(m_programmer.get_chain_id(), &log), PJI_NO_ERROR);
    EXPECT_EQ(log.back(), "E=0xFF");
    // The device's code bytes 0x39 and 0x4A: Vpp code 2 (11750 mV), sent
    // raised to 11750 + 6750 / 50 for the erase, the program and the verify read.
    EXPECT_EQ(std::count(log.begin(), log.end(), "u=0x2E6D00"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "u=0x7D002"), 1);  // the erase margin, 2000 mV

    // Verify only: no erase, no program; a changed word fails it.
    m_cpld_element->set_operation_mask(0x2);
    const unsigned programs = m_cpld->programs;
    EXPECT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(m_cpld->programs, programs);
    EXPECT_EQ(m_cpld->erases, 1u);
    PGMIO_PCF_MAPPED_COLUMN* row5 = PGM_TEST::wl_entry(m_cpld_element).m_array_columns[5];
    const std::uint32_t bit = row5->used_mask()[17] & (0u - row5->used_mask()[17]);
    m_cpld->rows[5][17] ^= bit;
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209027)) << m_messages.dump();  // "Verification failed for device number 1"
    m_cpld->rows[5][17] ^= bit;

    // Blank-check of the programmed device fails; of an erased one passes.
    m_cpld_element->set_operation_mask(0x4);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209026)) << m_messages.dump();  // "Blank-Check failed on device 1"
    for (Words& r : m_cpld->rows) r.assign(80, 0xFFFFFFFFu);
    EXPECT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(posted(209020));

    // Secure alone programs the security record's bits (here 0x5 of every
    // word of row 151, a row of 16 words) and nothing else.
    PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(m_cpld_element);
    ASSERT_EQ(entry.m_security_records.size(), 1u);
    ASSERT_EQ(entry.m_security_records[0].m_wl, 151u);
    for (std::uint32_t& w : entry.m_security_records[0].m_words) w = 0x5;
    m_cpld->rows[151].assign(80, 0xFFFFFFFFu);
    m_cpld->rows[2].assign(80, 0x12345678u);
    m_cpld_element->set_operation_mask(0x10);
    EXPECT_TRUE(run()) << m_messages.dump();
    Words secured(80, 0xFFFFFFFFu);
    std::fill(secured.begin(), secured.begin() + 16, 0xFFFFFFFAu);
    EXPECT_EQ(m_cpld->rows[151], secured);
    EXPECT_EQ(m_cpld->rows[2], Words(80, 0x12345678u));
    EXPECT_EQ(m_cpld->erases, 1u);

    // Another silicon ID: refused before anything is erased or programmed.
    m_cpld_element->set_operation_mask(0x1);
    m_cpld->rom_value[0] ^= m_cpld->rom_mask[0] & (0u - m_cpld->rom_mask[0]);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209025)) << m_messages.dump();
    EXPECT_EQ(m_cpld->erases, 1u);
    EXPECT_EQ(m_cpld->programs, programs + 1);  // the secure pulse only
    ASSERT_EQ(pji_sim_get_parameter_log(m_programmer.get_chain_id(), &log), PJI_NO_ERROR);
    EXPECT_EQ(log.back(), "E=0xFF");  // the unit is released after a failed run too
}

TEST_F(Tx7s, JtagModeRefusesASecondExamineOnlyDevice)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice TEV7S88\ndevice TEV7S88\n");
    add("TEV7S88", 0x8);
    add("TEV7S88", 0x8);
    PGME_JTAG_CHAIN jc(m_chain);
    PGME_TX7S_ALGORITHM alg(&m_programmer, &jc, chain);
    EXPECT_FALSE(alg.program_jtag_chain());
    EXPECT_EQ(ids(), std::vector<unsigned>{209057});
}
