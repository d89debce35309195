// Checks of finished files: the analysis of a firmware or boot image and the
// integrity check of raw binary, firmware and compact-certificate files.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "prog_bitassembler.h"
#include "prog_bitassembler_report.h"
#include "core_fileio_input.h"

namespace {

// The files checked here are configuration images; a bound keeps a wrong
// argument from reading a whole disk.
constexpr uint64_t MAX_CHECKED_BYTES = uint64_t{1} << 30;
// Compared with a little-endian word, so a certificate file starts with the bytes 7F 4E D0 25.
constexpr uint32_t CCERT_MAGIC = 0x25D04E7F;

// Opens the file at its end so that tellg gives the length, then rewinds and reads it in one go.
// After false, the content of bytes is not to be used.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (!fio_check_input_file(path, MAX_CHECKED_BYTES).empty()) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff length = in.tellg();
    // tellg gives -1 on failure, and an empty file is refused here too.
    if (length <= 0 || static_cast<uint64_t>(length) > MAX_CHECKED_BYTES) return false;
    bytes.resize(static_cast<size_t>(length));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), length));
}

// Little-endian and without a bounds check: the caller makes sure that offset + 4 stays within the
// vector.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<size_t>(i)];
    return v;
}

// Only text is folded to lower case, so suffix must be given in lower case: "X.RBF" matches
// ".rbf".
bool ends_with(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::string whole_words(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() % 4 != 0)
        return "The bitstream size of " + std::to_string(bytes.size()) + " bytes is not a multiple of 4 bytes.";
    return "";
}

}  // namespace

std::string BITASM_MGR::analyze_bitstream(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) return "Cannot read " + path + ".";
    return whole_words(bytes);
}

// The file name picks the certificate rules; otherwise the first bytes decide between the section
// walk, the descriptor check and the plain length check. An empty string means the file passed.
std::string BITASM_MGR::check_bitstream_integrity(const std::string& path, uint32_t /*flag*/)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) return "Cannot read " + path + ".";
    if (ends_with(path, ".ccert")) {
        // The size test comes first so that word_at does not read past a short file.
        if (bytes.size() < 16 || word_at(bytes, 0) != CCERT_MAGIC) return "The certificate header is missing.";
        // The size word counts the 16 header bytes as well.
        if (word_at(bytes, 4) != bytes.size())
            return "The certificate size " + std::to_string(word_at(bytes, 4)) + " does not match the file size " +
                   std::to_string(bytes.size()) + ".";
        // An 80-byte file leaves 64 bytes after the header, eight units of 8; a header alone is
        // refused.
        if (bytes.size() == 16 || (bytes.size() - 16) % 8 != 0) return "The certificate content is incomplete.";
        return "";
    }
    // Mended: a sectioned raw image cut short or missing a section's mark passed; its sections are walked.
    if (ends_with(path, ".rbf") && bytes.size() >= 4 && word_at(bytes, 0) == BITASM_CMF_MAGIC) {
        std::vector<BITASM_DATA> sections;
        BITASM_BITSTREAM_INFO info;
        // Only the reason matters here; the pieces and the info are dropped.
        return analyze_bitstream(path, sections, info);
    }
    if (bytes.size() >= sizeof BITASM_RBF_DESCRIPTOR_MARK + 2 &&
        std::memcmp(bytes.data(), BITASM_RBF_DESCRIPTOR_MARK, sizeof BITASM_RBF_DESCRIPTOR_MARK) == 0) {
        // The name length is little-endian: 20 00 gives 32, so the file needs at least 10 + 32 =
        // 42 bytes.
        const size_t name_length = bytes[8] | static_cast<size_t>(bytes[9]) << 8;
        if (10 + name_length > bytes.size()) return "The image descriptor runs past the end of the file.";
    }
    return whole_words(bytes);
}
