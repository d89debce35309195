// Readable text of a programming image ("poftxt") and the ISP-clamp entries
// an image carries.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pembry_stream.h"
#include "pgmio_support.h"

namespace {

// Turns an image into text and keeps its clamp entries. The path form of dump settles the target
// name, has the stream form write into a temporary file and then moves that file into place. The
// stream form writes the scalar fields first and, on request, one byte table per data section.
// Clamp entries travel as text: format_clamp_tag_string builds one, set_clamp_vector splits a
// joined string into m_clamp_vector, and dump prints that vector.
const char* const SOURCE_BITFIELD_DUMP = "pgm/pgmio/pgmio_bitfield";

// The format must consume exactly one uint64_t. A 64-bit hex value has at most 16 digits, so 32
// bytes hold it with its terminator.
std::string format(const char* fmt, uint64_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

// One byte table: header, rule, then "\t%8u\t%02x\n" per byte. A section
// without a buffer has no rows.
void write_table(std::ostream& out, const char* title, const uint8_t* data, uint64_t n_bits)
{
    if (title != nullptr) out << title;
    out << "\tbyte address\tb7 b6 b5 b4 b3 b2 b1 b0\n";
    out << "\t____________\t_______________________\n\n";
    if (data == nullptr) return;
    // Rounds up, so a 12-bit section prints 2 rows. Unused high bits of the last byte are printed
    // as they are stored.
    const uint64_t n_bytes = (n_bits + 7) / 8;
    char line[48];
    for (uint64_t i = 0; i < n_bytes; ++i) {
        std::snprintf(line, sizeof line, "\t%8" PRIu64 "\t%02x\n", i, static_cast<unsigned>(data[i]));
        out << line;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Clamp entries
// ---------------------------------------------------------------------------
std::string PGMIO_BITFIELD::format_clamp_tag_string(const std::string& pin_name, const std::string& user_name,
                                                    char setting, bool locked)
{
    // Pin "A1", user name "clk", setting '1' and locked give "A1,clk,1,1". The ';' between entries
    // is not added here.
    std::string entry = pin_name;
    entry += ',';
    entry += user_name;
    entry += ',';
    entry += setting;
    entry += ',';
    entry += locked ? '1' : '0';
    return entry;
}

// Replaces the entries held so far and consumes the argument: the caller's string is empty
// afterwards. "a;;b;" gives "a", "" and "b", because an empty piece between two separators is kept
// while a closing ';' adds nothing.
void PGMIO_BITFIELD::set_clamp_vector(std::string* clamp_string)
{
    if (clamp_string == nullptr) pgmio_internal_error("clamp_string != NULL", SOURCE_BITFIELD_DUMP, __LINE__);
    m_clamp_vector.clear();
    size_t start = 0;
    const std::string& text = *clamp_string;
    while (start < text.size()) {
        const size_t end = text.find(';', start);
        if (end == std::string::npos) {
            m_clamp_vector.push_back(text.substr(start));
            break;
        }
        m_clamp_vector.push_back(text.substr(start, end - start));
        // After a closing ';' start equals the size, which ends the loop before an empty tail is
        // pushed.
        start = end + 1;
    }
    // Has to stay behind the loop, since text is a reference to this same string.
    clamp_string->clear();
}

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------
void PGMIO_BITFIELD::dump(std::ostream& out, const DIZ_IVOICE* device, bool with_data) const
{
    // The width picks the form of the option register: up to 32 bits it is one hex value, above
    // that its size is printed here and its bytes go into a table at the end.
    const uint32_t option_bits = get_option_reg_bit_size();
    // The device supplies nothing but this name, so it may be null.
    if (device != nullptr) out << "Device: " << device->get_name() << "\n";
    out << "Creator: " << get_read_file_creator() << "\n";
    out << "Comment: " << get_comment() << "\n";
    if (option_bits <= 32) out << "Option Register: 0x" << format("%" PRIx64, uint64_t(get_option_reg())) << "\n";
    out << "JTAG User Code: 0x" << format("%" PRIx64, uint64_t(get_jtag_user_code())) << "\n";
    out << "Security: " << get_security() << "\n";
    out << "POF ID: " << get_pof_id() << "\n";
    out << "Bits: " << get_qword_bit_size() << "\n";
    out << "CFF Bits: " << get_cff_bit_size() << "\n";
    out << "UNVM Bits: " << get_unvm_bit_size() << "\n";
    if (option_bits > 32) out << "Option Register Bits: " << option_bits << "\n";
    out << "Remote Update: " << (is_remote_update() ? "ON" : "OFF") << "\n";
    out << "Local Update: " << (is_local_update() ? "ON" : "OFF") << "\n";
    if (!m_clamp_vector.empty()) {
        out << "ISP Clamp: ";
        for (const std::string& entry : m_clamp_vector) out << entry << ";\n\t\t";
        out << "\n";
    }
    const uint32_t sld_size = get_sld_tag_size();
    if (sld_size != 0) {
        out << "SLD characters: " << sld_size << "\n";
        const char* sld = get_sld_tag_ptr();
        for (uint32_t i = 0; i < sld_size; ++i) {
            out << sld[i];
            // Counted from 0, breaks follow characters 32, 64 and so on, so the first line holds
            // 33 characters and later full ones 32.
            if (i > 0 && i % 32 == 0) out << "\n";
        }
        out << "\n";
    }
    if (!with_data) return;

    write_table(out, nullptr, get_base_address(), get_qword_bit_size());
    if (get_cff_bit_size() != 0) write_table(out, "\tCFF\n", get_cff_base_address(), get_cff_bit_size());
    if (get_unvm_bit_size() != 0) write_table(out, "\tUNVM\n", get_unvm_base_address(), get_unvm_bit_size());
    if (option_bits > 32) write_table(out, "\tOption Register\n", get_option_reg_base_address(), option_bits);

    // With multiple flash just the first entry of the list is printed. An empty or null list
    // leaves sec null and the section out.
    const PGMIO_SEC_BITFIELD* sec = nullptr;
    if (is_multiple_flash()) {
        if (m_sec_bitfield_list != nullptr && !m_sec_bitfield_list->empty()) sec = m_sec_bitfield_list->front();
    } else {
        sec = m_sec_bitfield;
    }
    if (sec != nullptr && sec->get_qword_bit_size() > 0) {
        write_table(out, "\tSEC BITFIELD DATA\n", sec->get_base_address(), sec->get_qword_bit_size());
    }
}

// Returns false, with an error message posted, when the temporary file cannot be created, written
// or committed.
bool PGMIO_BITFIELD::dump(const std::string& path, const DIZ_IVOICE* device, bool with_data) const
{
    FIO_PATH target(path);
    target.extension("poftxt");
    // Written beside the target and renamed into place once complete.
    std::string temp;
    // The descriptor serves only to create the file. It is closed at once and the file is opened
    // again by name as a stream.
    const int fd = fio_create_temp_beside(target.str(), temp);
    bool ok = fd >= 0;
    if (ok) {
        ::close(fd);
        pembry_ofstream dump_file(temp, std::ios_base::out | std::ios_base::trunc);
        ok = dump_file.good();
        if (ok) {
            dump(dump_file, device, with_data);
            // Closing writes out what is still buffered, so a full disk may show only now. That is
            // why fail() is asked after it and before the commit.
            dump_file.close();
            ok = !dump_file.fail();
        }
        if (ok) {
            ok = fio_commit_temp(temp, target.str());
        } else {
            std::remove(temp.c_str());
        }
    }
    if (!ok) {
        // Names the target, the path the caller knows, and not the temporary file. The message
        // object belongs to this function, which deletes it after posting.
        MSG_E* msg = pgmio_msg_file_io_error(target.str());
        msg->post();
        delete msg;
    }
    return ok;
}
