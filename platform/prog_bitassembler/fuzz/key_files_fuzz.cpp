// The key-file readers on arbitrary bytes: root-key (.bky) and
// encryption-key (.bek) files, the sub-device id of a raw image and the
// block of a provisioning bitstream.
#include "pgm_fuzz_support.h"
#include "prog_bitassembler.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "key.bin");
    std::vector<uint8_t> out;
    BITASM_MGR::get_bky_fuse_info(path, out);
    if (out.size() > 4096) std::abort();
    BITASM_MGR::get_bek_fuse_info(path, "pass phrase", out);
    if (out.size() > 64) std::abort();
    (void)BITASM_MGR::get_dminfo_subdevice_id(data, size);
    BITASM_DPB_CONTENT dpb;
    if (BITASM_MGR::read_dpb_block(data, size, dpb) && dpb.settings.size() > size) std::abort();
    return 0;
}
