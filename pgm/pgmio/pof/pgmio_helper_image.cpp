// The helper image of a conversion.
#include <cstdio>
#include <memory>

#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pof_internal.h"
#include "prog_devices.h"

namespace {
constexpr const char* SOURCE_HELPER_IMAGE = PGMIO_POF_SOURCE;
}

// Builds the helper image for the device named in the conversion and writes it as a raw binary
// file. The bits come from the first element of the device chain, or from a new element built here
// for QSPI and SDMMC. They are signed if the chain element has signing settings, joined into one
// vector and written. True means the file was written.
bool pgmio_create_helper_image(PGMIO_CCF& ccf, int helper_kind)
{
    PGMIO_CHECK(SOURCE_HELPER_IMAGE, !ccf.get_hlpr_device().empty(), "!(*(ccf.get_hlpr_device())).empty()");
    pgmio_debug_print(2, "Creating helper image");
    const DIZ_IVOICE* helper_device = DIZ_IVOICE_INDEX::lookup_device(ccf.get_hlpr_device());
    PGMIO_CHECK(SOURCE_HELPER_IMAGE, helper_device, "helper_device");
    const PGMDEV_DEVICE_INFO* info = helper_device->get_info();
    // A device without helper image support ends the step here, before the chain is read.
    if (info == nullptr || !info->is_on("support_helper_image")) return false;

    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_HELPER_IMAGE, chain.size() > 0, "chain.size() > 0");
    PGM_CHAIN_ELEMENT* e = chain.front();
    PGMIO_CHECK(SOURCE_HELPER_IMAGE, e, "e");

    // Owns the new element until the function returns, since h and the bit vector list taken from
    // it are used down to the join.
    std::unique_ptr<PGM_CHAIN_ELEMENT> own_helper;
    PGM_CHAIN_ELEMENT* h = e;
    if (helper_kind == PGM_HELPER_TYPE_QSPI || helper_kind == PGM_HELPER_TYPE_SDMMC) {
        own_helper = std::make_unique<PGM_CHAIN_ELEMENT>(helper_device);
        h = own_helper.get();
        PGMIO_CHECK(SOURCE_HELPER_IMAGE, h, "helper_element");
        h->set_helper_type(static_cast<PGM_HELPER_TYPE_ENUM>(helper_kind));
        // The new element starts from the device alone, so it takes its firmware source from the
        // chain's first element before it is created.
        h->set_fw_source(e->get_fw_source());
        const bool status = PGM_CHAIN_ELEMENT::create_chain_element(
            h, false, nullptr, false, ccf.get_file_options()->get_mode(), false, false, false);
        PGMIO_CHECK(SOURCE_HELPER_IMAGE, status, "status");
        std::string flash_name;
        ccf.get_file_options()->get_configuration_eprom(flash_name);
        PGMIO_CHECK(SOURCE_HELPER_IMAGE, !flash_name.empty(), "!flash_name.empty()");
        if (!h->setup_child_device(&flash_name, 0, true)) return false;
    }
    PGMIO_CHECK(SOURCE_HELPER_IMAGE,
                h->get_helper_type() >= PGM_HELPER_TYPE_QSPI && h->get_helper_type() <= PGM_HELPER_TYPE_DEBUG,
                "!helper_element->get_helper_type_name().empty()");
    // The type is read from the element, not from helper_kind: a reused chain element brings its
    // own.
    const std::string type_name = PGM_CHAIN_ELEMENT::get_helper_type_name(h->get_helper_type());

    PGM_CHAIN_ELEMENT::BV_LIST* list = h->get_bv_list(0);
    if (list == nullptr || list->empty()) {
        // Nothing was built for the helper: nothing to write.
        pgmio_debug_print(2, "Fail in create_helper_image: no bitstream for %s", helper_device->get_name().c_str());
        return false;
    }

    std::vector<std::string> settings;
    std::string key_file;
    bool remove_key = false;
    // Signing settings come from the chain element e even when the bits belong to a separate
    // helper h.
    if (!e->get_signing_settings(settings, key_file, e->get_path().fullpath(), remove_key, false)) return false;
    bool signed_ok = true;
    if (!settings.empty()) {
        // The element's list is in data order; the runner takes bytes in
        // list order.
        signed_ok = pgmio_run_signing_command(*list, settings, "sign");
    }
    // Runs before signed_ok is tested, so a key file marked for removal also goes when signing
    // failed.
    if (!key_file.empty() && remove_key) std::remove(key_file.c_str());
    if (!signed_ok) return false;

    // Joined in data order (the stitch reads its list from the back).
    PGMIO_BV_LIST reversed(list->rbegin(), list->rend());
    // A list A, B, C is reversed to C, B, A, and reading that from the back joins A, B, C.
    std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(reversed, false));

    FIO_PATH path = ccf.get_hlpr_file();
    if (h->get_helper_type() == PGM_HELPER_TYPE_QSPI || h->get_helper_type() == PGM_HELPER_TYPE_SDMMC)
        path.extension("rbf");
    // Without a CRC value the data are written unchanged. A failed write
    // fails the step (it used to leave the result true with no file).
    if (!pgmio_write_binary_file_with_crc32(path, *joined, ccf.get_file_options()->get_use_gz_compression(), 0, 16))
        return false;
    FIO_PATH written = path;
    // The writer adjusts only its own copy of the path, so the same extension rule is repeated for
    // the message to name the real file: "bin" becomes "rbf".
    if (written.extension().find("rbf") == std::string::npos) written.extension("rbf");
    std::unique_ptr<MSG_I> msg(pgmio_msg_helper_rbf_file_created(type_name, written.fullpath()));
    if (msg) msg->post();
    return true;
}
