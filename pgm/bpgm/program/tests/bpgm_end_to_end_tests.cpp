// brenmor_program end to end: whole command lines against simulated chains,
// checking exit codes, messages and what the set-up tool was asked to do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bcpg_cmd.h"
#include "exe_framework.h"
#include "bpgm_cmd.h"
#include "core_settings.h"
#include "bpgm_program_fixture.h"
#include "core_messages.h"
#include "jtag_sim.h"
#include "jtag_sim_frames.h"
#include "jtag_sim_nand.h"
#include "jtag_sim_sdm.h"
#include "pgm_jbc_assembler.h"
#include "pgm_progio_fixtures.h"
#include "pgme_programmer_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_security_export.h"
#include "prog_bitassembler.h"
#include "pgmio_device_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "prog_bytecode.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

int convert(const std::vector<std::string>& args);  // the converter program, below

class EndToEndTest : public BPGM_TEST::ProgramFixture {
protected:
    static std::string sample(const std::string& name) { return std::string(PGM_SAMPLE_DIR) + "/" + name; }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A chain description of one FPGA whose flash loader child (sec_device)
    // gets child_ops, with the loader's file when given.
    std::string child_cdf(const std::string& name, const std::string& fpga, const std::string& sec_device,
                          unsigned child_ops, const std::string& file)
    {
        return m_dir.write(name, "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n"
                                 "P ActionCode(Ign) Device PartName(" +
                                     fpga + ") MfrSpec(OpMask(0) SEC_Device(" + sec_device + ") Child_OpMask(1 " +
                                     std::to_string(child_ops) + ")" +
                                     (file.empty() ? "" : " PFLPath(\"" + file + "\")") + ");\nChainEnd;\n");
    }
    // The data of a programming file (empty when it does not read), followed
    // by its user flash when asked.
    static std::vector<std::uint8_t> data_of(const std::string& path, bool user_flash = false)
    {
        PGMIO_BITFIELD* raw = nullptr;
        const DIZ_IVOICE* device = nullptr;
        std::vector<std::uint8_t> bytes;
        if (!PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &raw, &device, FIO_PATH())) return bytes;
        std::unique_ptr<PGMIO_BITFIELD> bits(raw);
        if (bits->get_base_address() != nullptr)
            bytes.assign(bits->get_base_address(), bits->get_base_address() + bits->get_qword_bit_size() / 8);
        if (user_flash && bits->get_unvm_base_address() != nullptr)
            bytes.insert(bytes.end(), bits->get_unvm_base_address(),
                         bits->get_unvm_base_address() + bits->get_unvm_bit_size() / 8);
        return bytes;
    }
    // The cable of the simulated chain data/sim/<name>, loaded with its waits
    // passing at once.
    PJI_HARDWARE sim_hardware(const std::string& name)
    {
        return sim_hardware_of(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/" + name));
    }
    // The simulated chain of a chain file's text.
    PJI_HARDWARE sim_hardware_of(const std::string& text)
    {
        load(text);
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        return hw;
    }
    // The text of data/sim/<name> with its serial flash <from> replaced by
    // <to> (a smaller part keeps the whole-flash passes short); empty when
    // the file names no such flash.
    static std::string chain_with_flash(const std::string& name, const std::string& from, const std::string& to)
    {
        std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/" + name);
        const size_t at = chain.find("flash " + from);
        if (at == std::string::npos) return std::string();
        return chain.replace(at, 6 + from.size(), "flash " + to);
    }
    // The converter's command line for an SVF file of one operation ("p" or
    // "v") at 3.3 V and 10 MHz.
    static std::vector<std::string> svf_args(const char* operation, const std::string& input, const std::string& output)
    {
        return {"-c", "-n", operation, "-g", "3.3", "-q", "10MHz", input, output};
    }
    // Plays an SVF text through the test player on a simulated chain: false
    // when a TDO check fails (any other player error fails the test).
    static bool play_svf(PJI_CHAIN* chain, const std::string& text)
    {
        PGM_TEST::SVF_CABLE_BACKEND cable(chain);
        EXPECT_TRUE(cable.ok());
        PGM_TEST::SVF_PLAYER player(cable);
        const bool played = player.play(text);
        EXPECT_TRUE(played || player.error().find("TDO differs") != std::string::npos) << player.error();
        return played;
    }
    // A fresh run over the JTAG chain of the simulated cable: each operation
    // behind its own -o, then the further words; earlier messages cleared.
    int run_jtag(const std::vector<std::string>& operations, const std::vector<std::string>& more = {})
    {
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        std::vector<std::string> args = {"-c", "USB-Fennick", "-m", "JTAG"};
        for (const std::string& o : operations) args.insert(args.end(), {"-o", o});
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
    // The text of data/sim/<name> with its cable keeping the devices' state
    // in <folder>; empty when the file has no such cable.
    static std::string chain_with_state(const std::string& name, const std::string& folder)
    {
        std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/" + name);
        const std::string cable = "cable USB-Fennick USB-0";
        const size_t at = chain.find(cable);
        if (at == std::string::npos) return std::string();
        return chain.insert(at + cable.size(), " state=" + folder);
    }
    // A chain description of the devices, all ignored, the one at position
    // with the MfrSpec items given; then text after its chain end.
    std::string security_cdf(const std::string& name, const std::vector<std::string>& devices, size_t position,
                             const std::string& items, const std::string& after = "")
    {
        std::string text = "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n";
        for (size_t i = 0; i < devices.size(); ++i)
            text += "P ActionCode(Ign) Device PartName(" + devices[i] + ") MfrSpec(OpMask(0)" +
                    (i == position ? " " + items : "") + ");\n";
        return m_dir.write(name, text + "ChainEnd;\n" + after);
    }
    // The chain description converted to byte code and STAPL text (<stem>.jbc,
    // <stem>.jam), then the description, the byte code and the STAPL file
    // each run on a fresh data/sim/<chain> keeping its state in the test's
    // folder; check sees each run's device manager at the position, the
    // description's run first.
    void play_description_and_files(const std::string& chain, unsigned position, const std::string& cdf,
                                    const std::string& stem,
                                    const std::function<void(const std::string&, const SDM_SIM_STATE&)>& check)
    {
        const std::string jbc = m_dir.file(stem + ".jbc"), jam = m_dir.file(stem + ".jam");
        std::filesystem::remove(jbc);
        std::filesystem::remove(jam);
        m_messages.clear();
        ASSERT_EQ(0, convert({"-c", cdf, jbc})) << m_messages.dump();
        ASSERT_EQ(0, convert({"-c", cdf, jam})) << m_messages.dump();
        for (const std::string& played : {cdf, jbc, jam}) {
            SCOPED_TRACE(played);
            pji_sim_reset();
            std::filesystem::remove_all(m_dir.file("state"));
            const PJI_HARDWARE hw = sim_hardware_of(chain_with_state(chain, m_dir.file("state")));
            if (played == cdf)
                EXPECT_EQ(0, run_jtag({}, {cdf})) << m_messages.dump();
            else
                EXPECT_EQ(0, run_jtag({"P;" + played})) << m_messages.dump();
            SDM_SIM_STATE* manager = nullptr;
            ASSERT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, position, &manager));
            check(played, *manager);
        }
    }
    // data/sim/sfl_fsk66.chain loaded with a flash of 16 Mbit (a quarter of
    // the chain's), so that whole-flash passes stay short.
    void load_small_fsk66_chain()
    {
        std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/sfl_fsk66.chain");
        const std::string size = "qspi=8388608";
        const size_t at = chain.find(size);
        ASSERT_NE(at, std::string::npos);
        load(chain.replace(at, size.size(), "qspi=2097152"));
    }
    // FSK66's indirect configuration file for KRDQ16 in active serial x1.
    std::string fsk66_krdq16_jic()
    {
        const std::string jic = m_dir.file("fsk66.jic");
        EXPECT_EQ(0, convert({"-c", "-d", "KRDQ16", "-m", "ASx1", "-s", "FSK66", sample("fsk66.sof"), jic}))
            << m_messages.dump();
        return jic;
    }
    // data/sim/keys.chain loaded with its devices' state in the test's
    // folder, on a clock whose waits pass at once; false when it cannot be.
    bool load_keys_chain(PJI_HARDWARE& hw)
    {
        const std::string chain = chain_with_state("keys.chain", m_dir.file("state"));
        if (chain.empty()) return false;
        load(chain);
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        return pji_find_hardware(1u, &hw, 0) == PJI_NO_ERROR;
    }
    // A run from the test's folder (where examine writes its file).
    int run_in_test_dir(const std::vector<std::string>& args)
    {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return -1;
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        EXPECT_EQ(::chdir(m_dir.path().c_str()), 0);
        const int code = run(args);
        EXPECT_EQ(::chdir(cwd), 0);
        return code;
    }
};

int imggen(const std::vector<std::string>& args, const std::string& out_dir);  // the generator program, below

TEST_F(EndToEndTest, JtagAndPassiveSerialConfigurationOfTheSample)
{
    struct CASE {
        const char* mode;
        const char* device_line;
        const char* file;
        int exit_code;
        const char* more = nullptr;  // a further option
        unsigned refusal = 0;        // the message of a refused run
    };
    const CASE cases[] = {
        {"JTAG", "device ORB140\n", "orb140.sof", 0},
        {"PS", "device ORB140\n", "orb140.sof", 0},
        {"PS", "device ORB140 conf_done=low\n", "orb140.sof", 1},
        // The TEMBRIVAL family is configured over JTAG (its information
        // record marks it configure-only, like family 2).
        {"JTAG", "device TMB52\n", "tmb52.sof", 0},
        // So are the other SRAM FPGA families whose bitstream the builder
        // makes (14, 16 and 66).
        {"JTAG", "device PEL18\n", "pel18.sof", 0},
        {"JTAG", "device VLP26\n", "vlp26.sof", 0},
        {"JTAG", "device MRV14\n", "mrv14.sof", 0},
        // A raw binary file (made from the sample below) names no device:
        // passive serial sends it as it is; over JTAG it takes the device
        // found there only on the user's word.
        {"PS", "device ORB140\n", "orb140.rbf", 0},
        {"PS", "device ORB140 conf_done=low\n", "orb140.rbf", 1},
        {"JTAG", "device ORB140\n", "orb140.rbf", 2, nullptr, 20304},
        {"JTAG", "device ORB140\n", "orb140.rbf", 0, "--force"},
        // A compressed raw binary file of an option-frame family.
        {"PS", "device PEL18\n", "pel18_compressed.rbf", 0},
    };
    const std::string rbf = m_dir.file("orb140.rbf");
    ASSERT_EQ(0, convert({"-c", sample("orb140.sof"), rbf})) << m_messages.dump();
    const std::string compressed = m_dir.file("pel18_compressed.rbf");
    ASSERT_EQ(0, convert({"-c", "-o", "bitstream_compression=on", sample("pel18.sof"), compressed}))
        << m_messages.dump();
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.file + " " + c.device_line);
        TearDown();
        SetUp();
        m_messages.clear();
        load(std::string("cable USB-Fennick USB-0\n") + c.device_line);
        // Passive serial takes the file without operation letters.
        const std::string file = c.file == std::string("orb140.rbf")             ? rbf
                                 : c.file == std::string("pel18_compressed.rbf") ? compressed
                                                                                 : sample(c.file);
        const std::string operation = std::string(c.mode) == "PS" ? file : "P;" + file;
        std::vector<std::string> args = {"-c", "USB-Fennick", "-m", c.mode, "-o", operation};
        if (c.more != nullptr) args.push_back(c.more);
        EXPECT_EQ(c.exit_code, run(args)) << m_messages.dump();
        EXPECT_EQ(c.exit_code == 0, posted(209007)) << m_messages.dump();  // configuration succeeded
        if (c.refusal != 0) EXPECT_TRUE(posted(c.refusal)) << m_messages.dump();
    }
}

// data/sim/dummy_bit.chain with its IDCODE-less TMB52 known to the server:
// KRN58 is configured past the one-bit dummy TAP, which the server reads as
// a TAP of instruction length 1.
TEST_F(EndToEndTest, DeviceBeforeADummyBitIsConfigured)
{
    std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/dummy_bit.chain");
    const std::size_t at = chain.find("idcode=none");
    ASSERT_NE(at, std::string::npos);
    const PJI_HARDWARE hw = sim_hardware_of(chain.insert(at + 11, " defined"));
    EXPECT_EQ(0, run({"-c", "1", "-m", "JTAG", "-o", "P;" + sample("krn58.sof") + "@1"})) << m_messages.dump();
    EXPECT_TRUE(posted(209007)) << m_messages.dump();  // configuration succeeded
    PJI_SIM_DEVICE_STATE krn58;
    ASSERT_EQ(pji_sim_get_device_state(hw.chain, 0, &krn58), PJI_NO_ERROR);
    EXPECT_TRUE(krn58.conf_done);
}

// A chain description asks to examine the CFI flash behind the parallel
// loader of the bundled chain: the run reads the simulated flash and writes
// flash_examine.pof in the current directory, which reads back with the
// flash's bytes.
TEST_F(EndToEndTest, FlashBehindTheParallelLoaderIsExamined)
{
    const std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/pfl.chain");
    ASSERT_NE(chain.find("node pfl"), std::string::npos);
    load(chain);
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    std::vector<std::uint8_t>* flash = nullptr;
    ASSERT_EQ(pji_sim_cfi_flash(hw.chain, 0, 0, &flash), PJI_NO_ERROR);
    for (std::size_t i = 0; i < 4096; ++i) (*flash)[i] = static_cast<std::uint8_t>(i * 13 + 5);
    (*flash)[flash->size() - 1] = 0x42;
    const std::string cdf = m_dir.write(
        "examine.cdf", "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n"
                       "P ActionCode(Ign) Device PartName(ORB140) MfrSpec(OpMask(0) SEC_Device(CFI_8MB) "
                       "Child_OpMask(1 8));\nChainEnd;\n");
    auto run_in_dir = [&] { return run_in_test_dir({"-c", "USB-Fennick", cdf}); };
    EXPECT_EQ(run_in_dir(), 0) << m_messages.dump();
    PGMIO_BITFIELD* raw = nullptr;
    const DIZ_IVOICE* device = nullptr;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(m_dir.file("flash_examine.pof")), nullptr, &raw, &device,
                                                    FIO_PATH()))
        << m_messages.dump();
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_name(), "CFI_8MB");
    // The file is the flash's own image.
    const std::uint8_t* data = image->get_base_address();
    ASSERT_NE(data, nullptr);
    ASSERT_GE(image->get_qword_bit_size(), flash->size() * 8);
    EXPECT_TRUE(std::equal(flash->begin(), flash->end(), data));

    // The file is written beside its name and renamed over it: a file
    // already there is replaced, and a link there is replaced, not followed.
    const std::string out = m_dir.file("flash_examine.pof");
    const std::vector<std::uint8_t> first = data_of(out);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(::truncate(out.c_str(), 10), 0);
    EXPECT_EQ(run_in_dir(), 0) << m_messages.dump();
    EXPECT_TRUE(data_of(out) == first);
    const std::string victim = m_dir.write("victim.txt", "keep");
    for (const std::string& target : {victim, m_dir.file("absent.txt")}) {
        ASSERT_EQ(::unlink(out.c_str()), 0);
        ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
        EXPECT_EQ(run_in_dir(), 0) << target << m_messages.dump();
        struct stat st {};
        ASSERT_EQ(::lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(data_of(out) == first);
    }
    EXPECT_EQ(read(victim), "keep");
    EXPECT_NE(::access(m_dir.file("absent.txt").c_str(), F_OK), 0);
    // A FIFO or a folder at the name is refused with what it is, before the
    // flash is read, and stays as it was.
    const struct {
        mode_t kind;
        const char* reason;
    } occupied[] = {{S_IFIFO, "it is a FIFO, not a regular file"}, {S_IFDIR, "Is a directory"}};
    for (const auto& o : occupied) {
        SCOPED_TRACE(o.reason);
        ASSERT_EQ(::unlink(out.c_str()), 0);
        ASSERT_EQ(o.kind == S_IFIFO ? ::mkfifo(out.c_str(), 0644) : ::mkdir(out.c_str(), 0755), 0);
        m_messages.clear();
        EXPECT_EQ(run_in_dir(), 1) << m_messages.dump();
        EXPECT_NE(text_of(16109).find(out + ": " + o.reason), std::string::npos) << m_messages.dump();
        EXPECT_FALSE(posted(209038)) << m_messages.dump();  // the flash was not examined
        struct stat st {};
        ASSERT_EQ(::lstat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, o.kind);
        if (o.kind == S_IFDIR) ASSERT_EQ(::rmdir(out.c_str()), 0);
    }
    // No temporary file is left beside it.
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        left += entry.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(left, 0u);
}

// A chain description asking the flash behind a loader to be examined
// together with other operations is refused as the same letters are on the
// command line ("PVE"), before the flash is touched; examine alone, or with
// the clamp, still runs.
TEST_F(EndToEndTest, LoaderChildExaminedWithOtherOperationsIsRefused)
{
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/pfl.chain"));
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    std::vector<std::uint8_t>* flash = nullptr;
    ASSERT_EQ(pji_sim_cfi_flash(hw.chain, 0, 0, &flash), PJI_NO_ERROR);
    for (std::size_t i = 0; i < 4096; ++i) (*flash)[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> before(*flash);
    // Examine with the clamp runs; its file is the source of the mixed runs.
    EXPECT_EQ(run_in_test_dir({"-c", "USB-Fennick", child_cdf("clamped.cdf", "ORB140", "CFI_8MB", 0x48, "")}), 0)
        << m_messages.dump();
    const std::string examined = m_dir.file("flash_examine.pof");
    ASSERT_GE(data_of(examined).size(), before.size());
    ASSERT_EQ(std::rename(examined.c_str(), m_dir.file("source.pof").c_str()), 0);
    const struct {
        unsigned child_ops;
        const char* letters;
    } refused[] = {{11, "PVE"}, {9, "PE"}, {0x88, "ER"}, {0x0C, "BE"}};
    for (const auto& c : refused) {
        m_messages.clear();
        const std::string cdf = child_cdf("mixed.cdf", "ORB140", "CFI_8MB", c.child_ops, "source.pof");
        EXPECT_NE(run_in_test_dir({"-c", "USB-Fennick", cdf}), 0) << c.letters;
        EXPECT_NE(m_messages.dump().find(std::string("Programming option ") + c.letters + " is illegal"),
                  std::string::npos)
            << m_messages.dump();
        EXPECT_TRUE(*flash == before) << c.letters;
        EXPECT_NE(::access(examined.c_str(), F_OK), 0) << c.letters;
    }
}

// --cdf writes the chain description back as read; one whose loader file
// is missing was rewritten without the flash, its child masks and the file
// (and the run succeeded): it stays as it was and the run fails.
TEST_F(EndToEndTest, SavedChainDescriptionKeepsTheLoaderChild)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    const struct {
        const char* file;  // the loader file named, "" for none
        int code;
        bool rewritten;
    } cases[] = {{"", 0, true}, {"missing.pof", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string cdf = child_cdf("saved.cdf", "ORB140", "CFI_8MB", 8, c.file);
        const std::string before = read(cdf);
        EXPECT_EQ(run_in_test_dir({"--cdf", cdf}), c.code) << m_messages.dump();
        const std::string after = read(cdf);
        EXPECT_NE(after.find("SEC_Device(CFI_8MB) Child_OpMask(1 8)"), std::string::npos) << after;
        if (c.rewritten)
            EXPECT_NE(after, before);
        else
            EXPECT_EQ(after, before);
    }
}

// --cdf writes the description under the .cdf extension: a file x.CDF is
// written as x.cdf, here a folder. The write failed with a message while the
// run reported success; the run now fails.
TEST_F(EndToEndTest, SavedChainDescriptionThatCannotBeWrittenFailsTheRun)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    const std::string cdf = child_cdf("saved.CDF", "ORB140", "CFI_8MB", 8, "");
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("saved.cdf")));
    EXPECT_EQ(run_in_test_dir({"--cdf", cdf}), 1) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("Can't save or open file " + m_dir.file("saved.cdf")), std::string::npos)
        << m_messages.dump();
}

// The flash behind the parallel loader on the shipped loader chains, run as
// a user would: a flash's examined file is the next run's programming file
// (PFLPath); one run erases, blank-checks, programs and verifies it, and an
// examine gives a file equal to it. On pfl.chain (16-bit bus, command set
// 1) the image comes from an examine of the flash; on pfl_pel18.chain
// (8-bit bus, command set 2) that file is programmed with --initcfg.
// A flipped byte fails verify with its address and exit code 1.
TEST_F(EndToEndTest, ParallelFlashRoundTripThroughItsExaminedFile)
{
    auto cdf = [&](const char* device, const std::string& name, unsigned child_ops, const std::string& file) {
        return child_cdf(name, device, "CFI_8MB", child_ops, file);
    };
    auto run_in_dir = [&](const std::vector<std::string>& args) { return run_in_test_dir(args); };
    auto flash_of = [] {
        PJI_HARDWARE hw{};
        std::vector<std::uint8_t>* flash = nullptr;
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        EXPECT_EQ(pji_sim_cfi_flash(hw.chain, 0, 0, &flash), PJI_NO_ERROR);
        return flash;
    };
    const std::string image = m_dir.file("image.pof"), examined = m_dir.file("flash_examine.pof");

    // pfl.chain: data in the first blocks and at the end, examined into the image.
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/pfl.chain"));
    std::vector<std::uint8_t>* flash = flash_of();
    ASSERT_NE(flash, nullptr);
    for (std::size_t i = 0; i < 0x14000; ++i) (*flash)[i] = static_cast<std::uint8_t>(i * 13 + 5);
    (*flash)[flash->size() - 2] = 0x42;
    const std::vector<std::uint8_t> pattern = *flash;
    ASSERT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("ORB140", "examine.cdf", 8, "")}), 0) << m_messages.dump();
    ASSERT_EQ(::rename(examined.c_str(), image.c_str()), 0);
    const std::vector<std::uint8_t> written = data_of(image);
    ASSERT_GE(written.size(), pattern.size());
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), written.begin()));
    // A flash with other data: erased, blank-checked, programmed, verified.
    std::fill(flash->begin(), flash->begin() + 0x30000, std::uint8_t{0x11});
    EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("ORB140", "all.cdf", 0x87, image)}), 0) << m_messages.dump();
    EXPECT_TRUE(*flash == pattern);
    // The operation road takes the same file: "PV;<file>" programs and
    // verifies the flash behind the loader of the FPGA found on the chain.
    std::fill(flash->begin(), flash->begin() + 0x30000, std::uint8_t{0x22});
    EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", "-m", "JTAG", "-o", "PV;" + image}), 0) << m_messages.dump();
    EXPECT_TRUE(*flash == pattern);
    // A damaged copy is refused as such, before the flash is touched.
    {
        std::string bytes = read(image);
        ASSERT_GT(bytes.size(), 0x40000u);
        bytes[0x40000] = static_cast<char>(bytes[0x40000] ^ 0x5A);
        const std::string damaged = m_dir.write("damaged.pof", bytes);
        std::fill(flash->begin(), flash->begin() + 0x30000, std::uint8_t{0x22});
        m_messages.clear();
        EXPECT_NE(run_in_dir({"-c", "USB-Fennick", "-m", "JTAG", "-o", "PV;" + damaged}), 0);
        EXPECT_TRUE(posted(210026)) << m_messages.dump();
        EXPECT_EQ((*flash)[0x1000], 0x22);
        *flash = pattern;
    }
    // A flipped byte.
    (*flash)[0x1234] = static_cast<std::uint8_t>((*flash)[0x1234] & 0x0F);
    EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("ORB140", "verify.cdf", 2, image)}), 1);
    EXPECT_NE(m_messages.dump().find("Verify (address 0x00001234)"), std::string::npos) << m_messages.dump();

    // pfl_pel18.chain: the image programmed and verified (the loader's CRCs)
    // with --initcfg. The PEL18's description gives no configuration
    // instruction, so its loader is asked to start the configuration.
    TearDown();
    SetUp();
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/pfl_pel18.chain"));
    flash = flash_of();
    ASSERT_NE(flash, nullptr);
    cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(93), 0x100);
    EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", "--initcfg", cdf("PEL18", "program.cdf", 0x03, image)}), 0)
        << m_messages.dump();
    cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(93), 0);
    EXPECT_TRUE(*flash == pattern);
    EXPECT_EQ(device_log(0), std::vector<std::string>{"configuration request"});
}

// The NAND flash behind the NAND loader on nand.chain (8-bit bus, block 3
// bad) and nand16.chain (16-bit bus, block 5 bad), run as a user would:
// an examine gives a file equal to the flash, which the next run erases,
// blank-checks (nand16.chain), programs and verifies onto a flash holding
// other data, leaving the flash as the file says. A flipped byte fails verify with its
// address and exit code 1. (The header read, which a run's settings turn
// on, keeps the reads of erased pages short.)
TEST_F(EndToEndTest, NandFlashRoundTripThroughItsExaminedFile)
{
    auto cdf = [&](const std::string& name, unsigned child_ops, const std::string& file) {
        return child_cdf(name, "ORB140", "NAND_8MB", child_ops, file);
    };
    auto run_in_dir = [&](const std::vector<std::string>& args) {
        cfg_set_value("PGME_NPFL_DISABLE_VERIFY_WITH_HEADER", "off");
        return run_in_test_dir(args);
    };
    // The main bytes of the flash's pages 0 .. rows - 1 (bad block 3 or 5 lies past them).
    auto flash_of = [](std::uint32_t rows) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::vector<std::uint8_t> bytes;
            EXPECT_TRUE(pji_sim_nand_page(row, &bytes));
            out.insert(out.end(), bytes.begin(), bytes.begin() + std::min<std::size_t>(512, bytes.size()));
        }
        return out;
    };
    // Pages of the first blocks as rows: (block * 32 + page).
    auto fill = [](std::uint32_t rows, std::uint8_t salt) {
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::vector<std::uint8_t> bytes;
            ASSERT_TRUE(pji_sim_nand_page(row, &bytes));
            for (std::size_t i = 0; i < 512; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + row * 7 + salt);
            ASSERT_TRUE(pji_sim_nand_set_page(row, bytes));
        }
    };
    const std::string image = m_dir.file("image.pof"), examined = m_dir.file("flash_examine.pof");
    const std::pair<const char*, unsigned> runs[] = {{"nand.chain", 0x83}, {"nand16.chain", 0x87}};
    for (const auto& [chain, ops] : runs) {
        SCOPED_TRACE(chain);
        TearDown();
        SetUp();
        ::unlink(image.c_str());
        load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/" + chain));
        fill(40, 5);
        ASSERT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("examine.cdf", 8, "")}), 0) << m_messages.dump();
        ASSERT_EQ(::rename(examined.c_str(), image.c_str()), 0);
        const std::vector<std::uint8_t> pattern = data_of(image);
        ASSERT_GE(pattern.size(), 1u << 20);
        const std::vector<std::uint8_t> written = flash_of(64);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), pattern.begin()));
        EXPECT_TRUE(std::all_of(pattern.begin() + 40 * 512, pattern.begin() + (1u << 20),
                                [](std::uint8_t b) { return b == 0xFF; }));
        fill(8, 0x31);
        EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("all.cdf", ops, image)}), 0) << m_messages.dump();
        EXPECT_TRUE(flash_of(64) == written);
        // The operation road, the flash named after the file; a name of
        // another size is refused.
        fill(8, 0x47);
        EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", "-m", "JTAG", "-o", "PV;" + image + ";NAND_8MB"}), 0)
            << m_messages.dump();
        EXPECT_TRUE(flash_of(64) == written);
        m_messages.clear();
        EXPECT_NE(run_in_dir({"-c", "USB-Fennick", "-m", "JTAG", "-o", "PV;" + image + ";NAND_16MB"}), 0);
        EXPECT_TRUE(posted(213003)) << m_messages.dump();
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(pji_sim_nand_page(2, &bytes));
        bytes[0x34] = 0x00;
        ASSERT_TRUE(pji_sim_nand_set_page(2, bytes));
        EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("verify.cdf", 2, image)}), 1);
        EXPECT_NE(m_messages.dump().find("Verify (address 0x00000434)"), std::string::npos) << m_messages.dump();
    }
    cfg_remove_value("PGME_NPFL_DISABLE_VERIFY_WITH_HEADER");
}

// "E;<file>;<flash>" on nand.chain reads the NAND flash behind the loader
// into the named file, as the chain description's examine does into
// flash_examine.pof: a flash named larger than the part (NAND_1GB for the
// 8-Mbit part) gives a file of the part read, which reads back; an examined
// file already there is replaced on this road as on the other, and a device
// named that is not the one detected is named as typed.
TEST_F(EndToEndTest, FlashBehindTheLoaderIsExaminedIntoTheNamedFile)
{
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/nand.chain"));
    for (std::uint32_t row = 0; row < 8; ++row) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(pji_sim_nand_page(row, &bytes));
        for (std::size_t i = 0; i < 512; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + row);
        ASSERT_TRUE(pji_sim_nand_set_page(row, bytes));
    }
    const std::string out = m_dir.file("nand.pof");
    const std::vector<std::string> args = {"-c", "USB-Fennick", "-m", "JTAG", "-o", "E;nand.pof;NAND_1GB"};
    ASSERT_EQ(run_in_test_dir(args), 0) << m_messages.dump();
    EXPECT_NE(::access(m_dir.file("flash_examine.pof").c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 2 << 20);  // the 8-Mbit part, not the 1-Gbit name
    PGMIO_BITFIELD* raw = nullptr;
    const DIZ_IVOICE* device = nullptr;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(out), nullptr, &raw, &device, FIO_PATH()))
        << m_messages.dump();
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    const std::vector<std::uint8_t> data = data_of(out);
    ASSERT_GE(data.size(), 8u * 512);
    for (std::size_t i = 0; i < 8 * 512; ++i)
        ASSERT_EQ(data[i], static_cast<std::uint8_t>((i % 512) * 7 + i / 512)) << i;

    // The same file again: replaced by the new examine, as on the other road.
    ASSERT_EQ(::truncate(out.c_str(), 10), 0);
    EXPECT_EQ(run_in_test_dir(args), 0) << m_messages.dump();
    EXPECT_TRUE(data_of(out) == data);
    // A device that is not the one detected, named as the user gave it.
    EXPECT_EQ(run_in_test_dir({"-c", "USB-Fennick", "-m", "JTAG", "-o", "E;other.pof;tev3a36"}), 1);
    EXPECT_NE(text_of(213004).find("tev3a36"), std::string::npos) << m_messages.dump();
}

// A parallel flash whose erase never ends: the failure names it and the
// time waited.
TEST_F(EndToEndTest, ParallelFlashEraseThatNeverEndsIsNamed)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl version=4 cfi=8 stuck\n");
    EXPECT_EQ(run_in_test_dir({"-c", "USB-Fennick", child_cdf("erase.cdf", "ORB140", "CFI_8MB", 0x80, "")}), 1);
    EXPECT_NE(text_of(209048).find("Erase (the flash was not ready after 5.0 s)"), std::string::npos)
        << m_messages.dump();
}

// Active serial on a cable whose port has no serial flash: the cause is
// named, not only "Operation failed".
TEST_F(EndToEndTest, ActiveSerialWithoutAFlashNamesTheMissingFlash)
{
    load("cable USB-Fennick USB-0 features=0x2000\ndevice ORB140\n");
    m_messages.clear();
    EXPECT_EQ(run({"-c", "USB-Fennick", "-m", "AS", "-o", "B;KRDQ64"}), 1) << m_messages.dump();
    EXPECT_NE(text_of(209083).find("no flash device attached"), std::string::npos) << m_messages.dump();
    EXPECT_FALSE(posted(209053)) << m_messages.dump();
}

// An active-serial examine writes the file named, in the letter case given;
// a name of another kind is refused before the flash is read, leaving the
// programming object file of that base name as it was.
TEST_F(EndToEndTest, ActiveSerialExamineWritesTheFileNamed)
{
    load("cable USB-Fennick USB-0 features=0x2000\ndevice ORB140 flash KRDQ16\n");
    const std::string kept = m_dir.write("out.pof", "kept");
    EXPECT_EQ(run_in_test_dir({"-c", "USB-Fennick", "-m", "AS", "-o", "E;out.rbf;KRDQ16"}), 2) << m_messages.dump();
    EXPECT_TRUE(posted(16077)) << m_messages.dump();
    EXPECT_FALSE(posted(213083)) << m_messages.dump();
    EXPECT_EQ(read(kept), "kept");

    ASSERT_EQ(run_in_test_dir({"-c", "USB-Fennick", "-m", "AS", "-o", "E;UP.POF;KRDQ16"}), 0) << m_messages.dump();
    EXPECT_NE(text_of(213083).find(m_dir.file("UP.POF")), std::string::npos) << m_messages.dump();
    EXPECT_EQ(::access(m_dir.file("UP.POF").c_str(), F_OK), 0);
    EXPECT_NE(::access(m_dir.file("UP.pof").c_str(), F_OK), 0);
    EXPECT_EQ(data_of(m_dir.file("UP.POF")).size(), 2u << 20);
}

// The two quad-SPI flashes behind the quad-SPI loader of qspi.chain: the
// device's flash holds data; an examine of both gives the image file, which
// the next run erases, programs and verifies, leaving the device's flash
// as it was. A flash byte changed afterwards fails verify (exit code 1).
// (A quarter of a minute a run: both 64-Mbit flashes are read whole.)
TEST_F(EndToEndTest, QuadSpiFlashRoundTripThroughItsExaminedFile)
{
    auto cdf = [&](const std::string& name, unsigned child_ops, const std::string& file) {
        return child_cdf(name, "ORB140", "QSPI_64MB", child_ops, file);
    };
    auto run_in_dir = [&](const std::vector<std::string>& args) { return run_in_test_dir(args); };
    // The device's flash starts erased in a state folder of its own.
    std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/qspi.chain");
    const std::string cable = "cable USB-Fennick USB-0";
    ASSERT_NE(chain.find(cable), std::string::npos);
    chain.insert(chain.find(cable) + cable.size(), " state=" + m_dir.file("state"));
    load(chain);
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    std::vector<std::uint8_t> data(0x11000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 29 + (i >> 9));
    ASSERT_EQ(pji_sim_write_flash(hw.chain, 0, 0, static_cast<std::uint32_t>(data.size()), data.data()), PJI_NO_ERROR);
    ASSERT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("examine.cdf", 8, "")}), 0) << m_messages.dump();
    const std::string image = m_dir.file("image.pof"), examined = m_dir.file("flash_examine.pof");
    ASSERT_EQ(::rename(examined.c_str(), image.c_str()), 0);
    EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("all.cdf", 0x83, image)}), 0) << m_messages.dump();
    std::vector<std::uint8_t> flash(data.size() + 0x1000, 0);
    ASSERT_EQ(pji_sim_read_flash(hw.chain, 0, 0, static_cast<std::uint32_t>(flash.size()), flash.data()), PJI_NO_ERROR);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + data.size(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const std::uint8_t cleared = 0x00;
    ASSERT_EQ(pji_sim_write_flash(hw.chain, 0, 0x2345, 1, &cleared), PJI_NO_ERROR);
    EXPECT_EQ(run_in_dir({"-c", "USB-Fennick", cdf("verify.cdf", 2, image)}), 1);
    EXPECT_TRUE(posted(209012)) << m_messages.dump();  // the loader names no address
}

TEST_F(EndToEndTest, ByteCodeFileIsPlayed)
{
    struct CASE {
        const char* device_note;  // null: none
        int action_exit;
        int exit_code;
        unsigned posted;
    };
    const CASE cases[] = {
        {"KRD2P20", 0, 0, 209011},  // performed
        {"KRD2P20", 3, 1, 0},
        {nullptr, 0, 1, 210009},  // no device to place the file on: a failed run, not an internal error
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.action_exit);
        TearDown();
        SetUp();
        m_messages.clear();
        load("cable USB-Fennick USB-0\ndevice KRD2P20\n");
        PGM_JBC::ASSEMBLER assembler(2);
        if (c.device_note != nullptr) assembler.note("DEVICE", c.device_note);
        assembler.procedure("P", "push " + std::to_string(c.action_exit) + "; exit");
        assembler.action("PROGRAM", {{"P", 0}});
        std::vector<std::uint8_t> code = assembler.image();
        PGM_JBC::set_crc(code);
        const std::string path = m_dir.write("design.jbc", std::string(code.begin(), code.end()));
        EXPECT_EQ(c.exit_code, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + path})) << m_messages.dump();
        EXPECT_TRUE(c.posted == 0 || posted(c.posted)) << m_messages.dump();
    }
}

// The configuration that a simulated SRAM FPGA holds: CONF_DONE and its
// bits from the first 0 on (leading ones are idle clocks before the
// bitstream), trailing zeros dropped (padding after it).
struct CONFIGURATION {
    bool conf_done = false;
    std::uint64_t bits = 0;
    std::vector<bool> data;
};

CONFIGURATION configuration_of(std::uint32_t position)
{
    PJI_HARDWARE hw{};
    CONFIGURATION c;
    EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_SIM_DEVICE_STATE state;
    EXPECT_EQ(pji_sim_get_device_state(hw.chain, position, &state), PJI_NO_ERROR);
    c.conf_done = state.conf_done;
    c.bits = state.configuration_bits;
    std::vector<bool> bits(std::min<std::uint64_t>(state.configuration_bits, state.configuration_data.size() * 64));
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = (state.configuration_data[i / 64] >> (i % 64)) & 1u;
    const auto first = std::find(bits.begin(), bits.end(), false);
    std::size_t end = bits.size();
    while (end > std::size_t(first - bits.begin()) && !bits[end - 1]) --end;
    c.data.assign(first, bits.begin() + long(end));
    return c;
}

// The same bitstream: one configuration is the other's followed by padding
// (the programmer pads with ones, the vector files with zeros, which the
// configuration drops).
bool same_bitstream(const CONFIGURATION& a, const CONFIGURATION& b)
{
    const CONFIGURATION& shorter = a.data.size() <= b.data.size() ? a : b;
    const CONFIGURATION& longer = a.data.size() <= b.data.size() ? b : a;
    if (shorter.data.size() + 32 < longer.data.size()) return false;
    return std::equal(shorter.data.begin(), shorter.data.end(), longer.data.begin()) &&
           std::all_of(longer.data.begin() + long(shorter.data.size()), longer.data.end(), [](bool b) { return b; });
}

int convert(const std::vector<std::string>& args)
{
    BCPG_FRAMEWORK::reset_instance();
    std::vector<std::string> words = {"brenmor_convert"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int code = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStdout();
    BCPG_FRAMEWORK::reset_instance();
    return code;
}

// The generator program run with args (its output kept in out_dir); its exit
// code.
int imggen(const std::vector<std::string>& args, const std::string& out_dir)
{
    std::string command = "'" + std::string(PGM_IMGGEN_PROGRAM) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + out_dir + "/imggen.out' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The word lines of a word-line CPLD that hold programmed (0) cells, with
// their cells: the whole array, the done column (word line 0) and the
// silicon-ID and security word line (1) included.
std::map<int, std::vector<bool>> programmed_word_lines(const PJI_SIM_WORDLINE_CPLD& cpld)
{
    std::map<int, std::vector<bool>> wls;
    for (const auto& [wl, bits] : cpld.memory)
        if (std::find(bits.begin(), bits.end(), false) != bits.end()) wls[wl] = bits;
    return wls;
}

// The image bytes of a programming file (empty when it cannot be read).
std::vector<std::uint8_t> image_of(const std::string& path)
{
    PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    if (!PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &image, &device, FIO_PATH())) return {};
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    return std::vector<std::uint8_t>(owned->get_base_address(), owned->get_base_address() + owned->get_byte_size());
}

// The option register bytes of a programming file (empty when it cannot be
// read or holds none).
std::vector<std::uint8_t> option_register_of(const std::string& path)
{
    PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    if (!PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &image, &device, FIO_PATH())) return {};
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    const std::uint8_t* reg = owned->get_option_reg_base_address();
    if (reg == nullptr || owned->get_option_reg_bit_size() == 0) return {};
    return std::vector<std::uint8_t>(reg, reg + owned->get_option_reg_bit_size() / 8);
}

// The KRD2 chain (the older silicon, then the newer): one run programs and
// verifies both with a file made from the sample, leaving the file's words
// and the done mark (bit 30 of word 0 cleared); blank-check fails on the
// data, erase empties one device and blank-check then passes.
// The SVF files of the same programming file, played by the test player on
// a simulated KRD2P20 through the chain's cable: the program file leaves the
// device exactly as the programmer does and out of programming mode; the
// verify file passes on it and fails when one byte differs or on a device
// of another silicon ID.
TEST_F(EndToEndTest, Krd2ChainRunsEveryOperationAndItsSvfFilesDoTheSame)
{
    const std::string pof = m_dir.file("orb140_krd2p20.pof");
    ASSERT_EQ(0, convert({"-c", "-d", "KRD2P20", sample("orb140.sof"), pof})) << m_messages.dump();
    const std::vector<std::uint8_t> image = image_of(pof);
    const std::size_t bytes = std::size_t{PJI_SIM_KRD2::WORDS} * 8;
    ASSERT_GE(image.size(), bytes);
    std::vector<std::uint64_t> programmed(PJI_SIM_KRD2::WORDS);
    std::memcpy(programmed.data(), image.data(), bytes);
    programmed[0] &= ~(std::uint64_t{1} << 30);

    const PJI_HARDWARE hw = sim_hardware("krd2.chain");
    PJI_SIM_KRD2* device[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) ASSERT_EQ(pji_sim_krd2(hw.chain, i, &device[i]), PJI_NO_ERROR);
    const std::vector<std::uint64_t> erased(PJI_SIM_KRD2::WORDS, ~std::uint64_t{0});
    const struct {
        std::vector<std::string> operations;
        int exit_code;
        std::vector<std::uint64_t> first, second;  // what the devices hold after the run
    } runs[] = {
        {{"PV;" + pof + "@1", "PV;" + pof + "@2"}, 0, programmed, programmed},
        {{"B;" + pof + "@2"}, 1, programmed, programmed},
        {{"R;" + pof + "@2"}, 0, programmed, erased},
        {{"B;" + pof + "@2"}, 0, programmed, erased},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.operations[0]);
        EXPECT_EQ(r.exit_code, run_jtag(r.operations)) << m_messages.dump();
        EXPECT_TRUE(device[0]->array == r.first);
        EXPECT_TRUE(device[1]->array == r.second);
    }
    EXPECT_EQ(device[0]->configure_starts + device[1]->configure_starts, 0u);

    // The byte code of a chain description that programs device 1 (the
    // older silicon) and leaves device 2 alone: its program action leaves
    // the words and the done mark as the programmer does, its verify action
    // passes, and fails on one changed word past the first block.
    const std::string cdf = m_dir.write(
        "krd2.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                    "P ActionCode(Cfg) Device PartName(KRD2P20) Path(\"" + m_dir.path() +
                        "/\") File(\"orb140_krd2p20.pof\") MfrSpec(OpMask(3));\n"
                        "P ActionCode(Ign) Device PartName(KRD2P20) MfrSpec(OpMask(0));\nChainEnd;\n");
    const std::string jbc = m_dir.file("krd2.jbc");
    ASSERT_EQ(0, convert({"-c", "-n", "p", cdf, jbc})) << m_messages.dump();
    device[0]->array.assign(PJI_SIM_KRD2::WORDS, 0x0123456789ABCDEFull);
    const struct {
        std::string operation;
        int exit_code;
        bool changed;  // word 200 changed before the run
    } byte_code[] = {{"P;" + jbc, 0, false}, {"V;" + jbc, 0, false}, {"V;" + jbc, 1, true}};
    for (const auto& r : byte_code) {
        SCOPED_TRACE(r.operation);
        if (r.changed) device[0]->array[200] ^= 0x0100;
        EXPECT_EQ(r.exit_code, run_jtag({r.operation})) << m_messages.dump();
        if (!r.changed) EXPECT_TRUE(device[0]->array == programmed);
        EXPECT_TRUE(device[1]->array == erased);
    }

    const std::string svf = m_dir.file("krd2p20.svf"), verify_svf = m_dir.file("krd2p20_verify.svf");
    ASSERT_EQ(0, convert(svf_args("p", pof, svf))) << m_messages.dump();
    ASSERT_EQ(0, convert(svf_args("v", pof, verify_svf))) << m_messages.dump();
    const std::string program_text = read(svf), verify_text = read(verify_svf);
    EXPECT_EQ(verify_text.find("TDI (196)"), std::string::npos);  // a verify file programs nothing
    // One KRD2P20 holding words left by an earlier run, of the given silicon ID (0: its own).
    auto fresh = [&](std::uint32_t silicon_id) {
        pji_sim_reset();
        load("cable USB-Fennick USB-0\ndevice KRD2P20\n");
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        PJI_HARDWARE one{};
        EXPECT_EQ(pji_find_hardware(1u, &one, 0), PJI_NO_ERROR);
        PJI_SIM_KRD2* prom = nullptr;
        EXPECT_EQ(pji_sim_krd2(one.chain, 0, &prom), PJI_NO_ERROR);
        if (prom && silicon_id) prom->silicon_id = silicon_id;
        if (prom) prom->array.assign(PJI_SIM_KRD2::WORDS, 0x0123456789ABCDEFull);
        return std::make_pair(one.chain, prom);
    };
    PJI_CHAIN* chain = nullptr;
    PJI_SIM_KRD2* prom = nullptr;
    // The newer silicon (its own ID), then the older, whose reads need
    // their address at every block of 128 words.
    for (const std::uint32_t silicon_id : {0u, 0x41393800u}) {
        SCOPED_TRACE(silicon_id);
        std::tie(chain, prom) = fresh(silicon_id);
        ASSERT_NE(prom, nullptr);
        ASSERT_TRUE(play_svf(chain, program_text));
        EXPECT_TRUE(prom->array == programmed);
        EXPECT_EQ(prom->erases, 1u);
        EXPECT_EQ(prom->lost_writes, 0u);
        {
            // Out of programming mode: a read reaches nothing.
            PJI_OPEN* open = nullptr;
            ASSERT_EQ(pji_open_entire_device_chain(chain, &open, PJI_CHAIN_TYPE_JTAG, "t"), PJI_NO_ERROR);
            const unsigned reads = prom->reads;
            std::uint8_t in[8] = {}, out[8] = {};
            EXPECT_EQ(pji_access_ir(open, 0x122, nullptr, 0), PJI_NO_ERROR);
            EXPECT_EQ(pji_access_dr(open, 64, 0, 0, 64, in, 0, 64, out), PJI_NO_ERROR);
            EXPECT_EQ(prom->reads, reads);
            pji_close_device(open);
        }
        EXPECT_TRUE(play_svf(chain, verify_text));
    }
    // A byte of word 0 changed, or the silicon "B98".
    const struct {
        const char* what;
        std::uint32_t silicon_id;
        std::uint64_t flip;
    } refused[] = {{"one byte of the first word", 0, 0xFFull << 8}, {"another silicon", 0x42393801, 0}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        std::tie(chain, prom) = fresh(row.silicon_id);
        ASSERT_NE(prom, nullptr);
        prom->array = programmed;
        prom->array[0] ^= row.flip;
        EXPECT_FALSE(play_svf(chain, verify_text));
    }
}

// The DRESKAN chain (a KRDE64 behind its controller): one run erases the
// blocks, programs and verifies the PROM with a file made from the sample,
// leaving the file's words and the option word with its done bit (bit 13)
// cleared; an examine then writes a file holding the programmed words and
// the input's option register; an erase run empties it. The SVF and byte-code files of the same
// file (alone and in a chain of three) leave the PROM as the programmer does.
TEST_F(EndToEndTest, DreskanChainProgramsVerifiesAndErases)
{
    const std::string pof = m_dir.file("orb140_krde64.pof");
    ASSERT_EQ(0, convert({"-c", "-d", "KRDE64", sample("orb140.sof"), pof})) << m_messages.dump();
    const std::vector<std::uint8_t> image = image_of(pof);
    ASSERT_GT(image.size(), std::size_t{0x10002});
    std::map<std::uint32_t, std::uint16_t> programmed;
    for (std::uint32_t w = 0; 2 * w + 1 < image.size(); ++w) {
        std::uint16_t v = static_cast<std::uint16_t>(image[2 * w] | image[2 * w + 1] << 8);
        if (w == 0x8000) v = static_cast<std::uint16_t>(v & ~0x2000u);
        if (v != 0xFFFF) programmed[w] = v;
    }

    PJI_HARDWARE hw = sim_hardware("dreskan.chain");
    PJI_SIM_DRESKAN* prom = nullptr;
    ASSERT_EQ(pji_sim_dreskan(hw.chain, 0, &prom), PJI_NO_ERROR);
    prom->words = {{0x123456, 0x0F0F}};  // left by a run before
    const std::string examined = m_dir.file("examined.pof");
    const struct {
        std::string operation;
        std::map<std::uint32_t, std::uint16_t> holds;
        bool erases;
    } runs[] = {{"PV;" + pof, programmed, true},
                {"E;" + examined + ";KRDE64@1", programmed, false},
                {"R;" + pof, {}, true}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.operation);
        EXPECT_EQ(0, run_jtag({r.operation})) << m_messages.dump();
        EXPECT_TRUE(prom->words == r.holds);
        EXPECT_EQ(prom->erased, r.erases ? prom->blocks : decltype(prom->erased){});
        prom->erased.clear();
    }
    // The examined file gives the programmed words back, the done bit read
    // as set (as the input holds it), and the input's option register.
    EXPECT_TRUE(image_of(examined) == image);
    EXPECT_TRUE(option_register_of(examined) == option_register_of(pof));

    // The file's SVF program and verify files, played by the test player on
    // the same chain (holding words of an earlier run), leave the PROM as the
    // programmer does; the verify file fails when one word differs.
    const std::string svf = m_dir.file("krde64.svf"), verify_svf = m_dir.file("krde64_verify.svf");
    ASSERT_EQ(0, convert(svf_args("p", pof, svf))) << m_messages.dump();
    ASSERT_EQ(0, convert(svf_args("v", pof, verify_svf))) << m_messages.dump();
    auto play = [&](const std::string& text) { return play_svf(hw.chain, text); };
    prom->words = {{0x123456, 0x0F0F}};
    EXPECT_TRUE(play(read(svf)));
    EXPECT_TRUE(prom->words == programmed);
    EXPECT_EQ(prom->erased, prom->blocks);
    EXPECT_FALSE(prom->isc);
    EXPECT_TRUE(play(read(verify_svf)));
    prom->words.begin()->second ^= 0x0100;
    EXPECT_FALSE(play(read(verify_svf)));

    // A KRDE64 between two devices in BYPASS: the SVF and byte-code files of
    // a chain description program it as the programmer does.
    const std::string cdf = m_dir.write(
        "chain.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                     "P ActionCode(Ign) Device PartName(ORB140) MfrSpec(OpMask(0));\n"
                     "P ActionCode(Prv) Device PartName(KRDE64) Path(\"" + m_dir.path() +
                         "/\") File(\"orb140_krde64.pof\") MfrSpec(OpMask(3));\n"
                         "P ActionCode(Ign) Device PartName(BRM73) MfrSpec(OpMask(0));\nChainEnd;\n");
    const std::string chain_svf = m_dir.file("chain.svf"), chain_jbc = m_dir.file("chain.jbc");
    ASSERT_EQ(0, convert(svf_args("p", cdf, chain_svf))) << m_messages.dump();
    ASSERT_EQ(0, convert({"-c", cdf, chain_jbc})) << m_messages.dump();

    load("cable USB-Fennick USB-0\ndevice ORB140\ndevice KRDE64\ndevice BRM73\n");
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    ASSERT_EQ(pji_sim_dreskan(hw.chain, 1, &prom), PJI_NO_ERROR);
    prom->words = {{0x123456, 0x0F0F}};
    EXPECT_TRUE(play(read(chain_svf)));
    EXPECT_TRUE(prom->words == programmed);
    // The chain's byte code, run by the programmer's byte-code player: its
    // program action leaves the same words (the option word's done bit
    // cleared); its verify action passes, and fails on one changed word; its
    // erase action empties every block.
    prom->words = {{0x123456, 0x0F0F}};
    const struct {
        std::string operation;
        int exit_code;
        bool changed;  // one word changed before the run
        std::map<std::uint32_t, std::uint16_t> holds;
    } byte_code[] = {{"P;" + chain_jbc, 0, false, programmed},
                     {"V;" + chain_jbc, 0, false, programmed},
                     {"V;" + chain_jbc, 1, true, {}},
                     {"R;" + chain_jbc, 0, false, {}}};
    for (const auto& r : byte_code) {
        SCOPED_TRACE(r.operation);
        prom->erased.clear();
        if (r.changed) prom->words.begin()->second ^= 0x0100;
        EXPECT_EQ(r.exit_code, run_jtag({r.operation})) << m_messages.dump();
        if (!r.changed) EXPECT_TRUE(prom->words == r.holds);
        const bool erases = r.operation[0] == 'P' || r.operation[0] == 'R';
        EXPECT_EQ(prom->erased, erases ? prom->blocks : std::vector<std::uint32_t>{});
    }
}

// A KRDE64 beside a device that the same chain description programs (an FPGA
// it configures, a flash CPLD or a flash-based FPGA it programs): the chain's
// SVF leaves both devices as the programmer leaves them with that
// description, and its verify-only SVF passes on them and fails on a blank
// PROM (the SRAM phase, and the programming-mode entry of the flash devices,
// used to clear the PROM's take-part mark: the PROM stayed in BYPASS and the
// file reported success).
TEST_F(EndToEndTest, ChainSvfProgramsThePromBesideAnotherProgrammedDevice)
{
    const std::string pof = m_dir.file("orb140_krde64.pof");
    ASSERT_EQ(0, convert({"-c", "-d", "KRDE64", sample("orb140.sof"), pof})) << m_messages.dump();
    const struct {
        const char* device;  // the chain file's device line
        const char* part;
        const char* file;
        const char* options;  // the entries' maker options (operation mask)
        bool verifies;     // a verify-only SVF file of the chain is written (an SRAM file only configures)
    } rows[] = {{"ORB140", "ORB140", "orb140.sof", "", false},
                {"BRV36 siid=PEMBRY0036", "BRV36", "brv36.pof", " MfrSpec(OpMask(3))", true},
                {"BRV20", "BRV20", "brv20.pof", " MfrSpec(OpMask(3))", true},
                {"KLDC22 fid=0x1E000000", "KLDC22", "kldc22.pof", " MfrSpec(OpMask(3))", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.part);
        const std::string cdf = m_dir.write(
            "pair.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                        "P ActionCode(Cfg) Device PartName(" + std::string(row.part) + ") Path(\"" +
                            std::string(PGM_SAMPLE_DIR) + "/\") File(\"" + row.file + "\")" + row.options +
                            ";\nP ActionCode(Cfg) Device PartName(KRDE64) Path(\"" + m_dir.path() +
                            "/\") File(\"orb140_krde64.pof\")" + row.options + ";\nChainEnd;\n");
        const std::string svf = m_dir.file("pair.svf"), verify_svf = m_dir.file("pair_verify.svf");
        ASSERT_EQ(0, convert(svf_args("p", cdf, svf))) << m_messages.dump();
        if (row.verifies) ASSERT_EQ(0, convert(svf_args("v", cdf, verify_svf))) << m_messages.dump();

        // The chain afresh: the PROM holding words of an earlier run, the
        // other device erased and unconfigured; false when it cannot be.
        PJI_CHAIN* chain = nullptr;
        PJI_SIM_DRESKAN* prom = nullptr;
        auto fresh = [&] {
            pji_sim_reset();
            load("cable USB-Fennick USB-0\ndevice " + std::string(row.device) + "\ndevice KRDE64\n");
            pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
            PJI_HARDWARE hw{};
            if (pji_find_hardware(1u, &hw, 0) != PJI_NO_ERROR || pji_sim_dreskan(hw.chain, 1, &prom) != PJI_NO_ERROR)
                return false;
            chain = hw.chain;
            prom->words = {{0x123456, 0x0F0F}};
            PJI_SIM_FLASH_CPLD* cpld = nullptr;
            PJI_SIM_INTERNAL_FLASH* flash = nullptr;
            if (pji_sim_flash_cpld(chain, 0, &cpld) == PJI_NO_ERROR) cpld->words.clear();
            if (pji_sim_internal_flash(chain, 0, &flash) == PJI_NO_ERROR)
                for (const auto& [address, value] : flash->programmed_words()) flash->set_word(address, 0xFFFFFFFFu);
            return true;
        };
        // What the other device holds, as one text.
        auto other = [&] {
            std::ostringstream o;
            PJI_SIM_FLASH_CPLD* cpld = nullptr;
            PJI_SIM_INTERNAL_FLASH* flash = nullptr;
            PJI_SIM_DEVICE_STATE state;
            if (pji_sim_flash_cpld(chain, 0, &cpld) == PJI_NO_ERROR)
                for (const auto& [address, value] : cpld->words) o << address << "=" << value << ",";
            else if (pji_sim_internal_flash(chain, 0, &flash) == PJI_NO_ERROR)
                for (const auto& [address, value] : flash->programmed_words()) o << address << "=" << value << ",";
            else if (pji_sim_get_device_state(chain, 0, &state) == PJI_NO_ERROR)
                o << "conf " << state.conf_done;
            return o.str();
        };

        ASSERT_TRUE(fresh());
        const std::string blank = other();
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        ASSERT_EQ(0, run({"-c", "USB-Fennick", cdf})) << m_messages.dump();
        const auto by_programmer = prom->words;
        const std::string other_by_programmer = other();
        ASSERT_FALSE(by_programmer.empty());
        ASSERT_NE(other_by_programmer, blank);

        ASSERT_TRUE(fresh());
        EXPECT_TRUE(play_svf(chain, read(svf)));
        EXPECT_TRUE(prom->words == by_programmer);
        EXPECT_EQ(other(), other_by_programmer);
        if (!row.verifies) continue;
        EXPECT_TRUE(play_svf(chain, read(verify_svf)));
        prom->words.clear();
        EXPECT_FALSE(play_svf(chain, read(verify_svf)));
    }
}

// The flash-based FPGAs of kld.chain with the sample files: KLDA14 goes
// through its helper IP (speed mode, on by default) and KLDC22 over JTAG.
// Program and verify leave each device's flash holding its file and running
// the flash's design; an examine gives the file's data back; blank-check
// fails on the data, erase empties KLDC22 and blank-check then passes. KLDA14
// alone through its helper: verify passes on the programmed flash,
// blank-check fails on it (named so), erase empties it and blank-check then
// passes, leaving only the words that prepared the flash for the helper. The
// generator's file of a KLDA14 design in internal configuration programs and
// verifies the same way, and the sample file no longer verifies against it.
TEST_F(EndToEndTest, KldChainRunsEveryOperation)
{
    const std::string a14 = m_dir.file("klda14.pof"), c22 = m_dir.file("kldc22.pof");
    ASSERT_EQ(::symlink(sample("klda14.pof").c_str(), a14.c_str()), 0);
    ASSERT_EQ(::symlink(sample("kldc22.pof").c_str(), c22.c_str()), 0);
    const PJI_HARDWARE hw = sim_hardware("kld.chain");
    PJI_SIM_INTERNAL_FLASH* flash[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(pji_sim_internal_flash(hw.chain, i, &flash[i]), PJI_NO_ERROR);
        // whatever an earlier run left in the state folder
        for (const auto& [address, value] : flash[i]->programmed_words()) flash[i]->set_word(address, 0xFFFFFFFFu);
    }
    // The words a file's image puts into the flash (erased words left out).
    auto words_of = [](const std::vector<std::uint8_t>& image) {
        std::map<std::uint32_t, std::uint32_t> words;
        for (std::size_t at = 0; at + 4 <= image.size(); at += 4) {
            std::uint32_t w = 0;
            std::memcpy(&w, image.data() + at, 4);
            if (w != 0xFFFFFFFFu) words[std::uint32_t(at / 4)] = w;
        }
        return words;
    };
    // The generator's programming object file of a KLDA14 design compiled
    // for one compressed internal image.
    const std::string design14 = PGM_TEST::write_internal_configuration_sof(m_dir.file("design14.sof"), "KLDA14", 17);
    const std::string generated14 = m_dir.file("generated14.pof");
    ASSERT_EQ(0, imggen({"-c", "-o", "mode=INTERNAL", "-o", "device=KLDA14", design14, generated14}, m_dir.path()))
        << read(m_dir.file("imggen.out"));
    const std::map<std::uint32_t, std::uint32_t> file14 = words_of(image_of(a14)), file22 = words_of(image_of(c22));
    ASSERT_FALSE(file14.empty());
    ASSERT_FALSE(file22.empty());
    // After program a device also holds its two done words (at the record's
    // done address and one flash word on), which clear bits of what is there;
    // an examine reads the data without them.
    auto with_done = [](std::map<std::uint32_t, std::uint32_t> words, std::uint32_t first, std::uint32_t second) {
        for (std::uint32_t w : {first, second}) words[w] = (words.count(w) ? words.at(w) : ~0u) & 0x6C48A50Fu;
        return words;
    };
    const auto done14 = with_done(file14, 0x40 / 4, 0x40 / 4 + 4), done22 = with_done(file22, 0x40 / 4, 0x40 / 4 + 2);
    const auto done_generated14 = with_done(words_of(image_of(generated14)), 0x40 / 4, 0x40 / 4 + 4);
    ASSERT_FALSE(done_generated14 == done14);
    const std::map<std::uint32_t, std::uint32_t> erased;
    // What the helper's configuration writes into an erased KLDA14 (ICB
    // words: the done pattern before and at the done words, and 0xFFF7E7FF).
    const std::map<std::uint32_t, std::uint32_t> prepared14 = {
        {11, 0x6C48A50Fu}, {16, 0x6C48A50Fu}, {20, 0x6C48A50Fu}, {28, 0xFFF7E7FFu}};
    // The chain description names the examined file, which the device's
    // data replace: a copy of the input to begin with.
    const std::string examined = m_dir.write("examined.pof", read(sample("klda14.pof")));
    // An examine on the command line names the device and the output file.
    const std::string examined22 = m_dir.file("examined22.pof");
    const std::string examine =
        m_dir.write("examine.cdf",
                    "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n"
                    "P ActionCode(Ign) Device PartName(KLDA14) Path(\"" +
                        m_dir.path() +
                        "/\") File(\"examined.pof\") MfrSpec(OpMask(8));\n"
                        "P ActionCode(Ign) Device PartName(KLDC22) MfrSpec(OpMask(0));\nChainEnd;\n");
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::map<std::uint32_t, std::uint32_t> first, second;  // what the flashes hold after the run
        bool second_runs;                                      // KLDC22 ended the run reconfigured from its flash
        const char* failure = "";                              // the failure message ("" none)
    } runs[] = {
        {{"-m", "JTAG", "-o", "PV;" + a14 + "@1"}, 0, done14, erased, false},
        {{"-m", "JTAG", "-o", "PV;" + c22 + "@2"}, 0, done14, done22, true},
        {{examine}, 0, done14, done22, true},
        {{"-m", "JTAG", "-o", "E;" + examined22 + ";KLDC22@2"}, 0, done14, done22, true},
        {{"-m", "JTAG", "-o", "B;" + c22 + "@2"}, 1, done14, done22, true},
        {{"-m", "JTAG", "-o", "R;" + c22 + "@2"}, 0, done14, erased, false},
        {{"-m", "JTAG", "-o", "B;" + c22 + "@2"}, 0, done14, erased, false},
        {{"-m", "JTAG", "-o", "V;" + a14 + "@1"}, 0, done14, erased, false},
        {{"-m", "JTAG", "-o", "B;" + a14 + "@1"}, 1, done14, erased, false, "Blank-Check failure on device number 1"},
        {{"-m", "JTAG", "-o", "R;" + a14 + "@1"}, 0, erased, erased, false},
        {{"-m", "JTAG", "-o", "B;" + a14 + "@1"}, 0, prepared14, erased, false},
        {{"-m", "JTAG", "-o", "PV;" + a14 + "@1"}, 0, done14, erased, false},
        // The generator's file of a KLDA14 design in internal configuration.
        {{"-m", "JTAG", "-o", "PV;" + generated14 + "@1"}, 0, done_generated14, erased, false},
        {{"-m", "JTAG", "-o", "V;" + a14 + "@1"}, 1, done_generated14, erased, false},
        {{"-m", "JTAG", "-o", "V;" + generated14 + "@1"}, 0, done_generated14, erased, false},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.arguments.back());
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        std::vector<std::string> args = {"-c", "USB-Fennick"};
        args.insert(args.end(), r.arguments.begin(), r.arguments.end());
        EXPECT_EQ(r.exit_code, run(args)) << m_messages.dump();
        EXPECT_TRUE(flash[0]->programmed_words() == r.first);
        EXPECT_TRUE(flash[1]->programmed_words() == r.second);
        EXPECT_EQ(flash[1]->runs_flash_design(), r.second_runs);
        if (*r.failure) EXPECT_NE(m_messages.dump().find(r.failure), std::string::npos) << m_messages.dump();
    }
    EXPECT_NE(read(examined), read(a14));                 // written by the programmer ...
    EXPECT_TRUE(words_of(image_of(examined)) == file14);  // ... with the device's data
    EXPECT_TRUE(words_of(image_of(examined22)) == file22);
    EXPECT_TRUE(flash[0]->runs_flash_design());
    const std::vector<std::string> log = device_log(0);
    EXPECT_NE(log.end(),
              std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("ip start", 0) == 0; }));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "reconfigured from flash"));
}

// A key programming file of KLDC22, made from its programming object file,
// programmed on kld.chain: the DSM clear empties the flash, then it holds
// the file's key backup at the file's backup address and its ICB words (the
// key woven in) from word 0; KLDA14 beside it is not touched.
TEST_F(EndToEndTest, KldKeyProgrammingFileProgramsTheFlashIcb)
{
    const std::string pof = m_dir.file("kldc22.pof"), ekp = m_dir.file("kldc22.ekp");
    ASSERT_EQ(::symlink(sample("kldc22.pof").c_str(), pof.c_str()), 0);
    const std::string keys = m_dir.write("k.key", "key1 00112233445566778899AABBCCDDEEFF\n");
    {
        PGM_TEST::SettingOverride jam("PGM_GEN_JAM_EKP", "on");
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":key1", pof, ekp})) << m_messages.dump();
    }
    // The words the file writes, from its STAPL text's notes.
    const std::string stapl = read(ekp + ".jam");
    auto note = [&](const std::string& name) {
        const std::string head = "NOTE \"" + name + "\" \"";
        const size_t at = stapl.find(head);
        if (at == std::string::npos) return std::string();
        return stapl.substr(at + head.size(), stapl.find('"', at + head.size()) - at - head.size());
    };
    const std::string icb = note("KDV_ICB_DATA"), backup = note("KDV_ICB_BACKUP_DATA"),
                      address = note("KDV_ICB_BACKUP_ADDRESS");
    ASSERT_EQ(icb.size(), 256u) << stapl;
    ASSERT_EQ(backup.size(), 32u) << stapl;
    ASSERT_EQ(address.size(), 6u) << stapl;
    // The address register's value holds the backup's word address reversed.
    const std::uint32_t value = std::uint32_t(std::stoul(address, nullptr, 16));
    std::uint32_t backup_word = 0;
    for (unsigned i = 0; i < 23; ++i) backup_word |= ((value >> i) & 1u) << (22 - i);
    std::map<std::uint32_t, std::uint32_t> expected;
    auto put = [&](std::uint32_t at, const std::string& digits) {
        const std::uint32_t w = std::uint32_t(std::stoul(digits, nullptr, 16));
        if (w != 0xFFFFFFFFu) expected[at] = w;
    };
    for (std::uint32_t w = 0; w < 32; ++w) put(w, icb.substr(8 * w, 8));
    for (std::uint32_t w = 0; w < 4; ++w) put(backup_word + w, backup.substr(8 * w, 8));
    ASSERT_GT(backup_word, 32u);
    ASSERT_EQ(expected.at(0), 0xFF77BB33u);  // key bits 0-31 (0xCCDDEEFF) reversed

    const PJI_HARDWARE hw = sim_hardware("kld.chain");
    PJI_SIM_INTERNAL_FLASH* flash[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(pji_sim_internal_flash(hw.chain, i, &flash[i]), PJI_NO_ERROR);
        for (const auto& [at, w] : flash[i]->programmed_words()) flash[i]->set_word(at, 0xFFFFFFFFu);
    }
    // A design in KLDC22's flash first: the key program's DSM clear empties it.
    ASSERT_EQ(0, run_jtag({"P;" + pof + "@2"})) << m_messages.dump();
    ASSERT_FALSE(flash[1]->programmed_words().empty());
    EXPECT_EQ(0, run_jtag({"P;" + ekp + "@2"})) << m_messages.dump();
    EXPECT_TRUE(flash[1]->programmed_words() == expected);
    EXPECT_TRUE(flash[0]->programmed_words().empty());
}

// The STAPL text and byte code converted from a flash-based FPGA's key
// programming file (KLDC22, 128-bit flash; KLDF12, 64-bit flash) program
// the key as the file does: on the device alone, over a design in its
// flash, each leaves the flash holding what the key file's run leaves.
TEST_F(EndToEndTest, KldKeyStaplAndByteCodeProgramTheFlashAsTheKeyFileDoes)
{
    const std::string keys = m_dir.write("k.key", "key1 00112233445566778899AABBCCDDEEFF\n");
    for (const char* device : {"KLDC22", "KLDF12"}) {
        SCOPED_TRACE(device);
        std::string low = device;
        for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string pof = m_dir.file(low + ".pof"), ekp = m_dir.file(low + ".ekp"),
                          jbc = m_dir.file(low + ".jbc"), jam = m_dir.file(low + ".jam");
        ASSERT_EQ(::symlink(sample(low + ".pof").c_str(), pof.c_str()), 0);
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":key1", pof, ekp})) << m_messages.dump();
        ASSERT_EQ(0, convert({"-c", "-n", "p", ekp, jbc})) << m_messages.dump();
        ASSERT_EQ(0, convert({"-c", "-n", "p", ekp, jam})) << m_messages.dump();
        // The device alone with its flash emptied, then holding its design.
        auto fresh = [&]() -> PJI_SIM_INTERNAL_FLASH* {
            pji_sim_reset();
            load("cable USB-Fennick USB-0\ndevice " + std::string(device) + "\n");
            pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
            PJI_HARDWARE hw{};
            PJI_SIM_INTERNAL_FLASH* flash = nullptr;
            if (pji_find_hardware(1u, &hw, 0) != PJI_NO_ERROR ||
                pji_sim_internal_flash(hw.chain, 0, &flash) != PJI_NO_ERROR)
                return nullptr;
            for (const auto& [at, w] : flash->programmed_words()) flash->set_word(at, 0xFFFFFFFFu);
            EXPECT_EQ(0, run_jtag({"P;" + pof})) << m_messages.dump();
            EXPECT_FALSE(flash->programmed_words().empty());
            return flash;
        };
        PJI_SIM_INTERNAL_FLASH* flash = fresh();
        ASSERT_NE(flash, nullptr);
        const std::map<std::uint32_t, std::uint32_t> design = flash->programmed_words();
        ASSERT_EQ(0, run_jtag({"P;" + ekp})) << m_messages.dump();
        const std::map<std::uint32_t, std::uint32_t> expected = flash->programmed_words();
        ASSERT_FALSE(expected.empty());
        ASSERT_FALSE(expected == design);
        for (const std::string& file : {jbc, jam}) {
            SCOPED_TRACE(file);
            flash = fresh();
            ASSERT_NE(flash, nullptr);
            EXPECT_EQ(0, run_jtag({"P;" + file})) << m_messages.dump();
            EXPECT_TRUE(flash->programmed_words() == expected);
        }
    }
}

// A flash-based FPGA's programming file (KLDC22) written as SVF and as byte
// code, played on the simulated device (the SVF file by the test player on
// the chain's cable, the byte code by the programmer): each leaves the flash
// holding what a programmer run of the file leaves, with the done words, and
// the device running its flash's design. The verify file passes on it and
// fails when one word of the flash differs.
TEST_F(EndToEndTest, KldFlashImageSvfAndByteCodeProgramTheDeviceAsTheProgrammerDoes)
{
    const std::string pof = m_dir.file("kldc22.pof");
    ASSERT_EQ(::symlink(sample("kldc22.pof").c_str(), pof.c_str()), 0);
    const std::string svf = m_dir.file("kldc22.svf"), verify_svf = m_dir.file("kldc22_verify.svf"),
                      jbc = m_dir.file("kldc22.jbc");
    ASSERT_EQ(0, convert(svf_args("p", pof, svf))) << m_messages.dump();
    ASSERT_EQ(0, convert(svf_args("v", pof, verify_svf))) << m_messages.dump();
    ASSERT_EQ(0, convert({"-c", pof, jbc})) << m_messages.dump();
    // One KLDC22 with an erased flash (whatever an earlier run left in the
    // state folder cleared) and the feature word that the files check.
    PJI_CHAIN* chain = nullptr;
    auto fresh = [&]() -> PJI_SIM_INTERNAL_FLASH* {
        pji_sim_reset();
        load("cable USB-Fennick USB-0\ndevice KLDC22 fid=0x1E000000\n");
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());  // the waits pass at once
        PJI_HARDWARE hw{};
        PJI_SIM_INTERNAL_FLASH* flash = nullptr;
        if (pji_find_hardware(1u, &hw, 0) != PJI_NO_ERROR ||
            pji_sim_internal_flash(hw.chain, 0, &flash) != PJI_NO_ERROR)
            return nullptr;
        for (const auto& [address, value] : flash->programmed_words()) flash->set_word(address, 0xFFFFFFFFu);
        chain = hw.chain;
        return flash;
    };
    auto play = [&](const std::string& text) { return play_svf(chain, text); };

    PJI_SIM_INTERNAL_FLASH* flash = fresh();
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(0, run_jtag({"P;" + pof})) << m_messages.dump();
    const std::map<std::uint32_t, std::uint32_t> expected = flash->programmed_words();
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(flash->runs_flash_design());

    flash = fresh();
    ASSERT_NE(flash, nullptr);
    EXPECT_TRUE(play(read(svf)));
    EXPECT_TRUE(flash->programmed_words() == expected);
    EXPECT_TRUE(flash->runs_flash_design());
    EXPECT_TRUE(play(read(verify_svf)));
    // One word of the configuration flash differs.
    const std::uint32_t changed = expected.rbegin()->first;
    flash->set_word(changed, expected.rbegin()->second ^ 0x00000100u);
    EXPECT_FALSE(play(read(verify_svf)));

    flash = fresh();
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(0, run_jtag({"P;" + jbc})) << m_messages.dump();
    EXPECT_TRUE(flash->programmed_words() == expected);
    EXPECT_TRUE(flash->runs_flash_design());
    flash->set_word(changed, expected.rbegin()->second ^ 0x00000100u);
    EXPECT_NE(0, run_jtag({"V;" + jbc}));
}

// KLDA14 files whose STAPL text (and byte code) also carries the SRAM
// configuration: its configuration step reads the status register of the
// device's first record, and the play leaves the flash as the programmer's
// run of the same input leaves it. Alone, from its programming file; and in
// kld.chain from the chain description, beside a KLDC22 that has no
// speed-mode image (its entry once asked for one, and the configuration
// step refused the chain).
TEST_F(EndToEndTest, KldSramAndFlashStaplProgramsAsTheProgrammerDoes)
{
    const std::string a14 = m_dir.file("klda14.pof"), c22 = m_dir.file("kldc22.pof");
    ASSERT_EQ(::symlink(sample("klda14.pof").c_str(), a14.c_str()), 0);
    ASSERT_EQ(::symlink(sample("kldc22.pof").c_str(), c22.c_str()), 0);
    const std::string cdf = m_dir.write(
        "kld.cdf", "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n"
                   "P ActionCode(Cfg) Device PartName(KLDA14) Path(\"" + m_dir.path() +
                       "/\") File(\"klda14.pof\") MfrSpec(OpMask(3));\n"
                       "P ActionCode(Cfg) Device PartName(KLDC22) Path(\"" + m_dir.path() +
                       "/\") File(\"kldc22.pof\") MfrSpec(OpMask(3));\nChainEnd;\n");
    const struct {
        const char* name;  // of the files written
        std::string chain;
        std::uint32_t devices;
        std::string input;
        std::vector<std::string> programmer;  // the programmer's run of the input
    } cases[] = {
        {"klda14", "cable USB-Fennick USB-0\ndevice KLDA14\n", 1, a14, {"-m", "JTAG", "-o", "P;" + a14}},
        {"kld", read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/kld.chain"), 2, cdf, {cdf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PJI_SIM_INTERNAL_FLASH*> flash;
        auto fresh = [&]() {
            pji_sim_reset();
            load(c.chain);
            pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
            PJI_HARDWARE hw{};
            flash.assign(c.devices, nullptr);
            if (pji_find_hardware(1u, &hw, 0) != PJI_NO_ERROR) return false;
            for (std::uint32_t i = 0; i < c.devices; ++i) {
                if (pji_sim_internal_flash(hw.chain, i, &flash[i]) != PJI_NO_ERROR) return false;
                for (const auto& [address, value] : flash[i]->programmed_words())
                    flash[i]->set_word(address, 0xFFFFFFFFu);
            }
            return true;
        };
        ASSERT_TRUE(fresh());
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        std::vector<std::string> args = {"-c", "USB-Fennick"};
        args.insert(args.end(), c.programmer.begin(), c.programmer.end());
        ASSERT_EQ(0, run(args)) << m_messages.dump();
        std::vector<std::map<std::uint32_t, std::uint32_t>> expected;
        for (PJI_SIM_INTERNAL_FLASH* f : flash) {
            expected.push_back(f->programmed_words());
            ASSERT_FALSE(expected.back().empty());
        }
        for (const char* kind : {"jam", "jbc"}) {
            SCOPED_TRACE(kind);
            const std::string file = m_dir.file(std::string(c.name) + "." + kind);
            ASSERT_EQ(0, convert({"-c", c.input, file})) << m_messages.dump();
            ASSERT_TRUE(fresh());
            EXPECT_EQ(0, run_jtag({"P;" + file})) << m_messages.dump();
            for (std::uint32_t i = 0; i < c.devices; ++i)
                EXPECT_TRUE(flash[i]->programmed_words() == expected[i]) << "device " << i + 1;
        }
    }
}

// The flash CPLD chain: one run erases both flashes, programs and verifies
// a file written for the BRV36 (leaving its CFM words with the done bit,
// bit 0 of word 0, cleared, and its user flash words); blank-check fails on
// the data, erase empties both flashes and blank-check then passes.
TEST_F(EndToEndTest, FlashCpldChainProgramsVerifiesAndErases)
{
    const DIZ_IVOICE* part = DIZ_IVOICE_INDEX::lookup_device("BRV36");
    ASSERT_NE(part, nullptr);
    const PGMIO_PCF_FILE_INFO* record = part->get_pcf_info()->get_pcf_file_info(part->get_pcf())->front();
    const std::uint64_t cfm_bits = record->get_device_bit_count(true);
    constexpr std::uint32_t ufm_bits = 8192, ufm_start = 0x0C00;
    const std::string pof = m_dir.file("brv36.pof");
    {
        PGMIO_BITFIELD image("Sampler", cfm_bits, false, 0, false, ufm_bits, true, record->get_n_options_bits());
        for (std::uint64_t i = 0; i < cfm_bits / 8; ++i) image.get_base_address()[i] = std::uint8_t(i * 7 + 1);
        image.get_base_address()[0] |= 0x07;  // the done and security bits unprogrammed
        for (std::uint32_t i = 0; i < ufm_bits / 8; ++i) image.get_unvm_base_address()[i] = std::uint8_t(i * 3 + 0x40);
        PGMIO_POFIO writer(part, "pof");
        ASSERT_TRUE(writer.write_pof(pof, &image, "BRV36", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0))
            << m_messages.dump();
    }
    const std::vector<std::uint8_t> bytes = image_of(pof);
    ASSERT_GE(bytes.size(), cfm_bits / 8);
    std::map<std::uint32_t, std::uint16_t> programmed;
    for (std::uint32_t w = 0; w < cfm_bits / 16; ++w)
        programmed[w] = std::uint16_t(bytes[2 * w] | bytes[2 * w + 1] << 8);
    programmed[0] = std::uint16_t(programmed[0] & ~0x0001u);
    for (std::uint32_t w = 0; w < ufm_bits / 16; ++w)
        programmed[ufm_start + w] = std::uint16_t(((w * 6 + 0x40) & 0xFF) | ((w * 6 + 3 + 0x40) & 0xFF) << 8);
    std::erase_if(programmed, [](const auto& kv) { return kv.second == 0xFFFF; });

    const PJI_HARDWARE hw = sim_hardware("flash_cpld.chain");
    PJI_SIM_FLASH_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_flash_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    cpld->words = {{0x0D10, 0x0F0F}};  // left by a run before
    const struct {
        std::string operation;
        int exit_code;
        std::map<std::uint32_t, std::uint16_t> holds;
    } runs[] = {
        {"PV;" + pof, 0, programmed},
        {"B;" + pof, 1, programmed},
        {"R;" + pof, 0, {}},
        {"B;" + pof, 0, {}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.operation);
        EXPECT_EQ(r.exit_code, run_jtag({r.operation})) << m_messages.dump();
        EXPECT_TRUE(cpld->words == r.holds);
        EXPECT_FALSE(cpld->isp);
        EXPECT_EQ(cpld->cut_short, 0u);
    }

    // Examined after program: the file holds the input's configuration flash
    // (the done and security bits read as unprogrammed, as the input has
    // them) and user flash, and a verify of the examined file passes.
    const std::string examined = m_dir.file("examined.pof");
    for (const std::string& operation : {"PV;" + pof, "E;" + examined + ";BRV36@1", "V;" + examined}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(0, run_jtag({operation})) << m_messages.dump();
    }
    const std::vector<std::uint8_t> input = data_of(pof, true);
    EXPECT_EQ(input.size(), cfm_bits / 8 + ufm_bits / 8);
    EXPECT_TRUE(data_of(examined, true) == input);

    // The file's SVF program and verify files, played on the chain's cable:
    // the flashes end as the programmer left them; one changed word fails
    // the verify.
    const std::string svf = m_dir.file("brv36.svf"), verify_svf = m_dir.file("brv36_verify.svf");
    ASSERT_EQ(0, convert(svf_args("p", pof, svf))) << m_messages.dump();
    ASSERT_EQ(0, convert(svf_args("v", pof, verify_svf))) << m_messages.dump();
    auto play = [&](const std::string& text) { return play_svf(hw.chain, text); };
    cpld->words = {{0x0D10, 0x0F0F}};
    EXPECT_TRUE(play(read(svf)));
    EXPECT_TRUE(cpld->words == programmed);
    EXPECT_FALSE(cpld->isp);
    EXPECT_EQ(cpld->cut_short, 0u);
    EXPECT_TRUE(play(read(verify_svf)));
    cpld->words[3] ^= 0x0100;
    EXPECT_FALSE(play(read(verify_svf)));
}

// The flash CPLD keeps its flash across processes: one run programs the
// sample file; the chain is then loaded afresh from the same state folder,
// as the next brenmor_program process does, where verify passes and the
// examined file holds the input's data (the done and security bits, which
// program itself sets, left out); the device holds the done bit.
TEST_F(EndToEndTest, FlashCpldKeepsItsFlashForTheNextRun)
{
    const std::string chain = chain_with_state("flash_cpld.chain", m_dir.file("state"));
    ASSERT_FALSE(chain.empty());
    const std::string pof = sample("brv36.pof"), examined = m_dir.file("examined.pof");
    auto process = [&](const std::vector<std::string>& operations) {
        pji_sim_reset();  // what the process before held in memory goes
        load(chain);
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        for (const std::string& operation : operations) {
            SCOPED_TRACE(operation);
            EXPECT_EQ(0, run_jtag({operation})) << m_messages.dump();
        }
    };
    process({"P;" + pof});
    process({"V;" + pof, "E;" + examined + ";BRV36@1"});
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_SIM_FLASH_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_flash_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    EXPECT_TRUE(cpld->done());
    EXPECT_FALSE(cpld->secured());
    auto flashes = [](const std::string& path) {
        std::vector<std::uint8_t> bytes = data_of(path, true);
        if (!bytes.empty()) bytes[0] |= 0x07;  // the done, security and test-security bits
        return bytes;
    };
    const std::vector<std::uint8_t> input = flashes(pof);
    ASSERT_GT(input.size(), 1024u);
    EXPECT_TRUE(std::any_of(input.begin() + 1, input.end(), [](std::uint8_t b) { return b != 0xFF; }));
    EXPECT_TRUE(flashes(examined) == input);
}

// Flash CPLDs whose IDCODE another family's device shares (TEVV20 with
// BRV20, BRV64 with the KRDE64 controller) are detected as that device, yet
// an examine naming them reads their flashes into the file, which verifies.
TEST_F(EndToEndTest, FlashCpldSharingItsIdcodeIsExaminedByItsName)
{
    for (const std::string device : {"TEVV20", "BRV64"}) {
        SCOPED_TRACE(device);
        const std::string pof = sample(device == "BRV64" ? "brv64.pof" : "tevv20.pof");
        const std::string examined = m_dir.file(device + "_examined.pof");
        sim_hardware_of("cable USB-Fennick USB-0\ndevice " + device + "\n");
        for (const std::string& operation : {"PV;" + pof, "E;" + examined + ";" + device, "V;" + examined}) {
            SCOPED_TRACE(operation);
            EXPECT_EQ(0, run_jtag({operation})) << m_messages.dump();
        }
        EXPECT_TRUE(data_of(examined, true) == data_of(pof, true));
    }
}

// Chain description entries that ask for an operation on the device's
// design but name no file (no File, File(""), a folder with File("")) are
// refused before the chain is opened, naming the device's number, and the
// device keeps its data; on the KRD2 chain the first device, which has its
// file, is not touched either. Blank check and erase need no file and run.
TEST_F(EndToEndTest, ChainDescriptionEntryWithoutTheFileItsOperationNeedsIsRefused)
{
    const std::string pof = m_dir.file("orb140_krd2p20.pof");
    ASSERT_EQ(0, convert({"-c", "-d", "KRD2P20", sample("orb140.sof"), pof})) << m_messages.dump();
    auto entry = [](const std::string& device, const std::string& file, unsigned mask) {
        return "P ActionCode(Cfg) Device PartName(" + device + ") " + file + " MfrSpec(OpMask(" + std::to_string(mask) +
               "));\n";
    };
    const std::string folder = "Path(\"" + m_dir.path() + "/\") File(\"\")";
    const struct {
        const char* name;
        const char* chain;
        std::string entries;
        int exit_code;
        int refused_device;  // the device number named by the refusal, 0 when the run goes on
    } rows[] = {
        {"program", "flash_cpld.chain", entry("BRV36", "", 1), 1, 1},
        {"program and verify with an empty file", "flash_cpld.chain", entry("BRV36", "File(\"\")", 3), 1, 1},
        {"program a folder", "flash_cpld.chain", entry("BRV36", folder, 1), 1, 1},
        {"verify", "flash_cpld.chain", entry("BRV36", "", 2), 1, 1},
        {"examine", "flash_cpld.chain", entry("BRV36", "", 8), 1, 1},
        {"second device", "krd2.chain", entry("KRD2P20", "File(\"" + pof + "\")", 3) + entry("KRD2P20", "", 1), 1, 2},
        {"blank check", "flash_cpld.chain", entry("BRV36", "", 4), 1, 0},  // fails on the data: it ran
        {"erase", "flash_cpld.chain", entry("BRV36", "", 0x80), 0, 0},
        {"erase and blank check", "flash_cpld.chain", entry("BRV36", "", 0x84), 0, 0},
    };
    const std::map<std::uint32_t, std::uint16_t> data = {{0x0000, 0x1234}, {0x0D10, 0x0F0F}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pji_sim_reset();
        const PJI_HARDWARE hw = sim_hardware(row.chain);
        PJI_SIM_FLASH_CPLD* cpld = nullptr;
        const bool is_cpld = pji_sim_flash_cpld(hw.chain, 0, &cpld) == PJI_NO_ERROR;
        if (is_cpld) cpld->words = data;
        const std::string cdf =
            m_dir.write("entry.cdf", "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n" + row.entries +
                                         "ChainEnd;\n\nPembryBegin;\n\tChainType(JTAG);\nPembryEnd;\n");
        pji_sim_clear_call_log();
        pji_sim_enable_call_log(true);
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        EXPECT_EQ(row.exit_code, run({"-c", "USB-Fennick", cdf})) << m_messages.dump();
        pji_sim_enable_call_log(false);
        bool opened = false;
        for (const std::string& call : pji_sim_call_log()) opened = opened || call.rfind("pji_open", 0) == 0;
        if (row.refused_device != 0) {
            EXPECT_EQ("No programming file specified for device number " + std::to_string(row.refused_device) +
                          ". Specify a legal programming file name.",
                      text_of(213015))
                << m_messages.dump();
            EXPECT_FALSE(posted(209011)) << m_messages.dump();
            EXPECT_FALSE(opened);
            if (is_cpld) EXPECT_TRUE(cpld->words == data);
        } else {
            EXPECT_FALSE(posted(213015)) << m_messages.dump();
            EXPECT_TRUE(opened);
            if (is_cpld && row.exit_code == 0) EXPECT_TRUE(cpld->words.empty());
        }
    }
}

// The CPLDs and flash-based FPGAs whose simulated devices take their
// silicon IDs and programming instructions from their records: each sample
// programs and verifies on a chain of the device alone, and the device shows
// the silicon ID its records give; a flash CPLD takes its sample again over
// an earlier design's words in both its flashes.
TEST_F(EndToEndTest, SamplesOfTheRecordsProgramTheirDevices)
{
    const struct {
        const char* device;
        const char* siid;  // the silicon ID the run shows ("": none shown)
    } cases[] = {
        {"BRV12", "PEMBRY00-54"}, {"BRV20", "PEMBRY04-0"}, {"BRV20E", "PEMBRY07-0"}, {"TEVV20", "PEMBRY10-120"},
        {"TEVV620", "PEMBRY62-98"}, {"TEV3A36", ""},       {"TEV7B72", ""},          {"TEV7A18", ""},
        {"KLDF12", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::string low = c.device;
        for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        pji_sim_reset();
        load("cable USB-Fennick USB-0 state=" + m_dir.file(low) + "\ndevice " + c.device + "\n");
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        EXPECT_EQ(0, run_jtag({"PV;" + sample(low + ".pof")})) << m_messages.dump();
        if (*c.siid != 0)
            EXPECT_NE(m_messages.dump().find(std::string("silicon ID is ") + c.siid), std::string::npos)
                << m_messages.dump();
        PJI_HARDWARE hw{};
        PJI_SIM_FLASH_CPLD* cpld = nullptr;
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        if (pji_sim_flash_cpld(hw.chain, 0, &cpld) != PJI_NO_ERROR) continue;
        const auto programmed = cpld->words;
        for (std::uint32_t a = 0; a < cpld->ufm_start + cpld->ufm_words; ++a)
            cpld->words[a] = std::uint16_t(a * 0x9E37);
        EXPECT_EQ(0, run_jtag({"P;" + sample(low + ".pof")})) << m_messages.dump();
        EXPECT_TRUE(cpld->words == programmed);
    }
}

// The one-time-programmable PROMs in the socket of data/sim/krd1_socket.chain
// (KRD1P24, and KRD1P48 in its place with a file converted for it) keep
// their words in the state folder: a later process verifies them, and a
// blank check then fails.
TEST_F(EndToEndTest, SocketPromKeepsItsWordsForTheNextRun)
{
    const struct {
        const char* device;
        const char* prom;  // the cable's words for the PROM in the socket
    } rows[] = {{"KRD1P24", "prom=4096"}, {"KRD1P48", "prom=8192 prom_id=KRD1-P48"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        const std::string state = m_dir.file(std::string("state_") + row.device);
        std::string chain = chain_with_state("krd1_socket.chain", state);
        ASSERT_FALSE(chain.empty());
        const size_t at = chain.find("prom=4096");
        ASSERT_NE(at, std::string::npos);
        chain.replace(at, 9, row.prom);
        std::string pof = sample("krd1p24.pof");
        if (row.device != std::string("KRD1P24")) {
            pof = m_dir.file(std::string(row.device) + ".pof");
            ASSERT_EQ(0, convert({"-c", "-m", "PS", "-d", row.device, sample("orb140.sof"), pof})) << m_messages.dump();
        }
        auto process = [&](const std::string& operation) {
            SCOPED_TRACE(operation);
            pji_sim_reset();  // what the process before held in memory goes
            load(chain);
            pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
            m_messages.clear();
            BPGM_FRAMEWORK::reset_instance();
            return run({"-c", "USB-Fennick", "-m", "SD", "-o", operation + ";" + pof});
        };
        EXPECT_EQ(0, process("PV")) << m_messages.dump();
        EXPECT_EQ(0, process("V")) << m_messages.dump();
        EXPECT_NE(0, process("B"));
        EXPECT_NE(m_messages.dump().find("Blank-Check failed on device 1"), std::string::npos) << m_messages.dump();
    }
}

// SVF files of SRAM object files of another family, played on a chain of
// its FPGA alone: the FPGA ends configured with the bitstream that the
// programmer sends for the file itself.
TEST_F(EndToEndTest, SvfOfOtherSramSamplesConfiguresAsTheProgrammerDoes)
{
    const struct {
        const char* device;
        const char* file;
    } rows[] = {{"TMB52", "tmb52.sof"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string chain = std::string("cable USB-Fennick USB-0\ndevice ") + row.device + "\n";
        pji_sim_reset();
        load(chain);
        ASSERT_EQ(0, run_jtag({"P;" + sample(row.file)})) << m_messages.dump();
        const CONFIGURATION programmed = configuration_of(0);
        ASSERT_TRUE(programmed.conf_done);
        const std::string svf = m_dir.file(std::string(row.file) + ".svf");
        ASSERT_EQ(0, convert(svf_args("p", sample(row.file), svf)))
            << m_messages.dump();
        pji_sim_reset();
        PGM_TEST::SVF_CABLE_BACKEND cable(chain);
        ASSERT_TRUE(cable.ok());
        PGM_TEST::SVF_PLAYER player(cable);
        ASSERT_TRUE(player.play(read(svf))) << player.error();
        const CONFIGURATION played = configuration_of(0);
        EXPECT_TRUE(played.conf_done);
        EXPECT_TRUE(same_bitstream(played, programmed));
    }
}

// sdm.chain: one run configures the device-manager FPGA GLM196 through its
// mailbox (the unified engine) and the SRAM FPGA ORB140 through the JTAG
// SRAM configuration, whichever operation comes first, from the command line
// or from a chain description; the SRAM configuration names ORB140 alone.
// The byte code and the STAPL text of the chain description do the same.
TEST_F(EndToEndTest, DeviceManagerFpgaAndSramFpgaConfigureInOneRun)
{
    const std::string glm196 = "P;" + sample("glm196.sof") + "@1", orb140 = "P;" + sample("orb140.sof") + "@2";
    auto entry = [](const char* device, const char* file) {
        return std::string("P ActionCode(Cfg) Device PartName(") + device + ") Path(\"" + PGM_SAMPLE_DIR +
               "/\") File(\"" + file + "\") MfrSpec(OpMask(1));\n";
    };
    const std::string cdf =
        m_dir.write("sdm.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n" + entry("GLM196", "glm196.sof") +
                                   entry("ORB140", "orb140.sof") +
                                   "ChainEnd;\n\nPembryBegin;\n\tChainType(JTAG);\nPembryEnd;\n");
    const std::string jbc = m_dir.file("sdm.jbc"), jam = m_dir.file("sdm.jam");
    ASSERT_EQ(0, convert({"-c", cdf, jbc})) << m_messages.dump();
    ASSERT_EQ(0, convert({"-c", cdf, jam})) << m_messages.dump();
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool programmer;  // the programmer's own configuration (not a file's play)
    } rows[] = {
        {"device manager first", {"-m", "JTAG", "-o", glm196, "-o", orb140}, true},
        {"SRAM FPGA first", {"-m", "JTAG", "-o", orb140, "-o", glm196}, true},
        {"chain description", {cdf}, true},
        {"byte code", {"-m", "JTAG", "-o", "P;" + jbc}, false},
        {"STAPL text", {"-m", "JTAG", "-o", "P;" + jam}, false},
    };
    CONFIGURATION programmed;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pji_sim_reset();
        const PJI_HARDWARE hw = sim_hardware("sdm.chain");
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        std::vector<std::string> args = {"-c", "USB-Fennick"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(0, run(args)) << m_messages.dump();
        SDM_SIM_STATE* manager = nullptr;
        ASSERT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, 0, &manager));
        EXPECT_TRUE(manager->configured);
        EXPECT_EQ(1u, manager->configurations);
        const CONFIGURATION fpga = configuration_of(1);
        EXPECT_TRUE(fpga.conf_done);
        if (programmed.data.empty()) programmed = fpga;
        EXPECT_TRUE(same_bitstream(fpga, programmed));
        if (row.programmer) EXPECT_EQ("Configuring device index 2", text_of(209016)) << m_messages.dump();
        EXPECT_FALSE(posted(209014)) << m_messages.dump();
    }
}

// The raw binary file the converter writes for a device-manager FPGA reads
// back and configures the device with the same data as its design file:
// GLM196 on sdm.chain and SKL94 on the key chain.
TEST_F(EndToEndTest, DeviceManagerRawBinaryConfiguresLikeItsDesignFile)
{
    const struct {
        const char* sample;
        const char* chain;
        unsigned device;  // position on the chain
    } rows[] = {{"glm196", "sdm.chain", 1}, {"skl94", "keys.chain", 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sample);
        const std::string sof = sample(std::string(r.sample) + ".sof"),
                          rbf = m_dir.file(std::string(r.sample) + ".rbf");
        m_messages.clear();
        ASSERT_EQ(0, convert({"-c", sof, rbf})) << m_messages.dump();
        std::vector<std::uint32_t> configured;
        for (const std::string& file : {sof, rbf}) {
            SCOPED_TRACE(file);
            pji_sim_reset();
            const PJI_HARDWARE hw = sim_hardware_of(chain_with_state(r.chain, m_dir.file("state")));
            EXPECT_EQ(0, run_jtag({"P;" + file + "@" + std::to_string(r.device)})) << m_messages.dump();
            SDM_SIM_STATE* manager = nullptr;
            ASSERT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, r.device - 1, &manager));
            EXPECT_TRUE(manager->configured);
            EXPECT_EQ(1u, manager->configurations);
            ASSERT_FALSE(manager->config_data.empty());
            if (configured.empty()) configured = manager->config_data;
            EXPECT_EQ(manager->config_data, configured);
        }
    }
}

// A chain description whose device-manager FPGA programs a fuse file with
// security options (GLM196 on sdm.chain, SKL94 with the user CRC on the key
// chain): its byte code and STAPL text, played, leave the fuse banks as the
// programmer's run of the description does.
TEST_F(EndToEndTest, FuseFileOfAChainDescriptionBlowsTheSameFusesWhenPlayed)
{
    const struct {
        const char* chain;
        std::vector<std::string> devices;
        unsigned position;  // of the fuse file's device on the chain (0-based)
        const char* fuse;
        std::uint32_t bank, row, word;  // a row the fuse file blows
    } rows[] = {
        {"sdm.chain", {"GLM196", "ORB140"}, 0, "dis_jtag = Blown\nfw_cosign = Blown\n", 5, 8, 0xF000000F},
        {"keys.chain",
         {"MRV14", "HLW118", "SKL94", "OLV74", "BRM38", "TMB52"},
         2,
         "dis_puf_enroll = Blown\nuser_crc = Blown\nboot_select = 0x1\n",
         1,
         17,
         0x400FF000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.chain);
        const std::string fuse = m_dir.write("f.fuse", r.fuse);
        const std::string cdf = security_cdf("f.cdf", r.devices, r.position, "FusePath(\"" + fuse + "\") FuseOpMask(1)",
                                             "\nPembryBegin;\n\tChainType(JTAG);\nPembryEnd;\n");
        std::map<std::uint32_t, std::vector<std::uint32_t>> programmed;
        play_description_and_files(r.chain, r.position, cdf, "f",
                                   [&](const std::string& played, const SDM_SIM_STATE& manager) {
                                       if (played == cdf) {
                                           ASSERT_GT(manager.fuse_banks.at(r.bank).size(), r.row);
                                           EXPECT_EQ(r.word, manager.fuse_banks.at(r.bank)[r.row]);
                                           programmed = manager.fuse_banks;
                                       }
                                       EXPECT_EQ(programmed, manager.fuse_banks);
                                   });
    }
    // An SVF file cannot carry the fuse file's work: beside another device's
    // programming file it is refused by name, not written without the fuses.
    const std::string fuse = m_dir.write("f.fuse", "dis_jtag = Blown\n");
    const std::string cdf =
        m_dir.write("svf.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                               "P ActionCode(Ign) Device PartName(GLM196) MfrSpec(OpMask(0) FusePath(\"" +
                                   fuse + "\") FuseOpMask(1));\nP ActionCode(Cfg) Device PartName(ORB140) Path(\"" +
                                   std::string(PGM_SAMPLE_DIR) +
                                   "/\") File(\"orb140.sof\") MfrSpec(OpMask(1));\nChainEnd;\n");
    const std::string svf = m_dir.file("f.svf");
    m_messages.clear();
    EXPECT_EQ(1, convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", cdf, svf})) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("generation for the target device GLM196 is not supported"), std::string::npos)
        << m_messages.dump();
    EXPECT_FALSE(std::filesystem::exists(svf));
}

// A chain description whose device-manager FPGA programs an owner root-key
// file or a compact certificate (GLM196 on sdm.chain, SKL94 on the key
// chain): its byte code and STAPL text, played, write the file's key data
// into the key fuse bank as the programmer's run of the description does.
TEST_F(EndToEndTest, KeyFilesOfAChainDescriptionProgramTheSameKeyWhenPlayed)
{
    ASSERT_TRUE(PGM_TEST::make_signing_keys(m_dir, "root")) << "the openssl program is needed";
    std::string root_key = "BKY1" + std::string("\x30\0\0\0", 4);
    for (int i = 0; i < 0x30; ++i) root_key += char(0xA1 + 7 * i);
    PGM_COMPACT_CERT::INFO kill;
    kill.type = 8;
    kill.subtype = 25;
    kill.owner_bky_file = m_dir.file("root.bky");
    kill.signing_pem_file = m_dir.file("root.pem");
    kill.signing_bky_file = m_dir.file("root.bky");
    ASSERT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file("kill.ccert"), &kill, nullptr))
        << m_messages.dump();
    const std::string certificate = read(m_dir.file("kill.ccert"));
    // An AES root-key certificate carries the key of its .bek file.
    PGM_COMPACT_CERT::INFO aes = kill;
    aes.type = 2;
    aes.subtype = 7;
    aes.bek_file = m_dir.file("k.bek");
    aes.password = "pw";
    const uint8_t salt[16] = {4};
    ASSERT_TRUE(BITASM_MGR::write_bek_file(aes.bek_file, "pw", std::vector<uint8_t>(32, 0x5A), salt));
    ASSERT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file("aes.ccert"), &aes, nullptr))
        << m_messages.dump();
    const std::string aes_certificate = read(m_dir.file("aes.ccert"));
    const std::vector<std::string> key_chain = {"MRV14", "HLW118", "SKL94", "OLV74", "BRM38", "TMB52"};
    const struct {
        const char* chain;
        std::vector<std::string> devices;
        unsigned position;  // of the key file's device on the chain (0-based)
        std::string file;   // the key file's name
        std::string bytes;  // its content
        std::string key;    // the bytes the key fuse bank takes
        bool secret;        // the files are owner-only: they carry an AES key
    } rows[] = {
        {"sdm.chain", {"GLM196", "ORB140"}, 0, "k.bky", root_key, root_key.substr(8), false},
        {"keys.chain", key_chain, 2, "k.bky", root_key, root_key.substr(8), false},
        {"sdm.chain", {"GLM196", "ORB140"}, 0, "kill.ccert", certificate, certificate, false},
        {"sdm.chain", {"GLM196", "ORB140"}, 0, "aes.ccert", aes_certificate, aes_certificate, true},
    };
    const mode_t old_mask = ::umask(022);
    struct RESTORE {
        mode_t mask;
        ~RESTORE() { ::umask(mask); }
    } restore{old_mask};
    constexpr std::uint32_t key_bank = 0x10;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.chain) + " " + r.file);
        const std::string key_file = m_dir.write(r.file, r.bytes);
        std::vector<std::uint32_t> key_rows((r.key.size() + 3) / 4, 0);
        for (size_t i = 0; i < r.key.size(); ++i)
            key_rows[i / 4] |= std::uint32_t(std::uint8_t(r.key[i])) << (8 * (i % 4));
        const std::string cdf =
            security_cdf("k.cdf", r.devices, r.position, "FusePath(\"" + key_file + "\") FuseOpMask(1)");
        std::map<std::uint32_t, std::vector<std::uint32_t>> programmed;
        play_description_and_files(r.chain, r.position, cdf, "k",
                                   [&](const std::string& played, const SDM_SIM_STATE& manager) {
                                       if (played != cdf) {
                                           struct stat st {};
                                           ASSERT_EQ(0, ::stat(played.c_str(), &st));
                                           EXPECT_EQ(r.secret ? 0600u : 0644u, st.st_mode & 0777u);
                                       } else {
                                           EXPECT_EQ(key_rows, manager.fuse_banks.at(key_bank));
                                           programmed = manager.fuse_banks;
                                       }
                                       EXPECT_EQ(programmed, manager.fuse_banks);
                                       EXPECT_TRUE(manager.service_root_key.empty());
                                   });
    }
}

// The word-line CPLD chain: its silicon ID is read from the ROM cells of
// word line 1, a run programs and verifies the sample file, blank-check
// fails on the data, a verify finds one changed cell, erase empties the
// array and blank-check then passes.
TEST_F(EndToEndTest, WordLineCpldChainProgramsVerifiesAndErases)
{
    const PJI_HARDWARE hw = sim_hardware("tx7ae.chain");
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    cpld->memory.clear();
    const std::string pof = sample("tev7ae48.pof");
    const struct {
        std::string operation;
        bool flip;  // one programmed cell of the first programmed word line reads erased
        int exit_code;
        bool holds_data;
    } runs[] = {
        {"B;" + pof, false, 0, false}, {"PV;" + pof, false, 0, true}, {"B;" + pof, false, 1, true},
        {"V;" + pof, true, 1, true},   {"PV;" + pof, false, 0, true}, {"R;" + pof, false, 0, false},
        {"B;" + pof, false, 0, false},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.operation);
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        // The word lines holding programmed (0) cells.
        auto programmed = [&] {
            std::vector<int> wls;
            for (const auto& [wl, bits] : cpld->memory)
                if (std::find(bits.begin(), bits.end(), false) != bits.end()) wls.push_back(wl);
            return wls;
        };
        if (r.flip) {
            ASSERT_FALSE(programmed().empty());
            std::vector<bool>& wl = cpld->image(programmed().front());
            *std::find(wl.begin(), wl.end(), false) = true;
        }
        EXPECT_EQ(r.exit_code, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", r.operation})) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find("Device 1 silicon ID is TEV7AE48 (25)"), std::string::npos) << m_messages.dump();
        EXPECT_EQ(r.holds_data, !programmed().empty());
        EXPECT_EQ(cpld->cut_short, 0);
    }

    // Examined after program: the file holds the sample's bits where the
    // record's JEDEC map places design cells (word lines 2 and up; word lines
    // 0 and 1 hold the done column, the silicon ID and the security bits,
    // which the device sets itself), and a verify of the examined file passes.
    auto again = [&](const std::string& operation) {
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        return run({"-c", "USB-Fennick", "-m", "JTAG", "-o", operation});
    };
    ASSERT_EQ(0, again("P;" + pof)) << m_messages.dump();
    const std::string examined = m_dir.file("examined.pof");
    ASSERT_EQ(0, again("E;" + examined + ";TEV7AE48@1")) << m_messages.dump();
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_path(FIO_PATH(pof));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false,
                                                        false, false));
    ASSERT_TRUE(element.get_pcf_info() && element.get_pcf_info()->get_tree());
    const std::vector<std::uint8_t> in = image_of(pof), out = image_of(examined);
    ASSERT_EQ(in.size(), out.size());
    std::uint32_t bit = 0, compared = 0;
    for (const PGMIO_PCF_JEDEC* run : *element.get_pcf_info()->get_tree()->front()->get_jedec_list()) {
        ASSERT_NE(run->get_flags(), 6u);  // one bit a row (no packed words in this record)
        for (std::uint32_t row = 0; row < run->get_n_rows(); ++row, ++bit) {
            ASSERT_LT(bit / 8, in.size());
            if (run->get_col() < 2) continue;
            ++compared;
            EXPECT_EQ((in[bit / 8] >> (bit % 8)) & 1u, (out[bit / 8] >> (bit % 8)) & 1u) << bit;
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(0, again("V;" + examined)) << m_messages.dump();
}

// The byte code that brenmor_convert writes for the family-43 sample: its
// PROGRAM action (which reads the array back) leaves the whole array (word
// lines 0 and 1 too; above 2 each is written only when the program
// instruction is loaded again) as a programmer run of the same file left
// it, and its VERIFY action fails on one changed cell; a gap in its word
// lines is bridged by a selection.
TEST_F(EndToEndTest, WordLineCpldByteCodeProgramsAsTheProgrammerDoes)
{
    const PJI_HARDWARE hw = sim_hardware("tx7ae.chain");
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    const std::string pof = sample("tev7ae48.pof"), jbc = m_dir.file("tev7ae48.jbc");
    ASSERT_EQ(0, convert({"-c", pof, jbc})) << m_messages.dump();
    auto design = [&] { return programmed_word_lines(*cpld); };
    auto program = [&](const std::string& operation) {
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        return run({"-c", "USB-Fennick", "-m", "JTAG", "-o", operation});
    };
    cpld->memory.clear();
    ASSERT_EQ(0, program("P;" + pof)) << m_messages.dump();
    const std::map<int, std::vector<bool>> by_programmer = design();
    EXPECT_GT(by_programmer.size(), 2u);
    cpld->memory.clear();
    EXPECT_EQ(0, program("P;" + jbc)) << m_messages.dump();
    EXPECT_TRUE(design() == by_programmer);
    EXPECT_EQ(cpld->cut_short, 0);
    {
        // The REV0 sequence (instruction 18 before each WL's data) too.
        PGM_TEST::SettingOverride rev0("SVF_TX7AE_USE_REV0_PROG_ALG", "on");
        const std::string rev0_jbc = m_dir.file("rev0.jbc");
        ASSERT_EQ(0, convert({"-c", pof, rev0_jbc})) << m_messages.dump();
        cpld->memory.clear();
        EXPECT_EQ(0, program("P;" + rev0_jbc)) << m_messages.dump();
        EXPECT_TRUE(design() == by_programmer);
        EXPECT_EQ(cpld->cut_short, 0);
    }
    std::vector<bool>& wl = cpld->image(by_programmer.rbegin()->first);
    *std::find(wl.begin(), wl.end(), false) = true;
    EXPECT_NE(0, program("V;" + jbc));

    // A file whose word lines leave a gap (its records of word lines 9-11
    // moved to 10-12): the word line after the gap is selected, its data and
    // read-back go to the data register, not the select register, and it is
    // selected again after its data scan (which moves the device on).
    const std::string jam = m_dir.file("tev7ae48.jam");
    ASSERT_EQ(0, convert({"-c", pof, jam})) << m_messages.dump();
    std::string text = read(jam);
    const std::string list = "AE_COLUMN[12] = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11;";
    ASSERT_NE(text.find(list), std::string::npos);
    text.replace(text.find(list), list.size(), "AE_COLUMN[12] = 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12;");
    std::vector<std::uint8_t> code;
    std::string report;
    ASSERT_EQ(0, jbc2_compile_text(text, jam, true, &code, &report)) << report;
    const std::string gap = m_dir.write("gap.jbc", std::string(code.begin(), code.end()));
    std::map<int, std::vector<bool>> moved;
    for (const auto& [w, bits] : by_programmer) moved[w > 8 ? w + 1 : w] = bits;
    cpld->memory.clear();
    EXPECT_EQ(0, program("P;" + gap)) << m_messages.dump();
    EXPECT_TRUE(design() == moved);
}

// The SVF program and verify files that brenmor_convert writes for the
// word-line CPLD samples (families 43 and 41, and family 44 with its full
// sequence on every word line), played by the test player on their simulated chains:
// the program file leaves the whole array as a programmer run of the same
// file left it (word lines 0 and 1, and above word line 2 too, where the
// program instruction must follow each word line's data), and the verify
// file fails on one changed cell.
TEST_F(EndToEndTest, WordLineCpldSvfProgramsAsTheProgrammerDoes)
{
    const struct {
        const char* chain;  // a file of data/sim, or the chain's text
        const char* file;
        bool rev0;          // a family whose files may take the REV0 sequence
    } rows[] = {{"tx7ae.chain", "tev7ae48.pof", true},
                {"cable USB-Fennick USB-0\ndevice TEV3A36\n", "tev3a36.pof", true},
                {"tx7b_clamp.chain", "tev7b36.pof", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string chain = row.chain;
        const PJI_HARDWARE hw = chain.find('\n') != std::string::npos ? sim_hardware_of(chain) : sim_hardware(chain);
        PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
        ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
        auto design = [&] { return programmed_word_lines(*cpld); };
        const std::string pof = sample(row.file), svf = m_dir.file(std::string(row.file) + ".svf"),
                          verify_svf = m_dir.file(std::string(row.file) + "_verify.svf");
        cpld->memory.clear();
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        ASSERT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + pof})) << m_messages.dump();
        const std::map<int, std::vector<bool>> by_programmer = design();
        ASSERT_FALSE(by_programmer.empty());
        ASSERT_GT(by_programmer.rbegin()->first, 3);
        ASSERT_EQ(0, convert(svf_args("p", pof, svf))) << m_messages.dump();
        ASSERT_EQ(0, convert(svf_args("v", pof, verify_svf))) << m_messages.dump();
        cpld->memory.clear();
        cpld->cut_short = 0;
        EXPECT_TRUE(play_svf(hw.chain, read(svf)));
        EXPECT_TRUE(design() == by_programmer);
        EXPECT_EQ(cpld->cut_short, 0);
        EXPECT_TRUE(play_svf(hw.chain, read(verify_svf)));
        std::vector<bool>& wl = cpld->image(by_programmer.rbegin()->first);
        *std::find(wl.begin(), wl.end(), false) = true;
        EXPECT_FALSE(play_svf(hw.chain, read(verify_svf)));
        // The REV0 sequence (instruction 18 before each WL's data, no second
        // selection; family 44 programs in the per-WL sequence instead) leaves
        // the same array.
        if (!row.rev0) continue;
        PGM_TEST::SettingOverride rev0("SVF_TX7AE_USE_REV0_PROG_ALG", "on");
        const std::string rev0_svf = m_dir.file("rev0.svf");
        ASSERT_EQ(0, convert(svf_args("p", pof, rev0_svf))) << m_messages.dump();
        cpld->memory.clear();
        cpld->cut_short = 0;
        EXPECT_TRUE(play_svf(hw.chain, read(rev0_svf)));
        EXPECT_TRUE(design() == by_programmer);
        EXPECT_EQ(cpld->cut_short, 0);
    }
}

// A family-44 word-line CPLD with pins to hold (tx7b_clamp.chain, its
// pin states in an I/O pin-state file of the chain description): the byte
// code that brenmor_convert writes preloads the boundary-scan register with
// the file's levels and enters programming mode clamped, so every erase and
// program pulse ends with the pins held; it leaves the whole array
// as the programmer's own run left it.
TEST_F(EndToEndTest, ClampedTx7aeByteCodeHoldsItsPins)
{
    const std::string pof = sample("tev7b36.pof"), jbc = m_dir.file("tev7b36.jbc");
    const std::string ips = m_dir.write("tev7b36.ips",
                                        "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n"
                                        "<ips version=\"2.0\" default_value=\"Z\">\n\t<device name=\"TEV7B36\"/>\n"
                                        "\t<bsr_cell pin_name=\"IO1\" value=\"1\" locked=\"0\"/>\n"
                                        "\t<bsr_cell pin_name=\"IO2\" value=\"0\" locked=\"0\"/>\n"
                                        "\t<bsr_cell pin_name=\"IO4\" value=\"1\" locked=\"0\"/>\n</ips>\n");
    const std::string cdf = m_dir.write("clamp.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                                                     "P ActionCode(Cfg) Device PartName(TEV7B36) Path(\"" +
                                                         std::string(PGM_SAMPLE_DIR) +
                                                         "/\") File(\"tev7b36.pof\") MfrSpec(OpMask(1) IPSPath(\"" +
                                                         ips + "\"));\nChainEnd;\n");
    ASSERT_EQ(0, convert({"-c", cdf, jbc})) << m_messages.dump();
    // The register the file's levels make (input, output-enable and output bits per cell).
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_path(FIO_PATH(pof));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false,
                                                        false, false));
    ASSERT_TRUE(element.read_ips_file(FIO_PATH(ips)));
    const PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    ASSERT_TRUE(bsr->use_isp_clamp());
    PGM_BIT_ARRAY levels(3 * bsr->n_bsr_cells(), 0);
    bsr->make_bsr_vector(levels, true);
    std::vector<bool> expected;
    for (unsigned i = 0; i < levels.n_bits(); ++i) expected.push_back((levels.data()[i / 8] >> (i % 8)) & 1u);

    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/tx7b_clamp.chain"));
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());  // the waits pass at once
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    cpld->memory.clear();
    ASSERT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + pof})) << m_messages.dump();
    // The whole array, word lines 0 and 1 included.
    auto design = [&] { return programmed_word_lines(*cpld); };
    const std::map<int, std::vector<bool>> by_programmer = design();
    EXPECT_GT(by_programmer.size(), 1u);
    cpld->memory.clear();
    cpld->held_pulses = cpld->pulses = cpld->erases = 0;
    m_messages.clear();
    BPGM_FRAMEWORK::reset_instance();
    ASSERT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + jbc})) << m_messages.dump();
    EXPECT_TRUE(design() == by_programmer);
    EXPECT_EQ(cpld->clamp, expected);
    EXPECT_GT(cpld->pulses, 2);
    EXPECT_EQ(cpld->held_pulses, cpld->pulses + cpld->erases);
    EXPECT_EQ(cpld->cut_short, 0);
}

// The TX7S word-line CPLD over JTAG (tx7s.chain; its family offers program,
// verify, blank-check and secure; its byte-code runs take seconds, so blank
// check and failing verifies are left to the engine's byte-code tests): the
// sample file programs and verifies; the byte code that brenmor_convert
// writes for the file leaves the erased device as the programmer's own run
// did (its PROGRAM action verifies too). In a socket the file leaves the
// same array.
TEST_F(EndToEndTest, Tx7sChainOverJtagAndItsByteCodeAndInASocket)
{
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/tx7s.chain"));
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());  // the waits pass at once
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    cpld->memory.clear();
    const std::string pof = sample("tev7s88.pof"), jbc = m_dir.file("tev7s88.jbc");
    ASSERT_EQ(0, convert({"-c", pof, jbc})) << m_messages.dump();
    // The word lines holding programmed (0) cells, with their cells.
    auto programmed = [&] {
        std::map<int, std::vector<bool>> wls;
        for (const auto& [wl, bits] : cpld->memory)
            if (std::find(bits.begin(), bits.end(), false) != bits.end()) wls[wl] = bits;
        return wls;
    };
    std::map<int, std::vector<bool>> by_programmer;
    const struct {
        std::string operation;
        bool clear;  // the device starts erased
        int exit_code;
    } runs[] = {{"PV;" + pof, false, 0}, {"P;" + jbc, true, 0}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.operation);
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        if (r.clear) cpld->memory.clear();
        EXPECT_EQ(r.exit_code, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", r.operation})) << m_messages.dump();
        EXPECT_EQ(cpld->cut_short, 0);
        if (r.operation[0] == 'P' && r.operation[1] == 'V') by_programmer = programmed();
    }
    EXPECT_GT(by_programmer.size(), 2u);
    EXPECT_TRUE(programmed() == by_programmer);

    // The same device in socket adapter 140 (tx7s_socket.chain), mode SD:
    // blank-check passes on it erased (row 0's silicon ID answers only the
    // identification), program and verify leave the rows the JTAG runs left
    // (row form: LAB bit j of word k), a verify of one changed cell fails.
    pji_sim_reset();
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/tx7s_socket.chain"));
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_SIM_SOCKET_CPLD* socket = nullptr;
    ASSERT_EQ(pji_sim_socket_cpld(hw.chain, &socket), PJI_NO_ERROR);
    auto socket_rows = [&] {
        std::map<int, std::vector<bool>> wls;
        for (std::size_t r = 0; r < socket->rows.size(); ++r) {
            std::vector<bool> bits(320, true);
            for (std::uint32_t k = 0; k < 80; ++k)
                for (std::uint32_t j = 0; j < 4; ++j) bits[4 * k + j] = (socket->rows[r][k] >> j) & 1u;
            if (std::find(bits.begin(), bits.end(), false) != bits.end()) wls[int(r)] = bits;
        }
        return wls;
    };
    const struct {
        const char* operation;
        bool flip;  // one programmed cell reads erased
        int exit_code;
    } socket_runs[] = {{"B", false, 0}, {"PV", false, 0}, {"V", true, 1}, {"PVL", false, 0}, {"V", false, 0}};
    // Secured, the device holds its security row 151 programmed (16 words,
    // every LAB) beside the design's rows, which still verify.
    std::map<int, std::vector<bool>> secured = by_programmer;
    secured[151].assign(320, true);
    for (std::uint32_t k = 0; k < 16 * 4; ++k) secured[151][k] = false;
    for (const auto& r : socket_runs) {
        SCOPED_TRACE(std::string("SD ") + r.operation);
        m_messages.clear();
        BPGM_FRAMEWORK::reset_instance();
        if (r.flip) {
            auto& row = socket->rows[std::size_t(socket_rows().rbegin()->first)];
            const auto word = std::find_if(row.begin(), row.end(), [](std::uint32_t w) { return (w & 0xF) != 0xF; });
            ASSERT_NE(word, row.end());
            *word |= 0xF;
        }
        EXPECT_EQ(r.exit_code, run({"-c", "USB-Fennick", "-m", "SD", "-o", std::string(r.operation) + ";" + pof}))
            << m_messages.dump();
        if (std::string(r.operation) == "PV") EXPECT_TRUE(socket_rows() == by_programmer);
        if (std::string(r.operation) == "PVL") EXPECT_TRUE(socket_rows() == secured);
        // The silicon ID, whose bytes are not text, is shown with its
        // non-printable bytes escaped: no control byte reaches the terminal.
        const std::string dump = m_messages.dump();
        EXPECT_NE(dump.find("Device 1 silicon ID is \\xC2-\\xD3\\xE4\\xF5\\x06\\x17( (39)"), std::string::npos) << dump;
        EXPECT_TRUE(std::none_of(dump.begin(), dump.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || static_cast<unsigned char>(c) >= 0x7F;
        })) << dump;
    }
    EXPECT_EQ(socket->unpowered, 0u);
}

// Securing a word-line CPLD (L) programs its security record: the GIA
// cells of TEV7AE48's word line 1, the whole security word line 151 of
// TEV7S88. The design's word lines stay as programmed, so a verify (and
// for TEV7AE48, whose family examines, an examine) of the secured device
// still passes. The byte code and the SVF
// program file of a chain description asking for program, verify and
// secure leave the array as the programmer's run of the same entry did.
TEST_F(EndToEndTest, SecuredWordLineCpldsAsTheProgrammerAndItsFilesSecureThem)
{
    const struct {
        const char* chain;
        const char* device;
        const char* file;
        int security_wl;
        bool examines;
    } rows[] = {{"tx7ae.chain", "TEV7AE48", "tev7ae48.pof", 1, true},
                {"tx7s.chain", "TEV7S88", "tev7s88.pof", 151, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        const PJI_HARDWARE hw = sim_hardware(row.chain);
        PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
        ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
        auto design = [&] { return programmed_word_lines(*cpld); };
        auto program = [&](const std::string& operation) {
            m_messages.clear();
            BPGM_FRAMEWORK::reset_instance();
            return run({"-c", "USB-Fennick", "-m", "JTAG", "-o", operation});
        };
        const std::string pof = sample(row.file);
        cpld->memory.clear();
        ASSERT_EQ(0, program("PV;" + pof)) << m_messages.dump();
        const std::map<int, std::vector<bool>> plain = design();
        ASSERT_EQ(plain.count(row.security_wl), 0u);
        ASSERT_EQ(0, program("PVL;" + pof)) << m_messages.dump();
        std::map<int, std::vector<bool>> secured = design();
        ASSERT_EQ(secured.count(row.security_wl), 1u);
        EXPECT_EQ(std::count(secured[row.security_wl].begin(), secured[row.security_wl].end(), false),
                  row.security_wl == 1 ? 4 : 16 * 4);  // four GIA cells; 16 words of four LABs
        std::map<int, std::vector<bool>> rest = secured;
        rest.erase(row.security_wl);
        EXPECT_TRUE(rest == plain);
        EXPECT_EQ(0, program("V;" + pof)) << m_messages.dump();
        if (row.examines) {
            const std::string examined = m_dir.file(std::string("examined_") + row.file);
            EXPECT_EQ(0, program("E;" + examined + ";" + row.device)) << m_messages.dump();
            EXPECT_EQ(0, program("V;" + examined)) << m_messages.dump();
        }
        EXPECT_TRUE(design() == secured);

        const std::string cdf = m_dir.write(std::string(row.device) + ".cdf",
                                            "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                                            "P ActionCode(Cfg) Device PartName(" +
                                                std::string(row.device) + ") Path(\"" + PGM_SAMPLE_DIR +
                                                "/\") File(\"" + row.file + "\") MfrSpec(OpMask(19));\nChainEnd;\n");
        const std::string jbc = m_dir.file(std::string(row.device) + "_pvl.jbc"),
                          svf = m_dir.file(std::string(row.device) + "_pvl.svf");
        ASSERT_EQ(0, convert({"-c", cdf, jbc})) << m_messages.dump();
        ASSERT_EQ(0, convert(svf_args("p", cdf, svf))) << m_messages.dump();
        cpld->memory.clear();
        EXPECT_EQ(0, program("P;" + jbc)) << m_messages.dump();
        EXPECT_TRUE(design() == secured);
        cpld->memory.clear();
        EXPECT_TRUE(play_svf(hw.chain, read(svf)));
        EXPECT_TRUE(design() == secured);
        EXPECT_EQ(cpld->cut_short, 0);
        pji_sim_reset();
    }
}

// Word-line CPLDs (TX7AE and TX7), or a KRD2 PROM, beside a flash CPLD, all
// programmed by the chain description's byte code: each device then
// verifies against its own file and the description's SVF verify file.
TEST_F(EndToEndTest, DevicesBesideAFlashCpldProgramThroughTheByteCode)
{
    const std::string krd2 = m_dir.file("krd2p20.pof");
    ASSERT_EQ(0, convert({"-c", "-d", "KRD2P20", sample("orb140.sof"), krd2})) << m_messages.dump();
    const std::vector<std::vector<std::pair<std::string, std::string>>> chains = {
        {{"BRV36", sample("brv36.pof")}, {"TEV7AE48", sample("tev7ae48.pof")}, {"TEV7S88", sample("tev7s88.pof")}},
        {{"BRV36", sample("brv36.pof")}, {"KRD2P20", krd2}},
        {{"KRD2P20", krd2}, {"BRV36", sample("brv36.pof")}},
    };
    for (const auto& parts : chains) {
        std::string entries, chain = "cable USB-Fennick USB-0\n";
        std::vector<std::string> verify;
        for (const auto& [device, file] : parts) {
            entries += "P ActionCode(Cfg) Device PartName(" + device + ") File(\"" + file + "\") MfrSpec(OpMask(3));\n";
            chain += "device " + device + "\n";
            verify.push_back("V;" + file + "@" + std::to_string(verify.size() + 1));
        }
        SCOPED_TRACE(chain);
        const std::string cdf = m_dir.write(
            "mixed.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n" + entries + "ChainEnd;\n");
        const std::string jbc = m_dir.file("mixed.jbc");
        ASSERT_EQ(0, convert({"-c", cdf, jbc})) << m_messages.dump();
        const PJI_HARDWARE hw = sim_hardware_of(chain);
        EXPECT_EQ(0, run_jtag({"P;" + jbc})) << m_messages.dump();
        EXPECT_EQ(0, run_jtag(verify)) << m_messages.dump();
        const std::string svf = m_dir.file("mixed.svf");
        ASSERT_EQ(0, convert(svf_args("v", cdf, svf))) << m_messages.dump();
        EXPECT_TRUE(play_svf(hw.chain, read(svf)));
    }
}

// A TX7 word-line CPLD beside a KRD2 PROM, in either order: the PROM stays
// in BYPASS through the CPLD's steps (code 62, which idle TX7 devices hold,
// is the PROM's status instruction), so the CPLD's silicon ID matches and
// programming the CPLD alone leaves the array that a run on its own chain
// leaves; the byte code of a chain description naming both does the same.
// The PROM keeps its contents.
TEST_F(EndToEndTest, Tx7CpldBesideAKrd2PromProgramsAsOnItsOwnChain)
{
    const std::string pof = sample("tev7s88.pof");
    PJI_HARDWARE hw = sim_hardware("tx7s.chain");
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &cpld), PJI_NO_ERROR);
    cpld->memory.clear();
    ASSERT_EQ(0, run_jtag({"PV;" + pof})) << m_messages.dump();
    const std::map<int, std::vector<bool>> alone = programmed_word_lines(*cpld);
    ASSERT_GT(alone.size(), 2u);
    pji_sim_reset();

    const std::string cpld_entry = "P ActionCode(Cfg) Device PartName(TEV7S88) Path(\"" + std::string(PGM_SAMPLE_DIR) +
                                   "/\") File(\"tev7s88.pof\") MfrSpec(OpMask(3));\n",
                      prom_entry = "P ActionCode(Ign) Device PartName(KRD2P20) MfrSpec(OpMask(0));\n";
    for (const std::uint32_t at : {0u, 1u}) {
        SCOPED_TRACE(at == 0 ? "TEV7S88, KRD2P20" : "KRD2P20, TEV7S88");
        const std::string cdf =
            m_dir.write("pair.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n" +
                                        (at == 0 ? cpld_entry + prom_entry : prom_entry + cpld_entry) + "ChainEnd;\n");
        const std::string jbc = m_dir.file("pair.jbc");
        ASSERT_EQ(0, convert({"-c", cdf, jbc})) << m_messages.dump();
        const std::string cpld_line = "device TEV7S88\n", prom_line = "device KRD2P20 siid=A9800\n";
        hw = sim_hardware_of("cable USB-Fennick USB-0\n" + (at == 0 ? cpld_line + prom_line : prom_line + cpld_line));
        ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, at, &cpld), PJI_NO_ERROR);
        PJI_SIM_KRD2* prom = nullptr;
        ASSERT_EQ(pji_sim_krd2(hw.chain, 1 - at, &prom), PJI_NO_ERROR);
        prom->array.assign(PJI_SIM_KRD2::WORDS, 0x0123456789ABCDEFull);
        for (const std::string& operation : {"PV;" + pof + "@" + std::to_string(at + 1), "P;" + jbc}) {
            SCOPED_TRACE(operation);
            cpld->memory.clear();
            EXPECT_EQ(0, run_jtag({operation})) << m_messages.dump();
            EXPECT_TRUE(programmed_word_lines(*cpld) == alone);
            EXPECT_EQ(cpld->cut_short, 0);
        }
        EXPECT_EQ(prom->erases, 0u);
        EXPECT_TRUE(prom->array == std::vector<std::uint64_t>(PJI_SIM_KRD2::WORDS, 0x0123456789ABCDEFull));
        pji_sim_reset();
    }
}

// The sample SRAM object file converted to SVF and to byte code: played on
// the demo chain (the SVF file by the test player on the simulated cable,
// the byte code by the programmer's byte-code player), each configures the
// FPGA with the bitstream that the programmer sends for the .sof itself.
// With the FPGA expecting exactly the file's bit count, a file one byte
// short fails its own CONF_DONE check; a changed byte is a different
// configuration.
TEST_F(EndToEndTest, SvfAndByteCodeOfTheSampleConfigureTheFpgaAsTheProgrammerDoes)
{
    const std::string sof = sample("orb140.sof");
    std::string demo = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/demo.chain");
    ASSERT_NE(demo.find("device ORB140 flash"), std::string::npos);
    demo.replace(demo.find("flash KRDQ64"), 12, "");  // the serial flash plays no part here

    load(demo);
    ASSERT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + sof})) << m_messages.dump();
    const CONFIGURATION programmed = configuration_of(0);
    ASSERT_TRUE(programmed.conf_done);
    ASSERT_GT(programmed.data.size(), 3584u * 8 - 64) << programmed.bits;

    // The demo chain as a chain description: the FPGA with the sample file,
    // the other devices bypassed.
    const std::string cdf = m_dir.write(
        "demo.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                    "P ActionCode(Cfg) Device PartName(ORB140) Path(\"" + std::string(PGM_SAMPLE_DIR) +
                        "/\") File(\"orb140.sof\") MfrSpec(OpMask(1));\n"
                        "P ActionCode(Ign) Device PartName(TEV3A36) MfrSpec(OpMask(0));\n"
                        "P ActionCode(Ign) Device PartName(BRM73) MfrSpec(OpMask(0));\n"
                        "P ActionCode(Ign) Device PartName(HPS_N26) MfrSpec(OpMask(0));\nChainEnd;\n");
    const std::string svf = m_dir.file("orb140.svf");
    ASSERT_EQ(0, convert(svf_args("p", cdf, svf))) << m_messages.dump();
    const std::string text = read(svf);
    std::string chain = demo;
    auto play = [&](const std::string& file_text) {
        pji_sim_reset();
        PGM_TEST::SVF_CABLE_BACKEND cable(chain);
        EXPECT_TRUE(cable.ok());
        PGM_TEST::SVF_PLAYER player(cable);
        const bool played = player.play(file_text);
        EXPECT_TRUE(played || file_text != text) << player.error();
        return std::make_pair(played, played ? configuration_of(0) : CONFIGURATION{});
    };
    {
        const auto [played, got] = play(text);
        ASSERT_TRUE(played);
        EXPECT_TRUE(got.conf_done);
        EXPECT_TRUE(same_bitstream(got, programmed));
        // From here on the FPGA takes exactly the file's count (the file
        // sends more idle ones before the bitstream than the programmer).
        chain.replace(chain.find("device ORB140"), 13, "device ORB140 bits=" + std::to_string(got.bits));
    }
    // The configuration scan: the longest SDR of the file.
    std::size_t at = std::string::npos, longest = 0;
    for (std::size_t p = text.find("SDR "); p != std::string::npos; p = text.find("SDR ", p + 1)) {
        const std::size_t n = std::stoul(text.substr(p + 4));
        if (n > longest) longest = n, at = p;
    }
    ASSERT_NE(at, std::string::npos);
    const std::size_t tdi = text.find("TDI (", at) + 5;
    {
        // One byte less: the count falls short and CONF_DONE stays low.
        std::string shorter = text;
        shorter.replace(at, 4 + std::to_string(longest).size(), "SDR " + std::to_string(longest - 8));
        const std::size_t digits = tdi - (std::to_string(longest).size() - std::to_string(longest - 8).size());
        shorter.erase(digits, 2);
        // The scan's top bits are the trailing ones: the new first digit
        // keeps only the bits the shorter length leaves it.
        if (const std::size_t top = (longest - 8) % 4; top != 0) {
            const unsigned value = unsigned(std::stoul(shorter.substr(digits, 1), nullptr, 16)) & ((1u << top) - 1);
            shorter[digits] = "0123456789ABCDEF"[value];
        }
        pji_sim_reset();
        PGM_TEST::SVF_CABLE_BACKEND cable(chain);
        PGM_TEST::SVF_PLAYER player(cable);
        EXPECT_FALSE(player.play(shorter));
        EXPECT_NE(player.error().find("TDO"), std::string::npos) << player.error();
    }
    {
        // One byte changed in the middle of the bitstream.
        std::string changed = text;
        std::size_t middle = tdi + (text.find(')', tdi) - tdi) / 2;
        while (!std::isxdigit(static_cast<unsigned char>(changed[middle]))) ++middle;
        changed[middle] = changed[middle] == 'A' ? 'B' : 'A';
        const auto [played, got] = play(changed);
        EXPECT_TRUE(played);
        EXPECT_FALSE(same_bitstream(got, programmed));
    }

    // The byte code of the file, played by the programmer's byte-code
    // player: it runs its CONFIGURE action. Its scans address a chain of
    // the FPGA alone; on the demo chain its IDCODE check refuses the chain.
    const std::string jbc = m_dir.file("orb140.jbc");
    ASSERT_EQ(0, convert({"-c", sof, jbc})) << m_messages.dump();
    pji_sim_reset();
    load("cable USB-Fennick USB-0\ndevice ORB140\n");
    EXPECT_EQ(0, run_jtag({"P;" + jbc})) << m_messages.dump();
    const CONFIGURATION played = configuration_of(0);
    EXPECT_TRUE(played.conf_done);
    EXPECT_TRUE(same_bitstream(played, programmed));
    // The STAPL text of the file, compiled by the programmer's reader, the
    // same; a damaged copy (its CRC no longer matches) is refused by name.
    const std::string jam = m_dir.file("orb140.jam");
    ASSERT_EQ(0, convert({"-c", sof, jam})) << m_messages.dump();
    pji_sim_reset();
    load("cable USB-Fennick USB-0\ndevice ORB140\n");
    EXPECT_EQ(0, run_jtag({"P;" + jam})) << m_messages.dump();
    const CONFIGURATION from_text = configuration_of(0);
    EXPECT_TRUE(from_text.conf_done);
    EXPECT_TRUE(same_bitstream(from_text, programmed));
    std::string jam_text = read(jam);
    jam_text.replace(jam_text.find("ACTION"), 6, "ACTIOM");
    const std::string broken = m_dir.write("broken.jam", jam_text);
    pji_sim_reset();
    load("cable USB-Fennick USB-0\ndevice ORB140\n");
    m_messages.clear();
    EXPECT_NE(0, run_jtag({"P;" + broken}));
    EXPECT_TRUE(posted(20399)) << m_messages.dump();
    EXPECT_FALSE(configuration_of(0).conf_done);
    pji_sim_reset();
    load(demo);
    EXPECT_EQ(1, run_jtag({"P;" + jbc}));
    EXPECT_TRUE(posted(209001)) << m_messages.dump();
    EXPECT_EQ(m_messages.dump().find("ACTION statement not found"), std::string::npos) << m_messages.dump();

    // The byte code of a chain description carries the other devices' pad
    // bits (they sit in BYPASS): it configures the FPGA at its place, first
    // in the demo chain or behind another device.
    struct PLACE { const char* name; std::string chain_file; std::string cdf; std::uint32_t position; };
    const std::string fpga = "P ActionCode(Cfg) Device PartName(ORB140) Path(\"" + std::string(PGM_SAMPLE_DIR) +
                             "/\") File(\"orb140.sof\") MfrSpec(OpMask(1));\n";
    const std::string head = "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n";
    const std::string brm73 = "P ActionCode(Ign) Device PartName(BRM73) MfrSpec(OpMask(0));\n";
    const std::string tev3a36 = "P ActionCode(Ign) Device PartName(TEV3A36) MfrSpec(OpMask(0));\n";
    const PLACE places[] = {
        {"first of the demo chain", demo, cdf, 0},
        {"behind a CPLD", "cable USB-Fennick USB-0\ndevice BRM73\ndevice ORB140\ndevice TEV3A36\n",
         m_dir.write("middle.cdf", head + brm73 + fpga + tev3a36 + "ChainEnd;\n"), 1},
    };
    for (const PLACE& place : places) {
        SCOPED_TRACE(place.name);
        const std::string chain_jbc = m_dir.file("chain.jbc");
        ASSERT_EQ(0, convert({"-c", place.cdf, chain_jbc})) << m_messages.dump();
        pji_sim_reset();
        load(place.chain_file);
        EXPECT_EQ(0, run_jtag({"P;" + chain_jbc})) << m_messages.dump();
        const CONFIGURATION at_place = configuration_of(place.position);
        EXPECT_TRUE(at_place.conf_done);
        EXPECT_TRUE(same_bitstream(at_place, programmed));

        // One byte changed in the middle of the data section (the bitstream
        // array), the file's CRC made good again: a different configuration.
        const std::string bytes = read(chain_jbc);
        std::vector<std::uint8_t> code(bytes.begin(), bytes.end());
        ASSERT_GT(code.size(), 40u);
        auto word = [&](std::size_t at) {
            return std::uint32_t(code[at]) << 24 | std::uint32_t(code[at + 1]) << 16 |
                   std::uint32_t(code[at + 2]) << 8 | code[at + 3];
        };
        const std::size_t middle = (word(28) + word(32)) / 2;  // data section .. code section
        ASSERT_LT(middle, code.size());
        code[middle] ^= 0x10;
        PGM_JBC::set_crc(code);
        const std::string changed = m_dir.write("changed.jbc", std::string(code.begin(), code.end()));
        pji_sim_reset();
        load(place.chain_file);
        EXPECT_EQ(0, run_jtag({"P;" + changed})) << m_messages.dump();
        EXPECT_FALSE(same_bitstream(configuration_of(place.position), programmed));
    }

    // The chain's byte code on a chain where the FPGA sits elsewhere: its
    // IDCODE check refuses the chain.
    pji_sim_reset();
    load(places[1].chain_file);
    const std::string demo_jbc = m_dir.file("demo.jbc");
    ASSERT_EQ(0, convert({"-c", cdf, demo_jbc})) << m_messages.dump();
    EXPECT_EQ(1, run_jtag({"P;" + demo_jbc}));
    EXPECT_TRUE(posted(209001)) << m_messages.dump();
}

// --list and --auto start the build tree's set-up tool (not on the search
// path), from an argument vector: the cable text with its blanks and
// brackets is one argument, and the tool lists the demo chain's devices.
TEST_F(EndToEndTest, SetUpToolListsTheDemoChain)
{
    const std::string chain_file = std::string(PGM_SOURCE_DATA_DIR) + "/sim/demo.chain";
    PGM_TEST::EnvOverride chain("BRENMOR_SIM_CHAIN", chain_file);
    PGM_TEST::EnvOverride path("PATH", "/usr/bin:/bin");
    // The tool writes to this process's standard output: taken into a file.
    auto output_of = [&](const std::vector<std::string>& args, int* code) {
        const std::string out = m_dir.file("out.txt");
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
        *code = run(args);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        return read(out);
    };
    load(read(chain_file));
    int code = -1;
    const std::string list = output_of({"--list"}, &code);
    EXPECT_EQ(0, code) << m_messages.dump();
    EXPECT_NE(std::string::npos, list.find("1) USB-Fennick [USB-0]")) << list;
    TearDown();
    SetUp();
    load(read(chain_file));
    const std::string devices = output_of({"-c", "USB-Fennick", "--auto"}, &code);
    EXPECT_EQ(0, code) << m_messages.dump();
    for (const char* name : {"ORB140", "TEV3A36", "BRM73"}) EXPECT_NE(std::string::npos, devices.find(name)) << devices;
    EXPECT_FALSE(posted(213063)) << m_messages.dump();
}

// An indirect configuration file on the demo chain: the flash behind the
// FPGA's serial flash loader is programmed and verified (with the loader
// image configured first when I is given), blank-checked, and examined into
// a new indirect configuration file that holds the flash's bytes.
TEST_F(EndToEndTest, IndirectConfigurationFileThroughTheSerialFlashLoader)
{
    // The demo chain with a flash of the sample's size (a quarter of the
    // demo's), so that examining the whole flash stays short.
    std::string chain = chain_with_flash("demo.chain", "KRDQ64", "KRDS16");
    ASSERT_FALSE(chain.empty());
    load(chain);
    // The sample with data in its first pages only: the loader works on the
    // pages that hold data, which keeps the run short.
    const std::string jic = m_dir.file("sparse.jic");
    {
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("ORB140"), "jic");
        PGMIO_BITFIELD* raw = nullptr;
        ASSERT_TRUE(reader.read_pof(sample("orb140.jic"), &raw, nullptr, nullptr, nullptr)) << m_messages.dump();
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        ASSERT_NE(sec, nullptr);
        std::fill(sec->get_base_address() + 4096, sec->get_base_address() + sec->get_byte_size(), std::uint8_t{0xFF});
        PGMIO_POFIO writer(DIZ_IVOICE_INDEX::lookup_device("ORB140"), "jic");
        ASSERT_TRUE(writer.write_pof(jic, image.get(), "ORB140", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0))
            << m_messages.dump();
    }
    struct CASE {
        std::string operation;
        int exit_code;
        unsigned posted;
    };
    const CASE cases[] = {
        {"PV;" + jic, 0, 209011},
        {"B;" + jic, 1, 209026},  // the programmed flash is not blank
        {"E;" + m_dir.file("examined.jic") + ";KRDQ16", 0, 209011},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.exit_code, run_jtag({c.operation})) << m_messages.dump();
        EXPECT_TRUE(posted(c.posted)) << m_messages.dump();
        EXPECT_FALSE(posted(213005)) << m_messages.dump();
    }
    // The examined file holds the programmed data.
    auto flash_data = [](const std::string& path) {
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("ORB140"), "jic");
        PGMIO_BITFIELD* raw = nullptr;
        std::vector<std::uint8_t> bytes;
        if (!reader.read_pof(path, &raw, nullptr, nullptr, nullptr)) return bytes;
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        if (sec == nullptr || sec->get_base_address() == nullptr) return bytes;
        bytes.assign(sec->get_base_address(), sec->get_base_address() + sec->get_byte_size());
        return bytes;
    };
    const std::vector<std::uint8_t> written = flash_data(jic);
    const std::vector<std::uint8_t> examined = flash_data(m_dir.file("examined.jic"));
    ASSERT_FALSE(written.empty());
    ASSERT_GE(examined.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), examined.begin()));

    // With --initcfg the FPGA reloads from its flash at the end of the run.
    EXPECT_EQ(0, run_jtag({"V;" + jic}, {"--initcfg"})) << m_messages.dump();
    const std::vector<std::string> log = device_log(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "reload from flash: CONF_DONE high"), log.end());

    // A flash that stores one bit flipped: verify fails, exit code 1.
    const size_t node_at = chain.find("node sfl");
    ASSERT_NE(node_at, std::string::npos);
    chain.insert(node_at + 8, " flip=0x10");
    load(chain);
    EXPECT_EQ(1, run_jtag({"PV;" + jic})) << m_messages.dump();
    EXPECT_TRUE(posted(209027)) << m_messages.dump();
}

// Indirect configuration files from the converter for an FSK66 in active
// serial x1 and x4 on sfl_fsk66.chain: each programs and verifies through the
// FPGA's device manager and leaves the file's bytes in its quad-SPI flash.
TEST_F(EndToEndTest, ActiveSerialX1AndX4FilesProgramOnFsk66)
{
    // The shipped chain with a flash of the files' size.
    load_small_fsk66_chain();
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    std::uint8_t reversed[256];
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
        reversed[b] = static_cast<std::uint8_t>(r);
    }
    for (const char* mode : {"ASx1", "ASx4"}) {
        SCOPED_TRACE(mode);
        const std::string jic = m_dir.file(std::string(mode) + ".jic");
        ASSERT_EQ(0, convert({"-c", "-d", "KRDQ16", "-m", mode, "-s", "FSK66", sample("fsk66.sof"), jic}))
            << m_messages.dump();
        EXPECT_EQ(0, run_jtag({"PV;" + jic})) << m_messages.dump();
        EXPECT_TRUE(posted(209011)) << m_messages.dump();
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("FSK66"), "jic");
        PGMIO_BITFIELD* raw = nullptr;
        ASSERT_TRUE(reader.read_pof(jic, &raw, nullptr, nullptr, nullptr)) << m_messages.dump();
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        ASSERT_TRUE(sec != nullptr && sec->get_base_address() != nullptr);
        // The device manager's flash holds each byte of the file's flash
        // image least significant bit first.
        SDM_SIM_STATE* manager = nullptr;
        ASSERT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, 0, &manager));
        ASSERT_GE(manager->qspi.size(), sec->get_byte_size());
        EXPECT_TRUE(std::equal(sec->get_base_address(), sec->get_base_address() + sec->get_byte_size(),
                               manager->qspi.begin(),
                               [&](std::uint8_t i, std::uint8_t f) { return f == reversed[i]; }));
    }
}

// A programming file that cannot be used fails the run (exit code 1, not
// the refused command line's 2) with an error naming the file: a truncated
// file, one that is no design file, and a flash-based FPGA's file whose
// backup record of the configuration bits is damaged (which the loader
// only warns of).
TEST_F(EndToEndTest, UnusableProgrammingFileFailsTheRunWithItsCause)
{
    const auto bytes_of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto write = [&](const std::string& name, const std::vector<char>& data) {
        const std::string path = m_dir.file(name);
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        return path;
    };
    std::vector<char> pof = bytes_of(sample("orb140.pof"));
    pof.resize(pof.size() / 2);
    // The record's letters P, G, M, I, C, B sit in every other byte; the
    // file's closing CRC is made again so that only the record is wrong.
    std::vector<char> kld = bytes_of(sample("kldc22.pof"));
    size_t record = 0;
    while (record + 10 < kld.size() && std::string{kld[record], kld[record + 2], kld[record + 4], kld[record + 6],
                                                   kld[record + 8], kld[record + 10]} != "PGMICB")
        ++record;
    ASSERT_LT(record + 10, kld.size());
    kld[record] ^= 0x01;
    const uint16_t crc = pgmio_crc16_check_value(kld.data(), kld.size() - 2);
    kld[kld.size() - 2] = char(crc & 0xFF);
    kld[kld.size() - 1] = char(crc >> 8);
    const struct {
        std::string file;
        unsigned id;
    } cases[] = {
        {write("half.pof", pof), 210026},
        {write("text.sof", {'n', 'o', '\n'}), 210001},
        {write("kldc22_icb.pof", kld), 19192},
    };
    sim_hardware("kld.chain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(1, run_jtag({"P;" + c.file + "@2"})) << m_messages.dump();
        EXPECT_TRUE(posted(c.id)) << m_messages.dump();
        EXPECT_NE(std::string::npos, text_of(c.id).find(c.file)) << m_messages.dump();
        EXPECT_FALSE(posted(24107)) << m_messages.dump();
    }
}

// FSK66's quad-SPI flash examined after a program run: the examined file
// holds the flash image that was programmed.
TEST_F(EndToEndTest, Fsk66FlashIsExaminedIntoTheFile)
{
    const std::string jic = fsk66_krdq16_jic(), examined = m_dir.file("examined.jic");
    load("cable USB-Fennick USB-0\ndevice FSK66 qspi=2097152\n");
    ASSERT_EQ(0, run_jtag({"P;" + jic})) << m_messages.dump();
    ASSERT_EQ(0, run_jtag({"E;" + examined + ";KRDQ16"})) << m_messages.dump();
    const auto flash_image = [](const std::string& path) {
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("FSK66"), "jic");
        PGMIO_BITFIELD* raw = nullptr;
        std::vector<std::uint8_t> bytes;
        if (!reader.read_pof(path, &raw, nullptr, nullptr, nullptr)) return bytes;
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        if (sec != nullptr && sec->get_base_address() != nullptr)
            bytes.assign(sec->get_base_address(), sec->get_base_address() + sec->get_byte_size());
        return bytes;
    };
    const std::vector<std::uint8_t> written = flash_image(jic), read = flash_image(examined);
    ASSERT_FALSE(written.empty());
    ASSERT_GE(read.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), read.begin()));
}

// What stops a run on FSK66's quad-SPI flash is named: a byte that reads
// back differently (a worn cell) by its address, a flash smaller than the
// file by both sizes.
TEST_F(EndToEndTest, Fsk66FlashFailuresNameTheirCause)
{
    const std::string jic = fsk66_krdq16_jic();
    const struct {
        const char* flash;
        unsigned id;
        const char* text;
    } cases[] = {
        {"qspi=2097152 qspi_flip=0x1234", 209048, "Verify (address 0x00001234) failure on device number 1"},
        {"qspi=1048576", 209079, "Programmer Object File (16Mb) is larger than the Quad SPI Flash device QSPI_8Mb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flash);
        pji_sim_reset();
        load(std::string("cable USB-Fennick USB-0\ndevice FSK66 ") + c.flash + "\n");
        EXPECT_EQ(1, run_jtag({"PV;" + jic})) << m_messages.dump();
        EXPECT_EQ(c.text, text_of(c.id)) << m_messages.dump();
    }
}

// The quad-SPI flash of an FSK66 blank-checks through its device manager:
// blank when erased, not after a program (naming the first byte in use),
// blank again after an erase with the blank check.
TEST_F(EndToEndTest, Fsk66FlashBlankChecksThroughItsDeviceManager)
{
    load_small_fsk66_chain();
    const std::string jic = fsk66_krdq16_jic();
    struct CASE {
        std::string operation;
        int exit_code;
        unsigned posted;
    };
    const CASE cases[] = {
        {"B;" + jic, 0, 209011},  {"PV;" + jic, 0, 209011}, {"B;" + jic, 1, 209048},
        {"RB;" + jic, 0, 209011}, {"B;" + jic, 0, 209011},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.exit_code, run_jtag({c.operation})) << m_messages.dump();
        EXPECT_TRUE(posted(c.posted)) << m_messages.dump();
        EXPECT_FALSE(posted(209062)) << m_messages.dump();  // no flash loader is asked for
    }
}

// The shipped orb140.jic (a KRDQ16 image) programs and verifies on the
// shipped chain of its FPGA and flash, and the FPGA then loads from it.
TEST_F(EndToEndTest, ShippedOrb140JicProgramsOnItsChain)
{
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/sfl_orb140.chain"));
    EXPECT_EQ(0, run_jtag({"PV;" + sample("orb140.jic")}, {"--initcfg"})) << m_messages.dump();
    EXPECT_TRUE(posted(209011)) << m_messages.dump();
    const std::vector<std::string> log = device_log(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "reload from flash: CONF_DONE high"), log.end());
}

// An encrypted indirect configuration file for the TMB52 of sfl.chain: the
// flash takes it, but the FPGA reloads it only once its key is programmed.
TEST_F(EndToEndTest, EncryptedFlashImageConfiguresOnlyWithTheKey)
{
    load(chain_with_state("sfl.chain", m_dir.file("state")));
    const std::string keys =
        m_dir.write("k.key", "one " + std::string(32, '1') + "\ntwo " + std::string(32, '2') + "\n");
    const std::string jic = m_dir.file("tmb52.jic"), ekp = m_dir.file("tmb52.ekp");
    ASSERT_EQ(0, convert({"-c", "-d", "KRDQ64", "-m", "ASx1", "-s", "TMB52", "-k", keys + ":one:two",
                          sample("tmb52.sof"), jic}))
        << m_messages.dump();
    ASSERT_EQ(0, convert({"-e", "-k", keys + ":one:two", sample("tmb52.sof"), ekp})) << m_messages.dump();
    EXPECT_EQ(0, run_jtag({"PV;" + jic}, {"--initcfg"})) << m_messages.dump();
    std::vector<std::string> log = device_log(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "reload from flash: encrypted, no key held: CONF_DONE low"), log.end());
    ASSERT_EQ(0, run_jtag({"P;" + ekp})) << m_messages.dump();
    EXPECT_EQ(0, run_jtag({"V;" + jic}, {"--initcfg"})) << m_messages.dump();
    log = device_log(0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "reload from flash: CONF_DONE high");
}

// SIGINT while the flash is programmed: the watch of the run sets the
// engine's user stop, the run ends as canceled (not failed) with exit code
// 1, and the program's own SIGINT handling is taken down after the run.
class InterruptOnProgramming : public MSG_SINK {
public:
    explicit InterruptOnProgramming(BPGM_FRAMEWORK* fw) : m_fw(fw), m_previous(msg_set_sink(this)) {}
    ~InterruptOnProgramming() override { msg_set_sink(m_previous); }
    void on_post(const MSG_BASE& msg) override
    {
        m_previous->on_post(msg);
        if (msg.get_id() != 209023 || m_sent) return;  // programming starts
        m_sent = true;
        ::kill(::getpid(), SIGINT);
        // The watch's thread sets the flag; wait for it so that the stop
        // lands in the programming loop.
        for (long i = 0; i < 100000000 && !m_fw->m_programmer->get_user_stop(); ++i) std::this_thread::yield();
    }
    int on_prompt(const MSG_BASE& msg, int answer) override { return m_previous->on_prompt(msg, answer); }

private:
    BPGM_FRAMEWORK* m_fw;
    MSG_SINK* m_previous;
    bool m_sent = false;
};

TEST_F(EndToEndTest, InterruptStopsTheRunAsCanceled)
{
    load(read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/demo.chain"));
    // The frame's own stop handler is in place before the run, as in the program.
    bexe_watch_stop_signals("brenmor_program");
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);
    {
        InterruptOnProgramming interrupt(fw());
        // The stop ends the run with 128 + SIGINT after "Operation canceled" alone.
        EXPECT_EQ(130, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "PV;" + sample("orb140.jic")}))
            << m_messages.dump();
    }
    EXPECT_TRUE(posted(209028)) << m_messages.dump();  // Operation canceled
    EXPECT_FALSE(posted(24107)) << m_messages.dump();
    EXPECT_FALSE(posted(209012)) << m_messages.dump();
    EXPECT_FALSE(posted(209011)) << m_messages.dump();
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(BPGM_RUN_WATCH::progress_line("Programming device(s)", 45), "Programming device(s): 45%");
}

// Partial reconfiguration on data/sim/pr.chain: the base SOF configured over
// JTAG, region A's PR raw file made with convert -p then -c and applied with
// --pr. The frames' data is then the persona's (equal to the base outside the
// region); only the block-RAM frame, whose contents the PR file leaves out,
// keeps the base's. A corrupted CRC word fails with the PR path's CRC error
// and writes no frame.
TEST_F(EndToEndTest, PartialReconfigurationOfOneRegion)
{
    std::string chain = read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/pr.chain");
    const std::size_t at = chain.find("clock=");
    ASSERT_NE(at, std::string::npos);
    const auto frames_after = [&](const std::string& folder, const std::vector<std::vector<std::string>>& runs) {
        ::mkdir(m_dir.file(folder).c_str(), 0700);
        load(std::string(chain).insert(at, "state=" + m_dir.file(folder) + " "));
        for (const std::vector<std::string>& args : runs) {
            m_messages.clear();
            BPGM_FRAMEWORK::reset_instance();
            const int code = run(args);
            if (code != 0) return std::make_pair(code, std::vector<std::uint32_t>{});
        }
        SIM_FRAME_MEMORY m(m_dir.file(folder) + "/USB-Fennick_USB-0_0.frames");
        std::string error;
        EXPECT_TRUE(m.load(&error)) << error;
        std::vector<std::uint32_t> words;
        for (std::uint32_t f = 0; f < m.frame_count(); ++f)
            for (std::uint32_t w = 0; w + 1 < m.body_words(); ++w) words.push_back(m.word(f, w));  // EDCRC left out
        return std::make_pair(0, words);
    };
    const std::vector<std::string> jtag = {"-c", "USB-Fennick", "-m", "JTAG"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), jtag.begin(), jtag.end());
        return more;
    };
    const std::string pmsf = m_dir.file("a.pmsf"), rbf = m_dir.file("a.rbf");
    ASSERT_EQ(0, convert({"-p", sample("kvv86_pr_a.msf"), sample("kvv86_pr_a.sof"), pmsf})) << m_messages.dump();
    ASSERT_EQ(0, convert({"-c", pmsf, rbf})) << m_messages.dump();

    const auto base = frames_after("base", {with({"-o", "P;" + sample("kvv86_pr_base.sof")})});
    const auto persona = frames_after("persona", {with({"-o", "P;" + sample("kvv86_pr_a.sof")})});
    const auto pr = frames_after("pr", {with({"-o", "P;" + sample("kvv86_pr_base.sof")}), with({"--pr", rbf})});
    ASSERT_EQ(0, pr.first) << m_messages.dump();
    EXPECT_TRUE(posted(12898)) << m_messages.dump();  // the PR ran
    ASSERT_FALSE(base.second.empty());
    ASSERT_EQ(base.second.size(), pr.second.size());
    ASSERT_EQ(persona.second.size(), pr.second.size());
    const std::size_t per_frame = 10, ram_frame = 4;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < pr.second.size(); ++i) {
        const bool ram = i / per_frame == ram_frame;
        EXPECT_EQ(pr.second[i], (ram ? base : persona).second[i])
            << "frame " << i / per_frame << " word " << i % per_frame;
        changed += pr.second[i] != base.second[i];
    }
    EXPECT_GT(changed, 100u);

    // The same region from a compressed PR raw file: the PR IP decompresses
    // it and leaves the frames as the plain file does.
    const std::string compressed = m_dir.file("ac.rbf");
    ASSERT_EQ(0, convert({"-c", "-o", "bitstream_compression=on", pmsf, compressed})) << m_messages.dump();
    ASSERT_NE(read(compressed), read(rbf));
    const auto cpr =
        frames_after("cpr", {with({"-o", "P;" + sample("kvv86_pr_base.sof")}), with({"--pr", compressed})});
    ASSERT_EQ(0, cpr.first) << m_messages.dump();
    EXPECT_EQ(cpr.second, pr.second);

    // The same region from an enhanced-compressed PR raw file, on a PR IP
    // with enhanced decompression: the frames end as with the plain file.
    const std::string enhanced = m_dir.file("ae.rbf");
    ASSERT_EQ(0, convert({"-c", "-o", "enhanced_bitstream_compression=on", pmsf, enhanced})) << m_messages.dump();
    ASSERT_EQ(read(enhanced).substr(0, 4), std::string("\x00\x02\x00\x00", 4));
    const std::string plain_chain = chain;
    chain.replace(chain.rfind("node pr"), 7, "node pr enhanced");
    const auto epr =
        frames_after("epr", {with({"-o", "P;" + sample("kvv86_pr_base.sof")}), with({"--pr", enhanced})});
    chain = plain_chain;
    ASSERT_EQ(0, epr.first) << m_messages.dump();
    EXPECT_EQ(epr.second, pr.second);

    // No base design on the device: the PR IP finds the bitstream incompatible.
    EXPECT_NE(0, frames_after("blank", {with({"--pr", rbf})}).first);
    bool incompatible = false;
    for (const auto& m : m_messages.messages())
        incompatible |= m.text.find("Detected incompatible PR bitstream during operation") != std::string::npos;
    EXPECT_TRUE(incompatible) << m_messages.dump();

    // One CRC word spoilt: the first region's LOAD_FIRST (0x1C52A) and its
    // body of zero words, then its CRC word.
    std::string bytes = read(rbf);
    std::size_t crc_at = std::string::npos;
    for (std::size_t i = 0; i + 4 <= bytes.size() && crc_at == std::string::npos; i += 4)
        if (bytes.compare(i, 4, std::string("\x2A\xC5\x01\x00", 4)) == 0) crc_at = i + 4 * (1 + per_frame + 1);
    ASSERT_LT(crc_at + 3, bytes.size());
    bytes[crc_at + 3] = static_cast<char>(bytes[crc_at + 3] ^ 0x01);
    const std::string bad = m_dir.write("bad.rbf", bytes);
    const auto spoilt = frames_after("bad", {with({"-o", "P;" + sample("kvv86_pr_base.sof")}), with({"--pr", bad})});
    EXPECT_NE(0, spoilt.first);
    bool crc_error = false;
    for (const auto& m : m_messages.messages()) crc_error |= m.text.find("CRC_ERROR") != std::string::npos;
    EXPECT_TRUE(crc_error) << m_messages.dump();
    SIM_FRAME_MEMORY left(m_dir.file("bad") + "/USB-Fennick_USB-0_0.frames");
    std::string error;
    ASSERT_TRUE(left.load(&error)) << error;
    for (std::uint32_t f = 0; f < left.frame_count(); ++f)
        for (std::uint32_t w = 0; w + 1 < left.body_words(); ++w)
            ASSERT_EQ(left.word(f, w), base.second[f * per_frame + w]) << f << " " << w;
}

TEST_F(EndToEndTest, HpsFusesOfTheSystemOnChipDevice)
{
    load("cable USB-Fennick USB-0 state=" + m_dir.path() + "\ndevice ORB140\ndevice BRM73\n");
    const std::string file = m_dir.write("boot.hpsfs", "device=BRM73\nauthen_en=1\ncsel=2\n");
    EXPECT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "F;" + file + "@2"})) << m_messages.dump();
    const std::vector<std::string> log = device_log(1);
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "boot fuse 0"));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "boot fuse 24"));
}


// The key chain: key programming files that brenmor_convert writes go into
// the key storage of HLW118 (a volatile key with the exclusive-secure lock,
// or a non-volatile key in fuses) and MRV14 (whose volatile key has no
// lock). Each run reads the key state first and reports it; a state that
// forbids the new key refuses the run and leaves the storage as it was. No
// message shows the key.
TEST_F(EndToEndTest, KeyChainStoresTheKeyAndRefusesWhatItsStateForbids)
{
    const std::string key = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210";
    const std::vector<std::uint64_t> words = {0xFEDCBA9876543210u, 0x0123456789ABCDEFu, 0x8899AABBCCDDEEFFu,
                                              0x0011223344556677u};
    const std::string keys = m_dir.write("k.key", "one " + key + "\ntwo " + key + "\n");
    const std::string plain = m_dir.file("hlw118.ekp"), locked = m_dir.file("hlw118_locked.ekp"),
                      mrv = m_dir.file("mrv14_locked.ekp");
    {
        // HOLDWEN takes key programming files only with this setting.
        PGM_TEST::SettingOverride allow("PGM_ALLOW_OLMEN_GX_EKP", "on");
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":one:two", sample("hlw118.sof"), plain})) << m_messages.dump();
        PGM_TEST::SettingOverride secure("PGM_GEN_KEY_SECURE_EKP", "on");
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":one:two", sample("hlw118.sof"), locked})) << m_messages.dump();
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":one:two", sample("mrv14.sof"), mrv})) << m_messages.dump();
    }
    PJI_HARDWARE hw{};
    ASSERT_TRUE(load_keys_chain(hw));
    PJI_SIM_KEY_STORAGE* storage[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) ASSERT_EQ(pji_sim_key_storage(hw.chain, i, &storage[i]), PJI_NO_ERROR);

    using HOLDS = PJI_SIM_KEY_STORAGE::HOLDS;
    const HOLDS fuse_key{false, false, true}, volatile_key{true}, volatile_locked{true, true},
        both_keys{true, false, true};
    const std::string non_volatile_state = "Device 2 has already had a non-volatile design security key successfully "
                                           "programmed for optional-secure bitstream configuration.",
                      locked_state = "Device 2 has already had a volatile design security key successfully "
                                     "programmed for exclusive-secure bitstream configuration.",
                      mrv_volatile_state = "Device 1 has already had a volatile design security key successfully "
                                           "programmed for optional-secure bitstream configuration.";
    const struct {
        unsigned device;  // 1: MRV14, 2: HLW118
        bool fresh;       // the storage emptied first
        bool non_volatile;
        std::string file, state;  // state: the report expected ("" none)
        int code;
        HOLDS holds;
    } runs[] = {
        {2, true, true, plain, "", 0, fuse_key},                      // fuses programmed
        {2, false, true, plain, non_volatile_state, 1, fuse_key},     // a second key refused
        {2, false, false, plain, non_volatile_state, 1, fuse_key},    // also a volatile one
        {2, true, false, locked, "", 0, volatile_locked},             // volatile key, then the lock
        {2, false, false, locked, locked_state, 0, volatile_locked},  // a new volatile key is taken
        {2, false, true, plain, locked_state, 1, volatile_locked},    // a non-volatile one is not
        {1, true, false, mrv, "", 0, volatile_key},                   // no lock for this volatile key
        {1, false, true, mrv, mrv_volatile_state, 0, both_keys},      // fuses over the volatile key
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.file + (r.non_volatile ? " non-volatile" : " volatile"));
        PJI_SIM_KEY_STORAGE& s = *storage[r.device - 1];
        if (r.fresh) {
            s.holds = {};
            s.volatile_key.clear();
            s.fuse_key.clear();
        }
        std::vector<std::string> key_option;
        if (r.non_volatile) key_option.push_back("-k");
        EXPECT_EQ(r.code, run_jtag({"P;" + r.file + "@" + std::to_string(r.device)}, key_option) == 0 ? 0 : 1)
            << m_messages.dump();
        if (r.state.empty())
            EXPECT_FALSE(posted(209005)) << m_messages.dump();
        else
            EXPECT_NE(text_of(209005).find(r.state), std::string::npos) << m_messages.dump();
        EXPECT_EQ(s.holds.fuse_key, r.holds.fuse_key);
        EXPECT_EQ(s.holds.volatile_key, r.holds.volatile_key);
        EXPECT_EQ(s.holds.volatile_lock, r.holds.volatile_lock);
        EXPECT_EQ(r.holds.fuse_key ? s.fuse_key : s.volatile_key, words);
        for (const auto& m : m_messages.messages())
            for (std::size_t at = 0; at + 16 <= key.size(); at += 16)
                EXPECT_EQ(m.text.find(key.substr(at, 16)), std::string::npos) << m.text;
    }

    // The key file's byte code (left uncompressed) addresses a chain of its
    // device alone: the player runs it on the whole chain, where its IDCODE
    // check refuses the five devices and nothing reaches a key storage.
    const std::string key_jbc = m_dir.file("mrv14_key.jbc");
    {
        PGM_TEST::SettingOverride uncompressed("PGM_GEN_UNCMP_EKP", "on");
        const std::string ekp = m_dir.file("mrv14_plain.ekp");
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":one:two", sample("mrv14.sof"), ekp})) << m_messages.dump();
        std::ofstream(key_jbc, std::ios::binary) << read(ekp);
    }
    storage[0]->holds = {};
    EXPECT_NE(0, run_jtag({"P;" + key_jbc}));
    EXPECT_TRUE(posted(209001)) << m_messages.dump();
    EXPECT_FALSE(storage[0]->holds.volatile_key || storage[0]->holds.fuse_key);

    // On a chain of MRV14 alone the byte code stores the key as the engine's
    // run does: the volatile key, no lock, nothing in the fuses.
    load("cable USB-Fennick USB-0 state=" + m_dir.file("state_alone") + "\ndevice MRV14\n");
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_SIM_KEY_STORAGE* alone = nullptr;
    ASSERT_EQ(pji_sim_key_storage(hw.chain, 0, &alone), PJI_NO_ERROR);
    alone->holds = {};
    alone->volatile_key.clear();
    alone->fuse_key.clear();
    EXPECT_EQ(0, run_jtag({"P;" + key_jbc})) << m_messages.dump();
    EXPECT_TRUE(alone->holds.volatile_key);
    EXPECT_FALSE(alone->holds.volatile_lock);
    EXPECT_FALSE(alone->holds.fuse_key);
    EXPECT_EQ(alone->volatile_key, words);
}

// Key programming files of the other key families on the key chain: OLV74
// (its key program is the one of family 61) and BRM38 (a key-only program,
// whose key data is the key with its bits reversed) each leave the volatile
// key in their key storage; TMB52 (two 128-bit keys, fuses first) leaves its
// key in the fuses. SKL94's design files are not converted by
// brenmor_convert: the refusal says so and writes nothing.
TEST_F(EndToEndTest, KeyFilesOfTheOtherKeyFamiliesProgramTheKeyChain)
{
    const std::string key = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210";
    const std::vector<std::uint64_t> words = {0xFEDCBA9876543210u, 0x0123456789ABCDEFu, 0x8899AABBCCDDEEFFu,
                                              0x0011223344556677u};
    std::vector<std::uint64_t> reversed;  // bit i of the key in bit 255 - i
    for (auto w = words.rbegin(); w != words.rend(); ++w) {
        std::uint64_t r = 0;
        for (unsigned b = 0; b < 64; ++b) r |= ((*w >> b) & 1u) << (63 - b);
        reversed.push_back(r);
    }
    const std::vector<std::uint64_t> short_words = {0x8899AABBCCDDEEFFu, 0x0011223344556677u};
    const std::string keys = m_dir.write("k.key", "one " + key + "\nshort " + key.substr(0, 32) + "\n");
    const std::string chain = chain_with_state("keys.chain", m_dir.file("state"));
    ASSERT_FALSE(chain.empty());
    const struct {
        const char* sample;
        unsigned device;             // position on the key chain (1: MRV14)
        const char* refusal;         // "": the file is written
        std::vector<std::uint64_t> held;  // the volatile key afterwards
        unsigned refusal_id = 0;
        const char* ids = ":one";  // the key ids of -k
        bool fuses = false;        // held is the non-volatile key
    } rows[] = {
        {"olv74", 4, "", words},
        {"brm38", 5, "", reversed},
        // SKELAN's designs convert, but its family has no key program.
        {"skl94", 3, "Device does not support design security.", {}, 213053},
        {"tmb52", 6, "", short_words, 0, ":short:short", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sample);
        const std::string ekp = m_dir.file(std::string(r.sample) + ".ekp");
        m_messages.clear();
        const int code = convert({"-e", "-k", keys + r.ids, sample(std::string(r.sample) + ".sof"), ekp});
        if (*r.refusal != '\0') {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(text_of(r.refusal_id), r.refusal) << m_messages.dump();
            EXPECT_FALSE(std::ifstream(ekp).good());
            continue;
        }
        ASSERT_EQ(code, 0) << m_messages.dump();
        load(chain);
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        PJI_SIM_KEY_STORAGE* storage = nullptr;
        ASSERT_EQ(pji_sim_key_storage(hw.chain, r.device - 1, &storage), PJI_NO_ERROR);
        storage->holds = {};
        storage->volatile_key.clear();
        storage->fuse_key.clear();
        EXPECT_EQ(0, run_jtag({"P;" + ekp + "@" + std::to_string(r.device)})) << m_messages.dump();
        EXPECT_EQ(storage->holds.volatile_key, !r.fuses);
        EXPECT_EQ(storage->holds.fuse_key, r.fuses);
        EXPECT_EQ(r.fuses ? storage->fuse_key : storage->volatile_key, r.held);
    }
    // OLMENV's records give its JTAG configuration: OLV74's design file
    // configures it.
    EXPECT_EQ(0, run_jtag({"P;" + sample("olv74.sof") + "@4"})) << m_messages.dump();
    EXPECT_TRUE(posted(209011)) << m_messages.dump();
}

// OLV74's key-secure key programming files on the key chain: the key goes
// into the fuses (or the volatile register) and the lock follows (message
// 209071), whose status read leads with one bit. A file of another key is
// refused by the locked fuses, and a lock whose leading status bit reads 1
// fails the verification.
TEST_F(EndToEndTest, Olv74KeySecureFilesLockTheKey)
{
    const std::string key = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210",
                      other = "FFEEDDCCBBAA99887766554433221100FEDCBA98765432100123456789ABCDEF";
    const std::vector<std::uint64_t> words = {0xFEDCBA9876543210u, 0x0123456789ABCDEFu, 0x8899AABBCCDDEEFFu,
                                              0x0011223344556677u};
    const std::string keys = m_dir.write("k.key", "one " + key + "\ntwo " + other + "\n");
    const std::string one = m_dir.file("olv74_one.ekp"), two = m_dir.file("olv74_two.ekp");
    {
        PGM_TEST::SettingOverride secure("PGM_GEN_KEY_SECURE_EKP", "on");
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":one", sample("olv74.sof"), one})) << m_messages.dump();
        ASSERT_EQ(0, convert({"-e", "-k", keys + ":two", sample("olv74.sof"), two})) << m_messages.dump();
    }
    PJI_HARDWARE hw{};
    ASSERT_TRUE(load_keys_chain(hw));
    PJI_SIM_KEY_STORAGE* storage = nullptr;
    ASSERT_EQ(pji_sim_key_storage(hw.chain, 3, &storage), PJI_NO_ERROR);

    using HOLDS = PJI_SIM_KEY_STORAGE::HOLDS;
    const HOLDS fuses_locked{false, false, true, true}, volatile_locked{true, true};
    const struct {
        bool fresh;  // the storage emptied first
        bool non_volatile;
        std::string file;
        bool leading;  // the lock's leading status bit reads 1
        int code;
        unsigned error;  // the error posted (0 none)
        HOLDS holds;
    } runs[] = {
        {true, true, one, false, 0, 0, fuses_locked},      // fuses, then their lock
        {false, true, two, false, 1, 0, fuses_locked},     // another key: refused by the locked fuses
        {true, false, one, false, 0, 0, volatile_locked},  // volatile key, then its lock
        {true, true, one, true, 1, 209027, fuses_locked},  // the lock's report fails the verification
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.file + (r.non_volatile ? " non-volatile" : " volatile") + (r.leading ? " leading 1" : ""));
        if (r.fresh) {
            storage->holds = {};
            storage->volatile_key.clear();
            storage->fuse_key.clear();
        }
        storage->leading = r.leading;
        std::vector<std::string> key_option;
        if (r.non_volatile) key_option.push_back("-k");
        EXPECT_EQ(r.code, run_jtag({"P;" + r.file + "@4"}, key_option) == 0 ? 0 : 1) << m_messages.dump();
        EXPECT_EQ(posted(209071), r.fresh) << m_messages.dump();
        if (r.error != 0) EXPECT_TRUE(posted(r.error)) << m_messages.dump();
        if (!r.fresh)
            EXPECT_NE(text_of(209005).find("Device 4 has already had a non-volatile design security key successfully "
                                           "programmed for exclusive-secure bitstream configuration"),
                      std::string::npos)
                << m_messages.dump();
        EXPECT_EQ(storage->holds.fuse_key, r.holds.fuse_key);
        EXPECT_EQ(storage->holds.fuse_lock, r.holds.fuse_lock);
        EXPECT_EQ(storage->holds.volatile_key, r.holds.volatile_key);
        EXPECT_EQ(storage->holds.volatile_lock, r.holds.volatile_lock);
        EXPECT_EQ(r.holds.fuse_key ? storage->fuse_key : storage->volatile_key, words);
    }
    storage->leading = false;
}

// A word-line CPLD past a one-bit dummy TAP that no device names: its
// byte-code program counts the dummy's instruction bit, so the CPLD is
// programmed and verifies.
TEST_F(EndToEndTest, Tx7CpldPastADummyBitIsProgrammed)
{
    const PJI_HARDWARE hw = sim_hardware_of("cable USB-Fennick USB-0\ndummy\ndevice TEV7S88\n");
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 1, &cpld), PJI_NO_ERROR);
    cpld->memory.clear();
    EXPECT_EQ(0, run_jtag({"PV;" + sample("tev7s88.pof") + "@2"})) << m_messages.dump();
    EXPECT_GT(programmed_word_lines(*cpld).size(), 2u);
}

}  // namespace
