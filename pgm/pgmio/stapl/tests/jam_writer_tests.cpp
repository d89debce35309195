// The STAPL writer end to end: shipped templates filled for sample chains
// and compiled by the project's compiler, notes and global values read back
// through the container reader, the CRC statement checked by an outside
// CRC implementation, the output forms, the refusals, the device classes,
// the sections and the chain's dummy one-bit stages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_full_disk.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbi_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_algorithms.h"
#include "prog_bytecode.h"

namespace {

const char* const JAM_SOURCE = "pgm/pgmio/pgmio_jam";

using Bytes = std::vector<std::uint8_t>;
using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

using PGM_TEST::read_file;

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

Bytes writer_compile(const std::string& text)
{
    Bytes image;
    std::string report;
    EXPECT_EQ(jbc2_compile_text(text, "chain.jam", false, &image, &report), 0) << report;
    EXPECT_EQ(report, "") << text;
    return image;
}

std::string writer_note(const Bytes& image, const char* key)
{
    char value[4096] = {};
    const int rc = PGMIO_JBI_JTAG::jbi_get_note(image.data(), std::uint32_t(image.size()), nullptr,
                                                const_cast<char*>(key), value, sizeof value);
    if (rc == 0) return std::string(value);
    std::string code = "<";
    code += std::to_string(rc);
    code += '>';
    return code;
}

std::vector<std::int64_t> integers(const Bytes& image, const char* name)
{
    PGMIO_JBI_JTAG jtag;
    std::uint32_t* values = nullptr;
    std::uint32_t size = 0;
    int is_integer = 0;
    std::vector<std::int64_t> result;
    if (jtag.jbi_get_data(image.data(), std::uint32_t(image.size()), nullptr, 0, name, &is_integer, &size, &values) !=
        0)
        return {-1};
    for (std::uint32_t i = 0; i < size; ++i) result.push_back(std::int32_t(values[i]));
    delete[] values;
    return result;
}

class JamWriterTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        m_env = std::make_unique<PGM_TEST::EnvOverride>("PGMIO_JAM_TEMPLATE_DIR", "");
    }
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }

    static const DIZ_IVOICE* device(const char* name)
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // An element of the device, loaded from the file (none: a bypassed
    // device with its records).
    PGM_CHAIN_ELEMENT* element(const char* device_name, const std::string& file = "")
    {
        auto* e = new PGM_CHAIN_ELEMENT(device(device_name));
        m_owned.push_back(e);
        if (!file.empty()) {
            e->set_path(FIO_PATH(file));
            EXPECT_TRUE(
                PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
                << file << m_messages.dump();
        } else {
            e->create_pcf_tree(true);
        }
        return e;
    }
    // Elements the writer no longer holds after a run (the dummies) are not
    // ours to delete.
    bool write(Chain& chain, const std::string& name, PGMIO_JAM* writer = nullptr)
    {
        PGMIO_JAM own;
        PGMIO_JAM& w = writer != nullptr ? *writer : own;
        return w.create_output_file(&chain, FIO_PATH(m_dir.file(name)), false);
    }
    std::string created_message() const
    {
        for (const auto& m : m_messages.messages())
            if (m.id == 210117) return m.text;
        return "<none>";
    }

    std::unique_ptr<PGM_TEST::EnvOverride> m_env;
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

}  // namespace

// --- Whole files -------------------------------------------------------------

TEST_F(JamWriterTest, ShippedTemplateGivesACompilableFileWithItsNotesAndData)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_CHAIN_ELEMENT* programmed = element("ORB140", PGM_TEST::sample_file("orb140.sof"));
    PGM_CHAIN_ELEMENT* bypass = element("KRD1P24");
    bypass->set_position(1);  // the summary numbers devices by their positions
    Chain chain = {programmed, bypass};
    ASSERT_TRUE(write(chain, "chain.jam")) << m_messages.dump();
    EXPECT_EQ(created_message(), "Created JAM or JBC file for the specified chain: \nDevice 1 (ORB140; " +
                                     PGM_TEST::sample_file("orb140.sof") + ")\nDevice 2 (KRD1P24; <bypass>)");
    EXPECT_EQ(chain, (Chain{programmed, bypass}));

    const std::string text = read_file(m_dir.file("chain.jam"));
    // The regression form: two empty lines, then the notes.
    EXPECT_EQ(text.rfind("\n\nNOTE \"DEVICE\" \"ORB140, KRD1P24\";\n", 0), 0u) << text.substr(0, 200);
    const Bytes image = writer_compile(text);
    EXPECT_EQ(writer_note(image, "DEVICE"), "ORB140, KRD1P24");
    EXPECT_EQ(writer_note(image, "FILE"), "orb140.sof, -");
    EXPECT_EQ(writer_note(image, "TARGET"), "1");
    char idcodes[32];
    std::snprintf(idcodes, sizeof idcodes, "%08X, %08X", device("ORB140")->jtag_info()->idcode(0).idcode(),
                  device("KRD1P24")->jtag_info()->idcode(0).idcode());
    EXPECT_EQ(writer_note(image, "IDCODE"), idcodes);
    EXPECT_EQ(writer_note(image, "SAVE_DATA"), "DEVICE_DATA");
    EXPECT_EQ(writer_note(image, "SAVE_DATA_VARIABLES"),
              "V0, A12, A13, A25, A42, A93, A43, A92, A94, A95, A105, A109, A111");
    EXPECT_EQ(writer_note(image, "CREATOR"), "<4>");
    EXPECT_EQ(integers(image, "V0"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(integers(image, "V1"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(integers(image, "A25"),
              (std::vector<std::int64_t>{device("ORB140")->ir_length(), device("KRD1P24")->ir_length()}));
    const std::vector<std::int64_t> a13 = integers(image, "A13");
    ASSERT_EQ(a13.size(), 2u);
    EXPECT_EQ(a13[0] & 0x4, 0x4);  // a file is loaded for device 1 only
    EXPECT_EQ(a13[1] & 0x4, 0);

    // The CRC statement: CRC-16/X-25 of everything before it, by an outside
    // implementation.
    const std::size_t crc_at = text.rfind("CRC ");
    ASSERT_NE(crc_at, std::string::npos);
    EXPECT_EQ(text.size() - crc_at, 10u);
    const std::string script = m_dir.write("crc.py",
                                           "import crcmod.predefined,sys\n"
                                           "d=open(sys.argv[1],'rb').read()\n"
                                           "i=d.rfind(b'CRC ')\n"
                                           "print('%04X' % crcmod.predefined.mkCrcFun('x-25')(d[:i]))\n");
    EXPECT_EQ(PGM_TEST::run_command("/usr/bin/python3 " + script + " " + m_dir.file("chain.jam")),
              text.substr(crc_at + 4, 4) + "\n");
}

TEST_F(JamWriterTest, CompressedAndByteCodeFormsMatchTheTextForm)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    ASSERT_TRUE(write(chain, "chain.jam")) << m_messages.dump();
    ASSERT_TRUE(write(chain, "chain.jam.gz")) << m_messages.dump();
    ASSERT_TRUE(write(chain, "chain.jbc")) << m_messages.dump();
    ASSERT_TRUE(write(chain, "chain.jbc.gz")) << m_messages.dump();
    const std::string text = read_file(m_dir.file("chain.jam"));
    EXPECT_EQ(PGM_TEST::run_command("gzip -dc " + m_dir.file("chain.jam.gz")), text);
    // The byte code is the compiled text form (compressed arrays, as the
    // writer's compress flag asks).
    ASSERT_EQ(jbc2_compile(m_dir.file("chain.jam").c_str(), m_dir.file("expected.jbc").c_str(), 0, 1, 0, nullptr), 0);
    EXPECT_EQ(read_file(m_dir.file("chain.jbc")), read_file(m_dir.file("expected.jbc")));
    EXPECT_EQ(PGM_TEST::run_command("gzip -dc " + m_dir.file("chain.jbc.gz")), read_file(m_dir.file("expected.jbc")));
    // No temporary STAPL file is left behind, in the output folder or the
    // temporary one.
    EXPECT_EQ(PGM_TEST::run_command("ls " + m_dir.path()),
              "chain.jam\nchain.jam.gz\nchain.jbc\nchain.jbc.gz\nexpected.jbc\n");
}

TEST_F(JamWriterTest, InCircuitTemplateAndFullNotes)
{
    PGM_TEST::SettingOverride ic("pgmio_gen_ic_comp_jam_file", "on");
    PGM_TEST::SettingOverride checksum("jam_read_checksum", "on");
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    ASSERT_TRUE(write(chain, "chain.jam")) << m_messages.dump();
    const std::string text = read_file(m_dir.file("chain.jam"));
    EXPECT_EQ(text.find("PRINT"), std::string::npos);
    EXPECT_NE(text.find("'Device #1: ORB140 - " + PGM_TEST::sample_file("orb140.sof") + " "), std::string::npos);
    const Bytes image = writer_compile(text);
    EXPECT_EQ(writer_note(image, "CREATOR").rfind("BRENMOR VISTA JAM COMPOSER ", 0), 0u);
    EXPECT_EQ(writer_note(image, "DATE").size(), 10u);
}

// A programming file whose name holds a double quote or a line end: the
// notes and the comment line stay STAPL text, so the file compiles and its
// byte code is written.
TEST_F(JamWriterTest, FileNamesWithQuotesAndLineEndsGiveACompilableFile)
{
    const struct CASE {
        const char* name;
        const char* shown;
    } cases[] = {{"a\"b.sof", "a'b.sof"}, {"a\nb.sof", "a?b.sof"}, {"a\r\"\"b.sof", "a?''b.sof"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string file = m_dir.file(c.name);
        {
            std::ofstream out(file, std::ios::binary);
            out << read_file(PGM_TEST::sample_file("orb140.sof"));
        }
        Chain chain = {element("ORB140", file)};
        ASSERT_TRUE(write(chain, "chain.jam")) << m_messages.dump();
        const std::string text = read_file(m_dir.file("chain.jam"));
        EXPECT_EQ(writer_note(writer_compile(text), "FILE"), c.shown);
        EXPECT_NE(text.find(std::string("'Device #1: ORB140 - ") + m_dir.file(c.shown) + " "), std::string::npos);
        EXPECT_TRUE(write(chain, "chain.jbc")) << m_messages.dump();
        EXPECT_TRUE(exists(m_dir.file("chain.jbc")));
        std::remove(m_dir.file("chain.jbc").c_str());
    }
}

TEST_F(JamWriterTest, FailedRunsLeaveNothingAndRestoreTheChain)
{
    // A template that stops in a section generator.
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", m_dir.path());
    m_dir.write("jam2.jam", "#GENERATE NOTES\n");
    PGM_TEST::SettingOverride extra("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Trailer=2");
    PGM_CHAIN_ELEMENT* programmed = element("ORB140", PGM_TEST::sample_file("orb140.sof"));
    Chain chain = {programmed};
    EXPECT_TRUE(write(chain, "ok.jam")) << m_messages.dump();
    // The class section of a chain without its generator refuses.
    m_dir.write("jam2.jam", "#GENERATE NOTES\n#GENERATE TEV9000\n");
    EXPECT_FALSE(write(chain, "failed.jam"));
    EXPECT_FALSE(write(chain, "failed.jbc"));
    EXPECT_TRUE(m_messages.has_id(210066));
    EXPECT_FALSE(exists(m_dir.file("failed.jam")));
    EXPECT_FALSE(exists(m_dir.file("failed.jbc")));
    EXPECT_EQ(chain, Chain{programmed});
    EXPECT_EQ(programmed->get_position(), 0);
    // A missing template.
    ::remove(m_dir.file("jam2.jam").c_str());
    m_messages.clear();
    EXPECT_FALSE(write(chain, "none.jam"));
    EXPECT_TRUE(m_messages.has_id(210006));
    EXPECT_FALSE(exists(m_dir.file("none.jam")));
}

// An SRAM FPGA beside an engine device: the configuration section is
// written with the device's data (its element, loaded from its file, had no
// bitstream list yet) and the file compiles; the configure procedure refuses
// a device with a design but no data with a message instead of reporting
// success.
TEST_F(JamWriterTest, SramFpgaChainGetsItsConfigurationSection)
{
    Chain chain = {element("FSK66"), element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    ASSERT_TRUE(write(chain, "kron.jam")) << m_messages.dump();
    EXPECT_EQ(chain.size(), 2u);
    const std::string text = read_file(m_dir.file("kron.jam"));
    // Per device in chain order: nothing for the engine device, 176 leading
    // ones, the bitstream and the 64 trailing ones of its record for the FPGA.
    const std::uint32_t bits = chain[1]->get_bitstream_size(true, 0);
    ASSERT_GT(bits, 3584u * 8 - 64);
    const std::string count = std::to_string(176 + bits + 64);
    EXPECT_NE(text.find("BOOLEAN A42[" + count + "] = "), std::string::npos);
    EXPECT_NE(text.find("INTEGER A43[2] = 0, " + count + ";"), std::string::npos) << text.substr(0, 3000);
    const std::size_t configure = text.find("PROCEDURE L_CONFIGURE_SRAM");
    ASSERT_NE(configure, std::string::npos);
    EXPECT_NE(text.find("IF (A13[C_TARGET] & 36) == 36 && A43[C_TARGET] == 0 THEN C_ERROR = 1;", configure),
              std::string::npos);
    EXPECT_LT(text.find("EXIT 10;", configure), text.find("ENDPROC;", configure));
    EXPECT_NE(text.find("PRINT \"This file cannot configure these SRAM devices\";"), std::string::npos);
    EXPECT_NE(text.find("INTEGER A13[2] = "), std::string::npos);
    EXPECT_FALSE(writer_compile(text).empty());
}

// --- Checks and refusals -----------------------------------------------------

TEST_F(JamWriterTest, RefusalsPostTheirMessagesAndRestoreTheChain)
{
    struct CASE {
        const char* name;
        std::function<Chain()> chain;
        std::function<void(PGMIO_JAM&)> options;
        const char* output;
        unsigned id;
        std::string text;
    };
    const std::string unsupported = m_dir.write("design.xyz", "x");
    const CASE cases[] = {
        {"no file", [&] { return Chain{element("ORB140")}; }, nullptr, "a.jam", 210000,
         "No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, Serial Vector "
         "Format File, or In System Configuration File"},
        {"unsupported extension",
         [&] {
             PGM_CHAIN_ELEMENT* e = element("ORB140");
             e->set_path(FIO_PATH(unsupported));
             return Chain{e};
         },
         nullptr, "a.jam", 210010,
         "Can't use programming file " + unsupported + " because it contains an unsupported file extension"},
        // A design of a device that no class configures: refused by name, not
        // a file holding only the IDCODE check.
        {"design of a device no class configures",
         [&] { return Chain{element("MRD22", PGM_TEST::sample_file("mrd22.sof"))}; }, nullptr, "a.jbc", 210066,
         "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System "
         "Configuration Files do not support MRD22 device"},
        {"local update without page 1", [&] { return Chain{element("ORB140", PGM_TEST::sample_file("orb140.sof"))}; },
         [](PGMIO_JAM& w) { w.set_rmt_upd_file("base.pof", false); }, "a.jam", 210057,
         "Page settings for Programmer Object File for Local Update are illegal"},
        {"ISC with two devices",
         [&] {
             return Chain{element("ORB140", PGM_TEST::sample_file("orb140.sof")), element("FSK66")};
         },
         nullptr, "a.isc", 210043, "Can't generate isc file for more than one programming file"},
        {"two difference files",
         [&] {
             // Two DRESKAN programming files of a remote update are two
             // difference files.
             Chain two;
             for (const char* file : {"d1.pof", "d2.pof"}) {
                 PGM_CHAIN_ELEMENT* e = element("KRDE64");
                 e->set_path(FIO_PATH(m_dir.file(file)));
                 two.push_back(e);
             }
             return two;
         },
         [](PGMIO_JAM& w) { w.set_rmt_upd_file("base.pof", true); }, "a.jam", 210043,
         "Can't generate difference programming file for more than one programming file"},
        {"parallel loader over two flashes",
         [&] {
             // The element's image holds two parallel-loader flash images.
             PGM_CHAIN_ELEMENT* e = element("FSK66");
             e->set_path(FIO_PATH(m_dir.file("pfl.pof")));
             e->set_bitfield(new PGMIO_BITFIELD("Programmer", 512));
             for (const char* name : {"CFI_32MB", "CFI_32MB"}) {
                 auto* flash = new PGMIO_SEC_BITFIELD(65536, true);
                 flash->set_device_name(name);
                 flash->set_pfl(true);
                 e->get_bitfield()->add_sec_bitfield_list(flash);
             }
             e->get_bitfield()->set_multiple_flash_true();
             e->get_bitfield()->set_flash_index(1);
             return Chain{e};
         },
         [](PGMIO_JAM& w) { w.set_exam_only_file(true); }, "a.jam", 210112,
         "PFL multiple flash programming is not supported in Jam, JBC or SVF files."},
        {"device without STAPL support", [&] { return Chain{element("TEV9X330")}; },
         [](PGMIO_JAM& w) { w.set_exam_only_file(true); }, "a.jam", 210066,
         "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System "
         "Configuration Files do not support TEV9X330 device"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        Chain chain = c.chain();
        const Chain before = chain;
        PGMIO_JAM writer;
        if (c.options) c.options(writer);
        EXPECT_FALSE(write(chain, c.output, &writer));
        EXPECT_EQ(chain, before);
        bool found = false;
        for (const auto& m : m_messages.messages())
            if (m.id == c.id) {
                found = true;
                EXPECT_EQ(m.text, c.text);
            }
        EXPECT_TRUE(found) << m_messages.dump();
        EXPECT_FALSE(exists(m_dir.file(c.output)));
    }
    // Each run starts with no identifiers of the algorithm database, also a
    // run refused before the template is filled.
    PGMALGO_DYN_JSTR::get_instance().register_jstr("from_an_earlier_run");
    Chain refused = {element("ORB140")};
    EXPECT_FALSE(write(refused, "none.jam"));
    EXPECT_EQ(PGMALGO_DYN_JSTR::get_instance().find_jstr("from_an_earlier_run"), "");
    // With the exam-only flag a chain without files is written.
    PGMIO_JAM exam;
    exam.set_exam_only_file(true);
    Chain chain = {element("FSK66")};
    EXPECT_TRUE(write(chain, "exam.jam", &exam)) << m_messages.dump();
    // ISC with one device plus a dummy stage counts as two devices.
    PGM_TEST::SettingOverride extra("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Header=1");
    Chain one = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    m_messages.clear();
    EXPECT_FALSE(write(one, "b.isc"));
    EXPECT_TRUE(m_messages.has_id(210043));
    EXPECT_EQ(one.size(), 1u);
    // An output extension the writer is not chosen for is the caller's error.
    PGM_TEST::expect_internal_error("Unknown JAM conversion type", JAM_SOURCE, [&] { write(one, "c.svf"); });
    EXPECT_EQ(one.size(), 1u);
}

// On a disk without room the STAPL text, the byte code and the IEEE 1532
// file fail with the I/O error naming the file and the system's reason, and
// leave neither the output nor a temporary file.
TEST_F(JamWriterTest, FullDiskNamesTheReasonAndLeavesNothing)
{
    const struct {
        const char* device;
        const char* sample;
        const char* output;
    } cases[] = {
        {"ORB140", "orb140.sof", "x.jam"},
        {"ORB140", "orb140.sof", "x.jbc"},
        {"TEV7AE48", "tev7ae48.pof", "x.isc"},
    };
    for (const auto& c : cases) {
        Chain chain = {element(c.device, PGM_TEST::sample_file(c.sample))};
        const auto run = PGM_TEST::run_on_full_disk(m_dir.file("full"), [&](const std::string& d) {
            m_messages.clear();
            PGMIO_JAM writer;
            const bool written = writer.create_output_file(&chain, FIO_PATH(d + "/" + c.output), false);
            std::string text = written ? "written\n" : "failed\n";
            for (const auto& m : m_messages.of_kind(MSG_KIND::ERROR))
                text += std::to_string(m.id) + ": " + m.text + "\n";
            return text;
        });
        if (!run) GTEST_SKIP() << "no private mount namespace";
        EXPECT_EQ(run->text, "failed\n210006: Can't save or open file " + m_dir.file("full/") + c.output +
                                 ": No space left on device\n");
        EXPECT_TRUE(run->left.empty()) << c.output << ": " << run->left.front();
    }
}

// --- Device classes ----------------------------------------------------------

TEST_F(JamWriterTest, DeviceClassesSetTemplateFlagsAndRegisterLengths)
{
    // A template whose #IF blocks print their words.
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", m_dir.path());
    std::string text;
    for (const char* word : {"TEV7000", "TEV7000AE", "KRD", "KRON", "KRW", "TEVII", "SFL", "EKP", "PFL", "EKC", "EFP",
                             "EKS", "EKG", "KELDRAVONN", "KELDRAVONN_SPEED_MODE", "KELDRAVONN_EKP", "UNI_ENGINE"})
        text += std::string("#IF ") + word + "\n" + word + "\n#ENDIF\n";
    m_dir.write("jam2.jam", text);
    struct CASE {
        const char* device;
        std::string words;
        std::int64_t dr_length;  // -1: the device's own register count
    };
    const CASE cases[] = {
        {"UNL36", "KRON", 32},  {"ORB140", "KRON", 176},      {"TMB52", "KRON", 176},     {"KRD2P20", "KRD", -1},
        {"KRDE64", "KRW", -1},  {"TEV3A36", "TEV7000AE", -1}, {"TEV7A18", "TEV7000", -1}, {"TEVV620", "TEVII", -1},
        {"BRV36", "TEVII", -1}, {"KLDA06", "KELDRAVONN", 32}, {"FSK66", "", 1},           {"KRD1P24", "", 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        PGMIO_JAM writer;
        writer.set_exam_only_file(true);
        Chain chain = {element(c.device)};
        ASSERT_TRUE(write(chain, "flags.jam", &writer)) << m_messages.dump();
        std::string words = read_file(m_dir.file("flags.jam"));
        words = words.substr(0, words.rfind("CRC "));
        if (!words.empty()) words.pop_back();
        EXPECT_EQ(words, c.words);
        if (c.dr_length >= 0) {
            EXPECT_EQ(writer.get_dr_length(0), std::uint32_t(c.dr_length));
        }
        EXPECT_EQ(writer.get_total_ir_length(), std::max(60u, device(c.device)->ir_length()));
    }
    // The per-position table runs backwards: the last element is index 0.
    PGMIO_JAM writer;
    writer.set_exam_only_file(true);
    Chain chain = {element("UNL36"), element("FSK66")};
    ASSERT_TRUE(write(chain, "order.jam", &writer)) << m_messages.dump();
    EXPECT_EQ(writer.get_dr_length(0), 1u);
    EXPECT_EQ(writer.get_dr_length(1), 32u);
    EXPECT_EQ(writer.get_total_dr_length(), 33u);
}

// --- Sections ----------------------------------------------------------------

TEST_F(JamWriterTest, GlobalAndTempSections)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGMIO_JAM writer;
    Chain chain = {element("FSK66")};
    writer.set_chain(&chain);
    std::ostringstream global, temp;
    ASSERT_TRUE(writer.jam2_generate_global_data(global));
    ASSERT_TRUE(writer.jam2_generate_temp_data(temp));
    EXPECT_EQ(global.str().rfind("INTEGER V0 = 1;\nINTEGER V1 = 0;\nBOOLEAN V185 = 0;\nBOOLEAN V193 = 0;\n"
                                 "INTEGER A12[1] = 1;\n",
                                 0),
              0u)
        << global.str();
    // No active device: every sum is n, X31 = 50n, A45 at least 80.
    const std::string t = temp.str();
    EXPECT_NE(t.find("BOOLEAN A31[50];\nBOOLEAN A57[50];\n"), std::string::npos) << t;
    EXPECT_NE(t.find("BOOLEAN A45[80];\n"), std::string::npos) << t;
    EXPECT_NE(t.find("BOOLEAN A26[5];\nBOOLEAN A27[5];\nBOOLEAN A28[1];\n"), std::string::npos) << t;
    Chain three = {element("FSK66"), element("FSK66"), element("FSK66")};
    writer.set_chain(&three);
    std::ostringstream temp3;
    writer.jam2_generate_temp_data(temp3);
    EXPECT_NE(temp3.str().find("BOOLEAN A31[150];\n"), std::string::npos) << temp3.str();
    EXPECT_NE(temp3.str().find("BOOLEAN A45[150];\n"), std::string::npos) << temp3.str();
}

TEST_F(JamWriterTest, FlashDescriptorOfTheFlashBasedFamily)
{
    PGMIO_JAM writer;
    // Width 128 with family variant 35; width 64 with variant 31; another
    // family.
    Chain chain = {element("KLDF26"), element("KLDA06"), element("FSK66")};
    writer.set_chain(&chain);
    std::ostringstream global;
    ASSERT_TRUE(writer.jam2_generate_global_data(global)) << m_messages.dump();
    EXPECT_NE(global.str().find("INTEGER A186[3] = 636, 120, 0;\n"), std::string::npos) << global.str();
    EXPECT_NE(global.str().find("INTEGER A136[3] = "), std::string::npos);
    Chain other = {element("FSK66")};
    writer.set_chain(&other);
    std::ostringstream without;
    ASSERT_TRUE(writer.jam2_generate_global_data(without));
    EXPECT_EQ(without.str().find("A136"), std::string::npos);
}

TEST_F(JamWriterTest, ChiptestNotesAndEngineRuns)
{
    {
        PGM_TEST::SettingOverride chiptest("pgmio_chiptest", "on");
        Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
        ASSERT_TRUE(write(chain, "chiptest.jam")) << m_messages.dump();
        const Bytes image = writer_compile(read_file(m_dir.file("chiptest.jam")));
        EXPECT_EQ(writer_note(image, "CREATOR"), "<4>");
        EXPECT_EQ(writer_note(image, "DATE"), "<4>");
        EXPECT_EQ(writer_note(image, "CHECKSUM"), "<4>");
        EXPECT_EQ(writer_note(image, "DEVICE"), "ORB140");
    }
    // The engine's own byte-code runs: a device without operations is a
    // one-bit bypass, and no closing message is posted.
    m_messages.clear();
    PGM_CHAIN_ELEMENT* idle = element("UNL36");
    idle->set_operation_mask(0);
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof")), idle};
    PGMIO_JAM writer;
    ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("engine.jbc")), true)) << m_messages.dump();
    EXPECT_EQ(created_message(), "<none>");
    EXPECT_EQ(writer.get_dr_length(0), 1u);
    // An output that cannot be created fails without a closing message.
    PGMIO_JAM failing;
    EXPECT_FALSE(failing.create_output_file(&chain, FIO_PATH(m_dir.file("no/such/dir/out.jam")), false));
    EXPECT_TRUE(m_messages.has_id(210006));
    EXPECT_EQ(created_message(), "<none>");
}

TEST_F(JamWriterTest, NotesOfKeyProgrammingAndDifferenceFiles)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGMIO_JAM writer;
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof")), element("FSK66")};
    writer.set_chain(&chain);
    auto notes = [&](std::uint32_t flags) {
        std::ostringstream out;
        writer.jam2_generate_notes(flags, out);
        return out.str();
    };
    const std::string ekp = notes(JAM_FLAG_EKP);
    EXPECT_NE(ekp.find("NOTE \"NOM_FREQUENCY\" \"100000\";\nNOTE \"MAX_FREQUENCY\" \"101000\";\n"
                       "NOTE \"MIN_FREQUENCY\" \"99000\";\n"),
              std::string::npos);
    EXPECT_NE(ekp.find("NOTE \"KEY_SECURE\" \"DISABLED\";\n"), std::string::npos);
    const std::string efp = notes(JAM_FLAG_EKP | JAM_FLAG_EFP | JAM_FLAG_EKS);
    EXPECT_NE(efp.find("\"10000\";\nNOTE \"MAX_FREQUENCY\" \"10100\";\nNOTE \"MIN_FREQUENCY\" \"9900\";\n"),
              std::string::npos);
    EXPECT_NE(efp.find("NOTE \"KEY_SECURE\" \"ENABLED\";\n"), std::string::npos);
    EXPECT_NE(efp.find(", A108, A110, A109, A111\";"), std::string::npos);
    EXPECT_EQ(notes(0).find("KEY_SECURE"), std::string::npos);

    writer.set_rmt_upd_file("old_base.pof", true);
    EXPECT_NE(notes(0).find("NOTE \"FILE\" \"Difference between orb140.sof, - and old_base.pof\";"), std::string::npos);
}

// --- Dummy one-bit stages ----------------------------------------------------

TEST_F(JamWriterTest, ExtraBitSettingInsertsAndRemovesDummyStages)
{
    struct CASE {
        const char* setting;
        std::string layout;  // D dummy, 1..3 the devices
        bool refused;
    };
    const CASE cases[] = {
        {"Device@1:Trailer=1", "D12", false},
        {"Device@2:Header=3", "12DDD", false},
        {"Device@1:Trailer=1;Device@2:Trailer=1", "D1D2", false},
        {"Device@2:Header=4", "12", false},
        {"Device@2:Header=0:Trailer=0", "12", false},
        {"Device@0:Header=1;Device@9:Header=1", "12", false},
        {"Device@1", "12", false},
        {"Device@1:Header=1:Trailer=1:Header=1", "12", false},
        {"Device@2:Trailer=2:Header=1", "1DD2D", false},
        {"Device@1:Header=1;Device@1:Trailer=1", "12", true},
        {"Device@1:Header=1:Header=2", "12", true},
    };
    PGM_CHAIN_ELEMENT* one = element("ORB140");
    PGM_CHAIN_ELEMENT* two = element("FSK66");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.setting);
        PGM_TEST::SettingOverride extra("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", c.setting);
        Chain chain = {one, two};
        Chain* pointer = &chain;
        m_messages.clear();
        EXPECT_EQ(PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(pointer), !c.refused);
        EXPECT_EQ(pointer, &chain);
        EXPECT_EQ(m_messages.has_id(210201), c.refused);
        std::string layout;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i]->get_position(), std::int32_t(i));
            layout += chain[i] == one ? "1" : chain[i] == two ? "2" : "D";
            if (layout.back() == 'D') {
                EXPECT_EQ(chain[i]->get_device()->get_name(), "PGM_DUMMY_PART");
            }
        }
        EXPECT_EQ(layout, c.layout);
        PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(pointer);
        EXPECT_EQ(chain, (Chain{one, two}));
        EXPECT_EQ(one->get_position(), 0);
        EXPECT_EQ(two->get_position(), 1);
    }
    // A run with a refused setting posts the message and writes nothing.
    PGM_TEST::SettingOverride extra("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Header=1;Device@1:Header=2");
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    EXPECT_FALSE(write(chain, "refused.jam"));
    EXPECT_FALSE(exists(m_dir.file("refused.jam")));
}

TEST_F(JamWriterTest, DummyStagesAreNumberedInTheSummaryAndTheNotes)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_TEST::SettingOverride extra("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Trailer=1");
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    ASSERT_TRUE(write(chain, "dummy.jam")) << m_messages.dump();
    EXPECT_EQ(created_message(),
              "Created JAM or JBC file for the specified chain: \nDevice 1 (PGM_DUMMY_PART; "
              "<bypass>)\nDevice 2 (ORB140; " +
                  PGM_TEST::sample_file("orb140.sof") + ")");
    const Bytes image = writer_compile(read_file(m_dir.file("dummy.jam")));
    EXPECT_EQ(writer_note(image, "DEVICE"), "PGM_DUMMY_PART, ORB140");
    EXPECT_EQ(writer_note(image, "TARGET"), "2");
    EXPECT_EQ(integers(image, "V0"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0]->get_position(), 0);
}
