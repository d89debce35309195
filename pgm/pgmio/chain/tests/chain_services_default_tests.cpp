// The default chain services that forward to the bit assembler and to the
// element's own processor-system I/O test.
#include <gtest/gtest.h>

#include <string>

#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_device_export.h"

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

// Calls the services object directly and compares its answers with inputs the tests control. The
// first test builds a packet file, reads its header back, then tries a truncated copy and an
// absent file, both of which must leave the outputs alone. The second asks about two devices from
// the device index that must give opposite answers, without logging a message.
TEST(ChainServicesDefault, LegacyFileHeaderComesFromTheBitAssembler)
{
    TempDir dir;
    PGM_TEST::PacketFileBuilder b("SOF");
    b.text(1, "Brenmor Vista Compiler Version 9.1").text(2, "ORB140").text(3, "first build").terminator();
    const PGM_TEST::Bytes bytes = b.bytes();
    const std::string path = dir.write("design.sof", std::string(bytes.begin(), bytes.end()));
    uint16_t crc = 0;
    std::string creator;
    std::string comment;
    MessageCapture capture;
    pgmio_chain_services().read_legacy_pgm_file(path, &crc, &creator, &comment);
    // The file ends with its checksum, low byte first, so trailing bytes 0x34 0x12 would have to
    // read back as 0x1234.
    EXPECT_EQ(crc, uint16_t(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8));
    EXPECT_EQ(creator, "Brenmor Vista Compiler Version 9.1");
    EXPECT_EQ(comment, "first build");
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();

    // A file cut before its terminator leaves the values as they were.
    const std::string cut = dir.write("cut.sof", std::string(bytes.begin(), bytes.end() - 4));
    // Known values go in beforehand, so a failed read that cleared or partly filled the outputs
    // would show.
    crc = 7;
    creator = "kept";
    pgmio_chain_services().read_legacy_pgm_file(cut, &crc, &creator, &comment);
    EXPECT_EQ(crc, 7);
    EXPECT_EQ(creator, "kept");
    pgmio_chain_services().read_legacy_pgm_file(dir.file("absent.sof"), &crc, &creator, &comment);
    EXPECT_EQ(crc, 7);
}

TEST(ChainServicesDefault, ProcessorSystemIoIsTheElementsAnswer)
{
    PGM_CHAIN_ELEMENT with_table(DIZ_IVOICE_INDEX::lookup_device("FWD62"));
    PGM_CHAIN_ELEMENT without(DIZ_IVOICE_INDEX::lookup_device("KRDQ16"));
    MessageCapture capture;
    EXPECT_TRUE(pgmio_chain_services().support_hps_iocsr(with_table));
    EXPECT_FALSE(pgmio_chain_services().support_hps_iocsr(without));
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
}

}  // namespace
