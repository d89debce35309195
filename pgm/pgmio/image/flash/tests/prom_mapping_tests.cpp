#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_options_export.h"

namespace {

using PAGE = PGMIO_LOGICAL_ADDR_DATA;
constexpr uint32_t PROM_NONE = 0xFFFFFFFFu;

class PromMapping : public ::testing::Test {
protected:
    std::unique_ptr<PGMIO_CCF> job_of(const char* prom, unsigned n_pages)
    {
        m_options.set_mode(PGMIO_CONFIG_PS);
        m_options.set_configuration_eprom(prom);
        auto job = std::make_unique<PGMIO_CCF>(FIO_PATH(m_dir.file("out.pof")), prom, &m_options, 1, n_pages, false, 0,
                                               0, false, false);
        for (unsigned i = 0; i < n_pages; ++i) job->get_rankings()->push_back({PGMIO_COF_SOF_PAGE, i});
        PGMIO_FLASH_MAPPING* made = nullptr;
        pgmio_create_flash_mapping(*job, DIZ_IVOICE_INDEX::lookup_device(prom), made);
        m_mapping.reset(made);
        EXPECT_NE(made, nullptr);
        return job;
    }
    void add_page(uint64_t n_bits)
    {
        std::vector<uint8_t> bytes((n_bits + 7) / 8);
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 3 + 1);
        m_mapping->add_page(PGMIO_MAIN, new PAGE(0, PROM_NONE, bytes.data(), static_cast<uint32_t>(n_bits),
                                                 static_cast<uint32_t>(n_bits), "Page_0"));
    }
    bool build(PGMIO_CCF& job, bool* did_not_fit = nullptr)
    {
        std::vector<PGMIO_BITFIELD*> list;
        bool flag = false;
        const bool ok = m_mapping->build_pages(list, job, flag, nullptr, false, false, nullptr, nullptr);
        if (did_not_fit) *did_not_fit = flag;
        m_images.clear();
        for (PGMIO_BITFIELD* image : list) m_images.emplace_back(image);
        return ok;
    }

    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::TempDir m_dir;
    PGM_TEST::MessageCapture m_messages;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_FLASH_MAPPING> m_mapping;
    std::vector<std::unique_ptr<PGMIO_BITFIELD>> m_images;
};

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(PromMapping, OldPromCutsThePageIntoImages)
{
    // KRD1P24: 65,536 bits, a 32-bit option register, 4 marker bits: 65,500 data bits per image.
    auto job = job_of("KRD1P24", 1);
    add_page(2 * 65500);
    ASSERT_TRUE(build(*job)) << m_messages.dump();
    ASSERT_EQ(m_images.size(), 2u);
    // Only the first register holds the data length: the 25-bit reversal of
    // the used bits, stored inverted (the field's polarity is 0).
    uint32_t reversed = 0;
    for (int i = 0; i < 25; ++i)
        if (131000u >> i & 1) reversed |= 1u << (24 - i);
    EXPECT_EQ(le32(m_images[0]->get_base_address()), ~reversed);
    EXPECT_EQ(le32(m_images[1]->get_base_address()), 0u);
    const uint8_t* page = m_mapping->get_page(PGMIO_MAIN, 0)->get_data();
    EXPECT_EQ(0, std::memcmp(m_images[0]->get_base_address() + 4, page, 100));
    EXPECT_EQ(0, std::memcmp(m_images[1]->get_base_address() + 4, page + 8188, 100));
    EXPECT_EQ(m_images[1]->get_base_address()[8191], 0xFF);  // the last-byte marker

    // The PROM that cannot be cascaded (KRD1P48: 131,072 bits, 131,036
    // data bits) refuses a second image: prompted, nothing appended, and
    // this mapping leaves the did-not-fit flag clear.
    auto single = job_of("KRD1P48", 1);
    add_page(2 * 131036);
    bool did_not_fit = true;
    EXPECT_FALSE(build(*single, &did_not_fit));
    EXPECT_FALSE(did_not_fit);
    EXPECT_TRUE(m_images.empty());
    EXPECT_TRUE(m_messages.has_id(210021));
}

TEST_F(PromMapping, OldPromCascadeIsBounded)
{
    // Sixteen KRD1P24 images (65,500 data bits each) are a cascade; a
    // seventeenth is refused with the count, nothing appended.
    const struct {
        uint64_t images;
        bool ok;
    } rows[] = {{16, true}, {17, false}, {100, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.images);
        auto job = job_of("KRD1P24", 1);
        add_page(row.images * 65500);
        EXPECT_EQ(build(*job), row.ok) << m_messages.dump();
        EXPECT_EQ(m_images.size(), row.ok ? row.images : 0u);
        EXPECT_EQ(m_messages.has_id(210976), !row.ok);
        if (!row.ok)
            EXPECT_NE(m_messages.dump().find(std::to_string(row.images) + " devices of type KRD1P24"),
                      std::string::npos)
                << m_messages.dump();
    }
}

TEST_F(PromMapping, DreskanPageFollowsTheOptionRegister)
{
    auto job = job_of("KRDE64", 1);
    m_options.set_eprom_jtag_code(0x12345678);
    add_page(0x1000 * 8);
    ASSERT_TRUE(build(*job)) << m_messages.dump();
    ASSERT_EQ(m_images.size(), 1u);
    const uint8_t* bytes = m_images[0]->get_base_address();
    EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 0), 0x2008u);
    EXPECT_EQ(bytes[0x2008], 0x01);
    // The user code after the data-length field, as given whatever the
    // field's polarity: the image read back by the device's rule finds it.
    EXPECT_EQ(le32(bytes + 0x2004), 0x12345678u);
    EXPECT_EQ(m_images[0]->get_jtag_user_code(), 0x12345678u);
    EXPECT_EQ(m_images[0]->get_jtag_user_code(DIZ_IVOICE_INDEX::lookup_device("KRDE64")), 0x12345678u);
    EXPECT_TRUE(job->is_option_reg_used());
}

TEST_F(PromMapping, DreskanPagesWrapOnce)
{
    auto job = job_of("KRDE64", 1);
    auto* dreskan = dynamic_cast<PGMIO_DRESKAN_MAPPING*>(m_mapping.get());
    ASSERT_NE(dreskan, nullptr);
    std::vector<uint8_t> image(8 << 20, 0xFF);
    std::unique_ptr<PAGE> first(new PAGE(0x3FFF00, PROM_NONE, nullptr, 0x200 * 8, 0x200 * 8, "FIRST"));
    std::memset(first->get_data(), 0x5A, 0x200);
    PGMIO_LOGICAL_ADDR_DATA_LIST pages{first.get()};
    uint32_t highest = PROM_NONE;
    EXPECT_EQ(dreskan->place_pages(pages, highest, image.data(), false, 1, nullptr, false), 0u);
    EXPECT_TRUE(dreskan->is_wrapped());
    EXPECT_EQ(image[0x3FFFFF], 0x5A);
    EXPECT_EQ(image[0xFF], 0x5A);
    EXPECT_EQ(image[0x100], 0xFF);
    EXPECT_EQ(first->get_placed_start(), 0x3FFF00u);
    EXPECT_EQ(first->get_placed_end(), 0xFFu);
    // A second page over the top fails.
    std::unique_ptr<PAGE> second(new PAGE(0x3FFFF0, PROM_NONE, nullptr, 0x20 * 8, 0x20 * 8, "SECOND"));
    PGMIO_LOGICAL_ADDR_DATA_LIST more{second.get()};
    EXPECT_EQ(dreskan->place_pages(more, highest, image.data(), false, 1, nullptr, false), 1u);
}

TEST_F(PromMapping, DreskanWrappedDataMustStayBelowTheOptionRegister)
{
    auto job = job_of("KRDE64", 1);
    auto* dreskan = dynamic_cast<PGMIO_DRESKAN_MAPPING*>(m_mapping.get());
    std::vector<uint8_t> image(8 << 20, 0xFF);
    std::unique_ptr<PAGE> page(new PAGE(0x3FF000, PROM_NONE, nullptr, 0x3100 * 8, 0x3100 * 8, "LONG"));
    PGMIO_LOGICAL_ADDR_DATA_LIST pages{page.get()};
    uint32_t highest = PROM_NONE;
    EXPECT_EQ(dreskan->place_pages(pages, highest, image.data(), false, 1, nullptr, false), 1u);
    EXPECT_FALSE(dreskan->is_wrapped());
}

// Appending to a remote-update image of KRDE64: its page table (eight 48-bit
// entries of 23-bit word address and 25-bit nibble count at the option
// register, 0x2000) must hold the new page where the new build puts it.
TEST_F(PromMapping, DreskanAppendComparesWithTheExistingImage)
{
    const DIZ_IVOICE* prom = DIZ_IVOICE_INDEX::lookup_device("KRDE64");
    ASSERT_NE(prom, nullptr);
    auto put = [](std::vector<uint8_t>& bytes, uint64_t bit, uint32_t n, uint32_t value) {
        for (uint32_t k = 0; k < n; ++k, ++bit)
            if (value >> k & 1)
                bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            else
                bytes[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    };
    struct CASE {
        const char* what;
        bool remote_image;
        uint32_t word_address, nibbles;  // entry 0; 0xFFFFFFFF: left erased
        bool ok;
        unsigned message;
    };
    const CASE cases[] = {
        {"not a remote-update image", false, PROM_NONE, 0, false, 210047},
        {"blank page slot", true, PROM_NONE, 0, true, 0},
        {"same start and size", true, 0x2008 / 2, 0x1000 * 2, true, 0},
        {"other start", true, 0x3000 / 2, 0x1000 * 2, false, 210067},
        {"other size", true, 0x2008 / 2, 0x1000 * 2 + 8, false, 210067},
    };
    for (const CASE& c : cases) {
        auto job = job_of("KRDE64", 1);
        job->set_apnd_remote_update(true);
        std::vector<uint8_t> old(8 << 20, 0xFF);
        if (c.word_address != PROM_NONE) {
            put(old, 0x2000 * 8, 23, c.word_address);
            put(old, 0x2000 * 8 + 23, 25, c.nibbles);
        }
        auto* existing = new PGMIO_BITFIELD("test", uint64_t{8} << 23, true);
        std::memcpy(existing->get_base_address(), old.data(), old.size());
        existing->set_remote_update(c.remote_image);
        auto* element = new PGM_CHAIN_ELEMENT(prom);
        element->set_path(FIO_PATH(m_dir.file("old.pof")));
        element->set_bitfield(existing);
        ASSERT_TRUE(job->add_chain_element(element, 0, 0, 0));
        add_page(0x1000 * 8);
        m_messages.clear();
        EXPECT_EQ(build(*job), c.ok) << c.what << m_messages.dump();
        EXPECT_TRUE(job->is_bcpf_flow()) << c.what;  // the rankings were reversed
        if (c.message) {
            EXPECT_TRUE(m_messages.has_id(c.message)) << c.what << m_messages.dump();
        }
        if (c.ok) {
            EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 0), 0x2008u) << c.what;
        }
    }
}

TEST_F(PromMapping, OptionRegisterSchemesAndTheIllegalOne)
{
    auto job = job_of("KRDE64", 1);
    EXPECT_EQ(m_mapping->build_option_register(*job, false, 0, 0x2000), 64u);
    const PAGE* option = m_mapping->get_option_page();
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->get_name(), "OPTION BITS");
    EXPECT_EQ(option->get_start_address(), 0x2000u);
    // A later image's register starts erased with byte 3 = 0x01; both fields
    // here are written over it: the data length with no job value (the
    // default bits, inverted) and the user code as given.
    EXPECT_EQ(le32(option->get_data()), 0xFFFFFFFFu);
    EXPECT_EQ(le32(option->get_data() + 4), 0u);
}

}  // namespace
