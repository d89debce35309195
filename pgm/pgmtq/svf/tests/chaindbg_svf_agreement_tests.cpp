// The SVF threads against the tests' SVF player: one chain file with two
// identical cables, the player on the first and the run driver on the
// second, compared after every statement (every device's TAP state,
// instruction and registers), over hand-written edge cases, files the SVF
// writer makes and session logs the debugging tab saves; on a chain variant that differs in one expected bit,
// both fail at the same statement.
#include "chaindbg_test_fixture.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_svf_export.h"
#include "pgmtq_chain_debugging.h"
#include "pgmtq_run_driver.h"
#include "prog_devices.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

using PGM_TEST::SVF_PLAYER;

std::string hex32(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// For each record the run writes (1-based), the statement it comes from:
// TRST, PIOMAP, PIO and RUNTEST without a TCK count write none.
std::vector<std::size_t> statement_of_record(const std::string& text)
{
    std::string clean;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t cut = std::min(line.find('!'), line.find("//"));
        clean += line.substr(0, cut) + "\n";
    }
    std::vector<std::size_t> out{0};
    std::size_t statement = 0, from = 0;
    for (std::size_t end; (end = clean.find(';', from)) != std::string::npos; from = end + 1) {
        std::istringstream words(clean.substr(from, end - from));
        std::string key, word;
        words >> key;
        ++statement;
        std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(std::toupper(c)); });
        bool tck = false;
        while (words >> word) tck = tck || word == "TCK" || word == "tck";
        if (key == "TRST" || key == "PIOMAP" || key == "PIO" || (key == "RUNTEST" && !tck)) continue;
        out.push_back(statement);
    }
    return out;
}

// What the devices of a cable hold, as one text.
std::string snapshot(PJI_CHAIN* chain, std::uint32_t devices)
{
    std::ostringstream o;
    for (std::uint32_t d = 0; d < devices; ++d) {
        PJI_SIM_DEVICE_STATE s;
        if (pji_sim_get_device_state(chain, d, &s) != PJI_NO_ERROR) return "no device";
        o << "[" << d << "] tap " << int(s.tap_state) << " ir " << std::hex << s.instruction << " irs " << s.ir_shift
          << " dr " << std::dec << s.dr_length << ":";
        for (std::uint64_t w : s.dr_shift) o << std::hex << w << ",";
        o << std::dec << " conf " << s.conf_done << " bits " << s.configuration_bits << "\n";
    }
    return o.str();
}

struct CORPUS {
    std::string name;
    std::string text;
    std::string devices;  // device lines of one cable
    std::string variant;  // the same with one expected bit changed
    std::uint32_t count;  // devices per cable
};

class ChainDbgSvfAgreement : public ChainDbgTest {
protected:
    PJI_CHAIN* chain_of(const char* name)
    {
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(name, &hw, 0), PJI_NO_ERROR) << name;
        return hw.chain;
    }

    // Plays text on both cables of a chain with these device lines; true
    // when both ended alike (both succeeded, or both failed at the same
    // statement) and agreed after every statement.
    void agree(const CORPUS& c, const std::string& devices, bool expect_ok)
    {
        pji_sim_reset();
        const std::string chain = "cable USB-Fennick USB-0\n" + devices + "cable USB-Fennick USB-1\n" + devices;
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(chain, "agreement", &error)) << error;
        PJI_CHAIN* player_chain = chain_of("USB-Fennick [USB-0]");
        PJI_CHAIN* run_chain = chain_of("USB-Fennick [USB-1]");
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware("USB-Fennick [USB-1]", &hw, 0), PJI_NO_ERROR);

        // The player, a snapshot after every statement.
        std::vector<std::string> played{""};
        bool player_ok = false;
        std::size_t player_failed = 0;
        std::string player_error;
        {
            PGM_TEST::SVF_CABLE_BACKEND cable(player_chain);
            ASSERT_TRUE(cable.ok());
            SVF_PLAYER player(cable);
            player.set_statement_hook([&](std::size_t statement, PGM_TEST::TAP_STATE, const auto&) {
                played.resize(statement + 1);
                played[statement] = snapshot(player_chain, c.count);
            });
            player_ok = player.play(c.text);
            player_failed = player.failed_statement();
            player_error = player.error();
        }
        EXPECT_EQ(player_ok, expect_ok) << player_error;

        // The run, flushed after every record, a snapshot after each.
        m_manager = std::make_unique<PGMTQ_MANAGER>(&m_log, &m_scene);
        ASSERT_TRUE(m_manager->select_hardware(hw.persistent_id));
        PGMTQ_RUN_DRIVER driver(*m_manager);
        std::vector<std::string> ran{""};
        driver.m_flush_each_record = true;
        driver.m_record_hook = [&](std::uint32_t records, std::uint64_t) {
            ran.resize(records + 1);
            ran[records] = snapshot(run_chain, c.count);
        };
        const PGMTQ_RUN_RESULT result = driver.run(FIO_PATH(m_dir.write(c.name + ".svf", c.text)));
        std::string lines;
        for (const PGMTQ_RUN_LINE& l : driver.lines()) lines += l.text.toStdString() + "\n";
        EXPECT_EQ(result, expect_ok ? PGMTQ_RUN_SUCCESS : PGMTQ_RUN_VERIFY_FAILED) << lines;

        const std::vector<std::size_t> statement = statement_of_record(c.text);
        std::size_t compared = 0;
        for (std::size_t k = 1; k < ran.size() && k < statement.size(); ++k) {
            const std::size_t s = statement[k];
            if (s >= played.size() || played[s].empty()) continue;
            ASSERT_EQ(ran[k], played[s]) << "record " << k << ", statement " << s;
            ++compared;
        }
        if (expect_ok) {
            EXPECT_EQ(ran.size(), statement.size() + 1);  // and the end record
            EXPECT_EQ(compared, statement.size() - 1);
        } else {
            // The run's last record is the statement the player failed at.
            ASSERT_LT(ran.size() - 1, statement.size());
            EXPECT_EQ(statement[ran.size() - 1], player_failed) << lines;
        }
        m_manager.reset();
    }

    // An SVF file the writer makes for count FPGAs of a kind: the first
    // count - 1 in bypass, the last configured from its sample file.
    std::string writer_file(std::uint32_t count, const char* name = "ORB140", const char* sof = "orb140.sof")
    {
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
        for (std::uint32_t i = 0; i < count; ++i) {
            const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
            EXPECT_NE(device, nullptr);
            owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(device));
            PGM_CHAIN_ELEMENT* e = owned.back().get();
            if (i + 1 == count) {
                e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/" + sof));
                EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false,
                                                                    false, false));
            } else {
                e->create_pcf_tree(true);
                e->set_operation_mask(0);
            }
            chain.push_back(e);
        }
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        const FIO_PATH out(m_dir.file("writer.svf"));
        EXPECT_TRUE(writer.create_output_file(&chain, "10 MHz", out));
        return PGM_TEST::read_file(out.fullpath());
    }

    // The session log of single commands (command, TAP state, clocks, TDI,
    // as the debugging tab takes them) on one cable of these devices, saved
    // as SVF whole or commands only.
    struct COMMAND {
        int command, state;
        const char* clocks;
        const char* tdi;
    };
    std::string window_log(const std::string& devices, const std::vector<COMMAND>& commands, bool commands_only)
    {
        m_log.clear();
        manager_on("cable USB-Fennick USB-0\n" + devices);
        // An information line, which the whole log keeps as a comment.
        m_log.update_session_log(std::string("Detected the chain"), PGMTQ_LOG_INFO);
        {
            PGMTQ_CHAIN_DEBUGGING tab(m_manager.get(), nullptr);
            QObject::connect(&tab, qOverload<MSG_POST*, PGMTQ_LOG_TYPE>(&PGMTQ_CHAIN_DEBUGGING::emit_update_session_log),
                             &m_log, qOverload<MSG_POST*, PGMTQ_LOG_TYPE>(&PGMTQ_SESSION_LOG::update_session_log));
            QObject::connect(&tab, qOverload<QString, PGMTQ_LOG_TYPE>(&PGMTQ_CHAIN_DEBUGGING::emit_update_session_log),
                             &m_log, qOverload<QString, PGMTQ_LOG_TYPE>(&PGMTQ_SESSION_LOG::update_session_log));
            for (const COMMAND& c : commands) tab.update_chain_debugging(c.command, c.state, c.clocks, c.tdi, true);
        }
        m_manager.reset();
        const std::string path = m_dir.file("window_log.svf");
        std::string error;
        EXPECT_TRUE(m_log.save_as_svf(path, commands_only, &error)) << error;
        return PGM_TEST::read_file(path);
    }

    // The IDCODE of ORB140, read from a simulated one.
    std::uint32_t orb140_idcode()
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text("cable T 0\ndevice ORB140\n", "probe", &error)) << error;
        PJI_HARDWARE hw{};
        PJI_SIM_DEVICE_STATE probe;
        if (pji_find_hardware(1u, &hw, 0) != PJI_NO_ERROR ||
            pji_sim_get_device_state(hw.chain, 0, &probe) != PJI_NO_ERROR)
            return 0;
        return probe.idcode;
    }

    PGM_TEST::TempDir m_dir;
};

TEST_F(ChainDbgSvfAgreement, HandWrittenFilesAgreeWithThePlayerAfterEveryStatement)
{
    const std::uint32_t id = orb140_idcode();
    ASSERT_NE(id, 0u);
    const std::string one = "device ORB140\n";
    const std::string one_changed = "device ORB140 idcode_change=1:0x" + hex32(id ^ 0x80000000u) + "\n";
    const std::string two = "device ORB140\ndevice ORB140\n";
    const std::string two_changed = "device ORB140\n" + one_changed;
    // Every hand-written file ends with an IDCODE check from Test-Logic-Reset.
    const std::string check1 = "STATE RESET;\nSDR 32 TDI (0) TDO ({ID}) MASK (FFFF0000);\n";
    const std::string check2 = "STATE RESET;\nSDR 64 TDI (0) TDO ({ID}{ID}) MASK (FFFF0000FFFF0000);\n";

    std::vector<CORPUS> corpus = {
        {"scans", "SIR 10 TDI (3FF);\nsdr 8 tdi (a5); // lower case\nSDR 8 TDI (0FF);\nSDR 8;\n" + check1, one,
         one_changed, 1},
        {"states",
         "STATE DRPAUSE;\nSTATE IRPAUSE;\nSTATE IDLE DRPAUSE IRPAUSE DRPAUSE;\nSTATE IDLE;\n"
         "STATE RESET;\nSTATE IRPAUSE RESET;\n" +
             check1,
         one, one_changed, 1},
        {"end_states",
         "ENDIR IRPAUSE;\nENDDR DRPAUSE;\nSIR 10 TDI (3FF);\nSDR 16 TDI (ABCD);\nENDIR RESET;\nENDDR IDLE;\n"
         "SIR 10 TDI (000);\nSDR 16 TDI (1234);\nENDIR IDLE;\n" +
             check1,
         one, one_changed, 1},
        {"runtest",
         "RUNTEST 100 TCK;\nRUNTEST DRPAUSE 10 TCK ENDSTATE IRPAUSE;\nRUNTEST RESET 5 TCK;\nRUNTEST IDLE 20000 TCK "
         "ENDSTATE IDLE;\nRUNTEST 0 TCK;\nRUNTEST 1000 TCK ENDSTATE IDLE;\n" +
             check1,
         one, one_changed, 1},
        {"masks",
         "SDR 32 TDI (0) TDO ({LOW}) MASK (FFFF0000);\nSDR 32 TDI (1);\nSDR 32 TDO ({LOW});\n"
         "SDR 64 TDI (01234567\n89ABCDEF);\nFREQUENCY 1E6 HZ;\nTRST OFF;\n" +
             check1,
         one, one_changed, 1},
        {"padding",
         "HIR 10 TDI (3FF);\nHDR 1 TDI (1);\nSIR 10 TDI (3FF);\nSDR 8 TDI (A5);\nTIR 10 TDI (3FF);\nHIR 0;\n"
         "SIR 10 TDI (3FF);\nTDR 1 TDI (0);\nHDR 0;\nSDR 8 TDI (5A);\nTIR 0;\nTDR 0;\n" +
             check2,
         two, two_changed, 2},
    };
    for (CORPUS& c : corpus) {
        c.text = replace_all(replace_all(c.text, "{ID}", hex32(id)), "{LOW}", hex32(id ^ 0x0000FFFFu));
        SCOPED_TRACE(c.name);
        agree(c, c.devices, true);
        agree(c, c.variant, false);
    }
}

TEST_F(ChainDbgSvfAgreement, WriterFilesAgreeWithThePlayerAfterEveryStatement)
{
    const std::string one = "device ORB140\n", two = "device ORB140\ndevice ORB140\n";
    std::vector<CORPUS> corpus = {
        {"writer_one", writer_file(1), one, "device ORB140 conf_done=low\n", 1},
        {"writer_two", writer_file(2), two, "device ORB140\ndevice ORB140 conf_done=low\n", 2},
    };
    // Another shipped device the writer makes SVF files for (the files of
    // PEL18 and MRV14 fail their CONF_DONE check on the simulated devices in
    // the player too).
    for (const char* device : {"TMB52"}) {
        std::string sof = device;
        std::transform(sof.begin(), sof.end(), sof.begin(), [](char ch) { return char(std::tolower(ch)); });
        const std::string line = std::string("device ") + device;
        corpus.push_back({"writer_" + sof, writer_file(1, device, (sof + ".sof").c_str()), line + "\n",
                          line + " conf_done=low\n", 1});
    }
    for (const CORPUS& c : corpus) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.text.find("SDR"), std::string::npos);
        agree(c, c.devices, true);
        agree(c, c.variant, false);
    }
}

// Session logs saved from the debugging tab, whole (with the information
// lines as comments) and commands only, run as SVF files.
TEST_F(ChainDbgSvfAgreement, SavedSessionLogsAgreeWithThePlayerAfterEveryStatement)
{
    const std::string one = "device ORB140\n", two = "device ORB140\ndevice ORB140\n";
    // RUNTEST (0), SIR (1), SDR (2) and STATE (3); states by the tab's lists.
    // RUNTEST runs in IDLE only: a logged "RUNTEST RESET 7 TCK;" ends in the
    // kept end state (IDLE) when run, where the player ends in RESET.
    const std::vector<COMMAND> single = {{0, 1, "100", ""},         {1, 0, "10", "0x006"},  {2, 0, "32", "0x0"},
                                         {3, 6, "", ""},            {2, 1, "16", "0xABCD"}, {1, 1, "10", "0x3FF"},
                                         {2, 0, "40", "0x12345678"}, {0, 1, "7", ""}};
    const std::vector<COMMAND> pair = {{1, 0, "20", "0xFFFFF"}, {2, 0, "2", "0x1"}, {3, 6, "", ""},
                                       {1, 0, "20", "0x01806"}, {2, 0, "33", "0x0"}};
    std::vector<CORPUS> corpus;
    for (bool commands_only : {false, true}) {
        const std::string form = commands_only ? "_commands" : "_whole";
        corpus.push_back({"window_one" + form, window_log(one, single, commands_only), one, "", 1});
        corpus.push_back({"window_two" + form, window_log(two, pair, commands_only), two, "", 2});
    }
    for (const CORPUS& c : corpus) {
        SCOPED_TRACE(c.name + ":\n" + c.text);
        ASSERT_NE(c.text.find("SDR"), std::string::npos);
        EXPECT_EQ(c.text.find("!Info") == std::string::npos, c.name.find("_commands") != std::string::npos);
        agree(c, c.devices, true);
    }
}

}  // namespace
