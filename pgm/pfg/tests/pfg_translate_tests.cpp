// PFG_UTIL: translation of setup fixtures over the sample SRAM object files
// into conversion jobs, checked through the job's getters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pfg_assistant_fixtures.h"
#include "pfg_util.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_options_export.h"
#include "pfg_generate_fixtures.h"

namespace {

using namespace PFG_TEST;
using namespace PFG_GEN;

using CHECK = std::function<void(const PFG_CONVERSION_JOB&, const std::string& dir)>;

// One conversion case. setup is a function because its text needs the path of a temporary folder
// that exists only once the test loop reaches the row. ok is the expected return value, and check
// runs only after a conversion that was expected to succeed and did, so failing rows pass nullptr.
struct ROW {
    const char* name;
    std::function<std::string(const std::string& dir)> setup;
    bool ok;
    CHECK check;
};

// Dereferences without a check, so the job must already hold its file options.
const PGMIO_FILE_OPTIONS& options(const PFG_CONVERSION_JOB& job)
{
    return *job.file_options();
}

// Keeps the job's own index order, which the flash tests compare as part of the expected result.
std::vector<std::string> partition_names(const PFG_CONVERSION_JOB& job)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < job.ccf()->get_n_partitions(); ++i) names.push_back(job.ccf()->get_partition(i).m_name);
    return names;
}

// Builds a setup with one bitstream B1 from the sample SOF and one output that refers to it. The
// output kind is whatever type says, not just RBF. children is appended inside the output after
// the bitstream id, and path_attributes goes to the bitstream's input path.
std::string sof_rbf(const std::string& dir, const std::string& type, const std::string& children = "",
                    const std::string& path_attributes = "", const std::string& mode = "")
{
    return setup_text(mode, "", "", bitstream("B1", {sample("tmb52.sof")}, path_attributes), "",
                      output(dir, type, "<bitstream_id>B1</bitstream_id>" + children));
}

// The lambdas capture nothing and take the folder as an argument, which lets the table be returned
// by value without dangling references.
std::vector<ROW> rows()
{
    return {
        {"RBF defaults", [](const std::string& d) { return sof_rbf(d, "RBF"); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string& d) {
             EXPECT_TRUE(options(job).create_rbf_file());
             // The setup gives an empty mode, so this pins the mode that results when none is
             // named. The JAM row below gives ASX1 and expects PGMIO_CONFIG_AS instead.
             EXPECT_EQ(PGMIO_CONFIG_LNST8, job.ccf()->get_passive_prog_mode());
             EXPECT_EQ(d + "/o.rbf", job.ccf()->get_output_file().fullpath());
             EXPECT_EQ(1u, job.ccf()->get_n_pages());
             EXPECT_EQ(1u, job.ccf()->get_n_sof_files(0, 0));
             EXPECT_TRUE(job.ccf()->get_rpd_little_endian());
         }},
        {"RPD from a SOF", [](const std::string& d) { return sof_rbf(d, "RPD"); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             // An RPD output sets one of two flags depending on its source: a SOF input sets the
             // SOF flag, and the POF input in the next row sets the other.
             EXPECT_TRUE(options(job).create_sof_rpd_file());
             EXPECT_FALSE(options(job).create_krds_bin_file());
         }},
        {"RPD from a POF",
         [](const std::string& d) {
             // Written out in full because sof_rbf always uses the sample SOF as its input.
             return setup_text("", "", "", bitstream("B1", {sample("krd1p24.pof")}), "",
                               output(d, "RPD", "<bitstream_id>B1</bitstream_id>"));
         },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             EXPECT_FALSE(options(job).create_sof_rpd_file());
             EXPECT_TRUE(options(job).create_krds_bin_file());
         }},
        {"RPD bitswap off",
         [](const std::string& d) { return sof_rbf(d, "RPD", "<file_options bitswap=\"false\" s_addr=\"0x40\"/>"); },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             // The sense is inverted: bitswap="false" means little endian, and bitswap="true" in
             // the next row means not little endian. The RBF row, which leaves the attribute out,
             // also expects little endian.
             EXPECT_TRUE(job.ccf()->get_rpd_little_endian());
             EXPECT_EQ(0x40u, options(job).get_start_address());
         }},
        {"RPD bitswap on", [](const std::string& d) { return sof_rbf(d, "RPD", "<file_options bitswap=\"true\"/>"); },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) { EXPECT_FALSE(job.ccf()->get_rpd_little_endian()); }},
        {"HEX counting down from 0x100",
         [](const std::string& d) { return sof_rbf(d, "HEX", "<file_options direction=\"DOWN\" s_addr=\"0x100\"/>"); },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             EXPECT_TRUE(options(job).create_hex_file());
             EXPECT_FALSE(options(job).hex_address_count_up());
             // A HEX output keeps its start address in a getter of its own, while the RPD row
             // above reads the same s_addr attribute through get_start_address().
             EXPECT_EQ(0x100u, options(job).get_hex_start_address());
         }},
        {"MAP named layout beside a POF",
         [](const std::string& d) { return sof_rbf(d, "POF", "<secondary_file type=\"MAP\" name=\"layout\"/>"); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string& d) {
             EXPECT_TRUE(options(job).create_pof_file());
             EXPECT_TRUE(job.ccf()->get_mem_map_file());
             // The setup names just "layout"; the expected path adds the output folder and the
             // extension of the main output, .pof.
             EXPECT_EQ(d + "/layout.pof", job.ccf()->get_mem_map_file_path().fullpath());
         }},
        {"MAP without a name",
         [](const std::string& d) { return sof_rbf(d, "POF", "<secondary_file type=\"MAP\" name=\"\"/>"); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             // An empty name still asks for the map. It leaves the path empty, so the flag and the
             // path have to be read separately.
             EXPECT_TRUE(job.ccf()->get_mem_map_file());
             EXPECT_TRUE(job.ccf()->get_mem_map_file_path().empty());
         }},
        {"SVF verify only",
         [](const std::string& d) {
             return sof_rbf(d, "SVF", "<file_options operation=\"V\" frequency=\"10MHz\" voltage=\"1_8V\"/>");
         },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             const PGMIO_SVF_OPTIONS* svf = options(job).get_svf_options();
             EXPECT_TRUE(options(job).create_svf_file());
             // Operation V becomes code 3. In the next row PB becomes code 0, with the B carried
             // by the separate blank check flag.
             EXPECT_EQ(3, svf->get_operation());
             EXPECT_FALSE(svf->get_blank_check());
             EXPECT_EQ(10000000u, svf->get_tck_frequency());
         }},
        {"SVF program with blank check",
         [](const std::string& d) { return sof_rbf(d, "SVF", "<file_options operation=\"PB\"/>"); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             const PGMIO_SVF_OPTIONS* svf = options(job).get_svf_options();
             EXPECT_EQ(0, svf->get_operation());
             EXPECT_TRUE(svf->get_blank_check());
             // No frequency is given in this row, so this is the default of 6 MHz; the row above
             // asks for 10MHz and gets 10000000.
             EXPECT_EQ(6000000u, svf->get_tck_frequency());
         }},
        // A JTAG file carries the uncompressed bitstream; other outputs take the compression asked for.
        {"SVF leaves compression off",
         [](const std::string& d) {
             return sof_rbf(d, "SVF", "<file_options operation=\"P\"/>", "compression=\"true\"");
         },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             EXPECT_FALSE(job.ccf()->is_bitstream_cmp_enabled(0, 0, 0));
         }},
        {"JBC leaves compression off",
         [](const std::string& d) { return sof_rbf(d, "JBC", "", "compression=\"true\""); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             EXPECT_FALSE(job.ccf()->is_bitstream_cmp_enabled(0, 0, 0));
         }},
        {"RBF takes compression", [](const std::string& d) { return sof_rbf(d, "RBF", "", "compression=\"true\""); },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             // Counterpart of the two JTAG rows: the same attribute has an effect here, which
             // shows that the false results above come from the output kind and not from an
             // attribute that went unread.
             EXPECT_TRUE(job.ccf()->is_bitstream_cmp_enabled(0, 0, 0));
         }},
        {"JAM takes the mode", [](const std::string& d) { return sof_rbf(d, "JAM", "", "", "ASX1"); }, true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             EXPECT_TRUE(options(job).create_jam_file());
             EXPECT_EQ(PGMIO_CONFIG_AS, job.ccf()->get_passive_prog_mode());
         }},
        {"two SOF paths on one page",
         [](const std::string& d) {
             return setup_text("", "", "", bitstream("B1", {sample("tmb52.sof"), sample("tmb52.sof")}), "",
                               output(d, "RBF", "<bitstream_id>B1</bitstream_id>"));
         },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             // The same file is listed twice on purpose: duplicates are kept, giving two files on
             // one page instead of one file or two pages.
             EXPECT_EQ(1u, job.ccf()->get_n_pages());
             EXPECT_EQ(2u, job.ccf()->get_n_sof_files(0, 0));
             EXPECT_EQ(sample("tmb52.sof"), job.ccf()->get_sof_file(1, 0, 0).fullpath());
         }},
        {"output folder missing", [](const std::string& d) { return sof_rbf(d + "/nope", "RBF"); }, false, nullptr},
        {"encryption off leaves the keys alone",
         [](const std::string& d) {
             // Same key attributes as the next row but without encryption="true". The key file
             // does exist in the folder, so the empty results come from the missing switch and not
             // from a failed read.
             return sof_rbf(d, "RBF", "",
                            "key_file1=\"" + d + "/keys.txt\" key1=\"k1\" security_opt_no_jtag=\"3\" ekp_file=\"" + d +
                                "/o.ekp\"");
         },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string&) {
             EXPECT_EQ("", job.ccf()->get_key1_id(0, 0, 0));
             EXPECT_FALSE(job.ccf()->is_gen_kpf(0, 0, 0));
             EXPECT_EQ(0u, job.ccf()->get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_JTAG, 0, 0, 0));
         }},
        {"key characters at positions 1, 2, ...",
         [](const std::string& d) {
             return sof_rbf(d, "RBF", "",
                            "encryption=\"true\" key_file1=\"" + d +
                                "/keys.txt\" key1=\"k1\" security_opt_no_jtag=\"3\" ekp_file=\"" + d + "/o.ekp\"");
         },
         true,
         [](const PFG_CONVERSION_JOB& job, const std::string& d) {
             PGM_CHAIN_ELEMENT* e = job.ccf()->get_element(0, 0, 0);
             // The pointer is used below, so a null must end the check here. A fatal assertion
             // leaves only this lambda, and the test loop then goes on with the next row.
             ASSERT_NE(nullptr, e);
             EXPECT_EQ(128u, e->get_n_key_bits());
             std::string key;
             ASSERT_TRUE(e->get_key_string(PGM_AES_KEY_1, key, true));
             // Compared in lower case so that the test does not depend on the letter case in which
             // the key digits are returned.
             EXPECT_EQ(KEY128, lower(key));
             EXPECT_EQ("k1", job.ccf()->get_key1_id(0, 0, 0));
             EXPECT_EQ(d + "/keys.txt", job.ccf()->get_keyf1_path(0, 0, 0)->fullpath());
             EXPECT_TRUE(job.ccf()->is_gen_kpf(0, 0, 0));
             EXPECT_EQ(d + "/o.ekp", e->get_kpf_path()->fullpath());
             // The value 3 comes from security_opt_no_jtag; the row without encryption has the
             // same attribute and expects 0.
             EXPECT_EQ(3u, job.ccf()->get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_JTAG, 0, 0, 0));
         }},
        {"missing key file",
         [](const std::string& d) {
             // The test writes keys.txt but not none.txt, so the lookup fails on the file itself
             // and not on the key name.
             return sof_rbf(d, "RBF", "", "encryption=\"true\" key_file1=\"" + d + "/none.txt\" key1=\"k1\"");
         },
         false, nullptr},
    };
}

// Runs every row of the table through the same steps: build the setup text, parse it, convert its
// first output file, then compare the return value, the error count and the job.
TEST(PfgTranslate, JobGettersAfterTranslation)
{
    for (const ROW& row : rows()) {
        SCOPED_TRACE(row.name);
        // A new folder for each row keeps files of one case from influencing the next.
        PGM_TEST::TempDir dir;
        // Written for all rows, although only the encryption rows refer to it. The line holds the
        // key's name, a space and the key digits.
        dir.write("keys.txt", "k1 " + KEY128 + "\n");
        ROOT root = read_text(row.setup(dir.path()));
        ASSERT_NE(nullptr, root);
        // Starts after parsing, so the counts below cover the messages of the conversion alone.
        PGM_TEST::MessageCapture capture;
        std::unique_ptr<PFG_CONVERSION_JOB> job;
        const bool ok =
            PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job);
        EXPECT_EQ(row.ok, ok) << capture.dump();
        // A job is expected even when the conversion fails, so callers may look at it in both
        // cases.
        ASSERT_NE(nullptr, job);
        if (row.ok) {
            EXPECT_EQ(0u, capture.count(MSG_KIND::ERROR)) << capture.dump();
            // Skipped after an unexpected failure, since the getters would then run on a job that
            // was only partly set up. The EXPECT_EQ above has already recorded the problem.
            if (ok && row.check) row.check(*job, dir.path());
        } else {
            // Exactly one error: a failure must be reported, and must not set off a chain of
            // follow-up messages.
            EXPECT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
        }
    }
}

TEST(PfgTranslate, MissingOutputFolderNamesIt)
{
    PGM_TEST::TempDir dir;
    ROOT root = read_text(sof_rbf(dir.path() + "/nope", "RBF"));
    PGM_TEST::MessageCapture capture;
    std::unique_ptr<PFG_CONVERSION_JOB> job;
    EXPECT_FALSE(PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job));
    // Fatal on purpose, because the next statement takes the front of the list and needs it to
    // hold an entry.
    ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR));
    const PGM_TEST::CapturedMessage m = capture.of_kind(MSG_KIND::ERROR).front();
    EXPECT_EQ(20760u, m.id);
    EXPECT_NE(std::string::npos, m.text.find(dir.path() + "/nope")) << m.text;
    // The job object exists but has no pages, so the folder is refused before any input is added.
    EXPECT_EQ(0u, job->ccf()->get_n_pages());
}

TEST(PfgTranslate, OutputNameWithSeparatorIsRefused)
{
    PGM_TEST::TempDir dir;
    std::string text = sof_rbf(dir.path(), "RBF");
    // Replaces the eight characters name="o" that the fixture writes for the output. If the
    // fixture used another name, find would return npos and replace would throw std::out_of_range,
    // so the two must be kept in step.
    text.replace(text.find("name=\"o\""), 8, "name=\"../o\"");
    ROOT root = read_text(text);
    PGM_TEST::MessageCapture capture;
    std::unique_ptr<PFG_CONVERSION_JOB> job;
    EXPECT_FALSE(PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job));
    // The same message id is expected for other faults in the tests below, so there the text is
    // compared as well.
    EXPECT_TRUE(capture.has_id(19516)) << capture.dump();
}

// ---------------------------------------------------------------------------
// Flash devices and partitions
// ---------------------------------------------------------------------------

struct FLASH_ROW {
    // One flash case. Unlike ROW it holds finished XML fragments instead of a function, because
    // all rows share one temporary folder that exists before the table is built. type is the name
    // of the flash part.
    const char* name;
    std::string raw_files, assignments, partitions, type;
    bool ok;
    std::function<void(const PFG_CONVERSION_JOB&)> check;
};

TEST(PfgTranslate, FlashDevicePartitions)
{
    PGM_TEST::TempDir dir;
    // The contents are plain filler. The key row that is expected to pass therefore relies on the
    // declared file types and not on what the files hold.
    const std::string puf = dir.write("a.puf", "puf"), wkey = dir.write("b.wkey", "wkey");
    const std::string empty_rbf = dir.write("e.rbf", "");
    // R1 and R3 name the same PUF file under different ids, which lets a row check that a repeated
    // file is neither merged nor moved.
    const std::string raw_keys = "<raw_file type=\"PUF\" id=\"R1\">" + puf +
                                 "</raw_file><raw_file type=\"WKEY\" id=\"R2\">" + wkey +
                                 "</raw_file><raw_file type=\"PUF\" id=\"R3\">" + puf + "</raw_file>";
    const FLASH_ROW rows[] = {
        {"last to first, sizes", "", "",
         partition("P1", "0x0", "0xFFFF") + partition("P2", "0x10000", "auto") +
             partition("P3", "0x20000", "auto", "size=\"4096\""),
         "KRDQ64", true,
         [](const PFG_CONVERSION_JOB& job) {
             // P2 (open end, no size) is not added.
             EXPECT_EQ((std::vector<std::string>{"P3", "P1"}), partition_names(job));
             // Index 1, because partitions are added from last to first: P3 comes at 0 and P1 at
             // 1.
             const CCF_PARTITION p1 = job.ccf()->get_partition(1);
             // The end address is inclusive: 0xFFFF - 0x0 + 1 = 65536.
             EXPECT_EQ(65536u, p1.m_size);
             // A partition with both start and end given gets BLOCK mode; P3, with an automatic
             // end and an explicit size, gets START mode.
             EXPECT_EQ(PGMIO_PAGE_ADDRESS_BLOCK, p1.m_address_mode);
             EXPECT_EQ(PGMIO_PAGE_ADDRESS_START, job.ccf()->get_partition(0).m_address_mode);
             EXPECT_EQ("KRDQ64", job.ccf()->get_device());
         }},
        {"OPTIONS at 0x1000", "", "",
         partition("OPTIONS", "0x1000", "auto", "reserved=\"true\"") +
             partition("BOOT_INFO", "0x0", "0xFFF", "reserved=\"true\""),
         "KRDQ64", true,
         [](const PFG_CONVERSION_JOB& job) {
             EXPECT_TRUE(job.ccf()->is_option_reg_used());
             // 0x1000 is 4096. The reserved partition supplies this address but is not listed as a
             // partition, and neither is BOOT_INFO, hence the count of 0 below.
             EXPECT_EQ(4096u, job.ccf()->get_option_start_address());
             EXPECT_EQ(0u, job.ccf()->get_n_partitions());
         }},
        {"PUF, WKEY, PUF in one partition", raw_keys,
         assign("KEYS", 0, "<raw_file_id>R1</raw_file_id><raw_file_id>R2</raw_file_id><raw_file_id>R3</raw_file_id>"),
         partition("KEYS", "auto", "auto", "size=\"65536\""), "KRDQ64", true,
         [&](const PFG_CONVERSION_JOB& job) {
             ASSERT_EQ(1u, job.ccf()->get_n_partitions());
             const CCF_PARTITION p = job.ccf()->get_partition(0);
             EXPECT_EQ("KEYS", p.m_name);
             EXPECT_EQ(static_cast<uint32_t>(PGMIO_COF_KEY_PARTITION), p.m_type);
             // This size is accepted, while the rows below expect a refusal for no size, for 4096
             // and for 131072. A key partition has to match the key store exactly, so larger is no
             // better than smaller.
             EXPECT_EQ(65536u, p.m_size);
             ASSERT_EQ(3u, p.m_files.size());
             // Files keep the order of the assignment. The lambda captures puf and wkey by
             // reference, which works because both are declared before the table and outlive it.
             EXPECT_EQ(puf, p.m_files[0].fullpath());
             EXPECT_EQ(wkey, p.m_files[1].fullpath());
             EXPECT_EQ(puf, p.m_files[2].fullpath());
         }},
        {"key partition without a size", raw_keys, assign("KEYS", 0, "<raw_file_id>R1</raw_file_id>"),
         partition("KEYS", "auto", "auto"), "KRDQ64", false, nullptr},
        {"key partition smaller than the key store", raw_keys, assign("KEYS", 0, "<raw_file_id>R1</raw_file_id>"),
         partition("KEYS", "auto", "auto", "size=\"4096\""), "KRDQ64", false, nullptr},
        {"key partition larger than the key store", raw_keys, assign("KEYS", 0, "<raw_file_id>R1</raw_file_id>"),
         partition("KEYS", "auto", "auto", "size=\"131072\""), "KRDQ64", false, nullptr},
        {"key partition with a wrapped key but no PUF file", raw_keys,
         assign("KEYS", 0, "<raw_file_id>R2</raw_file_id>"), partition("KEYS", "auto", "auto", "size=\"65536\""),
         "KRDQ64", false, nullptr},
        {"UFM left out on the internal-flash family, ufm kept", "", "",
         partition("UFM", "0x0", "0xFFF") + partition("UFM1", "0x1000", "0x1FFF") +
             partition("ufm", "0x2000", "0x2FFF") + partition("CFM0", "0x3000", "0x3FFF"),
         "KLDA06", true,
         [](const PFG_CONVERSION_JOB& job) {
             // UFM and UFM1 are dropped for this part, but lower-case ufm stays, so the name match
             // is case sensitive. The remaining two again appear last to first.
             EXPECT_EQ((std::vector<std::string>{"CFM0", "ufm"}), partition_names(job));
         }},
        {"unknown flash part", "", "", partition("P1", "0x0", "0xFFFF"), "NOPE99", false, nullptr},
        {"empty raw binary file", "<raw_file type=\"RBF\" id=\"E1\">" + empty_rbf + "</raw_file>",
         assign("P2", 0, "<raw_file_id>E1</raw_file_id>"), partition("P2", "0x10000", "auto"), "KRDQ64", false,
         nullptr},
    };
    for (const FLASH_ROW& row : rows) {
        SCOPED_TRACE(row.name);
        // The bitstream B1 is present in every row although no assignment here uses it; the rows
        // differ only in raw files, assignments, partitions and flash part.
        ROOT root = read_text(setup_text("ASX1", row.raw_files, row.assignments, bitstream("B1", {sample("tmb52.sof")}),
                                         flash(row.partitions, row.type),
                                         output(dir.path(), "POF", "<flash_device_id>F1</flash_device_id>")));
        ASSERT_NE(nullptr, root);
        PGM_TEST::MessageCapture capture;
        std::unique_ptr<PFG_CONVERSION_JOB> job;
        const bool ok =
            PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job);
        EXPECT_EQ(row.ok, ok) << capture.dump();
        // A refused row must give exactly one error and an accepted row none.
        EXPECT_EQ(row.ok ? 0u : 1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
        if (ok && row.check) row.check(*job);
    }
}

TEST(PfgTranslate, AssignedBitstreamsBecomePages)
{
    PGM_TEST::TempDir dir;
    // One bitstream assigned to one partition with a fixed start, an automatic end and extra
    // space, so that each of these values can be followed into page 0.
    ROOT root = read_text(setup_text("ASX1", "", assign("P1", 0, "<bitstream_id>B1</bitstream_id>"),
                                     bitstream("B1", {sample("tmb52.sof")}),
                                     flash(partition("P1", "0x10000", "auto", "extra_space=\"16\""), "KRDQ64"),
                                     output(dir.path(), "JIC", "<flash_device_id>F1</flash_device_id>")));
    ASSERT_NE(nullptr, root);
    PGM_TEST::MessageCapture capture;
    std::unique_ptr<PFG_CONVERSION_JOB> job;
    ASSERT_TRUE(PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job))
        << capture.dump();
    PGMIO_CCF* ccf = job->ccf();
    EXPECT_EQ("TMB52", ccf->get_hlpr_device());
    EXPECT_EQ(1u, ccf->get_n_pages());
    EXPECT_EQ("P1", ccf->get_page_user_name(0));
    // The automatic end leads to START mode, with the partition's 0x10000 as the page address.
    EXPECT_EQ(PGMIO_PAGE_ADDRESS_START, ccf->get_addr_scheme(0));
    EXPECT_EQ(0x10000u, ccf->get_start_address(0));
    EXPECT_EQ(16u, ccf->get_requested_extra_space(0));
    EXPECT_TRUE(ccf->get_ignore_krds_id_check());
    // A JIC output is expected to set this flag on the file options.
    EXPECT_TRUE(job->file_options()->create_pfl_file());

    // Each assigned bitstream takes a page of its own, up to the job's eight;
    // a ninth is refused by name rather than added to the eighth page.
    for (unsigned n : {8u, 9u}) {
        SCOPED_TRACE(n);
        std::string assignments, partitions;
        // Makes partitions P0, P1 and so on, all assigned the same B1. Using one bitstream
        // throughout shows that pages are counted per assignment and not per distinct bitstream.
        for (unsigned i = 0; i < n; ++i) {
            const std::string id = "P" + std::to_string(i);
            assignments += assign(id, static_cast<int>(i), "<bitstream_id>B1</bitstream_id>");
            partitions += partition(id, "auto", "auto");
        }
        ROOT many = read_text(setup_text("ASX1", "", assignments, bitstream("B1", {sample("tmb52.sof")}),
                                         flash(partitions, "KRDQ64"),
                                         output(dir.path(), "POF", "<flash_device_id>F1</flash_device_id>")));
        ASSERT_NE(nullptr, many);
        // The capture and the job are reused from the first part, so both are emptied; otherwise
        // old messages or an old job could pass for the result of this round.
        capture.clear();
        job.reset();
        const bool ok =
            PFG_UTIL::convert_pfg_to_ccf(many.get(), many->output_files.front()->output_file.front(), 0, job);
        // Eight assignments must convert and nine must not. The loop values and the message text
        // below spell out the limit, so they need changing together with MAX_PAGES.
        EXPECT_EQ(n <= PGMIO_CCF::MAX_PAGES, ok) << capture.dump();
        if (ok) {
            EXPECT_EQ(n, job->ccf()->get_n_pages());
            // One device on each page; a bitstream added to an occupied page would show up as a
            // chain of two.
            for (unsigned page = 0; page < n; ++page) EXPECT_EQ(1u, job->ccf()->get_device_chain(0, page).size());
        } else {
            EXPECT_TRUE(capture.has_id(19516)) << capture.dump();
            EXPECT_NE(std::string::npos, capture.dump().find("at most 8 pages")) << capture.dump();
        }
    }
}

// HEX raw files: the start address is the lowest data address, read back
// from files made by objcopy at chosen addresses.
TEST(PfgTranslate, HexStartAddresses)
{
    PGM_TEST::TempDir dir;
    // A record of this format holds at most 255 data bytes, so 300 bytes need several records and
    // the lowest address has to be found among them.
    const std::string bin = dir.write("data.bin", std::string(300, 'x'));
    PGM_COMMON_XML_PFG_RAW_FILE_ID id(PGM_XML_ENUM_RAW_FILE_ID);
    // The last address lies above 0xFFFF, so it does not fit the 16-bit field of a data record and
    // the file needs an extended address record too.
    for (uint32_t address : {0x0u, 0x2000u, 0x12340u}) {
        SCOPED_TRACE(address);
        std::string name = "d";
        name += std::to_string(address);
        name += ".hex";
        const std::string hex = dir.file(name);
        // Needs objcopy on the search path; without it the test stops here. The address is passed
        // in decimal, as in the file name, so 0x2000 gives d8192.hex.
        ASSERT_EQ(0, std::system(("objcopy -I binary -O ihex --change-addresses " + std::to_string(address) + " '" +
                                  bin + "' '" + hex + "'")
                                     .c_str()));
        // Set to a value that is none of the expected addresses, so that a call that leaves it
        // untouched is noticed, above all for address 0.
        uint32_t start = 1;
        EXPECT_TRUE(PFG_UTIL::hex_get_start_address(&id, hex, start));
        EXPECT_EQ(address, start);
    }
    PGM_TEST::MessageCapture capture;
    uint32_t start = 1;
    // The file has an end record but no data, so there is no lowest address. The call must fail
    // and also reset start to 0.
    EXPECT_FALSE(PFG_UTIL::hex_get_start_address(&id, dir.write("empty.hex", ":00000001FF\n"), start));
    EXPECT_EQ(0u, start);
    EXPECT_TRUE(capture.has_id(19516)) << capture.dump();

    // A HEX file that cannot be read, or is no HEX file, is named with the cause.
    struct BAD {
        const char* name;
        std::string path;
        const char* cause;
    };
    ::mkdir(dir.file("folder.hex").c_str(), 0755);
    // The two record cases differ from a well-formed file in one point each. The data record sums
    // to 04+01+02+03+04 = 0x0E, whose two's complement is F2: F3 is thus a wrong checksum, while
    // the last case has the right one and lacks the end record.
    const BAD bad[] = {
        {"missing", dir.file("missing.hex"), "No such file or directory"},
        {"folder", dir.file("folder.hex"), "a folder"},
        {"bad checksum", dir.write("sum.hex", ":0400000001020304F3\n:00000001FF\n"), "not a valid Hexadecimal"},
        {"no end record", dir.write("open.hex", ":0400000001020304F2\n"), "not a valid Hexadecimal"},
    };
    for (const BAD& b : bad) {
        SCOPED_TRACE(b.name);
        // Errors are counted per case, so the messages of earlier cases have to go first.
        capture.clear();
        EXPECT_FALSE(PFG_UTIL::hex_get_start_address(&id, b.path, start));
        const std::vector<PGM_TEST::CapturedMessage> errors = capture.of_kind(MSG_KIND::ERROR);
        ASSERT_EQ(1u, errors.size()) << capture.dump();
        EXPECT_EQ(19516u, errors.front().id);
        EXPECT_NE(std::string::npos, errors.front().text.find(b.path)) << errors.front().text;
        EXPECT_NE(std::string::npos, errors.front().text.find(b.cause)) << errors.front().text;
    }

    // Placed in a partition with an automatic start: relative, from 0.
    const std::string hex = dir.file("d8192.hex");
    ROOT root =
        read_text(setup_text("ASX1", "<raw_file type=\"HEX\" id=\"R1\">" + hex + "</raw_file>",
                             assign("P1", 0, "<raw_file_id>R1</raw_file_id>"), bitstream("B1", {sample("tmb52.sof")}),
                             flash(partition("P1", "auto", "auto"), "KRDQ64"),
                             output(dir.path(), "POF", "<flash_device_id>F1</flash_device_id>")));
    std::unique_ptr<PFG_CONVERSION_JOB> job;
    ASSERT_TRUE(PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job))
        << capture.dump();
    // Fatal, because the record at index 0 is read next.
    ASSERT_EQ(1u, job->ccf()->get_n_hex_files());
    const HEX_FILE& record = job->ccf()->get_hex_file(0);
    // With an automatic partition start the file's own 0x2000 must not turn into an absolute
    // address: the record is relative, has offset 0 and carries the partition's name.
    EXPECT_FALSE(record.m_absolute);
    EXPECT_EQ(0u, record.m_offset);
    EXPECT_EQ(0xFFFFFFFFu, record.m_second_address);
    EXPECT_EQ("P1", record.m_name);
}

}  // namespace
