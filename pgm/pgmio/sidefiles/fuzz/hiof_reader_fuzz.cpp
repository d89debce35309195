// The HPS I/O configuration file reader. Input: the file. The stored check
// value is set to match (a file with a wrong one is refused first).
#include <cstdint>
#include <vector>

#include "core_fileio.h"
#include "pgm_fuzz_support.h"
#include "pgmio_hps_iocsr_export.h"

namespace {

// The complement of the CRC-16/X-25 of the bytes before the last two.
void fix_check_value(PGM_FUZZ::Bytes& file)
{
    if (file.size() < 2) return;
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i + 2 < file.size(); ++i) {
        crc ^= file[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0x8408) : std::uint16_t(crc >> 1);
    }
    crc = std::uint16_t(~crc);
    file[file.size() - 2] = std::uint8_t(crc);
    file[file.size() - 1] = std::uint8_t(crc >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::Bytes file(data, data + size);
    fix_check_value(file);
    const std::string path = PGM_FUZZ::write_input(file.data(), file.size(), "input.hiof");
    std::vector<HPS_IOCSR_INFO*> list;
    std::vector<HPS_IOCSR_INFO*>* pointer = &list;
    PGMIO_HPS_IOCSR_WRITER reader;
    const bool ok = reader.read_file(FIO_PATH(path), &pointer, nullptr, nullptr);
    for (const HPS_IOCSR_INFO* info : list) {
        // Every record kept holds its data bytes inside its byte size.
        if (info->data_bytes() > info->total_byte || (info->data_bytes() > 0 && info->data == nullptr))
            __builtin_trap();
        delete info;
    }
    (void)ok;
    return 0;
}
