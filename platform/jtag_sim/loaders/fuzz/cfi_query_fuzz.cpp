// The query file of a simulated CFI part: a file it takes gives a part
// that answers its query, programs, erases every region's first block and
// reads back within its size.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_pfl.h"

#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > 16384) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    SIM_CFI_IMAGE image;
    std::string why;
    if (!sim_cfi_image_parse(in, "fuzz", image, why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    SIM_CFI_FLASH flash(image);
    if (flash.size() < (1u << 20) || flash.size() > (2ull << 29)) std::abort();
    flash.write(0x55, 0x98);
    for (std::uint64_t a = 0; a < 0x90; ++a) flash.read(a);
    flash.write(0, 0xFF);
    flash.write(0, 0xF0);
    for (std::uint64_t a = 0; a < flash.size(); a += flash.size() / 16) {
        const std::uint64_t word = a / (image.width / 8);
        flash.write(word, 0x40), flash.write(word, 0x1234);  // command set 1
        flash.write(word, 0x20), flash.write(word, 0xD0);
        flash.read(word);
    }
    if (flash.pages_held() > 16) std::abort();
    return 0;
}
