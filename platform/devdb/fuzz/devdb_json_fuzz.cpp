// The device database file devdb.json: loaded in place of the shipped one,
// then asked about every family, device and part it holds.
#include "devdb_devices.h"
#include "pgm_fuzz_support.h"

#include <vector>

// Hands the input to the support code as devdb.json and resets the database so that the next query
// parses it, then runs the queries and discards their results. The closing reset keeps the parsed
// data from reaching the next run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("devdb.json", data, size);
    devdb_reset();
    // 0 and 74 lie just outside the codes 1 to 73 that loading accepts.
    for (int f = 0; f <= 74; ++f) {
        const auto family = static_cast<DEV_FAMILY_ENUM>(f);
        (void)DEV_FAMILY_MANAGER::is_valid(family);
        (void)DEV_FAMILY_MANAGER::test_trait_of(family, f % 8);
    }
    const int n_parts = DEV_PART_MANAGER::get_part_count();
    // Includes 0, the generic part without a record, and stops after 4095 however many parts were
    // loaded.
    for (int p = 0; p <= n_parts && p < 4096; ++p) {
        const auto part = static_cast<DEV_PART_ENUM>(p);
        const DEV_DEVICE_ENUM device = DEV_PART_MANAGER::get_device_of(part);
        (void)DEV_DEVICE_MANAGER::get_family_of(device);
        (void)DEV_PART_MANAGER::get_package_of(part);
        (void)DEV_PART_MANAGER::get_pin_count_of(part);
        (void)DEV_PART_MANAGER::get_marketing_speed_of(part);
        (void)DEV_PART_MANAGER::get_package_name_of(part);
        (void)DEV_PART_MANAGER::get_pgm_name_of(part);
        (void)DEV_PART_MANAGER::test_part_trait_of(part, p % 17);
    }
    std::vector<DEV_PART_ENUM> parts;
    (void)DEV_PART_MANAGER::filter_part_list(parts, "ANY");
    devdb_reset();
    return 0;
}
