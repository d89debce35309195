// Loading programming files into chain elements, their record trees, and
// the helper images of elements without a programming file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core_settings.h"
#include "pgm_packet_builder.h"
#include "pgm_progio_fixtures.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

using PGM_TEST::Bytes;

namespace {

const char* const DEVICES_SOURCE = "pgm/pgmio/pgmio_devices";

std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

std::string helper(const std::string& name)
{
    return std::string(PGM_HELPER_IMAGE_DIR) + "/" + name + ".sof";
}

const DIZ_IVOICE* device(const char* name)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// The check value a container file stores in its last two bytes.
uint16_t stored_crc(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(in.good()) << path;
    in.seekg(-2, std::ios::end);
    unsigned char b[2] = {0, 0};
    in.read(reinterpret_cast<char*>(b), 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// A container file with its creator packet replaced (the other packets
// kept in order, a new terminator).
Bytes with_creator(const Bytes& file, const std::string& creator)
{
    PGM_TEST::PacketFileBuilder out("SOF");
    size_t offset = 12;
    while (offset + 6 <= file.size()) {
        const uint16_t tag = static_cast<uint16_t>(file[offset] | (file[offset + 1] << 8));
        const uint32_t length =
            file[offset + 2] | (file[offset + 3] << 8) | (file[offset + 4] << 16) | (uint32_t(file[offset + 5]) << 24);
        if (tag == 8) break;
        const Bytes payload(file.begin() + long(offset + 6), file.begin() + long(offset + 6 + length));
        if (tag == 1)
            out.text(tag, creator);
        else
            out.packet(tag, payload);
        offset += 6 + length;
    }
    return out.terminator().bytes();
}

class ChainLoadTest : public PGM_TEST::ServerAndIndexTest {
protected:
    // An element of the device with the file as its programming file.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(const char* device_name, const std::string& file)
    {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(device_name));
        e->set_path(FIO_PATH(file));
        return e;
    }
    static bool load(PGM_CHAIN_ELEMENT* e, PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_PS, bool tree = true,
                     const FIO_PATH* search = nullptr)
    {
        return PGM_CHAIN_ELEMENT::create_chain_element(e, tree, search, true, scheme, false, false, false);
    }
};

}  // namespace

// --- Helper file names --------------------------------------------------------

TEST_F(ChainLoadTest, HelperFileNames)
{
    struct Case {
        const char* device;
        PGM_HELPER_TYPE_ENUM type;
        bool pfl;
        const char* fuse_setting;       // "PGMIO_USE_PRODUCTION_CMF_FOR_SDM_FUSE" value
        const char* provision_setting;  // "..._PROVISION" value
        const char* name;
        bool sfl_enabled;
    } cases[] = {
        // Families that name their loader by device name; the grammar test
        // says whether an SFL may be used.
        {"TMB52", PGM_HELPER_TYPE_FLASH_LOADER, false, "off", "off", "sfl_tmb52", true},
        {"MRV14", PGM_HELPER_TYPE_QSPI, false, "off", "off", "sfl_mrv14", true},
        // Other families: the enhanced loader named by POF id and IDCODE, both
        // with leading zeros, in lower case; ORB140's designs may carry a
        // serial flash loader (its device information), KRDE64's not.
        {"ORB140", PGM_HELPER_TYPE_FLASH_LOADER, false, "off", "off", "sfl_enhanced_12_002001bb", true},
        {"KRDE64", PGM_HELPER_TYPE_FLASH_LOADER, false, "off", "off", "sfl_enhanced_63_020a41bb", false},
        // The parallel loader skips the grammar test.
        {"ORB140", PGM_HELPER_TYPE_FLASH_LOADER, true, "off", "off", "pfl_orb140", false},
        {"SKL94", PGM_HELPER_TYPE_FLASH_LOADER, false, "off", "off", "sdm_krdq_skl94", true},
        {"SKL94", PGM_HELPER_TYPE_FUSE, false, "off", "off", "sdm_provision", false},
        {"SKL94", PGM_HELPER_TYPE_FUSE, false, "on", "off", "sdm_only", false},
        {"GLM196", PGM_HELPER_TYPE_SDMMC, false, "on", "on", "sdm_sdmmc_generic", false},
        {"GLM196", PGM_HELPER_TYPE_PROVISION, false, "off", "off", "sdm_provision", false},
        {"GLM196", PGM_HELPER_TYPE_PROVISION, false, "off", "on", "sdm_only", false},
        {"SKL94", PGM_HELPER_TYPE_DEBUG, false, "off", "off", "sdm_only", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.name);
        PGM_TEST::SettingOverride fuse("PGMIO_USE_PRODUCTION_CMF_FOR_SDM_FUSE", c.fuse_setting);
        PGM_TEST::SettingOverride provision("PGMIO_USE_PRODUCTION_CMF_FOR_SDM_PROVISION", c.provision_setting);
        FIO_PATH path;
        bool enabled = !c.sfl_enabled;
        PGM_CHAIN_ELEMENT::get_helper_filename(device(c.device), &path, c.pfl, &enabled, c.type);
        EXPECT_EQ(path.filename(), std::string(c.name) + ".sof");
        EXPECT_EQ(std::filesystem::path(path.fullpath()).parent_path().filename(), "helper_sofs");
        EXPECT_EQ(enabled, c.sfl_enabled);
    }
    // Every helper name of the shipped devices above names a shipped image.
    FIO_PATH path;
    PGM_CHAIN_ELEMENT::get_helper_filename(device("TMB52"), &path, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(path.fullpath())) << path.fullpath();
}

TEST_F(ChainLoadTest, HelperTypeNamesAndRefusals)
{
    const char* names[] = {"QSPI", "FUSE", "SDMMC", "PROVISION", "DEBUG"};
    for (int t = 1; t <= 5; ++t)
        EXPECT_EQ(PGM_CHAIN_ELEMENT::get_helper_type_name(PGM_HELPER_TYPE_ENUM(t)), names[t - 1]);
    PGM_TEST::expect_internal_error("Unsupported supported helper type", DEVICES_SOURCE,
                                    [] { PGM_CHAIN_ELEMENT::get_helper_type_name(PGM_HELPER_TYPE_FLASH_LOADER); });
    PGM_TEST::expect_internal_error("device->get_info()->use_sdm", DEVICES_SOURCE, [] {
        FIO_PATH path;
        PGM_CHAIN_ELEMENT::get_helper_filename(device("ORB140"), &path, false, nullptr, PGM_HELPER_TYPE_SDMMC);
    });
    PGM_TEST::expect_internal_error("path != NULL", DEVICES_SOURCE, [] {
        PGM_CHAIN_ELEMENT::get_helper_filename(device("ORB140"), nullptr, false, nullptr, PGM_HELPER_TYPE_QSPI);
    });
}

TEST_F(ChainLoadTest, EnhancedLoaderBySettings)
{
    FIO_PATH path;
    cfg_set_user_ini_int_value(79, 1);
    PGM_CHAIN_ELEMENT::get_helper_filename(device("TMB52"), &path, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
    EXPECT_EQ(path.filename(), "sfl_enhanced_tmb52.sof");
    cfg_set_user_ini_int_value(79, 0);
    cfg_set_user_ini_int_value(93, 0x100);
    PGM_CHAIN_ELEMENT::get_helper_filename(device("TMB52"), &path, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
    EXPECT_EQ(path.filename(), "sfl_enhanced_tmb52.sof");
    cfg_set_user_ini_int_value(93, 0x0FF);
    PGM_CHAIN_ELEMENT::get_helper_filename(device("TMB52"), &path, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
    EXPECT_EQ(path.filename(), "sfl_tmb52.sof");
    cfg_set_user_ini_int_value(93, 0);
}

// --- Attaching helper images ----------------------------------------------------

TEST_F(ChainLoadTest, SetupHelperImageLoadsOnceAndReplaces)
{
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device("TMB52"));
    const FIO_PATH first(helper("sfl_tmb52"));
    ASSERT_TRUE(e->setup_helper_image(first)) << m_messages.dump();
    PGMIO_BITFIELD* image = e->get_bitfield();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_jtag_user_code(), 0x5F1E0001u);
    EXPECT_EQ(e->get_helper_path().fullpath(), first.fullpath());
    // The same path again keeps the image that is loaded.
    ASSERT_TRUE(e->setup_helper_image(first));
    EXPECT_EQ(e->get_bitfield(), image);

    // A helper of another device's size is refused as a corrupted file
    // (its bit-vector list cannot be built for this device).
    const FIO_PATH other(helper("pfl_orb140"));
    EXPECT_FALSE(e->setup_helper_image(other));
    EXPECT_TRUE(m_messages.has_id(19192)) << m_messages.dump();

    // Another helper replaces it.
    const FIO_PATH second(m_dir.file("sfl_copy.sof"));
    std::filesystem::copy_file(helper("sfl_tmb52"), second.fullpath());
    ASSERT_TRUE(e->setup_helper_image(second)) << m_messages.dump();
    EXPECT_EQ(e->get_bitfield()->get_jtag_user_code(), 0x5F1E0001u);
    EXPECT_EQ(e->get_helper_path().fullpath(), second.fullpath());

    // A missing file fails and keeps the helper path.
    EXPECT_FALSE(e->setup_helper_image(FIO_PATH(m_dir.file("none.sof"))));
    EXPECT_EQ(e->get_helper_path().fullpath(), second.fullpath());
    EXPECT_EQ(e->get_bitfield(), nullptr);

    e->delete_helper_image();
    EXPECT_TRUE(e->get_helper_path().empty());

    // An element with a programming file has no helper.
    e->set_path(FIO_PATH(sample("tmb52.sof")));
    PGM_TEST::expect_internal_error("m_path.fullpath().empty()", DEVICES_SOURCE, [&] { e->setup_helper_image(first); });
}

TEST_F(ChainLoadTest, DeleteHelperImageLeavesAnOwnImage)
{
    auto e = element("ORB140", sample("orb140.sof"));
    ASSERT_TRUE(load(e.get())) << m_messages.dump();
    PGMIO_BITFIELD* image = e->get_bitfield();
    e->delete_helper_image();
    EXPECT_EQ(e->get_bitfield(), image);
}

// --- Loading a programming file ------------------------------------------------

TEST_F(ChainLoadTest, SampleFilesLoadWithDeviceImageAndTree)
{
    struct Case {
        const char* file;
        const char* device;
        uint32_t user_code;
    } cases[] = {
        {"orb140.sof", "ORB140", 0x5A140001},
        {"tmb52.sof", "TMB52", 0x5A520001},
        {"orb140.pof", "ORB140", 0x5A140002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The element starts without a device: the file names it.
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        e->set_path(FIO_PATH(sample(c.file)));
        ASSERT_TRUE(load(e.get())) << m_messages.dump();
        ASSERT_EQ(e->get_device(), device(c.device));
        EXPECT_EQ(e->get_user_display_name(), c.device);
        ASSERT_NE(e->get_bitfield(), nullptr);
        EXPECT_EQ(e->get_bitfield()->get_comment(), std::string("sample ") + c.file);
        EXPECT_EQ(e->get_bitstream_mode(), PGMIO_CONFIG_PS);
        EXPECT_NE(*e->get_filetime(), 0);
        PGMIO_PCF_INFO* tree = e->get_pcf_info();
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(tree->is_pcf_available());
        EXPECT_TRUE(tree->is_obj_loaded());
        EXPECT_EQ(tree->get_jtag_device_name(), c.device);
        EXPECT_EQ(tree->get_part_type(), device(c.device)->get_die_type());
        EXPECT_EQ(tree->get_pof_filename().fullpath(), FIO_PATH(sample(c.file)).fullpath());
        ASSERT_NE(tree->get_tree(), nullptr);
        EXPECT_EQ(tree->get_tree(), device(c.device)->get_pcf_info()->get_pcf_file_info(device(c.device)->get_pcf()));
        // The builder's own families (not of the generator flow) get their
        // bit-vector list from their SRAM images.
        if (std::string(c.file).find(".sof") != std::string::npos) {
            ASSERT_TRUE(e->generate_bv_list(true)) << m_messages.dump();
            const auto* list = e->get_bv_list(0);
            ASSERT_NE(list, nullptr);
            EXPECT_FALSE(list->empty());
        }
    }
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

// The flash-based family's programming files load only with sound ICB
// backups: the samples (their CFM0 image headed by the backup record) load,
// are marked good and take the single compressed image mode from the ICB;
// the same file written again with one letter of the record changed is
// refused as a bad file.
TEST_F(ChainLoadTest, FlashBasedFilesNeedSoundIcbBackups)
{
    PGM_TEST::TempDir dir;
    for (const char* name : {"KLDA14", "KLDC22"}) {
        SCOPED_TRACE(name);
        const std::string file = sample(std::string(name == std::string("KLDA14") ? "klda14" : "kldc22") + ".pof");
        auto good = element(name, file);
        ASSERT_TRUE(load(good.get())) << m_messages.dump();
        EXPECT_TRUE(good->is_good_keldravonn());
        EXPECT_EQ(good->get_bitfield()->get_prog_mode(), PGMIO_CONFIG_SINGLE_COMP_IMAGE);
        uint32_t address = 0;
        ASSERT_EQ(good->get_icb_backup_block(&address, nullptr, nullptr), PGM_FLASH_BLOCK_CFM0);

        // The same file written again with the first letter of its backup
        // record changed.
        PGMIO_BITFIELD copy(*good->get_bitfield(), 0);
        copy.get_base_address()[address] ^= 0x01;
        const std::string bad = dir.file(std::string(name) + ".pof");
        PGMIO_POFIO writer(device(name), "pof");
        ASSERT_TRUE(
            writer.write_pof(FIO_PATH(bad), &copy, name, nullptr, nullptr, nullptr, nullptr, 0, false, false, 0))
            << m_messages.dump();
        m_messages.clear();
        auto e = element(name, bad);
        EXPECT_FALSE(load(e.get()));
        EXPECT_FALSE(e->is_good_keldravonn());
        EXPECT_TRUE(m_messages.has_id(16269)) << m_messages.dump();  // "... is detected as bad POF"
        EXPECT_TRUE(m_messages.has_id(19192)) << m_messages.dump();  // the refusal as an error naming the file
    }
}

TEST_F(ChainLoadTest, ModeCheckTable)
{
    // ORB140's first record allows schemes 0, 6 and 7 (mask 0xC1); SKL94's
    // 0x8020C1 adds 13 and 23.
    struct Case {
        const char* file;
        const char* device;
        PGMIO_CONFIG_SCHEME scheme;
        bool accepted;
    } cases[] = {
        {"orb140.sof", "ORB140", PGMIO_CONFIG_PS, true},   {"orb140.sof", "ORB140", PGMIO_CONFIG_INTERNAL, true},
        {"orb140.sof", "ORB140", PGMIO_CONFIG_FPP, true},  {"orb140.sof", "ORB140", PGMIO_CONFIG_PP8, true},
        {"orb140.sof", "ORB140", PGMIO_CONFIG_AS, true},   {"orb140.sof", "ORB140", PGMIO_CONFIG_AS4, false},
        {"orb140.sof", "ORB140", PGMIO_CONFIG_PS2, false}, {"orb140.sof", "ORB140", PGMIO_CONFIG_ILLEGAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " scheme " + std::to_string(int(c.scheme)));
        m_messages.clear();
        auto e = element(c.device, sample(c.file));
        EXPECT_EQ(load(e.get(), c.scheme), c.accepted) << m_messages.dump();
        EXPECT_EQ(m_messages.has_id(210025), !c.accepted) << m_messages.dump();
        if (!c.accepted) {
            // The element is left exactly as it was.
            EXPECT_EQ(e->get_bitfield(), nullptr);
            EXPECT_EQ(e->get_bitstream_mode(), PGMIO_CONFIG_ILLEGAL);
            EXPECT_EQ(e->get_path().fullpath(), FIO_PATH(sample(c.file)).fullpath());
        }
    }
}

TEST_F(ChainLoadTest, RecordsWithoutBitstreamSupportRefuseTheDevice)
{
    // A device whose first record disables the bitstream builder: its file is
    // refused. The shipped records keep it on, so the test switches it off.
    auto e = element("KRD1P24", sample("krd1p24.pof"));
    PGMIO_PCF_FILE_INFO_LIST* records = device("KRD1P24")->get_pcf_info()->get_pcf_file_info(device("KRD1P24")->get_pcf());
    ASSERT_TRUE(records != nullptr && !records->empty());
    PGMIO_PCF_FILE_INFO* first = records->front();
    ASSERT_TRUE(first->get_enable_f2p());
    first->set_enable_f2p(false);
    const bool loaded = load(e.get());
    first->set_enable_f2p(true);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(m_messages.has_id(210009)) << m_messages.dump();
    EXPECT_EQ(1u, m_messages.count(MSG_KIND::ERROR)) << m_messages.dump();
    EXPECT_EQ(e->get_bitfield(), nullptr);

    // With the builder on, the same file loads.
    m_messages.clear();
    auto again = element("KRD1P24", sample("krd1p24.pof"));
    EXPECT_TRUE(load(again.get())) << m_messages.dump();
}

TEST_F(ChainLoadTest, IndirectConfigurationFileTakesTheFactoryLoaderImage)
{
    auto e = element("ORB140", sample("orb140.jic"));
    ASSERT_TRUE(load(e.get(), PGMIO_CONFIG_PS, false)) << m_messages.dump();
    EXPECT_EQ(e->get_helper_path().fullpath(), FIO_PATH(helper("sfl_enhanced_12_002001bb")).fullpath());
    PGMIO_BITFIELD* image = e->get_bitfield();
    ASSERT_NE(image, nullptr);
    // The main array is the loader's, the flash image the file's.
    EXPECT_EQ(image->get_jtag_user_code(), 0x5F1E0004u);
    EXPECT_TRUE(image->get_sfl_flag());
    ASSERT_NE(image->get_sec_bitfield(), nullptr);
    EXPECT_EQ(image->get_sec_bitfield()->get_device_name(), "KRDQ16");
    EXPECT_EQ(image->get_qword_sec_bit_size(0), 16777216u);
    EXPECT_EQ(image->get_comment(), "sample orb140.jic");
    EXPECT_NE(image->get_read_file_creator().find("pgmsample"), std::string::npos);
    // The file's header values, its stored CRC among them, stay the file's.
    EXPECT_EQ(e->get_file_crc(), stored_crc(sample("orb140.jic")));
    EXPECT_EQ(e->get_file_comment(), "sample orb140.jic");
}

TEST_F(ChainLoadTest, FactoryLoaderImageMissingOrOfAnotherSize)
{
    // A copy of the database in which ORB140's loader image is first
    // missing, then replaced by TMB52's (another size).
    namespace fs = std::filesystem;
    const std::string db = m_dir.file("devdb");
    fs::copy(PGM_BUILT_DEVDB_DIR, db, fs::copy_options::recursive);
    const std::string factory = db + "/programmer/helper_sofs/sfl_enhanced_12_002001bb.sof";
    fs::remove(factory);
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", db);

    auto e = element("ORB140", sample("orb140.jic"));
    EXPECT_FALSE(load(e.get(), PGMIO_CONFIG_PS, false));
    EXPECT_TRUE(m_messages.has_id(14550)) << m_messages.dump();
    EXPECT_EQ(e->get_bitfield(), nullptr);

    fs::copy_file(helper("sfl_tmb52"), factory);
    m_messages.clear();
    EXPECT_FALSE(load(e.get(), PGMIO_CONFIG_PS, false));
    EXPECT_TRUE(m_messages.has_id(20399)) << m_messages.dump();  // refused as a corrupted file
    EXPECT_EQ(e->get_bitfield(), nullptr);
    EXPECT_TRUE(e->get_helper_path().empty());
}

TEST_F(ChainLoadTest, FailedLoadLeavesTheElementAsItWas)
{
    auto e = element("ORB140", sample("orb140.sof"));
    ASSERT_TRUE(load(e.get()));
    PGMIO_BITFIELD* image = e->get_bitfield();
    PGMIO_PCF_INFO* tree = e->get_pcf_info();
    const int64_t file_time = *e->get_filetime();
    // A missing file and a refused scheme both leave image, tree, path,
    // device and mode in place.
    e->set_path(FIO_PATH(m_dir.file("gone.sof")));
    EXPECT_FALSE(load(e.get()));
    e->set_path(FIO_PATH(sample("orb140.pof")));
    EXPECT_FALSE(load(e.get(), PGMIO_CONFIG_AS4));
    EXPECT_EQ(e->get_bitfield(), image);
    EXPECT_EQ(e->get_pcf_info(), tree);
    EXPECT_EQ(e->get_device(), device("ORB140"));
    EXPECT_EQ(e->get_bitstream_mode(), PGMIO_CONFIG_PS);
    EXPECT_EQ(*e->get_filetime(), file_time);
    EXPECT_EQ(e->get_path().fullpath(), FIO_PATH(sample("orb140.pof")).fullpath());
}

TEST_F(ChainLoadTest, SearchPathReplacesThePathAndSetsAutoSearch)
{
    const std::string copy = m_dir.file("tmb52.sof");
    std::filesystem::copy_file(sample("tmb52.sof"), copy);
    const std::string cdf = m_dir.file("chain.cdf");
    auto e = element("TMB52", "/no/such/folder/tmb52.sof");
    const FIO_PATH search(cdf);
    ASSERT_TRUE(load(e.get(), PGMIO_CONFIG_PS, true, &search)) << m_messages.dump();
    EXPECT_EQ(e->get_path().fullpath(), FIO_PATH(copy).fullpath());
    EXPECT_TRUE(e->get_auto_search_file());
}

TEST_F(ChainLoadTest, EmptyPathLoadsNothingOrTheBlankSdmHelper)
{
    auto plain = std::make_unique<PGM_CHAIN_ELEMENT>(device("ORB140"));
    EXPECT_TRUE(load(plain.get()));
    EXPECT_EQ(plain->get_bitfield(), nullptr);

    // The bit-vector lists of the blank image come from the bitstream
    // builder, whose answer is the result; the image is installed either way.
    auto sdm = std::make_unique<PGM_CHAIN_ELEMENT>(device("SKL94"));
    sdm->set_helper_path(FIO_PATH(helper("sdm_provision")));
    load(sdm.get());
    ASSERT_NE(sdm->get_bitfield(), nullptr);
    EXPECT_EQ(sdm->get_bitfield()->get_device_name(), "Programmer helper image");
    EXPECT_EQ(sdm->get_bitfield()->get_qword_bit_size(), 0u);
}

TEST_F(ChainLoadTest, ImageFormCopiesTheImage)
{
    const DIZ_IVOICE* d = device("ORB140");
    PGMIO_BITFIELD image("caller", 64, true);
    image.set_on_chip_cmp(true);
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), d, &image, false));
    ASSERT_NE(e->get_bitfield(), nullptr);
    EXPECT_NE(e->get_bitfield(), &image);
    EXPECT_EQ(e->get_device(), d);
    EXPECT_EQ(e->get_bitstream_mode(), PGMIO_CONFIG_ILLEGAL);
    // ORB140's records do not allow compression.
    EXPECT_EQ(e->get_bitfield()->is_on_chip_cmp(), e->bitstream_compression_allowed());
    e.reset();
    EXPECT_EQ(image.get_qword_bit_size(), 64u);  // the caller's image is intact
    PGM_TEST::expect_internal_error("bitfield != NULL", DEVICES_SOURCE, [&] {
        PGM_CHAIN_ELEMENT element(nullptr);
        PGM_CHAIN_ELEMENT::create_chain_element(&element, d, nullptr, false);
    });
}

TEST_F(ChainLoadTest, InitSecBitfieldWithPages)
{
    auto e = element("ORB140", sample("orb140.sof"));
    ASSERT_TRUE(load(e.get()));
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(e->get_bitfield()->init_sec_bitfield(16, "KRDQ64", data));
    // One page leaves the mapping's pages as the fill made them.
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> one;
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&one, "p0", 0, 8);
    ASSERT_TRUE(e->init_sec_bitfield(data, 32, &one, 0));
    EXPECT_EQ(e->get_bitfield()->get_flash_mapping()->get_n_pages(PGMIO_MAIN), 1u);
    for (auto* p : one) delete p;
    // Two pages replace them, in order.
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> two;
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&two, "a", 0, 8);
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&two, "b", 1, 8);
    ASSERT_TRUE(e->init_sec_bitfield(data, 32, &two, 0));
    PGMIO_FLASH_MAPPING* mapping = e->get_bitfield()->get_flash_mapping();
    ASSERT_EQ(mapping->get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ((*mapping->get_pages(PGMIO_MAIN))[0], two[0]);
    EXPECT_EQ((*mapping->get_pages(PGMIO_MAIN))[1], two[1]);
    // The index form uses the secondary image's own size and name.
    EXPECT_TRUE(e->init_sec_bitfield(data, 0));
    EXPECT_EQ(e->get_bitfield()->get_qword_sec_bit_size(0), 32u);
}

// --- Chain description files naming sample files ---------------------------------

TEST_F(ChainLoadTest, ChainDescriptionLoadsSampleFilesAndFuseHelper)
{
    const std::string text = std::string("JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n") +
                             "P ActionCode(Cfg) Device PartName(ORB140) Path(\"" + PGM_SAMPLE_DIR +
                             "/\") File(\"orb140.sof\") MfrSpec(OpMask(1));\n" +
                             "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0));\n" +
                             "P ActionCode(Ign) Device PartName(SKL94) MfrSpec(OpMask(0) FusePath(\"f.fuse\"));\n" +
                             "ChainEnd;\n";
    const std::string path = m_dir.write("c.cdf", text);
    PGM_PROGRAMMING_MODE mode;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(path), mode, chain, nullptr, false)) << m_messages.dump();
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned(chain.begin(), chain.end());
    ASSERT_EQ(owned.size(), 3u);
    ASSERT_NE(owned[0]->get_bitfield(), nullptr);
    EXPECT_EQ(owned[0]->get_bitfield()->get_jtag_user_code(), 0x5A140001u);
    EXPECT_TRUE(owned[0]->get_pcf_info()->is_pcf_available());
    // A device without a file gets its record tree from the device alone.
    EXPECT_EQ(owned[1]->get_bitfield(), nullptr);
    EXPECT_TRUE(owned[1]->get_pcf_info()->is_pcf_available());
    // The fuse file of an SDM device without a file attaches the fuse helper.
    EXPECT_EQ(owned[2]->get_helper_path().filename(), "sdm_provision.sof");
    ASSERT_NE(owned[2]->get_bitfield(), nullptr);
}

// --- The old-creator check of the container reader --------------------------------

TEST_F(ChainLoadTest, OldCreatorAdvisoryForFamily66)
{
    // MRV14 (user family 66) files whose creator text names an old compiler.
    const DIZ_IVOICE* d = device("MRV14");
    PGMIO_POFIO reader_context(d, "sof");
    struct Case {
        const char* creator;
        bool warned;
    } cases[] = {
        {"Brenmor Vista Compiler Version 7.2 Build 204 05/06/2011", true},
        {"Brenmor Vista Compiler Version 6.9 Build 999 05/06/2011", true},
        {"Brenmor Vista Compiler Version 7.2 Build 205 05/06/2011", false},
        {"Brenmor Vista Compiler Version 8.0 Build 1 05/06/2011", false},
        {"Brenmor Vista Compiler Version 7.2 Build 204", false},  // not all six numbers
        {"pgmsample", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creator);
        // The sample file with its creator packet replaced.
        std::string bytes = PGM_TEST::read_file(sample("mrv14.sof"));
        Bytes file(bytes.begin(), bytes.end());
        Bytes rewritten = with_creator(file, c.creator);
        const std::string path = m_dir.write("old.sof", std::string(rewritten.begin(), rewritten.end()));
        m_messages.clear();
        PGMIO_BITFIELD* raw = nullptr;
        ASSERT_TRUE(reader_context.read_pof(path, &raw, nullptr, nullptr, nullptr)) << m_messages.dump();
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        EXPECT_EQ(m_messages.has_id(210107), c.warned) << m_messages.dump();
    }
    // The device's own helper image, in the helper folder, is never warned about.
    m_messages.clear();
    PGMIO_BITFIELD* raw = nullptr;
    ASSERT_TRUE(reader_context.read_pof(helper("sfl_mrv14"), &raw, nullptr, nullptr, nullptr));
    delete raw;
    EXPECT_FALSE(m_messages.has_id(210107));
}
