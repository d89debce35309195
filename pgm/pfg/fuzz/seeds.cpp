// Seeds of the generator setup target: setup files of every element kind,
// written by the element classes and the XML writer, and a few hand-made ones;
// and key files of the key-file target.
#include <cstdio>
#include <memory>

#include "pgm_common_xml_pfg.h"
#include "pgm_fuzz_support.h"

namespace {

// Returns the new child rather than the parent, so calls nest: add(add(root, A), B) puts A under
// root and B under A, and yields B for its attributes to be set. The pointer is for use while the
// tree lives; nothing here deletes it.
PGM_COMMON_XML_ELEMENT* add(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ENUM kind)
{
    PGM_COMMON_XML_ELEMENT* child = pgm_common_xml_pfg_create(kind);
    parent->add_child(child, nullptr);
    return child;
}

// Builds one tree whose parts refer to each other by id, then returns it as XML text. The
// assignment names Raw_1, Bitstream_1 and P1, and the output file names Flash_1, so an id changed
// in one place must change in the others.
std::string full_setup()
{
    std::unique_ptr<PGM_COMMON_XML_ELEMENT> root(pgm_common_xml_pfg_create(PGM_XML_ENUM_PFG));
    root->write_attribute_value("version", 1);
    add(root.get(), PGM_XML_ENUM_SETTINGS)->write_attribute_string("mode", "ASX4");
    PGM_COMMON_XML_ELEMENT* raw = add(add(root.get(), PGM_XML_ENUM_RAW_FILES), PGM_XML_ENUM_RAW_FILE);
    raw->write_attribute_string("id", "Raw_1");
    raw->write_attribute_string("type", "HEX");
    // The bare ampersand has to be escaped in XML, so this text exercises the writer's escaping
    // and the reader's way back.
    raw->write_string("data & more.hex");
    PGM_COMMON_XML_ELEMENT* assignment = add(add(root.get(), PGM_XML_ENUM_ASSIGNMENTS), PGM_XML_ENUM_ASSIGNMENT);
    assignment->write_attribute_string("partition_id", "P1");
    add(assignment, PGM_XML_ENUM_RAW_FILE_ID)->write_string("Raw_1");
    add(assignment, PGM_XML_ENUM_BITSTREAM_ID)->write_string("Bitstream_1");
    PGM_COMMON_XML_ELEMENT* bitstream = add(add(root.get(), PGM_XML_ENUM_BITSTREAMS), PGM_XML_ENUM_BITSTREAM);
    bitstream->write_attribute_string("id", "Bitstream_1");
    PGM_COMMON_XML_ELEMENT* path = add(bitstream, PGM_XML_ENUM_PATH);
    path->write_string("design.sof");
    path->write_attribute_string("signing", "PEM");
    PGM_COMMON_XML_ELEMENT* devices = add(root.get(), PGM_XML_ENUM_FLASH_DEVICES);
    add(devices, PGM_XML_ENUM_FLASH_LOADER)->write_string("KX10A");
    PGM_COMMON_XML_ELEMENT* device = add(devices, PGM_XML_ENUM_FLASH_DEVICE);
    device->write_attribute_string("type", "QF256");
    device->write_attribute_string("id", "Flash_1");
    // One partition sits directly under the device and the other under its MBR element. Both get
    // the same id and address strings, and the braced list is evaluated left to right, so the
    // direct one is added first.
    for (PGM_COMMON_XML_ELEMENT* p :
         {add(device, PGM_XML_ENUM_PARTITION), add(add(device, PGM_XML_ENUM_MBR), PGM_XML_ENUM_PARTITION)}) {
        p->write_attribute_string("id", "P1");
        p->write_attribute_string("s_addr", "0x0");
        p->write_attribute_string("e_addr", "auto");
    }
    PGM_COMMON_XML_ELEMENT* output = add(add(root.get(), PGM_XML_ENUM_OUTPUT_FILES), PGM_XML_ENUM_OUTPUT_FILE);
    output->write_attribute_string("type", "JIC");
    output->write_attribute_string("name", "out");
    output->write_attribute_string("directory", ".");
    add(output, PGM_XML_ENUM_FILE_OPTIONS)->write_attribute_string("voltage", "1_8V");
    add(output, PGM_XML_ENUM_SECONDARY_FILE)->write_attribute_string("type", "MAP");
    add(output, PGM_XML_ENUM_FLASH_DEVICE_ID)->write_string("Flash_1");
    add(output, PGM_XML_ENUM_CCERT_OPTIONS)->write_attribute_string("ccert_type", "PTS_COUNTER");
    add(output, PGM_XML_ENUM_PROVISION_OPTIONS);
    std::string text;
    PGM_COMMON_XML::write_xml_element(root.get(), text, "");
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // The hand-made texts cover a bare root, an escaped ampersand in an attribute, and an
    // attribute value that comes from an entity declared in the DOCTYPE.
    const std::string texts[] = {
        full_setup(),
        "<pfg version=\"1\"/>",
        "<pfg version=\"1\"><raw_files/><settings mode=\"PS\" custom_db_dir=\"a&amp;b\"/></pfg>",
        "<?xml version=\"1.0\"?><!DOCTYPE pfg [<!ENTITY e \"x\">]><pfg version=\"&e;\"/>",
    };
    int i = 0;
    for (const std::string& t : texts) {
        PGM_FUZZ::write_seed(root, "pfg_setup_fuzz", "seed" + std::to_string(i) + ".pfg", t);
        // The increment belongs in this second call only: both targets then get the same text
        // under the same name, seed0.pfg to seed3.pfg.
        PGM_FUZZ::write_seed(root, "pfg_util_parse_fuzz", "seed" + std::to_string(i++) + ".pfg", t);
    }
    // Boot information and certificates of the input-check target.
    {
        PGM_FUZZ::Bytes boot(4096, 0);
        // Stores v in four bytes, lowest first, whatever the host's byte order: put(1032, 2048)
        // writes 00 08 00 00. The offset must be at most 4092 to stay inside the buffer.
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) boot[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, 0x62294895);
        put(1024, 0x97566593);
        // The value stored here equals the offset of the second block written below.
        put(1032, 2048);
        boot[1036] = 'C', boot[1037] = 'M', boot[1038] = 'F';
        put(2048, 0x97566593);
        boot[2060] = 'D', boot[2061] = 'C', boot[2062] = 'I', boot[2063] = 'O';
        PGM_FUZZ::write_seed(root, "pfg_input_check_fuzz", "boot.bin", boot);
        PGM_FUZZ::Bytes cert(80, 0);
        const uint32_t words[] = {0x25D04E7F, 80, 0, 5};
        // Word w lands at byte 4 * w, lowest byte first, so 80, the buffer's size, fills bytes 4
        // to 7 as 50 00 00 00. Bytes 16 to 79 stay zero.
        for (size_t w = 0; w < 4; ++w)
            for (int i = 0; i < 4; ++i) cert[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
        PGM_FUZZ::write_seed(root, "pfg_input_check_fuzz", "cert.ccert", cert);
    }
    // Key files: the first byte picks the key length (byte % 5 * 64 bits).
    const std::string key_files[] = {
        std::string("\x04") + "# keys\nkey1 " + std::string(64, 'a') + " trailing\n\nkey2\t" + std::string(64, 'F'),
        std::string("\x02") + "  #x 0123456789abcdef0123456789abcdef\r\n \t \nk 00112233445566778899AABBCCDDEEFF\n",
        std::string("\x01") + "dup 0123456789ABCDEF\ndup FEDCBA9876543210\nDUP 00000000000000000\n",
        std::string(1, '\0') + "\n",
    };
    // The setup loop left i at 4; key seeds are numbered from 0 again.
    i = 0;
    // A first byte of 4 gives 4 % 5 * 64 = 256 bits, hence values of 64 hex digits; 2 gives 128
    // bits and 32 digits.
    for (const std::string& t : key_files)
        PGM_FUZZ::write_seed(root, "pfg_key_file_fuzz", "seed" + std::to_string(i++) + ".key", t);
    return 0;
}
