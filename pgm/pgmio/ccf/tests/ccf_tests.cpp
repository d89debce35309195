// Conversion job: page selection and page settings, chains and the
// ownership of their elements, the firmware and partial-reconfiguration
// pages, HPS boot images and the settings kept in the file options.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ccf_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_chain_element_export.h"

namespace {

using CCF_TEST::END;
// Has the same bits as END but goes into page arguments, where it selects the job's current page;
// END goes into element positions, where it means append.
const unsigned CUR = 0xFFFFFFFFu;
using CCF_TEST::SOURCE;

// Loading an SRAM object file into an element: any path without "bad" in
// it gives the element a small image; every call is recorded.
class LOADER : public PGMIO_CDF_ELEMENT_OPS {
public:
    // Holds copies of the arguments, so a test can check a call after the element has moved or
    // been deleted.
    struct CALL {
        std::string path;
        bool flag1, flag2;
        // Read from the element and not from an argument, so it shows that the job had set the
        // flag before it started the load.
        bool skip_eram;
    };
    std::vector<CALL> calls;

    // Puts itself in place of the current element operations and keeps the former ones for the
    // destructor. Two loaders alive at once must therefore end in the reverse order of their
    // making.
    LOADER() { m_previous = pgmio_cdf_set_element_ops(this); }
    ~LOADER() override { pgmio_cdf_set_element_ops(m_previous); }

    bool create_chain_element(PGM_CHAIN_ELEMENT* e, bool flag1, const FIO_PATH*, bool flag2, PGMIO_CONFIG_SCHEME, bool,
                              bool, bool) override
    {
        // Recorded before the "bad" check, so that failing loads are counted too;
        // AddSofFilePositionsAndRankings uses the count to show that some refusals never reach the
        // loader.
        calls.push_back({e->get_path().fullpath(), flag1, flag2, e->get_skip_eram_if_necessary()});
        if (e->get_path().fullpath().find("bad") != std::string::npos) return false;
        // The element needs some image, as add_chain_element raises an internal error for one
        // without a bitfield. The tests do not look at its content.
        e->set_bitfield(new PGMIO_BITFIELD("test", 64));
        return true;
    }

private:
    PGMIO_CDF_ELEMENT_OPS* m_previous;
};

// The job keeps the options pointer, so the options must outlive it. A null pointer is accepted
// here, and the internal error comes later, from a setting that needs the options.
std::unique_ptr<PGMIO_CCF> make_job(PGMIO_FILE_OPTIONS* options, unsigned width = 1, unsigned n_pages = 1,
                                    const std::string& device = "CFG1")
{
    return std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), device, options, width, n_pages, false, 10.0, 1.0, false,
                                       false);
}

// The job's rankings as (kind, index) pairs.
std::vector<std::pair<uint32_t, uint32_t>> ranks(const PGMIO_CCF& job)
{
    // The pairs stay in list order, so comparing the vectors checks the order of the rankings as
    // well as their content.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const PGMIO_CCF::CCF_RANK& r : *job.get_rankings()) out.emplace_back(r.kind, r.index);
    return out;
}

// The file names of a chain, joined by spaces.
std::string chain_files(const PGMIO_CCF& job, unsigned chain, unsigned page)
{
    std::string out;
    for (unsigned i = 0; i < job.get_n_sof_files(chain, page); ++i) {
        if (!out.empty()) out += ' ';
        out += job.get_sof_file(i, chain, page).filename();
    }
    return out;
}

// The job starts with one chain, two pages and page 0 as the current page. Members end in reverse
// order, so the job goes first, while the options it points to and the loader are still there.
class ConversionJobTest : public ::testing::Test {
protected:
    // The defaults append to chain 0 of the current page, so a test that has called set_page adds
    // to the page it chose.
    bool add(const std::string& file, unsigned element = END, unsigned chain = 0, unsigned page = CUR,
             const PGMIO_CCF_ADD_FILE_OPTIONS* add_options = nullptr)
    {
        const FIO_PATH path(file);
        return job->add_sof_file(&path, element, chain, page, add_options);
    }

    PGMIO_FILE_OPTIONS options;
    LOADER loader;
    PGM_TEST::MessageCapture messages;
    std::unique_ptr<PGMIO_CCF> job = make_job(&options, 1, 2);
};

TEST_F(ConversionJobTest, ConstructionDefaults)
{
    // An empty device name is stored as "NONE", which the job then reports as its device.
    auto unnamed = make_job(&options, 3, 2, "");
    EXPECT_EQ(unnamed->get_device(), "NONE");
    EXPECT_EQ(unnamed->get_width(), 3u);
    EXPECT_EQ(unnamed->get_n_pages(), 2u);
    EXPECT_EQ(unnamed->get_output_file().filename(), "out.pof");
    EXPECT_EQ(job->get_device(), "CFG1");
    EXPECT_EQ(job->get_pfl_cfi_pof_version(), 3u);
    EXPECT_EQ(job->get_prompt_cascaded_asc_count(), 1u);
    EXPECT_EQ(job->get_nrb_size(), 0xFFFFFFFFu);
    EXPECT_TRUE(job->get_rpd_little_endian());
    EXPECT_TRUE(job->get_ignore_krds_id_check());
    EXPECT_FALSE(job->get_ignore_condone_check());
    EXPECT_FALSE(job->get_no_cpf_limits());
    EXPECT_EQ(job->get_end_address(0), 0xFFFFFFFFu);
    EXPECT_TRUE(job->get_rankings()->empty());

    // The constructor reads this setting, so it needs a new job; the fixture's job was built
    // before the override and has already shown the default.
    PGM_TEST::SettingOverride no_limits("pgmw_no_cpf_limits", "on");
    EXPECT_TRUE(make_job(&options)->get_no_cpf_limits());
}

TEST_F(ConversionJobTest, WidthSetsTheChainsOfEveryPage)
{
    // Every page starts with one chain whatever the width.
    auto wide = make_job(&options, 4, 2);
    const FIO_PATH path("a.sof");
    EXPECT_TRUE(wide->add_sof_file(&path, END, 0, 0));
    EXPECT_FALSE(wide->add_sof_file(&path, END, 1, 0));

    // The job was made with width 4, yet only this call gives its pages the four chains. It also
    // writes the width into the file options.
    EXPECT_TRUE(wide->set_width(4));
    EXPECT_EQ(static_cast<unsigned long>(options.get_option_value(PGMIO_PCF_OPT_DATA_WIDTH)), 4u);
    for (unsigned page = 0; page < 2; ++page) EXPECT_TRUE(wide->add_sof_file(&path, END, 3, page)) << page;
    // Chains count from 0, so with width 4 the last one is 3.
    EXPECT_FALSE(wide->add_sof_file(&path, END, 4, 0));
    // A refused width leaves the stored one alone, as the check for 4 below shows.
    EXPECT_FALSE(wide->set_width(0));
    EXPECT_FALSE(wide->set_width(9));
    EXPECT_EQ(wide->get_width(), 4u);
}

TEST_F(ConversionJobTest, PageSelection)
{
    EXPECT_FALSE(job->set_n_pages(9));
    EXPECT_EQ(job->get_n_pages(), 2u);
    EXPECT_FALSE(job->set_page(9));
    EXPECT_TRUE(job->set_page(8));  // the firmware page, whatever the count
    EXPECT_EQ(job->get_page(), 8u);

    EXPECT_TRUE(job->set_page(0));
    // Going back wraps over all eight ordinary pages, so page 0 leads to 7 even though only two
    // pages are in use. Going forward wraps by the page count instead.
    job->set_prev_page();
    EXPECT_EQ(job->get_page(), 7u);  // not n_pages - 1
    job->set_next_page();
    EXPECT_EQ(job->get_page(), 0u);  // (7 + 1) mod 2
    job->set_next_page();
    EXPECT_EQ(job->get_page(), 1u);
    job->set_next_page();
    EXPECT_EQ(job->get_page(), 0u);

    // Without pages there is no next page, and nothing divides by zero.
    EXPECT_TRUE(job->set_n_pages(0));
    // set_page checks the page against the fixed limit of 8 and not against the page count, so 5
    // is accepted with no pages at all.
    EXPECT_TRUE(job->set_page(5));
    job->set_next_page();
    EXPECT_EQ(job->get_page(), 5u);
}

TEST_F(ConversionJobTest, PageNumbersAndDirectAccessors)
{
    // The flags have bits for the numbers 0 to 8. Number 9 has none, so the flags stay 0 while the
    // page table still takes the 9.
    EXPECT_TRUE(job->set_page_number(9, 0));
    EXPECT_EQ(job->get_page_flags(0), 0u);
    EXPECT_EQ(job->get_page_table(0), 9u);
    EXPECT_TRUE(job->set_page_number(3, 7));  // any page below 8, in use or not
    EXPECT_EQ(job->get_page_flags(7), 0x8u);
    EXPECT_TRUE(job->set_page_number(5, 7));
    // Numbers add up in the flags: 3 gives 0x08 and 5 gives 0x20, together 0x28. The page table
    // holds one number, the last one set.
    EXPECT_EQ(job->get_page_flags(7), 0x28u);
    EXPECT_EQ(job->get_page_table(7), 5u);
    EXPECT_FALSE(job->set_page_number(1, 8));
    EXPECT_TRUE(job->set_page(1));
    EXPECT_TRUE(job->set_page_number(8, CUR));
    // Number 8 is the highest with a flag: bit 8, or 0x100. CUR stood for page 1, chosen just
    // before.
    EXPECT_EQ(job->get_page_flags(1), 0x100u);

    // Clearing is stricter than setting: page 7 took numbers above, but with a page count of 2 it
    // cannot give them back.
    EXPECT_FALSE(job->clr_page_number(3, 7));  // page not in use
    EXPECT_TRUE(job->clr_page_number(8, 1));
    EXPECT_EQ(job->get_page_flags(1), 0u);

    // The direct accessors check their index and know no current page.
    job->set_page_table(42, 2);
    EXPECT_EQ(job->get_page_table(2), 42u);
    // The page table ends at page 7, so 8 is ignored here, although it is a valid page elsewhere.
    // CUR is taken as a plain index out of range.
    job->set_page_table(43, 8);
    job->set_page_table(44, CUR);
    EXPECT_EQ(job->get_page_table(8), 0u);
    EXPECT_EQ(job->get_page_table(CUR), 0u);
    EXPECT_EQ(job->get_page_flags(9), 0u);
    EXPECT_EQ(job->get_page_flags(CUR), 0u);
}

TEST_F(ConversionJobTest, PageSettingsByRange)
{
    // Setters store for any page below 9; getters answer for pages in use
    // and the firmware page; the padding mask is 0 for a page not in use.
    struct CASE {
        unsigned page;
        bool readable;
        bool mask_kept;
    };
    const CASE cases[] = {{0, true, true},   {1, true, true},  {2, false, false},
                          {7, false, false}, {8, true, false}, {9, false, false}};
    for (const CASE& c : cases) {
        // The page number is part of every value (0x101 for page 1, 0x102 for page 2), so a value
        // stored under the wrong page would not match.
        job->set_start_address(0x100 + c.page, c.page);
        job->set_end_address(0x200 + c.page, c.page);
        job->set_requested_extra_space(0x300 + c.page, c.page);
        std::string user_name = "p";
        user_name += std::to_string(c.page);
        job->set_page_user_name(user_name, c.page);
        job->set_padding_mask(0x5A, c.page);
        EXPECT_EQ(job->get_start_address(c.page), c.readable ? 0x100 + c.page : 0u) << c.page;
        EXPECT_EQ(job->get_end_address(c.page), c.readable ? 0x200 + c.page : 0u) << c.page;
        EXPECT_EQ(job->get_requested_extra_space(c.page), c.readable ? 0x300 + c.page : 0u) << c.page;
        EXPECT_EQ(job->get_page_user_name(c.page), c.readable ? user_name : "") << c.page;
        EXPECT_EQ(job->get_padding_mask(c.page), c.mask_kept ? 0x5A : 0) << c.page;
    }
    // A page count above 8 from the constructor never reaches past the pages.
    auto oversized = make_job(&options, 1, 12);
    // The constructor takes a count of 12 where set_n_pages refuses 9, so the getters cannot rely
    // on the count alone and must also check the fixed number of pages.
    EXPECT_EQ(oversized->get_start_address(10), 0u);
    EXPECT_EQ(oversized->get_page_user_name(11), "");
    EXPECT_FALSE(oversized->clr_page_number(0, 10));
    const FIO_PATH path("a.sof");
    EXPECT_FALSE(oversized->add_sof_file(&path, END, 0, 10));

    // A page set beyond the count keeps its values once it comes into use.
    EXPECT_TRUE(job->set_n_pages(3));
    EXPECT_EQ(job->get_start_address(2), 0x102u);
    // The mask is the exception. Its setter does not store for a page not in use, so nothing comes
    // to light when page 2 joins.
    EXPECT_EQ(job->get_padding_mask(2), 0);
    EXPECT_TRUE(job->set_page(2));
    EXPECT_EQ(job->get_page_user_name(CUR), "p2");
}

TEST_F(ConversionJobTest, AddSofFilePositionsAndRankings)
{
    EXPECT_TRUE(add("a.sof"));  // -1 on an empty chain appends
    // A position equal to the number of elements appends. A lower one inserts in front of the
    // element there, so the chain grows from a to a c, then a b c, then z a b c.
    EXPECT_TRUE(add("c.sof", 1));
    EXPECT_TRUE(add("b.sof", 1));
    EXPECT_TRUE(add("z.sof", 0));
    EXPECT_EQ(chain_files(*job, 0, 0), "z.sof a.sof b.sof c.sof");

    // Past the end, on a page not in use, or on a chain past the count:
    // nothing is added (the leak checker sees any element left behind).
    const size_t loads = loader.calls.size();
    EXPECT_FALSE(add("x.sof", 5));
    EXPECT_FALSE(add("x.sof", END, 0, 2));
    EXPECT_FALSE(add("x.sof", END, 1, 0));
    EXPECT_EQ(loader.calls.size(), loads);
    EXPECT_FALSE(add("bad.sof"));
    EXPECT_EQ(chain_files(*job, 0, 0), "z.sof a.sof b.sof c.sof");

    // One ranking per page, at its first element.
    EXPECT_TRUE(add("p1.sof", END, 0, 1));
    EXPECT_TRUE(add("p1b.sof", END, 0, 1));
    // Kind 2 stands for a page of SRAM object files and the index is the page. The four files of
    // page 0 share one entry.
    EXPECT_EQ(ranks(*job), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {2, 1}}));

    // Moves within a chain.
    EXPECT_TRUE(job->move_down_sof_files(0, 1, 0, 0));
    EXPECT_EQ(chain_files(*job, 0, 0), "a.sof z.sof b.sof c.sof");
    EXPECT_TRUE(job->move_up_sof_files(2, 2, 0, 0));
    EXPECT_EQ(chain_files(*job, 0, 0), "a.sof b.sof c.sof z.sof");
    // An element at position 0 has nothing above it to change places with, so the move is refused
    // as a whole.
    EXPECT_FALSE(job->move_up_sof_files(0, 1, 0, 0));
    EXPECT_FALSE(job->move_up_sof_files(1, 1, 0, 5));
}

TEST_F(ConversionJobTest, AddSofFileSettings)
{
    PGMIO_CCF_ADD_FILE_OPTIONS add_options;
    add_options.m_factory_flag1 = true;
    add_options.m_seu_recovery = true;
    add_options.m_fw_source = FIO_PATH("fw.bin");
    add_options.m_smsf_path = FIO_PATH("a.smsf");
    add_options.m_pr_base_sof_path = FIO_PATH("base.sof");
    add_options.m_rsu_boot = true;
    ASSERT_TRUE(add("a.sof", END, 0, 0, &add_options));
    // Added without options, to show that nothing set for the first file carries over to the next.
    ASSERT_TRUE(add("b.sof"));
    options.set_create_ppb_file(true);
    ASSERT_TRUE(add("c.sof"));

    ASSERT_EQ(loader.calls.size(), 3u);
    EXPECT_TRUE(loader.calls[0].flag1);
    EXPECT_FALSE(loader.calls[0].flag2);
    // Skipping the ERAM is the normal case. It is turned off only for the third file, added after
    // the PPB output was chosen.
    EXPECT_TRUE(loader.calls[0].skip_eram);
    EXPECT_FALSE(loader.calls[1].flag1);
    EXPECT_FALSE(loader.calls[2].skip_eram);  // a PPB file keeps the ERAM

    const PGM_CHAIN_ELEMENT* a = job->get_element(0, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->get_seu_recovery_enabled_flag());
    EXPECT_EQ(a->get_fw_source(), FIO_PATH("fw.bin").fullpath());
    EXPECT_EQ(a->get_smsf_path().filename(), "a.smsf");
    EXPECT_EQ(a->get_pr_base_sof_path().filename(), "base.sof");
    EXPECT_TRUE(a->get_rsu_boot());
    const PGM_CHAIN_ELEMENT* b = job->get_element(1, 0, 0);
    EXPECT_FALSE(b->get_seu_recovery_enabled_flag());
    EXPECT_TRUE(b->get_fw_source().empty());
    EXPECT_EQ(job->get_element(3, 0, 0), nullptr);
    EXPECT_EQ(job->get_element(END, 0, 0), nullptr);
}

TEST_F(ConversionJobTest, ElementOwnership)
{
    // Deleting the job deletes its elements except those with a key file;
    // ASan reports a leak or a double delete if either rule is broken.
    auto keyed = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    keyed->set_bitfield(new PGMIO_BITFIELD("test", 8));
    keyed->set_bek_path(FIO_PATH("key.bek"));
    auto dropped = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    dropped->set_bitfield(new PGMIO_BITFIELD("test", 8));
    {
        auto owner = make_job(&options, 2, 2);
        ASSERT_TRUE(owner->set_width(2));
        const FIO_PATH a("a.sof");
        ASSERT_TRUE(owner->add_sof_file(&a, END, 0, 0));
        ASSERT_TRUE(owner->add_sof_file(&a, END, 1, 1));
        ASSERT_TRUE(owner->add_chain_element(keyed.get(), END, 1, 0));
        // Position 0 puts it in front of a.sof, so deleting element 0 below removes this element
        // and not one that the job owns.
        ASSERT_TRUE(owner->add_chain_element(dropped.get(), 0, 0, 0));
        // The page and chain only have to lie inside the page table.
        auto firmware = new PGM_CHAIN_ELEMENT(nullptr);
        firmware->set_bitfield(new PGMIO_BITFIELD("test", 8));
        ASSERT_TRUE(owner->add_chain_element(firmware, END, 7, 8));
        // The refused calls pass an element that is already in the job, so a refusal leaves
        // nothing behind to free.
        EXPECT_FALSE(owner->add_chain_element(firmware, END, 8, 0));
        EXPECT_FALSE(owner->add_chain_element(firmware, END, 0, 9));
        EXPECT_FALSE(owner->add_chain_element(firmware, 5, 0, 0));
        // del_sof_file hands the element back to the caller.
        EXPECT_TRUE(owner->del_sof_file(0, 0, 0));
        EXPECT_EQ(owner->get_n_sof_files(0, 0), 1u);
        EXPECT_FALSE(owner->del_sof_file(3, 0, 0));
        EXPECT_FALSE(owner->del_sof_file(0, 2, 0));
        // Page 0 keeps its ranking after the deletion because it still has elements. The firmware
        // page gets an entry of kind 2 like the others when an element is added directly.
        EXPECT_EQ(ranks(*owner), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {2, 1}, {2, 8}}));
    }
    EXPECT_EQ(keyed->get_bek_path()->filename(), "key.bek");  // still alive

    PGM_TEST::expect_internal_error("chain_element != NULL", SOURCE,
                                    [&] { job->add_chain_element(nullptr, END, 0, 0); });
    // Lives on the stack and has no image. The error has to come before the job takes the element,
    // or the job would later delete a local object.
    PGM_CHAIN_ELEMENT empty(nullptr);
    PGM_TEST::expect_internal_error("chain_element->get_bitfield() != NULL", SOURCE,
                                    [&] { job->add_chain_element(&empty, END, 0, 0); });
}

TEST_F(ConversionJobTest, ClearChain)
{
    EXPECT_FALSE(job->clear_chain(0, 0));  // no ranking yet
    ASSERT_TRUE(add("a.sof", END, 0, 0));
    ASSERT_TRUE(add("b.sof", END, 0, 0));
    ASSERT_TRUE(add("c.sof", END, 0, 1));
    // A chain past the count keeps its elements.
    auto outside = new PGM_CHAIN_ELEMENT(nullptr);
    outside->set_bitfield(new PGMIO_BITFIELD("test", 8));
    ASSERT_TRUE(job->add_chain_element(outside, END, 3, 0));
    // The width is 1, so chain 3 cannot be cleared by its number. The element in it stays and goes
    // with the job.
    EXPECT_FALSE(job->clear_chain(3, 0));

    EXPECT_TRUE(job->clear_chain(0, 0));
    EXPECT_EQ(job->get_n_sof_files(0, 0), 0u);
    // Clearing chain 0 removes the ranking of page 0 even though the element in chain 3 is still
    // on that page. That is why a second call finds no ranking and fails.
    EXPECT_EQ(ranks(*job), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
    EXPECT_FALSE(job->clear_chain(0, 0));
    // The next element ranks the page again.
    ASSERT_TRUE(add("d.sof", END, 0, 0));
    // The new entry goes to the end of the list, so clearing and refilling page 0 moves it behind
    // page 1.
    EXPECT_EQ(ranks(*job), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {2, 0}}));
}

TEST_F(ConversionJobTest, DeviceChainCopies)
{
    ASSERT_TRUE(job->set_width(4));
    ASSERT_TRUE(add("a.sof", END, 0, 0));
    ASSERT_TRUE(add("b.sof", END, 3, 0));
    std::vector<PGM_CHAIN_ELEMENT*> chain3 = job->get_device_chain(3, 0);
    ASSERT_EQ(chain3.size(), 1u);
    EXPECT_EQ(chain3[0]->get_path().filename(), "b.sof");
    EXPECT_TRUE(job->get_device_chain(4, 0).empty());
    EXPECT_TRUE(job->get_device_chain(0, 5).empty());

    // Fast passive parallel: chain 0 whatever chain is asked.
    job->set_passive_prog_mode(PGMIO_CONFIG_FPP);
    EXPECT_EQ(options.get_mode(), PGMIO_CONFIG_FPP);
    EXPECT_EQ(job->get_passive_prog_mode(), PGMIO_CONFIG_FPP);
    chain3 = job->get_device_chain(3, 0);
    ASSERT_EQ(chain3.size(), 1u);
    EXPECT_EQ(chain3[0]->get_path().filename(), "a.sof");
}

TEST_F(ConversionJobTest, ElementImageFlags)
{
    ASSERT_TRUE(add("a.sof"));
    job->set_compress_bitstream(0, 0, 0);
    job->set_decompression_pr_bitstream(0, 0, CUR);
    job->set_decryption_pr_bitstream(0, 0, 0);
    const PGM_CHAIN_ELEMENT* e = job->get_element(0, 0, 0);
    EXPECT_TRUE(e->compress_bitstream());
    EXPECT_TRUE(e->decompress_pr_bitstream());
    EXPECT_TRUE(e->decrypt_pr_bitstream());
    job->set_compress_bitstream(1, 0, 0);  // no element: nothing happens
}

TEST_F(ConversionJobTest, FirmwarePage)
{
    job->set_start_address(0x40, 8);
    EXPECT_TRUE(job->add_cmf_data(3));
    // add_cmf_data sets the firmware page back to start at 0, so the 0x40 set before is lost. An
    // address for this page has to be set after the call.
    EXPECT_EQ(job->get_start_address(8), 0u);
    EXPECT_EQ(ranks(*job), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 3}}));
    // The firmware page can be ranked once; a second call is an internal error even with another
    // number.
    PGM_TEST::expect_internal_error("!page_in_rank_list[CCF_PAGE_CMF]", SOURCE, [&] { job->add_cmf_data(4); });
}

TEST_F(ConversionJobTest, PartialReconfigurationPages)
{
    const FIO_PATH a("a.pmsf"), b("b.pmsf"), c("c.pmsf"), bad("bad.pmsf");
    EXPECT_TRUE(job->add_pr_sof_file(&a, END, PGMIO_PAGE_ADDRESS_BLOCK, 0x1000, 0x1FFF, "first"));
    // Inserted in front of the first page, so the order is b, a. END in the address position is
    // simply an end address of all ones.
    EXPECT_TRUE(job->add_pr_sof_file(&b, 0, PGMIO_PAGE_ADDRESS_START, 0x3000, END, "second"));
    // Only two pages exist, so position 3 is past the end and is refused, while position 2 or END
    // would append.
    EXPECT_FALSE(job->add_pr_sof_file(&c, 3, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, ""));
    EXPECT_FALSE(job->add_pr_sof_file(&bad, END, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, ""));
    EXPECT_TRUE(job->add_pr_sof_file(&c, END, PGMIO_PAGE_ADDRESS_AUTO, 0, 0, "third"));
    // An entry keeps the position its page had when added: a and b were both added at 0, so 0
    // appears twice, and c came in at 2. Later insertions do not renumber the entries.
    EXPECT_EQ(ranks(*job), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 0}, {9, 0}, {9, 2}}));

    ASSERT_EQ(job->get_n_pr_sof_pages(), 3u);
    EXPECT_EQ(job->get_pr_sof_file(0).filename(), "b.pmsf");
    EXPECT_EQ(job->get_pr_sof_file(1).filename(), "a.pmsf");
    EXPECT_TRUE(job->get_pr_sof_file(3).empty());
    EXPECT_EQ(job->get_pr_sof_device_chain(2).size(), 1u);
    EXPECT_TRUE(job->get_pr_sof_device_chain(3).empty());
    EXPECT_EQ(job->get_pr_sof_addr_scheme(1), PGMIO_PAGE_ADDRESS_BLOCK);
    EXPECT_EQ(job->get_pr_sof_start_address(1), 0x1000u);
    EXPECT_EQ(job->get_pr_sof_end_address(1), 0x1FFFu);
    EXPECT_EQ(job->get_pr_sof_user_name(0), "second");
    job->set_pr_sof_addr_scheme(2, PGMIO_PAGE_ADDRESS_START);
    job->set_pr_sof_start_address(0x8000, 2);
    job->set_pr_sof_end_address(0x8FFF, 2);
    EXPECT_EQ(job->get_pr_sof_addr_scheme(2), PGMIO_PAGE_ADDRESS_START);
    EXPECT_EQ(job->get_pr_sof_start_address(2), 0x8000u);
    EXPECT_EQ(job->get_pr_sof_end_address(2), 0x8FFFu);

    // The text must match the checked condition letter for letter. One check is for an index one
    // past the end and the other for END, which the condition names separately.
    const char* condition = "page != (UINT) -1 && page < UINT(m_pr_sof_pages.size())";
    PGM_TEST::expect_internal_error(condition, SOURCE, [&] { job->get_pr_sof_start_address(3); });
    PGM_TEST::expect_internal_error(condition, SOURCE, [&] { job->set_pr_sof_end_address(0, END); });
}

// An embedder that records its call and fails for an HPS file named "bad".
std::vector<std::string> s_embedded;
std::string fake_embedder(const std::string& sof, const std::string& new_sof, const std::string& hps)
{
    // Recorded before the result is chosen, so the arguments are there for a failing call too. The
    // returned text is the error, and empty text means success.
    s_embedded = {sof, new_sof, hps};
    return hps.find("bad") != std::string::npos ? "cannot embed" : "";
}

TEST_F(ConversionJobTest, HpsBootImages)
{
    PGM_TEST::TempDir dir;
    const FIO_PATH hps(dir.file("boot.hex"));
    ASSERT_TRUE(add(dir.file("a.sof")));
    ASSERT_TRUE(add(dir.file("b.sof")));
    // Position 2 is past the two elements. This refusal adds no message, as exactly one error is
    // counted after the next call.
    EXPECT_FALSE(job->add_hps_file(&hps, 2, 0, 0));

    // Without the assembler's embedding the chain stays as it is, and the
    // user is told what is missing.
    EXPECT_FALSE(job->add_hps_file(&hps, 1, 0, 0));
    ASSERT_EQ(messages.count(MSG_KIND::ERROR), 1u) << messages.dump();
    EXPECT_EQ(messages.messages()[0].id, 20355u);
    EXPECT_NE(messages.messages()[0].text.find("bitstream assembler"), std::string::npos) << messages.dump();
    EXPECT_EQ(chain_files(*job, 0, 0), "a.sof b.sof");
    EXPECT_TRUE(job->get_hps_file(1, 0, 0).empty());

    // The embedder is a global hook, so the former one is kept and put back at the end of the
    // test.
    PGMIO_CCF_HPS_EMBEDDER previous = pgmio_ccf_set_hps_embedder(&fake_embedder);
    EXPECT_TRUE(job->add_hps_file(&hps, 1, 0, 0));
    // The new object file stands beside the old one with "_hps" before its extension, and the
    // chain element then takes that name. The order is old file, new file, boot image.
    EXPECT_EQ(s_embedded, (std::vector<std::string>{FIO_PATH(dir.file("b.sof")).fullpath(),
                                                    FIO_PATH(dir.file("b_hps.sof")).fullpath(), hps.fullpath()}));
    EXPECT_EQ(chain_files(*job, 0, 0), "a.sof b_hps.sof");
    EXPECT_EQ(job->get_hps_file(1, 0, 0), hps);
    const FIO_PATH bad(dir.file("bad.hex"));
    EXPECT_FALSE(job->add_hps_file(&bad, 0, 0, 0));
    EXPECT_EQ(chain_files(*job, 0, 0), "a.sof b_hps.sof");

    // Only the link to the boot image is dropped. The element keeps the embedded file b_hps.sof
    // and does not go back to b.sof.
    EXPECT_TRUE(job->del_hps_file(1, 0, 0));
    EXPECT_TRUE(job->get_hps_file(1, 0, 0).empty());
    EXPECT_EQ(chain_files(*job, 0, 0), "a.sof b_hps.sof");
    EXPECT_FALSE(job->del_hps_file(2, 0, 0));
    EXPECT_EQ(ranks(*job), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}}));
    pgmio_ccf_set_hps_embedder(previous);
}

TEST_F(ConversionJobTest, SettingsKeptInTheFileOptions)
{
    job->set_user_code(0xCAFE0001u);
    EXPECT_EQ(static_cast<unsigned long>(options.get_option_value(PGMIO_PCF_OPT_EPROM_JTAG_CODE)), 0xCAFE0001ul);
    EXPECT_EQ(job->get_user_code(), 0xCAFE0001u);
    job->set_prog_res(true);
    EXPECT_TRUE(static_cast<bool>(options.get_option_value(PGMIO_PCF_OPT_PROG_RES)));
    EXPECT_TRUE(job->get_prog_res());
    job->set_low_voltage_eprom(true);
    EXPECT_TRUE(static_cast<bool>(options.get_option_value(PGMIO_PCF_OPT_LOW_VOLTAGE)));
    EXPECT_TRUE(job->get_low_voltage_eprom());
    job->set_use_compression(true);
    EXPECT_TRUE(static_cast<bool>(options.get_option_value(PGMIO_PCF_OPT_USE_COMPRESSION)));
    job->set_auto_inc_user_code(true);
    EXPECT_TRUE(options.is_increment_jtag_eprom());
    job->set_hex_start_address(0x2000);
    EXPECT_EQ(options.get_hex_start_address(), 0x2000u);
    options.set_hex_address_count_up(true);
    // The job counts down where the options count up, so every pass between the two turns the flag
    // around.
    EXPECT_FALSE(job->get_hex_address_count_down());
    job->set_hex_address_count_down(true);
    EXPECT_FALSE(options.hex_address_count_up());
    job->use_chksum_as_usercode(true);
    EXPECT_TRUE(options.get_use_eprom_auto_usercode());
    EXPECT_TRUE(job->use_chksum_as_usercode());

    // A job can be made without file options. The internal error comes from the first setting that
    // is kept there, on reading as well as on writing.
    auto unset = make_job(nullptr);
    PGM_TEST::expect_internal_error("m_file_options != NULL", SOURCE, [&] { unset->set_width(2); });
    PGM_TEST::expect_internal_error("m_file_options != NULL", SOURCE, [&] { unset->get_user_code(); });
}

}  // namespace

TEST(UsageReportData, SchemeNames)
{
    PGMIO_FEEDLINE_DATA data;
    EXPECT_STREQ(data.get_config_scheme_str(), "");
    EXPECT_EQ(data.get_n_devices(), 0u);
    // A number without a scheme gives empty text: 25 and 26 just above "SDMMC x8", and -1 below
    // the range. The numbers are cast unchecked, so the lookup itself has to cope with them.
    const std::pair<int, const char*> cases[] = {{0, "1-bit Passive Serial"}, {13, "Active Serial x4"},
                                                 {24, "SDMMC x8"},            {25, ""},
                                                 {26, ""},                    {-1, ""}};
    for (const auto& [scheme, name] : cases) {
        data.set_config_scheme(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
        EXPECT_STREQ(data.get_config_scheme_str(), name) << scheme;
    }
}
