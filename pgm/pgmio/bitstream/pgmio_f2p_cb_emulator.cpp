// Control-block emulator files: the bitstream of an element as 16-bit words,
// its bit counts per section kind and the place of every section.
#include <unistd.h>

#include <fstream>
#include <memory>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace {

const char* const CB_SOURCE = "pgm/pgmio/pgmio_f2p_cb_emulator";

const char* location_label(int type)
{
    switch (type) {
        case 0:
            return "OPTION";
        case 1:
            return "CBI OPTION";
        case 2:
            return "IOCSR";
        case 3:
            return "CORE";
        case 4:
            return "K4";
        case 5:
            return "POSTAMBLE";
        case 6:
            return "PADDING";
        case 7:
            return "GENERAL BV";
        default:
            return "UNKNOWN";
    }
}

std::string current_dir()
{
    // With a null buffer getcwd allocates the string itself, so it has to be released with free
    // and not delete. If the call fails, the relative path is used.
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    return cwd ? std::string(cwd.get()) : std::string(".");
}

// Types 3 and 4 count as one section, so a change between CORE and K4 does not restart the section
// frame number.
bool same_section(int previous, int type)
{
    const bool core_like = (previous == 3 || previous == 4) && (type == 3 || type == 4);
    return previous == type || core_like;
}

}  // namespace

// Writes three files to the current directory from one pass for the totals and a second for data
// and positions. The element needs a section list; a missing device merely leaves its name empty
// in the file names.
void PGMIO_F2P::generate_cb_emulator_files(PGM_CHAIN_ELEMENT* element)
{
    PGMIO_CHECK(CB_SOURCE, element != nullptr, "element != NULL");
    const PGM_CHAIN_ELEMENT::BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(CB_SOURCE, list != nullptr, "bv_list != NULL");

    const std::string device = element->get_device() ? element->get_device()->get_name() : std::string();
    const std::string suffix =
        std::to_string(element->get_position() + 1) + "_" + element->get_path().base() + "_" + device + ".dat";
    const std::string dir = current_dir() + "/";
    const std::string output_path = dir + "cb_output_" + suffix;
    const std::string summary_path = dir + "cb_summary_" + suffix;
    const std::string location_path = dir + "cb_location_" + suffix;

    std::ofstream output(output_path, std::ios::trunc);
    std::ofstream summary(summary_path, std::ios::trunc);
    std::ofstream location(location_path, std::ios::trunc);
    // Nothing is written or announced unless all three files could be opened, and the function
    // then returns without a message.
    if (!output || !summary || !location) return;
    std::unique_ptr<MSG_I> msg(pgmio_msg_cb_emulator_file_name(output_path, summary_path));
    if (msg) msg->post();

    int32_t sums[8] = {};
    for (const PGMIO_BIT_VECTOR* bv : *list) {
        const int type = bv->get_type();
        // Types outside 0 to 7 are left out of the totals but still get a line in the location
        // file, labelled UNKNOWN.
        if (type >= 0 && type < 8) sums[type] += int32_t(bv->get_bit_size());
    }
    summary << "Option Bits Size: " << sums[0] << "\n"
            << "CBI Option  Size: " << sums[1] << "\n"
            << "CFF Bits Size: " << sums[2] << "\n"
            << "Core Bits Size: " << (sums[3] + sums[4]) << "\n"
            << "Non-K4 Bits Size: " << sums[3] << "\n"
            << "K4 Bits Size: " << sums[4] << "\n"
            << "Postamble Bits Size: " << sums[5] << "\n"
            << "Padding Bits Size: " << sums[6] << "\n"
            << "General Bits Size: " << sums[7] << "\n";

    location << "ABS FRAME NUMBER:SECTION FRAME NUMBER:BEGIN BIT NUMBER:END BIT NUMBER:FRAME BITS:FRAME TYPE\n";
    static const char digits[] = "0123456789ABCDEF";
    uint32_t index = 0, section_index = 0, words = 0;
    int previous = PGMIO_GENERAL_BV_FRAME;
    bool have_first = false;
    std::string first;
    for (const PGMIO_BIT_VECTOR* bv : *list) {
        const int type = bv->get_type();
        // The absolute number keeps running over the whole list, while the section number restarts
        // here whenever the kind of section changes.
        if (!same_section(previous, type)) section_index = 0;
        previous = type;
        const uint32_t n_bytes = bv->get_bit_size() / 8 + ((bv->get_bit_size() % 8) ? 1 : 0);
        const uint32_t begin = words;
        // Positions are counted in 16-bit words and the end is inclusive: sections of 100 and 60
        // bytes are listed as 0 to 49 and 50 to 79.
        words += n_bytes / 2;
        location << index << ":" << section_index << ":" << begin << ":" << uint32_t(words - 1) << ":"
                 << int32_t(bv->get_bit_size()) << ":" << location_label(type) << "\n";
        ++index;
        ++section_index;
        // Every pair of the byte stream is one line: second byte, then first.
        for (uint32_t i = 0; i < n_bytes; ++i) {
            const uint8_t b = bv->get_base_address()[i];
            const std::string text = {digits[b >> 4], digits[b & 15]};
            if (!have_first) {
                first = text;
                have_first = true;
            } else {
                output << text << first << "\n";
                have_first = false;
            }
        }
    }
}
