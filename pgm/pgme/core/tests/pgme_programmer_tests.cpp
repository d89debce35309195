// The programmer object, the legality table and the engine's messages.
#include <atomic>
#include <chrono>
#include <thread>

#include "jtag_link_driver.h"
#include "jtag_link_hooks.h"
#include "pgm_msg_catalogue_test.h"
#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgme_msg.h"
#include "pgme_test_fixture.h"

using PGM_TEST::MessageCapture;
using PGME_TEST::EngineTest;

namespace {

// The tests read these values back through the programmer. The clock and adjusted_clock differ on
// purpose to the reader's benefit: get_jtagclk has to give 6000000, so a mix-up with 16000000
// would show.
const char* const k_two =
    "cable USB-Fennick USB-0 features=0x2404 clock=6000000 auto_adjust=1 adjusted_clock=16000000\n"
    "device TEV3A36\n"
    "device ORB140\n";

// ---- Programmer object -------------------------------------------------------

TEST(Programmer, ClockText)
{
    // The text uses the largest unit that divides the frequency without a remainder: 16000 becomes
    // "16 kHz", while 1500 is not a whole number of kHz and stays "1500 Hz". Zero gives an empty
    // string rather than "0 Hz".
    const struct {
        uint32_t hz;
        const char* text;
    } cases[] = {{0, ""},         {24000000, "24 MHz"}, {16000, "16 kHz"}, {1000000, "1 MHz"},
                 {999, "999 Hz"}, {12000000, "12 MHz"}, {6000, "6 kHz"},   {1500, "1500 Hz"}};
    for (const auto& c : cases) EXPECT_EQ(PGME_PROGRAMMER::convert_jtagclk_to_string(c.hz, true), c.text) << c.hz;
}

// The progress function is a plain function with only the percentage as its argument, so what it
// records has to live at file level. A test that uses it must clear it first.
std::vector<uint32_t> g_reported;
void record_progress(uint32_t percent)
{
    g_reported.push_back(percent);
}

TEST(Programmer, ProgressIsReportedOnce)
{
    // The last reported percentage is a global, not a member of the programmer, so a value left by
    // another test would change which reports are dropped here. It is set to 0 before the first
    // report and again at the end.
    pgme_last_reported_percent = 0;
    g_reported.clear();
    PGME_PROGRAMMER programmer;
    // 777 is no percentage, so it shows whether the meter was written at all. Reporting 0 when the
    // last reported value is already 0 has to leave both the meter and the callback alone.
    uint32_t meter = 777;
    programmer.set_progress_func(record_progress);
    programmer.set_external_progress_meter(&meter);
    programmer.set_percent_complete(0);
    EXPECT_TRUE(g_reported.empty());
    EXPECT_EQ(meter, 777u);
    // The second call repeats the last value and is dropped, so the list holds a single 50.
    // Callback and meter are both served by the first call.
    programmer.set_percent_complete(50);
    programmer.set_percent_complete(50);
    EXPECT_EQ(g_reported, std::vector<uint32_t>{50});
    EXPECT_EQ(meter, 50u);

    // The server's callback: count * 100 / total in 64 bits; a total of 0
    // reports nothing.
    PGME_PROGRAMMER::PROGRESS_CONTEXT context{&programmer, 0};
    PGME_PROGRAMMER::progress_callback(&context, 10);
    EXPECT_EQ(g_reported.size(), 1u);
    context.total = 3000000000u;
    // 2250000000 * 100 is 225000000000, which does not fit in 32 bits; divided by 3000000000 it
    // gives 75. A 32-bit product would wrap and report a different value.
    PGME_PROGRAMMER::progress_callback(&context, 2250000000u);
    EXPECT_EQ(g_reported, (std::vector<uint32_t>{50, 75}));
    EXPECT_EQ(pgme_last_reported_percent, 75u);
    pgme_last_reported_percent = 0;
}

TEST_F(EngineTest, HardwareSelectionAndClock)
{
    PJI_CHAIN* chain = load(k_two);
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(m_programmer.get_pji_hardware_name(), "USB-Fennick");
    EXPECT_EQ(m_programmer.get_pji_feautures(), 0x2404u);
    EXPECT_NE(m_programmer.get_pji_pid(), 0u);
    EXPECT_TRUE(m_programmer.request_hardware());
    EXPECT_TRUE(m_programmer.release_hardware());
    EXPECT_EQ(PGME_PROGRAMMER::get_jtagclk(chain), 6000000u);
    EXPECT_TRUE(PGME_PROGRAMMER::is_jtagclk_auto_adjust_enabled(chain));
    EXPECT_EQ(PGME_PROGRAMMER::get_jtagclk(nullptr), 0u);

    // An unknown id leaves no cable, even after a good one.
    EXPECT_FALSE(m_programmer.set_hardware(0x7FFFFFF0u));
    EXPECT_EQ(m_programmer.get_chain_id(), nullptr);
    EXPECT_EQ(m_programmer.get_pji_pid(), 0u);
    EXPECT_EQ(m_programmer.get_pji_hardware_name(), nullptr);
    EXPECT_EQ(m_programmer.get_pji_feautures(), 0u);
    EXPECT_FALSE(m_programmer.request_hardware());
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST(Programmer, StopFlagFromAnotherThread)
{
    PGME_PROGRAMMER programmer;
    EXPECT_NE(programmer.get_kestii_programmer(), nullptr);
    EXPECT_EQ(programmer.get_bkp_programmer(), nullptr);
    EXPECT_EQ(programmer.get_unified_custom_engine(), nullptr);
    // The handshake makes the outcome independent of thread start-up. The stopper raises the flag
    // only after the loop below has set polling, so the loop body runs at least once and polls
    // cannot stay 0.
    std::atomic<bool> polling{false};
    std::thread stopper([&] {
        while (!polling.load()) std::this_thread::yield();
        programmer.set_user_stop(true);
    });
    unsigned long polls = 0;
    while (!programmer.get_user_stop()) {
        polling.store(true);
        ++polls;
    }
    stopper.join();
    EXPECT_GT(polls, 0u);
    // The pointer gives access to the same flag that set_user_stop() writes, so code holding only
    // the pointer sees the stop as well.
    EXPECT_TRUE(*programmer.get_user_stop_ptr());
    programmer.set_user_stop(false);
    EXPECT_FALSE(programmer.get_user_stop());
}

TEST_F(EngineTest, FileWriters)
{
    // STAPL: the engine hands the chain to progio's writer; its result and
    // messages are the writer's (a chain with nothing to program is refused).
    add("KRD1P24", 0)->create_pcf_tree(true);
    EXPECT_FALSE(m_programmer.generate_jam_files(&m_chain, FIO_PATH(m_dir.file("a.jam"))));
    EXPECT_EQ(ids(), (std::vector<unsigned>{210000}));
    EXPECT_FALSE(PGM_TEST::read_file(m_dir.file("a.jam")).size());
    // SVF: through progio's SVF writer, which refuses this device's die
    // type before anything else and leaves no file.
    m_messages.clear();
    // The messages were cleared just before, so the ids checked next come from this call alone and
    // not from the STAPL attempt above.
    EXPECT_FALSE(m_programmer.generate_svf_files(&m_chain, FIO_PATH(m_dir.file("a.svf")), 0, false, "10 MHz", 0));
    EXPECT_EQ(ids(), (std::vector<unsigned>{210015}));
    EXPECT_FALSE(PGM_TEST::read_file(m_dir.file("a.svf")).size());
}

TEST_F(EngineTest, OldLookupAndObsoleteCalls)
{
    PGM_TEST::expect_internal_error(
        "element != NULL", "pgm/pgme/pgme_engine", [] { PGME_PROGRAMMER::old_lookup_device(nullptr); }, "PGME");
    PGM_TEST::expect_internal_error(
        "obsolete function", "pgm/pgme/pgme_engine", [] { PGME_PROGRAMMER::old_read_cdf(); }, "PGME");
    // A missing file: the reader's failure is the result, the element keeps
    // its device.
    PGM_CHAIN_ELEMENT* e = add("TEV3A36", 1);
    e->set_path(FIO_PATH(m_dir.file("missing.pof")));
    EXPECT_FALSE(PGME_PROGRAMMER::old_lookup_device(e));
    EXPECT_EQ(e->get_device(), device("TEV3A36"));
}

TEST_F(EngineTest, ChainDescriptionRoundTrip)
{
    add("TEV3A36", 0x03);
    add("ORB140", 0x01);
    const FIO_PATH file(m_dir.file("chain.cdf"));
    ASSERT_TRUE(PGME_PROGRAMMER::write_cdf(file, PGM_PROGRAMMING_MODE_JTAG, m_chain)) << m_messages.dump();
    // Starts as a mode other than the one written, so that finding JTAG afterwards proves
    // read_cdf() stored it.
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_PS;
    std::vector<PGM_CHAIN_ELEMENT*> read;
    ASSERT_TRUE(PGME_PROGRAMMER::read_cdf(file, mode, read, nullptr, false)) << m_messages.dump();
    EXPECT_EQ(mode, PGM_PROGRAMMING_MODE_JTAG);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->get_device()->get_name(), "TEV3A36");
    EXPECT_EQ(read[1]->get_device()->get_name(), "ORB140");
    // read_cdf() hands over elements that the caller owns, so they are deleted here. The ones made
    // by add() are not touched.
    for (PGM_CHAIN_ELEMENT* e : read) delete e;
}

// ---- Device legality ---------------------------------------------------------

TEST_F(EngineTest, DeviceLegalityTable)
{
    // One call and its expected outcome. For a refused combination the mask column is a mere
    // filler of 0: the loop compares against the untouched start value instead.
    struct CASE {
        PGM_PROGRAMMING_MODE mode;
        const char* device;
        const char* ext;
        bool require_file, configure_only;
        bool legal;
        uint32_t mask;
    };
    const auto PS = PGM_PROGRAMMING_MODE_PS, SOCKET = PGM_PROGRAMMING_MODE_IN_SOCKET, JTAG = PGM_PROGRAMMING_MODE_JTAG,
               AS = PGM_PROGRAMMING_MODE_AS;
    // The extension is matched with or without its dot and in either case, as "rbf" and ".RBF"
    // show, and a lone "." counts as no extension. Without a file, KRDQ64 is legal only when
    // require_file is false, and its mask drops the two lowest bits: 0x8F becomes 0x8C. The same
    // device with ".pof" and require_file false is refused.
    const CASE cases[] = {
        // Passive serial: the device's flag, else a raw binary file.
        {PS, "ORB140", ".sof", true, false, true, 0x01},
        {PS, "TEV3A36", "rbf", true, false, true, 0x01},
        {PS, "TEV3A36", ".RBF", true, false, true, 0x01},
        {PS, "TEV3A36", ".pof", true, false, false, 0},
        // In socket, by user family.
        {SOCKET, "KRDQ64", ".pof", true, false, true, 0x8F},
        {SOCKET, "KRDE64", ".pof", true, false, true, 0x8F},
        {SOCKET, "TEV3A36", ".pof", true, false, true, 0xBF},
        {SOCKET, "TEV7B72", ".pof", true, false, true, 0xBF},
        {SOCKET, "TEV7A18", ".pof", true, false, true, 0x17},
        {SOCKET, "TEVV620", ".pof", true, false, false, 0},
        // JTAG: the flash-based family first, then the configure-only count.
        {JTAG, "KLDA06", ".sof", true, false, true, 0x01},
        {JTAG, "KLDA06", ".jic", true, false, true, 0x01},
        {JTAG, "KLDA06", ".ekp", true, false, true, 0x01},
        {JTAG, "KLDA06", ".pof", true, false, true, 0xCF},
        {JTAG, "KLDA06", ".pof", true, true, true, 0x01},
        {JTAG, "ORB140", ".sof", true, false, true, 0x01},
        {JTAG, "KRDQ64", ".jic", true, false, true, 0x8F},
        {JTAG, "KRDQ64", "", false, false, true, 0x8C},
        {JTAG, "KRDQ64", ".", false, false, true, 0x8C},
        {JTAG, "KRDQ64", "", true, false, false, 0},
        {JTAG, "KRDQ64", ".pof", false, false, false, 0},
        {JTAG, "SDMMC_8GB", ".jic", true, false, true, 0x8F},
        {JTAG, "KRD1P24", ".pof", true, false, true, 0x8F},
        {JTAG, "CFI_8MB", ".pof", true, false, true, 0x8F},
        {JTAG, "TEV3A36", ".pof", true, false, true, 0xBF},
        {JTAG, "TEV7AE48", ".pof", true, false, true, 0xBF},
        {JTAG, "TEV7B72", ".pof", true, false, true, 0xFF},
        {JTAG, "TEV7S88", ".pof", true, false, true, 0x17},
        {JTAG, "TEVV620", ".pof", true, false, true, 0xDF},
        {JTAG, "BRV36", ".pof", true, false, true, 0xDF},
        // A configure-only family (its record gives the SRAM configuration).
        {JTAG, "KRN58", ".sof", true, false, true, 0x01},
        {JTAG, "GENERIC", "", true, false, true, 0},
        // Active serial: the family type decides.
        {AS, "KRDQ64", ".pof", true, false, true, 0x8F},
        {AS, "TEV3A36", ".pof", true, false, false, 0},
    };
    for (const CASE& c : cases) {
        // A start value that no row expects. It separates a mask written as 0, as in the legal
        // GENERIC row, from a mask never written, which is the rule for a refused device.
        uint32_t mask = 0xDEAD;
        EXPECT_EQ(
            PGME_PROGRAMMER::device_is_legal(c.mode, device(c.device), &mask, c.ext, c.require_file, c.configure_only),
            c.legal)
            << c.device << " mode " << c.mode << " " << c.ext;
        EXPECT_EQ(mask, c.legal ? c.mask : 0xDEADu) << c.device << " mode " << c.mode << " " << c.ext;
    }
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(EngineTest, DeviceLegalityFaults)
{
    const DIZ_IVOICE* d = device("TEV3A36");
    uint32_t mask = 0xDEAD;
    const std::string source = "pgm/pgme/pgme_engine";
    PGM_TEST::expect_internal_error(
        "device != NULL", source,
        [&] { PGME_PROGRAMMER::device_is_legal(PGM_PROGRAMMING_MODE_JTAG, nullptr, &mask, "", true, false); }, "PGME");
    PGM_TEST::expect_internal_error(
        "legal_mask != NULL", source,
        [&] { PGME_PROGRAMMER::device_is_legal(PGM_PROGRAMMING_MODE_JTAG, d, nullptr, "", true, false); }, "PGME");
    // The cast produces a mode value that the legality check does not handle, which must end in an
    // internal error and not in a plain refusal.
    PGM_TEST::expect_internal_error(
        "Unsupported mode", source,
        [&] { PGME_PROGRAMMER::device_is_legal(PGM_PROGRAMMING_MODE(4), d, &mask, "", true, false); }, "PGME");
    // None of the three failed calls may have written the mask, the same rule as for a refused
    // device.
    EXPECT_EQ(mask, 0xDEADu);
}

// ---- Messages -----------------------------------------------------------------

#define PGME_MSG PGM_MSG_CALL_ENTRY
// Including the definition file with this entry macro turns each message into a row with its id,
// names, format, parameter letters, kind and a call that builds it. A message added to the
// definition file is therefore covered by the test below without further work.
const PGM_MSG_CALL k_calls[] = {
#include "pgme_msg.def"
};

TEST(EngineMessages, CatalogueAgainstRegistration)
{
    size_t count = 0;
    const PGME_MSG_INFO* catalogue = pgme_msg_catalogue(&count);
    ASSERT_EQ(count, std::size(k_calls));
    const MSG_POST_TYPE* types = nullptr;
    size_t n_registered = 0;
    const unsigned* registered = pgme_msg_registered_ids(&types, &n_registered);
    std::vector<unsigned> expected_ids;
    for (const PGM_MSG_CALL& call : k_calls) {
        SCOPED_TRACE(call.id_name);
        // An empty result means that the format string and the parameter letters agree; otherwise
        // the returned text becomes part of the failure output.
        EXPECT_EQ(pgm_msg_params_misfit(call.format, call.letters), "");
        const PGME_MSG_INFO* info = pgme_msg_find(call.id);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->builder, call.builder);
        // The builder name follows the id name.
        std::string stem = std::string(call.id_name).substr(1);
        // The search stops at the first "PGME_", and everything after it is lowered and put behind
        // "pgme_msg_". A name ending in PGME_DEVICE_CONDONE_ERROR gives
        // pgme_msg_device_condone_error. A second "PGME_" stays in the stem, which is how
        // pgme_msg_pgme_spi_special_support comes about.
        stem = stem.substr(stem.find("PGME_") + 5);
        // std::tolower is undefined for negative values other than EOF, and plain char may be
        // signed, hence the detour through unsigned char.
        for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string(call.builder), "pgme_msg_" + stem);

        MSG_POST_TYPE type{};
        const bool is_registered = msg_is_id_registered(call.id, &type);
        // Prompts are the one kind that is not registered, so they are also left out of the
        // expected id list.
        EXPECT_EQ(is_registered, call.kind != MSG_KIND::PROMPT);
        if (call.kind != MSG_KIND::PROMPT) expected_ids.push_back(call.id);

        std::unique_ptr<MSG_BASE> built(call.call());
        EXPECT_EQ(built->get_id(), call.id);
        {
            // Suppression acts while the message is being built: a suppressed one comes back with
            // id 0. Only INFO and WARNING obey it; the other kinds keep their id even with a
            // suppression in force. The inner block ends the suppression before the next row.
            PGM_MSG_SUPPRESS suppress(call.id);
            std::unique_ptr<MSG_BASE> quiet(call.call());
            const bool suppressible = call.kind == MSG_KIND::INFO || call.kind == MSG_KIND::WARNING;
            EXPECT_EQ(quiet->get_id() == 0, suppressible);
        }
    }
    // These ids are registered without having a row in the table, so they are added by hand to
    // make the full comparison below come out even.
    for (unsigned extra : {11650u, 209003u, 209049u}) {
        EXPECT_TRUE(msg_is_id_registered(extra)) << extra;
        expected_ids.push_back(extra);
    }
    std::sort(expected_ids.begin(), expected_ids.end());
    // Only the expected side is sorted, so this also requires the registered list to be in
    // ascending order. A missing, additional or duplicate id fails it too.
    EXPECT_EQ(std::vector<unsigned>(registered, registered + n_registered), expected_ids);
    (void)catalogue;
    (void)types;
}

TEST(EngineMessages, ArgumentShownTwiceAndKnowledgeBase)
{
    MessageCapture capture;
    // The second argument, 32, appears twice in the text while 64 and 2 appear once, so the order
    // of the arguments matters to the format.
    pgme_post(pgme_msg_pgme_spi_special_support(64, 32, 2));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text,
              "The attached JTAG Indirect Configuration File (.jic) or Programming Object File (.pof), 64Mb, is larger "
              "than the Serial Flash device, 32Mb at device 2 -- Only the first 32Mb JTAG Indirect Configuration File "
              "or Programming Object File data will be programmed to the device");
    {
        PGM_TEST::SettingOverride address("pgme_knowledge_base_address", "https://kb.example.org/find");
        pgme_post(pgme_msg_device_condone_error(3, pgme_knowledge_base_address()));
    }
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_NE(capture.messages()[1].text.find("device 3."), std::string::npos);
    EXPECT_NE(capture.messages()[1].text.find("Visit the Knowledge Database at https://kb.example.org/find and search"),
              std::string::npos);
}

TEST_F(EngineTest, ServerErrorDecoding)
{
    PJI_CHAIN* chain = load(k_two);
    // A foreign client holding the chain names its application.
    PJI_SIM_FOREIGN_CLIENT other("Lab Monitor");
    // The foreign lock has to last through the decoding loop, because codes 43 and 50 take the
    // application's name from whoever holds the chain.
    ASSERT_EQ(other.lock_chain(chain, 0), PJI_NO_ERROR);
    EXPECT_EQ(pji_lock_chain(chain, 0), PJI_CHAIN_BUSY);

    const struct {
        // Several codes may share a message, as 36 and 88 do. Codes 0 and 80 post nothing, and a
        // code without a message of its own falls back to 209053, which carries the number in its
        // text.
        uint32_t code;
        std::vector<unsigned> posted;
        const char* text;  // of the one message, when given
    } cases[] = {
        {0, {}, nullptr},
        {80, {}, nullptr},
        {2, {209052}, "Device not responding"},
        {32, {209036}, nullptr},
        {36, {209035}, nullptr},
        {88, {209035}, nullptr},
        {43, {209042}, "Application Lab Monitor is using the target device"},
        {50, {209042}, "Application Lab Monitor is using the target device"},
        {81, {209034}, nullptr},
        {82, {209033}, "JTAG Server not running"},
        {83, {209032}, nullptr},
        {85, {209041}, nullptr},
        {86, {209037}, nullptr},
        {87, {209040}, nullptr},
        {90, {11098}, nullptr},
        {38, {209053}, "Unexpected error in JTAG server -- error code 38"},
        {91, {209053}, "Unexpected error in JTAG server -- error code 91"},
        {105, {209053}, "Unexpected error in JTAG server -- error code 105"},
    };
    for (const auto& c : cases) {
        m_messages.clear();
        pgme_decode_pji_error(c.code);
        EXPECT_EQ(ids(), c.posted) << c.code;
        // The emptiness test keeps the index valid when nothing was posted; that case has already
        // failed on the ids above.
        if (c.text && !m_messages.messages().empty()) {
            EXPECT_EQ(m_messages.messages()[0].text, c.text);
        }
    }
    // The server-not-running information is suppressible.
    m_messages.clear();
    {
        PGM_MSG_SUPPRESS suppress(209033);
        pgme_decode_pji_error(82);
    }
    EXPECT_TRUE(m_messages.messages().empty());

    // Hub errors have their own numbering but reuse the server's messages: hub code 1 posts the
    // same id as server code 32, and 11 the same as 36.
    const struct {
        uint32_t code;
        std::vector<unsigned> posted;
    } hub[] = {{0, {}}, {1, {209036}}, {11, {209035}}, {5, {209053}}};
    for (const auto& c : hub) {
        m_messages.clear();
        pgme_decode_sld_error(c.code);
        EXPECT_EQ(ids(), c.posted) << c.code;
    }
    // Reads what the last row of the loop left behind, so the row for code 5 has to stay last.
    EXPECT_EQ(m_messages.messages()[0].text, "Unexpected error in JTAG server -- error code 5");
    other.unlock_chain(chain);
}

}  // namespace

// The engine clock: a stepping clock reaches a time limit without sleeping,
// and the guard puts the system clock back.
TEST(EngineClock, SteppingClockAndGuard)
{
    PGME_CLOCK* before = &pgme_clock();
    {
        // Each read moves this clock on by 1000 microseconds. The first read sets start, and the
        // loop's reads are then 1000, 2000 and so on past it. The 5000th is exactly 5000000 past
        // start and ends the loop, which leaves 4999 counted polls.
        auto clock = std::make_shared<PGME_STEPPING_CLOCK>(1000);
        PGME_CLOCK_GUARD guard(clock);
        const std::uint64_t start = pgme_clock().now_us();
        int polls = 0;
        while (pgme_clock().now_us() - start < 5'000'000) ++polls;
        EXPECT_EQ(polls, 4999);
        pgme_clock().sleep_ms(3000);
        // 5001 reads were made, one for start and 5000 by the loop, giving 5001000 microseconds;
        // the sleep adds 3000000, for 8001000 in total.
        EXPECT_EQ(clock->slept_and_read_us(), 1000u * 5001 + 3'000'000);
    }
    EXPECT_EQ(&pgme_clock(), before);
    const std::uint64_t a = pgme_clock().now_us();
    pgme_clock().sleep_us(1000);
    EXPECT_GE(pgme_clock().now_us(), a + 1000);
}

// On a simulated cable in virtual time the engine's own clock is the
// simulated devices' time: a long wait passes at once, moves the devices'
// clock with it, and every read moves it on a little, so that a time limit
// never depends on how long the machine takes for the polls.
TEST(EngineClock, VirtualTimeFollowsTheSimulatedDevices)
{
    PGM_TEST::EnvOverride time("BRENMOR_SIM_TIME", "virtual");
    pji_sim_reset();
    const std::uint64_t devices = pji_server_now_us();
    const std::uint64_t engine = pgme_clock().now_us();
    // The engine clock is read second and the difference is unsigned. An engine clock behind the
    // devices would wrap to a huge number and fail, so this checks both the order and the 10 ms
    // bound.
    EXPECT_LT(engine - devices, 10'000u);
    const auto wall = std::chrono::steady_clock::now();
    pgme_clock().sleep_ms(600'000);
    // Ten minutes of virtual time must cost less than one minute of real time. The bound is
    // measured on steady_clock, which the virtual time does not move.
    EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(60));
    EXPECT_GE(pji_server_now_us() - devices, 600'000'000u);
    const std::uint64_t a = pgme_clock().now_us();
    // Strictly greater: two reads in a row with no sleep between them must already differ, or a
    // polling loop without sleeps would never reach its limit.
    EXPECT_GT(pgme_clock().now_us(), a);
    pji_sim_reset();
}
