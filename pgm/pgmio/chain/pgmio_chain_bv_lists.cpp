// The bit-vector lists of a chain element, its partial-reconfiguration
// counts, the image's compression and encryption flags seen through the
// element, and writing the element's image as a programming object file.
#include "pgmio_chain_element_export.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_pofio_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Manages what a chain element holds as bit vectors and what it passes on from its image. Each
// list owns its vectors, and the copy functions create new ones that belong to the destination.
// generate_bv_list and load_configuration_bitstream have list 0 filled by the F2P builder, and
// get_pr_load_count reads that list, so it gives 0 until a list exists. The compression and
// encryption-related accessors mostly forward to the bitfield, which must be set first. write_pof
// picks the target device, derives its name for the file, refreshes the clamp data in the bitfield
// and then hands that bitfield to the writer.
const char* const SOURCE_CHAIN_BV_LISTS = "pgm/pgmio/pgmio_devices";

// Options of the programming records that together give the number of
// words written per partial-reconfiguration frame.
const int PR_WRITE_COUNT_OPTIONS[] = {134, 135, 136, 137, 138, 155};

constexpr uint32_t CONTROL_BLOCK_DATA_WIDTH_32 = 32;

}  // namespace

// ---------------------------------------------------------------------------
// Bit-vector lists
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::init_bv_list(unsigned index)
{
    // A list already in the slot is deleted along with its vectors, so pointers taken from it
    // earlier are dead after this call.
    clear_bv_list(index, true);  // checks the index
    m_bv_lists[index] = new BV_LIST();
}

// Copies are appended, so what the destination held stays in front. With source vectors A, B, C on
// a device that has a leading descriptor, skip_first gives B, C, and drop_last then leaves B.
void PGM_CHAIN_ELEMENT::copy_bv_list(BV_LIST* destination, bool drop_last, bool skip_first, unsigned source_index) const
{
    const BV_LIST* source = get_bv_list(source_index);
    if (source == nullptr) pgmio_internal_error("bv_list != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);
    if (destination == nullptr) pgmio_internal_error("dest_list != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);
    // skip_first has an effect only on a device with a leading descriptor; on others the first
    // vector is real content and is copied.
    const size_t start = (skip_first && pgmio_has_leading_descriptor(m_device)) ? 1 : 0;
    const bool advanced = is_advanced_family();
    // Indexes over a count taken first, not iterators: the destination may
    // be the source list itself, which grows while it is copied.
    const size_t n = source->size();
    for (size_t i = start; i < n; ++i) {
        auto* copy = new PGMIO_BIT_VECTOR(*(*source)[i]);
        // The flag comes from this element's family, whatever the source vector carried.
        copy->set_advanced_family(advanced);
        destination->push_back(copy);
    }
    // Dropping from an empty destination leaves it unchanged.
    if (drop_last && !destination->empty()) {
        // This is the last vector of the whole destination. If nothing was copied, it is one the
        // destination already held.
        delete destination->back();
        destination->pop_back();
    }
}

void PGM_CHAIN_ELEMENT::copy_reverse_bv_list(BV_LIST* destination, bool drop_first, bool skip_first,
                                             unsigned source_index) const
{
    if (!(source_index < MAX_BV_LIST_COUNT))
        pgmio_internal_error("index < MAX_BV_LIST_COUNT", SOURCE_CHAIN_BV_LISTS, __LINE__);
    // The slot is read directly and not through get_bv_list, which is why the index is checked
    // above.
    const BV_LIST* source = m_bv_lists[source_index];
    if (source == nullptr) pgmio_internal_error("bv_list != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);
    if (destination == nullptr) pgmio_internal_error("dest_list != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);
    const size_t start = (skip_first && pgmio_has_leading_descriptor(m_device)) ? 1 : 0;
    const bool advanced = is_advanced_family();
    // Indexes over a count taken first: the destination may be the source.
    const size_t n = source->size();
    // Counting down to start and reading i - 1 keeps the unsigned index from wrapping below zero.
    // For A, B, C with start 1 the copies come out as C, B; an empty list gives none.
    for (size_t i = n; i > start; --i) {
        auto* copy = new PGMIO_BIT_VECTOR(*(*source)[i - 1]);
        copy->set_advanced_family(advanced);
        destination->push_back(copy);
    }
    // Dropping from an empty destination leaves it unchanged.
    if (drop_first && !destination->empty()) {
        // The front belongs to the copied run only if the destination came in empty; otherwise an
        // older vector is the one deleted.
        delete destination->front();
        destination->pop_front();
    }
}

bool PGM_CHAIN_ELEMENT::generate_bv_list(bool create_pgm_bitstream)
{
    // True here means there was nothing to build, not that list 0 holds data. The same goes for a
    // device that is not built here.
    if (m_bitfield == nullptr || m_bitfield->get_jam_buffer() != nullptr) return true;
    if (m_device == nullptr) pgmio_internal_error("m_device != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);
    const PGMDEV_DEVICE_INFO* info = m_device->get_info();
    const bool built_here = m_device->get_fbgen_flow() || (info != nullptr && info->support_legacy_f2p);
    if (!built_here) return true;

    PGMIO_F2P f2p(m_device, get_user_display_name());
    f2p.set_create_pgm_bitstream(create_pgm_bitstream);
    f2p.set_pgm_mode(m_bitstream_mode);
    // The builder receives the element and not a list, so list 0 is put in place empty beforehand.
    // The earlier contents are therefore gone even if the build fails.
    init_bv_list(0);
    return f2p.create_bitstream(this, nullptr, nullptr);
}

bool PGM_CHAIN_ELEMENT::load_configuration_bitstream()
{
    // A size above 1 counts as data already present, and nothing is rebuilt.
    if (get_bitstream_size(true, 0) > 1) return true;
    if (m_bitfield != nullptr && m_bitfield->get_jam_buffer() == nullptr && PGMIO_F2P::can_build(m_device)) {
        // The builder fills the element's own list; the chain copy it hands
        // back shares those vectors and only its own ones are deleted.
        const std::vector<PGM_CHAIN_ELEMENT*> one = {this};
        PGMIO_BV_LIST copy;
        std::vector<const PGMIO_BIT_VECTOR*> shared;
        const bool built = PGMIO_F2P::create_concatenated_bitstream(&one, copy, true, true, PGMIO_CONFIG_PS, nullptr,
                                                                    false, nullptr, &shared);
        // This runs before the result is tested, so a failed build frees its own vectors too.
        // Deleting a shared one would leave the element's list with a dangling pointer.
        for (PGMIO_BIT_VECTOR* v : copy)
            if (std::find(shared.begin(), shared.end(), v) == shared.end()) delete v;
        if (!built) return false;
        // A build may succeed and still leave too little data, so the size is asked again. That
        // case falls through to the message below, whereas a failed build has returned without it.
        if (get_bitstream_size(true, 0) > 1) return true;
    }
    pgmio_post(
        pgmio_msg_svf_missing_configuration_data(m_device != nullptr ? m_device->get_name() : get_user_display_name()));
    return false;
}

void PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(std::vector<PGMIO_LOGICAL_ADDR_DATA*>* list,
                                                      const std::string& name, uint64_t start_address, uint64_t n_bits)
{
    if (list == nullptr) pgmio_internal_error("list != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);
    auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
    page->set_name(name);
    // The start address has to fit in 32 bits, as the cast drops anything higher.
    page->set_start_address(static_cast<uint32_t>(start_address));
    page->init_data(n_bits);
    // From here the list holds the only pointer to the page, and whoever owns the list must delete
    // it.
    list->push_back(page.release());
}

// ---------------------------------------------------------------------------
// Partial-reconfiguration counts
// ---------------------------------------------------------------------------
uint32_t PGM_CHAIN_ELEMENT::get_pr_load_count()
{
    // Zero stands for not yet computed. A nonzero count is returned without looking at the list
    // again.
    if (m_pr_load_count != 0) return m_pr_load_count;
    const BV_LIST* list = m_bv_lists[0];
    // This zero is not stored, so a call made after the list has been built can still compute the
    // count.
    if (!is_advanced_family() || list == nullptr) return 0;
    const PGMIO_BIT_VECTOR* frame = nullptr;
    for (const PGMIO_BIT_VECTOR* vector : *list) {
        // The first core frame stands for all of them, since only its size is used. A list without
        // one is an internal error, not a count of zero.
        if (vector != nullptr && vector->get_type() == PGMIO_CORE_FRAME) {
            frame = vector;
            break;
        }
    }
    if (frame == nullptr) pgmio_internal_error("found", SOURCE_CHAIN_BV_LISTS, __LINE__);
    const uint32_t bit_size = frame->get_bit_size();
    if ((bit_size % CONTROL_BLOCK_DATA_WIDTH_32) != 0)
        pgmio_internal_error("(bit_size % CONTROL_BLOCK_DATA_WIDTH_32) == 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    // A frame of 1024 bits gives 32 words. One of 1000 bits would leave a remainder of 8 and is
    // stopped by the check above.
    m_pr_load_count = bit_size / CONTROL_BLOCK_DATA_WIDTH_32;
    return m_pr_load_count;
}

uint32_t PGM_CHAIN_ELEMENT::get_pr_write_count()
{
    if (m_pr_write_count != 0) return m_pr_write_count;
    // The options are not consulted for devices of the fbgen flow, and their zero is not cached.
    if (!is_advanced_family() || m_device->get_fbgen_flow()) return 0;
    const PGMIO_F2P f2p(m_device, get_user_display_name());
    uint32_t count = 0;
    // The count is the plain sum of the options: values 1, 2, 0, 0, 4 and 1 would give 8. A sum of
    // zero is worked out again on the next call.
    for (int option : PR_WRITE_COUNT_OPTIONS)
        count += f2p.get_pcf_option_value(m_device, static_cast<PGMIO_PCF_OPTIONS_ENUM>(option));
    m_pr_write_count = count;
    return m_pr_write_count;
}

// ---------------------------------------------------------------------------
// Compression and encryption
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::compress_bitstream() const
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    return m_bitfield->is_on_chip_cmp();
}

bool PGM_CHAIN_ELEMENT::decompress_pr_bitstream() const
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    return m_bitfield->is_dcmp_during_pr();
}

bool PGM_CHAIN_ELEMENT::decrypt_pr_bitstream() const
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    return m_bitfield->is_decrypt_during_pr();
}

void PGM_CHAIN_ELEMENT::set_compress_bitstream(bool on)
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    // The flag lives in the bitfield and not in the element, so giving the element another
    // bitfield brings that one's flags with it.
    m_bitfield->set_on_chip_cmp(on);
}

void PGM_CHAIN_ELEMENT::set_decompress_pr_bitstream(bool on)
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    m_bitfield->set_dcmp_during_pr(on);
}

void PGM_CHAIN_ELEMENT::set_decrypt_pr_bitstream(bool on)
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != 0", SOURCE_CHAIN_BV_LISTS, __LINE__);
    m_bitfield->set_decrypt_during_pr(on);
}

bool PGM_CHAIN_ELEMENT::encrypt_bitstream() const
{
    // Only the presence of a key buffer or a path is tested, not the contents. init_key makes a
    // zero-filled buffer, so the answer turns true before any key bytes are put in.
    return m_keys[PGM_AES_KEY_1] != nullptr || m_keys[PGM_AES_KEY_2] != nullptr || !m_bek_path.empty();
}

// ---------------------------------------------------------------------------
// Flash devices used by the file output
// ---------------------------------------------------------------------------
const DIZ_IVOICE* PGM_CHAIN_ELEMENT::get_sec_device(uint32_t flash) const
{
    if (m_bitfield == nullptr) return nullptr;
    const PGMIO_SEC_BITFIELD* sec = nullptr;
    // The flash index matters only for an image with several flash devices; otherwise any index
    // gives the single one.
    if (m_bitfield->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        if (list == nullptr) return nullptr;
        sec = list->at(flash);  // an index past the list is the list's range error
    } else {
        sec = m_bitfield->get_sec_bitfield();
    }
    if (sec == nullptr) return nullptr;
    const std::string name = sec->get_device_name();
    // Null can thus mean no image, no flash entry, no name, or a name the device index lacks.
    // Callers cannot tell these apart.
    return name.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(name);
}

std::string PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand(std::string name)
{
    // The name is expected to begin with CFI_, because the first three characters are what gets
    // cut: CFI_512MB becomes NAND_512MB.
    if (name.find("CFI_") == std::string::npos) return name;
    name.erase(0, 3);
    name.insert(0, "NAND");
    return name;
}

std::string PGM_CHAIN_ELEMENT::convert_cfi_name_to_qspi(std::string name)
{
    if (name.find("CFI_") == std::string::npos) return name;
    name.erase(0, 3);
    name.insert(0, "QSPI");
    // Searched after the prefix is swapped, because QSPI is one letter longer than CFI and would
    // shift earlier positions.
    const size_t mb_pos = name.find("MB");
    const size_t gb_pos = name.find("GB");
    if (mb_pos != std::string::npos) {
        if (gb_pos != std::string::npos)
            pgmio_internal_error("gb_pos == STL_STRING::npos", SOURCE_CHAIN_BV_LISTS, __LINE__);
        // Only the second letter of the unit changes, so CFI_512MB ends up as QSPI_512Mb. GB is
        // treated likewise below, and a name with both units is an internal error.
        name[mb_pos + 1] = 'b';
    } else if (gb_pos != std::string::npos) {
        name[gb_pos + 1] = 'b';
    }
    return name;
}

// ---------------------------------------------------------------------------
// Programming-file output
// ---------------------------------------------------------------------------
std::string pgmio_pof_device_name(std::string name, bool write_clamp, bool secondary, bool npfl, bool sfl_image)
{
    // Only a secondary output without clamp data, for an element with NPFL and an image that is
    // not SFL, gets the NAND name. CFI_512MB then becomes NAND_512Mb.
    if (!write_clamp && secondary && npfl && name.find("CFI") != std::string::npos && !sfl_image) {
        name = PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand(name);
        if (!name.empty()) name.back() = 'b';
    }
    // A name converted above no longer contains CFI_ and passes by. Others have their last letter
    // set, so CFI_512MB becomes CFI_512Mb; the match also guarantees that back() has a character.
    if (name.find("CFI_") != std::string::npos) name.back() = 'b';
    return name;
}

bool PGM_CHAIN_ELEMENT::write_pof(bool write_clamp, const FIO_PATH& path, bool secondary)
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != NULL", SOURCE_CHAIN_BV_LISTS, __LINE__);

    // A secondary output is always for flash 0. A missing target is refused before the clamp data
    // is touched, so the bitfield stays unchanged in that case.
    const DIZ_IVOICE* target = secondary ? get_sec_device(0) : m_device;
    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    const bool sfl_image = sec != nullptr && sec->is_sfl();
    if (target == nullptr) {
        // Refused with a message instead of writing for a null device: the
        // flash name of a read file may be one the device list lacks.
        const std::string name = secondary ? m_bitfield->get_sec_device_name(0) : get_user_display_name();
        std::unique_ptr<MSG_E> msg(pgmio_msg_unsupported_device(name));
        if (msg) msg->post();
        return false;
    }

    const std::string name = pgmio_pof_device_name(target->get_name(), write_clamp, secondary,
                                                   m_has_npfl_child || m_npfl_ip_present, sfl_image);

    if (write_clamp && m_jtag_bsr != nullptr) {
        std::vector<std::string>* clamp = m_bitfield->get_clamp_vector();
        // The vector belongs to the bitfield and survives this call, so without clearing it a
        // second write would add the same entries again.
        clamp->clear();
        // Builds a string of one character, the default setting. Entry 0 is therefore the default,
        // and the cells start at entry 1.
        clamp->emplace_back(1, m_jtag_bsr->get_default_bsr_setting());
        for (unsigned i = 0; i < m_jtag_bsr->get_n_bsr_cells(); ++i) {
            const char* user_name = m_jtag_bsr->get_user_name(i);
            // Cells without a user name get no entry, so positions in the vector do not follow
            // cell numbers: with cells 0 and 2 named and 1 not, cell 2 is entry 2.
            if (user_name == nullptr || *user_name == '\0') continue;
            const char* pin_name = m_jtag_bsr->get_pin_name(i);
            // The last argument is the opposite of editable.
            clamp->push_back(PGMIO_BITFIELD::format_clamp_tag_string(
                pin_name ? pin_name : "", user_name, m_jtag_bsr->get_bsr_setting(i), !m_jtag_bsr->get_is_editable(i)));
        }
    }

    // An empty path means the element's own file is the one written.
    const FIO_PATH& output = path.fullpath().empty() ? m_path : path;
    PGMIO_POFIO writer(target, sfl_image ? "jic" : "pof");
    // The clamp entries travel inside the bitfield, so they must be in place by now. The element
    // keeps ownership of the bitfield.
    return writer.write_pof(output, m_bitfield.get(), name, nullptr, nullptr, nullptr, nullptr, 0, secondary, false, 0);
}
