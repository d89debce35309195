// Signing-key files and encryption-tool output read back from disk: the
// input is the file's content, read as a signing-key file (its CRC) and as
// an encrypted bitstream (one vector).
#include <memory>

#include "core_fileio.h"
#include "pgm_fuzz_support.h"
#include "pgmio_f2p_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > (1u << 20)) return 0;
    const std::string path = PGM_FUZZ::write_input(data, size, "input.bky");
    (void)PGMIO_F2P::calculate_bky_crc(FIO_PATH(path));
    std::unique_ptr<PGMIO_BIT_VECTOR> bv(PGMIO_F2P::create_bv_from_file(path));
    if (bv && bv->get_byte_size() != size) __builtin_trap();
    return 0;
}
