// SVF files that brenmor_convert writes for configuration PROMs: the file
// addresses the PROM with the instruction codes of its programming record
// (the codes the programmer and the simulated PROM use; the replay on the
// simulated chain is in the programmer's end-to-end tests) and compares its
// silicon ID. Refused PROMs leave no file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bcpg_convert_run.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"

namespace {

using BCPG_TEST::convert;
using BCPG_TEST::dump;
using BCPG_TEST::RUN;
using BCPG_TEST::sample;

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

// The 10-bit instruction codes of a PROM's programming record.
std::set<std::uint32_t> record_codes(const char* device)
{
    std::set<std::uint32_t> record;
    const DIZ_IVOICE* prom = DIZ_IVOICE_INDEX::lookup_device(device);
    EXPECT_NE(prom, nullptr) << device;
    if (prom == nullptr) return record;
    for (unsigned slot = 0; slot < PGM_INSTR_NAME_COUNT; ++slot) {
        const PGM_BIT_ARRAY& code = prom->instr(static_cast<PGM_INSTR_NAME>(slot));
        if (code.n_bits() == 10) record.insert(code.get_data_in_dword(0, 10));
    }
    return record;
}

// The SVF program file of a programming file for the PROM made from the
// ORB140 sample; empty (and the test failed) when a conversion fails.
std::string program_svf(const char* device, const std::string& pof, const std::string& svf)
{
    const RUN made = convert({"-c", "-d", device, sample("orb140.sof"), pof});
    EXPECT_EQ(made.code, 0) << dump(made);
    const RUN written = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pof, svf});
    EXPECT_EQ(written.code, 0) << dump(written);
    return made.code == 0 && written.code == 0 ? PGM_TEST::read_file(svf) : std::string();
}

}  // namespace

// A KRD2P20 programming file made from an SRAM object file: every
// instruction that its SVF file loads is one of the codes of the PROM's
// programming record, and the file compares what it reads.
TEST(ConvertSvfProm, KrdPromFilesLoadTheCodesOfTheRecord)
{
    const std::set<std::uint32_t> record = record_codes("KRD2P20");
    PGM_TEST::TempDir dir;
    const std::string pof = dir.file("orb140_krd2p20.pof"), svf = dir.file("krd2p20.svf");
    const std::string text = program_svf("KRD2P20", pof, svf);
    ASSERT_FALSE(text.empty());
    const std::set<std::uint32_t> codes = instruction_codes(text);
    for (std::uint32_t code : codes) EXPECT_EQ(record.count(code), 1u) << std::hex << code;
    // Enter and leave programming mode, silicon ID, erase, load data, reset address, program, read.
    for (std::uint32_t code : {0x044u, 0x04Au, 0x042u, 0x192u, 0x006u, 0x10Au, 0x196u, 0x122u})
        EXPECT_EQ(codes.count(code), 1u) << std::hex << code;
    EXPECT_TRUE(has_non_zero_mask(text));
}

// A KRDE64 programming file: the PROM sits behind its controller, so every
// SIR is the hub's USER1 or USER0 and the forwarded instructions (11-bit
// scans, bit 10 set) are the codes of the PROM's programming record; the
// silicon-ID read compares the record's ID (0xD6: low byte in bits 2-9);
// the STAPL file's table carries the same codes and ID.
TEST(ConvertSvfProm, DreskanPromFilesForwardTheCodesOfTheRecord)
{
    const std::set<std::uint32_t> record = record_codes("KRDE64");
    PGM_TEST::TempDir dir;
    const std::string pof = dir.file("orb140_krde64.pof"), svf = dir.file("krde64.svf");
    const std::string text = program_svf("KRDE64", pof, svf);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(instruction_codes(text), (std::set<std::uint32_t>{0x00C, 0x00E, 0x3FF}));
    std::set<std::uint32_t> forwarded;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SDR 11 TDI (", 0) == 0) {
            const std::uint32_t command = std::uint32_t(std::stoul(line.substr(12), nullptr, 16));
            EXPECT_NE(command & 0x400u, 0u) << line;
            forwarded.insert(command & 0x3FFu);
        }
    for (std::uint32_t code : forwarded) EXPECT_EQ(record.count(code), 1u) << std::hex << code;
    // ISC mode, exit, address, erase, program, read, silicon ID, erase rearm.
    for (std::uint32_t code : {0x044u, 0x04Au, 0x10Eu, 0x192u, 0x196u, 0x1A6u, 0x03Bu, 0x045u})
        EXPECT_EQ(forwarded.count(code), 1u) << std::hex << code;
    EXPECT_NE(text.find("SDR 18 TDI (00000) TDO (0035A)"), std::string::npos);
    // The STAPL file's PROM table: behind a controller, the record's codes
    // in slot order, then the silicon ID's bytes and compared bits.
    const std::string jam = dir.file("krde64.jam");
    const RUN stapl = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pof, jam});
    ASSERT_EQ(stapl.code, 0) << dump(stapl);
    EXPECT_NE(PGM_TEST::read_file(jam).find("INTEGER KX_DEV[20] = 2, 68, 74, 270, 402, 406, 422, 97, 59, 69, 0, 254, "
                                            "214, 63,"),
              std::string::npos);
    // The template variant of the setting compiles to byte code too.
    PGM_TEST::SettingOverride variant("pgmio_gen_ic_comp_jam_file", "on");
    const RUN code = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pof, dir.file("krde64.jbc")});
    EXPECT_EQ(code.code, 0) << dump(code);
}

// PROMs that the word-line files cannot address are refused with a message
// naming the device, and no file is left in the folder: KRD1P48 (its part
// type has no verify rule, the KRD1 family no STAPL algorithm); KRDE64 in
// an IEEE 1532 file.
TEST(ConvertSvfProm, PromWithoutAWordLineAlgorithmIsRefusedWithoutAFile)
{
    const struct {
        const char* device;
        std::vector<const char*> extensions;
    } rows[] = {{"KRD1P48", {".svf", ".jam", ".jbc"}}, {"KRDE64", {".isc"}}};
    for (const auto& [device, extensions] : rows) {
        SCOPED_TRACE(device);
        PGM_TEST::TempDir dir;
        const std::string pof = dir.file("orb140.pof");
        ASSERT_EQ(convert({"-c", "-d", device, sample("orb140.sof"), pof}).code, 0);
        for (const char* ext : extensions) {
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
