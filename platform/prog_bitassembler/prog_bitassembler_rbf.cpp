// The analysis of raw binary files of secure-device-manager devices, and the
// in-memory firmware images and engineering certificates of the installation.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "prog_bitassembler.h"
#include "core_fileio_input.h"
#include "prog_bitassembler_internal.h"
#include "prog_bitassembler_report.h"

namespace {

// Splits raw binary images into named pieces, reads the device name and settings from their
// descriptor, lists the signature chains of a signature block, and keeps firmware images and
// certificates in memory. A path goes through the public analyze_bitstream to analyze, which tells
// the two image forms apart by their first bytes: one is walked section by section, the other cut
// into pieces of equal size. Both forms take their device fields from read_descriptor. The memory
// store is one process-wide object whose two maps share a mutex; lookups hand out fresh copies
// that the caller has to free.
constexpr uint64_t MAX_RBF_BYTES = uint64_t{1} << 30;

// Reads n bytes, lowest first, with n at most 4 to fit the result. There is no bounds check: the
// caller proves that at + n lies within b.
uint32_t le_at(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

// One lock guards both maps, so clearing them is a single step for other threads.
struct STORE {
    std::mutex lock;
    std::map<std::string, std::vector<uint8_t>> firmware;  // family|pcf|file|hash
    // Keyed by uid; register_cert lets in only entries of exactly BITASM_ENG_CERT_BYTES.
    std::map<std::string, std::vector<uint8_t>> certs;
};

STORE& store()
{
    static STORE s;
    return s;
}

// The separator keeps neighbouring parts apart: "ab" with "c" and "a" with "bc" give different
// keys.
std::string firmware_key(const std::string& family, const std::string& pcf, const std::string& file,
                         const std::string& hash)
{
    return family + '|' + pcf + '|' + file + '|' + hash;
}

// The array comes from new[], so the caller has to release it with delete[].
uint8_t* copy_out(const std::vector<uint8_t>& bytes)
{
    uint8_t* out = new uint8_t[bytes.size()];
    std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

// The tagged values after a file descriptor at offset at; false when the
// descriptor is missing or damaged.
bool read_descriptor(const std::vector<uint8_t>& b, size_t at, BITASM_BITSTREAM_INFO& info)
{
    // Ten bytes are the 8-byte mark and the 2-byte name length.
    if (b.size() < at + 10 || std::memcmp(b.data() + at, BITASM_RBF_DESCRIPTOR_MARK, 8) != 0) return false;
    const uint32_t n = le_at(b, at + 8, 2);
    // A name of no bytes, of more than 255, or one that would pass the end of the file counts as
    // damage.
    if (n == 0 || n > BITASM_MAX_OPN_BYTES || at + 10 + size_t{n} > b.size()) return false;
    info.opn.assign(reinterpret_cast<const char*>(b.data()) + at + 10, n);
    // Cuts the name at its first zero byte, for names padded to a fixed length. A name that starts
    // with zero becomes empty and fails at the return.
    info.opn.resize(strnlen(info.opn.c_str(), n));
    // Entries are 8 bytes: a 4-character tag and a little-endian value. With the name "X12" at
    // offset 0 the first entry lies at 10 + 3 = 13. The walk stops when fewer than 8 bytes are
    // left.
    for (size_t p = at + 10 + size_t{n}; p + 8 <= b.size(); p += 8) {
        const std::string tag(reinterpret_cast<const char*>(b.data()) + p, 4);
        const uint32_t value = le_at(b, p + 4, 4);
        // DMIN is stepped over without storing its value; any other unknown tag ends the entries,
        // so later bytes that happen to look like a tag are not taken for settings.
        if (tag == "USRC")
            info.jtag_user_code = value;
        else if (tag == "CRC ")
            info.crc = value;
        else if (tag == "PMOD")
            info.prog_mode = value;
        else if (tag == "DAPS")
            info.hps_dap_split_mode = value;
        else if (tag == "SKCD")
            info.skip_conf_done_check = value != 0;
        else if (tag != "DMIN")
            break;
    }
    return !info.opn.empty();
}

// A file made of sections: one piece per section, walked by the lengths of
// the descriptors; a length of 0 or one past the file ends the walk there.
std::string analyze_sections(const std::vector<uint8_t>& b, std::vector<BITASM_DATA>& data, BITASM_BITSTREAM_INFO& info)
{
    // The form needs at least two sections, and the walk below relies on whole ones.
    if (b.size() < 2 * BITASM_RBF_SECTION_BYTES || b.size() % BITASM_RBF_SECTION_BYTES != 0)
        return "The bitstream size of " + std::to_string(b.size()) + " bytes is not a whole number of sections.";
    if (!read_descriptor(b, BITASM_CMF_DESCRIPTOR_OFFSET, info)) return "The image descriptor is damaged.";
    info.family = "SDM";
    // There is no step in the loop head: at moves to the end of the section just taken.
    for (size_t at = 0; at + BITASM_RBF_SECTION_BYTES <= b.size();) {
        const uint32_t magic = le_at(b, at, 4);
        // The firmware magic counts only at the start of the file; later sections must carry the
        // section magic.
        const bool cmf = magic == BITASM_CMF_MAGIC && at == 0;
        if (!cmf && magic != BITASM_SECTION_MAGIC)
            return "Section " + std::to_string(data.size()) + " has no descriptor.";
        // The first section keeps its section descriptor further in. Within a descriptor the
        // length is at byte 8 and the name at byte 12.
        const size_t head = cmf ? BITASM_CMF_SECTION_DESCRIPTOR_OFFSET + 8 : 8;
        const uint32_t step = le_at(b, at + head, 4);
        const char* name = reinterpret_cast<const char*>(b.data()) + at + head + 4;
        // Comparing with the bytes left avoids adding an unchecked length to at. In a file of
        // 20480 bytes, a length of 8192 at offset 0 ends at 8192, and a length of 0 there runs on
        // to 20480.
        const size_t end = step == 0 || step > b.size() - at ? b.size() : at + step;
        // strnlen is needed because a four-letter name such as "HPIO" fills the field without a
        // terminating zero.
        data.push_back(
            {std::string(name, strnlen(name, 4)), std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                                                                       b.begin() + static_cast<std::ptrdiff_t>(end))});
        data.back().type = bitasm_section_type(data.back().name);
        at = end;
    }
    return "";
}

// Checks go from cheap to costly: access, length, the first 8 bytes, and only then the whole
// content. data and info may be partly filled when a reason is returned.
std::string analyze(const std::string& path, std::vector<BITASM_DATA>& data, BITASM_BITSTREAM_INFO& info)
{
    if (const std::string refused = fio_check_input_file(path, MAX_RBF_BYTES); !refused.empty())
        return "Cannot read " + refused + ".";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Mended: a file that could not be opened, and an empty one, were
    // refused as "Cannot read <file>." without saying why.
    if (!in) return "Cannot read " + path + ": " + std::strerror(errno) + ".";
    const std::streamoff length = in.tellg();
    if (length == 0) return "The file " + path + " is empty.";
    if (length < 0 || static_cast<uint64_t>(length) > MAX_RBF_BYTES) return "Cannot read " + path + ".";
    // Mended: a file of any content was read whole before its first bytes
    // were looked at; a file that starts as no raw image is refused first.
    {
        // Zeroed, so that bytes a short file does not supply have a known value.
        char head[8] = {};
        in.seekg(0);
        in.read(head, sizeof head);
        // Each char goes through uint8_t, or a byte of 0x80 and above would be sign-extended into
        // the higher bytes. The top byte is widened to unsigned before it is shifted by 24.
        const auto magic = static_cast<uint32_t>(static_cast<uint8_t>(head[0]) | static_cast<uint8_t>(head[1]) << 8 |
                                                 static_cast<uint8_t>(head[2]) << 16 |
                                                 static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24);
        const std::streamsize got = in.gcount();
        // Four bytes are enough to know the sectioned form, but the descriptor mark needs all
        // eight.
        if (!(got >= 4 && magic == BITASM_CMF_MAGIC) &&
            !(got == 8 && std::memcmp(head, BITASM_RBF_DESCRIPTOR_MARK, 8) == 0))
            return "The file is not a raw image of a secure-device-manager device.";
        // A file shorter than 8 bytes leaves the stream failed, and the seek below would then do
        // nothing.
        in.clear();
    }
    std::vector<uint8_t> b(static_cast<size_t>(length));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(b.data()), length)) return "Cannot read " + path + ".";
    if (b.size() >= 4 && le_at(b, 0, 4) == BITASM_CMF_MAGIC) return analyze_sections(b, data, info);
    // Asks for 10 bytes, because a file that holds the mark alone still passes the look at its
    // head.
    if (b.size() < 10 || std::memcmp(b.data(), BITASM_RBF_DESCRIPTOR_MARK, 8) != 0)
        return "The file is not a raw image of a secure-device-manager device.";
    if (!read_descriptor(b, 0, info)) return "The image descriptor is damaged.";
    if (b.size() % 4 != 0)
        return "The bitstream size of " + std::to_string(b.size()) + " bytes is not a multiple of 4 bytes.";
    info.family = "SDM";
    // These pieces have no descriptors of their own, so they are named by position; the last may
    // be shorter. One section plus 8 bytes gives "section 0" in full and "section 1" with 8 bytes.
    for (size_t at = 0; at < b.size(); at += BITASM_RBF_SECTION_BYTES) {
        const size_t end = std::min(b.size(), at + BITASM_RBF_SECTION_BYTES);
        data.push_back({"section " + std::to_string(at / BITASM_RBF_SECTION_BYTES),
                        std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                                             b.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    return "";
}

// The section names and their data types.
constexpr std::pair<const char*, uint32_t> SECTION_TYPES[] = {
    {"CMF", BITASM_DATA_CMF_DESCRIPTOR}, {"IO", BITASM_DATA_IO_MAIN},     {"CORE", BITASM_DATA_FPGA_MAIN},
    {"PR", BITASM_DATA_PR_MAIN},         {"ASIC", BITASM_DATA_ASIC_MAIN}, {"HPIO", BITASM_DATA_HPIO_MAIN},
    {"DCIO", BITASM_DATA_DCIO_MAIN},     {"HPS", BITASM_DATA_HPS_MAIN},   {"FBRC", BITASM_DATA_FBRC_MAIN},
    {"DPB", BITASM_DATA_DPB_MAIN},
};

}  // namespace

// The match is exact, upper case included.
uint32_t bitasm_section_type(const std::string& name)
{
    for (const auto& [text, type] : SECTION_TYPES)
        if (name == text) return type;
    return BITASM_DATA_GENERAL;
}

std::string bitasm_section_name(uint32_t type)
{
    for (const auto& [text, t] : SECTION_TYPES)
        if (type == t) return text;
    return std::string();
}

std::string BITASM_MGR::analyze_bitstream(const std::string& path, std::vector<BITASM_DATA>& data,
                                          BITASM_BITSTREAM_INFO& info)
{
    data.clear();
    info = BITASM_BITSTREAM_INFO();
    const std::string reason = analyze(path, data, info);
    // The walk can fail after some pieces were added, so both outputs are emptied again and a
    // refused file leaves nothing half read.
    if (!reason.empty()) {
        data.clear();
        info = BITASM_BITSTREAM_INFO();
    }
    return reason;
}

// Appends to chains without clearing it. signature_block must point to BITASM_RBF_SECTION_BYTES
// readable bytes; first_block is only tested for null.
void BITASM_REPORT::analyze_signature_block(const uint8_t* first_block, const uint8_t* signature_block,
                                            const std::string& family, std::vector<BITASM_SIGNATURE_CHAIN_INFO>& chains)
{
    if (first_block == nullptr || signature_block == nullptr) return;
    const std::vector<uint8_t> b(signature_block, signature_block + BITASM_RBF_SECTION_BYTES);
    const bool pairs = family == "fosket";
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", v);
        return std::string(text);
    };
    for (size_t i = 0; i < (pairs ? 4u : 8u); ++i) {
        // Both layouts cover bytes 64 to 95: eight marks of 4 bytes, or four pairs of 8.
        const size_t mark = 64 + (pairs ? 8 : 4) * i;
        const uint32_t offset = le_at(b, mark, 4);
        // Zero marks nothing, and a pair counts only when both of its words are set.
        if (offset == 0 || (pairs && le_at(b, mark + 4, 4) == 0)) continue;
        // The 16-byte chain head must fit: in a block of 4096 bytes, 4080 is the last offset
        // taken.
        if (offset > b.size() - 16) continue;
        BITASM_SIGNATURE_CHAIN_INFO chain;
        chain.n_entries = static_cast<int32_t>(le_at(b, offset, 4));
        chain.offset = static_cast<int32_t>(offset);
        chain.fuse = hex(le_at(b, offset + 4, 4));
        chain.permission = hex(le_at(b, offset + 8, 4));
        if (const uint32_t cancel = le_at(b, offset + 12, 4)) chain.cancel_id = hex(cancel);
        // n_entries keeps the count as stored, while at most four entries are listed; a negative
        // count lists none.
        const uint32_t n = chain.n_entries > 0 ? std::min<uint32_t>(uint32_t(chain.n_entries), 4) : 0;
        // Entries of three words follow the head; the list stops at the first that would pass the
        // end of the block.
        for (uint32_t e = 0; e < n && offset + 16 + 12 * (e + 1) <= b.size(); ++e) {
            const size_t at = offset + 16 + 12 * e;
            chain.entries.push_back({hex(le_at(b, at, 4)), hex(le_at(b, at + 4, 4)), hex(le_at(b, at + 8, 4))});
        }
        chains.push_back(std::move(chain));
    }
}

// size is set to 0 before the lookup, so it is valid on every return. text is set only when an
// image is found, and an image registered without bytes counts as not found.
uint8_t* BITASM_MGR::get_official_firmware(const std::string& family, const std::string& pcf, const std::string& file,
                                           const std::string& hash, uint32_t& size, std::string& text,
                                           const std::string& /*kind*/, const std::string& /*extra*/)
{
    size = 0;
    std::lock_guard<std::mutex> guard(store().lock);
    const auto it = store().firmware.find(firmware_key(family, pcf, file, hash));
    if (it == store().firmware.end() || it->second.empty()) return nullptr;
    size = static_cast<uint32_t>(it->second.size());
    text = file;
    // Copied while the lock is held, since another thread could replace or clear the entry.
    return copy_out(it->second);
}

// No length is returned; the caller relies on certificates being BITASM_ENG_CERT_BYTES long.
uint8_t* BITASM_MGR::read_cert_database(const std::string& uid, bool /*flag*/, void* /*out1*/, void* /*out2*/,
                                        void* /*out3*/)
{
    std::lock_guard<std::mutex> guard(store().lock);
    const auto it = store().certs.find(uid);
    return it == store().certs.end() ? nullptr : copy_out(it->second);
}

void BITASM_MGR::register_official_firmware(const std::string& family, const std::string& pcf,
                                            const std::string& file, const std::string& hash,
                                            const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(store().lock);
    // A second registration under the same four parts replaces the first.
    store().firmware[firmware_key(family, pcf, file, hash)] = bytes;
}

bool BITASM_MGR::register_cert(const std::string& uid, const std::vector<uint8_t>& bytes)
{
    // Refusing other lengths keeps the rule that readers of the certificates depend on.
    if (bytes.size() != BITASM_ENG_CERT_BYTES) return false;
    std::lock_guard<std::mutex> guard(store().lock);
    store().certs[uid] = bytes;
    return true;
}

// Copies handed out earlier belong to their callers and stay valid.
void BITASM_MGR::clear_firmware_store()
{
    std::lock_guard<std::mutex> guard(store().lock);
    store().firmware.clear();
    store().certs.clear();
}
