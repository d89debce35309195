// SVF text through the chain debugger's parse thread into its command
// buffer: no crash, nothing written past the buffer (its blocks are heap
// arrays the sanitizer watches), every released byte a whole record, and an
// accepted file closed by an end record that counts the records and bytes
// written.
#include "pgm_fuzz_support.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "pgmtq_run_driver.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_svf_parsing.h"

namespace {

std::uint32_t u32_at(const PGMTQ_SVF_BUFFER& b, std::uint32_t at)
{
    return std::uint32_t(b.at(at)) << 24 | std::uint32_t(b.at(at + 1)) << 16 | std::uint32_t(b.at(at + 2)) << 8 |
           b.at(at + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > 65536) return 0;
    const FIO_PATH path(PGM_FUZZ::write_input(data, size, "input.svf"));
    std::uint64_t bytes = 0;
    const std::uint32_t lines = PGMTQ_RUN_DRIVER::count_file_lines(path, &bytes);
    // The run's size, or a few bytes when the run would refuse the file:
    // the parser must cope with a buffer that is too small either way.
    const std::uint32_t assembly = lines != 0 ? std::uint32_t(bytes + lines) : std::uint32_t(size % 16 + 1);
    PGMTQ_SVF_BUFFER buffer(assembly);
    PGMTQ_SVF_PARSING parser;
    parser.m_path = path;
    parser.m_assembly = &buffer;
    parser.m_semaphore = &buffer.semaphore();
    parser.m_line_count = lines;
    parser.m_assembly_size = assembly;
    const bool ok = parser.parse();
    const std::uint32_t released = parser.released_bytes();
    if (buffer.semaphore().available() != int(released) || released != buffer.write_position()) std::abort();

    // Walk the records.
    std::uint32_t at = 0, records = 0;
    bool ended = false;
    while (at < released) {
        if (ended) std::abort();  // nothing after the end record
        const std::uint8_t code = buffer.at(at);
        switch (code & 0xF0) {
            case 0x10: {
                const std::uint8_t flags = buffer.at(at + 1);
                if (!(flags & 0x02)) std::abort();  // written only with a TCK count
                at += 6 + ((flags & 0x01) ? 1 : 0) + ((flags & 0x20) ? 1 : 0);
                break;
            }
            case 0x20:
            case 0x30:
            case 0x80:
            case 0x90:
            case 0xA0:
            case 0xB0: {
                const std::uint32_t length = u32_at(buffer, at + 1);
                if (length == 0 && (code & 0xF0) <= 0x30) std::abort();
                const int fields = (code & 1) + ((code >> 1) & 1) + ((code >> 2) & 1);
                at += 5 + (length != 0 ? std::uint32_t(fields) * ((length + 7) / 8) : 0);
                break;
            }
            case 0x40: {
                const std::uint8_t n = buffer.at(at + 1);
                if (n == 0) std::abort();
                for (std::uint8_t i = 0; i < n; ++i)
                    if (buffer.at(at + 2 + i) > 15) std::abort();
                at += 2 + n;
                break;
            }
            case 0x50:
            case 0x60:
                at += 2;
                break;
            case 0x70:
                at += 5;
                break;
            case 0xF0:
                if (u32_at(buffer, at + 1) != PGMTQ_SVF_END_MARKER) std::abort();
                if (u32_at(buffer, at + 5) != records + 1) std::abort();
                if (u32_at(buffer, at + 9) != at + PGMTQ_SVF_END_RECORD_SIZE) std::abort();
                at += PGMTQ_SVF_END_RECORD_SIZE;
                ended = true;
                break;
            default:
                std::abort();
        }
        ++records;
    }
    if (at != released || ended != ok) std::abort();
    if (ok && parser.total_command() != records) std::abort();
    return 0;
}
