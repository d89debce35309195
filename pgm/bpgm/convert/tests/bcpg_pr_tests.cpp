// brenmor_convert's partial-reconfiguration roads on the KVV86 sample files
// (a base SOF, one persona SOF and one MSF per region, top.static.msf):
// PMSF generation, MSF and PMSF merges (two and four inputs), the
// invariance check, and the refusals; every output is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bcpg_convert_run.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"

namespace {

using BCPG_TEST::convert;
using BCPG_TEST::dump;
using BCPG_TEST::sample;
using Bytes = std::vector<uint8_t>;

// One file as the packet-container reader gives it.
struct PR_FILE {
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_PR_MASK> mask;
    std::string device;
    bool ok = false;

    explicit PR_FILE(const std::string& path)
    {
        PGMIO_BITFIELD* i = nullptr;
        PGMIO_PR_MASK* m = nullptr;
        PGM_TEST::MessageCapture quiet;
        ok = PGMIO_ASSEMBLER_SCRIBE::read_pof(FIO_PATH(path), &i, nullptr, &m, nullptr, &device);
        image.reset(i);
        mask.reset(m);
    }
    Bytes bytes() const { return Bytes(image->get_base_address(), image->get_base_address() + image->get_byte_size()); }
    Bytes change() const { return *mask->get_mask_buffer_ptr(); }
};

Bytes or_of(const Bytes& a, const Bytes& b)
{
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] | b[i]);
    return out;
}

// Writes a changed copy of a sample file (device name as given).
void rewrite(const std::string& from, const std::string& to, const std::function<void(PR_FILE&)>& edit,
             const std::string& device_name = "KVV86")
{
    PR_FILE f(from);
    ASSERT_TRUE(f.ok) << from;
    edit(f);
    PGMIO_POFIO writer(DIZ_IVOICE_INDEX::lookup_device("KVV86"), FIO_PATH(to).extension());
    ASSERT_TRUE(writer.write_pof(FIO_PATH(to), f.image.get(), device_name, nullptr, f.mask.get(), nullptr, nullptr, 0,
                                 false, false, 0))
        << to;
}

// A copy of an uncompressed packet file without its packets of one tag,
// with the packet count and the check value made to match.
std::string without_packet(const std::string& file, uint16_t tag)
{
    const auto u16 = [](const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    const auto u32 = [&](const std::string& b, size_t at) {
        return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
    };
    std::string in = PGM_TEST::read_file(file), out = in.substr(0, 12);
    uint32_t n = u32(in, 8), kept = 0;
    for (size_t at = 12; n-- > 0;) {
        const size_t next = at + 6 + u32(in, at + 2);
        if (u16(in, at) != tag) {
            out += in.substr(at, next - at);
            ++kept;
        }
        at = next;
    }
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>(kept >> (8 * i));
    const uint16_t check = pgmio_crc16_check_value(out.data(), out.size() - 2);
    out[out.size() - 2] = static_cast<char>(check);
    out[out.size() - 1] = static_cast<char>(check >> 8);
    return out;
}

class ConvertPr : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new PGM_TEST::TempDir();
        // The two regions' PMSFs, and region A's masks over the base image.
        for (const auto& [msf, sof, pmsf] : {std::tuple{"kvv86_pr_a.msf", "kvv86_pr_a.sof", "a.pmsf"},
                                             {"kvv86_pr_b.msf", "kvv86_pr_b.sof", "b.pmsf"},
                                             {"kvv86_pr_a.msf", "kvv86_pr_base.sof", "a_over_base.pmsf"}}) {
            const BCPG_TEST::RUN r = convert({"-p", sample(msf), sample(sof), s_dir->file(pmsf)});
            ASSERT_EQ(r.code, 0) << dump(r);
        }
        rewrite(s_dir->file("a.pmsf"), s_dir->file("a_overlap.pmsf"),
                [](PR_FILE& f) { f.image->set_pr_regions_vertical_overlap(true); });
        rewrite(s_dir->file("b.pmsf"), s_dir->file("b_overlap.pmsf"),
                [](PR_FILE& f) { f.image->set_pr_regions_vertical_overlap(true); });
        rewrite(
            sample("kvv86_pr_a.msf"), s_dir->file("lower_case.msf"), [](PR_FILE&) {}, "kvv86");
        rewrite(sample("kvv86_pr_b.msf"), s_dir->file("b_lutram.msf"),
                [](PR_FILE& f) { f.mask->set_lutram_high_buffer(new Bytes(f.change())); });
        rewrite(sample("kvv86_pr_b.msf"), s_dir->file("b_no_powerdown.msf"),
                [](PR_FILE& f) { f.mask->set_ram_powerdown_high_buffer(nullptr); });
        rewrite(sample("kvv86_pr_a.msf"), s_dir->file("a_id_list.msf"), [](PR_FILE& f) {
            f.image->set_prpof_id_data({2, 0x11, 0x12, 0x21, 0x22});
        });
        // Mask files without their freeze mask (packet 33).
        s_dir->write("a_no_freeze.msf", without_packet(sample("kvv86_pr_a.msf"), PGMIO_PTAG_PR_FREEZE_HIGH));
        {
            PGM_TEST::SettingOverride plain("pgmio_pr_disable_compression", "on");
            const BCPG_TEST::RUN r =
                convert({"-p", sample("brm38_pr_a.msf"), sample("brm38_pr_a.sof"), s_dir->file("brm_plain_a.pmsf")});
            ASSERT_EQ(r.code, 0) << dump(r);
        }
        s_dir->write("brm_no_freeze.pmsf", without_packet(s_dir->file("brm_plain_a.pmsf"), PGMIO_PTAG_PR_FREEZE_HIGH));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string file(const std::string& name) { return s_dir->file(name); }
    static PGM_TEST::TempDir* s_dir;
};

PGM_TEST::TempDir* ConvertPr::s_dir = nullptr;

// "@name" is a sample file, "$name" a file of the test's folder.
std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& a : args) {
        if (!a.empty() && a[0] == '@')
            out.push_back(sample(a.substr(1)));
        else if (!a.empty() && a[0] == '$')
            out.push_back(dir + "/" + a.substr(1));
        else
            out.push_back(a);
    }
    return out;
}

TEST_F(ConvertPr, CommandTable)
{
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<unsigned> ids;  // posted, in this order (others may come between)
        const char* output;         // written on success, absent after a failure
        std::map<std::string, std::string> settings;
    } cases[] = {
        // Merges.
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "@kvv86_pr_b.msf", "$t1.msf"}, 0, {}, "t1.msf", {}},
        {{"--merge_pmsf", "2", "$a.pmsf", "$a.pmsf", "$t2.pmsf"}, 0, {}, "t2.pmsf", {}},  // overlap, images agree
        {{"--merge_pmsf", "2", "$a.pmsf", "$a_over_base.pmsf", "$t3.pmsf"}, 1, {12398}, "t3.pmsf", {}},
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "@kvv86_pr_a.msf", "$t4.msf"}, 0, {}, "t4.msf", {}},
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "@kvv86_pr_a.msf", "$t5.msf"},
         1,
         {12398},
         "t5.msf",
         {{"pgm_enforce_merge_pr_masks", "off"}}},
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "$lower_case.msf", "$t6.msf"}, 1, {12396}, "t6.msf", {}},
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "$b_lutram.msf", "$t7.msf"}, 1, {12398}, "t7.msf", {}},
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "$b_no_powerdown.msf", "$t8.msf"}, 1, {12397}, "t8.msf", {}},
        {{"--merge_msf", "2", "@kvv86_pr_a.msf", "@kvv86_pr_b.msf", "$t9.msf"},
         0,
         {},
         "t9.msf",
         {{"pgmio_merge_pr_masks", "off"}}},
        // PMSF generation.
        {{"-p", "@top.static.msf", "@kvv86_pr_a.sof", "$t10.pmsf"}, 1, {18604}, "t10.pmsf", {}},
        {{"-p", "$lower_case.msf", "@kvv86_pr_a.sof", "$t11.pmsf"}, 0, {}, "t11.pmsf", {}},
        {{"-p", "@kvv86_pr_a.msf", "@brm38.sof", "$t12.pmsf"}, 1, {11566}, "t12.pmsf", {}},
        // A mask file without its freeze mask: refused, never an internal error.
        {{"-p", "$a_no_freeze.msf", "@kvv86_pr_a.sof", "$t13.pmsf"}, 1, {20398}, "t13.pmsf", {}},
        {{"-c", "$brm_no_freeze.pmsf", "$t14.rbf"}, 1, {20398}, "t14.rbf", {}},
        // Invariance: the static region's mask over base and persona.
        {{"--verify_invariance", "@top.static.msf", "@kvv86_pr_base.sof", "@kvv86_pr_a.sof"}, 0, {213061}, nullptr, {}},
        {{"--verify_invariance", "@kvv86_pr_a.msf", "@kvv86_pr_base.sof", "@kvv86_pr_a.sof"}, 1, {213062}, nullptr, {}},
        {{"--verify_invariance", "@brm38_pr_a.msf", "@brm38_pr_base.sof", "@brm38_pr_a.sof"}, 1, {213062}, nullptr, {}},
        {{"--verify_invariance", "@brm38_pr_a.msf", "@brm38_pr_a.sof", "@brm38_pr_a.sof"}, 0, {213061}, nullptr, {}},
        // A persona of another device: the mismatch alone, not invariant bits.
        {{"--verify_invariance", "@kvv86_pr_a.msf", "@kvv86_pr_base.sof", "@brm38_pr_a.sof"}, 1, {11566}, nullptr, {}},
        // The PR SOF, or the PMSF to write, left out: said as a missing file,
        // and the command line is refused.
        {{"--verify_invariance", "@top.static.msf", "@kvv86_pr_base.sof"}, 2, {11564}, nullptr, {}},
        {{"-p", "@kvv86_pr_a.msf", "@kvv86_pr_a.sof"}, 2, {11563}, nullptr, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<PGM_TEST::SettingOverride>> settings;
        for (const auto& [name, value] : c.settings)
            settings.push_back(std::make_unique<PGM_TEST::SettingOverride>(name, value));
        const BCPG_TEST::RUN r = convert(expand(c.args, s_dir->path()));
        const std::string line = c.args[0] + " " + c.args[c.args.size() - 1];
        EXPECT_EQ(r.code, c.code) << line << "\n" << dump(r);
        // Incorrect invariant bits only where the bits were compared.
        if (std::find(c.ids.begin(), c.ids.end(), 213062u) == c.ids.end())
            EXPECT_EQ(std::count(r.ids.begin(), r.ids.end(), 213062u), 0) << line << "\n" << dump(r);
        auto at = r.ids.begin();
        for (unsigned id : c.ids) {
            at = std::find(at, r.ids.end(), id);
            EXPECT_NE(at, r.ids.end()) << line << ": no " << id << "\n" << dump(r);
        }
        if (c.output != nullptr) {
            EXPECT_EQ(FIO_FILE_SYSTEM::exists(file(c.output)), c.code == 0) << line;
            if (c.code == 0) EXPECT_TRUE(PR_FILE(file(c.output)).ok) << line;
        }
    }
    // 18604 names the static MSF and nothing was read (the file does not exist).
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(
        FIO_PATH(file("top.static.msf")), FIO_PATH(sample("kvv86_pr_a.sof")), FIO_PATH(file("x.pmsf"))));
    ASSERT_EQ(capture.messages().size(), 1u) << capture.dump();
    EXPECT_EQ(capture.messages()[0].id, 18604u);
    EXPECT_NE(capture.messages()[0].text.find(file("top.static.msf")), std::string::npos);
}

TEST_F(ConvertPr, MergedFilesReadBack)
{
    const PR_FILE a(sample("kvv86_pr_a.msf")), b(sample("kvv86_pr_b.msf"));
    const PR_FILE sof_a(sample("kvv86_pr_a.sof")), sof_b(sample("kvv86_pr_b.sof"));
    ASSERT_TRUE(a.ok && b.ok && sof_a.ok && sof_b.ok);

    // Two MSFs: the OR of the masks, input 1's image; optional kinds present
    // in both are ORed, those absent in both stay absent.
    ASSERT_EQ(convert({"--merge_msf", "2", sample("kvv86_pr_a.msf"), sample("kvv86_pr_b.msf"), file("ab.msf")}).code,
              0);
    const PR_FILE ab(file("ab.msf"));
    ASSERT_TRUE(ab.ok);
    EXPECT_EQ(ab.change(), or_of(a.change(), b.change()));
    EXPECT_EQ(*ab.mask->get_freeze_high_buffer_ptr(),
              or_of(*a.mask->get_freeze_high_buffer_ptr(), *b.mask->get_freeze_high_buffer_ptr()));
    ASSERT_NE(ab.mask->get_ram_powerdown_high_buffer_ptr(), nullptr);
    EXPECT_EQ(*ab.mask->get_ram_powerdown_high_buffer_ptr(),
              or_of(*a.mask->get_ram_powerdown_high_buffer_ptr(), *b.mask->get_ram_powerdown_high_buffer_ptr()));
    EXPECT_EQ(ab.mask->get_lutram_high_buffer_ptr(), nullptr);
    EXPECT_EQ(ab.mask->get_bidir_low_buffer_ptr(), nullptr);
    EXPECT_EQ(ab.bytes(), a.bytes());
    EXPECT_EQ(ab.device, "KVV86");

    // Two PMSFs: each region's bits from its own file.
    ASSERT_EQ(convert({"--merge_pmsf", "2", file("a.pmsf"), file("b.pmsf"), file("ab.pmsf")}).code, 0);
    const PR_FILE pab(file("ab.pmsf"));
    ASSERT_TRUE(pab.ok);
    Bytes expected = sof_a.bytes();
    const Bytes mb = b.change(), bytes_b = sof_b.bytes();
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<uint8_t>((expected[i] & ~mb[i]) | (bytes_b[i] & mb[i]));
    EXPECT_EQ(pab.bytes(), expected);
    EXPECT_NE(pab.bytes(), sof_a.bytes());
    EXPECT_EQ(pab.change(), or_of(a.change(), b.change()));

    // The vertical-overlap flag is kept only when both inputs have it.
    for (const auto& [first, second, flag] :
         {std::tuple{"a_overlap.pmsf", "b.pmsf", false}, {"a_overlap.pmsf", "b_overlap.pmsf", true}}) {
        ASSERT_EQ(convert({"--merge_pmsf", "2", file(first), file(second), file("flag.pmsf")}).code, 0);
        EXPECT_EQ(PR_FILE(file("flag.pmsf")).image->get_pr_regions_vertical_overlap(), flag) << first << second;
    }
}

TEST_F(ConvertPr, GeneratedPmsfReadsBack)
{
    const PR_FILE msf(sample("kvv86_pr_a.msf")), sof(sample("kvv86_pr_a.sof"));
    const PR_FILE pmsf(file("a.pmsf"));
    ASSERT_TRUE(pmsf.ok);
    EXPECT_EQ(pmsf.bytes(), sof.bytes());
    EXPECT_EQ(pmsf.change(), msf.change());
    EXPECT_EQ(pmsf.image->get_prpof_id(), 0x5A860A01u);
    EXPECT_TRUE(pmsf.image->get_prpof_id_data().empty());
    // An MSF with an id list gives the PMSF the whole list.
    ASSERT_EQ(convert({"-p", file("a_id_list.msf"), sample("kvv86_pr_a.sof"), file("list.pmsf")}).code, 0);
    EXPECT_EQ(PR_FILE(file("list.pmsf")).image->get_prpof_id_data(),
              (std::vector<uint32_t>{2, 0x11, 0x12, 0x21, 0x22}));
}

// BRM38 (the generator's PR flow): region A's PMSF, and its MSF merged with
// itself, carry the image's CRAM and ERAM and every mask kind of the MSF;
// the PMSF's PR raw file holds more than a header.
TEST_F(ConvertPr, GeneratorFamilyPmsfAndPrRawFile)
{
    const PR_FILE msf(sample("brm38_pr_a.msf")), sof(sample("brm38_pr_a.sof")), base(sample("brm38_pr_base.sof"));
    ASSERT_TRUE(msf.ok && sof.ok && base.ok && msf.mask);
    const BCPG_TEST::RUN r = convert({"-p", sample("brm38_pr_a.msf"), sample("brm38_pr_a.sof"), file("brm.pmsf")});
    ASSERT_EQ(r.code, 0) << dump(r);
    const PR_FILE pmsf(file("brm.pmsf"));
    ASSERT_TRUE(pmsf.ok && pmsf.mask);
    EXPECT_EQ(pmsf.device, "BRM38");
    // An MSF merged with itself keeps every kind and the image's ERAM.
    const BCPG_TEST::RUN merged =
        convert({"--merge_msf", "2", sample("brm38_pr_a.msf"), sample("brm38_pr_a.msf"), file("brm2.msf")});
    ASSERT_EQ(merged.code, 0) << dump(merged);
    const PR_FILE twice(file("brm2.msf"));
    ASSERT_TRUE(twice.ok && twice.mask);
    EXPECT_EQ(pmsf.bytes(), sof.bytes());
    const auto eram = [](const PR_FILE& f) {
        const uint8_t* e = f.image->get_eram_base_address();
        return e == nullptr ? Bytes() : Bytes(e, e + f.image->get_eram_bit_size() / 8);
    };
    ASSERT_EQ(eram(pmsf).size(), 64u);
    EXPECT_EQ(eram(pmsf), eram(sof));
    EXPECT_EQ(eram(twice), eram(msf));
    EXPECT_NE(eram(sof), eram(base));  // the region's ERAM differs from the base's
    using GET = const PGMIO_MASK_BYTES* (PGMIO_PR_MASK::*)() const;
    for (const GET get : {static_cast<GET>(&PGMIO_PR_MASK::get_mask_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_freeze_high_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_eram_mask_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_initialized_block_ram_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_freeze_ram_high_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_ram_powerdown_high_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_lutram_high_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_lutram_prev_high_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_bidir_low_buffer_ptr),
                          static_cast<GET>(&PGMIO_PR_MASK::get_bidir_high_buffer_ptr)}) {
        const PGMIO_MASK_BYTES *in = (*msf.mask.*get)(), *out = (*pmsf.mask.*get)(), *kept = (*twice.mask.*get)();
        ASSERT_TRUE(in != nullptr && out != nullptr && kept != nullptr);
        EXPECT_NE(std::count(in->begin(), in->end(), 0), static_cast<long>(in->size()));
        EXPECT_EQ(*out, *in);
        EXPECT_EQ(*kept, *in);
    }
    // The PR raw file: the image's ERAM reaches the generator's ERAM block.
    PGM_TEST::SettingOverride debug("msg_local_debug", "2");
    testing::internal::CaptureStderr();
    const BCPG_TEST::RUN raw = convert({"-c", file("brm.pmsf"), file("brm.rbf")});
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(raw.code, 0) << dump(raw);
    EXPECT_GT(PGM_TEST::read_file(file("brm.rbf")).size(), 1000u);
    EXPECT_NE(trace.find("Original SOF has 512 total ERAM bits"), std::string::npos);
    EXPECT_NE(trace.find("Processing ERAM block..."), std::string::npos);
}

TEST_F(ConvertPr, FourInputsChainThroughIntermediateFiles)
{
    const std::vector<std::string> in = {sample("kvv86_pr_a.msf"), sample("kvv86_pr_b.msf"), sample("top.static.msf"),
                                         file("lower_case.msf")};
    // lower_case.msf names its device in other letters: the last step fails
    // (12396) after both intermediate files were made; they go all the same.
    {
        const BCPG_TEST::RUN r = convert({"--merge_msf", "4", in[0], in[1], in[2], in[3], file("out4.msf")});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(std::count(r.ids.begin(), r.ids.end(), 12396u) == 1) << dump(r);
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(file("out4.msf")));
    }
    PGM_TEST::SettingOverride debug("msg_local_debug", "2");
    testing::internal::CaptureStderr();
    const BCPG_TEST::RUN r =
        convert({"--merge_msf", "4", in[0], in[1], in[2], sample("kvv86_pr_a.msf"), file("out.msf")});
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.code, 0) << dump(r);
    for (const std::string& line :
         {"About to merge *" + in[0] + "* and *" + in[1] + "* into *" + file("out__2.msf") + "*",
          "About to merge *" + in[2] + "* and *" + file("out__2.msf") + "* into *" + file("out__3.msf") + "*",
          "About to merge *" + sample("kvv86_pr_a.msf") + "* and *" + file("out__3.msf") + "* into *" +
              file("out.msf") + "*"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(file("out__2.msf")));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(file("out__3.msf")));
    EXPECT_EQ(PR_FILE(file("out.msf")).change(), Bytes(PR_FILE(in[0]).change().size(), 0xFF));

    // A file already named like an intermediate output is never replaced
    // nor removed: the merge fails, saying why.
    const std::string taken = s_dir->write("busy__2.msf", "not mine");
    const BCPG_TEST::RUN busy = convert({"--merge_msf", "3", in[0], in[1], in[2], file("busy.msf")});
    EXPECT_EQ(busy.code, 1);
    EXPECT_TRUE(std::count(busy.texts.begin(), busy.texts.end(),
                           "Can't save or open file " + taken + ": " + std::strerror(EEXIST)) == 1)
        << dump(busy);
    EXPECT_EQ(PGM_TEST::read_file(taken), "not mine");
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(file("busy.msf")));
}

TEST_F(ConvertPr, InvarianceNamesEachDifferingByteOnce)
{
    const PR_FILE base(sample("kvv86_pr_base.sof")), persona(sample("kvv86_pr_a.sof")), msf(sample("kvv86_pr_a.msf"));
    std::vector<std::string> expected;
    char line[80];
    const Bytes a = base.bytes(), b = persona.bytes(), m = msf.change();
    for (size_t i = 0; i < m.size(); ++i) {
        const unsigned diff = (a[i] ^ b[i]) & m[i];
        if (diff == 0) continue;
        std::snprintf(line, sizeof line, "Invariant check found diff=0x%02X at byte=0x%08X", diff, unsigned(i));
        expected.push_back(line);
    }
    ASSERT_GT(expected.size(), 100u);
    PGM_TEST::SettingOverride debug("msg_local_debug", "2");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(
        FIO_PATH(sample("kvv86_pr_a.msf")), FIO_PATH(sample("kvv86_pr_base.sof")), FIO_PATH(sample("kvv86_pr_a.sof"))));
    const std::string trace = testing::internal::GetCapturedStderr();
    size_t found = 0;
    for (size_t at = trace.find("Invariant check found"); at != std::string::npos;
         at = trace.find("Invariant check found", at + 1))
        ++found;
    EXPECT_EQ(found, expected.size());
    for (const std::string& e : expected) EXPECT_NE(trace.find(e), std::string::npos) << e;
}

// A PR bitstream with the key data of a key programming file named by the
// option use_ekp_file: one that is not there, or is no byte-code file, fails
// the run (the file is named, the command line is not refused).
TEST_F(ConvertPr, KeyProgrammingFileThatCannotBeUsedFailsTheRun)
{
    const std::string junk = s_dir->write("junk.ekp", "junk\n");
    const struct {
        std::string ekp;
        unsigned id;
    } cases[] = {{file("absent.ekp"), 213028}, {junk, 16111}};
    for (const auto& c : cases) {
        const BCPG_TEST::RUN r = convert({"-c", "-o", "use_ekp_file=" + c.ekp, file("a.pmsf"), file("k.rbf")});
        EXPECT_EQ(r.code, 1) << c.ekp << "\n" << dump(r);
        EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), c.id), r.ids.end()) << c.ekp << "\n" << dump(r);
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(file("k.rbf"))));
    }
}

TEST_F(ConvertPr, OutputOfAnotherKindIsRefusedBeforeAnyRead)
{
    // The inputs do not exist: only the output message comes.
    const struct {
        std::function<bool()> call;
        const char* word;
    } cases[] = {
        {[] {
             return PGMIO_PR_INTERFACE::merge_pr_files(FIO_PATH(file("no1.msf")), FIO_PATH(file("no2.msf")),
                                                       FIO_PATH(file("o.pmsf")), FIO_MSF_EXT);
         },
         "MSF"},
        {[] {
             return PGMIO_PR_INTERFACE::merge_pr_files(FIO_PATH(file("no1.pmsf")), FIO_PATH(file("no2.pmsf")),
                                                       FIO_PATH(file("o.msf")), FIO_PMSF_EXT);
         },
         "PMSF"},
        {[] {
             return PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(file("no.msf")), FIO_PATH(file("no.sof")),
                                                               FIO_PATH(file("o.rbf")));
         },
         "PMSF"},
    };
    for (const auto& c : cases) {
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(c.call());
        ASSERT_EQ(capture.messages().size(), 1u) << capture.dump();
        EXPECT_EQ(capture.messages()[0].id, 11563u);
        EXPECT_EQ(capture.messages()[0].text, std::string("No ") + c.word + " output file specified.");
    }
}

}  // namespace

namespace {

// Seeded byte mutations of an MSF and an uncompressed PMSF, check value
// made to match: every merge, PMSF generation and invariance check either
// succeeds or refuses without an output, and nothing crashes.
TEST_F(ConvertPr, MutatedInputsAreRefusedCleanly)
{
    {
        PGM_TEST::SettingOverride plain("pgmio_pr_disable_compression", "on");
        ASSERT_EQ(convert({"-p", sample("kvv86_pr_b.msf"), sample("kvv86_pr_b.sof"), file("plain.pmsf")}).code, 0);
    }
    const std::string msf = PGM_TEST::read_file(sample("kvv86_pr_a.msf"));
    const std::string pmsf = PGM_TEST::read_file(file("plain.pmsf"));
    ASSERT_FALSE(msf.empty());
    ASSERT_FALSE(pmsf.empty());
    uint32_t seed = 0x5EED;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    PGM_TEST::MessageCapture quiet;
    for (int round = 0; round < 12; ++round) {
        for (const auto& [original, ext] : {std::pair{msf, std::string("msf")}, {pmsf, std::string("pmsf")}}) {
            std::string bytes = original;
            // Mostly the packet heads and lengths of the first 200 bytes.
            for (int n = 1 + next() % 3; n-- > 0;) {
                const size_t at = next() % 4 == 0 ? next() % (bytes.size() - 2) : next() % 200;
                bytes[at] = static_cast<char>(next());
            }
            const uint16_t check =
                pgmio_crc16_check_value(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 2);
            bytes[bytes.size() - 2] = static_cast<char>(check);
            bytes[bytes.size() - 1] = static_cast<char>(check >> 8);
            const std::string in = s_dir->write("mutated." + ext, bytes);
            const FIO_PATH out_msf(file("m_out.msf")), out_pmsf(file("m_out.pmsf"));
            FIO_FILE_SYSTEM::remove(out_msf);
            FIO_FILE_SYSTEM::remove(out_pmsf);
            if (ext == "msf") {
                if (!PGMIO_PR_INTERFACE::merge_pr_files(FIO_PATH(in), FIO_PATH(sample("kvv86_pr_b.msf")), out_msf,
                                                        FIO_MSF_EXT))
                    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out_msf)) << round;
                if (!PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(in), FIO_PATH(sample("kvv86_pr_a.sof")),
                                                                out_pmsf))
                    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out_pmsf)) << round;
                PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(FIO_PATH(in), FIO_PATH(sample("kvv86_pr_base.sof")),
                                                               FIO_PATH(sample("kvv86_pr_a.sof")));
            } else if (!PGMIO_PR_INTERFACE::merge_pr_files(FIO_PATH(file("a.pmsf")), FIO_PATH(in), out_pmsf,
                                                           FIO_PMSF_EXT)) {
                EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out_pmsf)) << round;
            }
        }
    }
}

// Seeded byte mutations of a BRM38 PMSF (the generator runs on what it
// reads): its PR raw file is written or refused without an output.
TEST_F(ConvertPr, MutatedGeneratorFamilyPmsfIsRefusedCleanly)
{
    {
        PGM_TEST::SettingOverride plain("pgmio_pr_disable_compression", "on");
        ASSERT_EQ(convert({"-p", sample("brm38_pr_a.msf"), sample("brm38_pr_a.sof"), file("brm_plain.pmsf")}).code, 0);
    }
    const std::string original = PGM_TEST::read_file(file("brm_plain.pmsf"));
    ASSERT_GT(original.size(), 200u);
    uint32_t seed = 0xB38;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int round = 0; round < 6; ++round) {
        std::string bytes = original;
        for (int n = 1 + next() % 3; n-- > 0;) {
            const size_t at = next() % 2 == 0 ? next() % (bytes.size() - 2) : next() % 200;
            bytes[at] = static_cast<char>(next());
        }
        const uint16_t check =
            pgmio_crc16_check_value(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 2);
        bytes[bytes.size() - 2] = static_cast<char>(check);
        bytes[bytes.size() - 1] = static_cast<char>(check >> 8);
        const std::string in = s_dir->write("mutated_brm.pmsf", bytes);
        FIO_FILE_SYSTEM::remove(FIO_PATH(file("m_brm.rbf")));
        if (convert({"-c", in, file("m_brm.rbf")}).code != 0)
            EXPECT_FALSE(FIO_FILE_SYSTEM::exists(file("m_brm.rbf"))) << round;
    }
}

}  // namespace
