// Raw binary files identified into a chain element: the input as a ".rbf"
// file of any content.
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_fbgen_proxy_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "input.rbf");
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_path(FIO_PATH(path));
    if (pgmio_identify_rbf_device(&element)) {
        // A filled element holds the file itself as its image and list 0.
        const PGM_CHAIN_ELEMENT::BV_LIST* list = element.get_bv_list(0);
        if (list == nullptr || list->empty() || element.get_bitfield() == nullptr ||
            element.get_bitfield()->get_qword_bit_size() != uint64_t(size) * 8)
            __builtin_trap();
    }
    return 0;
}
