// The PR interface's readers of MSF, PMSF and SOF files. Input: one byte
// that picks the operation (and which argument the input is), then the
// file; the other arguments are well-formed KVV86 files. The terminator's
// check value is set to match. A refused input leaves no output behind.
#include "pgm_fuzz_support.h"
#include "pgmio_pr_fuzz_files.h"
#include "pgmio_pr_interface_export.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    static const bool files = PGM_FUZZ::write_pr_files(PGM_FUZZ::temp_dir());
    if (!files || size < 1) return 0;
    const std::string dir = PGM_FUZZ::temp_dir();
    const uint8_t op = data[0] % 6;
    static const char* const kinds[] = {"msf", "pmsf", "msf", "msf", "sof", "sof"};
    PGM_FUZZ::Bytes file(data + 1, data + size);
    PGM_FUZZ::fix_pr_check_value(file);
    const FIO_PATH input(PGM_FUZZ::write_input(file.data(), file.size(), std::string("input.") + kinds[op]));
    const FIO_PATH sof(dir + "/good.sof"), msf(dir + "/good.msf"), pmsf(dir + "/good.pmsf");
    const FIO_PATH out_msf(dir + "/out.msf"), out_pmsf(dir + "/out.pmsf");
    ::unlink(out_msf.c_str());
    ::unlink(out_pmsf.c_str());
    bool ok = false;
    const FIO_PATH* out = &out_pmsf;
    switch (op) {
        case 0:
            ok = PGMIO_PR_INTERFACE::merge_pr_files(input, msf, out_msf, FIO_MSF_EXT);
            out = &out_msf;
            break;
        case 1:
            ok = PGMIO_PR_INTERFACE::merge_pr_files(pmsf, input, out_pmsf, FIO_PMSF_EXT);
            break;
        case 2:
            ok = PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(input, sof, out_pmsf);
            break;
        case 3:
            ok = PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(input, sof, sof);
            out = nullptr;
            break;
        case 4:
            ok = PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(msf, input, out_pmsf);
            break;
        default:
            ok = PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(msf, sof, input);
            out = nullptr;
            break;
    }
    if (!ok && out != nullptr && ::access(out->c_str(), F_OK) == 0) __builtin_trap();  // refused, yet written
    return 0;
}
