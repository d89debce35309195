// The soft-processor flash mode over the recording soft-processor engine.
#include <sys/stat.h>

#include "pgm_test_support.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "prog_softcpu.h"

using PGME_TEST::EngineTest;

namespace {

// A flash image whose main block holds the named pages (the children).
PGMIO_SEC_BITFIELD* flash_with_pages(const std::vector<std::string>& pages)
{
    auto* image = new PGMIO_SEC_BITFIELD(64 * 8, false);
    image->set_device_name("CFI_8MB");
    auto* map = new PGMIO_FLASH_MAPPING();
    for (const std::string& p : pages) {
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->set_name(p);
        page->init_data(8);
        map->add_page(PGMIO_MAIN, page);
    }
    image->set_flash_mapping(map);
    return image;
}

class UfpTest : public EngineTest {
protected:
    // An element with soft-processor children named by the pages; every
    // child's file is design.hex in the test folder, and no child has work.
    PGM_CHAIN_ELEMENT* element(const std::vector<std::string>& pages)
    {
        PGM_CHAIN_ELEMENT* e = add("TEVV620", 0);
        e->set_bitfield(new PGMIO_BITFIELD("Programmer", 512));
        e->get_bitfield()->set_sec_bitfield(flash_with_pages(pages));
        FIO_PATH file(m_dir.write("design.hex", ":00000001FF\n"));
        for (uint32_t c = 0; c < pages.size(); ++c) {
            e->set_child_filename(c, file);
            e->set_child_operation_mask(0, c);
        }
        e->set_has_ufp_child(true);
        return e;
    }
    KEST2_PROGRAMMER_ENGINE& engine() { return *m_programmer.get_kestii_programmer(); }
};

TEST_F(UfpTest, ElementWithoutChildren)
{
    PGM_CHAIN_ELEMENT* e = add("ORB140", 1);
    EXPECT_TRUE(m_programmer.do_ufp(e, true));
    EXPECT_FALSE(m_programmer.do_ufp(e, false));
    EXPECT_EQ(engine().common_init_count(), 0);
}

TEST_F(UfpTest, StickyFlagsCableAndReadBack)
{
    load("cable USB-Fennick USB-0 server=benchhost\ndevice TEVV620\n");
    PGM_CHAIN_ELEMENT* e = element({"P0", "KRDQ256", "P2"});
    ASSERT_EQ(e->get_n_children(7), 3u);
    e->set_child_operation_mask(0x1, 0);
    e->set_child_operation_mask(0x2, 1);
    e->set_child_operation_mask(0x8, 2);
    EXPECT_TRUE(m_programmer.do_ufp(e, true)) << m_messages.dump();
    ASSERT_EQ(engine().executed().size(), 3u);
    const KEST2_ARGUMENTS& first = engine().executed()[0];
    EXPECT_EQ(first.cable, std::optional<std::string>("USB-Fennick on benchhost [USB-0]"));
    EXPECT_FALSE(first.read_file.has_value());
    EXPECT_EQ(first.device_index(), 1);
    EXPECT_FALSE(first.flag(17));  // configuration device
    EXPECT_TRUE(first.flag(24));   // program
    EXPECT_FALSE(first.flag(25));  // verify
    EXPECT_TRUE(first.flag(26));
    EXPECT_TRUE(first.flag(35));
    // The second run programs and verifies; the "KRDQ256" child marks the
    // configuration device from there on; examine reads back into
    // tmp/untitled.flash beside the child's file.
    const KEST2_ARGUMENTS& second = engine().executed()[1];
    EXPECT_TRUE(second.flag(24));
    EXPECT_TRUE(second.flag(25));
    EXPECT_TRUE(second.flag(17));
    const KEST2_ARGUMENTS& third = engine().executed()[2];
    EXPECT_TRUE(third.flag(17));
    EXPECT_EQ(third.read_file, std::optional<std::string>(m_dir.path() + "/tmp/untitled.flash"));
    struct stat st {};
    ASSERT_EQ(::lstat((m_dir.path() + "/tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UfpTest, EraseWithExamineAndFailures)
{
    PGM_CHAIN_ELEMENT* e = element({"P0"});
    e->set_child_operation_mask(0x88, 0);
    EXPECT_TRUE(m_programmer.do_ufp(e, true));
    ASSERT_EQ(engine().executed().size(), 1u);
    const KEST2_ARGUMENTS& run = engine().executed()[0];
    EXPECT_EQ(run.read_file, std::optional<std::string>(m_dir.path() + "/tmp/untitled.flash"));
    EXPECT_TRUE(run.flag(23));   // erase
    EXPECT_FALSE(run.flag(24));  // a new call starts with clear flags
    EXPECT_TRUE(engine().input_files().empty());

    // A read-back folder that is a link is not followed, and a file in its
    // place is not used: the run fails, naming the folder and why.
    const std::string folder = m_dir.path() + "/tmp";
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    const struct {
        bool link;
        const char* reason;
    } occupied[] = {{true, "it is a symbolic link"}, {false, "it is not a folder"}};
    for (const auto& o : occupied) {
        SCOPED_TRACE(o.reason);
        if (o.link)
            ASSERT_EQ(::symlink("/tmp", folder.c_str()), 0);
        else
            m_dir.write("tmp", "x");
        m_messages.clear();
        EXPECT_FALSE(m_programmer.do_ufp(e, true));
        EXPECT_EQ(engine().executed().size(), 1u);
        ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
        EXPECT_NE(m_messages.messages()[0].text.find("'" + folder + "': " + o.reason), std::string::npos)
            << m_messages.dump();
        ::unlink(folder.c_str());
    }

    // A failing engine run makes the result false; proceed false runs nothing.
    e->set_child_operation_mask(0x2, 0);
    KEST2_PROGRAMMER_ENGINE::set_scripted_exit_code(3);
    EXPECT_FALSE(m_programmer.do_ufp(e, true));
    KEST2_PROGRAMMER_ENGINE::set_scripted_exit_code(0);
    EXPECT_EQ(engine().executed().size(), 2u);
    EXPECT_FALSE(m_programmer.do_ufp(e, false));
    EXPECT_EQ(engine().executed().size(), 2u);
    EXPECT_EQ(engine().input_files().size(), 1u);  // the file is still handed over
}

TEST_F(UfpTest, CableTextWithoutServerAndWithoutCable)
{
    PGM_CHAIN_ELEMENT* e = element({"P0"});
    e->set_child_operation_mask(0x1, 0);
    EXPECT_TRUE(m_programmer.do_ufp(e, true));
    ASSERT_EQ(engine().executed().size(), 1u);
    EXPECT_EQ(engine().executed()[0].cable, std::optional<std::string>(""));

    load("cable USB-Fennick USB-0\ndevice TEVV620\n");
    EXPECT_TRUE(m_programmer.do_ufp(e, true));
    ASSERT_EQ(engine().executed().size(), 2u);
    EXPECT_EQ(engine().executed()[1].cable, std::optional<std::string>("USB-Fennick [USB-0]"));
}

}  // namespace
