// The output kinds a device supports, by its user family.
#include "pgmio_supported_file_export.h"

#include <memory>

#include "core_messages.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"

namespace {

// Works out which output kinds a device can be given and which of them were asked for, as bit
// masks in which kind number k is bit k. The constructor first gathers the requested kinds from
// the options, then keeps in supported_mask those that allowed_kinds grants the device's user
// family. pgmio_check_output_kind reads both masks of such a record later, so it can tell a kind
// nobody asked for from one the device refuses.
constexpr std::uint32_t bit(std::uint32_t kind)
{
    return 1u << kind;
}

constexpr std::uint32_t CFG_VECTORS = bit(PGMIO_OUTPUT_CFG_JAM) | bit(PGMIO_OUTPUT_CFG_JBC) | bit(PGMIO_OUTPUT_CFG_SVF);
constexpr std::uint32_t PLD_VECTORS = bit(PGMIO_OUTPUT_JAM) | bit(PGMIO_OUTPUT_JBC) | bit(PGMIO_OUTPUT_SVF) |
                                      bit(PGMIO_OUTPUT_ISC) | bit(PGMIO_OUTPUT_PLD_POF);
constexpr std::uint32_t FPGA_OUTPUTS = bit(PGMIO_OUTPUT_JAM) | bit(PGMIO_OUTPUT_JBC) | bit(PGMIO_OUTPUT_HEX) |
                                       bit(PGMIO_OUTPUT_RBF) | bit(PGMIO_OUTPUT_DAT) | bit(PGMIO_OUTPUT_TTF) |
                                       bit(PGMIO_OUTPUT_POF) | bit(PGMIO_OUTPUT_SOF) | bit(PGMIO_OUTPUT_SVF);

// Configuration PROMs whose die takes HEX programming files.
constexpr int HEXPOF_PROM_DIE = 982;

// A user family without a case of its own gets FPGA_OUTPUTS, so a new non-FPGA family needs a case
// here.
std::uint32_t allowed_kinds(const DIZ_IVOICE& device)
{
    switch (int(device.get_user_family_type())) {
        case 10:
        case 25:
            return bit(PGMIO_OUTPUT_POF);
        case 26:
            return CFG_VECTORS | bit(PGMIO_OUTPUT_POF);
        case 35:
            return bit(PGMIO_OUTPUT_HEX) | bit(PGMIO_OUTPUT_RBF) | bit(PGMIO_OUTPUT_TTF) | bit(PGMIO_OUTPUT_SOF) |
                   bit(PGMIO_OUTPUT_POF);
        case 40:
            return CFG_VECTORS | bit(PGMIO_OUTPUT_POF) | bit(PGMIO_OUTPUT_HEXPOF);
        case 41:
        case 42:
        case 43:
        case 44:
        case 45:
        case 47:
        case 68:
            return PLD_VECTORS;
        // In this family HEXPOF depends on the die, while family 40 has it for every die.
        case 69:
            return CFG_VECTORS | bit(PGMIO_OUTPUT_POF) |
                   (int(device.get_die_type()) == HEXPOF_PROM_DIE ? bit(PGMIO_OUTPUT_HEXPOF) : 0u);
        default:
            return FPGA_OUTPUTS;
    }
}

}  // namespace

PGMIO_SUPPORTED_FILE::PGMIO_SUPPORTED_FILE(const DIZ_IVOICE* device, const PGMIO_FILE_OPTIONS* options)
{
    if (options != nullptr) {
// The list file expands to one test per output kind, each calling the option getter of that kind.
#define PGMIO_OUTPUT_KIND(number, name, option) \
    if (options->option()) requested_mask |= bit(number);
#include "pgmio_output_kinds.def"
#undef PGMIO_OUTPUT_KIND
    }
    if (device != nullptr) {
        supported_mask = requested_mask & allowed_kinds(*device);
        device_name = device->get_name();
    }
}

bool pgmio_check_output_kind(const PGMIO_SUPPORTED_FILE& record, std::uint32_t kind, const std::string& kind_text)
{
    // This must come before bit(kind): shifting a 32-bit value by 32 or more is undefined.
    if (kind >= 32) return false;
    if ((record.supported_mask & bit(kind)) != 0) return true;
    // Only a kind that was requested and refused is warned about; an unrequested one fails
    // silently.
    if ((record.requested_mask & bit(kind)) != 0) {
        std::unique_ptr<MSG_W> warning(pgmio_msg_illegal_file_type_requested(record.device_name, kind_text));
        if (warning) warning->post();
    }
    return false;
}
