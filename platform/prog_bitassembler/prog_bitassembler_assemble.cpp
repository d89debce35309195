// The assembler's bitstreams: configuration phases of an open design and
// special bitstreams, built as fixed-size sections whose bytes follow from
// the design, the device, the firmware source and the phase.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "prog_bitassembler.h"
#include "prog_bitassembler_internal.h"
#include "prog_bitassembler_report.h"

namespace {

uint64_t fnv64(const std::string& text, uint64_t hash = 1469598103934665603ull)
{
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

void put_word(std::vector<uint8_t>& out, uint32_t word)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(word >> (8 * i)));
}

void put_le(std::vector<uint8_t>& bytes, size_t at, uint32_t word)
{
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(word >> (8 * i));
}

// What the firmware section tells about the file: the device and, when the
// design names it, the configuration scheme it was compiled for; the JTAG
// user code of a design's file.
struct FILE_DESCRIPTOR {
    std::string device;  // "": the section carries no file descriptor
    std::optional<int> prog_mode;
    std::optional<uint32_t> user_code;
};

// What a design and its device put into the descriptors of the design's
// main sections.
struct DESIGN_SETTINGS {
    std::shared_ptr<const PB::OPTIONS> options;  // null: the design names no settings
    uint32_t idcode = 0, idcode_mask = 0;        // the device's JTAG ID
};

// Bytes a descriptor takes at the start of its block, and the key words at
// the end of a section's first block.
constexpr uint32_t DESCRIPTOR_BYTES = 1024;
constexpr uint32_t KEY_WORDS_OFFSET = BITASM_RBF_SECTION_BYTES - 16;

// Descriptor words of the I/O sections ("IO", "HPIO", "DCIO", "FBRC"), as
// the file reports read them.
constexpr uint32_t IO_JTAG_ID = 128;
constexpr uint32_t IO_JTAG_ID_MASK = 132;

// Security words of every main section: the fuse options (two bits each),
// the encryption update ratio, scrambling, and in the key words the key's
// storage location (1 to 4: the design's key select plus 1) and the mark of
// a wholly encrypted section.
constexpr uint32_t FUSE_BYTES = 256;
constexpr uint32_t UPDATE_RATIO = 276;
constexpr uint32_t SCRAMBLING = 284;
constexpr uint32_t KEY_STORAGE = KEY_WORDS_OFFSET;
constexpr uint32_t ENCRYPTED_MARK = KEY_WORDS_OFFSET + 6;

void put_fuse(std::vector<uint8_t>& b, uint32_t at, int shift, int value)
{
    b[FUSE_BYTES + at] = uint8_t(b[FUSE_BYTES + at] | (uint32_t(value) & 3u) << shift);
}

void put_security(std::vector<uint8_t>& b, const PB::OPTIONS_DEVICE& device)
{
    const PB::OPTIONS_SDM& sdm = device.sdm();
    if (sdm.encryption()) {
        const int select = sdm.encryption_key_select();
        b[KEY_STORAGE] = uint8_t(select >= 0 && select < 0xFE ? select + 1 : 0xFE);
        b[ENCRYPTED_MARK] = 1;
        put_le(b, UPDATE_RATIO, sdm.encryption_update_ratio());
        put_le(b, SCRAMBLING, sdm.cnoc_scrambling() ? 1 : 0);
    }
    const PB::OPTIONS_FUSE& f = device.fuse();
    put_fuse(b, 0, 2, f.disable_jtag());
    put_fuse(b, 0, 4, f.force_sdm_clock_to_int_osc());
    put_fuse(b, 1, 2, f.force_encryption_key_update());
    put_fuse(b, 3, 0, f.disable_virtual_efuses());
    put_fuse(b, 3, 2, f.lock_security_efuses());
    put_fuse(b, 3, 6, f.disable_hps_debug());
    put_fuse(b, 4, 0, f.disable_encryption_key_in_efuses());
    put_fuse(b, 4, 2, f.disable_encryption_key_in_bbram());
    put_fuse(b, 4, 4, f.disable_puf_wrapped_encryption_key());
}

bool is_io_section(uint32_t type)
{
    return type == BITASM_DATA_IO_MAIN || type == BITASM_DATA_HPIO_MAIN || type == BITASM_DATA_DCIO_MAIN ||
           type == BITASM_DATA_FBRC_MAIN;
}

// Configuration words of the I/O sections: the clock on the OSC_CLK_1 pin
// (bits 27..0, 0 for the internal oscillator; bit 31 runs the configuration
// CPU from the internal oscillator), the active serial clock, and the
// offset of the power-management block, which lies in the descriptor.
constexpr uint32_t IO_CLOCK = 148;
constexpr uint32_t IO_AS_CLOCK = 156;
constexpr uint32_t IO_POWER_MANAGEMENT = 172;
constexpr uint32_t POWER_MANAGEMENT_BLOCK = 512;
// The core section's error-detection flags (bit 0 each).
constexpr uint32_t CORE_SCRUBBING = 154;
constexpr uint32_t CORE_SEU_INJECTION = 280;

void put_le16(std::vector<uint8_t>& b, size_t at, uint32_t value)
{
    b[at] = uint8_t(value);
    b[at + 1] = uint8_t(value >> 8);
}

// The power-management block: version, VID mode, bus speed, slave device
// type (as the file codes it), VID on, eight slave addresses, the direct
// format coefficients, output format, linear N, voltage unit, PAGE value
// and PAGE on.
void put_power_management(std::vector<uint8_t>& b, const PB::OPTIONS_POWER_MANAGEMENT& pm)
{
    // The file's codes of the slave device types, by type number.
    constexpr std::pair<int, uint8_t> DEVICE_TYPE_CODES[] = {{0, 0}, {1, 1}, {6, 2}, {7, 3},
                                                             {3, 4}, {10, 5}, {9, 6}, {8, 7}};
    uint8_t type = uint8_t(pm.slave_device_type());
    for (const auto& [number, code] : DEVICE_TYPE_CODES)
        if (pm.slave_device_type() == number) type = code;
    const size_t at = POWER_MANAGEMENT_BLOCK;
    put_le(b, IO_POWER_MANAGEMENT, POWER_MANAGEMENT_BLOCK);
    b[at] = uint8_t(pm.version());
    b[at + 1] = uint8_t(pm.mode());
    b[at + 5] = uint8_t(pm.bus_speed_mode_khz());
    b[at + 6] = type;
    b[at + 7] = pm.vid_mode() == 1 ? 1 : 0;
    for (int i = 0; i < std::min(pm.slave_address_size(), 8); ++i)
        put_le16(b, at + 8 + 2 * size_t(i), pm.slave_address(i).slave_address() & 0x7F);
    put_le16(b, at + 24, uint32_t(pm.direct_format().m()));
    put_le16(b, at + 26, uint32_t(pm.direct_format().b()));
    b[at + 28] = uint8_t(pm.direct_format().r());
    b[at + 29] = uint8_t(pm.vout_format());
    b[at + 30] = uint8_t(pm.linear_format_n());
    b[at + 31] = uint8_t(pm.voltage_unit());
    b[at + 39] = uint8_t(pm.page_command_payload());
    b[at + 40] = pm.page_command_enable() ? 1 : 0;
}

// The settings of a design in the descriptor of one of its main sections.
void put_settings(std::vector<uint8_t>& b, uint32_t type, const DESIGN_SETTINGS& s)
{
    const bool io = is_io_section(type);
    if (io) {
        put_le(b, IO_JTAG_ID, s.idcode);
        put_le(b, IO_JTAG_ID_MASK, s.idcode_mask);
    }
    if (!s.options) return;
    const PB::OPTIONS_DEVICE& device = s.options->device();
    // Mended: the clocks, the power management and the error-detection
    // settings of a design read back as not set (clock from the internal
    // oscillator, no power-management block).
    if (io) {
        put_le(b, IO_CLOCK,
               (device.osc_clk_1_frequency() & 0x0FFFFFFFu) | (device.run_config_cpu_from_int_osc() ? 1u << 31 : 0));
        put_le(b, IO_AS_CLOCK, device.as_clock_frequency());
        if (device.sdm().has_power_management()) put_power_management(b, device.sdm().power_management());
    }
    if (type == BITASM_DATA_FPGA_MAIN) {
        b[CORE_SCRUBBING] = device.sdm().enable_internal_scrubbing() ? 1 : 0;
        put_le(b, CORE_SEU_INJECTION, device.sdm().enable_seu_fault_injection() ? 1 : 0);
    }
    // Mended: the sections of a design compiled with encryption read back as
    // not encrypted, and its security fuse options as not set.
    put_security(b, device);
}

// One section, laid out as the readers of raw binary files expect (see
// prog_bitassembler_report.h). The firmware section opens with
// BITASM_CMF_MAGIC, the data type, the position of its own descriptor and
// the file descriptor at BITASM_CMF_DESCRIPTOR_OFFSET; its own descriptor
// (at BITASM_CMF_SECTION_DESCRIPTOR_OFFSET) and every other section open
// with BITASM_SECTION_MAGIC, the data type, the section length and the
// section name. The descriptors of a design's main sections carry what the
// design and its device name (settings); their other bytes, the key words
// and every descriptor of other bitstreams are clear. The other bytes are
// drawn from the seed, except a firmware section's pointer block and image
// count, which are clear.
// Mended: sections opened with marks of their own ("CMFS", "MDSC") that no
// reader of raw binary files knows, so no file the assembler built could be
// read.
BITASM_DATA section(uint32_t type, const std::string& seed, const FILE_DESCRIPTOR& file = {},
                    const DESIGN_SETTINGS* settings = nullptr)
{
    const bool cmf = type == BITASM_DATA_CMF_DESCRIPTOR;
    const uint32_t size = cmf ? BITASM_CMF_SECTION_BYTES : BITASM_MAIN_SECTION_BYTES;
    BITASM_DATA d;
    d.type = type;
    d.name = "section " + std::to_string(type);
    d.bytes.resize(size);
    uint64_t state = fnv64(seed + "#" + std::to_string(type)) | 1;
    for (uint32_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        d.bytes[i] = uint8_t(state >> 32);
    }
    const uint32_t descriptor = cmf ? BITASM_CMF_SECTION_DESCRIPTOR_OFFSET : 0;
    std::memset(d.bytes.data(), 0, descriptor + DESCRIPTOR_BYTES);
    std::memset(d.bytes.data() + KEY_WORDS_OFFSET, 0, BITASM_RBF_SECTION_BYTES - KEY_WORDS_OFFSET);
    put_le(d.bytes, descriptor, BITASM_SECTION_MAGIC);
    put_le(d.bytes, descriptor + 4, type);
    put_le(d.bytes, descriptor + 8, size);
    const std::string name = bitasm_section_name(type);
    std::memcpy(d.bytes.data() + descriptor + 12, name.data(), std::min<size_t>(name.size(), 4));
    // Mended: a design's raw binary file said JTAG ID 0, the device's ID was
    // not written.
    if (!cmf && settings != nullptr) put_settings(d.bytes, type, *settings);
    if (!cmf) return d;

    put_le(d.bytes, 0, BITASM_CMF_MAGIC);
    put_le(d.bytes, 4, type);
    put_le(d.bytes, 8, descriptor);
    if (!file.device.empty()) {
        // The mark, the name length and the name, the tagged values, and an
        // empty entry that ends them.
        std::vector<uint8_t> out(BITASM_RBF_DESCRIPTOR_MARK, BITASM_RBF_DESCRIPTOR_MARK + 8);
        const std::string device = file.device.substr(0, BITASM_MAX_OPN_BYTES);
        out.push_back(uint8_t(device.size()));
        out.push_back(uint8_t(device.size() >> 8));
        out.insert(out.end(), device.begin(), device.end());
        // Mended: a design's file carried no user code, so it read back as
        // user code 0 whatever the design named.
        if (file.user_code) {
            out.insert(out.end(), {'U', 'S', 'R', 'C'});
            put_word(out, *file.user_code);
        }
        if (file.prog_mode) {
            out.insert(out.end(), {'P', 'M', 'O', 'D'});
            put_word(out, uint32_t(*file.prog_mode));
        }
        out.resize(out.size() + 8, 0);
        std::memcpy(d.bytes.data() + BITASM_CMF_DESCRIPTOR_OFFSET, out.data(), out.size());
    }
    std::memset(d.bytes.data() + BITASM_CMF_MAIN_COUNT_OFFSET, 0,
                BITASM_CMF_IMAGE_COUNT_OFFSET + 4 - BITASM_CMF_MAIN_COUNT_OFFSET);
    return d;
}

std::vector<BITASM_DATA> sections(std::initializer_list<uint32_t> types, const std::string& seed,
                                  const std::string& firmware_seed, const FILE_DESCRIPTOR& file,
                                  const DESIGN_SETTINGS* settings = nullptr)
{
    std::vector<BITASM_DATA> out;
    for (uint32_t t : types)
        out.push_back(section(t, t == BITASM_DATA_CMF_DESCRIPTOR ? firmware_seed : seed, file, settings));
    return out;
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

bool put_commands(std::vector<uint8_t>& out, const std::vector<BITASM_JTAG_CMD_DATA*>& commands)
{
    put_word(out, uint32_t(commands.size()));
    for (const BITASM_JTAG_CMD_DATA* c : commands) {
        if (c == nullptr || (c->data == nullptr && c->data_size != 0)) return false;
        put_word(out, c->code);
        put_word(out, c->data_size);
        if (c->data_size != 0) out.insert(out.end(), c->data, c->data + c->data_size);
    }
    return true;
}

// The "dpb" block: header, settings text and both command lists (layout in
// prog_bitassembler.h).
bool dpb_block(const std::string& settings, const std::vector<BITASM_JTAG_CMD_DATA*>& a,
               const std::vector<BITASM_JTAG_CMD_DATA*>& b, BITASM_DATA& block)
{
    std::vector<uint8_t>& out = block.bytes;
    out.assign({'D', 'P', 'B', '1'});
    put_word(out, BITASM_DATA_DPB_MAIN);
    put_word(out, 0);
    put_word(out, uint32_t(settings.size()));
    out.insert(out.end(), settings.begin(), settings.end());
    if (!put_commands(out, a) || !put_commands(out, b) || out.size() > 0xFFFFFFFFu) {
        out.clear();
        return false;
    }
    for (int i = 0; i < 4; ++i) out[8 + i] = uint8_t(out.size() >> (8 * i));
    block.type = BITASM_DATA_DPB_MAIN;
    block.name = "section " + std::to_string(BITASM_DATA_DPB_MAIN);
    return true;
}

// Bounds-checked little-endian reads over one block.
struct CURSOR {
    const uint8_t* p;
    uint64_t left;
    bool word(uint32_t& v)
    {
        if (left < 4) return false;
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
    bool bytes(uint32_t n, std::vector<uint8_t>& out)
    {
        if (left < n) return false;
        out.assign(p, p + n);
        p += n;
        left -= n;
        return true;
    }
};

bool read_commands(CURSOR& in, std::vector<BITASM_DPB_CONTENT::COMMAND>& list)
{
    uint32_t count = 0;
    if (!in.word(count)) return false;
    // Every command takes at least 8 bytes: a count past the data is refused
    // before anything is reserved.
    if (count > in.left / 8) return false;
    for (uint32_t i = 0; i < count; ++i) {
        BITASM_DPB_CONTENT::COMMAND c;
        uint32_t size = 0;
        if (!in.word(c.code) || !in.word(size) || !in.bytes(size, c.data)) return false;
        list.push_back(std::move(c));
    }
    return true;
}

std::string firmware_seed(const std::string& device, const std::string& source)
{
    return "firmware " + device + " " + (source.empty() ? "default" : source);
}

}  // namespace

std::vector<BITASM_DATA> BITASM_MGR::create_bitstream(const std::string& device, const std::string& pcf,
                                                      const std::string& family_pcf, const std::string& /*path*/,
                                                      const std::string& firmware_source, bool /*flag*/,
                                                      uint32_t idcode, uint32_t idcode_mask,
                                                      const std::string& selector,
                                                      const BITASM_SOF_DEVICE_INFO* /*info*/, void* reader,
                                                      int /*thread_count*/, std::vector<BITASM_MSG>& messages)
{
    std::string design;
    FILE_DESCRIPTOR file{device, std::nullopt, std::nullopt};
    DESIGN_SETTINGS settings{nullptr, idcode, idcode_mask};
    if (!bitasm_reader_design(reader, design, &file.prog_mode, &settings.options)) {
        messages.push_back(BITASM_MSG{false, "Error: no open design for phase " + selector});
        return {};
    }
    file.user_code = settings.options ? settings.options->device().jtag_user_code() : 0;
    bool full = false, cvp = false, periph = false, pr = false, fpga_first = false, hps_phase = false,
         fpga_phase = false;
    for (const std::string& token : split(selector, '|')) {
        if (token == "FULL")
            full = true;
        else if (token == "PERIPH")
            periph = true;
        else if (token == "PR")
            pr = true;
        else if (token == "FPGA_FIRST")
            fpga_first = true;
        else if (token == "HPS_FIRST_HPS_PHASE")
            hps_phase = true;
        else if (token == "HPS_FIRST_FPGA_PHASE")
            fpga_phase = true;
        else if (token == "CVP_CAPABLE")
            cvp = true;
        else {
            messages.push_back(BITASM_MSG{false, "Error: unknown phase " + selector});
            return {};
        }
    }
    const std::string seed =
        device + "|" + pcf + "|" + family_pcf + "|" + std::to_string(idcode) + "|" + selector + "|" + design;
    const std::string fw = firmware_seed(device, firmware_source);
    using T = BITASM_DATA_TYPE;
    if (pr) return sections({T::BITASM_DATA_PR_MAIN}, seed, fw, file, &settings);
    if (hps_phase)
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_HPS_MAIN, T::BITASM_DATA_IO_MAIN}, seed, fw,
                        file, &settings);
    if (fpga_phase) return sections({T::BITASM_DATA_FPGA_MAIN}, seed, fw, file, &settings);
    if (periph) return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_IO_MAIN}, seed, fw, file, &settings);
    if (fpga_first)
        return sections(
            {T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_HPS_MAIN, T::BITASM_DATA_FPGA_MAIN, T::BITASM_DATA_IO_MAIN},
            seed, fw, file, &settings);
    // The core part of a CvP design is loaded after the periphery, whose
    // phase carries the firmware.
    if (full && cvp) return sections({T::BITASM_DATA_FPGA_MAIN}, seed, fw, file, &settings);
    if (full)
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_FPGA_MAIN, T::BITASM_DATA_IO_MAIN}, seed, fw,
                        file, &settings);
    messages.push_back(BITASM_MSG{false, "Error: unknown phase " + selector});
    return {};
}

std::vector<BITASM_DATA> BITASM_MGR::create_special_bitstream(
    const std::string& device, const std::string& pcf, const std::string& family_pcf,
    const std::string& firmware_source, uint32_t idcode, uint32_t /*idcode_mask*/, const std::string& kind,
    std::vector<BITASM_MSG>& messages, const std::string& settings,
    const std::vector<BITASM_JTAG_CMD_DATA*>& commands_a, const std::vector<BITASM_JTAG_CMD_DATA*>& commands_b)
{
    BITASM_FIRMWARE_CALL call;
    call.name = "create_special_bitstream";
    call.paths[0] = kind;
    call.paths[1] = settings;
    call.paths[2] = device;
    call.value = uint32_t(commands_a.size() + commands_b.size());
    bitasm_record_call(call);

    // The provisioning block carries key material: it is built before
    // anything else copies the commands.
    if (kind == "dpb") {
        std::vector<BITASM_DATA> out(1);
        if (!dpb_block(settings, commands_a, commands_b, out.front())) {
            messages.push_back(BITASM_MSG{false, "Error: a command of the provisioning bitstream has no data"});
            return {};
        }
        return out;
    }
    std::string design_file;
    for (const std::string& field : split(settings, '|'))
        if (field.rfind("BITASM_XML_DESIGN_FILE=", 0) == 0) design_file = field.substr(23);
    std::string seed =
        device + "|" + pcf + "|" + family_pcf + "|" + std::to_string(idcode) + "|" + kind + "|" + settings;
    for (const BITASM_JTAG_CMD_DATA* c : commands_a)
        if (c && (c->data != nullptr || c->data_size == 0))
            seed += "|" + std::to_string(c->code) + ":" + std::string(reinterpret_cast<const char*>(c->data), c->data_size);
    const std::string fw = firmware_seed(device, firmware_source);
    const FILE_DESCRIPTOR file{device, std::nullopt, std::nullopt};
    using T = BITASM_DATA_TYPE;
    if (kind == "asic_writeback") {
        if (read_asic_writeback_device(design_file).empty()) {
            messages.push_back(BITASM_MSG{false, "Error: no writeback design in \"" + design_file + "\""});
            return {};
        }
        return sections({T::BITASM_DATA_ASIC_MAIN}, seed, fw, file);
    }
    if (kind == "seu") return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_GENERAL}, seed, fw, file);
    if (kind == "ru") return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_DCIO_MAIN}, seed, fw, file);
    if (kind == "spi" || kind == "sdmmc")
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_IO_MAIN}, seed, fw, file);
    if (kind == "cmf_only" || kind == "provision")
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_GENERAL, T::BITASM_DATA_CMF_DESCRIPTOR}, seed,
                        fw, file);
    messages.push_back(BITASM_MSG{false, "Error: unknown special bitstream \"" + kind + "\""});
    return {};
}

bool BITASM_MGR::update_cmf_main_image_count(uint8_t* data, uint64_t n_bytes, uint32_t count)
{
    if (data == nullptr || n_bytes < BITASM_CMF_IMAGE_COUNT_OFFSET + 4) return false;
    if (count == 0)
        for (int i = 3; i >= 0; --i) count = (count << 8) | data[BITASM_CMF_MAIN_COUNT_OFFSET + i];
    for (int i = 0; i < 4; ++i) data[BITASM_CMF_IMAGE_COUNT_OFFSET + i] = uint8_t(count >> (8 * i));
    BITASM_FIRMWARE_CALL call;
    call.name = "update_cmf_main_image_count";
    call.value = count;
    bitasm_record_call(call);
    return true;
}

uint8_t* BITASM_MGR::get_official_firmware(const std::string& family, const std::string& pcf, const std::string& image,
                                           const std::string& hash, uint64_t& size, std::string& text,
                                           const std::string& release, const std::string& firmware_source)
{
    size = 0;
    text.clear();
    // The device-manager families whose firmware the installation carries.
    static const std::set<std::string> families = {"skelan", "glimsen", "fosket", "garnothcove", "vintalcove"};
    if (families.count(family) == 0 || image != "upgrade.cmf" || (hash != "SHA_256" && hash != "SHA_384") ||
        release != "PROD")
        return nullptr;
    const BITASM_DATA d = section(BITASM_DATA_CMF_DESCRIPTOR,
                                  "official " + family + " " + pcf + " " + image + " " + hash + " " + firmware_source);
    auto* buffer = new uint8_t[d.bytes.size()];
    std::memcpy(buffer, d.bytes.data(), d.bytes.size());
    size = d.bytes.size();
    text = family + "/" + image + " (" + hash + ", " + release + ")";
    return buffer;
}


bool BITASM_MGR::read_dpb_block(const uint8_t* bytes, uint64_t n_bytes, BITASM_DPB_CONTENT& content)
{
    content = BITASM_DPB_CONTENT();
    if (bytes == nullptr || n_bytes < 12 || std::memcmp(bytes, "DPB1", 4) != 0) return false;
    CURSOR in{bytes + 4, n_bytes - 4};
    uint32_t type = 0, size = 0, settings_size = 0;
    std::vector<uint8_t> settings;
    bool ok = in.word(type) && type == BITASM_DATA_DPB_MAIN && in.word(size) && size == n_bytes &&
              in.word(settings_size) && in.bytes(settings_size, settings) && read_commands(in, content.list_a) &&
              read_commands(in, content.list_b) && in.left == 0;
    if (!ok) {
        content = BITASM_DPB_CONTENT();
        return false;
    }
    content.settings.assign(settings.begin(), settings.end());
    return true;
}
