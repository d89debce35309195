// The analysis of raw binary files of secure-device-manager devices, and the
// in-memory firmware images and engineering certificates of the installation.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "prog_bitassembler.h"

namespace {

constexpr uint64_t MAX_RBF_BYTES = uint64_t{1} << 30;
constexpr uint32_t MAX_OPN_BYTES = 255;

uint32_t le_at(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

struct STORE {
    std::mutex lock;
    std::map<std::string, std::vector<uint8_t>> firmware;  // family|pcf|file|hash
    std::map<std::string, std::vector<uint8_t>> certs;
};

STORE& store()
{
    static STORE s;
    return s;
}

std::string firmware_key(const std::string& family, const std::string& pcf, const std::string& file,
                         const std::string& hash)
{
    return family + '|' + pcf + '|' + file + '|' + hash;
}

uint8_t* copy_out(const std::vector<uint8_t>& bytes)
{
    uint8_t* out = new uint8_t[bytes.size()];
    std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

std::string analyze(const std::string& path, std::vector<BITASM_DATA>& data, BITASM_BITSTREAM_INFO& info)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "Cannot read " + path + ".";
    const std::streamoff length = in.tellg();
    if (length <= 0 || static_cast<uint64_t>(length) > MAX_RBF_BYTES) return "Cannot read " + path + ".";
    std::vector<uint8_t> b(static_cast<size_t>(length));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(b.data()), length)) return "Cannot read " + path + ".";
    if (b.size() < 10 || std::memcmp(b.data(), BITASM_RBF_DESCRIPTOR_MARK, 8) != 0)
        return "The file is not a raw image of a secure-device-manager device.";
    const uint32_t n = le_at(b, 8, 2);
    if (n == 0 || n > MAX_OPN_BYTES || 10 + size_t{n} > b.size()) return "The image descriptor is damaged.";
    info.opn.assign(reinterpret_cast<const char*>(b.data()) + 10, n);
    info.opn.resize(strnlen(info.opn.c_str(), n));
    if (info.opn.empty()) return "The image descriptor is damaged.";
    for (size_t at = 10 + size_t{n}; at + 8 <= b.size(); at += 8) {
        const std::string tag(reinterpret_cast<const char*>(b.data()) + at, 4);
        const uint32_t value = le_at(b, at + 4, 4);
        if (tag == "USRC") info.jtag_user_code = value;
        else if (tag == "CRC ") info.crc = value;
        else if (tag == "PMOD") info.prog_mode = value;
        else if (tag == "DAPS") info.hps_dap_split_mode = value;
        else if (tag == "SKCD") info.skip_conf_done_check = value != 0;
        else if (tag != "DMIN") break;
    }
    if (b.size() % 4 != 0)
        return "The bitstream size of " + std::to_string(b.size()) + " bytes is not a multiple of 4 bytes.";
    info.family = "SDM";
    for (size_t at = 0; at < b.size(); at += BITASM_RBF_SECTION_BYTES) {
        const size_t end = std::min(b.size(), at + BITASM_RBF_SECTION_BYTES);
        data.push_back({"section " + std::to_string(at / BITASM_RBF_SECTION_BYTES),
                        std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                                             b.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    return "";
}

}  // namespace

std::string BITASM_MGR::analyze_bitstream(const std::string& path, std::vector<BITASM_DATA>& data,
                                          BITASM_BITSTREAM_INFO& info)
{
    data.clear();
    info = BITASM_BITSTREAM_INFO();
    const std::string reason = analyze(path, data, info);
    if (!reason.empty()) {
        data.clear();
        info = BITASM_BITSTREAM_INFO();
    }
    return reason;
}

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
    return copy_out(it->second);
}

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
    store().firmware[firmware_key(family, pcf, file, hash)] = bytes;
}

bool BITASM_MGR::register_cert(const std::string& uid, const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != BITASM_ENG_CERT_BYTES) return false;
    std::lock_guard<std::mutex> guard(store().lock);
    store().certs[uid] = bytes;
    return true;
}

void BITASM_MGR::clear_firmware_store()
{
    std::lock_guard<std::mutex> guard(store().lock);
    store().firmware.clear();
    store().certs.clear();
}
