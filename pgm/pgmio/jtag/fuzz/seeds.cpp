// Seeds of the boundary-scan targets: pin state files written by the
// library's writer from a device's register, and small BSDL descriptions.
#include "pgm_fuzz_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_ips_export.h"
#include "pgmio_ips_fuzz_device.h"
#include "pgmio_jtag_bsr_export.h"


namespace {

// Writes the starting inputs of two fuzz targets under the root taken from the command line. The
// pin state seeds come from the shared device: its element supplies the register, the library's
// writer saves it to one temporary file, and that file is read back into a seed before the next
// write replaces it. The description seeds are plain text built from an entity name, an
// instruction length and a 32-character code split after its fourth character, so the code spans
// two quoted lines. Exit code 2 means no seed root; 1 means no device, register or written file.
std::string bsdl(const std::string& entity, unsigned ir_length, const std::string& idcode)
{
    return "-- boundary-scan description written for the fuzz seeds\n"
           "entity " +
           entity +
           " is\n"
           "  generic (PHYSICAL_PIN_MAP : string := \"FBGA256\");\n"
           "  attribute INSTRUCTION_LENGTH of " +
           entity + " : entity is " + std::to_string(ir_length) +
           ";\n"
           "  attribute INSTRUCTION_CAPTURE of " +
           entity +
           " : entity is \"0101010101\";\n"
           "  attribute IDCODE_REGISTER of " +
           entity +
           " : entity is\n"
           "    \"" +
           idcode.substr(0, 4) +
           "\" &  -- version\n"
           "    \"" +
           idcode.substr(4) +
           "\";\n"
           "end " +
           entity + ";\n";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    const DIZ_IVOICE* device = PGM_FUZZ::ips_device();
    if (!device) return 1;
    PGM_CHAIN_ELEMENT element(device);
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    if (!bsr) return 1;
    const std::string path = PGM_FUZZ::temp_dir() + "/seed.ips";
    if (!element.write_ips_file(FIO_PATH(path))) return 1;
    PGM_FUZZ::write_seed(root, "ips_fuzz", "written.ips", PGM_FUZZ::read_file(path));
    bsr->set_default_bsr_setting('S');
    // Cells 0 to 3 get the settings 0, 1, S and Z in turn, with 0 and 2 editable. The ampersand
    // and angle brackets in the user name make the writer escape them.
    for (unsigned i = 0; i < 4; ++i) {
        bsr->set_bsr_setting(i, "01SZ"[i]);
        bsr->set_user_name(i, "user & <name>");
        bsr->set_is_editable(i, i % 2 == 0);
    }
    if (!element.write_ips_file(FIO_PATH(path))) return 1;
    PGM_FUZZ::write_seed(root, "ips_fuzz", "settings.ips", PGM_FUZZ::read_file(path));

    PGM_FUZZ::write_seed(root, "bsdl_fuzz", "small.bsd", bsdl("FZ100", 10, "00010000000000000101000000101011"));
    PGM_FUZZ::write_seed(root, "bsdl_fuzz", "wide.bsd", bsdl("FZ200", 18, "00100000000000000110000000101011"));
    return 0;
}
