// Conversion output writer: the raw road's files from the first page (RBF,
// TTF, HEX read back by objcopy, SRAM RPD, DAT), its CRC field, its
// description lines, and the signing-program runner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_options_export.h"
#include "prog_bitassembler.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& path)
{
    const std::string text = PGM_TEST::read_file(path);
    return Bytes(text.begin(), text.end());
}

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

PGMIO_BIT_VECTOR* vec(const Bytes& bytes, PGMIO_BIT_VECTOR_TYPE type = PGMIO_GENERAL_BV_FRAME)
{
    auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(bytes.size() * 8), false, type);
    std::copy(bytes.begin(), bytes.end(), bv->get_base_address());
    return bv;
}

uint8_t rev(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

// A one-page job with one element in chain 0 and the page's data line: the
// list holds `first` at its back (the start of the data) and `second`.
struct Job {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    std::unique_ptr<PGMIO_LOGICAL_PAGE> page;
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    Bytes first = pattern(40, 1), second = pattern(24, 2);

    explicit Job(const std::string& output = "out.rbf")
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file(output)), "NONE", &options, 1, 1, false, 10.0, 1.0, false,
                                          false);
        auto* element = new PGM_CHAIN_ELEMENT(nullptr);
        element->set_bitfield(new PGMIO_BITFIELD("test", 8));
        EXPECT_TRUE(ccf->add_chain_element(element, PGMIO_CCF::END, 0, 0));
        page = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
        page->set_bv_list({vec(second), vec(first)}, 0);
        pages = {page.get()};
    }
    void replace_line(const PGMIO_BV_LIST& list)
    {
        page = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
        page->set_bv_list(list, 0);
        pages = {page.get()};
    }
    Bytes data() const
    {
        Bytes all = first;
        all.insert(all.end(), second.begin(), second.end());
        return all;
    }
    bool write(std::vector<std::string>* written = nullptr, uint32_t ratio = 0)
    {
        return pgmio_write_conversion_outputs(pages, pr_pages, *ccf, written, ratio);
    }
};

// Reflected CRC-32 of the bytes, bit by bit (initial 0, no final XOR).
uint32_t crc_model(const Bytes& b, uint32_t poly)
{
    uint32_t crc = 0;
    for (uint8_t byte : b)
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((((crc ^ (byte >> i)) & 1u) != 0) ? poly : 0u);
    return crc;
}

TEST(ConversionWriter, RawFilesHoldTheDataInDataOrder)
{
    Job job;
    job.options.set_create_rbf_file(true);
    job.options.set_create_ttf_file(true);
    job.options.set_create_hex_file(true);
    job.options.set_hex_address_count_up(true);
    job.ccf->set_sof_rpd(true);
    job.ccf->set_rpd_little_endian(false);
    std::vector<std::string> written;
    ASSERT_TRUE(job.write(&written, 7));
    const Bytes data = job.data();
    EXPECT_EQ(bytes_of(job.dir.file("out.rbf")), data);

    // TTF: the bytes as decimal numbers.
    std::string ttf = PGM_TEST::read_file(job.dir.file("out.ttf"));
    std::istringstream in(ttf);
    Bytes from_ttf;
    for (std::string item; std::getline(in, item, ',');) from_ttf.push_back(static_cast<uint8_t>(std::stoi(item)));
    EXPECT_EQ(from_ttf, data);

    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], "Tabular Text File ; " + job.dir.file("out.ttf"));
    EXPECT_EQ(written[1], "Raw Binary File , Compression Ratio = 7 ; " + job.dir.file("out.rbf"));
    EXPECT_EQ(written[2], "Hexadecimal (Orvix-format) File ; " + job.dir.file("out.hexout"));

    // SRAM RPD: each byte bit-reversed only with the little-endian switch.
    EXPECT_EQ(bytes_of(job.dir.file("out.rpd")), data);
}

TEST(ConversionWriter, HexAndRpdReadBack)
{
    Job job("out.hexout");
    job.options.set_create_hex_file(true);
    job.options.set_hex_address_count_up(true);
    job.ccf->set_sof_rpd(true);
    job.ccf->set_rpd_little_endian(true);
    ASSERT_TRUE(job.write());
    const std::string bin = job.dir.file("out.bin");
    const std::string command = "objcopy -I ihex -O binary '" + job.dir.file("out.hexout") + "' '" + bin + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(bytes_of(bin), job.data());
    Bytes reversed = job.data();
    for (uint8_t& b : reversed) b = rev(b);
    EXPECT_EQ(bytes_of(job.dir.file("out.rpd")), reversed);
}

TEST(ConversionWriter, RbfCrcFieldWithFaultInjectionOutput)
{
    Job job;
    job.options.set_create_rbf_file(true);
    job.options.set_create_fif_file(true);
    PGM_TEST::MessageCapture capture;
    // The fault-injection file itself cannot be made for this device: false,
    // with a message naming the file.
    EXPECT_FALSE(job.write());
    EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
    EXPECT_NE(capture.dump().find(job.dir.file("out.fif")), std::string::npos) << capture.dump();
    Bytes data = job.data();
    const uint32_t crc = crc_model(data, 0xC8DF352Fu);
    const long by_crcmod = PGM_TEST::crcmod_crc(data, "crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0)");
    if (by_crcmod >= 0) {
        EXPECT_EQ(static_cast<uint32_t>(by_crcmod), crc);
    }
    for (int i = 0; i < 4; ++i) data[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
    EXPECT_EQ(bytes_of(job.dir.file("out.rbf")), data);

    // Too short for the CRC field: refused, nothing written.
    Job small;
    small.first = pattern(8, 3);
    small.second = pattern(4, 4);
    small.replace_line({vec(small.second), vec(small.first)});
    small.options.set_create_rbf_file(true);
    small.options.set_create_fif_file(true);
    EXPECT_FALSE(small.write());
    EXPECT_EQ(PGM_TEST::read_file(small.dir.file("out.rbf")), "");
}

TEST(ConversionWriter, RbfWithItsAuthenticationReport)
{
    Job job;
    job.options.set_create_rbf_file(true);
    job.options.set_create_signature_file(true);
    const std::string source = job.dir.write("design.sof", "source");
    job.ccf->get_device_chain(0, 0).front()->set_path(FIO_PATH(source));
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(job.write()) << capture.dump();
    const std::string report = PGM_TEST::read_file(job.dir.file("out_sign.md5"));
    // The report names the raw binary file written and the source file.
    EXPECT_NE(report.find(std::string("\n") + job.dir.file("out.rbf") + " : "), std::string::npos) << report;
    EXPECT_NE(report.find("\n" + source + " : "), std::string::npos) << report;

    // Without a source file: a warning, no report, the raw binary file stays.
    Job bare;
    bare.options.set_create_rbf_file(true);
    bare.options.set_create_signature_file(true);
    capture.clear();
    EXPECT_TRUE(bare.write());
    EXPECT_TRUE(capture.has_id(12979)) << capture.dump();
    EXPECT_EQ(PGM_TEST::read_file(bare.dir.file("out_sign.md5")), "");
    EXPECT_EQ(bytes_of(bare.dir.file("out.rbf")), bare.data());
}

TEST(ConversionWriter, DatFileAloneAndItsLayout)
{
    struct Row {
        int per_line;
        int expected;
    };
    for (Row r : {Row{3, 2}, Row{32, 2}, Row{16, 16}, Row{1, 1}}) {
        PGM_TEST::SettingOverride setting("PGMIO_DAT_BYTE_COUNT_PER_LINE", r.per_line);
        Job job("out.dat");
        job.options.set_create_dat_file(true);
        // Two vectors of the same kind (indices 0, 1), then another kind.
        job.replace_line({vec(pattern(16, 9), PGMIO_OPTION_FRAME), vec(job.second), vec(job.first)});
        std::vector<std::string> written;
        ASSERT_TRUE(job.write(&written, 3));
        const std::string text = PGM_TEST::read_file(job.dir.file("out.dat"));
        EXPECT_NE(text.find("// PGMIO GENERAL BV FRAME - Index 0 - 40 Bytes\n"), std::string::npos) << text;
        EXPECT_NE(text.find("// PGMIO GENERAL BV FRAME - Index 1 - 24 Bytes\n"), std::string::npos);
        EXPECT_NE(text.find("// PGMIO OPTION FRAME - Index 0 - 16 Bytes\n"), std::string::npos);
        std::istringstream in(text);
        std::string header, line;
        std::getline(in, header);
        std::getline(in, line);
        EXPECT_EQ(line.size(), static_cast<size_t>(3 * r.expected - 1)) << r.per_line;
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0], "ICD DAT File , Compression Ratio = 3 ; " + job.dir.file("out.dat"));
    }
    // With TTF output as well no DAT file is written.
    Job job("out.dat");
    job.options.set_create_dat_file(true);
    job.options.set_create_ttf_file(true);
    ASSERT_TRUE(job.write());
    EXPECT_EQ(PGM_TEST::read_file(job.dir.file("out.dat")), "");
}

TEST(ConversionWriter, EngineeringLoaderAndCertificateLeadTheRawBitstream)
{
    // An element with a UID on an assembler-flow device takes the
    // installation's engineering loader and the certificate of its UID when
    // both are there; otherwise its bitstream is an ordinary one.
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    Job job;
    job.options.set_create_rbf_file(true);
    PGM_CHAIN_ELEMENT* e = job.ccf->get_element(0, 0, 0);
    ASSERT_NE(e, nullptr);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("SKL94");
    ASSERT_NE(device, nullptr);
    e->set_device(device);
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(job.write()) << capture.dump();
    const Bytes plain = bytes_of(job.dir.file("out.rbf"));
    ASSERT_FALSE(plain.empty());
    e->set_uid("00C0FFEE");
    ASSERT_TRUE(job.write()) << capture.dump();
    EXPECT_EQ(bytes_of(job.dir.file("out.rbf")), plain);

    const Bytes loader = pattern(40, 9);
    const Bytes cert = pattern(BITASM_ENG_CERT_BYTES, 4);
    BITASM_MGR::register_official_firmware(pgmio_firmware_family_name(device->get_family_pcf()), device->get_pcf(),
                                           "eng_loader.cmf", "SHA_384", loader);
    ASSERT_TRUE(BITASM_MGR::register_cert("00C0FFEE", cert));
    const bool written = job.write();
    BITASM_MGR::clear_firmware_store();
    ASSERT_TRUE(written) << capture.dump();
    Bytes expected = loader;
    expected.insert(expected.end(), cert.begin(), cert.end());
    expected.insert(expected.end(), plain.begin(), plain.end());
    EXPECT_EQ(bytes_of(job.dir.file("out.rbf")), expected);
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
}

// The raw programming data of a device whose firmware points at its images
// needs the firmware section; data read from a raw binary file (one block)
// lack it: refused with a message naming the file, nothing written.
TEST(ConversionWriter, RawProgrammingDataOfARawBinaryInputNeedsItsSections)
{
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    Job job("out.rpd");
    job.ccf->set_sof_rpd(true);
    PGM_CHAIN_ELEMENT* e = job.ccf->get_element(0, 0, 0);
    ASSERT_NE(e, nullptr);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("FSK66");
    ASSERT_NE(device, nullptr);
    e->set_device(device);
    const std::string source = job.dir.write("design.rbf", "source");
    e->set_path(FIO_PATH(source));
    PGM_TEST::InternalErrorTrap trap;
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(job.write());
    EXPECT_TRUE(capture.has_id(22100)) << capture.dump();
    EXPECT_NE(capture.dump().find(source), std::string::npos) << capture.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(job.dir.file("out.rpd"))));
}

TEST(ConversionWriter, SingleBitstreamEntryKeepsTheCallersList)
{
    Job job;
    job.options.set_create_rbf_file(true);
    std::unique_ptr<PGMIO_BIT_VECTOR> a(vec(pattern(12, 5))), b(vec(pattern(4, 6)));
    a->set_type(PGMIO_OPTION_FRAME);
    const PGMIO_BV_LIST list = {b.get(), a.get()};
    ASSERT_TRUE(pgmio_write_pages_from_bit_vectors(list, *job.ccf, nullptr, 0));
    Bytes expected = pattern(12, 5);
    const Bytes tail = pattern(4, 6);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(bytes_of(job.dir.file("out.rbf")), expected);
    EXPECT_EQ(list[1]->get_type(), PGMIO_OPTION_FRAME);
}

TEST(SigningRunner, ProgramRewritesBytesInPlaceOrFailsWithItsOutput)
{
    std::unique_ptr<PGMIO_BIT_VECTOR> a(vec({'a', 'b', 'c'})), b(vec({'z'}));
    PGMIO_BV_LIST list = {a.get(), b.get()};
    // The program gets the input and the output file as its last arguments.
    ASSERT_TRUE(pgmio_run_signing_command(list, {"sh", "-c", "tr a-z A-Z < \"$0\" > \"$1\""}, "sign"));
    EXPECT_EQ(a->get_base_address()[0], 'A');
    EXPECT_EQ(a->get_base_address()[2], 'C');
    EXPECT_EQ(b->get_base_address()[0], 'Z');

    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(pgmio_run_signing_command(list, {"sh", "-c", "echo bad key; exit 2"}, ""));
    EXPECT_TRUE(capture.has_id(20352));
    EXPECT_NE(capture.dump().find("bad key"), std::string::npos) << capture.dump();
    EXPECT_NE(capture.dump().find("Failed to update"), std::string::npos) << capture.dump();
    // A result of another length is refused; the bytes stay.
    EXPECT_FALSE(pgmio_run_signing_command(list, {"sh", "-c", "printf 12345 > \"$1\""}, "sign"));
    EXPECT_EQ(a->get_base_address()[0], 'A');
}

}  // namespace
