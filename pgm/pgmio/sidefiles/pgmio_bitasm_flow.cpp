// The bitstream-assembler flow of the proxy: SRAM object and partial mask
// files, writeback files and the device-manager helper designs of the
// assembler-flow devices become the element's bit-vector lists; special
// bitstreams; the assembler's data blocks and messages.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../chain/pgmio_chain_internal.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// Turns design files and helper designs into bit-vector lists on the chain element by way of the
// bitstream assembler. generate_assembler_bitstream picks the road from the file extension and the
// helper path: writeback files and helpers end in create_special_bitstream, while SRAM object and
// mask files go through a reader and one or two assembler runs. Each road that gets data back
// passes it to pgmio_store_bitasm_data, which needs an existing, empty list. List 0 takes the main
// or first part, and list 1 is set up when there is a second one. Ordinary refusals post a message
// and return false; broken assumptions go to PGMIO_CHECK or an internal error.
const char* const SOURCE_BITASM_FLOW = "pgm/pgmio/pgmio_fbgen_proxy";
constexpr int HPS_FIRST = 1;
constexpr int HPS_AFTER_INIT_DONE = 2;  // PGM_BITASM_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE

bool support_ba_flow(const DIZ_IVOICE* device)
{
    // A missing device or missing device information counts as a device without the flow, so
    // callers need no null checks of their own.
    return device != nullptr && device->get_info() != nullptr && device->get_info()->support_ba_flow;
}

bool feature(const BITASM_SOF_DEVICE_INFO* info, const char* name)
{
    // A trait the reader did not report counts as false, the same as one reported as off.
    const auto it = info->bool_traits.find(name);
    return it != info->bool_traits.end() && it->second;
}

// The element's device as the assembler is told it.
struct DEVICE_DATA {
    std::string name, pcf, family_pcf;
    uint32_t idcode = 0, mask = 0;
};

DEVICE_DATA device_data(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element->get_device();
    PGMIO_CHECK(SOURCE_BITASM_FLOW, device != nullptr, "device != NULL");
    DEVICE_DATA d{device->get_name(), device->get_pcf(), device->get_family_pcf()};
    // A device without JTAG information goes to the assembler with both idcode and mask left at 0.
    if (const PGM_JTAG_INFO* jtag = device->jtag_info()) {
        d.idcode = jtag->idcode(0).idcode();
        d.mask = jtag->idcode(0).mask();
    }
    return d;
}

// One bit-vector type and generator block type per assembler data type.
struct DATA_TYPE_MAP {
    uint32_t data_type;
    PGMIO_BIT_VECTOR_TYPE bv_type;
    uint32_t block_type;
};
// A block type with no row here, such as 10, ends in an internal error in pgmio_store_bitasm_data,
// so a new assembler type needs its row before it can be stored.
constexpr DATA_TYPE_MAP DATA_TYPES[] = {
    {1, PGMIO_BITASM_DATA, 76},          {2, PGMIO_CMF_DESCRIPTOR, 68},        {3, PGMIO_IO_MAIN_DESCRIPTOR, 69},
    {4, PGMIO_FPGA_MAIN_DESCRIPTOR, 70}, {5, PGMIO_PR_MAIN_DESCRIPTOR, 71},    {6, PGMIO_ASIC_MAIN_DESCRIPTOR, 72},
    {7, PGMIO_HPIO_MAIN_DESCRIPTOR, 73}, {8, PGMIO_DCIO_MAIN_DESCRIPTOR, 83},  {9, PGMIO_HPS_MAIN_DESCRIPTOR, 74},
    {11, PGMIO_ENG_CERT_DATA, 88},       {12, PGMIO_FBRC_MAIN_DESCRIPTOR, 89}, {13, PGMIO_DPB_MAIN_DESCRIPTOR, 92},
};

}  // namespace

// ---------------------------------------------------------------------------
// Messages and data blocks
// ---------------------------------------------------------------------------
void pgmio_post_bitasm_messages(std::vector<BITASM_MSG>& messages)
{
    for (const BITASM_MSG& m : messages) {
        if (m.is_warning)
            pgmio_post(pgmio_msg_bitasm_warning_msg(m.text));
        else
            pgmio_post(pgmio_msg_bitasm_info_msg(m.text));
    }
    // Emptied so that a caller can pass the same vector to the next assembler run without posting
    // the old messages twice.
    messages.clear();
}

void pgmio_report_unsupported_sof(const BITASM_SOF_DEVICE_INFO* info, const std::string& file_name)
{
    PGMIO_CHECK(SOURCE_BITASM_FLOW, info != nullptr, "info != NULL");
    // The two tests are independent: a file can get both messages, and one that is supported and
    // has no error detail gets none.
    if (!info->basic_info.support_bitasm)
        pgmio_post(pgmio_msg_corrupted_file(file_name, "unsupported", "Bitstream Assembler does not support the SOF"));
    if (!info->error_detail.empty())
        pgmio_post(pgmio_msg_corrupted_file(file_name, info->error_condition, info->error_detail));
}

// Copies each assembler block into a bit vector of its own, in the order given, and appends it to
// the chosen list. With make_image set, it also joins the vectors into one image on the element,
// which must not have an image yet. The callers in this file pass false.
void pgmio_store_bitasm_data(std::vector<BITASM_DATA>& data, uint8_t index, PGM_CHAIN_ELEMENT* element, bool make_image)
{
    PGMIO_CHECK(SOURCE_BITASM_FLOW, element != nullptr, "element");
    PGMIO_CHECK(SOURCE_BITASM_FLOW, index < PGM_CHAIN_ELEMENT::MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    PGM_CHAIN_ELEMENT::BV_LIST* list = element->get_bv_list(index);
    PGMIO_CHECK(SOURCE_BITASM_FLOW, list != nullptr, "bit_vector_list != NULL");
    // The image below is built from the whole list but sized from the new blocks alone, so vectors
    // already in the list would make the copy run past its end.
    PGMIO_CHECK(SOURCE_BITASM_FLOW, list->size() == 0, "bit_vector_list->size() == 0");
    if (make_image)
        PGMIO_CHECK(SOURCE_BITASM_FLOW, element->get_bitfield() == nullptr, "element->get_bitfield() == NULL");
    uint64_t total = 0;
    for (const BITASM_DATA& block : data) {
        const DATA_TYPE_MAP* map = nullptr;
        for (const DATA_TYPE_MAP& m : DATA_TYPES)
            if (m.data_type == block.type) map = &m;
        if (map == nullptr)
            pgmio_internal_error(pgmio_sprintf_uint("Unknown BITASM data type %d", block.type), SOURCE_BITASM_FLOW,
                                 __LINE__);
        // Mended: a block too large for one vector's 32-bit bit count is
        // refused instead of being cut short.
        PGMIO_CHECK(SOURCE_BITASM_FLOW, block.bytes.size() <= 0x1FFFFFFFu, "length * 8 <= UINT32_MAX");
        // The largest block let through, 0x1FFFFFFF bytes, is 0xFFFFFFF8 bits; one byte more would
        // be 2^32 bits, which the cast would turn into 0.
        auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(block.bytes.size() * 8), false, map->bv_type);
        bv->set_fbgen_block_type(map->block_type);
        // An empty block skips the copy but still gets its typed vector, so the list keeps one
        // entry per block.
        if (!block.bytes.empty()) std::memcpy(bv->get_base_address(), block.bytes.data(), block.bytes.size());
        list->push_back(bv);
        total += block.bytes.size();
    }
    if (!make_image) return;
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", total * 8);
    PGMIO_CHECK(SOURCE_BITASM_FLOW, image != nullptr, "bitfield");
    uint64_t at = 0;
    // The vectors are laid end to end without padding: blocks of 3 and 5 bytes go to offsets 0 and
    // 3 of a 64-bit image.
    for (const PGMIO_BIT_VECTOR* bv : *list) {
        const uint64_t n = bv->get_bit_size() / 8;
        if (n > 0) std::memcpy(image->get_base_address() + at, bv->get_base_address(), n);
        at += n;
    }
    element->set_bitfield(image.release());
}

// Cuts list 0 down to a copy of its CMF descriptor, preceded by a copy of the first vector where
// the device has a leading descriptor. The copies are made before the list is cleared, because the
// originals belong to that list.
bool pgmio_keep_cmf_descriptor(PGM_CHAIN_ELEMENT* element)
{
    PGMIO_CHECK(SOURCE_BITASM_FLOW, element != nullptr, "element");
    PGM_CHAIN_ELEMENT::BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_BITASM_FLOW, list != nullptr, "bit_vector_list != NULL");
    const PGMIO_BIT_VECTOR* found = nullptr;
    // Searches from the back, so the last descriptor wins when the list holds several.
    for (auto it = list->rbegin(); it != list->rend() && found == nullptr; ++it)
        if ((*it)->get_type() == PGMIO_CMF_DESCRIPTOR) found = *it;
    // Returns before anything is changed, so list 0 stays as it was when it has no such
    // descriptor.
    if (found == nullptr) return false;
    auto cmf_bv = std::make_unique<PGMIO_BIT_VECTOR>(found->get_bit_size(), true, PGMIO_GENERAL_BV_FRAME);
    PGMIO_CHECK(SOURCE_BITASM_FLOW, cmf_bv != nullptr, "cmf_bv");
    // Rounds up to whole bytes, so 12 bits copy 2 bytes; the 64-bit sum keeps a bit count near
    // 2^32 from wrapping when 7 is added.
    std::memcpy(cmf_bv->get_base_address(), found->get_base_address(), (uint64_t(found->get_bit_size()) + 7) / 8);
    // Mended: a family whose JTAG configuration leaves out the leading vector kept nothing to send; it keeps one.
    std::unique_ptr<PGMIO_BIT_VECTOR> leading;
    // front() is valid here because the search above found an entry, so the list cannot be empty.
    if (pgmio_has_leading_descriptor(element->get_device()))
        leading = std::make_unique<PGMIO_BIT_VECTOR>(*list->front());
    element->clear_bv_list(0, false);
    if (leading) element->get_bv_list(0)->push_back(leading.release());
    PGMIO_BIT_VECTOR* kept = cmf_bv.release();
    element->get_bv_list(0)->push_back(kept);
    BITASM_MGR::update_cmf_main_image_count(kept->get_base_address(), kept->get_byte_size(), 0);
    return true;
}

// ---------------------------------------------------------------------------
// Special bitstreams
// ---------------------------------------------------------------------------
bool PGMIO_FBGEN_PROXY::create_special_bitstream(const std::string& kind, std::string settings, bool post_messages)
{
    PGMIO_CHECK(SOURCE_BITASM_FLOW, m_element != nullptr, "m_element != NULL");
    // For a device outside the assembler flow this is a success with nothing made, and list 0 is
    // not touched.
    if (!support_ba_flow(m_element->get_device())) return true;
    const std::string path = m_element->get_path().fullpath();
    // Mended: "|" separates the settings, so a design path holding one would
    // add settings of its own; it is refused before it reaches the text.
    if (path.find('|') != std::string::npos) {
        pgmio_post(pgmio_msg_invalid_file(path, "design"));
        return false;
    }
    // For example, "OPN_ENUM_REVISION=0" with the path /d/a.sof becomes
    // "OPN_ENUM_REVISION=0|BITASM_XML_DESIGN_FILE=/d/a.sof"; empty settings get no leading
    // separator.
    if (!path.empty())
        settings = settings.empty() ? "BITASM_XML_DESIGN_FILE=" + path : settings + "|BITASM_XML_DESIGN_FILE=" + path;
    m_element->init_bv_list(0);
    const DEVICE_DATA d = device_data(m_element);
    std::vector<BITASM_MSG> messages;
    std::vector<BITASM_DATA> data = BITASM_MGR::create_special_bitstream(
        d.name, d.pcf, d.family_pcf, m_element->get_fw_source(), d.idcode, d.mask, kind, messages, settings, {}, {});
    // Posted before the test for data, so the assembler's own messages come ahead of the failure
    // message. When post_messages is false they are dropped.
    if (post_messages) pgmio_post_bitasm_messages(messages);
    // Mended: an assembler that returns no block made no bitstream; that is
    // a failure, not an empty success.
    if (data.empty()) {
        pgmio_post(pgmio_msg_fail_to_create_file("the " + kind + " bitstream of the", path.empty() ? d.name : path,
                                                 "The bitstream assembler returned no data."));
        return false;
    }
    // Reached only with data in hand, so a failed attempt leaves the flag as it was.
    m_element->set_prevent_bitstream_recreation(true);
    pgmio_store_bitasm_data(data, 0, m_element, false);
    return true;
}

// ---------------------------------------------------------------------------
// Assembler flow
// ---------------------------------------------------------------------------
bool PGMIO_FBGEN_PROXY::generate_assembler_bitstream()
{
    const FIO_PATH& file = m_element->get_path();
    // The path gives its extension without the dot while the lists below have it, so one is put in
    // front; an empty path gives an empty extension.
    const std::string ext = file.empty() ? std::string() : std::string(".").append(file.extension());
    if (!file.empty() && PGM_COMMON::match_extension(ext, {".wbf", ".wbftxt"})) {
        return create_special_bitstream("asic_writeback", "", true);
    }
    // A raw binary needs no assembling, so its lists are left as they are.
    if (!file.empty() && PGM_COMMON::match_extension(ext, {".rbf"})) return true;
    if (!m_element->get_helper_path().empty())
        return generate_helper_bitstream(m_element->get_helper_path().filename());

    const std::string filepath = file.fullpath();
    PGMIO_CHECK(SOURCE_BITASM_FLOW, !filepath.empty(), "!filepath.empty()");
    const std::string smsf_path = m_element->get_smsf_path().fullpath();
    // Mended: another kind of file (a programming object file of an
    // assembler-flow device) reaching this road ended in an internal error.
    if (!PGM_COMMON::match_extension(ext, {".sof", ".pmsf"})) {
        pgmio_post(pgmio_msg_fail_to_create_file(
            "the bitstream of the", filepath,
            "The bitstream assembler builds bitstreams from SRAM object files (.sof) and partial-reconfiguration "
            "mask files (.pmsf) only; convert the device's SRAM object file instead."));
        return false;
    }
    const bool mask_file = file.extension() == "pmsf";

    void* external = nullptr;
    // Reuses the reader held by the element's image, but only if it was made from the same design
    // file and the same smsf path; otherwise external stays null and a new reader is asked for.
    if (const PGMIO_BITFIELD* image = m_element->get_bitfield())
        if (void* held = image->get_bitasm_sof_reader_ptr())
            if (BITASM_MGR::is_sof_reader_file_match(held, filepath, smsf_path)) external = held;

    BITASM_SOF_DEVICE_INFO* info = m_element->make_bitasm_device_info();
    const bool allow_embedded = cfg_is_on("BITASM_ALLOW_EMBEDDED_BITSTREAM", false);
    const bool unswizzle = cfg_is_on("BITASM_UNSWIZZLE_DATA", false);
    const bool swizzle = cfg_is_on("BITASM_SWIZZLE_DATA", true);
    std::vector<BITASM_DATA> full_data, io_data;
    std::vector<BITASM_MSG> messages;
    // Ends in one of three ways: finished blocks in full_data, a reader to assemble from, or an
    // error described in info. The branches below test for them in that order, with the error
    // before the reader.
    void* read_ptr = BITASM_MGR::get_sof_reader_ptr(filepath, smsf_path, *info, swizzle, unswizzle, allow_embedded,
                                                    full_data, io_data, messages, external);
    // A null result is accepted at this point because finished blocks can be stored without a
    // reader; the road that assembles checks for one later.
    if (external != nullptr)
        PGMIO_CHECK(SOURCE_BITASM_FLOW, read_ptr == nullptr || read_ptr == external, "external_read_ptr == read_ptr");
    // The reader is ours to free on every path unless the image holds it.
    struct READER_GUARD {
        void* reader;
        ~READER_GUARD() { BITASM_MGR::delete_sof_reader_ptr(reader); }
    } guard{external == nullptr ? read_ptr : nullptr};
    pgmio_post_bitasm_messages(messages);

    // The file already brought finished blocks, so they are stored as they are and no assembler
    // run follows.
    if (!full_data.empty()) {
        PGMIO_CHECK(SOURCE_BITASM_FLOW, info->error_detail.empty(), "info->error_info.msg.empty()");
        pgmio_store_bitasm_data(full_data, 0, m_element, false);
        // Separate I/O blocks must be there exactly when the design is CvP capable; either one
        // without the other stops here.
        PGMIO_CHECK(SOURCE_BITASM_FLOW, !io_data.empty() == feature(info, "cvp_capable"),
                    "(io_data.size() > 0) == info->feature_info.bools.get_value(BITASM_STR_CVP_CAPABLE)");
        if (!io_data.empty()) {
            m_element->init_bv_list(1);
            pgmio_store_bitasm_data(io_data, 1, m_element, false);
        }
        m_element->set_prevent_bitstream_recreation(true);
        return true;
    }
    PGMIO_CHECK(SOURCE_BITASM_FLOW, io_data.empty(), "full_data.size() > 0");
    // Must come before the reader check below, so that an unsupported or damaged file gets a
    // proper message instead of an internal error.
    if (!info->basic_info.support_bitasm || !info->error_detail.empty()) {
        pgmio_report_unsupported_sof(info, filepath);
        return false;
    }
    PGMIO_CHECK(SOURCE_BITASM_FLOW, read_ptr != nullptr, "read_ptr != nullptr");
    std::vector<std::string> if_continues;
    const bool cvp = feature(info, "cvp_capable");
    // Each string chosen below stands for one assembler run. A mask file is tested first, so it
    // gets the single PR run whatever its HPS and CvP traits say.
    if (mask_file) {
        if_continues = {"PR"};
    } else if (feature(info, "hps_present")) {
        const auto it = info->extra_int_traits.find("hps_config_order");
        // A design with an HPS but no recorded order gets 0, which is neither known order and so
        // fails the check below.
        const int order = it == info->extra_int_traits.end() ? 0 : it->second;
        if (order == HPS_FIRST) {
            if_continues = {"HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE"};
        } else {
            PGMIO_CHECK(SOURCE_BITASM_FLOW, order == HPS_AFTER_INIT_DONE,
                        "hps_config_order == PGM_BITASM_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE");
            // A CvP design takes two runs, the full part and then the peripheral part; any other
            // takes one.
            if_continues = cvp ? std::vector<std::string>{"FULL|FPGA_FIRST|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"}
                               : std::vector<std::string>{"FPGA_FIRST"};
        }
    } else {
        if_continues =
            cvp ? std::vector<std::string>{"FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"} : std::vector<std::string>{"FULL"};
    }
    PGMIO_CHECK(SOURCE_BITASM_FLOW, if_continues.size() == 1 || if_continues.size() == 2,
                "if_continues.size() == 1 || if_continues.size() == 2");
    const DEVICE_DATA d = device_data(m_element);
    for (size_t i = 0; i < if_continues.size(); ++i) {
        size_t destination = i;
        // With the setting on, two runs swap places: run 0 fills list 1 and run 1 fills list 0. A
        // single run stays in list 0.
        if (if_continues.size() == 2 && cfg_is_on("PGM_SWITCH_BITSTREAM_PHASE", false)) destination = 1 - i;
        PGMIO_CHECK(SOURCE_BITASM_FLOW, destination == 0 || destination == 1, "destination == 0 || destination == 1");
        // List 1 is set up only when a run goes there, so a design with a single run leaves it
        // alone.
        if (destination == 1) m_element->init_bv_list(1);
        const int threads = cfg_get_int_value("BITASM_THREAD_COUNT", 0);
        // Both runs share one reader, which the guard above frees after the loop unless the image
        // holds it.
        std::vector<BITASM_DATA> data =
            BITASM_MGR::create_bitstream(d.name, d.pcf, d.family_pcf, filepath, m_element->get_fw_source(), false,
                                         d.idcode, d.mask, if_continues[i], nullptr, read_ptr, threads, messages);
        pgmio_post_bitasm_messages(messages);
        m_element->set_prevent_bitstream_recreation(true);
        pgmio_store_bitasm_data(data, static_cast<uint8_t>(destination), m_element, false);
    }
    return true;
}

// Picks the special bitstream from the helper's file name and passes along the device's OPN
// settings. Assembler messages are not posted on this road.
bool PGMIO_FBGEN_PROXY::generate_helper_bitstream(const std::string& helper_name)
{
    const std::string full_name = PGMDEV_MGR::get_possible_full_name(m_element->get_device()->get_name());
    std::string settings;
    char text[96];
    const uint32_t n = PGMDEV_MGR::get_opn_enum(full_name);
    const uint64_t h = PGMDEV_MGR::get_opn_hash(full_name);
    // All ones means the name has no enum. Otherwise the number sent is one higher than the one
    // looked up, so 0 goes out as 00000001.
    if (n != 0xFFFFFFFFu) {
        std::snprintf(text, sizeof text, "OPN_ENUM=%08X|OPN_ENUM_REVISION=0", n + 1);
        settings = text;
    } else if (h != ~uint64_t(0)) {
        std::snprintf(text, sizeof text, "OPN_ENUM=%08X|OPN_ENUM0=%06X|OPN_ENUM_REVISION=1",
                      static_cast<unsigned>(h & 0x3FFFFFFF), static_cast<unsigned>((h >> 30) & 0x3FFFFFF));
        settings = text;
    }
    // Mended: the serial-flash loader named by its device ("sdm_krdq_<device>.sof",
    // as the families with device-named loaders call it) is the same design.
    const bool krdq = helper_name.rfind("sdm_krdq_", 0) == 0 && helper_name.size() > 13 &&
                      helper_name.compare(helper_name.size() - 4, 4, ".sof") == 0;
    if (krdq) return create_special_bitstream("spi", settings + "|QSPI_AS_CLK=03750280", false);
    if (helper_name == "sdm_sdmmc_generic.sof") return create_special_bitstream("sdmmc", settings, false);
    const char* kind = helper_name == "sdm_only.sof"        ? "cmf_only"
                       : helper_name == "sdm_provision.sof" ? "provision"
                                                            : nullptr;
    if (kind == nullptr) pgmio_internal_error("Unsupported helper image type", SOURCE_BITASM_FLOW, __LINE__);
    // The descriptor is cut out only after the bitstream was made, and the result is false if list
    // 0 then holds no CMF descriptor.
    return create_special_bitstream(kind, settings, false) && pgmio_keep_cmf_descriptor(m_element);
}
