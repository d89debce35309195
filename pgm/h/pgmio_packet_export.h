// The packet container shared by programming object, SRAM object, mask and
// indirect-configuration files: a 12-byte header, tagged packets and a
// terminator packet that carries a CRC-16 of everything before it.
//
// Layout (all numbers little-endian, no padding):
//   header   6 bytes kind text ("POF", "SOF", ... zero padded), u16 version,
//            u32 packet count (terminator included)
//   packet   u16 tag, u32 payload length, payload
//   last     tag 8, length 2, u16 check value = ~CRC-16/X-25 of all bytes
//            before the check value.
//
// PGMIO_CRC16_STREAM is the checked byte stream through which every reader
// and writer of the container moves its bytes, so that the CRC always
// covers exactly what was read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FIO_BIN_IFILE;
class FIO_BIN_OFILE;

// Packet tags (the names of the system's tag table).
enum PGMIO_PTAG : uint16_t {
    PGMIO_PTAG_CREATOR_ID = 1,
    PGMIO_PTAG_DEVICE_NAME = 2,
    PGMIO_PTAG_COMMENT_TEXT = 3,
    PGMIO_PTAG_TURBO_BIT = 4,
    PGMIO_PTAG_SECURITY_BIT = 5,
    PGMIO_PTAG_LOGICAL_ADDRESS_DATA = 6,
    PGMIO_PTAG_ADDRESS_AND_DATA = 7,
    PGMIO_PTAG_TERMINATOR = 8,
    PGMIO_PTAG_SYMBOL_TABLE = 9,
    PGMIO_PTAG_TEST_VECTORS = 10,
    PGMIO_PTAG_CRAM_DATA = 17,
    PGMIO_PTAG_OPTION_REGISTER = 18,
    PGMIO_PTAG_JTAG_USER = 19,
    PGMIO_PTAG_MEMORY_IMAGE = 20,
    PGMIO_PTAG_CFF_DATA = 21,
    PGMIO_PTAG_POFID = 23,
    PGMIO_PTAG_UNVM_DATA = 24,
    PGMIO_PTAG_CLAMP_STRING = 25,
    PGMIO_PTAG_FLASH_OPTIONS = 26,
    PGMIO_PTAG_FLASH_DEVICE_NAME = 27,
    PGMIO_PTAG_FLASH_LOGICAL_ADDR_DATA = 28,
    PGMIO_PTAG_SLD_DATA = 29,
    PGMIO_PTAG_JIC_SCHEME = 30,
    PGMIO_PTAG_SENSITIVITY_MAP = 31,
    PGMIO_PTAG_PR_MASK = 32,
    PGMIO_PTAG_PR_FREEZE_HIGH = 33,
    PGMIO_PTAG_PR_RAM_POWERDOWN_HIGH = 34,
    PGMIO_PTAG_ASC_MODE_INFO = 35,
    PGMIO_PTAG_DEBUG_FILES = 36,
    PGMIO_PTAG_PR_FREEZE_RAM_HIGH = 37,
    PGMIO_PTAG_PR_INITIALIZED_BLOCK_RAM = 38,
    PGMIO_PTAG_HPS_IOCSR_INFO = 39,
    PGMIO_PTAG_HPS_IOCSR_SEGMENT = 40,
    PGMIO_PTAG_ERAM_DATA = 41,
    PGMIO_PTAG_MCU_DATA = 42,
    PGMIO_PTAG_ICD_DEVICE_NAME = 43,
    PGMIO_PTAG_OPTIONS = 44,
    PGMIO_PTAG_REGION_MASK = 45,
    PGMIO_PTAG_REGION_DATA = 46,
    PGMIO_PTAG_ICD_DEVICE_NAME2 = 47,
    PGMIO_PTAG_PR_ERAM_MASK = 48,
    PGMIO_PTAG_PR_LUTRAM_HIGH = 49,
    PGMIO_PTAG_PR_LUTRAM_PREV_HIGH = 50,
    PGMIO_PTAG_PRPOF_ID = 51,
    PGMIO_PTAG_PROG_MODE = 52,
    PGMIO_PTAG_UNVM_AVAILABLE_SIZE = 53,
    PGMIO_PTAG_ICB_INFO = 56,
    PGMIO_PTAG_PR_RE_BIDIR_HIGH = 57,
    PGMIO_PTAG_PROJECT_HASH = 59,
    PGMIO_PTAG_PRPOF_ID_LIST = 63,
    PGMIO_PTAG_PR_RE_BIDIR_LOW = 64
};

// Whether the system knows the tag (1..10, 17..53, 56, 57, 59, 63, 64).
bool pgmio_is_known_ptag(uint16_t tag);

// Sizes of the fixed parts.
constexpr uint32_t PGMIO_PACKET_HEADER_SIZE = 12;  // kind text, version, count
constexpr uint32_t PGMIO_PACKET_KIND_TEXT_SIZE = 6;
constexpr uint32_t PGMIO_PACKET_HEAD_SIZE = 6;        // tag, payload length
constexpr uint32_t PGMIO_PACKET_DATA_HEAD_SIZE = 12;  // address, aux, bits, flags
constexpr uint32_t PGMIO_PACKET_TERMINATOR_LENGTH = 2;

// Flags of the data head (CRAM_DATA adds the update and loader bits).
constexpr uint16_t PGMIO_DATA_FLAG_VALID = 0x0001;
constexpr uint16_t PGMIO_CRAM_FLAG_REMOTE_UPDATE = 0x0004;
constexpr uint16_t PGMIO_CRAM_FLAG_LOCAL_UPDATE = 0x0008;
constexpr uint16_t PGMIO_CRAM_FLAG_UPD_PAGE_ONLY = 0x0010;
constexpr uint16_t PGMIO_CRAM_FLAG_PFL = 0x0020;
constexpr uint16_t PGMIO_CRAM_FLAG_SFL = 0x0040;  // bits 12..15: SFL version
constexpr uint16_t PGMIO_CRAM_FLAG_QPFL = 0x0080;
constexpr uint16_t PGMIO_CRAM_FLAG_PR_VERTICAL_OVERLAP = 0x0100;

// Named masks: flag bit 1 selects the sparse form.
constexpr uint16_t PGMIO_MASK_FLAG_SPARSE = 0x0002;

// A CRAM image above this many bits is split into packets of exactly this
// size (0x10000000 data bytes each).
constexpr uint64_t PGMIO_CRAM_PACKET_MAX_BITS = 0x80000000ull;
constexpr uint64_t PGMIO_CRAM_PACKET_MAX_BYTES = 0x10000000ull;

// The container version a kind text carries: 1 for "POF", 0 otherwise.
uint16_t pgmio_packet_kind_version(const std::string& kind);
// The 6-byte kind text of an extension ("pof" or ".pof" -> "POF\0\0\0").
std::string pgmio_packet_kind_text(const std::string& extension);

// Running CRC-16/X-25: start from 0xFFFF, reflected polynomial 0x8408. The
// check value stored in a file is the complement of the running value.
constexpr uint16_t PGMIO_CRC16_INIT = 0xFFFF;
uint16_t pgmio_crc16_update(uint16_t crc, const void* data, size_t n);
// The stored check value of a whole buffer (~running CRC).
uint16_t pgmio_crc16_check_value(const void* data, size_t n);

// The 12-byte head of a data packet.
struct PGMIO_PACKET_DATA_HEAD {
    uint32_t address = 0;
    uint16_t aux = 0;
    uint32_t n_bits = 0;
    uint16_t flags = PGMIO_DATA_FLAG_VALID;

    uint64_t n_bytes() const { return (uint64_t(n_bits) + 7) / 8; }
};

// ---------------------------------------------------------------------------
// The checked byte stream. Every byte moved by a read or write (except the
// check value itself) enters the CRC, low byte first. Failures of the
// underlying file are not reported by the operations: test good() after a
// packet. For input, an optional byte limit (the file's size) lets callers
// check lengths read from the file before they allocate anything.
// ---------------------------------------------------------------------------
class PGMIO_CRC16_STREAM {
public:
    explicit PGMIO_CRC16_STREAM(FIO_BIN_IFILE& in);
    explicit PGMIO_CRC16_STREAM(FIO_BIN_OFILE& out);
    PGMIO_CRC16_STREAM(const PGMIO_CRC16_STREAM&) = delete;
    PGMIO_CRC16_STREAM& operator=(const PGMIO_CRC16_STREAM&) = delete;

    PGMIO_CRC16_STREAM& read_byte(uint8_t& value);
    PGMIO_CRC16_STREAM& read_u16(uint16_t& value);
    PGMIO_CRC16_STREAM& read_u32(uint32_t& value);
    PGMIO_CRC16_STREAM& read_s32(int32_t& value);
    // Reads n bytes; the string becomes those bytes up to the first NUL.
    PGMIO_CRC16_STREAM& read_string(std::string& text, size_t n);
    PGMIO_CRC16_STREAM& read(void* buffer, size_t n);
    // Reads and drops n bytes (still through the CRC), in bounded chunks.
    PGMIO_CRC16_STREAM& skip(uint64_t n);

    PGMIO_CRC16_STREAM& write_byte(uint8_t value);
    PGMIO_CRC16_STREAM& write_u16(uint16_t value);
    PGMIO_CRC16_STREAM& write_s32(int32_t value);
    PGMIO_CRC16_STREAM& write_u32(uint32_t value);
    PGMIO_CRC16_STREAM& write(const void* buffer, size_t n);

    // Reads a u16 (not added to the CRC); true when it equals ~crc.
    bool check_crc();
    // Writes ~crc as u16 (not added to the CRC).
    PGMIO_CRC16_STREAM& write_crc();

    uint16_t get_crc() const { return m_crc; }
    bool good() const;
    // Bytes read or written so far.
    uint64_t position() const { return m_position; }

    // Input: the total byte count of the (uncompressed) file; 0 = unknown.
    void set_limit(uint64_t total) { m_limit = total; }
    // Input: whether n more bytes can still be read by the limit (always
    // true without a limit).
    bool can_read(uint64_t n) const;

private:
    void add(const void* data, size_t n);

    FIO_BIN_IFILE* m_in = nullptr;
    FIO_BIN_OFILE* m_out = nullptr;
    uint64_t m_position = 0;
    uint64_t m_limit = 0;
    uint16_t m_crc = PGMIO_CRC16_INIT;
    bool m_fail = false;
};

// ---------------------------------------------------------------------------
// Payload helpers shared by the readers and writers. Readers return false
// (and read nothing more) when a payload contradicts its length, the file
// size or itself; they never allocate more than the file can supply.
// ---------------------------------------------------------------------------

// Reads the 12-byte data head of a data packet of payload length `length`
// and checks that the length is exactly 12 + ceil(bits / 8).
bool pgmio_read_data_head(PGMIO_CRC16_STREAM& s, uint32_t length, PGMIO_PACKET_DATA_HEAD& head);
void pgmio_write_data_head(PGMIO_CRC16_STREAM& s, const PGMIO_PACKET_DATA_HEAD& head);

// Reads a text payload: length - 1 bytes of text, then one byte that is not
// checked. Length 0 is refused.
bool pgmio_read_text_payload(PGMIO_CRC16_STREAM& s, uint32_t length, std::string& text);
// Writes tag, length (text + 1) and the text with its NUL.
void pgmio_write_text_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& text);

// Whether a writer stores the mask sparse: fewer non-zero bytes than
// (byte count / 6).
bool pgmio_named_mask_is_sparse(const std::vector<uint8_t>& bytes);
// The payload length of a named mask as pgmio_write_named_mask writes it.
uint64_t pgmio_named_mask_payload_length(const std::string& name, const std::vector<uint8_t>& bytes);
// Reads one named mask payload of payload length `length` (dense or
// sparse): the name and the mask bytes. A sparse payload gives bit count / 8
// zero bytes with the listed bytes set; a dense one the bytes stored (payload
// length - name length - 8). Refused: a name that overruns the payload, a
// sparse mask declaring more than max_bytes bytes (what the device can hold),
// a sparse count that disagrees with the length or lists more entries than
// bytes, a sparse index beyond the byte count. The entries are all read and
// checked before the mask is allocated. With bits_checked (the packet
// reader's form) the bit count must also be whole bytes and a dense mask
// hold exactly that many bytes, at most max_bytes. On refusal bytes is empty.
bool pgmio_read_mask_packet(PGMIO_CRC16_STREAM& s, uint32_t length, std::string& name, std::vector<uint8_t>& bytes,
                            uint64_t max_bytes, bool bits_checked = true);
// The same payload as a new vector, the caller's to delete, null for a
// malformed payload; a dense payload gives the bytes stored whatever its bit
// count says.
std::vector<uint8_t>* pgmio_read_mask_packet(PGMIO_CRC16_STREAM& s, uint32_t length, std::string& name,
                                             uint64_t max_bytes = UINT64_MAX);
// Writes a whole named mask packet of byte_count bytes (tag, length, name,
// bit count, flags with bit 1 added for the sparse form, data); false when
// the stream failed.
bool pgmio_write_mask_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& name, uint32_t byte_count,
                             uint16_t flags, const uint8_t* data);
// Writes a whole named mask packet (tag, length, payload), choosing the form.
void pgmio_write_named_mask(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& name,
                            const std::vector<uint8_t>& bytes);
