// The assembler's design reader on arbitrary bytes: a file opened as an
// SRAM object file, then built as one phase and as a writeback bitstream.
#include "pgm_fuzz_support.h"
#include "prog_bitassembler.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "design.sof");
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> full, periphery;
    std::vector<BITASM_MSG> messages;
    void* reader =
        BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, full, periphery, messages, nullptr);
    if ((reader == nullptr) == info.basic_info.support_bitasm) std::abort();
    const std::vector<BITASM_DATA> phase = BITASM_MGR::create_bitstream(
        info.basic_info.device_name, "", "", path, "", false, 0, 0, "FULL", nullptr, reader, 0, messages);
    if (reader != nullptr && phase.size() != 3) std::abort();
    BITASM_MGR::delete_sof_reader_ptr(reader);
    (void)BITASM_MGR::create_special_bitstream("", "", "", "", 0, 0, "asic_writeback", messages,
                                               "BITASM_XML_DESIGN_FILE=" + path, {}, {});
    if (BITASM_MGR::open_reader_count() != 0) std::abort();
    return 0;
}
