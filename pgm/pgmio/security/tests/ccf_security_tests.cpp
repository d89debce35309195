// The conversion job's per-element security settings.
#include <gtest/gtest.h>

#include <memory>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"

namespace {

// Checks that a conversion job passes security settings on to the chain element at a given
// address, and what it answers for addresses it does not have. The fixture fills a grid of two
// chains by two pages, and the tests set values through the job and read them back from the job or
// straight from the element. Addresses end in chain, then page, after a leading index that is 0
// for the elements added here.
constexpr unsigned END = PGMIO_CCF::END;

// A job of two pages and two chains whose elements stay with the test (they
// are taken out of the job before it goes).
class JobSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_job =
            std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), "CFG1", &m_options, 2, 2, false, 10.0, 1.0, false, false);
        ASSERT_TRUE(m_job->set_width(2));
        for (unsigned page = 0; page < 2; ++page) {
            for (unsigned chain = 0; chain < 2; ++chain) {
                auto e = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
                e->set_bitfield(new PGMIO_BITFIELD("test", 8));
                // The job gets a plain pointer while the test keeps ownership, so TearDown must
                // take the elements out before the job is destroyed.
                ASSERT_TRUE(m_job->add_chain_element(e.get(), END, chain, page));
                m_elements.push_back(std::move(e));
            }
        }
    }
    void TearDown() override
    {
        for (unsigned page = 0; page < 2; ++page)
            for (unsigned chain = 0; chain < 2; ++chain) m_job->del_sof_file(0, chain, page);
        m_job.reset();
    }
    // Follows the order in which SetUp fills the vector, page by page: chain 1 of page 0 is entry
    // 1, chain 0 of page 1 is entry 2.
    PGM_CHAIN_ELEMENT& element(unsigned chain, unsigned page) { return *m_elements[page * 2 + chain]; }

    // Declared before the job, which is given its address, so that it outlives the job.
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_job;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
};

}  // namespace

TEST(KeyIds, StripKeyValue)
{
    // The results fit a cut one character before the dash, which normally drops the space: "ab-c"
    // has its dash at index 2 and keeps one character. A dash at index 0 leaves the text whole.
    const std::pair<const char*, const char*> cases[] = {{"mykey -0x1234", "mykey"}, {"k -1", "k"}, {"plain", "plain"},
                                                         {"-value", "-value"},       {"ab-c", "a"}, {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(PGMIO_CCF::strip_key_value_from_keyid(in), out) << in;
}

TEST_F(JobSecurity, SettersReachTheAddressedElement)
{
    m_job->set_key1_id("design key -0xABCD", 0, 1, 0);
    // The id is stored without its key value, so the part after the dash does not reach the
    // element.
    EXPECT_EQ(element(1, 0).get_key1_id(), "design key");
    EXPECT_EQ(m_job->get_key1_id(0, 1, 0), "design key");
    m_job->set_keyf1_path(FIO_PATH("/k/a.ekp"), 0, 0, 1);
    ASSERT_NE(m_job->get_keyf1_path(0, 0, 1), nullptr);
    EXPECT_EQ(m_job->get_keyf1_path(0, 0, 1)->fullpath(), "/k/a.ekp");
    m_job->set_use_bkcrypt_lockto(true, FIO_PATH("/k/l.blk"), 0, 1, 1);
    EXPECT_TRUE(m_job->is_use_bkcrypt_lockto(0, 1, 1));
    EXPECT_EQ(m_job->get_use_bkcrypt_lockto_path(0, 1, 1).fullpath(), "/k/l.blk");
    m_job->set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_SECURE, 3, 0, 0, 0);
    EXPECT_EQ(m_job->get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_SECURE, 0, 0, 0), 3u);
    // Addresses outside the job give neutral answers and change nothing.
    EXPECT_EQ(m_job->get_keyf1_path(5, 0, 0), nullptr);
    EXPECT_EQ(m_job->get_key1_id(0, 0, 2), "");
    m_job->set_key2_id("x -1", 0, 0, 7);
    // The neutral answer for a missing page has signing enabled, not a cleared setting.
    EXPECT_EQ(m_job->get_signing_tool(0, 0, 9).m_signing_enabled, true);
}

TEST_F(JobSecurity, UnavailableDesignSecurityGatesKeySettings)
{
    PGM_TEST::SettingOverride level("PGM_AES_SUPPORT_LEVEL", 2);
    EXPECT_EQ(m_job->get_aes_support_level(false), 2u);
    m_job->set_keyf1_path(FIO_PATH("/k/a.ekp"), 0, 0, 0);
    // The element still hands out a path object, only an empty one, whereas the job answers the
    // same question with a null pointer.
    EXPECT_TRUE(element(0, 0).get_keyf1_path()->empty());
    EXPECT_EQ(m_job->get_keyf1_path(0, 0, 0), nullptr);
    // The gate covers the keyf1 path but not this one, which is stored at the same support level.
    m_job->set_bek_path(FIO_PATH("/k/a.bek"), 0, 0, 0);
    EXPECT_EQ(element(0, 0).get_bek_path()->fullpath(), "/k/a.bek");
    EXPECT_FALSE(m_job->is_volatile_encryption(0, 0, 0));
}

TEST_F(JobSecurity, VolatileEncryption)
{
    // Puts the flag to false on both chains first, so that chain 1 still reading false further
    // down shows that the second call passed it by.
    m_job->set_volatile_encryption(false);
    EXPECT_TRUE(m_job->is_volatile_encryption(0, 5, 0));   // no such chain
    EXPECT_FALSE(m_job->is_volatile_encryption(0, 0, 2));  // no such page
    EXPECT_FALSE(m_job->is_volatile_encryption(0, 0, 0));
    // Only chains below the width are reached.
    ASSERT_TRUE(m_job->set_width(1));
    m_job->set_volatile_encryption(true);
    EXPECT_TRUE(element(0, 0).get_configure_volatile_security_key());
    EXPECT_TRUE(element(0, 1).get_configure_volatile_security_key());
    EXPECT_FALSE(element(1, 0).get_configure_volatile_security_key());
    // Back to the full width before TearDown removes the elements of both chains.
    ASSERT_TRUE(m_job->set_width(2));
}

TEST_F(JobSecurity, SupportLevelReadsTheKeyProgrammingSettings)
{
    PGM_TEST::SettingOverride jam("PGM_GEN_JAM_EKP", std::string("on"));
    PGM_TEST::SettingOverride svf("PGM_GEN_SVF_EKP", std::string("on"));
    EXPECT_EQ(m_job->get_aes_support_level(true), 0u);
    // Two bits are set, 0x10 and 0x04, with both settings on.
    EXPECT_EQ(m_job->get_security_flags(), 0x14);
}
