// Conversion output writer, programming-object road: programming object
// files read back by the reader, the automatic raw programming data files
// against the flash image, the file names, the map report note, and the
// failures that write nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pofio_export.h"
#include "prog_bitassembler.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned END = 0xFFFFFFFFu;
constexpr uint32_t FLASH_BYTES = 2u << 20;  // KRDQ16
constexpr uint32_t QSPI_BYTES = 16u << 20;  // QSPI128MB, a flash of the family flash database only

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

Bytes bytes_of(const std::string& path)
{
    const std::string text = PGM_TEST::read_file(path);
    return Bytes(text.begin(), text.end());
}

uint8_t rev(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

PGMIO_BIT_VECTOR* vec(const Bytes& bytes)
{
    auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(bytes.size() * 8), false, PGMIO_GENERAL_BV_FRAME);
    std::copy(bytes.begin(), bytes.end(), bv->get_base_address());
    return bv;
}

// A serial-flash job (active serial) of n_pages pages, each with the
// sample SRAM object file in chain 0 and a data line of two vectors: a JTAG
// indirect configuration file for a flash of the family flash database,
// written through the helper device TMB52.
struct SerialJob {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    std::vector<std::unique_ptr<PGMIO_LOGICAL_PAGE>> owned;
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    std::vector<Bytes> data;  // page data in data order

    explicit SerialJob(unsigned n_pages = 1, const std::string& output = "out.jic", bool with_files = true)
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file(output)), "QSPI128MB", &options, 1, n_pages, false, 10.0,
                                          1.0, false, false);
        options.set_mode(PGMIO_CONFIG_AS);
        options.set_configuration_eprom("QSPI128MB");
        options.set_create_pfl_file(true);
        ccf->set_hlpr_device("TMB52");
        for (unsigned p = 0; p < n_pages; ++p) {
            if (with_files) {
                const FIO_PATH sof(std::string(PGM_SAMPLE_DIR) + "/tmb52.sof");
                EXPECT_TRUE(ccf->add_sof_file(&sof, END, 0, p));
            }
            const Bytes head = pattern(300 + 40 * p, 10 + p), tail = pattern(212, 20 + p);
            auto page = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
            page->set_bv_list({vec(tail), vec(head)}, 0);  // the start of the data at the back
            Bytes all = head;
            all.insert(all.end(), tail.begin(), tail.end());
            data.push_back(all);
            pages.push_back(page.get());
            owned.push_back(std::move(page));
        }
    }
    bool write(std::vector<std::string>* written = nullptr)
    {
        return pgmio_write_conversion_outputs(pages, pr_pages, *ccf, written, 0);
    }
};

std::unique_ptr<PGMIO_BITFIELD> read_back(const std::string& path, const char* device = "KRDQ16",
                                          const char* kind = "pof")
{
    PGMIO_POFIO pofio(DIZ_IVOICE_INDEX::lookup_device(device), kind);
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_TRUE(pofio.read_pof(path, &image, nullptr, nullptr, nullptr)) << path;
    return std::unique_ptr<PGMIO_BITFIELD>(image);
}

class PofRoad : public ::testing::Test {
protected:
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::MessageCapture m_messages;
};

// The flash image of a written JTAG indirect configuration file.
const PGMIO_SEC_BITFIELD* flash_of(const std::unique_ptr<PGMIO_BITFIELD>& image)
{
    if (image == nullptr) return nullptr;
    const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
    EXPECT_NE(flash, nullptr);
    return flash;
}

TEST_F(PofRoad, FlashFileReadsBackWithThePagesInPlace)
{
    SerialJob job;
    std::vector<std::string> written;
    ASSERT_TRUE(job.write(&written)) << m_messages.dump();
    EXPECT_EQ(job.options.get_n_pof_files(), 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find(job.dir.file("out.jic")), std::string::npos) << written[0];

    auto image = read_back(job.dir.file("out.jic"), "TMB52", "jic");
    const PGMIO_SEC_BITFIELD* flash = flash_of(image);
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->get_device_name(), "QSPI128MB");
    ASSERT_EQ(flash->get_qword_bit_size(), uint64_t{QSPI_BYTES} * 8);
    const uint8_t* bytes = flash->get_base_address();
    // The page's data at address 0, in data order.
    for (size_t i = 0; i < job.data[0].size(); ++i) ASSERT_EQ(bytes[i], job.data[0][i]) << i;
    EXPECT_EQ(bytes[QSPI_BYTES - 1], 0xFF);  // erased behind the pages
    // Nothing reads the pages' vectors after their data is built: they are
    // freed before the flash image is built.
    EXPECT_TRUE(job.pages[0]->get_bv_list(0).empty());
}

TEST_F(PofRoad, PagesKeepTheirVectorsWhenSigningMayReadThem)
{
    SerialJob job;
    PGM_CHAIN_ELEMENT* element = job.ccf->get_element(0, 0, 0);
    ASSERT_NE(element, nullptr);
    PGM_SIGNING_TOOL_SETTINGS signing;
    signing.m_pem_file = job.dir.file("key.pem");
    element->set_signing_tool(signing);
    job.write();  // the sample carries no root key: signing is refused
    EXPECT_EQ(job.pages[0]->get_bv_list(0).size(), 2u);
}

TEST_F(PofRoad, AutomaticRawProgrammingDataFilesHoldTheUsedFlash)
{
    struct CASE {
        const char* rpd_path;
        bool little_endian;
        const char* file;
    };
    for (const CASE& c :
         {CASE{"", false, "out_auto.rpd"}, CASE{"", true, "out_auto.rpd"}, CASE{"chosen.rpd", false, "chosen.rpd"}}) {
        SCOPED_TRACE(c.file);
        SerialJob job;
        job.ccf->set_auto_create_rpd(true);
        job.ccf->set_rpd_little_endian(c.little_endian);
        if (*c.rpd_path != 0) job.ccf->set_auto_create_rpd_path(FIO_PATH(job.dir.file(c.rpd_path)));
        m_messages.clear();
        ASSERT_TRUE(job.write()) << m_messages.dump();
        EXPECT_TRUE(m_messages.has_id(19494)) << m_messages.dump();
        auto image = read_back(job.dir.file("out.jic"), "TMB52", "jic");
        const PGMIO_SEC_BITFIELD* flash = flash_of(image);
        ASSERT_NE(flash, nullptr);
        const Bytes rpd = bytes_of(job.dir.file(c.file));
        // The used part of the flash, as far as placement reports it.
        ASSERT_GE(rpd.size(), job.data[0].size());
        ASSERT_LT(rpd.size(), QSPI_BYTES);
        for (size_t i = 0; i < rpd.size(); ++i) {
            const uint8_t in_flash = flash->get_base_address()[i];
            ASSERT_EQ(rpd[i], c.little_endian ? in_flash : rev(in_flash)) << i;
        }
    }
}

TEST_F(PofRoad, MapReportNamesTheConfigurationDeviceAndMode)
{
    for (bool with_clock : {false, true}) {
        PGM_TEST::SettingOverride setting("pgmio_output_qspi_dummy_clock_in_map", with_clock ? 1 : 0);
        SerialJob job;
        job.ccf->set_mem_map_file(true);
        ASSERT_TRUE(job.write()) << m_messages.dump();
        const std::string map = PGM_TEST::read_file(job.dir.file("out.map"));
        EXPECT_NE(map.find("\n\nConfiguration device: TMB52\nConfiguration mode: Active Serial"), std::string::npos)
            << map;
        EXPECT_EQ(map.find("dummy clock cycle: ") != std::string::npos, with_clock) << map;
        EXPECT_NE(map.find("Data checksum for this conversion is 0x"), std::string::npos) << map;
    }
}

// A map report that cannot be put in place (a folder stands at its name) fails
// the run with the I/O error; no temporary file is left beside it.
TEST_F(PofRoad, MapReportThatCannotBeWrittenFailsTheRun)
{
    SerialJob job;
    job.ccf->set_mem_map_file(true);
    ASSERT_EQ(0, mkdir(job.dir.file("out.map").c_str(), 0700));
    EXPECT_FALSE(job.write());
    EXPECT_NE(m_messages.dump().find("Error (210006): Can't save or open file " + job.dir.file("out.map")),
              std::string::npos)
        << m_messages.dump();
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(job.dir.path())) {
        EXPECT_EQ(entry.path().string().find(".map."), std::string::npos) << entry.path();
        ++entries;
    }
    EXPECT_GT(entries, 0u);
}

TEST_F(PofRoad, PartitionsArePlacedErased)
{
    SerialJob job;
    job.ccf->set_mem_map_file(true);
    CCF_PARTITION data;
    data.m_name = "DATA";
    data.m_address_mode = PGMIO_PAGE_ADDRESS_BLOCK;
    data.m_start_address = 0x100000;
    data.m_end_address = 0x10FFFF;
    data.m_size = 0x10000;
    ASSERT_TRUE(job.ccf->add_partition(END, data));
    ASSERT_TRUE(job.write()) << m_messages.dump();
    const std::string map = PGM_TEST::read_file(job.dir.file("out.map"));
    EXPECT_NE(map.find("DATA"), std::string::npos) << map;
    EXPECT_NE(map.find("0x00100000"), std::string::npos) << map;
    auto image = read_back(job.dir.file("out.jic"), "TMB52", "jic");
    const PGMIO_SEC_BITFIELD* flash = flash_of(image);
    ASSERT_NE(flash, nullptr);
    for (uint32_t a = 0x100000; a < 0x110000; a += 0x1000) ASSERT_EQ(flash->get_base_address()[a], 0xFF) << a;
}

TEST_F(PofRoad, DumpedPagesAreRawFilesOfThePageData)
{
    PGM_TEST::SettingOverride setting("PGM_DUMP_RAW_RPD_PAGE", 1);
    SerialJob job;
    ASSERT_TRUE(job.write()) << m_messages.dump();
    std::vector<std::string> dumped;
    for (const auto& entry : std::filesystem::directory_iterator(job.dir.file("")))
        if (entry.path().filename().string().find("_page") != std::string::npos)
            dumped.push_back(entry.path().filename().string());
    std::sort(dumped.begin(), dumped.end());
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0].substr(dumped[0].size() - 10), "_page0.rpd");
    const Bytes page0 = bytes_of(job.dir.file(dumped[0]));
    // The page data as the flash holds it, bit-reversed once more for the file.
    ASSERT_EQ(page0.size(), job.data[0].size());
    for (size_t i = 0; i < page0.size(); ++i) ASSERT_EQ(page0[i], job.data[0][i]) << i;
}

TEST_F(PofRoad, FailedPrecheckWritesNoFileAtAll)
{
    // Two pages for a device that takes one: the precheck refuses the job.
    SerialJob job(2);
    job.options.set_create_rbf_file(true);
    job.ccf->set_auto_create_rpd(true);
    EXPECT_FALSE(job.write());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(job.dir.file("")))
        files.push_back(entry.path().filename().string());
    EXPECT_TRUE(files.empty()) << files[0];
}

TEST_F(PofRoad, SdmJobNeedsAFirmwareBlockSize)
{
    SerialJob job;
    job.ccf->set_is_cmf_reg_used(true);
    // ORB140 has no firmware block size: an SDM job needs one.
    PGM_TEST::expect_internal_error("cmf_flash_block_size != 0", "pgm/pgmio/pgmio_pof", [&] { job.write(); });
}

// An assembler-flow device (a design for active serial x4, packet 52) into a
// serial configuration device: the firmware's four boot-information blocks,
// then the image at four blocks, read back by the programming object file
// reader.
class AssemblerFlowPof : public PofRoad {
protected:
    static constexpr uint32_t BLOCK = 0x10000;
    static constexpr uint32_t KRDQ32_BYTES = 4u << 20;
    void SetUp() override
    {
        BITASM_MGR::clear_firmware_store();
        BITASM_MGR::clear_scripts();
    }
    void TearDown() override { BITASM_MGR::clear_firmware_store(); }

    // The sections the assembler makes for the design, in data order.
    std::vector<Bytes> sections(const std::string& sof) const
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device("GLM196");
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> whole, periphery;
        std::vector<BITASM_MSG> m;
        void* reader = BITASM_MGR::get_sof_reader_ptr(sof, "", info, true, false, false, whole, periphery, m, nullptr);
        const std::vector<BITASM_DATA> data = BITASM_MGR::create_bitstream(
            d->get_name(), d->get_pcf(), d->get_family_pcf(), sof, "", false, d->jtag_info()->idcode(0).idcode(),
            d->jtag_info()->idcode(0).mask(), "FULL", nullptr, reader, 0, m);
        BITASM_MGR::delete_sof_reader_ptr(reader);
        std::vector<Bytes> out;
        for (const BITASM_DATA& block : data) out.push_back(block.bytes);
        return out;
    }
    // Converts the design into out.pof for KRDQ32 in active serial x4.
    std::unique_ptr<PGMIO_BITFIELD> convert(const std::string& sof, const std::string& uid = "")
    {
        PGMIO_FILE_OPTIONS options;
        options.set_mode(PGMIO_CONFIG_AS4);
        options.set_configuration_eprom("KRDQ32");
        options.set_create_pof_file(true);
        PGMIO_CCF job(FIO_PATH(m_dir.file("out.pof")), "KRDQ32", &options, 1, 1, false, 10.0, 1.0, false, false);
        const FIO_PATH path(sof);
        EXPECT_TRUE(job.add_sof_file(&path, END, 0, 0)) << m_messages.dump();
        if (!uid.empty() && job.get_element(0, 0, 0) != nullptr) job.get_element(0, 0, 0)->set_uid(uid);
        EXPECT_TRUE(PGMIO_F2P::convert_sram_files(job)) << m_messages.dump();
        return read_back(m_dir.file("out.pof"), "KRDQ32");
    }
    // The flash of these devices holds every byte bit-reversed: the page
    // data at an address.
    static Bytes at(const PGMIO_BITFIELD& image, uint32_t address, size_t n)
    {
        Bytes b(image.get_base_address() + address, image.get_base_address() + address + n);
        for (uint8_t& x : b) x = rev(x);
        return b;
    }
    // The firmware section as the flash holds it: the assembler's bytes with
    // main image pointers 0 (the image is placed automatically).
    static Bytes placed_firmware(Bytes fw, uint32_t n_images)
    {
        for (int i = 0; i < 4; ++i) fw[BITASM_CMF_MAIN_COUNT_OFFSET + i] = uint8_t(n_images >> (8 * i));
        for (uint32_t i = 0; i < 8 * n_images; ++i) fw[BITASM_CMF_MAIN_POINTERS_OFFSET + i] = 0;
        return fw;
    }

    // A design of GLM196 for active serial x4 whose design name is its
    // file's base name.
    std::string design(const std::string& name) const
    {
        return PGM_TEST::PacketFileBuilder("SOF")
            .text(2, "GLM196")
            .text(3, name)
            .u32(52, 13)
            .terminator()
            .write(m_dir.file(name + ".sof"));
    }
    // Two remote-update images into out.pof: the factory image and an
    // application image at fixed addresses, and the four control blocks.
    static constexpr uint32_t IMAGE_STARTS[2] = {0x50000, 0x180000};
    std::unique_ptr<PGMIO_CCF> remote_update_job(PGMIO_FILE_OPTIONS& options, const FIO_PATH (&paths)[2])
    {
        options.set_mode(PGMIO_CONFIG_AS4);
        options.set_configuration_eprom("KRDQ32");
        options.set_create_pof_file(true);
        auto job = std::make_unique<PGMIO_CCF>(FIO_PATH(m_dir.file("out.pof")), "KRDQ32", &options, 1, 2, false, 10.0,
                                               1.0, false, false);
        for (unsigned p = 0; p < 2; ++p) {
            EXPECT_TRUE(job->add_sof_file(&paths[p], END, 0, p)) << m_messages.dump();
            job->set_page_user_name(p == 0 ? "FACTORY_IMAGE" : "APP", p);
            job->set_addr_scheme(p, PGMIO_PAGE_ADDRESS_BLOCK);
            job->set_start_address(IMAGE_STARTS[p], p);
            job->set_end_address(IMAGE_STARTS[p] + 0x7FFFF, p);
        }
        const struct {
            const char* name;
            uint32_t start;
        } blocks[] = {{"CPB0", 0x100000}, {"CPB1", 0x108000}, {"SPT0", 0x110000}, {"SPT1", 0x118000}};
        for (const auto& b : blocks) {
            CCF_PARTITION partition;
            partition.m_name = b.name;
            partition.m_address_mode = PGMIO_PAGE_ADDRESS_BLOCK;
            partition.m_start_address = b.start;
            partition.m_end_address = b.start + 0x7FFF;
            partition.m_size = 0x8000;
            EXPECT_TRUE(job->add_partition(END, partition));
        }
        return job;
    }

    PGM_TEST::TempDir m_dir;
};

TEST_F(AssemblerFlowPof, SingleImageConvertsAndReadsBack)
{
    const std::string sof =
        PGM_TEST::PacketFileBuilder("SOF").text(2, "GLM196").u32(52, 13).terminator().write(m_dir.file("g.sof"));
    const std::vector<Bytes> parts = sections(sof);
    ASSERT_EQ(parts.size(), 3u);
    auto image = convert(sof);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->get_qword_bit_size(), uint64_t{KRDQ32_BYTES} * 8);
    const Bytes fw = placed_firmware(parts[0], 2);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(at(*image, k * BLOCK, fw.size()), fw) << k;
        EXPECT_EQ(at(*image, k * BLOCK + uint32_t(fw.size()), BLOCK - fw.size()), Bytes(BLOCK - fw.size(), 0xFF)) << k;
    }
    EXPECT_EQ(at(*image, 4 * BLOCK, parts[1].size()), parts[1]);
    EXPECT_EQ(at(*image, 4 * BLOCK + uint32_t(parts[1].size()), parts[2].size()), parts[2]);
    EXPECT_EQ(image->get_base_address()[KRDQ32_BYTES - 1], 0xFF);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(AssemblerFlowPof, EngineeringCertificateGoesInFrontOfTheFirmware)
{
    const std::string sof =
        PGM_TEST::PacketFileBuilder("SOF").text(2, "GLM196").u32(52, 13).terminator().write(m_dir.file("g.sof"));
    const std::vector<Bytes> parts = sections(sof);
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device("GLM196");
    const Bytes loader(0x300, 0x5C);
    Bytes cert(BITASM_ENG_CERT_BYTES);
    for (size_t i = 0; i < cert.size(); ++i) cert[i] = uint8_t(i * 3 + 1);
    BITASM_MGR::register_official_firmware(pgmio_firmware_family_name(d->get_family_pcf()), d->get_pcf(),
                                           "eng_loader.cmf", "SHA_384", loader);
    ASSERT_TRUE(BITASM_MGR::register_cert("UID-9", cert));
    auto image = convert(sof, "UID-9");
    ASSERT_NE(image, nullptr);
    // Four blocks of the loader, the certificate, then the firmware whose
    // pointers moved by the bytes that came in front of the image.
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(at(*image, k * BLOCK, loader.size()), loader) << k;
        EXPECT_EQ(image->get_base_address()[k * BLOCK + loader.size()], 0xFF) << k;
    }
    EXPECT_EQ(at(*image, 4 * BLOCK, cert.size()), cert);
    const uint32_t shift = uint32_t(cert.size() + parts[0].size());
    Bytes fw = placed_firmware(parts[0], 2);
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 8; ++b)
            fw[BITASM_CMF_MAIN_POINTERS_OFFSET + 8 * i + b] = uint8_t(uint64_t{shift} >> (8 * b));
    EXPECT_EQ(at(*image, 4 * BLOCK + uint32_t(cert.size()), fw.size()), fw);
    // The image follows, moved by the same bytes.
    EXPECT_EQ(at(*image, 4 * BLOCK + shift, parts[1].size()), parts[1]);
    EXPECT_EQ(at(*image, 4 * BLOCK + shift + uint32_t(parts[1].size()), parts[2].size()), parts[2]);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

uint64_t le64(const Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

uint64_t stored64(const Bytes& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | rev(b[at + i]);
    return v;
}

// Two images with remote update: the boot information holds the factory
// image's remote-update boot image, its firmware learns the control
// blocks' addresses, and the pointer block lists the factory image.
TEST_F(AssemblerFlowPof, RemoteUpdateImagesWithControlBlocks)
{
    const FIO_PATH paths[2] = {FIO_PATH(design("f")), FIO_PATH(design("a"))};
    PGMIO_FILE_OPTIONS options;
    auto job = remote_update_job(options, paths);
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*job)) << m_messages.dump();
    auto image = read_back(m_dir.file("out.pof"), "KRDQ32");
    ASSERT_NE(image, nullptr);
    const Bytes flash = at(*image, 0, KRDQ32_BYTES);

    // Boot information: four copies of the boot image's firmware, each with
    // the remote-update addresses as its decision pointers.
    const std::vector<uint64_t> rsu = {0x100000, 0x108000, 0x50000, ~0ull, 0x110000, 0x118000};
    for (uint32_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < rsu.size(); ++i)
            EXPECT_EQ(le64(flash, k * BLOCK + BITASM_CMF_DECISION_POINTERS_OFFSET + 8 * i), rsu[i]) << k << " " << i;
    // The pointer block lists every image but the last; the sub-partition
    // table names the placed pages. Partitions go into the flash as their
    // page data is (stored bit-reversed), without the images' reversal.
    const Bytes raw(image->get_base_address(), image->get_base_address() + KRDQ32_BYTES);
    EXPECT_EQ(stored64(raw, 0x100000, 4), 0x57789609u);
    EXPECT_EQ(stored64(raw, 0x100000 + 32, 8), 0x50000u);
    EXPECT_EQ(stored64(raw, 0x100000 + 40, 8), 0xFFFFFFFFFFFFFFFFull);  // erased slot
    EXPECT_EQ(stored64(raw, 0x108000 + 32, 8), 0x50000u);
    EXPECT_EQ(stored64(raw, 0x110000, 4), 0x57713427u);
    EXPECT_GE(stored64(raw, 0x110000 + 8, 4), 4u);
    // Each image starts with its firmware section.
    for (unsigned p = 0; p < 2; ++p) {
        const std::vector<Bytes> parts = sections(paths[p].fullpath());
        EXPECT_EQ(at(*image, IMAGE_STARTS[p], BITASM_CMF_MAIN_COUNT_OFFSET),
                  Bytes(parts[0].begin(), parts[0].begin() + BITASM_CMF_MAIN_COUNT_OFFSET))
            << p;
        EXPECT_EQ(at(*image, IMAGE_STARTS[p] + uint32_t(parts[0].size()), parts[1].size()), parts[1]) << p;
    }
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

// The places of a byte string in a flash.
std::vector<size_t> places(const Bytes& flash, const std::string& what)
{
    std::vector<size_t> found;
    for (auto it = flash.begin(); (it = std::search(it, flash.end(), what.begin(), what.end())) != flash.end(); ++it)
        found.push_back(size_t(it - flash.begin()));
    return found;
}

// Signing on the programming-object and raw roads. In a copy of the
// database GLM196 is of the user family whose signing program is known; a
// stand-in of that program puts a mark over the last eight bytes of what it
// signs and refuses a root-key file that is not one. The designs carry a
// root key unless a test drops it.
class SigningPof : public AssemblerFlowPof {
protected:
    void SetUp() override
    {
        AssemblerFlowPof::SetUp();
        namespace fs = std::filesystem;
        const std::string db = m_dir.file("devdb");
        fs::copy(PGM_BUILT_DEVDB_DIR, db, fs::copy_options::recursive);
        std::string parts = PGM_TEST::read_file(db + "/pgm_parts.txt");
        const std::string record = "GLM196 267 67 67 ";
        ASSERT_NE(parts.find(record), std::string::npos);
        parts.replace(parts.find(record), record.size(), "GLM196 267 67 48 ");
        m_dir.write("devdb/pgm_parts.txt", parts);
        m_db = std::make_unique<PGM_TEST::EnvOverride>("BRENMOR_DEVDB_DIR", db);
        DIZ_IVOICE_INDEX::delete_index();
        const std::string signer = m_dir.write(
            "tools/korvath10_sign.py",
            "#!/bin/sh\n"
            "[ \"$1\" = external_sign_function ] && [ \"$(head -c 4 \"${2#--bky=}\")\" = BKY1 ] && "
            "[ -s \"${3#--pem=}\" ] || exit 2\n"
            "n=$(wc -c < \"$4\") && cp \"$4\" \"$5\" && printf 'SIGNED!!' | dd of=\"$5\" bs=1 seek=$((n - 8)) "
            "conv=notrunc 2>/dev/null\n");
        fs::permissions(signer, fs::perms::owner_all);
        m_path = std::make_unique<PGM_TEST::EnvOverride>("PATH", m_dir.file("tools") + ":" + std::getenv("PATH"));
        m_signing.m_pem_file = m_dir.write("root.pem", "stand-in private key\n");
    }
    void TearDown() override
    {
        DIZ_IVOICE_INDEX::delete_index();
        m_db.reset();
        AssemblerFlowPof::TearDown();
    }
    // A design of GLM196 whose assembler reading tells a root key or none.
    FIO_PATH signed_design(const std::string& name, bool with_key = true)
    {
        const FIO_PATH path(design(name));
        BITASM_SCRIPT script;
        script.device_name = "GLM196";
        script.prog_mode = 13;
        if (with_key) script.byte_traits["device_design_bky"] = {'B', 'K', 'Y', '1', 4, 0, 0, 0, 1, 2, 3, 4};
        BITASM_MGR::set_script(path.fullpath(), script);
        return path;
    }
    // One design into the named output (".pof" for KRDQ32 or ".rbf").
    bool convert_one(const FIO_PATH& sof, const std::string& output)
    {
        PGMIO_FILE_OPTIONS options;
        options.set_mode(PGMIO_CONFIG_AS4);
        options.set_configuration_eprom("KRDQ32");
        const bool pof = output.size() > 4 && output.compare(output.size() - 4, 4, ".pof") == 0;
        options.set_create_pof_file(pof);
        options.set_create_rbf_file(!pof);
        PGMIO_CCF job(FIO_PATH(m_dir.file(output)), pof ? "KRDQ32" : "NONE", &options, 1, 1, false, 10.0, 1.0, false,
                      false);
        EXPECT_TRUE(job.add_sof_file(&sof, END, 0, 0)) << m_messages.dump();
        job.set_signing_tool(m_signing, 0, 0, 0);
        return PGMIO_F2P::convert_sram_files(job);
    }
    size_t image_bytes(const FIO_PATH& sof, size_t first_part)
    {
        size_t size = 0;
        const std::vector<Bytes> parts = sections(sof.fullpath());
        for (size_t i = first_part; i < parts.size(); ++i) size += parts[i].size();
        return size;
    }

    PGM_SIGNING_TOOL_SETTINGS m_signing;
    std::unique_ptr<PGM_TEST::EnvOverride> m_db, m_path;
};

// Two remote-update images: the boot image's firmware and remote-update
// sections are signed with the last image's key, then each image; each is
// handed to the signing program as it lies in flash. Without a root key in
// the last image's design the boot image is not signed and nothing is
// written.
TEST_F(SigningPof, RemoteUpdateImages)
{
    for (const bool last_key : {true, false}) {
        SCOPED_TRACE(last_key);
        m_messages.clear();
        const FIO_PATH paths[2] = {signed_design("f"), signed_design("a", last_key)};
        PGMIO_FILE_OPTIONS options;
        auto job = remote_update_job(options, paths);
        for (unsigned p = 0; p < 2; ++p) job->set_signing_tool(m_signing, 0, 0, p);
        if (!last_key) {
            EXPECT_FALSE(PGMIO_F2P::convert_sram_files(*job));
            EXPECT_TRUE(m_messages.has_id(20343)) << m_messages.dump();
            EXPECT_NE(m_messages.dump().find("Error occurred during signing of " + paths[1].fullpath() +
                                             " in partition APP."),
                      std::string::npos)
                << m_messages.dump();
            EXPECT_FALSE(std::filesystem::exists(m_dir.file("out.pof")));
            continue;
        }
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*job)) << m_messages.dump();
        auto image = read_back(m_dir.file("out.pof"), "KRDQ32");
        ASSERT_NE(image, nullptr);
        // The end of each image and the end of the boot image's remote-update
        // sections (behind the four boot-information blocks) carry the mark.
        std::vector<size_t> expected;
        for (unsigned p = 0; p < 2; ++p) expected.push_back(IMAGE_STARTS[p] + image_bytes(paths[p], 0) - 8);
        const std::vector<size_t> marks = places(at(*image, 0, KRDQ32_BYTES), "SIGNED!!");
        ASSERT_EQ(marks.size(), 3u) << ::testing::PrintToString(marks) << " " << ::testing::PrintToString(expected);
        EXPECT_GE(marks[0], 4 * BLOCK);
        EXPECT_LT(marks[0], IMAGE_STARTS[0]);
        EXPECT_EQ(std::vector<size_t>(marks.begin() + 1, marks.end()), expected);
        EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
        std::filesystem::remove(m_dir.file("out.pof"));
    }
}

// One image: the boot information and the image behind it are signed as one
// bitstream, which ends with the image; a raw binary file is signed as it
// lies in the file.
TEST_F(SigningPof, OneImageAndRawBinaryFile)
{
    const FIO_PATH sof = signed_design("g");
    ASSERT_TRUE(convert_one(sof, "one.pof")) << m_messages.dump();
    auto single = read_back(m_dir.file("one.pof"), "KRDQ32");
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(places(at(*single, 0, KRDQ32_BYTES), "SIGNED!!"),
              std::vector<size_t>{4 * BLOCK + image_bytes(sof, 1) - 8});

    ASSERT_TRUE(convert_one(sof, "one.rbf")) << m_messages.dump();
    const Bytes file = bytes_of(m_dir.file("one.rbf"));
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(places(file, "SIGNED!!"), std::vector<size_t>{file.size() - 8});
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

// A JTAG indirect configuration file of GLM196 through its own loader: its
// flash image is laid out as in the programming object file, and it loads
// into a chain element, which takes the device manager's blank helper image
// as loader and keeps the file's flash image.
TEST_F(AssemblerFlowPof, IndirectConfigurationFileLoadsWithTheBlankHelperImage)
{
    const std::string sof = design("g");
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CONFIG_AS4);
    options.set_configuration_eprom("KRDQ32");
    options.set_create_pfl_file(true);
    {
        PGMIO_CCF job(FIO_PATH(m_dir.file("out.jic")), "KRDQ32", &options, 1, 1, false, 10.0, 1.0, false, false);
        job.set_hlpr_device("GLM196");
        const FIO_PATH path(sof);
        ASSERT_TRUE(job.add_sof_file(&path, END, 0, 0)) << m_messages.dump();
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(job)) << m_messages.dump();
    }
    auto jic = read_back(m_dir.file("out.jic"), "GLM196", "jic");
    const PGMIO_SEC_BITFIELD* sec = flash_of(jic);
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "KRDQ32");
    ASSERT_EQ(sec->get_qword_bit_size(), uint64_t{KRDQ32_BYTES} * 8);
    // As in the programming object file: the firmware in the four
    // boot-information blocks, the image behind them, every byte bit-reversed.
    const Bytes flash(sec->get_base_address(), sec->get_base_address() + KRDQ32_BYTES);
    auto at_flash = [&](uint32_t address, size_t n) {
        Bytes b(flash.begin() + address, flash.begin() + address + n);
        for (uint8_t& x : b) x = rev(x);
        return b;
    };
    const std::vector<Bytes> parts = sections(sof);
    const Bytes fw = placed_firmware(parts[0], 2);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(at_flash(k * BLOCK, fw.size()), fw) << k;
    EXPECT_EQ(at_flash(4 * BLOCK, parts[1].size()), parts[1]);
    EXPECT_EQ(at_flash(4 * BLOCK + uint32_t(parts[1].size()), parts[2].size()), parts[2]);

    PGM_CHAIN_ELEMENT element(DIZ_IVOICE_INDEX::lookup_device("GLM196"));
    element.set_path(FIO_PATH(m_dir.file("out.jic")));
    ASSERT_TRUE(
        PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, true, PGMIO_CONFIG_AS4, false, false, false))
        << m_messages.dump();
    EXPECT_EQ(element.get_helper_path().filename(), "sdm_krdq_glm196.sof");
    const PGMIO_BITFIELD* loaded = element.get_bitfield();
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->get_sfl_flag());
    EXPECT_EQ(loaded->get_qword_bit_size(), 0u);
    const PGMIO_SEC_BITFIELD* loaded_flash = loaded->get_sec_bitfield();
    ASSERT_NE(loaded_flash, nullptr);
    ASSERT_EQ(loaded_flash->get_qword_bit_size(), uint64_t{KRDQ32_BYTES} * 8);
    EXPECT_EQ(Bytes(loaded_flash->get_base_address(), loaded_flash->get_base_address() + KRDQ32_BYTES), flash);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}
}  // namespace

namespace {

// An update job: page 0 holds the base image of a serial flash with two
// pages (slot 0 at 0, slot 1 at 0x10000), page 1 the new image.
struct UpdateJob {
    static constexpr uint32_t SLOT_BYTES = 0x400;
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    std::unique_ptr<PGMIO_LOGICAL_PAGE> page;
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    Bytes old_flash = Bytes(FLASH_BYTES, 0xFF);
    Bytes fresh = pattern(256, 77);

    UpdateJob()
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file("upd.pof")), "KRDQ16", &options, 1, 2, false, 10.0, 1.0,
                                          false, false);
        options.set_mode(PGMIO_CONFIG_AS);
        options.set_configuration_eprom("KRDQ16");
        ccf->set_apnd_remote_update(true);
        const Bytes slot0 = pattern(SLOT_BYTES, 1), slot1 = pattern(SLOT_BYTES, 2);
        std::copy(slot0.begin(), slot0.end(), old_flash.begin());
        std::copy(slot1.begin(), slot1.end(), old_flash.begin() + 0x10000);
        auto* base = new PGMIO_BITFIELD("test", uint64_t{FLASH_BYTES} * 8);
        std::copy(old_flash.begin(), old_flash.end(), base->get_base_address());
        auto* flash = new PGMIO_SEC_BITFIELD(uint64_t{FLASH_BYTES} * 8, true);
        auto* layout = new PGMIO_FLASH_MAPPING();
        layout->add_page(PGMIO_MAIN, new PGMIO_LOGICAL_ADDR_DATA(0, 0xFFFFFFFFu, slot0.data(), SLOT_BYTES * 8,
                                                                 SLOT_BYTES * 8, "Page_0"));
        layout->add_page(PGMIO_MAIN, new PGMIO_LOGICAL_ADDR_DATA(0x10000, 0xFFFFFFFFu, slot1.data(), SLOT_BYTES * 8,
                                                                 SLOT_BYTES * 8, "Page_1"));
        flash->set_flash_mapping(layout);
        base->set_sec_bitfield(flash);
        auto* element = new PGM_CHAIN_ELEMENT(nullptr);
        element->set_bitfield(base);
        EXPECT_TRUE(ccf->add_chain_element(element, END, 0, 0));
        page = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
        page->set_bv_list({vec(fresh)}, 0);
        pages = {page.get()};
    }
};

TEST_F(PofRoad, UpdateReplacesTheSelectedSlot)
{
    struct CASE {
        uint32_t flags;
        PGMIO_PAGE_ADDRESS_MODE scheme;
        uint32_t start;
        bool ok;
        uint32_t new_page_at;  // where the new image lands
    };
    for (const CASE& c : {CASE{0x02, PGMIO_PAGE_ADDRESS_AUTO, 0, true, 0x10000},
                          CASE{0x02, PGMIO_PAGE_ADDRESS_START, 0x10000, true, 0x10000},
                          CASE{0x02, PGMIO_PAGE_ADDRESS_START, 0x20000, false, 0}}) {
        SCOPED_TRACE(c.flags);
        UpdateJob job;
        job.ccf->set_page_number(1, 1);
        ASSERT_EQ(job.ccf->get_page_flags(1), c.flags);
        // The base's pages are placed in this order; the first keeps its
        // address.
        job.ccf->get_rankings()->clear();
        for (unsigned i = 0; i < 2; ++i) job.ccf->get_rankings()->push_back({PGMIO_COF_SOF_PAGE, i});
        job.ccf->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
        job.ccf->set_start_address(0, 0);
        job.ccf->set_addr_scheme(1, c.scheme);
        job.ccf->set_start_address(c.start, 1);
        m_messages.clear();
        ASSERT_EQ(write_rmt_upd_pof(job.pages, *job.ccf), c.ok) << m_messages.dump();
        if (!c.ok) {
            EXPECT_TRUE(m_messages.has_id(210090)) << m_messages.dump();
            EXPECT_EQ(PGM_TEST::read_file(job.dir.file("upd.pof")), "");
            continue;
        }
        if (c.scheme == PGMIO_PAGE_ADDRESS_AUTO) {
            EXPECT_EQ(job.ccf->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_START);
            EXPECT_EQ(job.ccf->get_start_address(1), 0x10000u);
        }
        auto image = read_back(job.dir.file("upd.pof"));
        ASSERT_NE(image, nullptr);
        const uint8_t* flash = image->get_base_address();
        // Slot 0 keeps the old bytes; the new image sits at its place.
        for (uint32_t i = 0; i < UpdateJob::SLOT_BYTES; ++i) ASSERT_EQ(flash[i], job.old_flash[i]) << i;
        for (size_t i = 0; i < job.fresh.size(); ++i)
            ASSERT_EQ(flash[c.new_page_at + i], job.fresh[i]) << c.new_page_at + i;
    }
}

TEST_F(PofRoad, UpdateNeedsTwoPagesAndRefusesADifferenceFileItCannotWrite)
{
    UpdateJob job;
    job.ccf->set_page_number(1, 1);
    job.ccf->get_rankings()->clear();
    for (unsigned i = 0; i < 2; ++i) job.ccf->get_rankings()->push_back({PGMIO_COF_SOF_PAGE, i});
    job.ccf->set_diff_path(FIO_PATH(job.dir.file("upd.jam")));
    EXPECT_FALSE(write_rmt_upd_pof(job.pages, *job.ccf));
    // A flash without configuration pages has no difference file.
    EXPECT_TRUE(m_messages.has_id(20398)) << m_messages.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(job.dir.file("upd.jam")));

    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF one(FIO_PATH("upd.pof"), "KRDQ16", &options, 1, 1, false, 10.0, 1.0, false, false);
    PGM_TEST::expect_internal_error("ccf.get_n_pages() == 2", "pgm/pgmio/pgmio_pof",
                                    [&] { write_rmt_upd_pof(job.pages, one); });
}

}  // namespace
