// The committed golden archive: an entry holding every persisted record class,
// written once. Reading it back identically guards the class ids, the field
// order and the field kinds of the stored format.
//
// To write the fixture again (only when the stored format is meant to change):
//   PGM_WRITE_PCF_GOLDEN=1 progio_pcf_persist_tests --gtest_filter='PcfGolden.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pcf_persist_fixture.h"
#include "pgm_test_support.h"

namespace {

using namespace PCF_PERSIST_TEST;

const std::string GOLDEN = std::string(PGM_PCF_PERSIST_GOLDEN_DIR) + "/every_class_pcf.ddb";

void write_entry(const std::string& path, PGMIO_PCF_ENTRY* entry)
{
    PDB_ARCHIVE archive;
    archive.create(path);
    pdb_write_ptr(archive, "", PDB_DDB_SEG_BASE::extension(), "class PGMIO_PCF_ENTRY", "ptr", entry);
}

TEST(PcfGolden, CommittedArchiveReadsBackIdentically)
{
    PGMIO_PRESERVATION_INFO preservation(24);
    preservation.m_option_reg_mask[2] = 0x3C;
    std::unique_ptr<PGMIO_PCF_ENTRY> expected(make_every_class_entry(&preservation));
    if (std::getenv("PGM_WRITE_PCF_GOLDEN")) write_entry(GOLDEN, expected.get());

    ASSERT_TRUE(PDB_ARCHIVE::exists(GOLDEN)) << GOLDEN;
    PDB_ARCHIVE archive;
    archive.open(GOLDEN);
    PGMIO_PCF_ENTRY* read = nullptr;
    ASSERT_NO_THROW(pdb_read_ptr(archive, "", PDB_DDB_SEG_BASE::extension(), "class PGMIO_PCF_ENTRY", "ptr", read));
    std::unique_ptr<PGMIO_PCF_ENTRY> entry(read);
    ASSERT_NE(entry, nullptr);
    expect_same_list_of_records(entry->m_file_info, expected->m_file_info, "golden");
    const auto masks = preservation_infos(entry->m_file_info);
    EXPECT_EQ(masks.size(), 1u);  // shared by two records, stored once
    for (PGMIO_PRESERVATION_INFO* mask : masks) delete mask;

    // Writing the same entry today gives the committed bytes.
    PGM_TEST::TempDir dir;
    write_entry(dir.file("again"), expected.get());
    EXPECT_EQ(PGM_TEST::read_file(dir.file("again.ddb")), PGM_TEST::read_file(GOLDEN));
}

}  // namespace
