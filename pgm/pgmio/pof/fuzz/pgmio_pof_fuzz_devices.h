// The devices and file kinds the POF-family target reads for, and the check
// value of a packet file; shared by the target and its seeds.
#pragma once

#include "pgm_fuzz_support.h"
#include "pgm_packet_builder.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

#include <string>
#include <vector>

namespace PGM_FUZZ {

struct POF_CHOICE {
    const DIZ_IVOICE* device;
    std::string kind;
    const PGMIO_PCF_FILE_INFO* record;
};

// Every device with programming records, with every kind whose record it has.
inline const std::vector<POF_CHOICE>& pof_choices()
{
    static const std::vector<POF_CHOICE> choices = [] {
        std::vector<POF_CHOICE> out;
        for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
            if (!d || !d->get_pcf_info() || d->get_pcf().empty()) continue;
            std::string pcf = d->get_pcf();
            for (char& c : pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(pcf)) continue;
            const PGMIO_PCF_FILE_INFO_LIST* list = d->get_pcf_info()->get_pcf_file_info(pcf);
            if (!list) continue;
            for (const char* kind : {"pof", "sof", "jic", "msf", "pmsf", "psm"}) {
                const size_t index = pgmio_pof_select_pcf_tree(uint32_t(d->get_user_family_type()), kind);
                if (index < list->size() && (*list)[index]) out.push_back(POF_CHOICE{d, kind, (*list)[index]});
            }
        }
        return out;
    }();
    return choices;
}

// Sets the last two bytes (the terminator's value) to the check value of
// everything before them.
inline void fix_check_value(Bytes& file)
{
    if (file.size() < 2) return;
    const uint16_t crc = PGM_TEST::crc16_x25(file.data(), file.size() - 2);
    file[file.size() - 2] = static_cast<uint8_t>(crc);
    file[file.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace PGM_FUZZ
