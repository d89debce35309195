// The frame-bits generator: blocks from the family control data, design data
// cut into frames with their CRCs, option bits placed by the family's
// option-bits description (see prog_bitsgen.h for the output layout).
#include "prog_bitsgen.h"

#include <algorithm>
#include <cstring>

#include "prog_common_crc.h"
#include "prog_ctrlfile.h"

namespace {

constexpr unsigned BLOCK_IOCSR = 34;
constexpr unsigned BLOCK_CRAM = 37;
constexpr unsigned BLOCK_ERAM = 38;

bool get_bit(const uint8_t* data, uint64_t bit)
{
    return ((data[bit / 8] >> (bit % 8)) & 1u) != 0;
}

void put_bit(uint8_t* data, uint64_t bit, bool value)
{
    if (value)
        data[bit / 8] = static_cast<uint8_t>(data[bit / 8] | (1u << (bit % 8)));
    else
        data[bit / 8] = static_cast<uint8_t>(data[bit / 8] & ~(1u << (bit % 8)));
}

// CRC-16/MODBUS (reflected 0x8005, initial 0xFFFF) of whole bytes.
uint16_t crc16(const uint8_t* data, size_t n)
{
    static const PGM_REFLECTED_CRC& modbus = pgm_shared_reflected_crc(0xA001);
    return static_cast<uint16_t>(modbus.bytes(0xFFFF, data, n));
}

// CRC-32 as zlib computes it, continued from crc.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n)
{
    static const PGM_REFLECTED_CRC& zlib = pgm_shared_reflected_crc(0xEDB88320u);
    return ~zlib.bytes(~crc, data, n);
}

std::string name_of(unsigned enum_type, unsigned value)
{
    std::string name;
    if (!NPCF_MANAGER::check_type_enum_supported(enum_type, value, &name)) return std::string();
    return name;
}

FBGEN_IGEN_FACTORY g_builtin_factory;
FBGEN_IGEN_FACTORY* g_factory = &g_builtin_factory;

}  // namespace

FBGEN_SETTINGS::FBGEN_SETTINGS()
{
    std::fill(std::begin(start_frame_index), std::end(start_frame_index), -1);
    std::fill(std::begin(end_frame_index), std::end(end_frame_index), -1);
    std::fill(std::begin(skip_block), std::end(skip_block), false);
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
struct FBGEN_BLOCK::IMPL {
    NPCF_BLOCK description;
    std::string name;
    unsigned width = 0;
    const NPCF_DYN_DATA* option_data = nullptr;  // the option-bits description, when the block has one
    std::vector<uint8_t> options;                // logical option bits (committed)
    std::vector<uint8_t> staged;                 // logical option bits set since the last commit
    std::vector<uint8_t> staged_mask;
    std::vector<uint8_t> shadow;
    std::vector<std::vector<uint8_t>> dyn;  // per dynamic data of the block (other than the option bits)
    std::vector<uint8_t> design[4];         // by FBGEN_DESIGN_DATA
    uint32_t design_bits[4] = {0, 0, 0, 0};
    bool option_bits_only = false;
    std::vector<std::vector<uint8_t>> frames;  // design blocks: the output frames

    bool is_design() const
    {
        return description.type == BLOCK_CRAM || description.type == BLOCK_ERAM || description.type == BLOCK_IOCSR;
    }
    uint32_t option_area_bits() const { return description.length * width; }
    uint32_t option_frame_bits() const { return option_area_bits() + (width != 8 ? 16u : 0u) + 16u; }
    uint32_t fixed_bits() const { return (description.length + (description.flag ? 1u : 0u)) * width; }
    // The words in front of CRAM frame i.
    const std::vector<uint32_t>& frame_words(size_t i) const
    {
        return i == 0 && !description.first_frame_words.empty() ? description.first_frame_words
                                                                : description.frame_words;
    }

    // The pieces of a field, as (logical bit, count) in field order.
    std::vector<std::pair<uint32_t, uint32_t>> pieces(const std::string& option) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        if (option_data == nullptr) return out;
        const unsigned type = NPCF_MANAGER::find_type_enum(NPCF_ENUM_TYPE_OB_DATA, option);
        if (type == 0 || type >= NPCF_OB_DATA_MAX) return out;
        for (const NPCF_OB_DATA& entry : option_data->ob_datas)
            if (entry.type == type) out.emplace_back(entry.bit_index + entry.bit_offset, entry.count);
        return out;
    }

    std::vector<uint8_t> render_fixed() const
    {
        std::vector<uint8_t> out(fixed_bits() / 8, 0xFF);
        uint64_t at = 0;
        size_t k = 0;
        for (const NPCF_DYN_DATA& data : description.dyn_list) {
            if (&data == option_data) continue;
            const std::vector<uint8_t>& bits = dyn[k++];
            for (uint32_t i = 0; i < data.total_option_bits_count && at < fixed_bits(); ++i, ++at)
                put_bit(out.data(), at, get_bit(bits.data(), i));
        }
        return out;
    }

    std::vector<uint8_t> render_option_frame() const
    {
        const uint32_t n_area = option_area_bits();
        std::vector<uint8_t> out(option_frame_bits() / 8, 0);
        const uint32_t L = description.length;
        for (uint32_t e = 0; e < option_data->total_option_bits_count && e < n_area; ++e)
            put_bit(out.data(), uint64_t(e / L) + uint64_t(e % L) * width, get_bit(options.data(), e));
        const uint32_t n = n_area + (width != 8 ? 16u : 0u);
        const uint16_t crc = crc16(out.data(), n / 8);
        for (uint32_t i = 0; i < 16; ++i) put_bit(out.data(), uint64_t(n) + i, (crc >> i) & 1u);
        return out;
    }
};

FBGEN_BLOCK::FBGEN_BLOCK(const NPCF_BLOCK& description, unsigned cb_data_width) : m(std::make_unique<IMPL>())
{
    m->description = description;
    m->width = cb_data_width;
    m->name = name_of(NPCF_ENUM_TYPE_BLOCK, description.type);
    for (const NPCF_DYN_DATA& data : m->description.dyn_list) {
        if (data.type == NPCF_DYN_DATA_OPTION_BITS && m->option_data == nullptr && m->description.length > 0) {
            m->option_data = &data;
            continue;
        }
        m->dyn.emplace_back((data.total_option_bits_count + 7) / 8, 0);
    }
    if (m->option_data != nullptr) {
        const size_t n = (std::max(m->option_data->total_option_bits_count, m->option_area_bits()) + 7) / 8;
        m->options.assign(n, 0);
        m->staged.assign(n, 0);
        m->staged_mask.assign(n, 0);
    }
}

FBGEN_BLOCK::~FBGEN_BLOCK() = default;

const std::string& FBGEN_BLOCK::get_name() const
{
    return m->name;
}

unsigned FBGEN_BLOCK::get_type() const
{
    return m->description.type;
}

void FBGEN_BLOCK::write_named_data(const std::string& name, const uint8_t* data, uint32_t, uint32_t n_bits, uint32_t)
{
    if (data == nullptr) return;
    if (name == "OPTION_BITS" && m->option_data != nullptr) {
        const uint64_t n = std::min<uint64_t>(n_bits, uint64_t(m->options.size()) * 8);
        for (uint64_t i = 0; i < n; ++i) put_bit(m->options.data(), i, get_bit(data, i));
        return;
    }
    size_t k = 0;
    for (const NPCF_DYN_DATA& entry : m->description.dyn_list) {
        if (&entry == m->option_data) continue;
        std::vector<uint8_t>& bits = m->dyn[k++];
        if (name_of(NPCF_ENUM_TYPE_DYN_DATA, entry.type) != name) continue;
        const uint32_t n = std::min(n_bits, entry.total_option_bits_count);
        for (uint32_t i = 0; i < n; ++i) put_bit(bits.data(), i, get_bit(data, i));
        return;
    }
}

void FBGEN_BLOCK::write_shadow_option_bits(const std::string& name, const uint8_t* data, uint32_t n_bits)
{
    if (data == nullptr || name != "OPTION_BITS" || m->option_data == nullptr) return;
    m->shadow.assign(data, data + (uint64_t(n_bits) + 7) / 8);
}

void FBGEN_BLOCK::write_design_data(unsigned kind, const uint8_t* data, uint32_t n_bits, uint32_t)
{
    if (kind > FBGEN_DATA_CFF || data == nullptr || m->option_bits_only) return;
    m->design[kind].assign(data, data + (uint64_t(n_bits) + 7) / 8);
    m->design_bits[kind] = n_bits;
}

uint32_t FBGEN_BLOCK::get_dyn_data_size(const std::string& name) const
{
    for (const NPCF_DYN_DATA& entry : m->description.dyn_list)
        if (&entry != m->option_data && name_of(NPCF_ENUM_TYPE_DYN_DATA, entry.type) == name)
            return entry.total_option_bits_count;
    return 0;
}

uint32_t FBGEN_BLOCK::get_option_field_size(const std::string& option, const std::string& group) const
{
    if (NPCF_MANAGER::find_type_enum(NPCF_ENUM_TYPE_DYN_DATA, group) >= 36 || group.empty()) return 0;
    uint32_t n = 0;
    for (const auto& piece : m->pieces(option)) n += piece.second;
    return n;
}

int FBGEN_BLOCK::set_option_bits(const std::string& option, const std::string& group, const uint8_t* data,
                                 uint32_t n_bits, uint32_t)
{
    const uint32_t size = get_option_field_size(option, group);
    if (size == 0) return FBGEN_ERR_NO_FIELD;
    if (data == nullptr || n_bits == 0 || n_bits > size) return FBGEN_ERR_SIZE;
    uint32_t at = 0;
    for (const auto& [start, count] : m->pieces(option))
        for (uint32_t j = 0; j < count && at < n_bits; ++j, ++at) {
            const uint64_t e = uint64_t(start) + j;
            if (e >= uint64_t(m->staged.size()) * 8) return FBGEN_ERR_SIZE;
            put_bit(m->staged.data(), e, get_bit(data, at));
            put_bit(m->staged_mask.data(), e, true);
        }
    return FBGEN_NO_ERROR;
}

void FBGEN_BLOCK::commit()
{
    for (size_t i = 0; i < m->options.size(); ++i) {
        m->options[i] = static_cast<uint8_t>((m->options[i] & ~m->staged_mask[i]) | (m->staged[i] & m->staged_mask[i]));
        m->staged_mask[i] = 0;
    }
}

bool FBGEN_BLOCK::get_option_bits(const std::string& option, std::vector<uint8_t>& value, uint32_t& n_bits) const
{
    const auto pieces = m->pieces(option);
    n_bits = 0;
    value.clear();
    if (pieces.empty()) return false;
    for (const auto& [start, count] : pieces) n_bits += count;
    value.assign((n_bits + 7) / 8, 0);
    uint32_t at = 0;
    for (const auto& [start, count] : pieces)
        for (uint32_t j = 0; j < count; ++j, ++at) {
            const uint64_t e = uint64_t(start) + j;
            if (e < uint64_t(m->options.size()) * 8) put_bit(value.data(), at, get_bit(m->options.data(), e));
        }
    return true;
}

const std::vector<uint8_t>& FBGEN_BLOCK::get_shadow_option_bits() const
{
    return m->shadow;
}

unsigned FBGEN_BLOCK::get_kind() const
{
    switch (m->description.type) {
        case BLOCK_CRAM:
            return FBGEN_KIND_CRAM;
        case BLOCK_ERAM:
            return FBGEN_KIND_ERAM;
        case BLOCK_IOCSR:
            return FBGEN_KIND_CFF;
        default:
            return m->option_data != nullptr ? FBGEN_KIND_OPTION : FBGEN_KIND_GENERAL;
    }
}

uint64_t FBGEN_BLOCK::get_size() const
{
    if (m->is_design()) {
        uint64_t n = 0;
        for (const auto& frame : m->frames) n += frame.size();
        return n;
    }
    return m->option_data != nullptr ? m->option_frame_bits() / 8 : m->fixed_bits() / 8;
}

uint32_t FBGEN_BLOCK::get_frame_count() const
{
    return m->is_design() ? static_cast<uint32_t>(m->frames.size()) : 0;
}

uint32_t FBGEN_BLOCK::get_frame_size(uint32_t frame) const
{
    return m->is_design() && frame < m->frames.size() ? static_cast<uint32_t>(m->frames[frame].size()) : 0;
}

void FBGEN_BLOCK::copy_frame(uint32_t frame, uint8_t* out) const
{
    if (out == nullptr || !m->is_design() || frame >= m->frames.size()) return;
    std::memcpy(out, m->frames[frame].data(), m->frames[frame].size());
}

void FBGEN_BLOCK::copy(uint8_t* out) const
{
    if (out == nullptr) return;
    if (m->is_design()) {
        for (const auto& frame : m->frames) {
            std::memcpy(out, frame.data(), frame.size());
            out += frame.size();
        }
        return;
    }
    const std::vector<uint8_t> bytes = m->option_data != nullptr ? m->render_option_frame() : m->render_fixed();
    std::memcpy(out, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Generators
// ---------------------------------------------------------------------------
struct FBGEN_IGEN::IMPL {
    std::string family_pcf;
    std::string pcf;
    FBGEN_SETTINGS settings;
    FBGEN_RESULT result;
    bool initialised = false;
    bool frame_crc = true;
    std::vector<std::unique_ptr<FBGEN_BLOCK>> blocks;
    std::vector<const FBGEN_BLOCK*> output;
    std::vector<uint8_t> option_bytes = std::vector<uint8_t>(8, 0);

    // The block's design data with the option-byte pattern applied.
    std::vector<uint8_t> patterned(const std::vector<uint8_t>& data) const
    {
        std::vector<uint8_t> out(data);
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] ^ option_bytes[i % 2]);
        return out;
    }

    // Bytes of the CRC behind each frame's data.
    size_t crc_bytes(bool crc_word) const { return frame_crc ? (crc_word ? 4 : 2) : 0; }

    // The PR-stage frames of a CRAM or ERAM block (see prog_bitsgen.h).
    void pr_stage_frames(FBGEN_BLOCK::IMPL& b) const;

    // Cuts one array into frames of frame_bits data bits (the whole array
    // when 0), each with its CRC; returns the frames' data copies too.
    // crc_word: the CRC takes a whole 32-bit word.
    void cut(std::vector<std::vector<uint8_t>>& frames, std::vector<std::vector<uint8_t>>* data_copies,
             const std::vector<uint8_t>& array, uint32_t n_bits, uint32_t frame_bits, bool zero,
             bool crc_word = false) const
    {
        if (n_bits == 0) return;
        if (frame_bits == 0) frame_bits = (n_bits + 7) / 8 * 8;
        for (uint64_t first = 0; first < n_bits; first += frame_bits) {
            std::vector<uint8_t> frame(frame_bits / 8 + crc_bytes(crc_word), 0);
            if (!zero)
                for (uint64_t i = 0; i < frame_bits && first + i < n_bits; ++i)
                    put_bit(frame.data(), i, get_bit(array.data(), first + i));
            if (frame_crc) {
                const uint16_t crc = crc16(frame.data(), frame_bits / 8);
                frame[frame_bits / 8] = static_cast<uint8_t>(crc);
                frame[frame_bits / 8 + 1] = static_cast<uint8_t>(crc >> 8);
            }
            if (data_copies != nullptr) data_copies->push_back(frame);
            frames.push_back(std::move(frame));
        }
    }
};

namespace {

void put_word(std::vector<uint8_t>& out, uint32_t w)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t word)
{
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i) w |= uint32_t(bytes[4 * word + i]) << (8 * i);
    return w;
}

// The tail word: CRC-16/MODBUS of every byte so far in its lower half.
void put_tail(std::vector<uint8_t>& frame)
{
    put_word(frame, crc16(frame.data(), frame.size()));
}

// Closes a CRAM block behind its last frame (word-aligned first): the
// write-last-frame block (start marker, word count, that many zero words,
// CRC word of the block so far), its end marker and the three words of the
// done sequence.
void append_write_last_frame(std::vector<uint8_t>& frame, uint32_t words)
{
    while (frame.size() % 4 != 0) frame.push_back(0);
    const size_t start = frame.size();
    put_word(frame, FBGEN_WRITE_LAST_FRAME_MARKER);
    put_word(frame, words);
    for (uint32_t i = 0; i < words; ++i) put_word(frame, 0);
    put_word(frame, crc16(frame.data() + start, frame.size() - start));
    put_word(frame, FBGEN_WRITE_LAST_FRAME_END);
    for (int i = 0; i < 3; ++i) put_word(frame, 0);
}

}  // namespace

void FBGEN_IGEN::IMPL::pr_stage_frames(FBGEN_BLOCK::IMPL& b) const
{
    const bool eram = b.description.type == BLOCK_ERAM;
    const unsigned kind = eram ? FBGEN_DATA_ERAM : FBGEN_DATA_CRAM;
    const uint32_t n_bits = b.design_bits[kind];
    if (n_bits == 0) return;
    const std::vector<uint8_t> data = patterned(b.design[kind]);
    // Data words of a frame: the block's frame size, whole words; the whole
    // array in one frame when the block gives no size.
    uint32_t frame_bits = b.description.length * b.width;
    if (frame_bits == 0) frame_bits = n_bits;
    const uint32_t D = (frame_bits + 31) / 32;
    const bool pad_ones = !eram && settings.pr_invert_padding;
    for (uint64_t first = 0, index = 0; first < n_bits; first += frame_bits, ++index) {
        std::vector<uint8_t> words(4 * size_t(D), 0);
        for (uint32_t i = 0; i < 32 * D; ++i) {
            const uint64_t bit = first + i;
            const bool value = i < frame_bits && bit < n_bits ? get_bit(data.data(), bit) : pad_ones;
            put_bit(words.data(), i, value);
        }
        std::vector<uint8_t> frame;
        put_word(frame, 0);
        if (eram) {
            put_word(frame, static_cast<uint32_t>(index));
            frame.insert(frame.end(), words.begin(), words.end());
            put_tail(frame);
            b.frames.push_back(std::move(frame));
            continue;
        }
        put_word(frame, 0);
        const uint32_t crc_all = settings.edcrc ? crc32(0, words.data(), words.size()) : 0;
        if (!settings.k4_output) {
            const std::vector<uint32_t>& head = b.frame_words(index);
            put_word(frame, head.empty() ? 0 : head.back());
            frame.insert(frame.end(), words.begin(), words.end());
            put_word(frame, crc_all);
            put_tail(frame);
            b.frames.push_back(std::move(frame));
            continue;
        }
        const int32_t S = settings.enforce_k4_segments;
        uint32_t segments = 1;
        if (S > 0) {
            segments = (2 * D + uint32_t(S) - 1) / uint32_t(S);
            if (settings.enforce_k4_segments_min > 0)
                segments = std::max(segments, uint32_t(settings.enforce_k4_segments_min));
        }
        const bool long_edcrc = segments >= 2;
        put_word(frame, (std::min<uint32_t>(segments, 255) << 8) | (long_edcrc ? 1u : 0u));
        for (uint32_t k = 0; k < D; ++k) {
            const uint32_t w = word_at(words, k);
            put_word(frame, w);
            put_word(frame, ~w);
        }
        if (long_edcrc) {
            const size_t half = 4 * size_t(D / 2);
            put_word(frame, settings.edcrc ? crc32(0, words.data(), half) : 0);
            put_word(frame, settings.edcrc ? crc32(0, words.data() + half, words.size() - half) : 0);
        } else {
            put_word(frame, crc_all);
        }
        put_tail(frame);
        b.frames.push_back(std::move(frame));
    }
}

FBGEN_IGEN::FBGEN_IGEN() : m(std::make_unique<IMPL>()) {}

FBGEN_IGEN::~FBGEN_IGEN() = default;

void FBGEN_IGEN::set_family_control_file(const std::string& family_pcf)
{
    m->family_pcf = family_pcf;
}

void FBGEN_IGEN::set_device_control_file(const std::string& pcf)
{
    m->pcf = pcf;
}

FBGEN_SETTINGS& FBGEN_IGEN::settings()
{
    return m->settings;
}

FBGEN_RESULT& FBGEN_IGEN::result()
{
    return m->result;
}

int FBGEN_IGEN::initialise(int version, int option_bits_only, int frame_crc, void* reserved, int revision)
{
    m->initialised = false;
    m->blocks.clear();
    m->output.clear();
    if (version != 1 || (option_bits_only != 0 && option_bits_only != 1) || reserved != nullptr || revision != 73)
        return FBGEN_ERR_BAD_ARGUMENT;
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::brenmor_get_npcf_info(m->family_pcf, false, false, true));
    if (!info || info->blocks.empty() || (info->cb_data_width != 8 && info->cb_data_width != 32))
        return FBGEN_ERR_NO_CONTROL_DATA;
    m->frame_crc = frame_crc != 0;
    for (const NPCF_BLOCK& block : info->blocks) {
        auto b = std::make_unique<FBGEN_BLOCK>(block, info->cb_data_width);
        b->m->option_bits_only = option_bits_only == 1;
        m->blocks.push_back(std::move(b));
    }
    m->initialised = true;
    return FBGEN_NO_ERROR;
}

FBGEN_BLOCK* FBGEN_IGEN::find_block(const std::string& name, unsigned index)
{
    for (const auto& block : m->blocks)
        if (block->get_name() == name && index-- == 0) return block.get();
    return nullptr;
}

bool FBGEN_IGEN::prepare_block(const std::string& name)
{
    // Preparing a block builds its output frames, so that their sizes can
    // be asked before the whole stream is generated.
    return m->initialised && find_block(name) != nullptr && generate();
}

bool FBGEN_IGEN::generate()
{
    if (!m->initialised) return false;
    const FBGEN_SETTINGS& s = m->settings;
    FBGEN_RESULT& r = m->result;
    r.pr_write_count = r.pr_read_count = r.cram_frame_size = r.bv_list_crc = 0;
    r.cram_pr_fail_to_write_last_frame = false;
    r.cram_injected_faults.clear();
    r.cram_injected_bs_faults.clear();
    r.cram_injected_edcrc_faults.clear();
    m->output.clear();

    uint32_t output_frames = 0;  // frames of the output so far (a whole block counts as one)
    for (const auto& block : m->blocks) {
        FBGEN_BLOCK::IMPL& b = *block->m;
        const unsigned type = b.description.type;
        b.frames.clear();
        if (type < FBGEN_BLOCK_TYPE_COUNT && s.skip_block[type]) continue;
        if (b.is_design()) {
            const uint32_t frame_bits = b.description.length * b.width;
            std::vector<std::vector<uint8_t>> frames;
            if (type == BLOCK_IOCSR) {
                m->cut(frames, nullptr, b.design[FBGEN_DATA_CFF], b.design_bits[FBGEN_DATA_CFF], frame_bits, false,
                       b.description.crc_word);
                m->cut(frames, nullptr, b.design[FBGEN_DATA_MCU], b.design_bits[FBGEN_DATA_MCU], frame_bits, false,
                       b.description.crc_word);
            } else if (type == BLOCK_CRAM) {
                m->cut(frames, nullptr, b.design[FBGEN_DATA_CRAM], b.design_bits[FBGEN_DATA_CRAM], frame_bits,
                       s.set_cram_to_zero, b.description.crc_word);
                for (size_t i = 0; i < frames.size(); ++i) {
                    const std::vector<uint32_t>& words = b.frame_words(i);
                    std::vector<uint8_t> head(4 * words.size());
                    for (size_t k = 0; k < head.size(); ++k)
                        head[k] = static_cast<uint8_t>(words[k / 4] >> (8 * (k % 4)));
                    frames[i].insert(frames[i].begin(), head.begin(), head.end());
                }
            } else {
                m->cut(frames, nullptr, b.design[FBGEN_DATA_ERAM], b.design_bits[FBGEN_DATA_ERAM], frame_bits, false,
                       b.description.crc_word);
                if (s.skip_eram_frames) {
                    const size_t data_bytes =
                        frames.empty() ? 0 : frames.front().size() - m->crc_bytes(b.description.crc_word);
                    std::erase_if(frames, [&](const std::vector<uint8_t>& f) {
                        return std::all_of(f.begin(), f.begin() + data_bytes, [](uint8_t v) { return v == 0; });
                    });
                }
            }
            // The block's frame window.
            const int32_t first = type < FBGEN_BLOCK_TYPE_COUNT ? s.start_frame_index[type] : -1;
            const int32_t last = type < FBGEN_BLOCK_TYPE_COUNT ? s.end_frame_index[type] : -1;
            size_t kept_from = frames.size();  // original index of the first kept frame
            for (size_t i = 0; i < frames.size(); ++i) {
                if (first >= 0 && i < size_t(first)) continue;
                if (last >= 0 && i > size_t(last)) continue;
                kept_from = std::min(kept_from, i);
                b.frames.push_back(std::move(frames[i]));
            }
            if (b.frames.empty()) continue;
            if (type == BLOCK_CRAM) {
                r.pr_write_count = r.pr_read_count = static_cast<uint32_t>(b.frames.size());
                r.cram_frame_size = frame_bits != 0 ? frame_bits : b.design_bits[FBGEN_DATA_CRAM];
                // Faults: pairs (CRAM frame, bit) inside the data of a kept
                // frame; a list of odd length injects nothing.
                const std::vector<uint32_t>& at = s.fault_injection_locations;
                if (at.size() % 2 == 0)
                    for (size_t k = 0; k + 1 < at.size(); k += 2) {
                        const uint32_t frame = at[k], bit = at[k + 1];
                        if (frame < kept_from || frame - kept_from >= b.frames.size()) continue;
                        const uint32_t kept = static_cast<uint32_t>(frame - kept_from);
                        std::vector<uint8_t>& f = b.frames[kept];
                        const uint32_t head_bits = 32 * static_cast<uint32_t>(b.frame_words(frame).size());
                        if (bit >= f.size() * 8 - 8 * m->crc_bytes(b.description.crc_word) - head_bits) continue;
                        put_bit(f.data(), head_bits + bit, !get_bit(f.data(), head_bits + bit));
                        r.cram_injected_faults.push_back({int32_t(frame), int32_t(bit)});
                        r.cram_injected_bs_faults.push_back({int32_t(output_frames + kept), int32_t(bit)});
                        r.cram_injected_edcrc_faults.push_back({int32_t(frame), int32_t(bit)});
                    }
            }
            if (type == BLOCK_CRAM && b.description.write_last_frame_words > 0)
                append_write_last_frame(b.frames.back(), b.description.write_last_frame_words);
            output_frames += static_cast<uint32_t>(b.frames.size());
        } else {
            if (block->get_size() == 0) continue;
            ++output_frames;
        }
        m->output.push_back(block.get());
    }
    for (const FBGEN_BLOCK* block : m->output) {
        std::vector<uint8_t> bytes(block->get_size());
        block->copy(bytes.data());
        r.bv_list_crc = crc32(r.bv_list_crc, bytes.data(), bytes.size());
    }
    return true;
}

bool FBGEN_IGEN::generate_block(const std::string& name)
{
    m->output.clear();
    FBGEN_BLOCK* block = find_block(name);
    if (!m->initialised || block == nullptr) return false;
    FBGEN_BLOCK::IMPL& b = *block->m;
    if (b.description.type != BLOCK_CRAM && b.description.type != BLOCK_ERAM) return false;
    b.frames.clear();
    if (m->settings.pr_stage) {
        m->pr_stage_frames(b);
    } else {
        const unsigned kind = b.description.type == BLOCK_CRAM ? FBGEN_DATA_CRAM : FBGEN_DATA_ERAM;
        m->cut(b.frames, nullptr, m->patterned(b.design[kind]), b.design_bits[kind], b.description.length * b.width,
               false);
    }
    m->output.push_back(block);
    return true;
}

std::vector<uint8_t>& FBGEN_IGEN::option_bytes()
{
    return m->option_bytes;
}

uint32_t FBGEN_IGEN::get_output_block_count() const
{
    return static_cast<uint32_t>(m->output.size());
}

const FBGEN_BLOCK* FBGEN_IGEN::get_output_block(uint32_t index) const
{
    return index < m->output.size() ? m->output[index] : nullptr;
}

FBGEN_IGEN* FBGEN_IGEN_FACTORY::create_generator()
{
    return new FBGEN_IGEN();
}

FBGEN_IGEN_FACTORY* fbgen_get_factory()
{
    return g_factory;
}

FBGEN_IGEN_FACTORY* fbgen_set_factory(FBGEN_IGEN_FACTORY* factory)
{
    FBGEN_IGEN_FACTORY* earlier = g_factory == &g_builtin_factory ? nullptr : g_factory;
    g_factory = factory != nullptr ? factory : &g_builtin_factory;
    return earlier;
}
