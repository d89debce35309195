// The STAPL writer's byte-code conversion of an existing STAPL file and its
// CRC routines.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "pgmio_jam_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_bytecode.h"
#include "prog_common_crc.h"

bool PGMIO_JAM::convert_jam_to_jbc(FIO_PATH jam_file, std::string& jbc_path, std::int64_t& source_time,
                                   std::string* reason)
{
    jbc_path.clear();
    if (reason != nullptr) reason->clear();
    FIO_STAT info{};
    if (!FIO_FILE_SYSTEM::status(jam_file, &info)) {
        pgmio_post(pgmio_msg_file_io_error(jam_file.fullpath()));
        return false;
    }
    source_time = std::int64_t(info.st_mtime);
    // An owner-only name of its own; the placeholder without the extension
    // is not needed once the name exists.
    const std::string dir = gen_get_temp_path();
    jbc_path = gen_create_temp_file_with_extension(dir, "JAM", ".jbc");
    if (jbc_path.empty()) {
        pgmio_post(pgmio_msg_file_io_error(dir));
        return false;
    }
    std::remove(jbc_path.substr(0, jbc_path.size() - 4).c_str());

    std::string report;
    const int rc = jbc2_compile(jam_file.fullpath().c_str(), jbc_path.c_str(), 0, 1, 0, &report);
    // The compiler replaces the file: keep it owner-only.
    ::chmod(jbc_path.c_str(), 0600);
    if (report.empty()) return rc == 0;

    // The report names a source line and two values after its first comma.
    int line_number = 0;
    unsigned first = 0, second = 0;
    const std::size_t comma = report.find(',');
    const std::string rest = comma == std::string::npos ? std::string() : report.substr(comma + 1);
    if (std::sscanf(rest.c_str(), "%d,%x,%x", &line_number, &first, &second) < 1) line_number = 0;
    first &= 0xFFFF;
    second &= 0xFFFF;
    // The start of the named line: whether it is empty and whether it holds
    // the CRC statement is all that is needed. Mended: the line was read
    // whole, so that a refused line of any length was held in memory.
    std::string line;
    std::ifstream in(jam_file.fullpath(), std::ios::binary);
    bool reached = line_number > 0;
    for (int i = 1; i < line_number && reached; ++i)
        reached = static_cast<bool>(in.ignore(std::numeric_limits<std::streamsize>::max(), '\n')) && in.peek() != EOF;
    for (int c = reached ? in.get() : EOF; c != EOF && c != '\n' && c != '\r' && line.size() < 8; c = in.get())
        line += static_cast<char>(c);
    bool result = false;
    if (line.rfind("CRC", 0) == 0 && first != second) {
        if (gen_get_is_ui_process()) {
            std::unique_ptr<MSG_YN> question(pgmio_msg_crc_mismatch(first, second));
            result = question->prompt() == MSG_ANSWER_YES;
        }
    } else if (line.empty()) {
        pgmio_post(pgmio_msg_crc_missing());
    }
    msg_local_vdebug(PGMIO_MODULE, 2, "JBC %s", report.c_str());
    // Mends a refused file whose reason (a changed file's CRC, a line the
    // compiler does not take) was not named: the compiler's text after
    // "<file>(<line>): " goes to the caller.
    const std::size_t file_at = report.find(jam_file.fullpath() + "(");
    const std::size_t text_at =
        file_at == std::string::npos ? std::string::npos : report.find("): ", file_at + jam_file.fullpath().size());
    if (!result && reason != nullptr && text_at != std::string::npos)
        *reason = (line_number > 0 ? "line " + std::to_string(line_number) + ": " : std::string()) +
                  report.substr(text_at + 3);
    return result;
}

void PGMIO_JAM::calculate_crc_ccitt(std::uint16_t& crc, const std::uint8_t* bytes, std::uint32_t count)
{
    crc = pgm_crc16_ccitt(bytes, count, crc);
}

void PGMIO_JAM::calulate_1532_crc(const std::uint8_t* bits, std::uint32_t& crc, std::vector<std::uint32_t>& skip,
                                  std::uint32_t n_bits)
{
    std::uint32_t c = crc;
    for (std::uint32_t i = 0; i < n_bits; ++i) {
        bool skipped = false;
        for (auto it = skip.begin(); it != skip.end(); ++it)
            if (*it == i) {
                skip.erase(it);
                skipped = true;
                break;
            }
        if (skipped) continue;
        const std::uint32_t bit = (bits[i / 8] >> (i % 8)) & 1u;
        const bool out = (c & 0x80000000u) != 0;
        c = (c << 1) ^ bit;
        if (out) c ^= 0x04C11DB7u;
    }
    crc = c;
}
