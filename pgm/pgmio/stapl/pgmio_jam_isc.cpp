// The STAPL writer's IEEE 1532 data file: header, the array rows of the
// device with their user-code fields and data CRC, the user code and the
// CRC-16 of the text.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "core_fileio.h"
#include "core_settings.h"
#include "core_templates.h"
#include "core_version.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_tx7_layout.h"
#include "prog_bytecode.h"
#include "prog_devices.h"

namespace {

// Turns the programming vectors of a single-device chain into an IEEE 1532 text file. The entry
// point create_isc_file refuses what it cannot lay out, calls create_vectors, writes header, array
// data and user code to a temporary file, reads that back for the CRC-16, appends it and commits.
// The helpers share the writer's members: rows come from m_apl_buffer, m_apl_buffer_index is their
// total bit length, and m_current_column picks the column that the masking code looks up. Row r
// stands for word line r + 2. The refusals must come first, because the later steps treat bad
// records as internal errors.
const char* const SOURCE_JAM_ISC = "pgm/pgmio/pgmio_jam";

// Null covers three cases: no information, no tree, or an empty tree. create_isc_file turns it
// into a refusal, while mask_usercode_bits treats it as an internal error.
const PGMIO_PCF_FILE_INFO* first_record(const PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_PCF_INFO* info = element->get_pcf_info();
    if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
    return info->get_tree()->front();
}

// Null means either that the device index lies past the end of the tree or that its slot is empty.
// Callers read both as "no mapped data": the column count becomes 0 and masking is skipped.
const PGMIO_PCF_MAPPED_DATA* mapped_entry(const PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_PCF_INFO* info = element->get_pcf_info();
    if (info == nullptr || info->get_mapped_tree() == nullptr) return nullptr;
    const auto& tree = *info->get_mapped_tree();
    return info->get_device_tree() < tree.size() ? tree[info->get_device_tree()] : nullptr;
}

bool tx7ae_family(const PGM_CHAIN_ELEMENT* element)
{
    // A missing device gives family 0, which matches none of the three numbers below.
    const int family = element->get_device() != nullptr ? int(element->get_device()->get_family_type()) : 0;
    return family == 41 || family == 43 || family == 44;
}

// The bit of a row that a user-code entry names, counted down from the top
// of the device's data register; negative when the records cannot hold it.
std::int64_t usercode_position(const PGMIO_PCF_FILE_INFO* record, const PGMIO_USERCODE_INFO* entry)
{
    const PGMIO_DEVICE_CONSTANTS* constants = record->get_device_constants();
    const std::vector<PGMIO_GIA_MASK>* gia = constants != nullptr ? constants->m_gia_mask_list : nullptr;
    const std::uint32_t n = constants != nullptr ? constants->m_n_labs_in_device / 2 : 0;
    std::uint32_t c = 0;
    // GIA 2 belongs to list entry 0. With three entries, m_gia 3 takes entry 1 and m_gia 9 falls
    // back to the last entry; below 2, or without a list, the index stays 0.
    if (entry->m_gia >= 2 && gia != nullptr && !gia->empty())
        c = std::uint32_t(entry->m_gia) - 1 <= gia->size() ? (*gia)[entry->m_gia - 2].m_index : gia->back().m_index;
    // Signed 64-bit arithmetic lets an offset that is too large come out negative instead of
    // wrapping. Example: a register of 2000 bits, 20 labs (n = 10), index 5 and offset 3 give 2000
    // - (5 + 800 + 3) = 1192.
    return std::int64_t(record->get_size_of_shift_register()) - (std::int64_t(c) + 80 * n + entry->m_gia_offset);
}

// True when every user-code bit of the records lies inside the data register.
bool usercode_fits(const PGMIO_PCF_FILE_INFO* record)
{
    if (record->get_usercode_list() == nullptr) return true;
    for (const PGMIO_USERCODE_INFO* entry : *record->get_usercode_list()) {
        // mask_usercode_bits matches word line row + 2, so an entry below 2 belongs to no row and
        // its position does not matter.
        if (entry == nullptr || entry->m_word_line < 2) continue;
        const std::int64_t position = usercode_position(record, entry);
        // Bits count from 0, so a position equal to the register size is already one past the end;
        // that happens when index, labs and offset add up to 0.
        if (position < 0 || position >= record->get_size_of_shift_register()) return false;
    }
    return true;
}

// The hexadecimal field of bits first .. first + count - 1 of a row.
void field(std::ostream& out, const std::uint8_t* row, std::uint32_t first, std::uint32_t count)
{
    PGMIO_JAM::write_data(out, row, first, count);
}

}  // namespace

// Appends the register bits that the user-code entries name for this row, in list order, and
// raises them in the data when set is true. write_isc_data merges neighbours only if they arrive
// highest first, so the order of the list matters. Pass an empty vector: the limit of 32 also
// counts what it held before.
void PGMIO_JAM::mask_usercode_bits(std::uint8_t* data, std::uint32_t row, PGM_CHAIN_ELEMENT* element,
                                   std::vector<std::uint32_t>& positions, bool set)
{
    PGMIO_CHECK(SOURCE_JAM_ISC, element->get_device()->get_pcf_info() != nullptr,
                "element->get_device()->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = first_record(element);
    PGMIO_CHECK(SOURCE_JAM_ISC, record != nullptr, "tree_list != NULL");
    if (!tx7ae_family(element) || record->get_usercode_list() == nullptr) return;
    for (const PGMIO_USERCODE_INFO* entry : *record->get_usercode_list()) {
        if (entry == nullptr || entry->m_word_line != row + 2) continue;
        const std::int64_t position = usercode_position(record, entry);
        PGMIO_CHECK(SOURCE_JAM_ISC, position >= 0, "ucode_bit_position >= 0");
        positions.push_back(std::uint32_t(position));
        // Bit 0 is the low bit of byte 0, so position 19 is bit 3 of byte 2, mask 0x08.
        if (set) data[position / 8] = std::uint8_t(data[position / 8] | (1u << (position % 8)));
    }
    PGMIO_CHECK(SOURCE_JAM_ISC, positions.size() <= 32, "ucode_bit_list.size() <= 32");
}

// Looks up the mapped column of the row and clears the bits its mask excludes. Other families, and
// rows without a mapped column, keep their data unchanged.
void PGMIO_JAM::mask_ignore_location(PGM_CHAIN_ELEMENT* element, std::uint32_t row, std::uint8_t* data)
{
    if (!tx7ae_family(element)) return;
    const PGMIO_PCF_MAPPED_DATA* entry = mapped_entry(element);
    if (entry == nullptr || row + 2 >= entry->m_array_columns.size() || entry->m_array_columns[row + 2] == nullptr)
        return;
    PGMIO_PCF_MAPPED_COLUMN* column = entry->m_array_columns[row + 2];
    // The call below finds its column through m_current_column rather than a parameter. The old
    // value is put back afterwards so that later users of the member do not see this row's column.
    const std::uint32_t saved = m_current_column;
    m_current_column = row + 2;
    mask_tx7ae_ignore_location(element, column->used_mask(), column->m_rows, data);
    m_current_column = saved;
}

bool PGMIO_JAM::mask_tx7ae_ignore_location(PGM_CHAIN_ELEMENT* element, const std::uint32_t* masks, std::uint32_t count,
                                           std::uint8_t* data)
{
    if (!tx7ae_family(element)) return true;
    // A length of 1 or less counts as no data for the column: the row stays as it is and the
    // result is still true.
    const std::uint32_t length = get_element_operation_flag(0, std::int32_t(m_current_column), 6);
    if (length <= 1) return true;
    const std::uint32_t gia = get_element_operation_flag(0, std::int32_t(m_current_column), 2);
    const PGMIO_PCF_FILE_INFO* record = first_record(element);
    const std::uint32_t labs = record->get_device_constants()->m_n_labs_in_device;
    // The register is the GIA part plus 80 bits for each lab. With 120 GIA bits and 10 labs the
    // length must be 920, and the mask then takes 115 bytes.
    PGMIO_CHECK(SOURCE_JAM_ISC, gia + 80 * labs == length, "generate_tx7ae_data");
    std::vector<std::uint8_t> keep((length + 7) / 8, 0);
    const bool ok =
        pgmio_tx7ae_register(keep.data(), gia, labs, masks, count, int(element->get_device()->get_die_type()), record);
    PGMIO_CHECK(SOURCE_JAM_ISC, ok, "generate_tx7ae_data");
    // The mask started as zeros, so a bit that pgmio_tx7ae_register did not set is cleared here.
    // The caller's row must hold at least as many bytes as the mask.
    for (std::size_t i = 0; i < keep.size(); ++i) data[i] &= keep[i];
    return true;
}

// Fills a 10-byte record: second in bytes 0 to 3 and first in bytes 4 to 7, both low byte first,
// then the low byte of the instruction and a flag byte. For first 0x01020304 and second 0x10 the
// record starts 10 00 00 00 04 03 02 01. The flag byte is 128, or 0 for the all-ones instruction.
void PGMIO_JAM::make_command(PGMIO_CONF_DMA_INSTRUCTION instruction, std::uint32_t first, std::uint32_t second,
                             std::uint8_t* record)
{
    for (int i = 0; i < 4; ++i) {
        record[i] = std::uint8_t(second >> (8 * i));
        record[4 + i] = std::uint8_t(first >> (8 * i));
    }
    record[8] = std::uint8_t(instruction);
    record[9] = std::uint32_t(instruction) == 0xFFFFFFFFu ? 0 : 128;
}

void PGMIO_JAM::write_isc_header(std::ostream& out, PGM_CHAIN_ELEMENT* element)
{
    // With this setting on, the path, the clock time and the program version stay out of the text,
    // so they cannot make two outputs differ.
    const bool regtest = cfg_is_on("pgmio_regtest");
    write_legal_msg(out, "--");
    if (!regtest)
        out << "\n\n-- "
            << "POF file name  : " << element->get_path().fullpath();
    out << "\n\n";
    // Two parentheses open here. The header's own is closed at the end of this method, the outer
    // one by create_isc_file after the user code.
    out << "\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n";
    if (!regtest) {
        char date[32] = {};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(date, sizeof date, "%Y%m%d.%H%M", &local);
        out << " Creation_Date " << date << "\n";
        out << " Creator \"Brenmor Vista " << ver_get_version() << " 1532 Data file generator\"\n";
    }
    out << " Entity " << PGMDEV_DEVICE_GRAMMAR_MGR::get_package_name(element->get_device()->get_name(), false)
        << "\n)\n";
}

// Cuts m_apl_buffer into rows of width bits and prints them highest bits first, adding each row to
// the running checksum. Rows with user-code bits are split so that those bits stand in fields of
// their own.
bool PGMIO_JAM::write_isc_data(std::ostream& out, const std::string& name, PGM_CHAIN_ELEMENT* element, bool flag)
{
    std::uint32_t width = get_element_operation_flag(0, 3, 6);
    // A device without data at word line 3 still has its register.
    if (width <= 1) width = get_element_operation_flag(0, -1, 6);
    PGMIO_CHECK(SOURCE_JAM_ISC, width > 1, "row width > 1");
    // The INITIALIZE block ends after row index split: 32 rows for these families, one row
    // otherwise. The remaining rows follow under REPEAT.
    const std::uint32_t split = tx7ae_family(element) ? 31 : 0;
    const std::uint32_t rows = m_apl_buffer_index / width;
    out << "DATA " << name << "\n (\n INITIALIZE\n  (\n\t ";
    std::uint32_t crc = 0;
    std::uint32_t bit_counter = 0;
    std::vector<std::uint8_t> row((width + 7) / 8);
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::fill(row.begin(), row.end(), 0);
        std::uint32_t at = 0;
        // bit_counter is the read position in the shared buffer and carries over from row to row;
        // the check after the loop depends on that.
        copy_bits(row.data(), at, m_apl_buffer.data(), bit_counter, width);
        std::vector<std::uint32_t> positions;
        mask_usercode_bits(row.data(), r, element, positions, flag);
        if (positions.empty()) {
            field(out, row.data(), 0, width);
        } else {
            // Fields from the top: above the first run, each run and the
            // bits between runs, the last run and the bits below it.
            std::uint32_t top = width;
            // Example with width 100 and positions 50, 49, 48, 20: the fields are bits 51-99,
            // 48-50, 21-47, 20 and 0-19. This needs positions in descending order; in ascending
            // order ranges would be dropped or printed twice.
            std::size_t k = 0;
            bool first_field = true;
            auto put = [&](std::uint32_t lo, std::uint32_t hi) {  // bits lo .. hi - 1
                // An empty range prints nothing, not even a comma. It occurs when a run touches
                // the top bit or ends at bit 0.
                if (hi <= lo) return;
                if (!first_field) out << ",\n\t ";
                field(out, row.data(), lo, hi - lo);
                first_field = false;
            };
            while (k < positions.size()) {
                std::size_t end = k;
                while (end + 1 < positions.size() && positions[end + 1] + 1 == positions[end]) ++end;
                const std::uint32_t high = positions[k], low = positions[end];
                put(high + 1, top);
                put(low, high + 1);
                top = low;
                k = end + 1;
            }
            put(0, top);
            // The fields are already printed, so the bits cleared here change what the checksum
            // sees and not the text.
            mask_ignore_location(element, r, row.data());
        }
        std::vector<std::uint32_t> skip = positions;
        calulate_1532_crc(row.data(), crc, skip, width);
        if (r == split)
            out << "\n  )\n REPEAT\n  (\n\t ";
        else if (r + 1 == rows)
            out << "\n  ";
        else
            out << ",\n\t ";
    }
    // Fails when the buffer is not a whole number of rows: 1050 bits at width 100 give 10 rows and
    // leave 50 bits unread.
    PGMIO_CHECK(SOURCE_JAM_ISC, bit_counter == m_apl_buffer_index, "bit_counter == this->svf_apl_buffer_index");
    char text[16];
    std::snprintf(text, sizeof text, "%08X", crc);
    out << ")\n"
        << " DATA_CRC ( " << text << " )"
        << "\n )";
    return true;
}

void PGMIO_JAM::write_usercode(std::ostream& out, PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_BITFIELD* image = element->get_bitfield();
    char text[32];
    // Without an image the user code is written as 00000000.
    std::snprintf(text, sizeof text, "%08X", image != nullptr ? image->get_jtag_user_code() : 0u);
    out << "DATA usercode\n ("
        << "\n\tINITIALIZE ( " << text << " )"
        << "\n )\n";
}

bool PGMIO_JAM::create_isc_file(const FIO_PATH& output)
{
    PGMIO_CHECK(SOURCE_JAM_ISC, m_device_chain->size() == 1, "m_device_chain->size() == 1");
    PGM_CHAIN_ELEMENT* element = m_device_chain->front();
    const std::string device = element->get_device() != nullptr ? element->get_device()->get_name() : "";
    const PGMIO_PCF_FILE_INFO* record = first_record(element);
    if (record == nullptr || !record->is_1532_compliant()) {
        pgmio_post(pgmio_msg_not_1532_device(device));
        return false;
    }
    const int family = int(element->get_device()->get_user_family_type());
    if (family == 47 || family == 68 || family == 69) {
        pgmio_post(pgmio_msg_ieee1532_not_supported_yet(device));
        return false;
    }
    if (family != 41 && family != 43 && family != 44) {
        // Mended: a device that the records call compliant but whose data
        // this writer cannot lay out is refused, not an internal error.
        pgmio_post(pgmio_msg_ieee1532_not_supported_yet(device));
        return false;
    }
    // Mended: records whose user-code bits fall outside the data register
    // are refused before any output, not an internal error mid-file.
    if (!usercode_fits(record)) {
        pgmio_post(pgmio_msg_ieee1532_not_supported_yet(device));
        return false;
    }
    const PGMIO_PCF_MAPPED_DATA* entry = mapped_entry(element);
    // These members are set before create_vectors because it takes no arguments and works on the
    // state of the writer. Without a mapped entry the column count is 0.
    m_svf_mode = 8;
    m_operation_mask = 8;
    m_column_count = entry != nullptr ? entry->m_column_count : 0;
    m_isc = true;
    if (!create_vectors()) return false;

    // Mended: the file is written under a temporary name and renamed only
    // when complete, its CRC included; a failed write fails the run.
    const std::string target = output.fullpath();
    // Mended: the temporary is registered, so a run ended by an internal
    // error removes it too instead of leaving it behind.
    std::string temporary;
    const int fd = fio_create_temp_beside(target, temporary);
    // errno is saved at once, since the close that follows may change it.
    int error = errno;
    if (fd >= 0) ::close(fd);
    // The temporary file is written in place (appended to); the stream
    // keeps the system's reason of a failed write.
    constexpr int MODE = BTL_IOS_OUT | BTL_IOS_APP | BTL_IOS_BINARY;
    bool ok = true;
    {
        BTL_ZOFSTREAM out;
        if (fd < 0 || !out.open(temporary, MODE, false, nullptr, 16, -1, false)) {
            if (fd >= 0) {
                error = out.error();
                fio_discard_temp(temporary);
            }
            pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, error)));
            apl_free_buffer();
            return false;
        }
        write_isc_header(out, element);
        ok = write_isc_data(out, "array", element, false);
        out << ",\n";
        write_usercode(out, element);
        out << ")";
        // Buffered output may fail as late as the close, so its result counts as much as that of
        // the writes. The stream must also be closed before the file is read back below.
        const bool written = out.close();
        error = out.error();
        ok = ok && written;
    }
    apl_free_buffer();
    std::string covered;
    if (ok) {
        std::ifstream in(temporary, std::ios::binary);
        std::string line;
        ok = in.good();
        // The CRC covers the text without its line ends: "ab", "cd" and an unfinished ")" give
        // "abcd". The closing parenthesis written last has no line end yet, so it is not covered.
        while (ok && std::getline(in, line)) {
            if (in.eof()) break;  // a last line without its end is not counted
            if (!line.empty()) covered += line;
        }
        ok = ok && !in.bad();
        if (!ok) error = errno;
    }
    if (ok) {
        BTL_ZOFSTREAM out;
        char text[16];
        // The leading newline ends the line of the closing parenthesis, so the four digits stand
        // on a line of their own.
        std::snprintf(text, sizeof text, "\n%04X",
                      unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size())));
        if (out.open(temporary, MODE, false, nullptr, 16, -1, false)) out << text;
        ok = out.close();
        error = out.error();
        if (ok) {
            ok = fio_commit_temp(temporary, target);
            if (!ok) error = errno;
        }
    }
    // Failures of writing, reading back, appending and committing all end here. The message names
    // the target, not the temporary file.
    if (!ok) {
        fio_discard_temp(temporary);
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, error)));
    }
    return ok;
}
