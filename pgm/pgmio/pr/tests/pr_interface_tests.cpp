// The PR interface's command processing and HPS data encryption on
// one-element jobs: the order of the option checks by family, the external
// encryption of the generator families through the stand-in key-file tool
// (never run on a bitstream that was not written), and HPS data with and
// without its header; no temporary file stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pr_mask_data_sys.h"

// The merges the file merges are built from.
class PGMIO_PR_INTERFACE_PROBE {
public:
    using BYTES = std::vector<unsigned char>;
    static bool bytes(BYTES a, BYTES b, BYTES& out)
    {
        BYTES* v = new BYTES();
        const bool ok = PGMIO_PR_INTERFACE::merge_byte_array(&a, &b, &v);
        out = *v;
        delete v;
        return ok;
    }
    static bool masks(PGMIO_PR_MASK* a, PGMIO_PR_MASK* b, std::unique_ptr<PGMIO_PR_MASK>& merged)
    {
        PGMIO_PR_MASK* m = nullptr;
        const bool ok = PGMIO_PR_INTERFACE::merge_pr_masks(a, b, &m);
        merged.reset(m);
        return ok;
    }
};

namespace {

TEST(PrMerge, ByteArraysAndMasks)
{
    using BYTES = PGMIO_PR_INTERFACE_PROBE::BYTES;
    // The union either way; false when a bit is set in both; the debug line
    // names the overlapping bytes, or with the mismatch setting the
    // differing ones.
    for (const bool mismatch : {false, true}) {
        PGM_TEST::SettingOverride debug("msg_local_debug", "2");
        PGM_TEST::SettingOverride setting("pgmio_debug_pr_merge_bit_mismatch", mismatch ? "on" : "off");
        BYTES out;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(PGMIO_PR_INTERFACE_PROBE::bytes({0x01, 0x10, 0x00}, {0x03, 0x01, 0x00}, out));
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, (BYTES{0x03, 0x11, 0x00}));
        EXPECT_EQ(trace.find("Found same bit set at byte 0") != std::string::npos, !mismatch) << trace;
        EXPECT_EQ(trace.find("Found bit mismatch at byte 1") != std::string::npos, mismatch) << trace;
        EXPECT_TRUE(PGMIO_PR_INTERFACE_PROBE::bytes({0x01}, {0x02}, out));
    }

    auto mask = [](unsigned char change) {
        auto* m = new PGMIO_PR_MASK("r", 4, 4);
        std::fill(m->get_mask_buffer_ptr()->begin(), m->get_mask_buffer_ptr()->end(), change);
        return std::unique_ptr<PGMIO_PR_MASK>(m);
    };
    std::unique_ptr<PGMIO_PR_MASK> a = mask(0x0F), b = mask(0x0C), c = mask(0xF0), merged;
    // Overlap: merged by default, refused (nothing made) without enforcing.
    EXPECT_TRUE(PGMIO_PR_INTERFACE_PROBE::masks(a.get(), b.get(), merged));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->get_name(), "merged");
    EXPECT_EQ(*merged->get_mask_buffer_ptr(), BYTES(4, 0x0F));
    {
        PGM_TEST::SettingOverride off("pgm_enforce_merge_pr_masks", "off");
        EXPECT_FALSE(PGMIO_PR_INTERFACE_PROBE::masks(a.get(), b.get(), merged));
        EXPECT_EQ(merged, nullptr);
        EXPECT_TRUE(PGMIO_PR_INTERFACE_PROBE::masks(a.get(), c.get(), merged));
        EXPECT_EQ(*merged->get_mask_buffer_ptr(), BYTES(4, 0xFF));
    }
    // Optional kinds: absent in both stays absent; in one only, or a
    // required kind missing, is refused whatever the setting.
    EXPECT_EQ(merged->get_lutram_high_buffer_ptr(), nullptr);
    ASSERT_NE(merged->get_freeze_ram_high_buffer_ptr(), nullptr);
    c->set_lutram_high_buffer(new BYTES(4, 1));
    EXPECT_FALSE(PGMIO_PR_INTERFACE_PROBE::masks(a.get(), c.get(), merged));
    EXPECT_FALSE(PGMIO_PR_INTERFACE_PROBE::masks(c.get(), a.get(), merged));
    c->set_lutram_high_buffer(nullptr);
    c->set_initialized_block_ram(nullptr);
    EXPECT_FALSE(PGMIO_PR_INTERFACE_PROBE::masks(a.get(), c.get(), merged));
    EXPECT_EQ(merged, nullptr);
}

// A one-element job of the named device whose element carries a PR mask;
// temporary files go to a folder of its own.
struct PrCommandJob {
    PGM_TEST::TempDir dir, tmp;
    PGM_TEST::EnvOverride tmpdir{"TMPDIR", tmp.path()};
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    PGM_CHAIN_ELEMENT* element = nullptr;
    explicit PrCommandJob(const std::string& device, uint64_t image_bytes = 16, bool pr_counts = true)
    {
        options.set_create_rbf_file(true);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file("out.rbf")), "NONE", &options, 1, 1, false, 10.0, 1.0,
                                          false, false);
        element = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device));
        element->set_bitfield(new PGMIO_BITFIELD("test", 8 * image_bytes));
        for (uint64_t i = 0; i < image_bytes; ++i)
            element->get_bitfield()->get_base_address()[i] = static_cast<uint8_t>(i * 13 + 1);
        if (pr_counts) {
            element->set_pr_read_count(5);
            element->set_pr_write_count(3);
            element->set_cram_non_k4_frame_size(40);
        }
        element->set_pr_mask(new PGMIO_PR_MASK("region", image_bytes, image_bytes));
        EXPECT_TRUE(ccf->add_chain_element(element, PGMIO_CCF::END, 0, 0));
    }
    // The job's pages leave elements with key data to their creator.
    ~PrCommandJob()
    {
        if (element->encrypt_bitstream() && ccf->del_sof_file(0, 0, 0)) delete element;
    }
    PrCommandJob(const PrCommandJob&) = delete;
    PrCommandJob& operator=(const PrCommandJob&) = delete;
    void set_key()
    {
        uint8_t key[64];
        for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i + 1);
        element->set_key_for_pr(key, PGM_AES_KEY_1);
        ASSERT_TRUE(element->encrypt_bitstream());
    }
    bool tmp_is_empty() const { return std::filesystem::is_empty(tmp.path()); }
};

// PATH leads to the stand-in key-file tool, which logs its runs.
struct StandInTool {
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    PGM_TEST::TempDir logs;
    PGM_TEST::EnvOverride log{"BKCRYPT_STUB_LOG", logs.file("bkcrypt.log")};
    StandInTool()
    {
        setenv("PATH", (std::string(PGM_TEST_SOURCE_DIR) + "/../../bitstream/tests/tools:" + old_path).c_str(), 1);
        unsetenv("BKCRYPT_STUB_EXIT");
    }
    ~StandInTool()
    {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("BKCRYPT_STUB_EXIT");
    }
    bool ran() const { return std::filesystem::exists(logs.file("bkcrypt.log")); }
};

constexpr unsigned OVERLAP = 11624, CVP_COMPRESSION = 19174, COMPRESSION = 12270;

TEST(PrCommands, CheckOrderByFamily)
{
    const struct {
        const char* device;
        bool scrub, overlap, compress;
        std::vector<std::pair<std::string, std::string>> settings;
        std::vector<unsigned> checks;  // the check messages, in order
    } cases[] = {
        {"OLV74", true, true, true, {}, {OVERLAP, COMPRESSION}},  // family 8: both, overlap first
        {"KVV86", true, true, true, {}, {OVERLAP}},               // family 61 may compress
        {"KVV86", true, true, false, {{"pgmio_ignore_pr_region_vertical_overlap", "on"}}, {}},
        {"KVV86", false, true, false, {}, {}},  // the overlap matters in scrub mode only
        {"OLV74", false, false, true, {}, {COMPRESSION}},
        {"OLV74", false, false, true, {{"pgm_allow_vv_pr_compression", "on"}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<PGM_TEST::SettingOverride>> settings;
        for (const auto& [name, value] : c.settings)
            settings.push_back(std::make_unique<PGM_TEST::SettingOverride>(name, value));
        PrCommandJob job(c.device);
        job.ccf->set_use_scrub(c.scrub);
        job.element->get_bitfield()->set_pr_regions_vertical_overlap(c.overlap);
        if (c.compress) job.ccf->set_compress_bitstream(0, 0, 0);
        PGM_TEST::MessageCapture capture;
        // Past the checks the bitstream builder takes the 16-byte stand-in
        // image, whose option bits it may refuse: only the checks count here.
        bool ok = false;
        PGM_TEST::InternalErrorTrap trap;
        try {
            ok = PGMIO_PR_INTERFACE::process_pr_commands(job.ccf.get());
        } catch (const PGM_TEST::InternalError&) {
            EXPECT_TRUE(c.checks.empty()) << c.device;
        }
        std::vector<unsigned> checks;
        for (const auto& m : capture.messages())
            if (m.id == OVERLAP || m.id == CVP_COMPRESSION || m.id == COMPRESSION) checks.push_back(m.id);
        EXPECT_EQ(checks, c.checks) << c.device << "\n" << capture.dump();
        if (!c.checks.empty()) EXPECT_FALSE(ok);
        // A refused job writes nothing.
        if (!ok) EXPECT_FALSE(std::filesystem::exists(job.dir.file("out.rbf"))) << c.device;
    }
}

TEST(PrCommands, RefusedInputsAreSaid)
{
    // No PR mask (a plain SOF), and a family the generator does not serve.
    {
        PrCommandJob job("KVV86");
        job.element->set_pr_mask(nullptr);
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(job.ccf.get()));
        EXPECT_TRUE(capture.has_id(20358)) << capture.dump();
    }
    {
        PrCommandJob job("TMB52");
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(job.ccf.get()));
        EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
    }
    {
        PrCommandJob job("BRM38", 16, false);  // a generator-family element without PR counts
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(job.ccf.get()));
        EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
    }
}

TEST(PrCommands, FailedGenerationNeverRunsTheEncryptionTool)
{
    for (const char* device : {"VLG47", "BRM38"}) {
        StandInTool tool;
        PrCommandJob job(device);
        job.set_key();
        job.element->get_bitfield()->set_prpof_id(0x6A6A6A6A);  // the sync word: refused before any output
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PGMIO_PR_INTERFACE::process_pr_commands(job.ccf.get())) << device;
        EXPECT_FALSE(tool.ran()) << device;
        EXPECT_FALSE(std::filesystem::exists(job.dir.file("out.rbf"))) << device;
        EXPECT_TRUE(job.tmp_is_empty()) << device;
        EXPECT_EQ(job.ccf->get_output_file().fullpath(), job.dir.file("out.rbf"));
    }
}

TEST(PrCommands, HpsDataEncryption)
{
    const struct {
        bool header, keep_fbin, tool_fails;
    } cases[] = {
        {false, false, false}, {true, false, false}, {true, true, false}, {false, false, true}, {true, false, true},
    };
    for (const auto& c : cases) {
        const std::string line = std::to_string(c.header) + std::to_string(c.keep_fbin) + std::to_string(c.tool_fails);
        StandInTool tool;
        if (c.tool_fails) setenv("BKCRYPT_STUB_EXIT", "3", 1);
        PGM_TEST::SettingOverride fbin("pgmio_gen_fbin_for_debug", c.keep_fbin ? "on" : "off");
        PrCommandJob job("BRM38", 160);
        job.set_key();
        job.ccf->set_output_file(FIO_PATH(job.dir.file("out.ebin")));
        job.element->set_add_header_to_hps_data(c.header);
        const std::string hps = job.dir.write("data.bin", "raw hps data");
        PGM_TEST::MessageCapture capture;
        const bool ok = PGMIO_PR_INTERFACE::process_hps_data_encryption(job.ccf.get(), FIO_PATH(hps));
        EXPECT_EQ(ok, !c.tool_fails) << line << capture.dump();
        EXPECT_TRUE(tool.ran()) << line;
        const std::string out = PGM_TEST::read_file(job.dir.file("out.ebin"));
        if (c.tool_fails) {
            EXPECT_TRUE(capture.has_id(17918)) << line;
            EXPECT_TRUE(out.empty()) << line;
        } else if (!c.header) {
            EXPECT_EQ(out, "ENC:raw hps data") << line;
        } else {
            EXPECT_EQ(out.rfind("ENC:", 0), 0u) << line;
            EXPECT_GT(out.size(), 160u) << line;
        }
        // The unencrypted data stays beside the output only when asked for.
        EXPECT_EQ(std::filesystem::exists(job.dir.file("out.fbin")), c.header && c.keep_fbin) << line;
        EXPECT_FALSE(std::filesystem::exists(job.dir.file("out.rbf"))) << line;
        EXPECT_TRUE(job.tmp_is_empty()) << line;
    }
    // Without a key there is nothing to encrypt with.
    PrCommandJob job("BRM38", 160);
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(PGMIO_PR_INTERFACE::process_hps_data_encryption(job.ccf.get(), FIO_PATH(job.dir.file("x.bin"))));
    EXPECT_TRUE(capture.has_id(17918));
}

}  // namespace
