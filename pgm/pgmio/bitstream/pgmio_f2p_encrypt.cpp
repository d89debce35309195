// In-process bitstream encryption: the AES runs of the builder, the IV of a
// chain element (with option bits woven in) and random filler bits.
#include <cstring>
#include <memory>

#include "core_settings.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_support.h"
#include "progio_nvkeys.h"

namespace {

// Turns the part of a bitstream that follows the periphery into one encrypted vector and keeps the
// rest as marked clear copies. The list form decides what to encrypt, joins it, runs the cipher
// and rebuilds the list; a second form works on a plain buffer. Both take the cipher code from the
// same mode table and size their output the same way. The IV methods keep their result in the
// builder, so a later call replaces what an earlier one returned.
const char* const ENC_SOURCE = "pgm/pgmio/pgmio_f2p_encrypt";

constexpr uint32_t NPCF_BLOCK_CRAM = 37;

// The mode code of the cipher and the filler appended before encryption.
struct AES_MODE_INFO {
    uint32_t code;
    uint32_t filler_bits;
    bool filler_when_compressed;
};

AES_MODE_INFO mode_info(PGMIO_AES_MODE mode)
{
    switch (mode) {
        case PGMIO_AES_MODE_1:
            return {7, 136, true};
        case PGMIO_AES_MODE_2:
            return {5, 136, true};
        case PGMIO_AES_MODE_3:
            return {8, 256, false};
        case PGMIO_AES_MODE_4:
            return {23, 136, true};
    }
    pgmio_internal_error("Unsupported AES mode", ENC_SOURCE, __LINE__);
}

// One block per started 128 bits plus 256 spare bytes.
size_t output_buffer_bytes(uint32_t n_bits)
{
    // The divisions round down after 127 is added: 1 and 128 bits both give one 16-byte block, 272
    // bytes with the spare ones, and 129 bits give two blocks, 288 bytes.
    return (size_t(n_bits) + 127) / 8 / 16 * 16 + 256;
}

// The IV option map: {option, source bit in the option's value, IV bit}.
// The IV option (73) feeds IV bits 64..95; the security-relevant fields
// follow. No IV bit is named twice.
struct IV_MAP_ENTRY {
    int option;
    uint32_t source_bit;
    uint32_t iv_bit;
};

constexpr IV_MAP_ENTRY make_entry(int option, uint32_t source, uint32_t iv)
{
    return {option, source, iv};
}

// The entries fill IV bits 64 to 111, so the first 8 bytes of the IV stay as the element supplied
// them. Entries of one option stand together because the reader fetches a value when the option
// number changes. The entry with option 0 ends the table, so new entries must go before it.
const IV_MAP_ENTRY IV_OPTION_MAP[] = {
    make_entry(73, 0, 64),   make_entry(73, 1, 65),   make_entry(73, 2, 66),   make_entry(73, 3, 67),
    make_entry(73, 4, 68),   make_entry(73, 5, 69),   make_entry(73, 6, 70),   make_entry(73, 7, 71),
    make_entry(73, 8, 72),   make_entry(73, 9, 73),   make_entry(73, 10, 74),  make_entry(73, 11, 75),
    make_entry(73, 12, 76),  make_entry(73, 13, 77),  make_entry(73, 14, 78),  make_entry(73, 15, 79),
    make_entry(73, 16, 80),  make_entry(73, 17, 81),  make_entry(73, 18, 82),  make_entry(73, 19, 83),
    make_entry(73, 20, 84),  make_entry(73, 21, 85),  make_entry(73, 22, 86),  make_entry(73, 23, 87),
    make_entry(73, 24, 88),  make_entry(73, 25, 89),  make_entry(73, 26, 90),  make_entry(73, 27, 91),
    make_entry(73, 28, 92),  make_entry(73, 29, 93),  make_entry(73, 30, 94),  make_entry(73, 31, 95),
    make_entry(2, 0, 96),    make_entry(2, 1, 97),    make_entry(2, 2, 98),    make_entry(2, 3, 99),
    make_entry(2, 4, 100),   make_entry(2, 5, 101),   make_entry(167, 0, 102), make_entry(167, 1, 103),
    make_entry(135, 0, 104), make_entry(135, 1, 105), make_entry(135, 2, 106), make_entry(135, 3, 107),
    make_entry(106, 0, 108), make_entry(107, 0, 109), make_entry(124, 0, 110), make_entry(127, 0, 111),
    make_entry(0, 0, 0),
};

}  // namespace

// Replaces the contents of the list: the old vectors are deleted, and on success it holds the
// clear copies followed by a single encrypted vector. It therefore needs at least one vector of
// each kind, and callers must not keep pointers to the old entries.
void PGMIO_F2P::encrypt(PGMIO_AES_MODE mode, const uint8_t* key, uint32_t n_key_bits, const uint8_t* iv,
                        uint32_t n_iv_bits, PGMIO_BV_LIST& list, bool fbgen_flow)
{
    PGMIO_CHECK(ENC_SOURCE, key != nullptr, "key_ptr != NULL");
    const AES_MODE_INFO info = mode_info(mode);

    // Once a section is marked encrypted-compressed (or compressed) every
    // later one must be too.
    bool seen_enc_cmp = false, seen_cmp = false, compressed = false;
    for (const PGMIO_BIT_VECTOR* bv : list) {
        const bool enc_cmp = bv->is_encrypted_compressed() || bv->is_dev_cfg_encrypted_compressed();
        const bool cmp = bv->is_compressed_only() || bv->is_dev_cfg_compressed_only();
        PGMIO_CHECK(ENC_SOURCE, !seen_enc_cmp || enc_cmp, "encrypted_compressed_consistent");
        PGMIO_CHECK(ENC_SOURCE, !seen_cmp || cmp, "compressed_only_consistent");
        seen_enc_cmp = seen_enc_cmp || enc_cmp;
        seen_cmp = seen_cmp || cmp;
        compressed = compressed || cmp;
    }

    std::deque<std::unique_ptr<PGMIO_BIT_VECTOR>> clear_part;
    PGMIO_BV_LIST to_encrypt;  // not owned: the input list's vectors
    bool in_encrypted_part = false;
    for (PGMIO_BIT_VECTOR* bv : list) {
        bool encrypt_it;
        if (fbgen_flow) {
            // The first CRAM block switches encryption on for the rest of the list, whatever types
            // follow it.
            in_encrypted_part = in_encrypted_part || bv->get_fbgen_block_type() == NPCF_BLOCK_CRAM;
            encrypt_it = in_encrypted_part;
        } else {
            const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
            PGMIO_CHECK(ENC_SOURCE,
                        type == PGMIO_OPTION_FRAME || type == PGMIO_CFF_FRAME || type == PGMIO_CORE_FRAME ||
                            type == PGMIO_CORE_K4_FRAME || type == PGMIO_POSTAMBLE,
                        "Unsupported bit vector type for encryption");
            encrypt_it = !(type == PGMIO_OPTION_FRAME || type == PGMIO_CFF_FRAME);
        }
        if (encrypt_it) {
            to_encrypt.push_back(bv);
        } else {
            // A copy is needed because the originals are deleted below whether or not the cipher
            // succeeds.
            auto copy = std::make_unique<PGMIO_BIT_VECTOR>(*bv);
            copy->set_dev_cfg_encrypted_compressed(true);
            copy->set_dev_cfg_encrypted_only(true);
            clear_part.push_back(std::move(copy));
        }
    }
    PGMIO_CHECK(ENC_SOURCE, !clear_part.empty(), "temp_list.size() > 0");
    PGMIO_CHECK(ENC_SOURCE, !to_encrypt.empty(), "encrypted_list.size() > 0");

    std::unique_ptr<PGMIO_BIT_VECTOR> filler;
    if (info.filler_when_compressed || !compressed) {
        // Owned here and not by the list, so the deletion loop below does not touch it.
        filler = std::make_unique<PGMIO_BIT_VECTOR>(info.filler_bits, true, PGMIO_POSTAMBLE);
        to_encrypt.push_back(filler.get());
    }
    std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::byte_stitch(to_encrypt, false));
    // Read from the last vector of the input list, not from the filler, and before that vector is
    // deleted. The checks above have shown that the list is not empty.
    const uint32_t last_padding = list.back()->get_padding();
    PGMIO_CHECK(ENC_SOURCE, joined->get_bit_size() > last_padding, "n_bits_to_encrypt > 0");
    // The trailing padding is kept out of the cipher: 10,000 joined bits with a padding of 24 give
    // 9,976 bits to encrypt.
    const uint32_t n_bits = joined->get_bit_size() - last_padding;
    PGMIO_CHECK(ENC_SOURCE, iv != nullptr, "iv_ptr != NULL");

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[output_buffer_bytes(n_bits)]());
    uint32_t n_out_bits = 0;
    PGM_AES_ERROR_CODE rc;
    {
        PGM_AES aes;
        rc = aes.do_something(joined->get_base_address(), buffer.get(), n_bits, &n_out_bits, key, n_key_bits, iv,
                              n_iv_bits, info.code);
    }
    for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    list.clear();
    // A failed cipher leaves the list empty: the caller must never see the
    // clear data in place of the encrypted data.
    if (rc != PGM_AES_SUCCESS) return;

    // Sized like the joined data, padding included, so encryption does not change the length of
    // the section. The copy is limited to the smaller of the two buffers.
    auto encrypted = std::make_unique<PGMIO_BIT_VECTOR>(joined->get_bit_size(), false, PGMIO_CORE_FRAME);
    const size_t n_copy = std::min<size_t>(encrypted->get_byte_size(), output_buffer_bytes(n_bits));
    std::memcpy(encrypted->get_base_address(), buffer.get(), n_copy);
    encrypted->set_padding(last_padding);
    encrypted->set_encrypted_compressed(true);
    encrypted->set_dev_cfg_encrypted_compressed(true);
    encrypted->set_encrypted_only(true);
    encrypted->set_dev_cfg_encrypted_only(true);
    encrypted->set_compressed_only(compressed);
    encrypted->set_dev_cfg_compressed_only(compressed);
    for (auto& bv : clear_part) list.push_back(bv.release());
    list.push_back(encrypted.release());
}

// Encrypts a plain buffer as it is, without the filler that the list form appends. On success the
// caller owns *dst and must release it with delete[]; on failure *dst is null and the buffer is
// freed here.
bool PGMIO_F2P::encrypt(PGMIO_AES_MODE mode, const uint8_t* key, uint32_t n_key_bits, const uint8_t* iv,
                        uint32_t n_iv_bits, const uint8_t* src, uint32_t n_src_bits, uint8_t** dst,
                        uint32_t& n_dst_bits)
{
    PGMIO_CHECK(ENC_SOURCE, src != nullptr, "src_ptr != NULL");
    PGMIO_CHECK(ENC_SOURCE, dst != nullptr, "dst_ptr != NULL");
    PGMIO_CHECK(ENC_SOURCE, key != nullptr, "key_ptr != NULL");
    PGMIO_CHECK(ENC_SOURCE, iv != nullptr, "iv_ptr != NULL");
    const AES_MODE_INFO info = mode_info(mode);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[output_buffer_bytes(n_src_bits)]());
    PGM_AES aes;
    if (aes.do_something(src, buffer.get(), n_src_bits, &n_dst_bits, key, n_key_bits, iv, n_iv_bits, info.code) !=
        PGM_AES_SUCCESS) {
        *dst = nullptr;
        return false;
    }
    *dst = buffer.release();
    return true;
}

// Builds the IV in a buffer that belongs to the builder; the pointer is valid until the next IV
// call or the end of the builder. An element without an IV starts from zeros.
uint8_t* PGMIO_F2P::get_iv(PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* option_frame)
{
    PGMIO_CHECK(ENC_SOURCE, element != nullptr, "element");
    const uint32_t n_iv_bits = element->get_n_iv_bits();
    m_n_iv_bytes = (n_iv_bits + 7) / 8;
    m_iv.reset(new uint8_t[m_n_iv_bytes + 1]());
    if (element->get_iv() != nullptr) std::memcpy(m_iv.get(), element->get_iv(), m_n_iv_bytes);
    // Without an option frame the IV is returned unwoven, and the element's swizzled IV is not
    // set.
    if (option_frame == nullptr) return m_iv.get();

    PGMIO_CHECK(ENC_SOURCE, option_frame->get_type() == PGMIO_OPTION_FRAME,
                "option_frame->get_type() == PGMIO_OPTION_FRAME");
    std::unique_ptr<uint8_t[]> value;
    uint32_t value_bits = 0;
    int current = 0;
    for (const IV_MAP_ENTRY* e = IV_OPTION_MAP; e->option != 0; ++e) {
        if (e->option != current) {
            current = e->option;
            value.reset(get_option_data(option_frame, static_cast<PGMIO_PCF_OPTIONS_ENUM>(current), m_cb_data_width,
                                        value_bits));
            PGMIO_CHECK(ENC_SOURCE, value != nullptr, "option_data");
        }
        // Tested before the range skip below, so an option that is too short stops the run even
        // when its IV bit would be dropped.
        PGMIO_CHECK(ENC_SOURCE, e->source_bit < value_bits, "source_bit < option_bits");
        // IV bits past the element's IV do not exist (mends a write past the buffer).
        if (e->iv_bit >= n_iv_bits) continue;
        // Overwrites the IV bit with the option bit; bit 5 of option 73, for instance, becomes IV
        // bit 69.
        pgmio_bs_put_bit(m_iv.get(), e->iv_bit, pgmio_bs_get_bit(value.get(), e->source_bit));
    }
    element->set_swizzled_iv(m_iv.get());
    return m_iv.get();
}

// Takes over an IV that was swizzled earlier, so no option bits are woven in again. The element
// must be set to import its IV; if it has none stored, the result is zeros. It shares the buffer
// of get_iv and invalidates the pointer returned there.
uint8_t* PGMIO_F2P::get_iv_for_pr(PGM_CHAIN_ELEMENT* element)
{
    PGMIO_CHECK(ENC_SOURCE, element != nullptr, "element");
    PGMIO_CHECK(ENC_SOURCE, element->import_iv(), "element->import_iv()");
    m_n_iv_bytes = (element->get_n_iv_bits() + 7) / 8;
    m_iv.reset(new uint8_t[m_n_iv_bytes + 1]());
    if (element->get_imported_swizzled_iv() != nullptr)
        std::memcpy(m_iv.get(), element->get_imported_swizzled_iv(), m_n_iv_bytes);
    return m_iv.get();
}

// The buffer must hold whole bytes for n_bits, because the last byte is cleared even when it is
// used in part.
void PGMIO_F2P::gen_random_data(uint8_t* data, uint32_t n_bits)
{
    PGMIO_CHECK(ENC_SOURCE, data != nullptr, "data");
    const size_t n_bytes = (size_t(n_bits) + 7) / 8;
    std::memset(data, 0, n_bytes);
    // Both settings must be on; the data then stays zero, which makes test output repeatable.
    if (cfg_is_on("PGMIO_REGTEST", false) && cfg_is_on("PGMIO_FIXED_F2P_RAND_DATA", false)) return;
    // Filler that hides data before encryption comes from the cryptographic
    // source, not from a generator seeded by the tick counter.
    std::unique_ptr<uint8_t[]> random(new uint8_t[n_bytes + 1]);
    PGMIO_CHECK(ENC_SOURCE, pgm_aes_random_bytes(random.get(), n_bytes), "random_source");
    // Copied bit by bit so that unused bits of the last byte remain zero: for 12 bits, two bytes
    // are cleared and the last 4 bits stay 0.
    for (uint32_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(data, i, pgmio_bs_get_bit(random.get(), i));
}
