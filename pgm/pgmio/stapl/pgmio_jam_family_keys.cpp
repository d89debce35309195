// STAPL key data: the design-security key and fuse arrays of the SRAM FPGA
// key devices (section "EKG", mode 256: A110 keys, A108 fuses) and the key
// records of the flash-based family (section "KELDRAVONN_EKP", mode 2048:
// A176 ICB words, A177 backup words, A178 backup addresses). The bits come
// from each element's key image. Sections "EKG_PROGRAM" and
// "EKG_CONFIGURE" are the bodies of the key actions (non-volatile and
// volatile key): each SRAM key device's sequence, as the SVF writer writes it;
// "KELDRAVONN_EKP_PROGRAM" the flash-based family's key program.
#include <cstdio>
#include <ostream>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_key_sequence.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE_JAM_FAMILY_KEYS = "pgm/pgmio/pgmio_jam";

void append_bits(std::vector<std::uint8_t>& buffer, std::uint32_t& at, const std::uint8_t* bits, std::uint32_t n)
{
    for (std::uint32_t b = 0; b < n; ++b, ++at)
        if ((bits[b / 8] >> (b % 8)) & 1u) buffer[at / 8] |= std::uint8_t(1u << (at % 8));
}

std::string name_of(const PGM_CHAIN_ELEMENT& element)
{
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

// A register value of the given bit length as a STAPL hexadecimal literal.
std::string hex_literal(std::uint32_t value, std::uint32_t bits)
{
    char text[16];
    std::snprintf(text, sizeof text, "$%0*X", int((bits + 3) / 4), value);
    return text;
}

}  // namespace

std::optional<bool> PGMIO_JAM::jam2_generate_key_section(const std::string& type, std::ostream& out)
{
    if (type == "EKG") return jam2_generate_ekp_data(out);
    if (type == "KELDRAVONN_EKP") return jam2_generate_keldravonn_ekp_data(out);
    if (type == "EKG_PROGRAM") return jam2_generate_ekp_program(out, false);
    if (type == "EKG_CONFIGURE") return jam2_generate_ekp_program(out, true);
    if (type == "KELDRAVONN_EKP_PROGRAM") return jam2_generate_keldravonn_ekp_program(out);
    if (type == "EKG_ACTION") {
        // The volatile key is offered when a key device's element asked for
        // it (the default; the conversion option non_volatile_key clears it).
        for (const PGM_CHAIN_ELEMENT* element : *m_device_chain) {
            PGMIO_KEY_SEQUENCE sequence;
            if (pgmio_key_sequence(*element, 200, sequence) == PGMIO_KEY_SEQUENCE_RESULT::MADE &&
                sequence.volatile_key) {
                out << "ACTION KEY_CONFIGURE \"Load the volatile security key\" = L_CHECK_IDCODE, L_CONFIGURE_KEY;\n";
                break;
            }
        }
        return true;
    }
    return std::nullopt;
}

bool PGMIO_JAM::jam2_generate_ekp_data(std::ostream& out)
{
    m_svf_mode = 256;
    m_out = &out;
    return generate_ekp_data();
}

bool PGMIO_JAM::generate_ekp_data()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::uint64_t key_sum = 0, fuse_sum = 0;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (!element->is_ekp(false) || element->get_bitfield() == nullptr) continue;
        const PGMIO_BITFIELD& image = *element->get_bitfield();
        // Sound form: a key image that names key bits without carrying them
        // refuses the file with a message.
        if ((image.get_n_key_bits() > 1 && image.get_key_data_base_address() == nullptr) ||
            (image.get_n_fuse_bits() > 1 && image.get_fuse_data_base_address() == nullptr)) {
            pgmio_post(pgmio_msg_svf_missing_key_data(name_of(*element)));
            return false;
        }
        key_sum += image.get_n_key_bits();
        fuse_sum += image.get_n_fuse_bits();
    }
    PGMIO_CHECK(SOURCE_JAM_FAMILY_KEYS, key_sum < 0x80000000ull && fuse_sum < 0x80000000ull, "n_key_bits < 2^31");
    // One array per kind, the devices in writer order (last chain element
    // first); an element with at most one bit adds nothing.
    for (int kind = 0; kind < 2; ++kind) {
        const std::uint64_t sum = kind == 0 ? key_sum : fuse_sum;
        if (sum == 0) continue;
        std::vector<std::uint8_t> buffer((sum + 7) / 8, 0);
        std::uint32_t at = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
            if (!element.is_ekp(false) || element.get_bitfield() == nullptr) continue;
            const PGMIO_BITFIELD& image = *element.get_bitfield();
            const std::uint32_t bits = kind == 0 ? image.get_n_key_bits() : image.get_n_fuse_bits();
            if (bits <= 1) continue;
            append_bits(buffer, at, kind == 0 ? image.get_key_data_base_address() : image.get_fuse_data_base_address(),
                        bits);
        }
        m_operation = kind == 0 ? 2 : 1;
        write_array(buffer, at);
    }
    return true;
}

// Mends key files whose key action did nothing: each key device in turn
// (the others in BYPASS) gets its key from A110 (and fuses from A108): the
// non-volatile key, or the volatile key where its element asked for one; a
// device that does not take that kind is passed over.
bool PGMIO_JAM::jam2_generate_ekp_program(std::ostream& out, bool volatile_key)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::size_t n = chain.size();
    // Where each device's bits start in A110 and A108: the arrays hold the
    // devices from the last of the chain on (generate_ekp_data).
    std::vector<std::uint32_t> key_at(n, 0), fuse_at(n, 0);
    std::uint32_t key_sum = 0, fuse_sum = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t i = n - 1 - p;
        key_at[i] = key_sum;
        fuse_at[i] = fuse_sum;
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        if (!element.is_ekp(false) || element.get_bitfield() == nullptr) continue;
        const PGMIO_BITFIELD& image = *element.get_bitfield();
        if (image.get_n_key_bits() > 1) key_sum += image.get_n_key_bits();
        if (image.get_n_fuse_bits() > 1) fuse_sum += image.get_n_fuse_bits();
    }
    // A file with fuse data (A108) is never offered for the volatile key (the
    // byte-code reader then leaves out KEY_CONFIGURE): its KEY_PROGRAM gives
    // each device the key its element asked for.
    const bool as_asked = !volatile_key && fuse_sum != 0;
    for (std::size_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        PGMIO_KEY_SEQUENCE sequence;
        // 100 microseconds are taken as at least 200 clocks, as the SVF
        // writer takes them at the key files' frequencies.
        const PGMIO_KEY_SEQUENCE_RESULT made = pgmio_key_sequence(
            element, 200, sequence, volatile_key || as_asked ? PGMIO_KEY_KIND::ELEMENT : PGMIO_KEY_KIND::NON_VOLATILE);
        if (made == PGMIO_KEY_SEQUENCE_RESULT::NONE) continue;
        if (made == PGMIO_KEY_SEQUENCE_RESULT::MISSING_DATA) {
            pgmio_post(pgmio_msg_svf_missing_key_data(name_of(element)));
            return false;
        }
        if (sequence.volatile_key != volatile_key && !as_asked) continue;
        const PGMIO_BITFIELD& image = *element.get_bitfield();
        const std::uint32_t ir_bits = element.get_device()->ir_length();
        const std::uint32_t d = sequence.status_bits;
        out << "\tC_TARGET = " << i << ";\n\tCALL L_SET_PADDING;\n";
        for (const PGMIO_KEY_STEP& step : sequence.steps) {
            switch (step.kind) {
                case PGMIO_KEY_STEP::IR:
                    out << "\tIRSCAN " << ir_bits << ", " << hex_literal(step.a, ir_bits) << ";\n";
                    if (step.b != 0) out << "\tWAIT " << step.b << " USEC;\n";
                    break;
                case PGMIO_KEY_STEP::KEY:
                    out << "\tDRSCAN " << image.get_n_key_bits() << ", A110[" << key_at[i] + image.get_n_key_bits() - 1
                        << ".." << key_at[i] << "];\n";
                    break;
                case PGMIO_KEY_STEP::FUSE:
                    out << "\tDRSCAN " << image.get_n_fuse_bits() << ", A108["
                        << fuse_at[i] + image.get_n_fuse_bits() - 1 << ".." << fuse_at[i] << "];\n";
                    break;
                case PGMIO_KEY_STEP::ZEROS:
                    out << "\tDRSCAN 1, $0;\n";
                    break;
                case PGMIO_KEY_STEP::STATUS:
                    out << "\tDRSCAN " << d << ", $0, COMPARE " << hex_literal(step.b, d) << ", "
                        << hex_literal(step.a, d) << ", C_KEY_OK;\n\tIF C_KEY_OK == 0 THEN EXIT 10;\n";
                    break;
                case PGMIO_KEY_STEP::RUN:
                    out << "\tWAIT IDLE, " << step.a << " CYCLES, IDLE;\n";
                    break;
                case PGMIO_KEY_STEP::RESET:
                    out << "\tSTATE RESET;\n";
                    break;
                case PGMIO_KEY_STEP::RESET_IDLE:
                    out << "\tSTATE RESET;\n\tSTATE IDLE;\n";
                    break;
                case PGMIO_KEY_STEP::DR_PAUSE:
                    out << "\tDRSTOP DRPAUSE;\n";
                    break;
                case PGMIO_KEY_STEP::DR_IDLE:
                    out << "\tDRSTOP IDLE;\n";
                    break;
            }
        }
    }
    return true;
}

bool PGMIO_JAM::jam2_generate_keldravonn_ekp_data(std::ostream& out)
{
    m_svf_mode = 2048;
    m_out = &out;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    std::vector<const PGMIO_BITFIELD*> images;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (!element->is_ekp_keldravonn(nullptr) || element->get_path().empty()) continue;
        const PGMIO_BITFIELD* image = element->get_bitfield();
        // Sound form: missing key records refuse the file with a message.
        if (image == nullptr || image->get_kdv_ekp_icb_data() == nullptr ||
            image->get_kdv_ekp_backup_data() == nullptr || image->get_kdv_ekp_backup_address() == nullptr) {
            pgmio_post(pgmio_msg_svf_missing_key_data(name_of(*element)));
            return false;
        }
        images.push_back(image);
    }
    PGMIO_CHECK(SOURCE_JAM_FAMILY_KEYS, !images.empty(), "active_count > 0");
    struct TURN {
        std::int32_t operation;
        std::uint32_t bytes;
        const std::uint8_t* (PGMIO_BITFIELD::*source)() const;
    };
    static const TURN TURNS[] = {{2, 128, &PGMIO_BITFIELD::get_kdv_ekp_icb_data},
                                 {0, 16, &PGMIO_BITFIELD::get_kdv_ekp_backup_data},
                                 {3, 3, &PGMIO_BITFIELD::get_kdv_ekp_backup_address}};
    for (const TURN& turn : TURNS) {
        std::vector<std::uint8_t> buffer;
        for (const PGMIO_BITFIELD* image : images) {
            const std::uint8_t* data = (image->*turn.source)();
            buffer.insert(buffer.end(), data, data + turn.bytes);
        }
        m_operation = turn.operation;
        write_array(buffer, std::uint32_t(buffer.size() * 8));
    }
    return true;
}

// Mends converted flash key files whose KEY_PROGRAM only exited with 10:
// each flash-based key device in turn (the others in BYPASS) gets the
// procedure the SVF writer writes (pgmio_flash_key_steps).
bool PGMIO_JAM::jam2_generate_keldravonn_ekp_program(std::ostream& out)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    // The arrays hold the devices in chain order
    // (jam2_generate_keldravonn_ekp_data): 1024 ICB bits, 128 backup bits
    // and 24 address bits each.
    std::uint32_t slot = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        if (!element.is_ekp_keldravonn(nullptr) || element.get_path().empty()) continue;
        const std::uint32_t ir_bits = element.get_device() != nullptr ? element.get_device()->ir_length() : 10;
        const std::uint32_t icb = 1024 * slot, backup = 128 * slot, address = 24 * slot;
        ++slot;
        const char* const short_wait = "\tWAIT IDLE, 3 CYCLES, IDLE;\n";
        const char* const fail = "\tIF C_KEY_OK == 0 THEN EXIT 10;\n";
        auto ir = [&](std::uint32_t code, std::uint32_t wait_us, std::uint32_t clocks) {
            out << "\tIRSCAN " << ir_bits << ", " << hex_literal(code, ir_bits) << ";\n";
            if (wait_us <= 1)
                out << short_wait;
            else if (clocks != 0)
                out << "\tWAIT IDLE, " << clocks << " CYCLES, " << wait_us << " USEC, IDLE;\n";
            else
                out << "\tWAIT " << wait_us << " USEC;\n";
        };
        auto word = [&](const char* array, std::uint32_t first) {
            return std::string(array) + "[" + std::to_string(first + 31) + ".." + std::to_string(first) + "]";
        };
        // Words of an array programmed one by one, each followed by the word wait.
        auto program_words = [&](const char* array, std::uint32_t first, std::uint32_t count) {
            for (std::uint32_t w = 0; w < count; ++w)
                out << "\tDRSCAN 32, " << word(array, first + 32 * w) << ";\n\tWAIT IDLE, 16 CYCLES, "
                    << PGMIO_FLASH_KEY_WORD_WAIT_US << " USEC, IDLE;\n";
        };
        out << "\tC_TARGET = " << i << ";\n\tCALL L_SET_PADDING;\n";
        for (const PGMIO_FLASH_KEY_STEP& step : pgmio_flash_key_steps()) {
            switch (step.kind) {
                case PGMIO_FLASH_KEY_STEP::IR:
                    ir(step.a, step.b, step.clocks);
                    break;
                case PGMIO_FLASH_KEY_STEP::SELECT:
                    ir(PGMIO_FLASH_KEY_SELECT_IR, 1, 0);
                    out << "\tDRSCAN " << PGMIO_FLASH_KEY_ADDRESS_BITS << ", ";
                    if (step.a != 0)
                        out << "A178[" << address + PGMIO_FLASH_KEY_ADDRESS_BITS - 1 << ".." << address << "];\n";
                    else
                        out << "$000000;\n";
                    break;
                case PGMIO_FLASH_KEY_STEP::BACKUP:
                    program_words("A177", backup, PGMIO_FLASH_KEY_BACKUP_WORDS);
                    break;
                case PGMIO_FLASH_KEY_STEP::BACKUP_VERIFY:
                    for (std::uint32_t w = 0; w < PGMIO_FLASH_KEY_BACKUP_WORDS; ++w)
                        out << "\tDRSCAN 32, $00000000, COMPARE " << word("A177", backup + 32 * w)
                            << ", $FFFFFFFF, C_KEY_OK;\n"
                            << fail << short_wait;
                    break;
                case PGMIO_FLASH_KEY_STEP::ICB:
                    program_words("A176", icb, PGMIO_FLASH_KEY_ICB_WORDS);
                    break;
                case PGMIO_FLASH_KEY_STEP::DSM_VERIFY:
                    ir(PGMIO_FLASH_KEY_DSM_VERIFY_IR, 1, 0);
                    out << "\tDRSCAN 1, $0, COMPARE $1, $1, C_KEY_OK;\n" << fail;
                    break;
            }
        }
    }
    return true;
}
