// The fault-injection file entry: picks the family contents of the job's
// single device, builds them and writes the file beside the raw binary file.
#include <memory>

#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_bitsgen.h"

namespace {

constexpr const char* SOURCE_FIF_INTERFACE = "pgm/pgmio/pgmio_fif_interface";

// Why the device's file cannot be made (empty when it can): the checks a
// user can run into are messages here, so that the contents' own checks
// stay guards of the contract.
// Whether the frame-bits generator knows the device's CRAM block.
bool generator_has_cram_block(const DIZ_IVOICE* device)
{
    FBGEN_IGEN_FACTORY* factory = fbgen_get_factory();
    if (factory == nullptr) return false;
    std::unique_ptr<FBGEN_IGEN> gen(factory->create_generator());
    if (!gen) return false;
    gen->set_family_control_file(device->get_family_pcf());
    gen->set_device_control_file(device->get_pcf());
    return gen->initialise(1, 0, 1, nullptr, 73) == FBGEN_NO_ERROR && gen->find_block("CRAM", 0) != nullptr;
}

// Whether the device's first programming record has frame constants.
bool has_frame_constants(const DIZ_IVOICE* device)
{
    if (device->get_pcf_info() == nullptr) return false;
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    return list != nullptr && !list->empty() && list->front() != nullptr && list->front()->get_f2p_constants() != nullptr;
}

std::string refusal(PGM_CHAIN_ELEMENT* element, const DIZ_IVOICE* device, int family)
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
    // What the PR generator and the frame walk need of the device: user
    // data that lacks it is refused here rather than stopping the process.
    if (family == 50) {
        if (element->get_bitfield() == nullptr || element->get_pr_read_count() == 0 ||
            element->get_pr_write_count() == 0)
            return "The PR read and write counts of " + device->get_name() + " are not known.";
        if (!generator_has_cram_block(device))
            return "The frame-bits generator has no CRAM block for " + device->get_name() + ".";
    } else if (frame_based && (element->get_bitfield() == nullptr || !has_frame_constants(device))) {
        return "The programming data of " + device->get_name() + " has no frame constants.";
    }
    return std::string();
}

}  // namespace

bool PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH& path, PGMIO_BV_LIST list, PGMIO_CCF* ccf, uint32_t rbf_crc)
{
    PGMIO_CHECK(SOURCE_FIF_INTERFACE, ccf != nullptr, "ccf_options != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_FIF_INTERFACE, chain.size() == 1, "chain.size() == 1");
    const DIZ_IVOICE* device = chain.front()->get_device();
    const int family = device != nullptr ? static_cast<int>(device->get_user_family_type()) : -1;
    FIO_PATH fif(path);
    if (fif.extension().find("fif") == std::string::npos) fif.extension("fif");
    // A device the file cannot be made for is refused with a message and a
    // false result instead of stopping the process.
    const std::string reason = refusal(chain.front(), device, family);
    if (!reason.empty()) {
        pgmio_post(pgmio_msg_fail_to_create_file("fault injection", fif.fullpath(), reason));
        return false;
    }
    std::unique_ptr<PGMIO_FIF_CONTENTS> contents;
    if (family == 48) contents = std::make_unique<PGMIO_FIF_CONTENTS_14NM>(path, list, ccf, rbf_crc, 2);
    else if (family == 50) contents = std::make_unique<PGMIO_FIF_CONTENTS_20NM>(path, list, ccf, rbf_crc, 1);
    else contents = std::make_unique<PGMIO_FIF_CONTENTS_28NM>(path, list, ccf, rbf_crc, 1);
    // Mended: contents that cannot be built (a message is posted) write no
    // file; the result tells whether the file was written.
    if (!contents->build()) return false;
    return pgmio_fif_write_contents(contents.get());
}
