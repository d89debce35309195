// The well-formed KVV86 files of the PR interface target (a SOF, an MSF of
// one region and its PMSF), shared by the target and its seeds.
#pragma once

#include <memory>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"

namespace PGM_FUZZ {

// Writes <folder>/good.sof, good.msf and good.pmsf; false when the device
// or its records are missing.
inline bool write_pr_files(const std::string& folder)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KVV86");
    if (device == nullptr || device->get_pcf_info() == nullptr) return false;
    std::string pcf = device->get_pcf();
    for (char& c : pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pcf);
    if (list == nullptr || list->empty()) return false;
    const PGMIO_PCF_FILE_INFO& record = *list->front();
    PGMIO_BITFIELD image("fuzz", record.get_device_bit_count(true), false, 0, false, 0, false,
                         record.get_n_options_bits());
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = static_cast<uint8_t>(i * 7);
    const unsigned long n = static_cast<unsigned long>(image.get_byte_size());
    PGMIO_PR_MASK mask("region", n, n);
    mask.set_eram_mask_buffer(new PGMIO_MASK_BYTES(n, 0));
    for (unsigned long i = n / 4; i < n / 2; ++i) (*mask.get_mask_buffer_ptr())[i] = 0xFF;
    image.set_prpof_id(0x1234);
    bool ok = true;
    for (const char* kind : {"sof", "msf", "pmsf"}) {
        PGMIO_POFIO writer(device, kind);
        ok = ok && writer.write_pof(FIO_PATH(folder + "/good." + kind), &image, "KVV86", nullptr,
                                    std::string(kind) == "sof" ? nullptr : &mask, nullptr, nullptr, 0, false, false, 0);
    }
    return ok;
}

// Sets the packet container's check value (the last two bytes) to match.
inline void fix_pr_check_value(Bytes& file)
{
    if (file.size() < 2) return;
    const uint16_t check = pgmio_crc16_check_value(file.data(), file.size() - 2);
    file[file.size() - 2] = static_cast<uint8_t>(check);
    file[file.size() - 1] = static_cast<uint8_t>(check >> 8);
}

}  // namespace PGM_FUZZ
