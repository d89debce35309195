// SVF files that brenmor_convert writes for configuration PROMs, replayed by
// the tests' SVF player: the file addresses the PROM (its own instructions,
// compared silicon ID), and played on a word-line PROM model it leaves the
// programming file's data in the array; its verify pass fails on one
// changed byte. Refused PROMs leave no file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bcpg_convert_run.h"
#include "core_fileio.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "svf_player.h"

namespace {

using PGM_TEST::BITS;
using PGM_TEST::SVF_PLAYER;
using PGM_TEST::TAP_STATE;

using BCPG_TEST::convert;
using BCPG_TEST::dump;
using BCPG_TEST::RUN;
using BCPG_TEST::sample;

// One KRD PROM on its own (10-bit instructions, the codes of the SVF
// writer's word-line algorithm): 64-bit words, 16 to a word line, in an
// array that erases to ones and programs zeros; the word pointer moves on
// after each programmed or read word. Bit-level: every clock goes through
// the TAP controller and the selected register.
class KRD_PROM_MODEL : public PGM_TEST::SVF_BACKEND {
public:
    static constexpr std::uint32_t WORDS_PER_LINE = 16;
    KRD_PROM_MODEL(std::uint32_t n_words, std::uint32_t silicon_id) : m_array(n_words, ~0ull), m_sid(silicon_id) {}

    BITS clock(const BITS& tms, const BITS& tdi) override
    {
        BITS out(tms.size(), false);
        for (std::size_t i = 0; i < tms.size(); ++i) out[i] = step(tms[i], tdi[i]);
        return out;
    }
    // Waits change nothing here (the erase wait alone is 440 million clocks).
    void idle(TAP_STATE, std::uint64_t) override {}

    std::vector<std::uint64_t>& array() { return m_array; }
    bool in_isp() const { return m_isp; }
    bool ever_in_isp() const { return m_entered; }
    std::uint32_t faults() const { return m_faults; }

private:
    static constexpr std::uint32_t ENTER = 0x044, LEAVE = 0x04A, SILICON_ID = 0x042, STATUS = 0x03E,
                                   LOAD_DATA = 0x006, RESET_ADDRESS = 0x10A, LOAD_ADDRESS = 0x10E, ERASE = 0x192,
                                   PROGRAM = 0x196, READ_LOW = 0x19A, READ_NORMAL = 0x122, READ_HIGH = 0x19E;

    bool reading() const { return m_ir == READ_LOW || m_ir == READ_NORMAL || m_ir == READ_HIGH; }
    std::uint32_t dr_length() const
    {
        switch (m_ir) {
            case SILICON_ID: return 32;
            case STATUS: return 3;
            case LOAD_ADDRESS: return 24;
            case LOAD_DATA:
            case PROGRAM:
            case READ_LOW:
            case READ_NORMAL:
            case READ_HIGH: return 64;
            default: return 1;
        }
    }
    void program(std::uint64_t word)
    {
        if (!m_isp || m_pointer >= m_array.size()) {
            ++m_faults;
            return;
        }
        m_array[m_pointer++] &= word;
    }
    void update_ir()
    {
        m_ir = std::uint32_t(m_shift & 0x3FF);
        if (m_ir == ENTER) m_isp = m_entered = true;
        if (m_ir == LEAVE) m_isp = false;
        if (!m_isp) return;
        if (m_ir == RESET_ADDRESS) m_pointer = 0;
        if (m_ir == ERASE) std::fill(m_array.begin(), m_array.end(), ~0ull);
        if (m_ir == PROGRAM) program(m_latched);
    }
    void capture_dr()
    {
        m_shift = 0;
        if (m_ir == SILICON_ID) m_shift = m_sid;
        if (reading()) m_shift = m_pointer < m_array.size() ? m_array[m_pointer] : 0;
    }
    void update_dr()
    {
        if (m_ir == LOAD_DATA) m_latched = m_shift;
        if (m_ir == LOAD_ADDRESS) m_pointer = std::uint32_t(m_shift) * WORDS_PER_LINE;
        if (m_ir == PROGRAM) program(m_shift);
        if (reading()) ++m_pointer;
    }
    bool step(bool tms, bool tdi)
    {
        bool tdo = false;
        if (m_state == TAP_STATE::IRSHIFT) {
            tdo = (m_shift & 1u) != 0;
            m_shift = (m_shift >> 1) | (std::uint64_t(tdi) << 9);
        } else if (m_state == TAP_STATE::DRSHIFT) {
            const std::uint32_t n = dr_length();
            tdo = (m_shift & 1u) != 0;
            m_shift = (m_shift >> 1) | (std::uint64_t(tdi) << (n - 1));
        }
        m_state = PGM_TEST::tap_next(m_state, tms);
        switch (m_state) {
            case TAP_STATE::RESET:
                m_ir = 0x3FF;
                break;
            case TAP_STATE::IRCAPTURE:
                m_shift = 1;
                break;
            case TAP_STATE::IRUPDATE:
                update_ir();
                break;
            case TAP_STATE::DRCAPTURE:
                capture_dr();
                break;
            case TAP_STATE::DRUPDATE:
                update_dr();
                break;
            default:
                break;
        }
        return tdo;
    }

    std::vector<std::uint64_t> m_array;
    std::uint32_t m_sid;
    TAP_STATE m_state = TAP_STATE::RESET;
    std::uint32_t m_ir = 0x3FF;
    std::uint64_t m_shift = 0, m_latched = ~0ull;
    std::uint32_t m_pointer = 0, m_faults = 0;
    bool m_isp = false, m_entered = false;
};

// The instruction codes of every SIR of an SVF text of one device.
std::set<std::uint32_t> instruction_codes(const std::string& text)
{
    std::set<std::uint32_t> codes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SIR ", 0) != 0) continue;
        const std::size_t open = line.find("TDI (");
        if (open != std::string::npos) codes.insert(std::uint32_t(std::stoul(line.substr(open + 5), nullptr, 16)));
    }
    return codes;
}

bool has_non_zero_mask(const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("MASK (");
        if (at != std::string::npos && std::stoull(line.substr(at + 6), nullptr, 16) != 0) return true;
    }
    return false;
}

constexpr std::uint32_t KRD2_WORDS = 1656 * KRD_PROM_MODEL::WORDS_PER_LINE;  // 64-bit words
constexpr std::uint32_t KRD2_SILICON_ID = 0x41393801;                          // "A98", revision 1

// The array words a programming file's image puts into a KRD2P20: the
// image's first bytes, eight to a word, the done bit (bit 30 of word 0)
// cleared once programming is over.
std::vector<std::uint64_t> expected_krd2_array(const std::string& pof)
{
    PGM_TEST::MessageCapture capture;
    PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    EXPECT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(pof), nullptr, &image, &device, FIO_PATH()));
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    std::vector<std::uint64_t> words(KRD2_WORDS, ~0ull);
    if (!owned || owned->get_byte_size() < std::uint64_t(KRD2_WORDS) * 8) {
        ADD_FAILURE() << "the image does not cover the array";
        return words;
    }
    for (std::uint32_t w = 0; w < KRD2_WORDS; ++w) {
        std::uint64_t v = 0;
        for (std::uint32_t b = 0; b < 8; ++b) v |= std::uint64_t(owned->get_base_address()[8 * w + b]) << (8 * b);
        words[w] = v;
    }
    words[0] &= ~(1ull << 30);
    return words;
}

std::string read_text(const std::string& path)
{
    return PGM_TEST::read_file(path);
}

}  // namespace

// A KRD2P20 programming file made from an SRAM object file: the SVF file
// loads the PROM's own instructions and compares its silicon ID; played on
// the PROM model it leaves exactly the file's data in the array with the
// done bit set, and leaves programming mode. A verify file passes on that
// array and fails when one byte differs or the silicon ID is another.
TEST(ConvertSvfReplay, KrdPromFileProgramsTheFileDataAndItsVerifyFailsOnOneByte)
{
    PGM_TEST::TempDir dir;
    const std::string pof = dir.file("orb140_krd2p20.pof");
    ASSERT_EQ(convert({"-c", "-d", "KRD2P20", sample("orb140.sof"), pof}).code, 0);
    const std::string svf = dir.file("krd2p20.svf");
    const RUN written = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pof, svf});
    ASSERT_EQ(written.code, 0) << dump(written);
    const std::string text = read_text(svf);

    const std::set<std::uint32_t> codes = instruction_codes(text);
    for (std::uint32_t code : {0x044u, 0x042u, 0x192u, 0x03Eu, 0x006u, 0x10Au, 0x196u, 0x122u, 0x04Au})
        EXPECT_EQ(codes.count(code), 1u) << std::hex << code;
    EXPECT_TRUE(has_non_zero_mask(text));

    const std::vector<std::uint64_t> expected = expected_krd2_array(pof);
    KRD_PROM_MODEL prom(KRD2_WORDS, KRD2_SILICON_ID);
    SVF_PLAYER player(prom);
    ASSERT_TRUE(player.play(text)) << player.error();
    EXPECT_EQ(prom.faults(), 0u);
    EXPECT_TRUE(prom.ever_in_isp());
    EXPECT_FALSE(prom.in_isp());
    EXPECT_TRUE(prom.array() == expected);

    // Another silicon: the silicon-ID check stops the file.
    KRD_PROM_MODEL other(KRD2_WORDS, 0x42393801);
    SVF_PLAYER refused(other);
    EXPECT_FALSE(refused.play(text));

    const std::string verify_svf = dir.file("krd2p20_verify.svf");
    ASSERT_EQ(convert({"-c", "-n", "v", "-g", "3.3", "-q", "10MHz", pof, verify_svf}).code, 0);
    const std::string verify = read_text(verify_svf);
    EXPECT_EQ(instruction_codes(verify).count(0x196u), 0u);  // a verify file programs nothing
    struct ROW {
        const char* what;
        std::uint32_t word;  // the word changed (KRD2_WORDS: none)
        std::uint64_t flip;
        bool passes;
    };
    const ROW rows[] = {
        {"as programmed", KRD2_WORDS, 0, true},
        {"the done bit not yet cleared (not compared)", 0, 1ull << 30, true},
        {"one byte of the first word", 0, 0xFFull << 8, false},
        {"one byte of the last word with data", 5384 / 8 - 1, 0x5Aull, false},
        {"one byte of an erased word", KRD2_WORDS - 1, 0xFFull << 56, false},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.what);
        KRD_PROM_MODEL device(KRD2_WORDS, KRD2_SILICON_ID);
        device.array() = expected;
        if (row.word < KRD2_WORDS) device.array()[row.word] ^= row.flip;
        SVF_PLAYER verifier(device);
        EXPECT_EQ(verifier.play(verify), row.passes) << verifier.error();
        EXPECT_EQ(device.faults(), 0u);
    }
}

// PROMs that the word-line files cannot address are refused with a message
// naming the device, and no file is left in the folder: KRD1P48 (its part
// type has no verify rule, the KRD1 family no STAPL algorithm) and KRDE64
// (its record has no word-line registers).
TEST(ConvertSvfReplay, PromWithoutAWordLineAlgorithmIsRefusedWithoutAFile)
{
    for (const char* device : {"KRD1P48", "KRDE64"}) {
        SCOPED_TRACE(device);
        PGM_TEST::TempDir dir;
        const std::string pof = dir.file("orb140.pof");
        ASSERT_EQ(convert({"-c", "-d", device, sample("orb140.sof"), pof}).code, 0);
        for (const char* ext : {".svf", ".jam", ".jbc"}) {
            SCOPED_TRACE(ext);
            const RUN r = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pof, dir.file(std::string("k") + ext)});
            EXPECT_NE(r.code, 0) << dump(r);
            EXPECT_NE(dump(r).find(device), std::string::npos) << dump(r);
        }
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"orb140.pof"});
    }
}
