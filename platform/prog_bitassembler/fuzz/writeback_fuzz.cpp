// Writeback files (a packet container of kind "WBF", or a text naming its
// device), as the programs read them: the device name, the assembler's
// reader and the writeback bitstream built from the file. The first byte
// picks the kind (bit 0: text), the rest is the file.
#include "pgm_fuzz_support.h"
#include "prog_bitassembler.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 1) return 0;
    const std::string path = PGM_FUZZ::write_input(data + 1, size - 1, (data[0] & 1) ? "design.wbftxt" : "design.wbf");
    const std::string device = BITASM_MGR::read_asic_writeback_device(path);
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> full, periphery;
    std::vector<BITASM_MSG> messages;
    void* reader =
        BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, full, periphery, messages, nullptr);
    if ((reader == nullptr) == info.basic_info.support_bitasm) std::abort();
    // A file the reader takes names a device.
    if (reader != nullptr && device.empty()) std::abort();
    BITASM_MGR::delete_sof_reader_ptr(reader);
    (void)BITASM_MGR::create_special_bitstream("", "", "", "", 0, 0, "asic_writeback", messages,
                                               "BITASM_XML_DESIGN_FILE=" + path, {}, {});
    if (BITASM_MGR::open_reader_count() != 0) std::abort();
    return 0;
}
