// The decompressor of the advanced dynamic compression over any stream: the
// first input byte picks the mode and the header check, the rest is the
// stream. A stream that decodes must come back unchanged through the
// compressor and the decompressor.
#include <cstdlib>
#include <cstring>

#include "pgm_fuzz_support.h"
#include "pgmio_f2p_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    // Up to 2048 output bytes per two input bytes: a few KiB of input keep
    // the expansion within memory.
    if (size < 1 || size > 8192) return 0;
    const bool four = (data[0] & 1) != 0;
    const bool check_header = (data[0] & 2) == 0;
    PGMIO_ADV_DYNAMIC_CMP codec(data + 1, static_cast<uint32_t>(size - 1), four);
    codec.set_check_dcmp_header(check_header);
    if (!codec.decompress_data() || codec.get_output_data_size() == 0) return 0;

    const PGM_FUZZ::Bytes plain(codec.get_output_data(), codec.get_output_data() + codec.get_output_data_size());
    PGMIO_ADV_DYNAMIC_CMP again(plain.data(), static_cast<uint32_t>(plain.size()), four);
    if (!again.compress_data()) std::abort();
    const PGM_FUZZ::Bytes packed(again.get_output_data(), again.get_output_data() + again.get_output_data_size());
    PGMIO_ADV_DYNAMIC_CMP back(packed.data(), static_cast<uint32_t>(packed.size()), four);
    if (!back.decompress_data() || back.get_output_data_size() != plain.size() ||
        std::memcmp(back.get_output_data(), plain.data(), plain.size()) != 0)
        std::abort();
    return 0;
}
