// I/O pin state files: writing a boundary-scan register as XML, and the
// entry of their reader (in the XML reader module, sax/pgmio_ips_sax.cpp).
#include "pgmio_ips_export.h"

#include <string>

#include "core_xml.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "sax/pgmio_ips_sax.h"

namespace {

// Saves a register as a pin state file and hands the reading over to the XML reader module. The
// writer builds the whole document in memory, cell by cell in index order, and opens the file only
// once the text is complete. The reader is looked up by name at run time and then called with the
// element and the path. A write error or a reader that cannot be found is posted as a message and
// returned as false.
const char* const SOURCE_IPS = "pgm/pgmio/pgmio_ips";

std::string escape_attribute(const char* text)
{
    // Null text becomes an empty value, which is how a cell without a user name is written.
    std::string out;
    xml_escape(text ? text : "", true, out);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing and reading

bool pgmio_write_ips_file(const PGM_JTAG_BSR* jtag_bsr, const std::string& device_name, const FIO_PATH& path)
{
    if (jtag_bsr == nullptr) pgmio_internal_error("BSR array is not initailized", SOURCE_IPS, __LINE__);

    std::string text = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n";
    text += "<ips version=\"2.0\" default_value=\"";
    const char default_setting[2] = {jtag_bsr->get_default_bsr_setting(), '\0'};
    text += escape_attribute(default_setting);
    text += "\">\n\t<device name=\"" + escape_attribute(device_name.c_str()) + "\"/>\n";
    for (unsigned i = 0; i < jtag_bsr->n_bsr_cells(); ++i) {
        const char* pin_name = jtag_bsr->get_pin_name(i);
        // Cells still named NC are left out, so the file can hold fewer entries than the register
        // has cells.
        if (pin_name == nullptr || std::string(pin_name) == "NC") continue;
        const char setting[2] = {jtag_bsr->get_bsr_setting(i), '\0'};
        // The setting needs no escaping because get_bsr_setting returns only 0, 1, S or Z. The
        // locked value is the reverse of the editable flag.
        text += "\t<bsr_cell pin_name=\"" + escape_attribute(pin_name) + "\" user_name=\"" +
                escape_attribute(jtag_bsr->get_user_name(i)) + "\" value=\"" + setting + "\" locked=\"" +
                (jtag_bsr->get_is_editable(i) ? "0" : "1") + "\"/>\n";
    }
    text += "</ips>\n";

    FIO_BIN_OFILE out;
    if (!out.open(path) || !out.write(text.data(), text.size()) || !out.close()) {
        out.discard();
        pgmio_post(pgmio_msg_file_io_error(path.fullpath()));
        return false;
    }
    return true;
}

bool pgmio_read_ips_file(PGM_CHAIN_ELEMENT* element, const FIO_PATH& path)
{
    std::string reason;
    // The compiler cannot check this cast: the function behind the name must have the signature
    // PGMIO_READ_IPS_FILE.
    const auto read = reinterpret_cast<PGMIO_READ_IPS_FILE>(xml_reader_entry("pgmio_xml_read_ips_file", &reason));
    if (read == nullptr) {
        pgmio_post(pgmio_msg_bsr_init_error(reason));
        return false;
    }
    return read(element, path);
}
