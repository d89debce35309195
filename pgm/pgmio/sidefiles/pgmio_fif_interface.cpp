// The fault-injection file entry: picks the family contents of the job's
// single device, builds them and writes the file beside the raw binary file.
#include <memory>

#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_msg.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"

namespace {

constexpr const char* SOURCE = "pgm/pgmio/pgmio_fif_interface";

// Why the device's file cannot be made (empty when it can): the checks a
// user can run into are messages here, so that the contents' own checks
// stay guards of the contract.
std::string refusal(const DIZ_IVOICE* device, int family)
{
    if (device == nullptr) return "The device family has no fault-injection data.";
    const bool frame_based = family == 8 || family == 9 || family == 19 || family == 61 || family == 50;
    if (!frame_based && family != 48) return "The device family has no fault-injection data.";
    if (!PGMIO_FIF_CONTENTS::is_device_support_fid_ddb(device))
        return "The device " + device->get_name() + " has no fault-injection data (FID).";
    const FIDQ_ASSISTANT probe(device->get_pcf(), nullptr, 0, false, 0);
    const NPCF_FID* fid = probe.get_fid();
    if (fid == nullptr) return "The fault-injection data cannot be read: " + probe.get_error();
    if (family == 48 ? (fid->algo_type != 3 || !fid->type2) : (fid->algo_type > 2 || !fid->type1))
        return "The fault-injection data of " + device->get_name() + " does not fit its family.";
    // The frame-based families describe PR instructions whose bitstreams
    // come from the partial-reconfiguration bitstream generator.
    if (frame_based)
        return "The partial-reconfiguration bitstream generator that the file of this family needs is not part "
               "of this build.";
    return std::string();
}

}  // namespace

bool PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH& path, PGMIO_BV_LIST list, PGMIO_CCF* ccf, uint32_t rbf_crc)
{
    PGMIO_CHECK(SOURCE, ccf != nullptr, "ccf_options != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE, chain.size() == 1, "chain.size() == 1");
    const DIZ_IVOICE* device = chain.front()->get_device();
    const int family = device != nullptr ? static_cast<int>(device->get_user_family_type()) : -1;
    FIO_PATH fif(path);
    if (fif.extension().find("fif") == std::string::npos) fif.extension("fif");
    // A device the file cannot be made for is refused with a message and a
    // false result instead of stopping the process.
    const std::string reason = refusal(device, family);
    if (!reason.empty()) {
        pgmio_post(pgmio_msg_fail_to_create_file("fault injection", fif.fullpath(), reason));
        return false;
    }
    std::unique_ptr<PGMIO_FIF_CONTENTS> contents =
        std::make_unique<PGMIO_FIF_CONTENTS_14NM>(path, list, ccf, rbf_crc, 2);
    contents->build();
    // Mended: the result tells whether the file was written (its failure
    // has posted a message).
    return pgmio_fif_write_contents(contents.get());
}
