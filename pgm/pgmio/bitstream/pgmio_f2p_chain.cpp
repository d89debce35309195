// Chain concatenation: the bitstreams of the elements of one configuration
// chain joined into one list (in reverse bitstream order), with the
// chain-wide compression switches, post-chain padding, the CONF_DONE rule
// and the encryption-setting checks of assembler devices.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../chain/pgmio_chain_internal.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Joins the bitstreams of a chain's elements into one list, walking from the last element to the
// first and appending each one's frames back to front, so that the back of the list goes out
// first. An element's own list is rebuilt or kept; its frames are then copied, shared or handed
// over unchanged, or a local copy is compressed and after that encrypted. Padding of the last
// element is appended before its frames, and the device counts are patched once the first element
// is in. The two single-vector overloads run the list version and stitch its result, and a last
// method compares plain with compressed sizes.
const char* const SOURCE_F2P_CHAIN = "pgm/pgmio/pgmio_f2p";

// Whether the compressor can take the device's data (what compress_bitstream
// asserts): the records allow compression, the information record gives the
// end padding and, in the frame-generator flow, the window's block types, in
// the plain flow a family whose leading frames the compressor knows.
bool compression_admitted(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element->get_device();
    const PGMDEV_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
    // An end padding of zero counts as a device without compression data, so it is refused here
    // before the compressor sees it.
    if (info == nullptr || info->cmp_end_padding_alignement == 0 || !element->bitstream_compression_allowed())
        return false;
    if (device->get_fbgen_flow()) {
        // The accepted range is half open: types 2 and 95 pass, 0, 1 and 96 do not. Both ends of
        // the window must pass.
        auto block = [](uint32_t type) { return type >= 2 && type < 96; };
        return block(info->cmp_fbgen_start_block) && block(info->cmp_fbgen_end_block);
    }
    // The compressor's family tests take the user family type, whereas the chain rules below
    // compare the value of get_family_type.
    const int family = static_cast<int>(device->get_user_family_type());
    return pgmio_bs_compress_option_head(family) || pgmio_bs_compress_cbi_head(family);
}

// Family codes of the device database that the chain rules name.
enum : int {
    // These values are compared with the device's family after a cast to int, so they must stay
    // equal to the database's numbers. aes_mode_of and encrypt_element also use bare numbers, such
    // as 6, 59 and 60, which have to change along with them.
    FAM_TEMBRIVAL = 6,
    FAM_DORVEN = 11,
    FAM_VELDRIN10GX = 15,
    FAM_VELDRINII = 17,
    FAM_KRD1 = 25,
    FAM_KRD2 = 26,
    FAM_ORVIX_CFI = 40,
    FAM_BRAMOLDEN = 50,
    FAM_KORVATHIIGX = 59,
    FAM_KORVATHIIGXLITE = 60,
    FAM_GLIMSEN = 67,
    FAM_PLUVEN = 71
};

// Gives -1 for an element without a device. No family list contains -1, so such an element simply
// matches none of the family rules.
int family_of(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element->get_device();
    return device ? static_cast<int>(device->get_family_type()) : -1;
}

// The result may be null, with or without a device, so callers test it before reading a flag.
const PGMDEV_DEVICE_INFO* info_of(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element->get_device();
    return device ? device->get_info() : nullptr;
}

bool in(int value, std::initializer_list<int> list)
{
    for (int v : list)
        if (v == value) return true;
    return false;
}

// The SOF option of the bitstream assembler by name; the assembler's option
// map is not kept by this build's elements, so every option reads false.
bool sof_option(const PGM_CHAIN_ELEMENT* /*element*/, const char* /*name*/)
{
    return false;
}

// Frees the vectors as well as the list entries. The list must therefore own every vector in it;
// borrowed ones have to be taken out first, as the failure path of the chain method does. Clearing
// afterwards makes a second call harmless.
void delete_all(PGMIO_BV_LIST& list)
{
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

// Makes a vector of n_bits equal bits that the caller owns, normally by pushing it into a list.
// The length is in bits, so byte counts are multiplied by 8 before the call.
PGMIO_BIT_VECTOR* filled(uint32_t n_bits, bool ones, PGMIO_BIT_VECTOR_TYPE type, bool advanced)
{
    auto* v = new PGMIO_BIT_VECTOR(n_bits, ones, type);
    v->set_advanced_family(advanced);
    return v;
}

// Both postamble lengths are in bits: 8 is one byte and 208 is 26 bytes.
constexpr uint32_t AS_POSTAMBLE_BITS = 8;
constexpr uint32_t CMP_ENC_POSTAMBLE_BITS = 208;
constexpr uint32_t NPCF_BLOCK_CMP_ENC_POSTAMBLE = 39;

// The AES mode of the in-process engine by family; 0 for the families of
// the outside tool or of the encryption script (they take no mode).
int aes_mode_of(int family)
{
    // The returned number is cast to PGMIO_AES_MODE, so it must match that enumeration. Mode 3
    // also selects the special ways of getting the IV in encrypt_element.
    if (in(family, {6, 7, 54, 59, 60, 65, 66})) return 1;
    if (in(family, {8, 9, 19, 61})) return 3;
    if (family == 64) return 2;
    if (family == 72) return 4;
    return 0;
}

// Encrypts the element's local list (bitstream order) by its family's
// engine; false after a message when the element cannot be encrypted.
bool encrypt_element(PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST& local,
                     const std::vector<PGM_CHAIN_ELEMENT*>& chain, PGMIO_CCF* ccf)
{
    const DIZ_IVOICE* device = element->get_device();
    const int family = family_of(element);
    const PGMDEV_DEVICE_INFO* info = info_of(element);
    // These two families leave for the external tool before the mode lookup, which would give 0
    // for them and end in the internal error below.
    if (in(family, {FAM_VELDRIN10GX, FAM_BRAMOLDEN})) {
        element->set_external_encryption(true);
        // Mended: a failing tool fails the element (its bitstream would
        // otherwise go out unencrypted).
        return builder.encrypt_with_external_tool("bkcrypt", element, local, 0, ccf);
    }
    const int mode = aes_mode_of(family);
    // Families 23, 28 and 48 have no mode yet are legal: they go to the script when the device has
    // a secure device manager and otherwise fail with a message. Any other family without a mode
    // is a broken invariant.
    if (mode == 0 && !in(family, {23, 28, 48}))
        pgmio_internal_error("Unknown family for Design Security", SOURCE_F2P_CHAIN, __LINE__);
    // This test comes before the mode is used, so a device with a secure device manager goes to
    // the script even if its family has a mode.
    if (info != nullptr && info->use_sdm) {
        element->set_external_encryption(true);
        return PGMIO_F2P::encrypt_with_python_script("korvath10_encrypt.py", element, local);
    }
    if (mode == 0) {
        pgmio_post(pgmio_msg_bitstream_encryption_failed(element->get_user_display_name()));
        return false;
    }
    const uint8_t* iv = nullptr;
    // Mode 3 needs its IV prepared in one of three ways, except for a lone element with CvP over
    // PCIe, which takes the plain IV like the other modes. In a chain of two elements the
    // exception does not apply.
    if (mode == 3 && !(element->get_cvp_pcie_enabled_flag() && chain.size() == 1)) {
        // An imported IV takes precedence over both the generator flow and the option frame.
        if (element->import_iv()) {
            msg_local_vdebug(PGMIO_MODULE, 2, "Read swizzled IV for PR encryption");
            iv = builder.get_iv_for_pr(element);
        } else if (device != nullptr && device->get_fbgen_flow()) {
            // Mended: the generator flow has no option frame to weave (its option-bits block carries the IV itself).
            iv = builder.get_iv(element, nullptr);
        } else {
            // The list is in bitstream order here, so front() is the first frame. It is filled as
            // the option frame before get_iv reads it; swapping the two calls would derive the IV
            // from the frame's earlier contents.
            PGMIO_CHECK(SOURCE_F2P_CHAIN, !local.empty(), "!bit_vector_list.empty()");
            builder.make_option_frame(local.front(), element, 0xFFFFFFFFu, false, false, false, true);
            iv = builder.get_iv(element, local.front());
        }
    } else {
        iv = builder.get_iv(element, nullptr);
    }
    const uint8_t* key = element->get_key(PGM_AES_KEY_1);
    // A missing key or IV fails the element with a message, so the cipher never runs with a null
    // pointer.
    if (key == nullptr || iv == nullptr) {
        pgmio_post(pgmio_msg_bitstream_encryption_failed(element->get_user_display_name()));
        return false;
    }
    // The cipher works on the list in place, and the list's state afterwards is the only sign of
    // success.
    PGMIO_F2P::encrypt(static_cast<PGMIO_AES_MODE>(mode), key, element->get_n_key_bits(), iv, element->get_n_iv_bits(),
                       local, device != nullptr && device->get_fbgen_flow());
    // A cipher failure leaves the list empty: the element fails rather than
    // go out unencrypted.
    if (local.empty()) {
        pgmio_post(pgmio_msg_bitstream_encryption_failed(element->get_user_display_name()));
        return false;
    }
    return true;
}
}  // namespace

// Fills out, which must arrive empty, with the whole chain in reverse bitstream order. On failure
// the vectors in out are freed and the list is emptied, while core_out is left to the caller.
// Without a ccf there is no remote update, no flash file and no chain-wide compression. With
// shared given, out borrows the elements' own vectors, and shared names the ones the caller must
// not delete.
bool PGMIO_F2P::create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain, PGMIO_BV_LIST& out,
                                              bool jtag_mode, bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                              PGMIO_CCF* ccf, bool split_cvp, PGMIO_BV_LIST* core_out,
                                              std::vector<const PGMIO_BIT_VECTOR*>* shared)
{
    PGMIO_CHECK(SOURCE_F2P_CHAIN, chain != nullptr, "chain != NULL");
    // Shared vectors are never patched: the counts are written outside JTAG mode only.
    PGMIO_CHECK(SOURCE_F2P_CHAIN, shared == nullptr || (jtag_mode && !split_cvp), "shared vectors in JTAG mode only");
    PGMIO_CHECK(SOURCE_F2P_CHAIN, out.empty(), "bit_vector_list.size() == 0");
    const bool remote_update = ccf != nullptr && (ccf->is_apnd_remote_update() || ccf->is_base_remote_update());
    // The value -1 means the setting is absent and the computed padding stands; 0 is a real
    // setting that turns the padding off.
    const int ini_pad = cfg_get_int_value("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", -1);
    const PGMIO_FILE_OPTIONS* options = ccf ? ccf->get_file_options() : nullptr;
    const bool create_pof = options != nullptr && options->create_pof_file();

    bool krd_flag = false;
    const DIZ_IVOICE* eprom = nullptr;
    // The configuration device matters only when a flash file is written. Without one, or with an
    // unknown device name, eprom stays null or krd_flag stays false, and the rules that depend on
    // them are off.
    if (create_pof) {
        std::string eprom_name;
        options->get_configuration_eprom(eprom_name);
        eprom = DIZ_IVOICE_INDEX::lookup_device(eprom_name);
        PGMIO_FEEDLINE_DATA::get_instance().set_cfg_device_name(eprom_name.c_str());
        krd_flag = eprom != nullptr && in(static_cast<int>(eprom->get_family_type()), {FAM_KRD1, FAM_KRD2});
    }

    // Both switches are members and outlive a call, so they are reset before the new chain is
    // judged.
    m_adv_dynamic_cmp = false;
    m_turn_off_nibble_cmp = false;
    if (ccf != nullptr &&
        in(scheme, {PGMIO_CONFIG_PS, PGMIO_CONFIG_FPP, PGMIO_CONFIG_PP8, PGMIO_CONFIG_PP16, PGMIO_CONFIG_PP32})) {
        // One unsuitable element switches the feature off for the whole chain: the walk stops at
        // the first that is raw, encrypted or without an image. An empty chain starts as false,
        // since otherwise nothing would refute it.
        bool all = !chain->empty();
        for (auto it = chain->rbegin(); it != chain->rend() && all; ++it) {
            const PGM_CHAIN_ELEMENT* e = *it;
            all = e->get_bitfield() != nullptr && !e->is_rbf() && create_pof && eprom != nullptr &&
                  static_cast<int>(eprom->get_family_type()) == FAM_ORVIX_CFI && ccf->get_dynamic_cmp() &&
                  !e->encrypt_bitstream();
        }
        m_adv_dynamic_cmp = all;
        // The serial scheme keeps the per-element compression. With an FPP chain that qualifies,
        // this flag becomes true and compress_here below is false for every element; with PS it
        // stays false.
        m_turn_off_nibble_cmp = all && scheme != PGMIO_CONFIG_PS;
    }

    // The flag is set when a FAM_BRAMOLDEN element stands before an element of another family. The
    // walk runs from the end: for families {50, 17} it sees 17 first and then 50, which sets the
    // flag; for {17, 50} it meets 50 with nothing else seen and the flag stays false.
    bool bmd_flag = false;
    bool other_seen = false;
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
        if (family_of(*it) == FAM_BRAMOLDEN && other_seen) bmd_flag = true;
        if (family_of(*it) != FAM_BRAMOLDEN) other_seen = true;
    }

    const size_t n = chain->size();
    // Shared vectors belong to the elements, so they are taken out of the list before the rest is
    // deleted. Without that step the elements would be left with dangling pointers.
    auto fail = [&] {
        if (shared != nullptr)
            for (const PGMIO_BIT_VECTOR* v : *shared) out.erase(std::remove(out.begin(), out.end(), v), out.end());
        delete_all(out);
        return false;
    };
    // Testing before the decrement lets the unsigned index reach 0 without wrapping, and an empty
    // chain skips the loop.
    for (size_t k = n; k-- > 0;) {
        PGM_CHAIN_ELEMENT* element = (*chain)[k];
        const size_t handled = n - 1 - k;
        const bool is_first = k == 0;
        const bool is_last = k == n - 1;
        PGMIO_BITFIELD* image = element->get_bitfield();
        if (image == nullptr) {
            // The position in the message counts from the end of the chain: in a chain of three, a
            // missing image of the last element is reported as 1.
            pgmio_post(pgmio_msg_configuration_file_missing(static_cast<int>(handled + 1)));
            return fail();
        }
        const bool advanced = element->is_advanced_family();
        // A raw binary element with no frame list goes in as one frame holding the whole image.
        // The continue skips all later steps for it, including padding, compression, encryption
        // and the count update.
        if (element->is_rbf() && element->get_bv_list(0) == nullptr) {
            auto* v = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(image->get_bit_size()), PGMIO_GENERAL_BV_FRAME);
            v->reset_data(static_cast<uint32_t>(image->get_bit_size()), image->get_base_address());
            v->set_advanced_family(advanced);
            out.push_back(v);
            continue;
        }

        PGMIO_FEEDLINE_DATA& usage = PGMIO_FEEDLINE_DATA::get_instance();
        // The record notes the compression that applies in this chain, so an image marked as
        // compressed is listed as uncompressed when the chain-wide switch is on.
        if (usage.get_device_data_list() != nullptr) {
            usage.get_device_data_list()->push_back(new PGMIO_FEEDLINE_DATA::DEVICE_DATA(
                element->get_user_display_name().c_str(), element->encrypt_bitstream(),
                image->is_on_chip_cmp() && !m_turn_off_nibble_cmp, image->get_pfl_flag(), image->get_sfl_flag(), false,
                false, false, false));
        }

        const bool active = in(scheme, {PGMIO_CONFIG_AS, PGMIO_CONFIG_AP, PGMIO_CONFIG_AS4});
        // Only the first device of a longer chain in an active scheme loses this permission. With
        // AS and two devices, index 1 gets true and index 0 gets false; a single device gets true.
        const bool confdone_ignore = !(active && is_first && n > 1);
        element->set_allow_confdone_ignore(confdone_ignore);

        // Mended: a device whose bitstream only the generator flow builds is
        // refused with a message instead of the builder's internal error.
        if (!PGMIO_F2P::can_build(element->get_device())) {
            pgmio_post(pgmio_msg_unsupported_device(element->get_device()->get_name()));
            return fail();
        }
        // Each element has its own builder, so the call's settings must be copied into it before
        // create_bitstream runs.
        PGMIO_F2P builder(element->get_device(), element->get_user_display_name());
        builder.m_force_remote_update_bit = remote_update;
        builder.m_create_pgm_bitstream = create_pgm_bitstream;
        builder.m_pgm_mode = scheme;
        // An element loaded from a file whose device's bitstream is not built
        // at loading has no list yet: it gets an empty one, which the rebuild
        // rule below fills (instead of an internal error).
        if (element->get_bv_list(0) == nullptr) element->init_bv_list(0);
        // This pointer is read again after the rebuild, so clearing and building must refill the
        // same list object rather than replace it.
        PGMIO_BV_LIST* own = element->get_bv_list(0);
        PGMIO_CHECK(SOURCE_F2P_CHAIN, own != nullptr, "element_vector_list != NULL");

        const int family = family_of(element);
        bool result = true;
        bool kept = false;
        // A changed scheme or wanted compression asks for a rebuild unless recreation is
        // prevented. The other three reasons override that prevention: an empty list, a
        // FAM_VELDRINII device that may ignore CONF_DONE, and a remote update. For example, a
        // protected list built for another scheme is kept as long as it has frames and neither of
        // the last two applies.
        const bool rebuild = ((scheme != element->get_bitstream_mode() || element->compress_bitstream()) &&
                              !element->get_prevent_bitstream_recreation()) ||
                             own->empty() || (confdone_ignore && family == FAM_VELDRINII) || remote_update;
        if (rebuild) {
            // The old frames go first, so that the new ones do not end up behind them.
            element->clear_bv_list(0, false);
            result = builder.create_bitstream(element, nullptr, nullptr);
        } else {
            kept = true;
        }
        // The element's own list is in bitstream order, so back() is its last frame. Its first
        // four bytes are set to ones in the element itself, which must happen before the frames
        // are copied or handed over below.
        if (result && bmd_flag && family == FAM_BRAMOLDEN) {
            PGMIO_CHECK(SOURCE_F2P_CHAIN, !own->empty(), "bv != NULL");
            PGMIO_BIT_VECTOR* bv = own->back();
            PGMIO_CHECK(SOURCE_F2P_CHAIN, bv->get_bit_size() >= 32, "bv->get_bit_size() >= 32");
            uint8_t* d = bv->get_base_address();
            pgmio_debug_print_u("Overwrite BMD SYNC11 0x%08X (before)",
                                d[0] | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
            d[0] = d[1] = d[2] = d[3] = 0xFF;
            pgmio_debug_print_u("Overwrite BMD SYNC11 0x%08X (after)", 0xFFFFFFFFu);
        }
        if (!result) return fail();

        const PGMDEV_DEVICE_INFO* info = info_of(element);
        const bool ba_device = info != nullptr && info->support_ba_flow;
        const bool use_sdm = info != nullptr && info->use_sdm;
        // A conversion's page may take the element's freshly built frames
        // where nothing reads the element's list after the page is built
        // (the processor I/O file, the partial-reconfiguration counts and
        // the generator flow read it; a list that cannot be rebuilt stays).
        const bool take_frames = ccf != nullptr && !jtag_mode && rebuild && !kept &&
                                 !element->get_prevent_bitstream_recreation() && !advanced && !ba_device &&
                                 !use_sdm && !element->get_device()->get_fbgen_flow() &&
                                 !ccf->get_create_hps_iocsr_file() && !cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
        // These checks run before any frame or padding of this element reaches the output. A
        // refusal ends the whole chain, not just the element.
        if (ba_device) {
            const bool sof_encrypted = sof_option(element, "sof_option_encryption");
            const bool encrypts = element->encrypt_bitstream();
            const bool later = element->get_finalize_encryption_later();
            const std::string path = element->get_path().str();
            if (!sof_encrypted && encrypts) {
                pgmio_post(pgmio_msg_finalize_encryption_but_encryption_disabled(path));
                return fail();
            }
            if (!sof_encrypted && later) {
                pgmio_post(pgmio_msg_finalize_encryption_later_but_encryption_disabled(path));
                return fail();
            }
            if (sof_encrypted && !encrypts && later) pgmio_post(pgmio_msg_skip_encryption_finalization(path));
            if (sof_encrypted && !encrypts && !later) {
                pgmio_post(pgmio_msg_encryption_enabled_but_finalization_disabled(path));
                return fail();
            }
        }

        // Post-chain pad after the chain's last bitstream (devices without a
        // secure device manager only).
        auto apply_pad = [&](int computed) {
            // Leaving here also ignores the setting, so it cannot force padding onto a device with
            // a secure device manager.
            if (use_sdm) return;
            int pad = computed;
            // The setting wins over the computed value, and the note is posted only when the two
            // differ.
            if (ini_pad != -1) {
                if (ini_pad != computed)
                    pgmio_post(pgmio_msg_using_ini_specified_post_chain_padding(ini_pad, computed));
                pad = ini_pad;
            }
            // The pad is counted in bytes: 2 gives a vector of 16 one bits. It is pushed before
            // the last element's frames, which in the reversed list places it after them in the
            // bitstream.
            if (pad > 0) out.push_back(filled(static_cast<uint32_t>(pad) * 8, true, PGMIO_PADDING_FRAME, advanced));
        };

        // Prevented recreation also rules out compression, so a protected list keeps its content
        // unless it has to be encrypted.
        const bool compress_here =
            image->is_on_chip_cmp() && !m_turn_off_nibble_cmp && !element->get_prevent_bitstream_recreation();
        // Unprocessed elements can be copied or shared directly. Processed ones need a private
        // copy, because compression and encryption change the frames.
        const bool processing = compress_here || element->encrypt_bitstream();
        if (!processing) {
            // The last element is the first one handled, so its padding is pushed while the list
            // holds nothing else of the chain.
            if (is_last) {
                int pad = 0;
                if (krd_flag && in(family, {FAM_TEMBRIVAL, FAM_DORVEN, FAM_VELDRINII, FAM_KORVATHIIGX,
                                            FAM_KORVATHIIGXLITE, FAM_GLIMSEN, FAM_PLUVEN}))
                    pad = cfg_get_int_value("PGMIO_PRE_9_1SP1_KRD2_PAD_BYTES", 0);
                apply_pad(pad);
            }
            if (shared != nullptr) {
                // The lower bound drops the leading descriptor in JTAG mode. With five frames and
                // a bound of 1, indexes 4 down to 1 are taken and index 0 is left out.
                const size_t first = jtag_mode && pgmio_has_leading_descriptor(element->get_device()) ? 1 : 0;
                for (size_t i = own->size(); i > first; --i) {
                    // The same pointer goes into both lists, so that the failure path here and the
                    // caller later can tell borrowed vectors from owned ones.
                    out.push_back((*own)[i - 1]);
                    shared->push_back((*own)[i - 1]);
                }
            } else if (!split_cvp && take_frames) {
                // The page takes the frames just built instead of copies (as
                // large as the image); the element's list is left empty and
                // is rebuilt by whoever needs it again.
                for (size_t i = own->size(); i > 0; --i) {
                    (*own)[i - 1]->set_advanced_family(advanced);
                    out.push_back((*own)[i - 1]);
                }
                // The entries are dropped without deleting the vectors, which now belong to the
                // output. Freeing them here would leave it with dangling pointers.
                own->clear();
            } else if (!split_cvp) {
                element->copy_reverse_bv_list(&out, false, jtag_mode, 0);
            } else if (ba_device) {
                // These devices keep the two parts in separate lists: list 1 goes into the output
                // and list 0 to core_out.
                PGMIO_CHECK(SOURCE_F2P_CHAIN, element->get_bv_list(1) != nullptr, "element->get_bv_list(1) != NULL");
                element->copy_reverse_bv_list(&out, false, false, 1);
                if (core_out != nullptr) element->copy_reverse_bv_list(core_out, false, false, 0);
            } else {
                PGMIO_BV_LIST whole, periphery, core;
                element->copy_reverse_bv_list(&whole, false, false, 0);
                extract_cvp_bitstream(ccf, element, whole, periphery, core);
                // The complete copy is freed right after the split, so the two parts must hold
                // vectors of their own.
                delete_all(whole);
                for (PGMIO_BIT_VECTOR* v : periphery) {
                    v->set_advanced_family(advanced);
                    out.push_back(v);
                }
                for (PGMIO_BIT_VECTOR* v : core) {
                    v->set_advanced_family(advanced);
                    // Without a receiver the core frames are deleted here, since nothing else owns
                    // them.
                    if (core_out != nullptr)
                        core_out->push_back(v);
                    else
                        delete v;
                }
            }
        } else {
            // JTAG callers may not ask for compressed or encrypted elements, and this check
            // enforces it for both.
            PGMIO_CHECK(SOURCE_F2P_CHAIN, jtag_mode == false, "jtag_mode == false");
            PGMIO_BV_LIST local;
            // The copy stays in bitstream order, as the compressor, the cipher and the appended
            // postambles expect, and is reversed only at the end.
            element->copy_bv_list(&local, krd_flag && is_last, false, 0);
            if (compress_here && !compression_admitted(element)) {
                // Mended: compression of data the compressor cannot take ended in an internal error.
                pgmio_post(
                    pgmio_msg_unsupported_device(element->get_device() ? element->get_device()->get_name() : ""));
                delete_all(local);
                return fail();
            }
            if (compress_here) {
                // Three families get the extra byte in every AS bitstream compressed here, two
                // others only when the setting is on. It is appended before compression, so it
                // goes through the compressor with the frames.
                const bool as_postamble = in(family, {FAM_TEMBRIVAL, FAM_KORVATHIIGX, FAM_KORVATHIIGXLITE}) ||
                                          (in(family, {FAM_VELDRINII, FAM_GLIMSEN}) &&
                                           cfg_is_on("PGMIO_VI_VII_ADD_ADDITIONAL_ASC_POSTAMBLE", false));
                if (scheme == PGMIO_CONFIG_AS && as_postamble)
                    local.push_back(filled(AS_POSTAMBLE_BITS, true, PGMIO_POSTAMBLE, advanced));
                // Only advanced devices that are both compressed and encrypted get this block. It
                // too has to be in the list before the compressor runs.
                if (advanced && element->encrypt_bitstream()) {
                    PGMIO_BIT_VECTOR* postamble = filled(CMP_ENC_POSTAMBLE_BITS, true, PGMIO_POSTAMBLE, advanced);
                    postamble->set_fbgen_block_type(NPCF_BLOCK_CMP_ENC_POSTAMBLE);
                    local.push_back(postamble);
                }
                bool not_compressed = false;
                compress_bitstream(not_compressed, local, element->get_device(), false, scheme, false);
                // The element records what really happened: if the compressor reports that it did
                // not compress, the element is marked as uncompressed.
                element->set_compress_bitstream(!not_compressed);
            }
            // Encryption has to follow compression, because encrypted data has no redundancy left
            // to compress.
            if (element->encrypt_bitstream() && !encrypt_element(builder, element, local, *chain, ccf)) {
                delete_all(local);
                return fail();
            }
            if (is_last) {
                int pad = 0;
                // AS4 is not named here, so it counts as not active, unlike in the CONF_DONE rule
                // above.
                const bool not_active = scheme != PGMIO_CONFIG_AS && scheme != PGMIO_CONFIG_AP;
                if (in(family, {FAM_TEMBRIVAL, FAM_DORVEN, FAM_KORVATHIIGX, FAM_KORVATHIIGXLITE, FAM_PLUVEN}))
                    pad = not_active ? 2 : 0;
                else if (in(family, {FAM_VELDRINII, FAM_GLIMSEN}))
                    pad = not_active && !krd_flag ? 2 : 0;
                // The two bytes belong to compressed data only. A FAM_DORVEN device in PS gets 16
                // one bits when compressed and none when merely encrypted.
                if (!image->is_on_chip_cmp() || m_turn_off_nibble_cmp) pad = 0;
                apply_pad(pad);
            }
            // The processed frames are appended back to front and change owner; the local list is
            // not freed on this path.
            for (auto it = local.rbegin(); it != local.rend(); ++it) {
                (*it)->set_advanced_family(advanced);
                out.push_back(*it);
            }
        }

        // The counts are written when the first element is in, because only then does the list
        // hold the whole chain. They are also written for an element whose kept frames were
        // compressed or encrypted here without a rebuild. The list must hold owned copies at this
        // point, which is why JTAG mode is left out.
        if (scheme != PGMIO_CONFIG_AP && !jtag_mode && (is_first || (kept && processing)))
            builder.update_bitstream_count(element, out, chain->back(), ccf, false);
        // The front of the reversed list is the end of the bitstream. These 16 bits are added
        // after the counts have been updated.
        if (krd_flag && is_first && processing) out.push_front(filled(16, true, PGMIO_PADDING_FRAME, advanced));
    }
    // An empty chain still yields a bitstream of three 16-bit zero vectors, except in the AP
    // scheme.
    if (n == 0 && scheme != PGMIO_CONFIG_AP)
        for (int i = 0; i < 3; ++i) out.push_back(filled(16, false, PGMIO_GENERAL_BV_FRAME, false));
    return true;
}

// Stitches the chain into one vector in bitstream order, which the caller owns. The result is null
// and status is false when the chain fails. No ccf is passed, so options that come from one are
// off.
PGMIO_BIT_VECTOR* PGMIO_F2P::create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain, bool* status,
                                                           bool jtag_mode, bool create_pgm_bitstream,
                                                           PGMIO_CONFIG_SCHEME scheme, bool split_cvp,
                                                           PGMIO_BV_LIST* core_out)
{
    PGMIO_CHECK(SOURCE_F2P_CHAIN, status != nullptr, "return_status != NULL");
    PGMIO_BV_LIST local;
    *status = create_concatenated_bitstream(chain, local, jtag_mode, create_pgm_bitstream, scheme, nullptr, split_cvp,
                                            core_out);
    PGMIO_BIT_VECTOR* result = *status ? PGMIO_BIT_VECTOR::reverse_byte_stitch(local, false) : nullptr;
    // The pieces are freed once stitched, and on failure the list is already empty.
    delete_all(local);
    return result;
}

// Does the same for one element, with an optional run of one bits in front of the bitstream.
PGMIO_BIT_VECTOR* PGMIO_F2P::create_concatenated_bitstream(PGM_CHAIN_ELEMENT* element, bool* status, bool jtag_mode,
                                                           bool create_pgm_bitstream, uint32_t lead_bits,
                                                           PGMIO_CONFIG_SCHEME scheme, bool split_cvp,
                                                           PGMIO_BV_LIST* core_out)
{
    PGMIO_CHECK(SOURCE_F2P_CHAIN, status != nullptr, "return_status != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {element};
    PGMIO_BV_LIST local;
    *status = create_concatenated_bitstream(&chain, local, jtag_mode, create_pgm_bitstream, scheme, nullptr, split_cvp,
                                            core_out);
    PGMIO_BIT_VECTOR* result = nullptr;
    if (*status) {
        // The list is reversed, so a vector pushed at the back comes out first after stitching.
        // The lead bits are added only after success, when the device counts are already written.
        if (lead_bits != 0) local.push_back(new PGMIO_BIT_VECTOR(lead_bits, true, PGMIO_GENERAL_BV_FRAME));
        result = PGMIO_BIT_VECTOR::reverse_byte_stitch(local, false);
    }
    delete_all(local);
    return result;
}

// Returns the plain size divided by the compressed size as a whole number. The plain size comes
// from building the image's bitstream again in a temporary element. A null image, or one that
// yields no element, leaves it at 0 and the result is 0.
uint32_t PGMIO_F2P::calculate_compression_ratio(const PGMIO_BITFIELD* image, const std::string& device_name,
                                                const PGMIO_BV_LIST* compressed, const FIO_PATH& path)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    PGMIO_CHECK(SOURCE_F2P_CHAIN, device != nullptr, "device != NULL");
    PGMIO_CHECK(SOURCE_F2P_CHAIN, compressed != nullptr, "cmp_vector_list != NULL");
    uint64_t plain_bits = 0;
    if (image != nullptr) {
        PGM_CHAIN_ELEMENT element(device);
        if (PGM_CHAIN_ELEMENT::create_chain_element(&element, device, image, false)) {
            element.set_path(path);
            element.init_bv_list(0);
            PGMIO_F2P builder(device, element.get_user_display_name());
            // The bitstream is built only if the list is still empty after initialization, so
            // frames already present are not counted twice.
            if (element.get_bv_list(0)->empty()) builder.create_bitstream(&element, nullptr, nullptr);
            for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) plain_bits += v->get_bit_size();
        }
    }
    uint64_t compressed_bits = 0;
    for (const PGMIO_BIT_VECTOR* v : *compressed) compressed_bits += v->get_bit_size();
    // Mended: an empty compressed list gives ratio 0 instead of a division
    // by zero.
    if (compressed_bits == 0) return 0;
    // The division drops the fraction: 10,000,000 plain bits against 4,000,000 compressed bits
    // give 2, not 2.5.
    return static_cast<uint32_t>(plain_bits / compressed_bits);
}
