// The programming-file dispatcher and its header prechecks, as every input
// file of the programs passes them: the first byte picks the file's name
// (the extension chooses the reader; bit 7 sets the packet container's check
// value to match; bit 4 makes a byte-code name a key programming file's),
// the rest is the file. A refused file hands nothing out.
#include <memory>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pof_fuzz_devices.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 1) return 0;
    static const char* const names[] = {"in.sof", "in.pof", "in.jic",  "in.msf",  "in.pmsf", "in.psm",
                                        "in.wbf", "in.wbftxt", "in.jbc", "in.jam", "in.rbf", "in.bin",
                                        "in.fbin", "in.sof.gz", "in.SOF", "in.ttf"};
    std::string name = names[data[0] % (sizeof names / sizeof names[0])];
    if ((data[0] & 0x10) && name == "in.jbc") name = "in.ekp";  // a key programming file
    PGM_FUZZ::Bytes file(data + 1, data + size);
    if (data[0] & 0x80) PGM_FUZZ::fix_check_value(file);
    const std::string path = PGM_FUZZ::write_input(file.data(), file.size(), name);
    const FIO_PATH fio(path);
    (void)pgmio_classify_input(fio);

    PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    PGMIO_SENSITIVITY_MAP* map = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    std::string device_name;
    int64_t file_time = 0;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(fio, &file_time, &image, &device, FIO_PATH(), &device_name,
                                                        &map, (data[0] & 0x40) != 0, &pr, false, &region);
    if (!ok && (image || map || pr || region)) __builtin_trap();
    if (ok && !image) __builtin_trap();  // an accepted file gives an image
    delete image;
    delete map;
    delete pr;
    delete region;

    // The prechecks on their own, as the programs call them before reading.
    const DIZ_IVOICE* checked = nullptr;
    std::string checked_name;
    if (PGMIO_POFIO_UTIL_EXPORT::precheck_pof(fio, &checked, &checked_name, true, (data[0] & 0x20) != 0) &&
        checked == nullptr)
        __builtin_trap();
    checked = nullptr;
    if (PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(fio, &checked, &checked_name, data[0] & 1) && checked == nullptr)
        __builtin_trap();
    return 0;
}
