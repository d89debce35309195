// Remote-update control blocks and firmware-section patches of SDM flash
// images, and the SDM boot information.
#include "pgmio_sdm_firmware.h"

#include <algorithm>
#include <cstring>

#include "pgm_enum_name_tables.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_pof_internal.h"
#include "prog_bitassembler.h"
#include "core_settings.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

constexpr const char* SOURCE_SDM_FIRMWARE = PGMIO_POF_SOURCE;

// Stores the low n bytes of value, least significant first, whatever the host byte order; bits
// above 8 * n are dropped. For example 0x57789609 with n = 4 becomes 09 96 78 57. n must not
// exceed 8, the width of value.
void put_le(uint8_t* p, uint64_t value, int n)
{
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Starts at the highest byte and shifts each earlier one in below it, so the bytes 09 96 78 57
// give 0x57789609. The caller must make sure that n bytes are readable.
uint64_t get_le(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A value stored bit-reversed (each byte), little-endian.
uint64_t get_stored(const uint8_t* p, int n)
{
    uint64_t v = 0;
    // Only the bits inside each byte are turned back; the order of the bytes stays little-endian.
    // The value 32 is stored as 04 00 00 00 and comes back here as 32.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | pgmio_reverse_byte_bits(p[i]);
    return v;
}

// The inverse of get_stored: it patches one field of a block that is already bit-reversed, without
// converting the whole block.
void put_stored(uint8_t* p, uint64_t value, int n)
{
    for (int i = 0; i < n; ++i) p[i] = pgmio_reverse_byte_bits(static_cast<uint8_t>(value >> (8 * i)));
}

// Running it twice over the same range restores the data, which pgmio_offset_sub_partition_block
// relies on to reach the plain form and return from it.
void reverse_range(uint8_t* data, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i) data[i] = pgmio_reverse_byte_bits(data[i]);
}

const std::string& type_name(PGMIO_BIT_VECTOR_TYPE type)
{
    // Static because the function returns a reference, which must outlive the call also for a type
    // outside the table.
    static const std::string unknown = "UNKNOWN";
    return (type >= 0 && type < 28) ? PGMIO_BIT_VECTOR_TYPE_NAMES[type] : unknown;
}

uint64_t byte_size(const PGMIO_BIT_VECTOR* bv)
{
    // Rounds a partial byte up, so 9 bits give 2 bytes. The cast comes before the addition so that
    // adding 7 cannot wrap in 32 bits.
    return (static_cast<uint64_t>(bv->get_bit_size()) + 7) / 8;
}

// The size is in bits, not bytes. The result is a raw pointer that the callers put straight into a
// list, which then holds it.
PGMIO_BIT_VECTOR* ones(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type)
{
    return new PGMIO_BIT_VECTOR(n_bits, true, type);
}

// The CRC word of a sub-partition block: the complement of the MSB-first
// CRC-32 of the first 32768 bytes, CRC word taken as 0.
uint32_t sub_partition_crc(uint8_t* data)
{
    // This clears the word in the caller's block, not in a copy, so each caller has to store the
    // returned CRC at offset 12 afterwards. The block must be in plain bit order when this runs.
    std::memset(data + 12, 0, 4);
    return ~PROG_COMMON::msb_calculate_crc32(data, 0, PGMIO_SUB_PARTITION_BLOCK_BYTES, 0xFFFFFFFFu, 0x04C11DB7u, true);
}

}  // namespace

// Builds the header and the pointer table in plain little-endian form, then bit-reverses just the
// bytes it wrote. Slots after the last pointer keep the caller's fill;
// pgmio_offset_cmf_pointer_block ends its scan at a slot of all zeros or all ones, so the unused
// slots should hold one of these beforehand.
void pgmio_write_cmf_pointer_block(uint8_t* data, uint64_t n_bytes, const std::vector<uint64_t>& image_pointers)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, data, "data");
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, image_pointers.size() > 0, "image_pointers.size() > 0");
    // The block has 508 slots: more pointers would run past it.
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, image_pointers.size() <= PGMIO_CMF_POINTER_SLOTS, "image_pointers.size() <= 508");
    // The 32 header bytes and 508 slots of 8 bytes make 4096 bytes.
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, n_bytes >= PGMIO_CMF_POINTER_BLOCK_BYTES, "n_bytes >= cmf_pointer_block_size");
    pgmio_debug_print(2, "Update cmf pointer block");
    put_le(data + 0, 0x57789609u, 4);
    put_le(data + 4, 24, 4);
    put_le(data + 8, 4096, 8);
    // Offset of the pointer table in the block. pgmio_offset_cmf_pointer_block reads it back from
    // here, so it has to agree with the 32 used in the loop below.
    put_le(data + 16, 32, 4);
    put_le(data + 20, PGMIO_CMF_POINTER_SLOTS, 4);
    for (size_t i = 0; i < image_pointers.size(); ++i) {
        put_le(data + 32 + 8 * i, image_pointers[i], 8);
        // The trace shows the low 32 bits only; the slot holds all 64.
        pgmio_debug_print(2, "    0x%08x", static_cast<unsigned>(image_pointers[i]));
    }
    // Has to come last, since put_le writes plain bytes. With two pointers 48 bytes are reversed
    // and the rest of the block is untouched.
    reverse_range(data, 32 + 8 * image_pointers.size());
}

// Fills a 32-byte header and one 32-byte entry per partition in plain form, takes the CRC,
// bit-reverses the written part and stores the CRC last. The CRC also covers the bytes after the
// last entry, so the caller must have given them their final values before the call.
void pgmio_write_sub_partition_block(uint8_t* data, uint64_t n_bytes, const PGMIO_SUB_PARTITION_LIST& partitions)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, data, "data");
    // The CRC covers 32768 bytes and the entries must fit in them.
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, n_bytes >= PGMIO_SUB_PARTITION_BLOCK_BYTES, "n_bytes >= sub_partition_block_size");
    // 32 + 32 * 1023 is exactly 32768 bytes, so one more entry would run past the range the CRC
    // covers.
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, partitions.size() <= PGMIO_SUB_PARTITION_MAX_ENTRIES, "partitions.size() <= 1023");
    pgmio_debug_print(2, "Update sub-partition block");
    const uint32_t n = static_cast<uint32_t>(partitions.size());
    put_le(data + 0, 0x57713427u, 4);
    put_le(data + 4, 1, 4);
    put_le(data + 8, n, 4);
    for (uint32_t k = 0; k < n; ++k) {
        const PGMIO_SUB_PARTITION& p = partitions[k];
        pgmio_debug_print(2, "  partition %-18s start=0x%08x end=0x%08x flags=0x%08x", p.name.c_str(), p.start, p.end,
                          p.type);
        uint8_t* e = data + 32 + 32 * k;
        // The name field has 16 bytes and its last one is kept for the terminator, so longer names
        // are cut to 15 characters. Bytes after the terminator keep the caller's fill and count in
        // the CRC.
        const size_t len = std::min<size_t>(p.name.size(), 15);
        std::memcpy(e, p.name.data(), len);
        e[len] = 0;
        put_le(e + 16, p.start, 4);
        // Upper half of the start address: pgmio_offset_sub_partition_block reads the eight bytes
        // from e + 16 as one number, so these four must be zero here.
        put_le(e + 20, 0, 4);
        // The end address is inclusive, hence the + 1: start 0x1000 and end 0x1FFF give a size of
        // 0x1000.
        put_le(e + 24, static_cast<uint32_t>(p.end - p.start + 1), 4);
        put_le(e + 28, p.type, 4);
    }
    // Taken before the reversal, because the CRC is defined over the plain bytes.
    const uint32_t crc = sub_partition_crc(data);
    reverse_range(data, 32 + 32ull * n);
    // Written after the reversal, so the CRC is the one header field that stays in plain
    // little-endian form.
    put_le(data + 12, crc, 4);
}

// Collects the start addresses of partitions with known names into fixed slots and hands them on
// for patching. A name that does not occur leaves its slot at 0, and if a name occurs twice the
// later partition wins. Slot 3 is all ones whatever the list holds.
void pgmio_update_dcmf_rsu_addresses(uint8_t* data, uint64_t n_bytes, const PGMIO_SUB_PARTITION_LIST& partitions)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, data, "data");
    pgmio_debug_print(2, "Update dcmf rsu related addresses to main image pointer in dcmf section");
    std::vector<uint64_t> addresses = {0, 0, 0, 0xFFFFFFFFFFFFFFFFull, 0, 0};
    std::vector<uint64_t> puf;
    for (const PGMIO_SUB_PARTITION& p : partitions) {
        if (p.name == "CPB0") addresses[0] = p.start;
        if (p.name == "CPB1") addresses[1] = p.start;
        if (p.name == "FACTORY_IMAGE") addresses[2] = p.start;
        if (p.name == "SPT0") addresses[4] = p.start;
        if (p.name == "SPT1") addresses[5] = p.start;
        // The second value is the middle of the partition: start 0x10000 and end 0x1FFFF give
        // 0x18000. Without such a partition puf stays empty.
        if (p.name == "PUF") puf = {p.start, static_cast<uint32_t>((p.start + p.end + 1) / 2)};
    }
    BITASM_MGR::update_cmf_main_image_pointers(data, n_bytes, {}, addresses, puf);
}

// Walks the list from the back, looks in each descriptor vector for the section with the expected
// leading word, and patches the first one found. A tweak of 0 means nothing to do, and a list
// without a match is left unchanged without a message.
void pgmio_apply_alias_key_tweak(PGMIO_BV_LIST& list, uint32_t tweak)
{
    if (tweak == 0) return;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        PGMIO_BIT_VECTOR* bv = *it;
        if (bv == nullptr || bv->get_type() != PGMIO_CMF_DESCRIPTOR) continue;
        // Every vector is searched afresh.
        uint8_t* base = bv->get_base_address();
        const uint64_t size = byte_size(bv);
        // Bounds-checked read: when the four bytes do not fit in the vector it returns false and
        // leaves value alone, so offsets taken from the data cannot lead outside it.
        auto read32 = [&](uint64_t at, uint64_t& value) {
            if (at + 4 > size) return false;
            value = get_le(base + at, 4);
            return true;
        };
        uint64_t word = 0;
        uint64_t search = 0;
        if (!read32(0, word)) continue;
        // The section is either at the start of the vector or, when the vector opens with this
        // word, at the offset stored at byte 8. In the first case search stays 0.
        if (word == 0x62294895u && !read32(8, search)) continue;
        if (!read32(search, word) || word != 0x97566593u) continue;
        // Falls back to an empty range when the length cannot be read or would pass the end of the
        // vector. With search 0x1000 and a length of 0x1000, following becomes 0x2000.
        uint64_t following = search;
        uint64_t length = 0;
        if (read32(search + 8, length) && search + length <= size) following = search + length;
        pgmio_debug_print(2, "Update Main Descriptor Alias Key Tweak=%d", static_cast<int>(tweak));
        BITASM_MGR::update_mdesc_alias_key_tweak(base + search, base + following, tweak);
        return;
    }
}

namespace {

// Traces the list from the back, which is data order, and stops after ten vectors. The entries
// must not be null.
void list_vectors(const PGMIO_BV_LIST& list)
{
    int n = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it, ++n) {
        if (n == 10) {
            pgmio_debug_print(2, "    - ...");
            break;
        }
        pgmio_debug_print(2, "    - (0x%08X) %s", static_cast<unsigned>(byte_size(*it)),
                          type_name((*it)->get_type()).c_str());
    }
}

}  // namespace

// Replaces the run of descriptors at the back of list by a copy of the last one, a copy of cert[1]
// if present, and the certificate descriptor, once or four times. As data order runs from the
// back, the certificate descriptor then comes first. cert itself is only copied from. offset is
// both input and output: it grows by the bytes of the first two items.
void add_eng_cert_to_bitstream(PGMIO_BV_LIST& list, const PGMIO_BV_LIST& cert, uint32_t& offset, uint32_t block_size)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, list.size() > 0, "bv.size() > 0");
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, cert.size() > 0, "bv_eng_cert.size() > 0");
    const PGMIO_BIT_VECTOR* original = list.back();
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, original != nullptr && original->get_type() == PGMIO_CMF_DESCRIPTOR,
                "orig_cmf->get_type() == PGMIO_CMF_DESCRIPTOR");
    const PGMIO_BIT_VECTOR* descriptor = cert[0];
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, descriptor != nullptr && descriptor->get_type() == PGMIO_CMF_DESCRIPTOR,
                "cmf->get_type() == PGMIO_CMF_DESCRIPTOR");
    // The four copies with their filler must fit a block each (a longer
    // certificate descriptor would give a negative filler).
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, descriptor->get_bit_size() <= 8ull * block_size, "cmf bit size <= block size");
    pgmio_debug_print(2, "add_eng_cert_to_bitstream bv before =>");
    list_vectors(list);

    // The descriptor tail: descriptors from the back, each with the filler
    // directly in front of it in list order.
    size_t start = list.size();
    int n_descriptors = 0;
    // Moves start down to the first index to be erased. For body, filler, descriptor, filler,
    // descriptor it goes from 5 to 1 and counts two descriptors.
    while (start > 0) {
        const PGMIO_BIT_VECTOR* bv = list[start - 1];
        if (bv == nullptr) break;
        if (bv->get_type() == PGMIO_CMF_DESCRIPTOR) {
            // list[start] is the vector accepted just before, so a frame is taken only directly in
            // front of a descriptor. Of two frames in a row the one nearer the front stays in the
            // list, as it belongs to other data.
            ++n_descriptors;
        } else if (bv->get_type() != PGMIO_GENERAL_BV_FRAME || start == list.size() ||
                   list[start]->get_type() != PGMIO_CMF_DESCRIPTOR) {
            break;
        }
        --start;
    }
    auto* copy = new PGMIO_BIT_VECTOR(*original);
    copy->set_type(PGMIO_CMF_DESCRIPTOR);
    list.erase(list.begin() + static_cast<long>(start), list.end());

    offset += copy->get_byte_size();
    list.push_back(copy);
    if (cert.size() > 1 && cert[1] != nullptr) {
        offset += cert[1]->get_byte_size();
        list.push_back(new PGMIO_BIT_VECTOR(*cert[1]));
    }
    auto descriptor_copy = [&] {
        auto* bv = new PGMIO_BIT_VECTOR(*descriptor);
        bv->set_type(PGMIO_CMF_DESCRIPTOR);
        return bv;
    };
    // Only a tail of exactly four descriptors gets the four-block layout and the pointer update;
    // any other count gets a single descriptor without filler.
    if (n_descriptors == 4) {
        // Fills the rest of one block, in bits: a block of 4096 bytes and a descriptor of 32000
        // bits leave 768. The check at the top keeps this from going negative.
        const uint32_t filler = static_cast<uint32_t>(8ull * block_size - descriptor->get_bit_size());
        for (int k = 0; k < 4; ++k) {
            // Pushed before its descriptor, so in data order the descriptor opens the block and
            // the filler completes it.
            list.push_back(ones(filler, PGMIO_GENERAL_BV_FRAME));
            list.push_back(descriptor_copy());
        }
        // Patches the copy that is now in the list, not the original, and must come after both
        // additions to offset.
        PGMIO_F2P::offset_cmf_main_image_pointers(copy->get_base_address(), copy->get_byte_size(), offset, false);
    } else {
        list.push_back(descriptor_copy());
    }
    pgmio_debug_print(2, "add_eng_cert_to_bitstream bv final =>");
    list_vectors(list);
}

// Adds offset to each used pointer of a block in its stored, bit-reversed form, converting one
// slot at a time.
void pgmio_offset_cmf_pointer_block(uint8_t* data, uint64_t n_bytes, uint64_t offset)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, data, "data");
    pgmio_debug_print(2, "Offset addresses in cmf pointer block");
    // The table offset is in the header, so data shorter than the 32-byte header is left alone.
    if (n_bytes < 32) return;
    const uint64_t table = get_stored(data + 16, 4);
    // The scan stops at the block's 508 slots and at the end of the data.
    for (uint64_t k = 0; k < PGMIO_CMF_POINTER_SLOTS; ++k) {
        const uint64_t at = table + 8 * k;
        if (at + 8 > n_bytes) break;
        const uint64_t entry = get_stored(data + at, 8);
        // The first unused slot ends the table; whatever follows it is not moved.
        if (entry == 0 || entry == 0xFFFFFFFFFFFFFFFFull) break;
        pgmio_debug_print(2, "    0x%08x -> 0x%08x", static_cast<unsigned>(entry),
                          static_cast<unsigned>(entry + offset));
        put_stored(data + at, entry + offset, 8);
    }
}

// Adds offset to the partition start addresses of a stored block and renews its CRC, which the
// change makes stale. Sizes and names stay as they are.
void pgmio_offset_sub_partition_block(uint8_t* data, uint64_t n_bytes, uint64_t offset)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, data, "data");
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, n_bytes >= PGMIO_SUB_PARTITION_BLOCK_BYTES, "n_bytes >= sub_partition_block_size");
    pgmio_debug_print(2, "Offset addresses in sub-partition block");
    // The count comes from the data, so it is capped: a header full of ones would otherwise send
    // the loop far past the 32768 bytes checked above.
    const uint64_t n = std::min<uint64_t>(get_stored(data + 8, 4), PGMIO_SUB_PARTITION_MAX_ENTRIES);
    for (uint64_t k = 0; k < n; ++k) {
        uint8_t* start = data + 32 + 32 * k + 16;
        // Reads all eight bytes, so a sum that passes 32 bits carries into the upper half.
        const uint64_t old = get_stored(start, 8);
        // A start of 0 stays 0, but unlike in the pointer block it does not end the loop.
        const uint64_t now = old != 0 ? old + offset : 0;
        pgmio_debug_print(2, "    0x%08x -> 0x%08x", static_cast<unsigned>(old), static_cast<unsigned>(now));
        put_stored(start, now, 8);
    }
    // The CRC is computed over the table in the same plain byte order the
    // block writer used, so that a reader checking a written table and an
    // offset one sees the same kind of CRC.
    reverse_range(data, 32 + 32 * n);
    const uint32_t crc = sub_partition_crc(data);
    // Back to the stored form. The CRC word is zero at this point, so the reversal does not affect
    // it, and the new CRC then goes in plain.
    reverse_range(data, 32 + 32 * n);
    put_le(data + 12, crc, 4);
}

// Expands a single descriptor into four blocks, each a descriptor plus filler, and optionally adds
// the body padded to 64 KiB. The given descriptor stays at the back, first in data order, and
// everything else is pushed to the front, so it follows in the data. The size tests come before
// any change: on false the list is as it was.
bool create_sdm_boot_info_bitstream(PGMIO_BV_LIST& list, const PGMIO_BV_LIST& body, uint32_t block_size, bool with_body)
{
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, list.size() == 1, "bv.size() == 1");
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, list.at(0)->get_type() == PGMIO_CMF_DESCRIPTOR,
                "bv.at(0)->get_type() == PGMIO_CMF_DESCRIPTOR");
    PGMIO_BIT_VECTOR* descriptor = list.at(0);
    const uint64_t d = descriptor->get_bit_size();
    const uint64_t block_bits = 8ull * block_size;
    uint64_t body_bits = 0;
    for (const PGMIO_BIT_VECTOR* bv : body) body_bits += bv->get_bit_size();
    // Refused rather than wrapped: a descriptor longer than a block or a
    // body longer than its 64 KiB region would give negative fillers.
    if (d > block_bits || block_bits > 0xFFFFFFFFull) return false;
    // The unit is bits: 0x80000 bits are 65536 bytes. A body of exactly that size passes and gets
    // no filler.
    if (with_body && body_bits > 0x80000) return false;

    const uint32_t filler = static_cast<uint32_t>(block_bits - d);
    if (filler > 0) list.push_front(ones(filler, PGMIO_GENERAL_BV_FRAME));
    // Starts at 1 because the descriptor already in the list is the first of the four.
    for (int k = 1; k < 4; ++k) {
        list.push_front(new PGMIO_BIT_VECTOR(*descriptor));
        list.front()->set_type(PGMIO_CMF_DESCRIPTOR);
        if (filler > 0) list.push_front(ones(filler, PGMIO_GENERAL_BV_FRAME));
    }
    if (with_body) {
        pgmio_debug_print(2, "create_sdm_boot_info_bitstream body bv =>");
        // Going backwards while pushing to the front keeps the body's own order: b0, b1 ends up as
        // b0, b1 ahead of the descriptors.
        for (auto it = body.rbegin(); it != body.rend(); ++it) {
            const PGMIO_BIT_VECTOR* bv = *it;
            auto* copy = new PGMIO_BIT_VECTOR(bv->get_bit_size(), false, bv->get_type());
            if (bv->get_byte_size() > 0)
                std::memcpy(copy->get_base_address(), bv->get_base_address(), copy->get_byte_size());
            list.push_front(copy);
            pgmio_debug_print(2, "    - (0x%08X) %s", static_cast<unsigned>(byte_size(bv)),
                              type_name(bv->get_type()).c_str());
        }
        if (body_bits < 0x80000)
            list.push_front(ones(static_cast<uint32_t>(0x80000 - body_bits), PGMIO_GENERAL_BV_FRAME));
    }
    pgmio_debug_print(2, "create_sdm_boot_info_bitstream final bv =>");
    for (const PGMIO_BIT_VECTOR* bv : list)
        pgmio_debug_print(2, "    - (0x%08X) %s", static_cast<unsigned>(byte_size(bv)),
                          type_name(bv->get_type()).c_str());
    return true;
}

namespace {

// Reads element's file into a new element of the same device with its key
// and password files and the firmware source; nullptr when it cannot be read.
std::unique_ptr<PGM_CHAIN_ELEMENT> read_rsu_element(const PGM_CHAIN_ELEMENT& element, const FIO_PATH& path,
                                                    const std::string& fw_source, PGMIO_CONFIG_SCHEME mode,
                                                    const char* what)
{
    const DIZ_IVOICE* device = element.get_device();
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    e->set_path(path);
    e->set_bek_path(*element.get_bek_path());
    e->set_password_path(element.get_password_path());
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    pgmio_debug_print(2, "%s file %s name %s pcf %s family_pcf %s idcode 0x%08x mask 0x%08x", what,
                      path.fullpath().c_str(), device->get_name().c_str(), device->get_pcf().c_str(),
                      device->get_family_pcf().c_str(), jtag != nullptr ? jtag->idcode(0).idcode() : 0u,
                      jtag != nullptr ? jtag->idcode(0).mask() : 0u);
    e->set_fw_source(fw_source);
    // The paths and the firmware source have to be set before this call, which does the reading.
    // On failure the unique_ptr frees the half-built element.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(e.get(), false, nullptr, true, mode, false, false, false))
        return nullptr;
    return e;
}

}  // namespace

// Puts the vectors of the factory image at the back of list and those of the application image, if
// one is set, at the front, then stamps the version into the descriptors. The vectors are moved,
// not copied, so list holds them afterwards.
bool pgmio_create_rsu_upgrade_image(PGMIO_BV_LIST& list, PGMIO_CCF& ccf, PGM_CHAIN_ELEMENT* element,
                                    const std::string& fw_source, PGMIO_CONFIG_SCHEME mode)
{
    pgmio_debug_print(2, "Generate rsu upgrade image");
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, element != nullptr && element->get_device() != nullptr, "ru_element");
    // Mended: a factory image that cannot be read or built fails the road
    // (its message posted) instead of stopping the process.
    std::unique_ptr<PGM_CHAIN_ELEMENT> factory =
        read_rsu_element(*element, element->get_path(), fw_source, mode, "Factory image");
    // Leaving here, list has not been touched yet.
    if (!factory || !PGMIO_F2P::create_cmf_ru_bitstream(factory.get(), &ccf, true)) return false;

    const FIO_PATH app_image = ccf.get_app_image_path();
    const FIO_PATH app_hps = ccf.get_app_image_hps_path();
    pgmio_debug_print(2, "Varlo workaround: ");
    pgmio_debug_print(2, "app_image = %s", app_image.fullpath().c_str());
    pgmio_debug_print(2, "app_image_hps_path = %s", app_hps.fullpath().c_str());
    pgmio_debug_print(2, "app_image_only = %d", ccf.is_app_image_only() ? 1 : 0);
    const bool firmware_only = ccf.is_firmware_only() && !cfg_is_on("pgmio_disable_firmware_only");
    // The application-only setting counts only when an application image is named; otherwise the
    // vectors already in list are kept.
    const bool app_only = ccf.is_app_image_only() && !app_image.empty();
    if (firmware_only || app_only) {
        // The list holds raw pointers, so the vectors are deleted before clear() drops them.
        for (PGMIO_BIT_VECTOR* bv : list) delete bv;
        list.clear();
    }
    // The firmware image comes first in data order.
    PGM_CHAIN_ELEMENT::BV_LIST* own = factory->get_bv_list(0);
    PGMIO_CHECK(SOURCE_SDM_FIRMWARE, own != nullptr, "ru_boot_image_bv_list");
    // Reading backwards and pushing to the back turns the order round: a, b in the factory list
    // becomes b, a here, which puts a first in data order.
    for (auto it = own->rbegin(); it != own->rend(); ++it) list.push_back(*it);
    // Drops the pointers from the factory element, so that list is their only holder when the
    // element is destroyed.
    own->clear();

    // A failure from here on returns false with the factory vectors already in list, so false does
    // not mean an unchanged list.
    bool result = true;
    if (!app_image.empty()) {
        FIO_PATH image = app_image;
        if (!app_hps.empty()) {
            FIO_PATH embedded = app_image;
            // The combined image goes to a separate file beside the application image: app becomes
            // app_hps. The input file name is not reused.
            embedded.base(app_image.base() + "_hps");
            const std::string error =
                BITASM_MGR::embedded_bootloader_into_sof(app_image.fullpath(), embedded.fullpath(), app_hps.fullpath());
            // An empty string means success. On an error the application image is left out
            // altogether instead of being used without the hps part.
            if (!error.empty()) {
                pgmio_debug_print(2, "Fail to append %s to Varlo workaround RSU application image: %s",
                                  app_hps.fullpath().c_str(), error.c_str());
                result = false;
            } else {
                pgmio_debug_print(2, "Successfully append %s to Varlo workaround RSU application image",
                                  app_hps.fullpath().c_str());
                image = embedded;
            }
        }
        if (result) {
            std::unique_ptr<PGM_CHAIN_ELEMENT> app =
                read_rsu_element(*element, image, fw_source, mode, "Application image");
            // The bitstream assembler builds the design of a device of its flow.
            const PGMDEV_DEVICE_INFO* info = element->get_device()->get_info();
            // Generates the bitstream only for a device of that flow and only when reading the
            // file gave no vectors; vectors already there are used as they are.
            if (app && info != nullptr && info->support_ba_flow &&
                (app->get_bv_list(0) == nullptr || app->get_bv_list(0)->empty())) {
                if (app->get_bv_list(0) == nullptr) app->init_bv_list(0);
                PGMIO_FBGEN_PROXY proxy(app.get());
                proxy.create_bit_access();
                // Dropping the element makes result false below and leaves no vectors to move.
                if (!proxy.generate_bitstream()) app.reset();
            }
            result = app != nullptr;
            PGM_CHAIN_ELEMENT::BV_LIST* vectors = app ? app->get_bv_list(0) : nullptr;
            if (vectors != nullptr) {
                // The application image comes last in data order, in its own order.
                for (PGMIO_BIT_VECTOR* bv : *vectors) list.push_front(bv);
                vectors->clear();
            }
        }
    }

    const uint32_t version = ccf.get_rsu_version();
    // Version 0 leaves the descriptors as they are. The step looks at the whole list, so it covers
    // factory and application vectors alike.
    if (version != 0) {
        // Data order runs from the back: the vector after index i is i - 1.
        for (size_t i = list.size(); i-- > 0;) {
            PGMIO_BIT_VECTOR* descriptor = list[i];
            if (descriptor->get_type() != PGMIO_DCIO_MAIN_DESCRIPTOR) continue;
            // The signature block directly follows its descriptor in the data. A descriptor at
            // index 0 has nothing after it and is skipped with the message below.
            const PGMIO_BIT_VECTOR* signature = i > 0 ? list[i - 1] : nullptr;
            // 0x8000 bits are 4096 bytes. A neighbour of another size is not taken for a signature
            // block, and the search goes on to the next descriptor.
            if (signature == nullptr || signature->get_bit_size() != 0x8000) {
                pgmio_debug_print(2, "Skip DCIO RSU version updates due to unable to find valid signature block.");
                continue;
            }
            // The signature block is passed along with its descriptor. There is no break, so each
            // descriptor with a matching neighbour gets the version.
            BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(descriptor->get_base_address(),
                                                      descriptor->get_bit_size() / 8,
                                                      signature->get_base_address(), version);
        }
    }
    return result;
}
