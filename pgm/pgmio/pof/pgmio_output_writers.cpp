// HEX, raw binary, raw programming data and TTF writers.
#include "pgmio_output_writers_export.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "core_fileio.h"
#include "core_templates.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_ccf_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_side_files_export.h"
#include "prog_common_crc.h"

// ---------------------------------------------------------------------------
// Shared helpers of the area
// ---------------------------------------------------------------------------
void pgmio_debug_print(int level, const char* format, ...)
{
    if (!msg_local_debug_enabled(level)) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    msg_local_vdebug("PGMIO", level, "%s", line);
}

bool pgmio_replace_file(const std::string& path, const std::string& bytes, bool append)
{
    std::string earlier;
    if (append && FIO_FILE_SYSTEM::exists(path)) {
        FIO_BIN_IFILE in;
        if (!in.open(FIO_PATH(path))) return false;
        char chunk[65536];
        size_t got = 0;
        while ((got = in.read_some(chunk, sizeof chunk)) > 0) earlier.append(chunk, got);
        if (in.fail()) return false;
    }
    std::string temp;
    const int fd = fio_create_temp_beside(path, temp);
    if (fd < 0) return false;
    bool ok = fio_write_all(fd, earlier.data(), earlier.size()) && fio_write_all(fd, bytes.data(), bytes.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        fio_discard_temp(temp);
        return false;
    }
    return fio_commit_temp(temp, path);
}

uint8_t pgmio_reverse_bits(uint8_t value)
{
    return pgm_reverse_byte(value);
}

namespace {

bool write_or_report(const std::string& path, const std::string& bytes, bool append = false)
{
    errno = 0;
    if (pgmio_replace_file(path, bytes, append)) return true;
    pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path, errno)));
    return false;
}

// ---------------------------------------------------------------------------
// HEX records
// ---------------------------------------------------------------------------
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

inline char* put_hex_byte(char* p, uint32_t value)
{
    p[0] = HEX_DIGITS[(value >> 4) & 0xFu];
    p[1] = HEX_DIGITS[value & 0xFu];
    return p + 2;
}

// One record appended to out (see pgmio_write_hex_record). With reverse the
// data bytes are listed from data[byte_count - 1] down to data[0]. Formatted
// in place: a record of a large image costs no allocation.
void append_hex_record(std::string& out, uint32_t byte_count, uint32_t address, uint32_t record_type,
                       const uint8_t* data, bool reverse = false)
{
    const uint32_t data_length = byte_count;
    PGMIO_CHECK(PGMIO_POF_SOURCE, data_length < 256);
    const size_t at = out.size();
    out.resize(at + 11 + 2 * size_t(byte_count) + 1);
    char* p = out.data() + at;
    uint32_t sum = byte_count + ((address >> 8) & 0xFFu) + (address & 0xFFu) + record_type;
    *p++ = ':';
    p = put_hex_byte(p, byte_count);
    p = put_hex_byte(p, address >> 8);
    p = put_hex_byte(p, address);
    p = put_hex_byte(p, record_type);
    for (uint32_t i = 0; i < byte_count; ++i) {
        const uint8_t b = reverse ? data[byte_count - 1 - i] : data[i];
        p = put_hex_byte(p, b);
        sum += b;
    }
    p = put_hex_byte(p, (0x100u - (sum & 0xFFu)) & 0xFFu);
    *p = '\n';
}

// The records of n bytes from start address S (see pgmio_write_hex_file).
// With a sink, the text goes to it whenever it reaches HEX_BLOCK characters
// (the caller sends the rest).
constexpr size_t HEX_BLOCK = size_t(1) << 20;

void write_hex_records(std::string& out, const uint8_t* data, uint64_t n, uint32_t start, bool ascending,
                       bool first_address_always, const std::function<void(std::string&)>& sink = nullptr)
{
    if (n == 0 && !first_address_always) return;
    // 268 characters for each full record of 128 bytes, 15 for each address
    // record and 12 for the record a segment end splits, room for the end
    // record: the text is never copied to grow.
    out.reserve(sink ? HEX_BLOCK + 512
                     : out.size() + size_t(n / 128 + 1) * 268 + size_t(n / 0x10000 + 2) * 27 + 64);
    uint32_t address = start;
    uint32_t last_ela = start >> 16;
    const uint8_t ela[2] = {static_cast<uint8_t>(last_ela >> 8), static_cast<uint8_t>(last_ela)};
    append_hex_record(out, 2, 0, PGMIO_HEX_RECORD_EXTENDED_LINEAR_ADDRESS, ela);
    uint32_t room = ascending ? 0x10000u - (start & 0xFFFFu) : (start & 0xFFFFu) + 1u;
    uint64_t index = 0;
    while (index < n) {
        if (room == 0) {
            const uint32_t upper = address >> 16;
            // Each 64 KiB segment gets one address record.
            PGMIO_CHECK(PGMIO_POF_SOURCE, upper != last_ela);
            last_ela = upper;
            const uint8_t next[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            append_hex_record(out, 2, 0, PGMIO_HEX_RECORD_EXTENDED_LINEAR_ADDRESS, next);
            room = 0x10000u;
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>({room, 128u, n - index}));
        if (ascending) {
            append_hex_record(out, count, address, PGMIO_HEX_RECORD_DATA, data + index);
            address += count;
        } else {
            append_hex_record(out, count, address - count + 1, PGMIO_HEX_RECORD_DATA, data + index, true);
            address -= count;
        }
        room -= count;
        index += count;
        if (sink && out.size() >= HEX_BLOCK) {
            sink(out);
            out.clear();
        }
    }
}

// Whether n bytes from start fit the 32-bit address space of the HEX format,
// counting up from start or down from it.
bool hex_range_fits(uint64_t n, uint32_t start, bool ascending)
{
    if (n == 0) return true;
    return ascending ? uint64_t(start) + n <= 0x100000000ull : n <= uint64_t(start) + 1;
}

// Mended: data that run past address 0xFFFFFFFF (or below 0 counting down)
// are refused; the records wrapped round to the other end of the space.
bool hex_range_checked(uint64_t n, uint32_t start, bool ascending)
{
    if (hex_range_fits(n, start, ascending)) return true;
    pgmio_prompt(pgmio_msg_bad_addr_specified());
    PGMIO_HEX_RANGE_CONTEXT::explain(start, n, ascending);
    return false;
}

thread_local PGMIO_HEX_RANGE_CONTEXT* t_hex_range_context = nullptr;

// Closes a binary output written through a temporary file: a write or
// close error posts the I/O message with the stream's reason (a full disk)
// and leaves no file behind.
bool finish_binary_file(BTL_ZOFSTREAM& out, const FIO_PATH& target)
{
    const bool written = out.good();
    if (!written) out.discard();
    if (!written || !out.close()) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target.str(), out.error())));
        return false;
    }
    return true;
}

}  // namespace

PGMIO_HEX_RANGE_CONTEXT::PGMIO_HEX_RANGE_CONTEXT(EXPLAIN explain)
    : m_explain(std::move(explain)), m_outer(t_hex_range_context)
{
    t_hex_range_context = this;
}

PGMIO_HEX_RANGE_CONTEXT::~PGMIO_HEX_RANGE_CONTEXT()
{
    t_hex_range_context = m_outer;
}

void PGMIO_HEX_RANGE_CONTEXT::explain(uint32_t start, uint64_t bytes, bool ascending)
{
    if (t_hex_range_context != nullptr && t_hex_range_context->m_explain)
        t_hex_range_context->m_explain(start, bytes, ascending);
}

void pgmio_write_hex_record(std::ostream& out, uint32_t byte_count, uint32_t address, uint32_t record_type,
                            const uint8_t* data)
{
    std::string line;
    append_hex_record(line, byte_count, address, record_type, data);
    out << line;
}

void pgmio_write_hex_data_record(std::ostream& out, uint32_t byte_count, uint32_t address, const uint8_t* data,
                                 uint64_t start_index, bool ascending)
{
    std::string line;
    append_hex_record(line, byte_count, address, PGMIO_HEX_RECORD_DATA, data + start_index, !ascending);
    out << line;
}

void pgmio_write_hex_bit_vector_record(std::ostream& out, uint32_t byte_count, uint32_t address,
                                       const PGMIO_BIT_VECTOR& vector, uint64_t start_index, bool ascending)
{
    const uint64_t n_bytes = (uint64_t(vector.get_bit_size()) + 7) / 8;
    PGMIO_CHECK(PGMIO_POF_SOURCE, start_index + byte_count <= n_bytes);
    pgmio_write_hex_data_record(out, byte_count, address, vector.get_base_address(), start_index, ascending);
}

bool pgmio_write_hex_file(const FIO_PATH& path, const uint8_t* data, uint64_t bit_count,
                          const PGMIO_FILE_OPTIONS& options, bool append, bool end_record, bool keep_data)
{
    FIO_PATH target(path);
    if (target.extension().empty()) target.extension("hexout");
    pgmio_debug_print(2, "Writing %s", target.c_str());
    const uint64_t bitstream_bit_count = bit_count;
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitstream_bit_count % 8 == 0);

    // The caller's data stay as they are; the DRESKAN bit goes into a copy.
    const uint64_t n = data != nullptr ? bit_count / 8 : 0;
    // The DRESKAN bit goes into a copy; other data are written from where they are.
    std::vector<uint8_t> copy;
    const uint8_t* bytes = data;
    if (!keep_data && options.create_dreskan_hex()) {
        PGMIO_CHECK(PGMIO_POF_SOURCE, bit_count / 8 > 65537);
        copy.assign(data, data + n);
        copy[0x10001] = static_cast<uint8_t>(copy[0x10001] & ~0x20u);
        bytes = copy.data();
    }
    const bool ascending = options.hex_address_count_up() || options.create_dreskan_hex();
    if (!hex_range_checked(n, options.get_hex_start_address(), ascending)) return false;

    std::string out;
    write_hex_records(out, bytes, n, options.get_hex_start_address(), ascending, false);
    if (end_record) append_hex_record(out, 0, 0, PGMIO_HEX_RECORD_END_OF_FILE, nullptr);
    return write_or_report(target.str(), out, append);
}

bool pgmio_write_bit_vector_hex_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& vector,
                                     const PGMIO_FILE_OPTIONS& options)
{
    FIO_PATH target(path);
    if (target.extension().empty()) target.extension("hexout");
    pgmio_debug_print(2, "Writing %s", target.c_str());
    const uint64_t bitstream_bit_count = vector.get_bit_size();
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitstream_bit_count % 8 == 0);

    if (!hex_range_checked(bitstream_bit_count / 8, options.get_hex_start_address(), options.hex_address_count_up()))
        return false;
    // The stream writes beside the target and renames only a complete file;
    // the text goes out a block at a time.
    BTL_ZOFSTREAM file;
    if (!file.open(target.str(), BTL_IOS_OUT | BTL_IOS_BINARY, false, nullptr, 16, -1, false)) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target.str(), file.error())));
        return false;
    }
    const auto sink = [&file](std::string& text) { file.write(text.data(), static_cast<std::streamsize>(text.size())); };
    std::string out;
    write_hex_records(out, vector.get_base_address(), bitstream_bit_count / 8, options.get_hex_start_address(),
                      options.hex_address_count_up(), true, sink);
    append_hex_record(out, 0, 0, PGMIO_HEX_RECORD_END_OF_FILE, nullptr);
    sink(out);
    return finish_binary_file(file, target);
}

// ---------------------------------------------------------------------------
// Raw outputs
// ---------------------------------------------------------------------------
bool pgmio_write_binary_file_with_crc32(const FIO_PATH& path, const PGMIO_BIT_VECTOR& vector, bool gz, uint32_t crc32,
                                        uint32_t crc_offset)
{
    FIO_PATH target(path);
    if (target.extension().find("rbf") == std::string::npos) target.extension("rbf");
    pgmio_debug_print(2, "Writing %s", target.c_str());
    const uint64_t bitstream_bit_count = vector.get_bit_size();
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitstream_bit_count % 8 == 0);
    const uint64_t n = bitstream_bit_count / 8;
    // Only a CRC to write needs its field (a short file without one is
    // written as it is).
    PGMIO_CHECK(PGMIO_POF_SOURCE, crc32 == 0 || uint64_t(crc_offset) + 4 <= n);
    const uint8_t* data = vector.get_base_address();

    // The stream writes beside the target and renames only a complete file.
    BTL_ZOFSTREAM out;
    if (!out.open(target.str(), BTL_IOS_OUT | BTL_IOS_BINARY, gz, nullptr, 16, -1, false)) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target.str(), out.error())));
        return false;
    }
    if (crc32 != 0) {
        out.write(reinterpret_cast<const char*>(data), crc_offset);
        const char field[4] = {char(crc32 & 0xFF), char((crc32 >> 8) & 0xFF), char((crc32 >> 16) & 0xFF),
                               char((crc32 >> 24) & 0xFF)};
        out.write(field, 4);
        out.write(reinterpret_cast<const char*>(data) + crc_offset + 4,
                  static_cast<std::streamsize>(n - crc_offset - 4));
    } else {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    }
    return finish_binary_file(out, target);
}

bool pgmio_write_binary_file_of_list(const FIO_PATH& path, const std::deque<PGMIO_BIT_VECTOR*>& list, bool gz)
{
    FIO_PATH target(path);
    if (target.extension().find("rbf") == std::string::npos) target.extension("rbf");
    pgmio_debug_print(2, "Writing %s", target.c_str());
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* v : list) {
        PGMIO_CHECK(PGMIO_POF_SOURCE, v != nullptr && v->get_bit_size() % 8 == 0);
        total += v->get_bit_size();
    }
    PGMIO_CHECK(PGMIO_POF_SOURCE, total <= 0xFFFFFFFFull);

    BTL_ZOFSTREAM out;
    if (!out.open(target.str(), BTL_IOS_OUT | BTL_IOS_BINARY, gz, nullptr, 16, -1, false)) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target.str(), out.error())));
        return false;
    }
    for (auto it = list.rbegin(); it != list.rend() && out.good(); ++it)
        out.write(reinterpret_cast<const char*>((*it)->get_base_address()),
                  static_cast<std::streamsize>((*it)->get_bit_size() / 8));
    return finish_binary_file(out, target);
}

bool pgmio_write_raw_data_file(const FIO_PATH& path, const uint8_t* data, uint64_t bit_count, uint64_t skip_start,
                               uint64_t skip_length, bool bit_reverse)
{
    FIO_PATH target(path);
    target.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_RPD_EXT));
    pgmio_debug_print(2, "Writing %s", target.c_str());
    const uint64_t bitstream_bit_count = bit_count;
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitstream_bit_count % 8 == 0);
    const uint64_t n = bit_count / 8;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        if (skip_length != 0 && i >= skip_start && i - skip_start < skip_length) continue;
        bytes.push_back(static_cast<char>(bit_reverse ? pgmio_reverse_bits(data[i]) : data[i]));
    }
    return write_or_report(target.str(), bytes);
}

bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& vector)
{
    FIO_PATH target(path);
    if (target.extension().find("ttf") == std::string::npos) target.extension("ttf");
    pgmio_debug_print(2, "Writing %s", target.c_str());
    const uint64_t bitstream_bit_count = vector.get_bit_size();
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitstream_bit_count % 8 == 0);
    const uint64_t n = bitstream_bit_count / 8;
    const uint8_t* data = vector.get_base_address();
    // The stream writes beside the target and renames only a complete file.
    BTL_ZOFSTREAM out;
    if (!out.open(target.str(), BTL_IOS_OUT | BTL_IOS_BINARY, false, nullptr, 16, -1, false)) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target.str(), out.error())));
        return false;
    }
    // Each byte right-aligned in three columns ("%3u"), formatted in place a
    // block at a time: a large image never needs its whole text in memory.
    constexpr uint64_t BLOCK = 1u << 16;
    std::string text(BLOCK * 4 + BLOCK / 16 + 1, ' ');
    for (uint64_t start = 0; start < n; start += BLOCK) {
        const uint64_t stop = std::min(n, start + BLOCK);
        std::fill(text.begin(), text.end(), ' ');
        char* p = text.data();
        for (uint64_t i = start; i < stop; ++i) {
            const unsigned v = data[i];
            if (v >= 100) p[0] = char('0' + v / 100);
            if (v >= 10) p[1] = char('0' + v / 10 % 10);
            p[2] = char('0' + v % 10);
            p += 3;
            if (i + 1 < n) *p++ = ',';
            if ((i + 1) % 16 == 0) *p++ = '\n';
        }
        out.write(text.data(), static_cast<std::streamsize>(p - text.data()));
    }
    return finish_binary_file(out, target);
}

// ---------------------------------------------------------------------------
// Secondary files of a partial-reconfiguration mask settings file
// ---------------------------------------------------------------------------
void PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file(const FIO_PATH& pmsf_path, const std::string& output_path,
                                                       const PGMIO_FILE_OPTIONS& options, bool first_switch,
                                                       bool second_switch)
{
    pgmio_debug_print(2, "Writing %s", FIO_PATH(output_path).c_str());
    // A one-page job of the PMSF alone; the PR commands post their own
    // failures.
    // The job only reads the options during this call (options cannot be
    // copied).
    PGMIO_CCF job(FIO_PATH(output_path), std::string(), const_cast<PGMIO_FILE_OPTIONS*>(&options), 1, 1, false, 10.0,
                  1.0, false, true);
    job.set_n_pages(1);
    job.set_width(1);
    FIO_PATH pmsf = pmsf_path;
    if (PGMIO_PR_INTERFACE::read_pmsf_file(&job, pmsf, first_switch, second_switch, false, nullptr, nullptr))
        PGMIO_PR_INTERFACE::process_pr_commands(&job);
}
