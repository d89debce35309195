/*
 * These tests write small boundary-scan descriptions to files, parse them with PGMIO_BSDL and
 * check the result code, the values kept by the reader and what was registered. A successful parse
 * shows up in two places, the device list of the JTAG server and the device index, and several
 * tests compare both. The text comes from bsdl() and ir(), which vary the entity name, register
 * length and ID bits. The fixture's single reader, index and server are shared by the parses
 * within a test, so their order matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgm_test_support.h"
#include "pgmio_bsdl_export.h"
#include "pgmio_device_export.h"
#include "pgm_jtag_server_helpers.h"
#include "pgm_progio_fixtures.h"
#include "sys_registry.h"

namespace {

// A BSDL file whose IDCODE attribute spreads over four lines.
std::string bsdl(const std::string& entity, const std::string& ir_line, const std::string& version = "0001",
                 const std::string& last_piece = "1")
{
    // The four pieces are 4 + 16 + 11 + 1 = 32 bits, highest first. The defaults give 0001,
    // 0000000000000101 and 00000010101 followed by 1, which is 0x1000502B, the ID expected
    // throughout these tests.
    return "-- a small boundary-scan description\n"
           "entity " +
           entity +
           " is\n"
           "  generic (PHYSICAL_PIN_MAP : string := \"TQFP44\");\n" +
           ir_line +
           "\n"
           "  attribute INSTRUCTION_CAPTURE of " +
           entity +
           " : entity is \"0101010101\";\n"
           "  attribute IDCODE_REGISTER of " +
           entity +
           " : entity is\n"
           "    \"" +
           version +
           "\" &               -- version\n"
           "    \"0000000000000101\" &   -- part number\n"
           "    \"00000010101\" &        -- manufacturer\n"
           "    \"" +
           last_piece +
           "\";                  -- mandatory\n"
           "end " +
           entity + ";\n";
}

// The length is passed as text so that a test can also supply something that is not a number.
std::string ir(const std::string& entity, const std::string& length)
{
    return "  attribute INSTRUCTION_LENGTH of " + entity + " : entity is " + length + ";";
}

using PGM_TEST::SERVER_DEF;
using PGM_TEST::server_devices;

class Bsdl : public PGM_TEST::ServerAndIndexTest {
protected:
    unsigned parse(const std::string& name, const std::string& text)
    {
        return m_reader.parsing_bsdl(FIO_PATH(m_dir.write(name, text)));
    }

    PGMIO_BSDL m_reader;
};

TEST_F(Bsdl, NewReaderDefaults)
{
    EXPECT_EQ(m_reader.get_device_name(), "");
    EXPECT_EQ(m_reader.get_IR_length(), 0u);
    EXPECT_EQ(m_reader.get_JTAG_ID(), 0u);
    // Without an ID the mask is still all ones, so the mask alone does not tell whether a device
    // has one; get_allow_none() does.
    EXPECT_EQ(m_reader.get_Mask(), 0xFFFFFFFFu);
    EXPECT_EQ(m_reader.get_pji_error(), 0u);
    EXPECT_TRUE(m_reader.get_allow_none());
}

TEST_F(Bsdl, MultiLineIdcodeDefinesTheDevice)
{
    EXPECT_EQ(parse("dev.bsd", bsdl("MyDev", ir("MyDev", "10"))), 0u);
    // The entity was written as "MyDev": names are stored and looked up in upper case.
    EXPECT_EQ(m_reader.get_device_name(), "MYDEV");
    EXPECT_EQ(m_reader.get_IR_length(), 10u);
    EXPECT_EQ(m_reader.get_JTAG_ID(), 0x1000502Bu);
    EXPECT_EQ(m_reader.get_Mask(), 0xFFFFFFFFu);
    EXPECT_FALSE(m_reader.get_allow_none());

    const auto server = server_devices();
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(server[0].name, "MYDEV");
    EXPECT_EQ(server[0].idcode, 0x1000502Bu);
    // The server's mask is the complement of the reader's: ones mark bits to ignore there and bits
    // to compare here. A fully specified ID therefore gives 0 against 0xFFFFFFFF.
    EXPECT_EQ(server[0].mask, 0u);
    EXPECT_EQ(server[0].ir, 10u);

    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device("MYDEV");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_die_type(), DEV_DEVICE_GENERIC);
    ASSERT_NE(d->jtag_info(), nullptr);
    EXPECT_EQ(d->jtag_info()->ir_length(), 10u);
    EXPECT_FALSE(d->jtag_info()->allow_none());
    EXPECT_EQ(d->jtag_info()->idcode(0), PGM_IDCODE(0x1000502B, 0xFFFFFFFF));
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(0x1000502B), d);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST_F(Bsdl, DontCareVersionBits)
{
    EXPECT_EQ(parse("x.bsd", bsdl("XDEV", ir("XDEV", "8"), "XXXX")), 0u);
    // The four X positions are bits 28 to 31. They become 0 in both the ID and the mask, leaving
    // 0x0000502B and 0x0FFFFFFF.
    EXPECT_EQ(m_reader.get_JTAG_ID(), 0x0000502Bu);
    EXPECT_EQ(m_reader.get_Mask(), 0x0FFFFFFFu);
    const auto server = server_devices();
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(server[0].mask, 0xF0000000u);
    EXPECT_EQ(server[0].idcode, 0x0000502Bu);
}

TEST_F(Bsdl, PatternOfWrongLengthLeavesNoIdcodeButDefines)
{
    for (const char* last : {"", "10"}) {  // 31 and 33 bits
        // The two passes use different entity names because a repeated name can be refused with
        // result 1, as the result code test shows.
        const std::string entity = std::string("ODD") + (*last ? "33" : "31");
        EXPECT_EQ(parse(entity + ".bsd", bsdl(entity, ir(entity, "6"), "0001", last)), 0u) << entity;
        EXPECT_EQ(m_reader.get_JTAG_ID(), 0u) << entity;
        EXPECT_EQ(m_reader.get_Mask(), 0xFFFFFFFFu) << entity;
        EXPECT_TRUE(m_reader.get_allow_none()) << entity;
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(entity);
        ASSERT_NE(d, nullptr) << entity;
        EXPECT_TRUE(d->jtag_info()->allow_none());
    }
}

TEST_F(Bsdl, SingleLineIdcodeAndEntityWithoutSpaceBeforeSemicolon)
{
    const std::string text =
        "ENTITY one_line IS\n"
        "attribute instruction_length of one_line: entity is 4;\n"
        "attribute IDCODE_REGISTER of one_line: entity is \"00010000000000000101000000101011\";\n";
    // Lower-case attribute names and an ID on a single line must give the same value as the
    // version split over four lines.
    EXPECT_EQ(parse("one.bsd", text), 0u);
    EXPECT_EQ(m_reader.get_device_name(), "ONE_LINE");
    EXPECT_EQ(m_reader.get_IR_length(), 4u);
    EXPECT_EQ(m_reader.get_JTAG_ID(), 0x1000502Bu);
}

// The result codes of parsing_bsdl.
TEST_F(Bsdl, ResultCodes)
{
    struct CASE {
        std::string entity, length;
        unsigned result;
    };
    // The order of the cases matters. IRTWO is accepted once and gives 1 when it comes again,
    // while MULTIPLE is accepted twice. The lengths 2 and 255 are the ends of the accepted range,
    // with 1 and 256 just outside it, and a length that is not a number gives 3.
    const CASE cases[] = {
        {"IRONE", "1", 2},    {"IRBIG", "256", 2},  {"IRTWO", "2", 0},    {"IRMAX", "255", 0},
        {"UFM", "8", 1},      {"CFM", "8", 1},      {"TEVV620", "10", 1}, {"IRTWO", "2", 1},
        {"MULTIPLE", "5", 0}, {"MULTIPLE", "5", 0}, {"IRWORD", "ten", 3},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(parse("r.bsd", bsdl(c.entity, ir(c.entity, c.length))), c.result) << c.entity << " " << c.length;
    // The first MULTIPLE is added to the index; the second only to the server.
    EXPECT_NE(DIZ_IVOICE_INDEX::lookup_device("MULTIPLE"), nullptr);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST_F(Bsdl, IncompleteFilesGiveResultThree)
{
    // No INSTRUCTION_LENGTH attribute.
    EXPECT_EQ(parse("noir.bsd", bsdl("NOIR", "-- none")), 3u);
    EXPECT_EQ(m_reader.get_JTAG_ID(), 0x1000502Bu) << "the IDCODE is still read";
    // No ENTITY line.
    EXPECT_EQ(parse("noentity.bsd", "attribute INSTRUCTION_LENGTH of X : entity is 4;\n"), 3u);
    // No file.
    EXPECT_EQ(m_reader.parsing_bsdl(FIO_PATH(m_dir.file("missing.bsd"))), 3u);
    // A FIFO is not opened (the open waited for a writer).
    unsigned fifo_result = 0;
    // The FIFO is fed a description that would parse correctly, so result 3 shows that it was
    // refused and not read. The result starts at 0, the success code, so the 3 must come from the
    // call.
    PGM_TEST::run_beside_fed_fifo(m_dir.file("fifo.bsd"), bsdl("FIFODEV", ir("FIFODEV", "4")),
                                  [&] { fifo_result = m_reader.parsing_bsdl(FIO_PATH(m_dir.file("fifo.bsd"))); });
    EXPECT_EQ(fifo_result, 3u);
    // A line of 1280 characters ends the reading before the entity.
    EXPECT_EQ(parse("long.bsd", std::string(1280, '-') + "\n" + bsdl("LONGDEV", ir("LONGDEV", "4"))), 3u);
    // Checked once at the end: none of the incomplete inputs above may have left a device on the
    // server.
    EXPECT_TRUE(server_devices().empty());
}

TEST_F(Bsdl, ServerRefusalIsKept)
{
    const std::string name(256, 'N');  // longer than the server takes
    // The description itself is well formed, so result 4 comes from the server's refusal. The
    // server's own error code stays readable in the reader, and the device must not enter the
    // index either.
    EXPECT_EQ(parse("refused.bsd", bsdl(name, ir(name, "4"))), 4u);
    EXPECT_EQ(m_reader.get_pji_error(), static_cast<uint32_t>(PJI_INVALID_PARAMETER));
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(name), nullptr);
}

TEST_F(Bsdl, ANewReadResetsTheIdcodeButKeepsNameAndLength)
{
    EXPECT_EQ(parse("a.bsd", bsdl("FIRSTDEV", ir("FIRSTDEV", "9"))), 0u);
    // The second file holds just a comment, so the name and length seen below can only come from
    // the first parse, while the ID, mask and allow-none flag are back at their defaults.
    EXPECT_EQ(parse("b.bsd", "-- nothing here\n"), 3u);
    EXPECT_EQ(m_reader.get_device_name(), "FIRSTDEV");
    EXPECT_EQ(m_reader.get_IR_length(), 9u);
    EXPECT_EQ(m_reader.get_JTAG_ID(), 0u);
    EXPECT_EQ(m_reader.get_Mask(), 0xFFFFFFFFu);
    EXPECT_TRUE(m_reader.get_allow_none());

    // A copied reader carries the parsed values and the last result code along.
    PGMIO_BSDL copy(m_reader);
    EXPECT_EQ(copy.get_device_name(), "FIRSTDEV");
    EXPECT_EQ(copy.get_result_code(), 3u);
}

}  // namespace
