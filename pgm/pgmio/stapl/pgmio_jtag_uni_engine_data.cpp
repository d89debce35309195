// The unified engine's device data block of a STAPL file: the per-device
// tables, the concatenated configuration data, the flash inventory with the
// flash data, bypass maps, digests and flash API procedures, and the fuse
// and key data.
#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

const char* const SOURCE_JTAG_UNI_ENGINE_DATA = "pgm/pgmio/pgmio_jtag_unified_engine";
// 524288 bits are 65536 bytes. J35 gets this size when the chain has a flash, and J37 copies J36
// bits into J35[(J36 - 1)..0], so J36 may not exceed it.
constexpr std::uint32_t FLASH_BUFFER_BITS = 524288;
constexpr std::uint32_t BYPASS_BLOCK = 4096;
constexpr std::uint32_t DIGEST_BYTES = 64;
// Passed to jstr_of as the index of arrays that exist once per flash, such as J9 and J10, rather
// than once per partition or chunk.
constexpr std::uint32_t ALL = 0xFFFFFFFFu;

// The value travels as a long long whatever the caller passes, so a format may hold at most one
// conversion and it must be %lld.
void debug(const char* format, long long value = 0)
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, format, value);
}

void no_memory(std::uint64_t bytes)
{
    debug("UNI_ENGINE: Unable to allocate memory for size of %lld bytes", (long long)bytes);
}

// A zero-filled byte buffer, or none when the memory cannot be had.
std::unique_ptr<std::uint8_t[]> zero_buffer(std::uint64_t bytes)
{
    // A request for 0 bytes still allocates one, so a null result means only that memory ran out.
    // The trailing parentheses zero the buffer, which callers rely on because they only set or
    // append bits.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[std::max<std::uint64_t>(bytes, 1)]());
    if (!buffer) no_memory(bytes);
    return buffer;
}

// Declares and initialises a STAPL array in one statement. The list must not be empty, since STAPL
// has no empty arrays. T should be a wider integer type: a byte type would be streamed as
// characters instead of decimal numbers.
template <typename T>
void write_list(std::ostream& out, const char* type, const std::string& name, const std::vector<T>& values)
{
    out << type << " " << name << "[" << values.size() << "] = \n";
    for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? "" : ", ") << values[i];
    out << ";\n";
}

// Both the declarations and the API procedures get their array identifiers here, so the same base,
// device, flash and index must be passed on both sides for a procedure to name the array that was
// written.
std::string jstr_of(const char* base, std::uint32_t p, std::uint32_t f, std::uint32_t index)
{
    return PGMALGO_DYN_JSTR::get_instance().get_flash_jstr(base, p, f, index);
}

// A partition whose bytes are in the flash's buffer (empty partitions get
// no arrays: STAPL has no empty arrays).
bool has_data(const PGMALGO_FLASH_INFO* flash, std::uint32_t q)
{
    return flash->get_partition_bv(q) != nullptr && flash->get_partition_size(q) > 0;
}

// A flash whose arrays are written: one with a data buffer and partitions.
bool with_arrays(const PGMALGO_FLASH_INFO* flash)
{
    return flash != nullptr && flash->get_data() != nullptr && flash->get_partition_count() > 0;
}

// Maps a digest kind to its array base: 168 and 170 are digests of the data over main and sub
// blocks, 169 and 171 the matching digests of erased bytes. The default branch returns nothing, so
// it relies on pgmio_internal_error not coming back.
const char* digest_base(std::uint32_t type)
{
    switch (type) {
        case 168:
            return "J13";
        case 169:
            return "J14";
        case 170:
            return "J15";
        case 171:
            return "J16";
        default:
            pgmio_internal_error("false", SOURCE_JTAG_UNI_ENGINE_DATA, __LINE__);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Device data.
// ---------------------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_data()
{
    // Writes in a fixed sequence: chain tables, configuration data, flash tables, the arrays of
    // each flash, then the fuse and key arrays. Most of it goes straight to the output stream,
    // while the flash API procedures go to a temporary file of their own. A failed step ends the
    // block with false, and what was already written stays in the stream.
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, m_outfp != nullptr, "outfp");
    std::ostream& out = *m_outfp;
    const std::size_t n = m_algo_elements.size();
    debug("UNI_ENGINE: gen_dev_data chain_size = %lld", (long long)n);
    out << "BOOLEAN J3[" << n << "];\n";
    std::vector<std::uint32_t> ir, bytes, flash_counts;
    // These lists run flat over all flashes of the chain, in device order. With devices holding 1,
    // 0 and 2 flashes, J4 becomes 1, 0, 2 and J5 to J8 have three entries each.
    std::vector<std::uint64_t> data_counts, data_count_sizes, steps, partitions;
    std::uint64_t total = 0;
    for (const PGMALGO_ELEMENT* e : m_algo_elements) {
        ir.push_back(e->get_ir_length());
        bytes.push_back(std::uint32_t(e->get_data_size()));
        total += e->get_data_size();
        flash_counts.push_back(std::uint32_t(e->get_flash_info_count()));
        for (std::size_t i = 0; i < e->get_flash_info_count(); ++i) {
            const PGMALGO_FLASH_INFO* flash = e->get_flash_info(i);
            data_counts.push_back(flash->get_data_count());
            data_count_sizes.push_back(flash->get_data_count_size());
            steps.push_back(flash->get_address_step_size());
            partitions.push_back(flash->get_partition_count());
        }
    }
    write_list(out, "INTEGER", "J0", ir);
    write_list(out, "INTEGER", "J1", bytes);
    bool ok = true;
    // J2 is left out altogether when no element has data, because an array of no bits cannot be
    // declared.
    if (total > 0) ok = jam2_gen_dev_config_data((unsigned long)total);
    // Without a flash the tables J4 to J8 would be empty, so they are skipped and J35 shrinks to
    // one bit. J35 and J36 are still declared, which keeps the names known to the rest of the
    // STAPL file.
    if (data_counts.empty()) {
        out << "BOOLEAN J35[1];\nINTEGER J36 = 0;\n";
        return ok && jam2_gen_dev_fuse_info();
    }
    out << "BOOLEAN J35[" << FLASH_BUFFER_BITS << "];\nINTEGER J36 = 0;\n";
    write_list(out, "INTEGER", "J4", flash_counts);
    write_list(out, "INTEGER", "J5", data_counts);
    write_list(out, "INTEGER", "J6", data_count_sizes);
    write_list(out, "INTEGER", "J7", steps);
    write_list(out, "INTEGER", "J8", partitions);
    for (PGMALGO_ELEMENT* e : m_algo_elements) {
        for (std::uint32_t f = 0; ok && f < e->get_flash_info_count(); ++f) {
            // A flash without a buffer or partitions keeps its entries in J5 to J8 but gets no
            // arrays of its own. The API procedures apply the same test, so they never name an
            // array that is skipped here.
            if (!with_arrays(e->get_flash_info(f))) continue;
            // The chain of && stops at the first failure, and ok then ends both loops without
            // writing further arrays.
            ok = jam2_gen_dev_flash_partition_info(e, f) && jam2_gen_dev_flash_data(e, f) &&
                 jam2_gen_dev_flash_bypass_data(e, f) && jam2_gen_dev_flash_sha_data(e, f, 168) &&
                 jam2_gen_dev_flash_sha_data(e, f, 170) && jam2_gen_dev_flash_sha_data(e, f, 169) &&
                 jam2_gen_dev_flash_sha_data(e, f, 171);
        }
    }
    if (!ok) return false;
    if (!jam2_setup_flash_apis()) return false;
    return jam2_gen_dev_fuse_info();
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_config_data(unsigned long n_bytes)
{
    debug("UNI_ENGINE: jam2_gen_dev_config_data");
    std::unique_ptr<std::uint8_t[]> buffer = zero_buffer(n_bytes);
    if (!buffer) return false;
    // One bit per chain element (a 32-bit mask would merge devices 32 apart).
    std::vector<bool> taken(m_algo_elements.size(), false);
    unsigned long at = 0;
    // The entries are walked from last to first, so the data of the last entry comes first in J2.
    // Several entries may point to the same chain element, and the taken flag lets its data in
    // only once.
    for (std::size_t k = m_jam_elements.size(); k-- > 0;) {
        const PGMALGO_ELEMENT* e = m_jam_elements[k].m_algo_element;
        // Elements without data add nothing and do not move the write position, so J2 has no gaps.
        if (e == nullptr || e->get_data_size() == 0 || e->get_data() == nullptr) continue;
        const std::uint32_t p = e->get_index();
        if (p < taken.size() && taken[p]) continue;
        if (p < taken.size()) taken[p] = true;
        // Whole bytes are appended each time, so at stays a multiple of 8 and at / 8 is the exact
        // byte position. The check must come before the copy, which has no bound of its own.
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, at / 8 + e->get_data_size() <= n_bytes,
                    "config data within the chain total");
        unsigned long from = 0;
        // copy_bits moves at on by the bits it copied. That makes at the start of the next
        // element's data and, after the loop, the length of J2.
        copy_bits(buffer.get(), &at, e->get_data(), &from, (unsigned long)(e->get_data_size() * 8));
    }
    jam2_apl_write_buffer("J2", buffer.get(), std::uint32_t(at));
    return true;
}

// ---------------------------------------------------------------------------
// Flash data.
// ---------------------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_partition_info(PGMALGO_ELEMENT* element, std::uint32_t f)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element != nullptr, "algo_element");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element->get_flash_info_count() > 0,
                "algo_element->get_flash_count() > 0");
    const PGMALGO_FLASH_INFO* flash = element->get_flash_info(f);
    std::vector<std::uint64_t> addresses, sizes;
    // Empty partitions are listed too. J43 and J44 index these arrays directly with the partition
    // number, so leaving one out would shift all that follow.
    for (std::uint32_t q = 0; q < flash->get_partition_count(); ++q) {
        addresses.push_back(flash->get_partition_address(q));
        sizes.push_back(flash->get_partition_size(q));
    }
    const std::uint32_t p = element->get_index();
    write_list(*m_outfp, "INTEGER", jstr_of("J9", p, f, ALL), addresses);
    write_list(*m_outfp, "INTEGER", jstr_of("J10", p, f, ALL), sizes);
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_data(PGMALGO_ELEMENT* element, std::uint32_t f)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element != nullptr, "algo_element");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element->get_flash_info_count() > 0,
                "algo_element->get_flash_count() > 0");
    debug("UNI_ENGINE: jam2_gen_dev_flash_data");
    const PGMALGO_FLASH_INFO* flash = element->get_flash_info(f);
    const std::uint64_t total = flash->get_qword_bv_n_bytes();
    const std::uint8_t* data = flash->get_data();
    // The data is cut into arrays of m_flash_chunk bytes, with a shorter last one. The default
    // chunk of 134217728 bytes is 1073741824 bits, which still fits the 32-bit length given to the
    // writer; a chunk of 536870912 bytes or more would not. The chunk size must not be zero, or
    // the loop would not advance.
    for (std::uint64_t c = 0; c * m_flash_chunk < total; ++c) {
        const std::uint64_t length = std::min(m_flash_chunk, total - c * m_flash_chunk);
        // Mended: a flash without data stepped a null pointer on by the chunk.
        jam2_apl_write_buffer(jstr_of("J11", element->get_index(), f, std::uint32_t(c)),
                              data != nullptr ? data + c * m_flash_chunk : nullptr, std::uint32_t(length * 8));
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_bypass_data(PGMALGO_ELEMENT* element, std::uint32_t f)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element != nullptr, "algo_element");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element->get_flash_info_count() > 0,
                "algo_element->get_flash_count() > 0");
    debug("UNI_ENGINE: jam2_gen_dev_flash_bypass_data");
    const PGMALGO_FLASH_INFO* flash = element->get_flash_info(f);
    for (std::uint32_t q = 0; q < flash->get_partition_count(); ++q) {
        if (!has_data(flash, q)) continue;
        const std::uint8_t* data = flash->get_partition_bv(q);
        // Partition sizes are in data counts, so they are multiplied by the bytes per count to get
        // bytes.
        const std::uint64_t size = flash->get_partition_size(q) * flash->get_data_count_size();
        // Rounds up so that a partial last block has its own bit. A partition of 10000 bytes has 3
        // blocks, the last one 1808 bytes long, and needs one map byte.
        const std::uint64_t blocks = (size + BYPASS_BLOCK - 1) / BYPASS_BLOCK;
        std::unique_ptr<std::uint8_t[]> map = zero_buffer((blocks + 7) / 8);
        if (!map) return false;
        for (std::uint64_t k = 0; k < blocks; ++k) {
            const std::uint8_t* block = data + k * BYPASS_BLOCK;
            const std::uint64_t length = std::min<std::uint64_t>(BYPASS_BLOCK, size - k * BYPASS_BLOCK);
            // A set bit marks a block that holds nothing but 0xFF. Bits fill each byte from the
            // lowest up, so block 9 is bit 1 of byte 1. The last block is tested only up to the
            // partition's end.
            if (std::all_of(block, block + length, [](std::uint8_t b) { return b == 0xFF; }))
                map[k / 8] |= std::uint8_t(1u << (k % 8));
        }
        jam2_apl_write_buffer(jstr_of("J12", element->get_index(), f, q), map.get(), std::uint32_t(blocks));
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_sha_data(PGMALGO_ELEMENT* element, std::uint32_t f, std::uint32_t type)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element != nullptr, "algo_element");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, element->get_flash_info_count() > 0,
                "algo_element->get_flash_count() > 0");
    debug("UNI_ENGINE: jam2_gen_dev_flash_sha_data, type = %lld", type);
    const char* base = digest_base(type);
    // The block size is a divisor below and the loop step, so neither setting may be zero. J39 to
    // J42 print the same two values into their procedures, so the sizes must not change between
    // writing the digests and writing the APIs.
    const std::uint64_t block = (type == 168 || type == 169) ? m_main_sha_block : m_sub_sha_block;
    const bool erased = type == 169 || type == 171;
    const PGMALGO_FLASH_INFO* flash = element->get_flash_info(f);
    std::vector<std::uint8_t> erased_block;
    for (std::uint32_t q = 0; q < flash->get_partition_count(); ++q) {
        const std::uint8_t* data = flash->get_partition_bv(q);
        // Erased digests depend only on the partition's size, so they are also written for
        // partitions that have no bytes in the buffer.
        if (!erased && !has_data(flash, q)) continue;
        const std::uint64_t size = flash->get_partition_size(q) * flash->get_data_count_size();
        std::vector<std::uint64_t> lengths;  // bytes of each digested block
        // All full erased blocks have the same digest, so one for a full block and one for the
        // remainder are enough. With 65536-byte blocks, a partition of 150000 bytes gives data
        // digests over 65536, 65536 and 18928 bytes, but erased digests over 65536 and 18928 only.
        if (erased) {
            if (size / block > 0) lengths.push_back(block);
            if (size % block > 0) lengths.push_back(size % block);
        } else {
            for (std::uint64_t at = 0; at < size; at += block) lengths.push_back(std::min(block, size - at));
        }
        // Happens for a partition of zero bytes, which gets no array.
        if (lengths.empty()) continue;
        std::unique_ptr<std::uint8_t[]> digests = zero_buffer(lengths.size() * DIGEST_BYTES);
        if (!digests) return false;
        // The 0xFF block is kept from partition to partition and only grows. The first length is
        // the largest one, because a remainder is always shorter than a full block, so testing it
        // covers both digests.
        if (erased && erased_block.size() < lengths.front()) {
            try {
                erased_block.assign(lengths.front(), 0xFF);
            } catch (const std::bad_alloc&) {
                no_memory(lengths.front());
                return false;
            }
        }
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            // Erased digests read from the start of the 0xFF buffer each time, as that buffer
            // holds one block at most. Data digests step through the partition.
            const std::uint8_t* bytes = erased ? erased_block.data() : data + k * block;
            // The digest is computed inside the check's argument, so this line does the work as
            // well as testing its result.
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA,
                        PGM_COMMON::get_block_sha(bytes, lengths[k], digests.get() + k * DIGEST_BYTES, DIGEST_BYTES),
                        "get_block_sha");
        }
        jam2_apl_write_buffer(jstr_of(base, element->get_index(), f, q), digests.get(),
                              std::uint32_t(lengths.size() * DIGEST_BYTES * 8));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Flash API procedures.
// ---------------------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_flash_apis()
{
    if (m_algo_elements.empty()) return true;
    debug("UNI_ENGINE: setup_flash_apis");
    // The name is kept in the member, so a second run reuses and truncates the same file instead
    // of making another.
    if (m_flash_api_file.empty()) m_flash_api_file = get_temp_file_name("jam");
    std::ofstream out;
    if (!m_flash_api_file.empty()) out.open(m_flash_api_file, std::ios::out | std::ios::trunc);
    // The stream is also closed when no file name could be had, so this one test covers both
    // failures.
    if (!out.is_open()) return false;
    const bool ok =
        jam2_setup_get_flash_info_api(out) && jam2_setup_get_flash_data_api(out) && jam2_setup_get_flash_sha_api(out);
    out.close();
    return ok;
}

namespace {

// What the flash APIs may name: arrays of flashes with data only (the
// others were never declared, and naming them would not compile).
bool declared(const PGMALGO_FLASH_INFO* flash)
{
    return with_arrays(flash);
}

void api_debug(const char* name, const char* jstr)
{
    // Has its own call because debug() passes on a single number and cannot print strings.
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, "\t\t%s %s", name, jstr);
}

}  // namespace

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_info_api(std::ostream& out)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, out.good(), "api_outfp");
    if (m_algo_elements.empty()) return true;
    struct TABLE {
        const char* api;
        const char* jstr;
        const char* target;
        const char* base;
    };
    // J43 and J44 differ only in the variable they set and the array they read. Each emits one IF
    // line per declared flash, because every flash has an array under its own identifier. If no
    // line matches, J150 or J152 keeps its old value.
    for (const TABLE& t : {TABLE{"DO_UNI_API_GET_FLASH_PARTITION_S_ADDR", "J43", "J150", "J9"},
                           TABLE{"DO_UNI_API_GET_FLASH_PARTITION_SIZE", "J44", "J152", "J10"}}) {
        api_debug(t.api, t.jstr);
        out << "PROCEDURE " << t.jstr << " USES DEVICE_DATA, TEMP_DATA;\n"
            << "i = J143;\n"
            << "m = V1 - V439;\n";
        for (const PGMALGO_ELEMENT* e : m_algo_elements)
            for (std::uint32_t f = 0; f < e->get_flash_info_count(); ++f)
                if (declared(e->get_flash_info(f)))
                    out << "IF (m == " << e->get_index() << " && J142 == " << f << ") THEN " << t.target << " = "
                        << jstr_of(t.base, e->get_index(), f, ALL) << "[i];\n";
        out << "ENDPROC;\n";
    }
    return out.good();
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_data_api(std::ostream& out)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, out.good(), "api_outfp");
    if (m_algo_elements.empty()) return true;
    api_debug("DO_UNI_API_GET_FLASH_BYPASS_DATA", "J38");
    // J43 overwrites J150 with the partition's start, so the wanted address is held in j and put
    // back afterwards. J43 sets m and i as well but leaves j and k alone. With a step size of 4, k
    // is 1024 addresses per block, and an address 2100 past the start gives k = 2, the bit index
    // into the bypass map.
    out << "PROCEDURE J38 USES DEVICE_DATA, TEMP_DATA, J43; \n"
        << "j = J150;\n"
        << "k = J7[J142];\n"
        << "k = " << BYPASS_BLOCK << " / k;\n"
        << "CALL J43;\n"
        << "k = (j - J150) / k;\n"
        << "J150 = j;\n"
        << "m = V1 - V439;\n";
    for (const PGMALGO_ELEMENT* e : m_algo_elements)
        for (std::uint32_t f = 0; f < e->get_flash_info_count(); ++f) {
            const PGMALGO_FLASH_INFO* flash = e->get_flash_info(f);
            if (!declared(flash)) continue;
            // Uses the same test as the writer of the bypass maps, so a procedure line exists
            // exactly for each J12 array.
            for (std::uint32_t q = 0; q < flash->get_partition_count(); ++q)
                if (has_data(flash, q))
                    out << "IF (m == " << e->get_index() << " && J141 == " << f << " && J143 == " << q
                        << ") THEN J35[0] = " << jstr_of("J12", e->get_index(), f, q) << "[k];\n";
        }
    out << "ENDPROC;\n";

    api_debug("DO_UNI_API_COPY_FLASH_DATA_TO_CACHE", "J37");
    // i selects the chunk and k becomes the bit offset within it. With the default chunk and a
    // step of 4 there are 33554432 addresses per chunk, so J151 = 33554442 gives i = 1 and k = 10
    // * 4 * 8 = 320. Each line reads from one J11 array only, so a requested range must not cross
    // a chunk edge.
    out << "PROCEDURE J37 USES DEVICE_DATA, TEMP_DATA;\n"
        << "j = J7[J142];\n"
        << "i = J151 / (" << m_flash_chunk << " / j);\n"
        << "k = J151 - (i * (" << m_flash_chunk << " / j));\n"
        << "k = k * j * 8;\n"
        << "j = J36 - 1;\n"
        << "m = V1 - V439;\n";
    for (const PGMALGO_ELEMENT* e : m_algo_elements)
        for (std::uint32_t f = 0; f < e->get_flash_info_count(); ++f) {
            const PGMALGO_FLASH_INFO* flash = e->get_flash_info(f);
            if (!declared(flash)) continue;
            // Repeats the loop condition of jam2_gen_dev_flash_data, so the chunk numbers here
            // match the J11 arrays written there. Change both together.
            for (std::uint64_t c = 0; c * m_flash_chunk < flash->get_qword_bv_n_bytes(); ++c)
                out << "IF (m == " << e->get_index() << " && J142 == " << f << " && i == " << c
                    << ") THEN J35[j..0] = " << jstr_of("J11", e->get_index(), f, std::uint32_t(c)) << "[(k+j)..k];\n";
        }
    out << "ENDPROC;\n";
    return out.good();
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_sha_api(std::ostream& out)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, out.good(), "api_outfp");
    if (m_algo_elements.empty()) return true;
    // Sets j to 511, the top bit of a 64-byte digest, and so must come after the lines that use j
    // for other values. J35 is first filled from A29, which remains as the result when none of the
    // IF lines that follow matches.
    auto preamble = [&] { out << "j = " << 512 << " - 1;\nm = V1 - V439;\nJ35[j..0] = A29[j..0];\n"; };
    auto lines = [&](const char* base, bool erased) {
        for (const PGMALGO_ELEMENT* e : m_algo_elements)
            for (std::uint32_t f = 0; f < e->get_flash_info_count(); ++f) {
                const PGMALGO_FLASH_INFO* flash = e->get_flash_info(f);
                if (!declared(flash)) continue;
                for (std::uint32_t q = 0; q < flash->get_partition_count(); ++q) {
                    // Only arrays that were written: data digests of
                    // partitions with data, erased digests of partitions
                    // with bytes.
                    if (!erased && !has_data(flash, q)) continue;
                    // A partition without bytes in the buffer still has an erased digest as long
                    // as its size is not zero.
                    if (erased && flash->get_partition_size(q) == 0) continue;
                    out << "IF (m == " << e->get_index() << " && J141 == " << f << " && J143 == " << q
                        << ") THEN J35[j..0] = " << jstr_of(base, e->get_index(), f, q) << "[(i+j)..i];\n";
                }
            }
    };
    struct DATA_API {
        const char* api;
        const char* jstr;
        std::uint64_t block;
        const char* base;
    };
    for (const DATA_API& a : {DATA_API{"DO_UNI_API_GET_FLASH_MAIN_SHA_DATA", "J39", m_main_sha_block, "J13"},
                              DATA_API{"DO_UNI_API_GET_FLASH_SUB_SHA_DATA", "J40", m_sub_sha_block, "J15"}}) {
        api_debug(a.api, a.jstr);
        // k is the number of addresses in a block and i the first bit of that block's digest. For
        // 65536-byte blocks and a step of 4, k is 16384, so J150 = 40000 falls in block 2 and
        // reads from bit 1024.
        out << "PROCEDURE " << a.jstr << " USES DEVICE_DATA, TEMP_DATA;\n"
            << "k = " << a.block << " / J7[J142];\n"
            << "i = (J150 / k) * " << 512 << ";\n";
        preamble();
        lines(a.base, false);
        out << "ENDPROC;\n";
    }
    for (const DATA_API& a : {DATA_API{"DO_UNI_API_GET_FLASH_MAIN_SHA_EMPTY_DATA", "J41", m_main_sha_block, "J14"},
                              DATA_API{"DO_UNI_API_GET_FLASH_SUB_SHA_EMPTY_DATA", "J42", m_sub_sha_block, "J16"}}) {
        api_debug(a.api, a.jstr);
        // Picks the full-block digest or the remainder's. J44 gives the size in counts, which J6 /
        // J7 turns into addresses. For 18750 counts of 8 bytes, a step of 4 and 65536-byte blocks,
        // J152 is 37500 and k is 16384. At J150 = 32768 only 4732 addresses remain, so i becomes 1
        // and the digest starts at bit 512; at J150 = 0 it starts at bit 0. A partition no larger
        // than one block has a single digest, always at 0.
        out << "PROCEDURE " << a.jstr << " USES DEVICE_DATA, TEMP_DATA, J44;\n"
            << "CALL J44;\n"
            << "k = " << a.block << " / J7[J142];\n"
            << "j = J6[J142] / J7[J142];\n"
            << "J152 = J152 * j;\n"
            << "IF (J152 <= k) THEN i = 0;\n"
            << "IF (J152 > k) THEN j = J152 - J150;\n"
            << "IF (J152 > k && j >= k) THEN i = 0;\n"
            << "IF (J152 > k && j < k) THEN i = 1;\n"
            << "i = i * " << 512 << ";\n";
        preamble();
        lines(a.base, true);
        out << "ENDPROC;\n";
    }
    return out.good();
}

// ---------------------------------------------------------------------------
// Fuse and key data.
// ---------------------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_fuse_info()
{
    std::ostream& out = *m_outfp;
    std::string j17, j22, j23, j18;
    // Two totals are kept in bytes: all counts every bank's rows, masked only the banks that have
    // a read or write mask. Key bytes go into both, so any key makes masked non-zero.
    std::uint64_t banks = 0, entries = 0, all = 0, masked = 0, offset = 0;
    auto join = [](std::string& text, const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
    for (const PGMALGO_ELEMENT* e : m_algo_elements) {
        join(j17, std::to_string(e->get_fuse_bank_count()));
        for (std::size_t b = 0; b < e->get_fuse_bank_count(); ++b) {
            const PGMALGO_FUSE_BANK_INFO* bank = e->get_fuse_bank_info(b);
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, bank != nullptr, "fuse_bank_info");
            const std::size_t n_fuses = bank->get_fuse_values().size();
            // Each bank gives seven numbers. The third is the position in J23 where the bank's
            // fuses begin.
            join(j22, std::to_string(bank->is_read_mask_empty() ? 0 : 1) + ", " +
                          std::to_string(bank->is_write_mask_empty() ? 0 : 1) + ", " + std::to_string(offset) + ", " +
                          std::to_string(n_fuses) + ", " + std::to_string(bank->get_row_count()) + ", " +
                          std::to_string(bank->get_start_row()) + ", " + std::to_string(bank->get_bank()));
            // Every fuse takes five numbers in J23, so a bank with 2 fuses followed by one with 3
            // gives the offsets 0 and 10.
            offset += 5 * n_fuses;
            for (std::size_t i = 0; i < n_fuses; ++i) {
                const std::vector<std::uint32_t>& v = bank->get_fuse_values()[i];
                // The three values are written in reverse order after the two mask flags, so v[0]
                // ends each group.
                PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, v.size() >= 3, "fuse_info");
                join(j23, std::to_string(bank->is_fuse_read_mask_empty(i) ? 0 : 1) + ", " +
                              std::to_string(bank->is_fuse_write_mask_empty(i) ? 0 : 1) + ", " + std::to_string(v[2]) +
                              ", " + std::to_string(v[1]) + ", " + std::to_string(v[0]));
            }
            ++banks;
            entries += n_fuses;
            all += 4ull * bank->get_row_count();
            if (!bank->is_write_mask_empty() || !bank->is_read_mask_empty()) masked += 4ull * bank->get_row_count();
        }
        join(j18, std::to_string(e->get_key_size()));
        all += e->get_key_size();
        masked += e->get_key_size();
    }
    const std::size_t n = m_algo_elements.size();
    out << "INTEGER J17[" << n << "] = \n" << j17 << ";\n";
    // J22 and J23 are left out when they would have no entries. J17 and J18 have one number per
    // device and are written regardless.
    if (banks > 0) out << "INTEGER J22[" << 7 * banks << "] = \n" << j22 << ";\n";
    if (entries > 0) out << "INTEGER J23[" << 5 * entries << "] = \n" << j23 << ";\n";
    out << "INTEGER J18[" << n << "] = \n" << j18 << ";\n";
    // Once anything is masked, only keys and masked banks go into the arrays. Otherwise the arrays
    // are sized for all fuse rows.
    return masked > 0 ? jam2_gen_dev_fuse_data((unsigned long)masked, true)
                      : jam2_gen_dev_fuse_data((unsigned long)all, false);
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_fuse_data(unsigned long n_bytes, bool masked)
{
    debug("UNI_ENGINE: jam2_gen_dev_fuse_data");
    std::unique_ptr<std::uint8_t[]> data = zero_buffer(n_bytes), write = zero_buffer(n_bytes),
                                    read = zero_buffer(n_bytes);
    if (!data || !write || !read) return false;
    // Nothing is copied on this path: data and both masks are written as zeros of the full length.
    if (!masked) {
        // Mended: without fuse or key data the arrays get one bit, not 0
        // (STAPL has no empty arrays; the file would not compile).
        const std::uint32_t bits = n_bytes == 0 ? 1 : std::uint32_t(8 * n_bytes);
        jam2_apl_write_buffer("J19", data.get(), bits);
        jam2_apl_write_buffer("J20", write.get(), bits);
        jam2_apl_write_buffer("J21", read.get(), bits);
        return true;
    }
    if (m_jam_elements.empty()) return true;
    const PGMALGO_ELEMENT* device = m_jam_elements.front().m_algo_element;
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, device != nullptr, "element");
    // One set of arrays describes one device: key or fuse data on another
    // device would not fit (the total counts every device) and would be
    // written for the wrong one; such chains are refused.
    for (const PGMALGO_ELEMENT* e : m_algo_elements) {
        // Entries are compared by pointer, so the device of the first algorithm entry is the only
        // one that may carry keys or masked banks. Banks without masks on other devices are
        // allowed, as they add nothing to the masked total.
        if (e == device) continue;
        bool carries = e->get_key_size() > 0;
        for (std::size_t b = 0; b < e->get_fuse_bank_count(); ++b) {
            const PGMALGO_FUSE_BANK_INFO* bank = e->get_fuse_bank_info(b);
            carries = carries || (bank != nullptr && (!bank->is_write_mask_empty() || !bank->is_read_mask_empty()));
        }
        if (carries) {
            pgmio_post(pgmio_msg_uni_engine_key_data_not_one_device());
            return false;
        }
    }
    // i, j and k are the write positions in the data, write mask and read mask. Each step below
    // appends the same number of bits to all three, so a given bit index means the same fuse or
    // key bit in J19, J20 and J21.
    unsigned long i = 0, j = 0, k = 0;
    auto append = [&](std::uint8_t* to, unsigned long* at, const std::uint8_t* from, unsigned long bits) {
        // Only the destination is checked here. The source has to hold the given number of bits
        // itself.
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, (*at + bits + 7) / 8 <= n_bytes, "Shouldn't reach here");
        unsigned long source = 0;
        copy_bits(to, at, from, &source, bits);
    };
    // The key comes before the banks and has both masks set to ones throughout. A 32-byte key
    // fills bits 0 to 255, and the first masked bank starts at bit 256.
    if (device->get_key_size() > 0) {
        const unsigned long bits = (unsigned long)(device->get_key_size() * 8);
        append(data.get(), &i, device->get_key_bv(), bits);
        std::vector<std::uint8_t> ones(device->get_key_size(), 0xFF);
        append(write.get(), &j, ones.data(), bits);
        append(read.get(), &k, ones.data(), bits);
    }
    for (std::size_t b = 0; b < device->get_fuse_bank_count(); ++b) {
        const PGMALGO_FUSE_BANK_INFO* bank = device->get_fuse_bank_info(b);
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, bank != nullptr, "fuse_bank_info");
        // Must match the condition under which jam2_gen_dev_fuse_info adds a bank to the masked
        // total, or the buffers would have the wrong size.
        if (bank->is_write_mask_empty() && bank->is_read_mask_empty()) continue;
        const unsigned long bits = bank->get_row_count() * 32ul;
        // Without bit buffers the bank's rows stand for the data and its
        // mask words for every row's masks.
        std::vector<std::uint8_t> rows(bank->get_row_count() * 4ul), wm(rows.size()), rm(rows.size());
        // Splits each 32-bit row into bytes, lowest first, so a row of 0x11223344 is stored as 44
        // 33 22 11. Rows stay zero when the bank has no row data.
        for (std::uint32_t r = 0; r < bank->get_row_count(); ++r)
            for (std::uint32_t byte = 0; byte < 4; ++byte) {
                const std::uint32_t shift = 8 * byte;
                if (bank->get_data() != nullptr) rows[r * 4 + byte] = std::uint8_t(bank->get_data()[r] >> shift);
                wm[r * 4 + byte] = std::uint8_t(bank->get_write_mask() >> shift);
                rm[r * 4 + byte] = std::uint8_t(bank->get_read_mask() >> shift);
            }
        // Each of the three picks its source separately, so a bank may have a bit buffer for its
        // data and still take a mask from the repeated mask word. A bank with only one kind of
        // mask is appended to all three arrays to keep them aligned.
        append(data.get(), &i, bank->get_data_bv().empty() ? rows.data() : bank->get_data_bv().data(), bits);
        append(write.get(), &j, bank->get_write_mask_bv().empty() ? wm.data() : bank->get_write_mask_bv().data(), bits);
        append(read.get(), &k, bank->get_read_mask_bv().empty() ? rm.data() : bank->get_read_mask_bv().data(), bits);
    }
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, i == j, "svf_apl_buffer_index == svf_apl_buffer_write_mask_index");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_DATA, i == k, "svf_apl_buffer_index == svf_apl_buffer_read_mask_index");
    jam2_apl_write_buffer("J19", data.get(), std::uint32_t(i));
    jam2_apl_write_buffer("J20", write.get(), std::uint32_t(j));
    jam2_apl_write_buffer("J21", read.get(), std::uint32_t(k));
    return true;
}
