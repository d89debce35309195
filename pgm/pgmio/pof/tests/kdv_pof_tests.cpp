// Programming object files of the flash-based family: written with the tag
// list of the device's second record (as the device database ships it) and
// read back to the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

using PGM_TEST::Bytes;

TEST(KdvPof, TagListWithoutOptionsRoundTrips)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KLDF26");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(uint32_t(device->get_user_family_type()), 72u);
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info("kldf26");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    PGMIO_PCF_FILE_INFO* second = (*list)[1];
    // Every device of the family ships the list for its flash record with
    // the page layout (packet 26); all but the devices of the simulated chain
    // add the ICB section (packet 56).
    const PGMIO_PTAG_LIST with_icb = {1, 2, 3, 17, 26, 56, 8}, layout_only = {1, 2, 3, 17, 26, 8};
    const struct {
        const char* name;
        PGMIO_PTAG_LIST tags;
    } lists[] = {
        {"KLDA06", with_icb}, {"KLDF12", with_icb}, {"KLDC22", layout_only}, {"KLDA14", layout_only},
        {"KLDF26", with_icb}, {"KLDC44", with_icb}, {"KLDS31", with_icb},    {"KLDS32", with_icb},
    };
    for (const auto& l : lists) {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(l.name);
        ASSERT_NE(d, nullptr) << l.name;
        const PGMIO_PCF_FILE_INFO_LIST* records = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
        ASSERT_TRUE(records != nullptr && records->size() == 2u) << l.name;
        EXPECT_EQ((*records)[1]->get_ptag_list("pof"), l.tags) << l.name;
    }

    // A test record: KLDF26's flash record with a list that names neither
    // section, put back when the test ends.
    struct RESTORE {
        PGMIO_PCF_FILE_INFO* record;
        PGMIO_PTAG_LIST_MAP shipped;
        ~RESTORE() { record->set_ptag_list(shipped); }
    } restore{second, second->get_ptag_list_map()};
    PGMIO_PTAG_LIST_MAP bare = restore.shipped;
    bare["pof"] = {1, 2, 3, 17, 8};
    second->set_ptag_list(bare);

    const uint64_t bits = second->get_device_bit_count();
    auto image = std::make_unique<PGMIO_BITFIELD>("Sampler", bits, false);
    for (uint64_t i = 0; i < bits / 8; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 7 + 1);
    image->set_comment("kdv");
    PGMIO_POFIO writer(device, "pof");
    const bool written = writer.write_pof(dir.file("k.pof"), image.get(), "KLDF26", nullptr, nullptr, nullptr, nullptr,
                                          0, false, false, 0);
    PGMIO_POFIO reader(device, "pof");
    PGMIO_BITFIELD* raw = nullptr;
    const bool read = written && reader.read_pof(dir.file("k.pof"), &raw, nullptr, nullptr, nullptr);
    std::unique_ptr<PGMIO_BITFIELD> back(raw);
    ASSERT_TRUE(written) << capture.dump();
    ASSERT_TRUE(read) << capture.dump();

    // The file holds exactly the listed packets, its CRC checked independently.
    const std::string text = PGM_TEST::read_file(dir.file("k.pof"));
    const Bytes file(text.begin(), text.end());
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(file[8], 5);
    std::vector<uint16_t> tags;
    for (size_t at = 12; at + 6 <= file.size();) {
        const uint16_t tag = uint16_t(file[at] | file[at + 1] << 8);
        const uint32_t n = file[at + 2] | file[at + 3] << 8 | file[at + 4] << 16 | uint32_t(file[at + 5]) << 24;
        tags.push_back(tag);
        if (tag == 8) {
            EXPECT_EQ(uint16_t(file[at + 6] | file[at + 7] << 8), PGM_TEST::crc16_x25(file.data(), at + 6));
        }
        at += 6 + n;
    }
    EXPECT_EQ(tags, (std::vector<uint16_t>{1, 2, 3, 17, 8}));

    EXPECT_EQ(back->get_qword_bit_size(), bits);
    EXPECT_EQ(Bytes(back->get_base_address(), back->get_base_address() + bits / 8),
              Bytes(image->get_base_address(), image->get_base_address() + bits / 8));
    EXPECT_EQ(back->get_comment(), "kdv");
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
}

// A KLDF12 file whose image carries a 16-byte ICB section: the section is
// written as its own packet and read back with the image.
TEST(KdvPof, IcbSectionReadsBack)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KLDF12");
    ASSERT_NE(device, nullptr);
    const uint64_t bits = (*device->get_pcf_info()->get_pcf_file_info("kldf12"))[1]->get_device_bit_count();
    auto image = std::make_unique<PGMIO_BITFIELD>("Sampler", bits, false);
    for (uint64_t i = 0; i < bits / 8; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 5 + 3);
    const Bytes icb = {0x50, 0x11, 0x47, 0x22, 0x4D, 0x33, 0x49, 0x44, 0x43, 0x55, 0x42, 0x66, 0x9A, 0x77, 0xBC, 0x88};
    auto* section = new uint8_t[16];
    std::copy(icb.begin(), icb.end(), section);
    image->set_icb_data(128, section);
    image->set_flash_mapping_text("bICB 00000000 00000400;mCFM0 00000080 00007C00;tUFM 00001000 00009000;");
    PGMIO_POFIO writer(device, "pof");
    ASSERT_TRUE(writer.write_pof(dir.file("i.pof"), image.get(), "KLDF12", nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0))
        << capture.dump();
    PGMIO_POFIO reader(device, "pof");
    PGMIO_BITFIELD* raw = nullptr;
    ASSERT_TRUE(reader.read_pof(dir.file("i.pof"), &raw, nullptr, nullptr, nullptr)) << capture.dump();
    std::unique_ptr<PGMIO_BITFIELD> back(raw);
    ASSERT_EQ(back->get_icb_data_bit_size(), 128u);
    ASSERT_NE(back->get_icb_data(), nullptr);
    EXPECT_EQ(Bytes(back->get_icb_data(), back->get_icb_data() + 16), icb);
    EXPECT_EQ(Bytes(back->get_base_address(), back->get_base_address() + bits / 8),
              Bytes(image->get_base_address(), image->get_base_address() + bits / 8));
}
