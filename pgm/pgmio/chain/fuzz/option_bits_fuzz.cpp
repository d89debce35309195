// The option bits a parallel flash loader keeps in the flash, read back from
// a device: the input is the flash contents, its first four bytes (little
// endian) the option address and its fifth byte the way it is checked.
#include <cstring>
#include <memory>

#include "pgm_fuzz_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 5 || size > (1u << 20)) return 0;
    uint32_t address = 0;
    for (unsigned i = 0; i < 4; ++i) address |= uint32_t(data[i]) << (8 * i);
    const uint8_t how = data[4];

    PGM_CHAIN_ELEMENT element(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
    element.set_bitfield(new PGMIO_BITFIELD("Programmer", 512));
    auto* flash = new PGMIO_SEC_BITFIELD(uint64_t(size) * 8, false);
    std::memcpy(flash->get_base_address(), data, size);
    flash->set_device_name("CFI_8MB");
    element.get_bitfield()->set_sec_bitfield(flash);
    if (how & 1) {
        element.set_has_npfl_child(true);
        element.set_pgme_nrb_start_addr(0x2000);
        element.set_pgme_nrb_end_addr(0x3FFF);
    }
    if (how & 2) address %= uint32_t(size);
    if (element.set_child_option_address(0, address, (how & 4) != 0, 0) > 1) return 0;
    if (!element.has_child_option_address(0)) return 0;
    element.merge_cfi_bitfield();
    for (uint32_t child = 0; child < element.get_n_children(PGMIO_ALL_BLOCKS); ++child) {
        (void)element.get_child_user_display_name(child);
        (void)element.get_child_qword_bitstream_size(child, PGMIO_ALL_BLOCKS);
        (void)element.is_child_locked(child);
    }
    return 0;
}
