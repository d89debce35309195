// SVF runs on the simulated cable through the run driver: the bits the
// execute thread sends (read from the server's call log), TDO under MASK,
// frequency requests, and runs that fail or are stopped.
#include "chaindbg_test_fixture.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <cstdio>
#include <sstream>

#include "pgmtq_run_driver.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_svf_engine.h"

namespace {

const std::string ONE_FPGA = "cable USB-Fennick USB-0\ndevice ORB140\n";
const std::string NETWORK_FPGA = "cable EthernetFennick IP-1 server=labhost\ndevice ORB140\n";

// One pji_any_sequence call: its arguments as the call log writes them.
struct SEQ {
    std::uint32_t count;
    std::string tdi, tms, tdo;
};

// The sequences the run sent: those after the chain's last opening (whose
// own TAP reset is left out).
std::vector<SEQ> run_sequences()
{
    const std::vector<std::string> log = pji_sim_call_log();
    std::size_t from = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind("pji_lock(", 0) == 0) from = i;
    std::vector<SEQ> out;
    bool reset_seen = false;
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::string& c = log[i];
        if (c.rfind("pji_any_sequence(", 0) != 0) continue;
        if (!reset_seen) {
            reset_seen = true;
            continue;
        }
        std::vector<std::string> args;
        std::string inner = c.substr(17, c.size() - 18);
        for (std::size_t at; (at = inner.find(", ")) != std::string::npos; inner.erase(0, at + 2))
            args.push_back(inner.substr(0, at));
        args.push_back(inner);
        if (args.size() == 5) out.push_back({std::uint32_t(std::stoul(args[1])), args[2], args[3], args[4]});
    }
    return out;
}

std::string hex32(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class ChainDbgSvfRun : public ChainDbgTest {
protected:
    // Runs the text on the manager's chain (made from chain_text on first use).
    PGMTQ_RUN_RESULT run_svf(const std::string& text, const std::string& chain_text = ONE_FPGA)
    {
        if (!m_manager) manager_on(chain_text);
        m_path = m_dir.write("run.svf", text);
        m_driver = std::make_unique<PGMTQ_RUN_DRIVER>(*m_manager);
        m_driver->m_flush_on_read = m_flush_on_read;
        m_driver->m_freq_answer = m_freq_answer;
        m_driver->m_record_hook = [this](std::uint32_t records, std::uint64_t) {
            m_last_record = records;
            if (m_on_record) m_on_record(records);
        };
        m_driver->m_started_hook = m_started_hook;
        pji_sim_enable_call_log(true);
        pji_sim_clear_call_log();
        const PGMTQ_RUN_RESULT r = m_driver->run(FIO_PATH(m_path));
        m_lines.clear();
        for (const PGMTQ_RUN_LINE& l : m_driver->lines()) m_lines.push_back(l.text.toStdString());
        return r;
    }
    bool has_line(const std::string& line) const
    {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    std::string lines_text() const
    {
        std::string all;
        for (const std::string& l : m_lines) all += l + "\n";
        return all;
    }
    PJI_SIM_DEVICE_STATE device(std::uint32_t position = 0)
    {
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        PJI_SIM_DEVICE_STATE s;
        EXPECT_EQ(pji_sim_get_device_state(hw.chain, position, &s), PJI_NO_ERROR);
        return s;
    }

    PGM_TEST::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<PGMTQ_RUN_DRIVER> m_driver;
    bool m_flush_on_read = false;
    int m_freq_answer = -1;
    std::function<void()> m_started_hook;
    std::function<void(std::uint32_t)> m_on_record;  // on the execute thread
    std::uint32_t m_last_record = 0;
    std::vector<std::string> m_lines;
};

TEST_F(ChainDbgSvfRun, ASuccessfulRunEndsWithItsLinesAndTheChainClosed)
{
    ASSERT_EQ(run_svf("SIR 10 TDI (3FF);\n"), PGMTQ_RUN_SUCCESS) << lines_text();
    ASSERT_EQ(m_lines.size(), 4u) << lines_text();
    EXPECT_EQ(m_lines[0], "Info: Parsing Progress: 100 %");
    EXPECT_EQ(m_lines[1], "Info: Execution progress: 100 %");
    EXPECT_EQ(m_lines[2], "Info: Success to execute file: " + m_path);
    EXPECT_EQ(m_lines[3].rfind("Info: Total time is: ", 0), 0u);
    EXPECT_EQ(m_lines[3].substr(m_lines[3].size() - 9), " seconds;");
    EXPECT_FALSE(m_manager->chain_open());
    // From Test-Logic-Reset: 0,1,1,0,0 to Shift-IR, ten ones with TMS 1 on
    // the tenth, 1,0 to Run-Test/Idle, in one call at the end.
    const std::vector<SEQ> seq = run_sequences();
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_EQ(seq[0].count, 17u);
    EXPECT_EQ(seq[0].tdi, "E07F00");
    EXPECT_EQ(seq[0].tms, "06C000");
    EXPECT_EQ(seq[0].tdo, "null");
}

TEST_F(ChainDbgSvfRun, StatesAndRuntestClocksFollowThePathTable)
{
    struct CASE {
        const char* text;
        std::vector<std::uint32_t> counts;
        std::string first_tms;  // of the last call
    };
    const CASE cases[] = {
        // Reset to Pause-DR (0,1,0,1,0), then to Run-Test/Idle (1,1,0).
        {"STATE DRPAUSE IDLE;\n", {8}, "6A"},
        // Into Test-Logic-Reset with five ones, 100 clocks with TMS 1, one 0
        // back to Run-Test/Idle, all in the cache.
        {"RUNTEST 1 TCK;\nRUNTEST RESET 100 TCK;\n", {108}, "FCFFFFFFFFFFFFFF..."},
        // Pieces of 8388608 clocks go directly, after the cached move.
        {"RUNTEST 20000000 TCK;\n", {1, 8388608, 8388608, 3222784}, "pattern 0x0"},
        // A count of 0 only moves.
        {"RUNTEST DRPAUSE 0 TCK;\n", {8}, "6A"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(run_svf(c.text), PGMTQ_RUN_SUCCESS) << lines_text();
        const std::vector<SEQ> seq = run_sequences();
        std::vector<std::uint32_t> counts;
        for (const SEQ& s : seq) counts.push_back(s.count);
        EXPECT_EQ(counts, c.counts);
        ASSERT_FALSE(seq.empty());
        EXPECT_EQ(seq.back().tms, c.first_tms);
    }
}

TEST_F(ChainDbgSvfRun, TdoIsComparedUnderItsMaskAndKeptFieldsAreReused)
{
    manager_on(ONE_FPGA);
    const std::uint32_t id = device().idcode;
    ASSERT_NE(id, 0u);
    struct CASE {
        std::string text;
        bool flush_on_read;
        PGMTQ_RUN_RESULT result;
    };
    const std::string low = hex32(id ^ 0x0000FFFFu), high = hex32(id ^ 0x00010000u);
    const CASE cases[] = {
        {"SDR 32 TDI (0) TDO (" + low + ") MASK (FFFF0000);\n", false, PGMTQ_RUN_SUCCESS},
        {"SDR 32 TDI (0) TDO (" + high + ") MASK (FFFF0000);\n", false, PGMTQ_RUN_VERIFY_FAILED},
        {"SDR 32 TDI (0) TDO (" + low + ");\n", false, PGMTQ_RUN_VERIFY_FAILED},
        // The second scan compares nothing; the third keeps TDI 1 and the mask.
        {"SDR 32 TDI (0) TDO (" + low + ") MASK (FFFF0000);\nSDR 32 TDI (1);\nSDR 32 TDO (" + low + ");\n", true,
         PGMTQ_RUN_SUCCESS},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        m_flush_on_read = c.flush_on_read;
        EXPECT_EQ(run_svf(c.text), c.result) << lines_text();
        if (c.result == PGMTQ_RUN_VERIFY_FAILED) EXPECT_TRUE(has_line("Error: Fail to verify file: " + m_path));
    }
    // The last case's reads went alone, the third with the kept TDI.
    std::vector<std::string> reads;
    for (const SEQ& s : run_sequences())
        if (s.tdo == "out") reads.push_back(std::to_string(s.count) + " " + s.tdi);
    EXPECT_EQ(reads, (std::vector<std::string>{"32 00000000", "32 01000000"}));
}

TEST_F(ChainDbgSvfRun, HeaderBitsComeBeforeEveryScanUntilTurnedOff)
{
    ASSERT_EQ(run_svf("HDR 2 TDI (3);\nSDR 8 TDI (00);\nHDR 0;\nSDR 8 TDI (00);\n"), PGMTQ_RUN_SUCCESS);
    const std::vector<SEQ> seq = run_sequences();
    ASSERT_EQ(seq.size(), 1u);
    // 4 moves, 2 header ones, 8 data, 2 moves; then 3 moves, 8 data, 2 moves.
    EXPECT_EQ(seq[0].count, 29u);
    EXPECT_EQ(seq[0].tdi, "30000000");
}

TEST_F(ChainDbgSvfRun, AMismatchIsFoundAtTheNextFlushOrAtOnceWithFlushOnRead)
{
    const std::string text = "SDR 32 TDI (0) TDO (00000000);\nRUNTEST 100 TCK;\nSTATE RESET;\n";
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        m_flush_on_read = flush;
        m_last_record = 0;
        EXPECT_EQ(run_svf(text), PGMTQ_RUN_VERIFY_FAILED);
        // Records taken when the run ended: all four, or the scan alone.
        EXPECT_EQ(m_last_record, flush ? 1u : 4u);
    }
}

TEST_F(ChainDbgSvfRun, FrequencyRequestsAreAnsweredAndReported)
{
    const std::string text = "FREQUENCY 500E3 HZ;\nSIR 10 TDI (3FF);\n";
    struct CASE {
        int answer;
        PGMTQ_RUN_RESULT result;
        std::string line;
    };
    const CASE cases[] = {
        {PGMTQ_SET_FREQ_DONE, PGMTQ_RUN_SUCCESS, ""},
        {PGMTQ_SET_FREQ_NOT_SUPPORTED, PGMTQ_RUN_SUCCESS,
         "Warning: Current hardware doesn't support TCK frequency setting"},
        {PGMTQ_SET_FREQ_OUT_OF_RANGE, PGMTQ_RUN_SUCCESS,
         "Warning: TCK frequency setting of 500000 Hz set is invalid. TCK frequency allowed is in the range of 1.0kHz "
         "to 1.0MHz or 8MHz"},
        {PGMTQ_SET_FREQ_FAILURE, PGMTQ_RUN_VERIFY_FAILED, "Error: Fail to set the TCK frequency"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.answer);
        m_freq_answer = c.answer;
        EXPECT_EQ(run_svf(text), c.result) << lines_text();
        if (!c.line.empty()) EXPECT_TRUE(has_line(c.line)) << lines_text();
        EXPECT_EQ(m_lines.size(), c.line.empty() ? 4u : 5u) << lines_text();
    }
    // The window's rule: a USB cable cannot set its clock; below 8 kHz the
    // executor does not ask.
    m_freq_answer = -1;
    EXPECT_EQ(run_svf(text), PGMTQ_RUN_SUCCESS);
    EXPECT_TRUE(has_line("Warning: Current hardware doesn't support TCK frequency setting")) << lines_text();
    EXPECT_EQ(run_svf("FREQUENCY 5000 HZ;\n"), PGMTQ_RUN_SUCCESS);
    EXPECT_TRUE(
        has_line("Warning: TCK frequency setting of 5000 Hz set is invalid. TCK frequency allowed is in the "
                 "range of 1.0kHz to 1.0MHz or 8MHz"))
        << lines_text();
}

TEST_F(ChainDbgSvfRun, ANetworkCableReopensTheChainWithTheFrequency)
{
    manager_on(NETWORK_FPGA);
    ASSERT_EQ(run_svf("FREQUENCY 500E3 HZ;\nSIR 10 TDI (3FF);\n"), PGMTQ_RUN_SUCCESS) << lines_text();
    EXPECT_EQ(m_lines.size(), 4u) << lines_text();
    std::size_t params = 0;
    for (const std::string& c : pji_sim_call_log())
        if (c.find("Set_TCK_Frequency_KHz") != std::string::npos && c.find(", 500)") != std::string::npos) ++params;
    EXPECT_EQ(params, 1u);
    // A request that reopens the chain and one that leaves it open (8 MHz,
    // the cable's own clock) with the TAP in Pause-DR: the IDCODE read after
    // each starts from the state the TAP is really in.
    for (const char* frequency : {"500E3", "8E6"}) {
        SCOPED_TRACE(frequency);
        EXPECT_EQ(run_svf(std::string("ENDDR DRPAUSE;\nSDR 8 TDI (00);\nFREQUENCY ") + frequency +
                          " HZ;\nSIR 10 TDI (006);\nSDR 32 TDI (0) TDO (002001BB) MASK (FFFFFFFF);\n"),
                  PGMTQ_RUN_SUCCESS)
            << lines_text();
    }
    // Past the window: answered "out of range" with the value asked for, the run goes on.
    for (const char* frequency : {"2E6", "3E9"}) {
        SCOPED_TRACE(frequency);
        EXPECT_EQ(run_svf(std::string("FREQUENCY ") + frequency + " HZ;\n"), PGMTQ_RUN_SUCCESS);
        EXPECT_TRUE(has_line(std::string("Warning: TCK frequency setting of ") +
                             (frequency[0] == '2' ? "2000000" : "3000000000") +
                             " Hz set is invalid. TCK frequency allowed is in the range of 1.0kHz to 1.0MHz or 8MHz"))
            << lines_text();
    }
}

TEST_F(ChainDbgSvfRun, ParseErrorsAndStopsEndBothThreads)
{
    // A refused line in the middle.
    EXPECT_EQ(run_svf("SDR 8 TDI (00);\nRUNTEST 100 TCK;\nBOGUS;\nSDR 8 TDI (00);\n"), PGMTQ_RUN_PARSE_FAILED);
    EXPECT_TRUE(has_line("Error: Invalid command at line 3")) << lines_text();
    EXPECT_TRUE(has_line("Error: Fail to parse file: " + m_path)) << lines_text();
    EXPECT_FALSE(m_manager->chain_open());

    // A stop while a long RUNTEST clocks its pieces: asked for as soon as
    // the record before it is done.
    m_on_record = [this](std::uint32_t records) {
        if (records == 1)
            QMetaObject::invokeMethod(
                m_driver.get(), [this] { m_driver->stop(); }, Qt::QueuedConnection);
    };
    EXPECT_EQ(run_svf("RUNTEST 1 TCK;\nRUNTEST 4000000000 TCK;\n"), PGMTQ_RUN_STOPPED);
    // The stop came between pieces, long before the 477th.
    std::size_t pieces = 0;
    for (const SEQ& seq : run_sequences()) pieces += seq.count == 8388608 ? 1 : 0;
    EXPECT_LT(pieces, 100u);
    EXPECT_TRUE(has_line("Info: Execution of " + m_path + " stopped by user")) << lines_text();
    EXPECT_FALSE(m_manager->chain_open());
}

TEST_F(ChainDbgSvfRun, AnExecutorWaitingForDataEndsOnAStop)
{
    PGMTQ_SVF_BUFFER buffer(16);
    QSemaphore reply(1);
    PGMTQ_SVF_ENGINE engine;
    engine.m_buffer = &buffer;
    engine.m_data_semaphore = &buffer.semaphore();
    engine.m_reply_semaphore = &reply;
    QSignalSpy done(&engine, &PGMTQ_SVF_ENGINE::emit_executor_done);
    QSignalSpy error(&engine, &PGMTQ_SVF_ENGINE::emit_executor_error);
    engine.start();
    // A partial record: the code byte of a scan and two of its length bytes.
    buffer.reserve(3);
    buffer.put(0x31);
    buffer.put(0);
    buffer.put(0);
    buffer.semaphore().release(3);
    engine.m_stop_request.store(true);
    ASSERT_TRUE(engine.wait(10000));
    EXPECT_TRUE(engine.stopped());
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count() + error.count(), 0);
}

// The end record's checks on buffers written by hand: a wrong marker, a
// wrong record or byte count, or bytes left on the semaphore fail the run
// with an error line (no cable is touched: STATE RESET from reset moves nothing).
TEST_F(ChainDbgSvfRun, EndRecordChecksFailTheRunWithALine)
{
    struct CASE {
        std::uint32_t marker, records, bytes;
        int extra_units;
        std::vector<std::string> log;
    };
    const CASE cases[] = {
        {0xDEADBEEF, 2, 16, 0, {}},
        {0xDEADBEEE, 2, 16, 0, {}},
        {0xDEADBEEF, 3, 16, 0, {"Invalid total command"}},
        {0xDEADBEEF, 2, 17, 0, {"Invalid total byte"}},
        {0xDEADBEEF, 2, 16, 1, {"Invalid available semaphore count"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.records * 100 + c.bytes);
        PGMTQ_SVF_BUFFER buffer(16);
        QSemaphore reply(1);
        PGMTQ_SVF_ENGINE engine;
        engine.m_buffer = &buffer;
        engine.m_data_semaphore = &buffer.semaphore();
        engine.m_reply_semaphore = &reply;
        engine.m_total_command.store(2);
        std::vector<std::string> log;
        QObject::connect(
            &engine, &PGMTQ_SVF_ENGINE::emit_update_session_log, &engine,
            [&](QString text, int type) {
                EXPECT_EQ(type, 2);
                log.push_back(text.toStdString());
            },
            Qt::DirectConnection);
        ASSERT_TRUE(buffer.reserve(16));
        for (std::uint8_t b : {0x40, 0x01, 0x00, 0xF0}) buffer.put(b);
        buffer.put_u32(c.marker);
        buffer.put_u32(c.records);
        buffer.put_u32(c.bytes);
        buffer.semaphore().release(16 + c.extra_units);
        const bool ok = engine.execute();
        EXPECT_EQ(ok, c.marker == 0xDEADBEEF && c.log.empty());
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(ChainDbgSvfRun, RunsThatCannotStartSayWhy)
{
    {
        PGMTQ_MANAGER none(&m_log, &m_scene);
        PGMTQ_RUN_DRIVER driver(none);
        EXPECT_EQ(driver.run(FIO_PATH(m_dir.write("a.svf", "STATE RESET;\n"))), PGMTQ_RUN_NOT_STARTED);
        EXPECT_TRUE(m_messages.has_id(211000));  // "Specify programming hardware setup"
    }
    EXPECT_EQ(run_svf(""), PGMTQ_RUN_NOT_STARTED);
    EXPECT_EQ(m_lines, std::vector<std::string>{"Warning: Bad File or Blank File"});
    // A record larger than the file's text runs from a further block.
    EXPECT_EQ(run_svf("SDR 4096 TDI (0);\nSDR 4096 TDI (0) TDO (0);\n"), PGMTQ_RUN_VERIFY_FAILED);
    EXPECT_EQ(run_svf("SDR 4096 TDI (0);\n"), PGMTQ_RUN_SUCCESS) << lines_text();
}

}  // namespace
