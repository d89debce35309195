// The I/O pin state reader: the input applied as a pin state file to the
// boundary-scan register of a device that has one.
#include "pgm_fuzz_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_ips_export.h"
#include "pgmio_ips_fuzz_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const DIZ_IVOICE* const device = PGM_FUZZ::ips_device();
    if (!device) return 0;
    const std::string path = PGM_FUZZ::write_input(data, size, "input.ips");
    PGM_CHAIN_ELEMENT element(device);
    (void)pgmio_read_ips_file(&element, FIO_PATH(path));
    return 0;
}
