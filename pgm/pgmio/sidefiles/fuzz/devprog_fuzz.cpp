// The device-programming description reader: any text is read or refused
// with a reader error, and a description read can be dumped.
#include <sstream>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_devprog_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        PGMIO_IPOF2_DEVPROG* d = pgmio_devprog_parse(in);
        if (d->get_section_count() > 5) __builtin_trap();
        std::ostringstream out;
        out << *d;
        delete d;
    } catch (const json::Exception&) {}
    return 0;
}
