// The advanced dynamic compression of flash pages: compressor, decompressor
// and the builder's step that compresses a page's bitstream and proves the
// result by expanding it again.
#include <cstring>
#include <memory>

#include "pgmio_f2p_export.h"
#include "pgmio_support.h"

namespace {

// Turns bytes into a four-byte header followed by records, whose first byte holds a long-form
// flag, a kind and the low bits of the counts, stored minus one. compress_data() scans for runs
// worth a record and hands the bytes between them to on_output_uncompress_data(), which picks
// zero, nibble or literal records. The pending zero run and the open set of equal-length runs let
// a later step rewrite output already written, so both have to be closed before unrelated records
// follow. decompress_data() validates the whole stream in one pass and writes the output in a
// second.
const char* const SOURCE_ADV_DYNAMIC_CMP = "pgm/pgmio/pgmio_adv_dynamic_cmp";

// Compared on decoding only while the header check is on; the records start at offset 4 in either
// case.
const uint8_t STREAM_HEADER[4] = {0x00, 0x02, 0x00, 0x00};

// The zero limit of a scan and the threshold it takes after a nibble test
// found both sides nibble-compressible.
constexpr uint32_t ZERO_RUN_LIMIT = 8;
constexpr uint32_t ZERO_RUN_LIMIT_NIBBLE = 9;
// Bytes after the scanned literal data that the nibble test looks at.
constexpr uint32_t NIBBLE_LOOK_AHEAD = 33;

// Counts the zero halves of a byte: 0x40 gives 1, 0x00 gives 2.
uint32_t zero_nibbles(uint8_t byte)
{
    return ((byte & 0x0F) == 0 ? 1u : 0u) + ((byte & 0xF0) == 0 ? 1u : 0u);
}

// Works in 64 bits so that values near the 32-bit limit do not wrap, then caps the result: 5
// rounds up to 8, but with a limit of 7 gives 7.
uint32_t round_up4(uint32_t value, uint32_t limit)
{
    const uint64_t up = (uint64_t(value) + 3) / 4 * 4;
    return up > limit ? limit : static_cast<uint32_t>(up);
}

}  // namespace

// Keeps the caller's pointer rather than a copy, so the input buffer must stay alive while the
// codec compresses or decompresses it.
PGMIO_ADV_DYNAMIC_CMP::PGMIO_ADV_DYNAMIC_CMP(const uint8_t* input, uint32_t size, bool four_byte_mode)
    : m_input(input), m_input_size(size), m_four_byte_mode(four_byte_mode)
{
    // Four-byte mode needs records that cover multiples of 4, so a run shorter than 4 is of no use
    // to it.
    if (four_byte_mode) m_ff_threshold = m_zero_threshold = m_value_threshold = 4;
}

// Both directions call this first, so bytes obtained from get_output_data() must be copied before
// the next run. clear() alone would keep the capacity; the second call asks for the memory back.
void PGMIO_ADV_DYNAMIC_CMP::reset_all()
{
    m_output.clear();
    m_output.shrink_to_fit();
}

// ---- small decoding helpers -------------------------------------------------

uint32_t PGMIO_ADV_DYNAMIC_CMP::get_size(uint8_t header, uint8_t second, bool is_long)
{
    // Counts are stored minus one. The short form holds 1 to 16; the long form adds the second
    // byte above the low four bits and reaches 4096. Low bits 3 with a second byte of 2 give 3 +
    // 32 + 1 = 36.
    const uint32_t c = header & 0x0Fu;
    return is_long ? c + 16u * second + 1 : c + 1;
}

void PGMIO_ADV_DYNAMIC_CMP::get_multi_size(uint8_t header, uint8_t second, bool is_long, uint32_t& repeat,
                                           uint32_t& n_values, uint32_t& total)
{
    // The low four bits hold two counts of two bits each, and the long form adds four more bits to
    // both, so each ranges up to 64. Low bits 0110 in the short form mean repeat 3 and 2 values, 6
    // bytes in total.
    const uint32_t c = header & 0x0Fu;
    repeat = (c & 3u) + (is_long ? 4u * (second & 0x0Fu) : 0u) + 1;
    n_values = (c >> 2) + (is_long ? 4u * (second >> 4) : 0u) + 1;
    total = repeat * n_values;
}

// A set bit marks a nibble that is stored, so the number of set bits is the number of packed
// nibbles.
uint32_t PGMIO_ADV_DYNAMIC_CMP::get_nibble_expand_size(uint32_t header)
{
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) n += check_dword_set(header, bit) ? 1 : 0;
    return n;
}

// Two nibbles share a byte, and an odd last one takes a byte of its own: 5 nibbles need 3 bytes.
uint32_t PGMIO_ADV_DYNAMIC_CMP::convert_nibble_size_to_data_size(uint32_t nibble_size)
{
    PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP, nibble_size <= NIBBLE_PACKET_NIBBLE_SIZE,
                "nibble_size <= NIBBLE_PACKET_NIBBLE_SIZE");
    return (nibble_size + 1) / 2;
}

void PGMIO_ADV_DYNAMIC_CMP::count_zero_nibble(uint8_t byte)
{
    m_zero_nibble_count += zero_nibbles(byte);
}

// The header bits that belong to a packet of b bytes (2 per byte).
uint32_t PGMIO_ADV_DYNAMIC_CMP::get_nibble_header(const uint8_t* header, uint32_t b)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < (b + 3) / 4; ++i) value |= uint32_t(header[i]) << (8 * i);
    // Header bits beyond the packet's bytes are masked off, so they cannot add nibbles: 5 bytes
    // read two header bytes but keep 10 bits. From 16 bytes on the mask is skipped, as shifting a
    // 32-bit value by 32 is undefined.
    return b >= 16 ? value : value & ((1u << (2 * b)) - 1);
}

// ---- compression ------------------------------------------------------------

uint32_t PGMIO_ADV_DYNAMIC_CMP::calculate_zero_from_starting_point(uint32_t start, uint32_t length) const
{
    uint32_t n = 0;
    while (n < length && m_input[start + n] == 0) ++n;
    return n;
}

// Passes when the zero nibbles number at least 60 percent of the byte count, with two nibbles to a
// byte: 10 bytes need 6 zero nibbles out of 20. Spans below 4 bytes fail outright. The count lives
// in a member shared with the packet test, so it holds only until the next test.
bool PGMIO_ADV_DYNAMIC_CMP::check_nibble_compression(uint32_t start, uint32_t length)
{
    if (length < 4) return false;
    reset_nibble_count();
    for (uint32_t i = 0; i < length; ++i) count_zero_nibble(m_input[start + i]);
    return m_zero_nibble_count >= uint64_t(60) * length / 100;
}

void PGMIO_ADV_DYNAMIC_CMP::put_header(KIND kind, uint32_t n)
{
    // Short form for counts 1..16, long form (a second byte) up to 4096.
    PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP, n >= 1 && n <= MAX_RECORD_SIZE, "n >= 1 && n <= MAX_RECORD_SIZE");
    // Inverse of get_size(): a count of 20 gives c = 19, so the low four bits hold 3 and the
    // second byte holds 1.
    const uint32_t c = n - 1;
    if (c < 16) {
        m_output.push_back(static_cast<uint8_t>((kind << 4) | c));
    } else {
        m_output.push_back(static_cast<uint8_t>(0x80u | (kind << 4) | (c & 0x0Fu)));
        m_output.push_back(static_cast<uint8_t>(c >> 4));
    }
}

void PGMIO_ADV_DYNAMIC_CMP::put_run_records(KIND kind, uint32_t length, uint8_t value)
{
    while (length > 0) {
        const uint32_t n = length > MAX_RECORD_SIZE ? MAX_RECORD_SIZE : length;
        if (kind == KIND_ZERO) {
            // Remembers where the header byte sits so that its kind can be changed when one or two
            // odd bytes follow. When a long run is split, the last record is the one remembered,
            // which is the one those bytes would follow.
            m_pending_zero_run = true;
            m_pending_zero_run_pos = static_cast<uint32_t>(m_output.size());
        }
        // Runs below 16 bytes take the short form, longer ones the long form.
        if (n < 16) {
            // A run of exactly 16 takes the long form with a second byte of 0, which get_size()
            // reads back as 15 + 0 + 1.
            m_output.push_back(static_cast<uint8_t>((kind << 4) | (n - 1)));
        } else {
            m_output.push_back(static_cast<uint8_t>(0x80u | (kind << 4) | ((n - 1) & 0x0Fu)));
            m_output.push_back(static_cast<uint8_t>((n - 1) >> 4));
        }
        if (kind == KIND_VALUE) m_output.push_back(value);
        length -= n;
    }
}

void PGMIO_ADV_DYNAMIC_CMP::put_zero_run(uint32_t length)
{
    // Zeros of the same length as an open set become one more value of that set and get no record
    // of their own.
    if (can_do_multiple_variable(length, 0)) return;
    put_run_records(KIND_ZERO, length, 0);
}

// Returns true when the run has been absorbed into the open set and nothing more is to be written;
// on false the caller writes the run itself. A run joins when its length equals the set's and
// there is room. Values 0x00 and 0xFF may join a set but do not open one.
bool PGMIO_ADV_DYNAMIC_CMP::can_do_multiple_variable(uint32_t length, uint8_t value)
{
    if (m_four_byte_mode || length > MULTIPLE_VARIABLE_SIZE) {
        clear_multiple_variable();
        return false;
    }
    if (m_multiple_variable_active) {
        if (length == m_multiple_variable_length && m_multiple_variable_size < MULTIPLE_VARIABLE_SIZE) {
            set_multiple_variable(length, value);
            return true;
        }
        // A set that never grew past its opener gives way to this run, which may open a new one.
        // After a larger set ends, this run is written without opening another.
        const bool single = m_multiple_variable_size == 1;
        clear_multiple_variable();
        if (!single) return false;
    }
    if (value != 0x00 && value != 0xFF) {
        // Opens a set; the run itself is written as a value run.
        m_multiple_variable_active = true;
        // Taken before the caller writes the value run, so it points at the record that a later
        // join replaces.
        m_multiple_variable_pos = static_cast<uint32_t>(m_output.size());
        m_multiple_variable[0] = value;
        m_multiple_variable_size = 1;
        m_multiple_variable_length = length;
    }
    return false;
}

void PGMIO_ADV_DYNAMIC_CMP::set_multiple_variable(uint32_t length, uint8_t value)
{
    PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP, (length % m_multiple_variable_length) == 0,
                "(length % m_multiple_variable_length) == 0");
    // The caller joins only runs of the set's own length, so the quotient is 1.
    const uint32_t multiple = length / m_multiple_variable_length;
    PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP, multiple > 0 && multiple <= 1,
                "multiple > 0 && multiple <= MULTIPLE_VATIABLE_FACTOR");
    m_multiple_variable[m_multiple_variable_size++] = value;
    on_output_compress_variable_data();
}

void PGMIO_ADV_DYNAMIC_CMP::on_output_compress_variable_data()
{
    PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP,
                m_multiple_variable_size >= 2 && m_multiple_variable_size <= MULTIPLE_VARIABLE_SIZE,
                "m_multiple_variable_size >= 2 && m_multiple_variable_size <= MULTIPLE_VARIABLE_SIZE");
    // The set's record replaces everything from its remembered position: the
    // opener's value run or the set's earlier form.
    m_output.resize(m_multiple_variable_pos);
    // Both counts are stored minus one, as get_multi_size() expects. Two values repeated 3 times
    // give l = 2 and n = 1, low bits 0110 in the short form; a repeat of 6 gives l = 5 and needs
    // the long form, with 1 in the low two bits and 1 in the second byte.
    const uint32_t l = m_multiple_variable_length - 1;
    const uint32_t n = m_multiple_variable_size - 1;
    if (l < 4 && n < 4) {
        m_output.push_back(static_cast<uint8_t>((KIND_MULTIPLE_VARIABLE << 4) | (l & 3u) | ((n & 3u) << 2)));
    } else {
        m_output.push_back(static_cast<uint8_t>(0x80u | (KIND_MULTIPLE_VARIABLE << 4) | (l & 3u) | ((n & 3u) << 2)));
        m_output.push_back(static_cast<uint8_t>((l >> 2) | ((n >> 2) << 4)));
    }
    m_output.insert(m_output.end(), m_multiple_variable, m_multiple_variable + m_multiple_variable_size);
    end_pending_zero_run();
}

void PGMIO_ADV_DYNAMIC_CMP::on_output_compress_data(uint32_t length, uint8_t value)
{
    if (can_do_multiple_variable(length, value)) return;
    // Must come before the run is written: a zero run becomes the new pending one, and ending it
    // afterwards would lose that.
    end_pending_zero_run();
    ++m_n_runs;
    put_run_records(value == 0x00 ? KIND_ZERO : value == 0xFF ? KIND_FF : KIND_VALUE, length, value);
}

// Writes one step of a span that holds no qualifying run and returns how many bytes it took, which
// may be fewer than the length; the caller repeats with the rest. Leading zeros are tried first,
// then an odd byte between two zero runs, then nibble packets against literals.
uint32_t PGMIO_ADV_DYNAMIC_CMP::on_output_uncompress_data(uint32_t start, uint32_t length)
{
    const uint32_t k = calculate_zero_from_starting_point(start, length);
    if (k >= m_zero_threshold) {
        // Four-byte mode takes whole groups only: 7 zeros write 4 and leave 3 for the next step.
        const uint32_t n = m_four_byte_mode ? k / 4 * 4 : k;
        end_pending_zero_run();
        put_zero_run(n);
        return n;
    }
    if (m_pending_zero_run && length > m_zero_threshold && !m_four_byte_mode && m_input[start] != 0) {
        const uint32_t k2 = calculate_zero_from_starting_point(start + 1, length - 1);
        if (k2 >= m_zero_threshold) {
            // The odd byte joins the pending zero run (kind 1).
            const uint32_t pos = m_pending_zero_run_pos;
            // The mask 0x8F keeps the long-form flag and the low count bits and replaces only the
            // kind. The zero record is still the last thing in the output, so the appended byte
            // lands where the decoder looks for its payload.
            m_output[pos] = static_cast<uint8_t>((m_output[pos] & 0x8Fu) | (KIND_ZERO_LAST_VARIABLE << 4));
            m_output.push_back(m_input[start]);
            // Ended before the next zeros are written, so that their record can become pending in
            // turn.
            end_pending_zero_run();
            put_zero_run(k2);
            return 1 + k2;
        }
    }
    // A later join cuts the output back to the set's position, which would drop the literal or
    // nibble record about to be written.
    clear_multiple_variable();
    const uint32_t P = NIBBLE_PACKET_BYTE_SIZE;
    auto worthy = [&](uint32_t at) {
        reset_nibble_count();
        for (uint32_t i = 0; i < P; ++i) count_zero_nibble(m_input[at + i]);
        // In a 16-byte packet the header takes 4 bytes. With 9 zero nibbles the other 23 fill 12
        // bytes, so the packet comes to 16 bytes and is no larger than the plain data.
        return m_zero_nibble_count >= 9;
    };
    if (length < P) {
        if (check_nibble_compression(start, length))
            on_output_compress_nibble_data(start, length);
        else
            on_output_confirm_uncompress_data(start, length);
        return length;
    }
    const bool first = worthy(start);
    if (length < 2 * P) {
        if (!first) {
            on_output_confirm_uncompress_data(start, length);
            return length;
        }
        // The tail is too short for the packet test, so the percentage test decides whether it
        // joins the first packet or is left for the next step.
        const uint32_t n = check_nibble_compression(start + P, length - P) ? length : P;
        on_output_compress_nibble_data(start, n);
        return n;
    }
    // Extends the block while further packets get the same verdict as the first, so that one
    // record header covers them together.
    uint32_t grown = P;
    while (grown + P <= length && worthy(start + grown) == first) grown += P;
    if (grown + P > length && grown < length) {
        // A remainder shorter than a packet joins a literal block without a test, but a nibble
        // block only if it compresses too.
        if (!first || check_nibble_compression(start + grown, length - grown)) grown = length;
    }
    if (first)
        on_output_compress_nibble_data(start, grown);
    else
        on_output_confirm_uncompress_data(start, grown);
    return grown;
}

void PGMIO_ADV_DYNAMIC_CMP::on_output_confirm_uncompress_data(uint32_t start, uint32_t length)
{
    // One or two bytes right after a zero run become its tail, which saves a literal header.
    // Four-byte mode leaves this out because the decoder refuses those two kinds there.
    if (!m_four_byte_mode && (length == 1 || length == 2) && m_pending_zero_run) {
        const uint32_t pos = m_pending_zero_run_pos;
        const KIND kind = length == 1 ? KIND_ZERO_LAST_VARIABLE : KIND_ZERO_LAST_TWO_VARIABLE;
        m_output[pos] = static_cast<uint8_t>((m_output[pos] & 0x8Fu) | (kind << 4));
        m_output.insert(m_output.end(), m_input + start, m_input + start + length);
        end_pending_zero_run();
        return;
    }
    end_pending_zero_run();
    m_n_literal_bytes += length;
    while (length > 0) {
        const uint32_t n = length > MAX_RECORD_SIZE ? MAX_RECORD_SIZE : length;
        put_header(KIND_LITERAL, n);
        m_output.insert(m_output.end(), m_input + start, m_input + start + n);
        start += n;
        length -= n;
    }
}

void PGMIO_ADV_DYNAMIC_CMP::on_output_compress_nibble_data(uint32_t start, uint32_t length)
{
    end_pending_zero_run();
    while (length > 0) {
        const uint32_t n = length > MAX_RECORD_SIZE ? MAX_RECORD_SIZE : length;
        put_header(KIND_NIBBLE, n);
        // Packets follow one another inside the record, each with its own header bits; the last
        // may be shorter.
        for (uint32_t done = 0; done < n; done += NIBBLE_PACKET_BYTE_SIZE) {
            const uint32_t b = n - done < NIBBLE_PACKET_BYTE_SIZE ? n - done : NIBBLE_PACKET_BYTE_SIZE;
            process_nibble_data(start + done, b);
        }
        start += n;
        length -= n;
    }
}

// Stores a bit for each nibble that is not zero, low half first, and then those nibbles packed two
// to a byte. Bytes 0x40 0x03 set bits 1 and 2, so the header is 0x06, and the nibbles 4 and 3 pack
// into 0x34.
void PGMIO_ADV_DYNAMIC_CMP::process_nibble_data(uint32_t start, uint32_t length)
{
    uint32_t header = 0;
    uint8_t packed[NIBBLE_PACKET_BYTE_SIZE] = {};
    uint32_t n_nibbles = 0;
    for (uint32_t k = 0; k < length; ++k) {
        const uint8_t byte = m_input[start + k];
        const uint8_t halves[2] = {static_cast<uint8_t>(byte & 0x0F), static_cast<uint8_t>(byte >> 4)};
        for (uint32_t h = 0; h < 2; ++h) {
            if (halves[h] == 0) continue;
            header |= 1u << (2 * k + h);
            packed[n_nibbles / 2] |= static_cast<uint8_t>(n_nibbles % 2 == 0 ? halves[h] : halves[h] << 4);
            ++n_nibbles;
        }
    }
    // One header byte describes four data bytes, lowest first, so a short packet writes fewer
    // header bytes.
    for (uint32_t i = 0; i < (length + 3) / 4; ++i) m_output.push_back(static_cast<uint8_t>(header >> (8 * i)));
    m_output.insert(m_output.end(), packed, packed + convert_nibble_size_to_data_size(n_nibbles));
}

bool PGMIO_ADV_DYNAMIC_CMP::compress_data()
{
    reset_all();
    if (m_input == nullptr || m_input_size == 0) return false;
    // State left by an earlier call would refer to positions in output that has been cleared.
    m_pending_zero_run = false;
    clear_multiple_variable();
    m_n_runs = m_n_literal_bytes = 0;
    m_output.reserve(4 + m_input_size / 2);
    m_output.assign(STREAM_HEADER, STREAM_HEADER + 4);

    const uint32_t size = m_input_size;
    const uint8_t* in = m_input;
    // Literal data of a span, step after step; a step may take less than the
    // span (a leading zero run, a nibble block), the rest follows at once
    // instead of being scanned again, which keeps the whole pass linear.
    auto literal_span = [&](uint32_t start, uint32_t length) {
        uint32_t done = 0;
        do {
            done += on_output_uncompress_data(start + done, length - done);
        } while (done < length);
    };
    uint32_t cur = 0;
    while (cur < size) {
        if (m_four_byte_mode) PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP, (cur % 4) == 0, "(current_index % 4) == 0");
        // The scan compares with the byte after the current one, so a lone last byte goes straight
        // to the literal step.
        if (size - cur == 1) {
            literal_span(cur, 1);
            break;
        }
        // Scan for the first qualifying run.
        uint32_t run_start = cur;
        uint32_t pos = cur + 1;
        uint32_t zero_limit = ZERO_RUN_LIMIT;
        uint32_t breaks = 0;
        bool ff_seen = false;
        bool nibble_tested = false;
        bool qualified = false;
        // The run start moves at each change of value until a run is long enough. From then on the
        // loop only looks for the run's end, so pos stops one past its last byte.
        for (; pos < size; ++pos) {
            if (in[pos] != in[run_start]) {
                if (qualified) break;
                // The raised zero limit lasts for the run that was tested only: the test needs at
                // least one break, so the next change brings the count to 2 and restores the
                // normal limit.
                if (++breaks >= 2) zero_limit = ZERO_RUN_LIMIT;
                run_start = pos;
                continue;
            }
            const uint8_t v = in[run_start];
            const uint32_t len = pos - run_start + 1;
            if (v == 0xFF) ff_seen = true;
            if (qualified) continue;
            if (v == 0xFF) {
                qualified = len >= m_ff_threshold;
            } else if (v != 0x00) {
                qualified = len >= m_value_threshold;
            } else if (ff_seen) {
                // Once two adjacent 0xFF bytes have been seen in this scan, zero runs are measured
                // by the 0xFF threshold and skip the nibble test.
                qualified = len >= m_ff_threshold;
            } else if (len >= zero_limit) {
                if (m_four_byte_mode || breaks == 0 || nibble_tested) {
                    qualified = true;
                } else {
                    nibble_tested = true;
                    // Zeros between nibble-friendly data are cheap inside a nibble packet, so
                    // cutting the block for them has to pay off. If both the bytes before the run
                    // and up to 33 bytes from its start compress, the run must reach 9 bytes
                    // instead of 8. A prefix below 4 bytes fails the test, and the run qualifies
                    // at once.
                    const uint32_t prefix = run_start - cur;
                    const uint32_t ahead = size - run_start < NIBBLE_LOOK_AHEAD ? size - run_start : NIBBLE_LOOK_AHEAD;
                    if (check_nibble_compression(cur, prefix) && check_nibble_compression(run_start, ahead))
                        zero_limit = ZERO_RUN_LIMIT_NIBBLE;
                    else
                        qualified = true;
                }
            }
        }
        if (!qualified) {
            literal_span(cur, size - cur);
            break;
        }
        const bool to_end = pos == size;
        uint32_t run_len = pos - run_start;
        // A run that ends before the input does is cut to whole groups, so 10 bytes write 8 and
        // the next scan starts at the other 2. A run reaching the end may keep an odd length,
        // since no record follows it.
        if (m_four_byte_mode && !to_end) run_len = run_len / 4 * 4;
        if (run_start == cur && !to_end) {
            on_output_compress_data(run_len, in[cur]);
            cur += run_len;
            continue;
        }
        const uint32_t prefix = run_start - cur;
        if (m_four_byte_mode && prefix % 4 != 0) {
            // The literal data borrows the first bytes of the run to reach a multiple of 4: a
            // prefix of 5 takes 3 bytes of the run, and the next scan finds what is left of it.
            literal_span(cur, round_up4(prefix, size - cur));
            cur += round_up4(prefix, size - cur);
            continue;
        }
        // Reached without a prefix only when the run extends to the end of the input; closing the
        // set first gives that last run a record of its own.
        if (prefix == 0) {
            clear_multiple_variable();
            end_pending_zero_run();
        } else {
            literal_span(cur, prefix);
        }
        on_output_compress_data(run_len, in[run_start]);
        cur = run_start + run_len;
    }
    return true;
}

// ---- decompression ----------------------------------------------------------

bool PGMIO_ADV_DYNAMIC_CMP::get_nibble_size(uint32_t pos, uint32_t n, uint32_t& consumed) const
{
    // Walks the packets without writing, because their size depends on the bits set in each
    // header. Sums are made in 64 bits so that a position near the 32-bit limit cannot wrap past
    // the check.
    const uint32_t start = pos;
    for (uint32_t done = 0; done < n; done += NIBBLE_PACKET_BYTE_SIZE) {
        const uint32_t b = n - done < NIBBLE_PACKET_BYTE_SIZE ? n - done : NIBBLE_PACKET_BYTE_SIZE;
        const uint32_t header_bytes = (b + 3) / 4;
        if (uint64_t(pos) + header_bytes > m_input_size) return false;
        const uint32_t s = get_nibble_expand_size(get_nibble_header(m_input + pos, b));
        pos += header_bytes;
        const uint32_t packed = convert_nibble_size_to_data_size(s);
        if (uint64_t(pos) + packed > m_input_size) return false;
        pos += packed;
    }
    consumed = pos - start;
    return true;
}

// Undoes process_nibble_data() and moves pos past the packet. It checks no bounds, so the record
// must have passed get_nibble_size() first. Header 0x06 with packed byte 0x34 gives back 0x40
// 0x03.
void PGMIO_ADV_DYNAMIC_CMP::get_nibble_data(uint32_t& pos, uint32_t b, uint8_t* out) const
{
    const uint32_t header = get_nibble_header(m_input + pos, b);
    pos += (b + 3) / 4;
    const uint8_t* packed = m_input + pos;
    uint32_t j = 0;
    for (uint32_t k = 0; k < b; ++k) {
        uint8_t byte = 0;
        for (uint32_t h = 0; h < 2; ++h) {
            if (!check_set(header, 2 * k + h)) continue;
            const uint8_t nibble = static_cast<uint8_t>(j % 2 == 0 ? packed[j / 2] & 0x0F : packed[j / 2] >> 4);
            byte |= static_cast<uint8_t>(nibble << (4 * h));
            ++j;
        }
        out[k] = byte;
    }
    pos += convert_nibble_size_to_data_size(j);
}

bool PGMIO_ADV_DYNAMIC_CMP::decompress_data()
{
    reset_all();
    // A stream holding nothing beyond its header is refused.
    if (m_input == nullptr || m_input_size <= 4) return false;
    if (m_check_dcmp_header) {
        for (int i = 0; i < 4; ++i)
            if (m_input[i] != STREAM_HEADER[i]) return false;
    }

    // One record: its kind, output size, where its payload starts and ends.
    struct RECORD {
        uint8_t kind = 0;
        uint32_t n = 0;       // count (kind 3: repeat)
        uint32_t values = 0;  // kind 3: number of values
        uint64_t out = 0;
        uint32_t payload = 0;
        uint32_t next = 0;
    };
    // Fills the record from the bytes at pos and returns false if its header or payload runs past
    // the input. Both passes use it, so they agree on where each record ends.
    auto parse = [&](uint32_t pos, RECORD& r) {
        const uint8_t h = m_input[pos];
        const bool is_long = (h & 0x80) != 0;
        if (is_long && pos + 1 >= m_input_size) return false;
        const uint8_t second = is_long ? m_input[pos + 1] : 0;
        r.kind = (h >> 4) & 7u;
        r.payload = pos + (is_long ? 2 : 1);
        uint64_t payload_bytes = 0;
        r.n = get_size(h, second, is_long);
        switch (r.kind) {
            case KIND_ZERO:
            case KIND_FF:
                r.out = r.n;
                break;
            case KIND_ZERO_LAST_VARIABLE:
                r.out = r.n + 1, payload_bytes = 1;
                break;
            case KIND_ZERO_LAST_TWO_VARIABLE:
                r.out = r.n + 2, payload_bytes = 2;
                break;
            case KIND_VALUE:
                r.out = r.n, payload_bytes = 1;
                break;
            case KIND_LITERAL:
                r.out = r.n, payload_bytes = r.n;
                break;
            case KIND_MULTIPLE_VARIABLE: {
                uint32_t total = 0;
                get_multi_size(h, second, is_long, r.n, r.values, total);
                r.out = total;
                payload_bytes = r.values;
                break;
            }
            case KIND_NIBBLE: {
                uint32_t consumed = 0;
                if (!get_nibble_size(r.payload, r.n, consumed)) return false;
                r.out = r.n;
                payload_bytes = consumed;
                break;
            }
            default:
                return false;
        }
        if (uint64_t(r.payload) + payload_bytes > m_input_size) return false;
        r.next = r.payload + static_cast<uint32_t>(payload_bytes);
        return true;
    };

    // First pass: every record must lie inside the input; the total size
    // must fit in 32 bits; in four-byte mode no record of kind 1 or 6 and no
    // record after one whose size is not a multiple of 4.
    uint64_t total = 0;
    bool misaligned = false;
    RECORD r;
    for (uint32_t pos = 4; pos < m_input_size; pos = r.next) {
        if (!parse(pos, r)) return false;
        if (m_four_byte_mode) {
            if (r.kind == KIND_ZERO_LAST_VARIABLE || r.kind == KIND_ZERO_LAST_TWO_VARIABLE || misaligned) return false;
            // Noted for the next record, so a last record of odd size is accepted while one in the
            // middle is refused.
            misaligned = r.out % 4 != 0;
        }
        total += r.out;
        if (total > 0xFFFFFFFFull) return false;
    }

    // The buffer starts out zeroed, which is why zero records below only move the output pointer.
    m_output.assign(static_cast<size_t>(total), 0);
    uint8_t* out = m_output.data();
    for (uint32_t pos = 4; pos < m_input_size; pos = r.next) {
        // The result needs no test here, since the same bytes passed in the first pass.
        parse(pos, r);
        const uint8_t* payload = m_input + r.payload;
        switch (r.kind) {
            case KIND_ZERO:
                out += r.n;
                break;
            case KIND_FF:
                std::memset(out, 0xFF, r.n), out += r.n;
                break;
            case KIND_ZERO_LAST_VARIABLE:
                out += r.n, *out++ = payload[0];
                break;
            case KIND_ZERO_LAST_TWO_VARIABLE:
                out += r.n, *out++ = payload[0], *out++ = payload[1];
                break;
            case KIND_VALUE:
                std::memset(out, payload[0], r.n), out += r.n;
                break;
            case KIND_LITERAL:
                std::memcpy(out, payload, r.n), out += r.n;
                break;
            case KIND_MULTIPLE_VARIABLE:
                for (uint32_t i = 0; i < r.values; ++i) std::memset(out, payload[i], r.n), out += r.n;
                break;
            case KIND_NIBBLE: {
                uint32_t at = r.payload;
                for (uint32_t done = 0; done < r.n; done += NIBBLE_PACKET_BYTE_SIZE) {
                    const uint32_t b = r.n - done < NIBBLE_PACKET_BYTE_SIZE ? r.n - done : NIBBLE_PACKET_BYTE_SIZE;
                    get_nibble_data(at, b, out);
                    out += b;
                }
                break;
            }
            default:
                break;
        }
    }
    return true;
}

// ---- the builder's step -----------------------------------------------------

bool PGMIO_F2P::adv_dynamic_compress_bitstream(PGMIO_BV_LIST& list, bool four_byte_mode)
{
    // Joins the sections from last to first, without a length word in front.
    std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false));
    PGMIO_CHECK(SOURCE_ADV_DYNAMIC_CMP, joined->get_bit_size() % 8 == 0, "bit_vector->get_bit_size() % 8 == 0");
    const uint32_t n_bytes = joined->get_bit_size() / 8;

    PGMIO_ADV_DYNAMIC_CMP codec(joined->get_base_address(), n_bytes, four_byte_mode);
    std::unique_ptr<PGMIO_BIT_VECTOR> compressed;
    bool proven = false;
    // A bit vector counts its size in 32-bit bits, so the compressed bytes times 8 must fit.
    if (codec.compress_data() && uint64_t(codec.get_output_data_size()) * 8 <= 0xFFFFFFFFull) {
        compressed = std::make_unique<PGMIO_BIT_VECTOR>(codec.get_output_data_size() * 8, PGMIO_GENERAL_BV_FRAME);
        std::memcpy(compressed->get_base_address(), codec.get_output_data(), codec.get_output_data_size());
        // The same codec now reads the copy. Its own output could not serve as input, as
        // decompress_data() clears it before reading.
        codec.set_input_data_and_size(compressed->get_base_address(), compressed->get_byte_size());
        proven = codec.decompress_data() && codec.get_output_data_size() == n_bytes &&
                 std::memcmp(codec.get_output_data(), joined->get_base_address(), n_bytes) == 0;
    }
    codec.reset_all();
    // The sections are deleted whether or not the proof succeeded, so after a false return the
    // list is empty and the original data is gone.
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
    if (!proven) return false;
    // The list holds owning raw pointers, so the new section is released to it.
    list.push_back(compressed.release());
    return true;
}
