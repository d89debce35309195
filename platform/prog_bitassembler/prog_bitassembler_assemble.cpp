// The assembler's bitstreams: configuration phases of an open design and
// special bitstreams, built as fixed-size sections whose bytes follow from
// the design, the device, the firmware source and the phase.
#include <cstring>
#include <sstream>

#include "prog_bitassembler.h"
#include "prog_bitassembler_internal.h"

namespace {

uint64_t fnv64(const std::string& text, uint64_t hash = 1469598103934665603ull)
{
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// One section: a four-byte mark, the data type and the byte size (u32
// little-endian), then bytes drawn from the seed. A firmware section keeps
// its pointer block and image count clear.
BITASM_DATA section(uint32_t type, const std::string& seed)
{
    const uint32_t size = type == BITASM_DATA_CMF_DESCRIPTOR ? BITASM_CMF_SECTION_BYTES : BITASM_MAIN_SECTION_BYTES;
    BITASM_DATA d;
    d.type = type;
    d.name = "section " + std::to_string(type);
    d.bytes.resize(size);
    std::memcpy(d.bytes.data(), type == BITASM_DATA_CMF_DESCRIPTOR ? "CMFS" : "MDSC", 4);
    for (int i = 0; i < 4; ++i) {
        d.bytes[4 + i] = uint8_t(type >> (8 * i));
        d.bytes[8 + i] = uint8_t(size >> (8 * i));
    }
    uint64_t state = fnv64(seed + "#" + std::to_string(type)) | 1;
    for (uint32_t i = 12; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        d.bytes[i] = uint8_t(state >> 32);
    }
    if (type == BITASM_DATA_CMF_DESCRIPTOR)
        std::memset(d.bytes.data() + BITASM_CMF_MAIN_COUNT_OFFSET, 0,
                    BITASM_CMF_IMAGE_COUNT_OFFSET + 4 - BITASM_CMF_MAIN_COUNT_OFFSET);
    return d;
}

std::vector<BITASM_DATA> sections(std::initializer_list<uint32_t> types, const std::string& seed,
                                  const std::string& firmware_seed)
{
    std::vector<BITASM_DATA> out;
    for (uint32_t t : types) out.push_back(section(t, t == BITASM_DATA_CMF_DESCRIPTOR ? firmware_seed : seed));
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

void put_word(std::vector<uint8_t>& out, uint32_t word)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(word >> (8 * i)));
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
                                                      uint32_t idcode, uint32_t /*idcode_mask*/,
                                                      const std::string& selector,
                                                      const BITASM_SOF_DEVICE_INFO* /*info*/, void* reader,
                                                      int /*thread_count*/, std::vector<BITASM_MSG>& messages)
{
    std::string design;
    if (!bitasm_reader_design(reader, design)) {
        messages.push_back(BITASM_MSG{false, "Error: no open design for phase " + selector});
        return {};
    }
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
    if (pr) return sections({T::BITASM_DATA_PR_MAIN}, seed, fw);
    if (hps_phase)
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_HPS_MAIN, T::BITASM_DATA_IO_MAIN}, seed, fw);
    if (fpga_phase) return sections({T::BITASM_DATA_FPGA_MAIN}, seed, fw);
    if (periph) return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_IO_MAIN}, seed, fw);
    if (fpga_first)
        return sections(
            {T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_HPS_MAIN, T::BITASM_DATA_FPGA_MAIN, T::BITASM_DATA_IO_MAIN},
            seed, fw);
    // The core part of a CvP design is loaded after the periphery, whose
    // phase carries the firmware.
    if (full && cvp) return sections({T::BITASM_DATA_FPGA_MAIN}, seed, fw);
    if (full)
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_FPGA_MAIN, T::BITASM_DATA_IO_MAIN}, seed, fw);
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
    using T = BITASM_DATA_TYPE;
    if (kind == "asic_writeback") {
        if (read_asic_writeback_device(design_file).empty()) {
            messages.push_back(BITASM_MSG{false, "Error: no writeback design in \"" + design_file + "\""});
            return {};
        }
        return sections({T::BITASM_DATA_ASIC_MAIN}, seed, fw);
    }
    if (kind == "seu") return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_GENERAL}, seed, fw);
    if (kind == "ru") return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_DCIO_MAIN}, seed, fw);
    if (kind == "spi" || kind == "sdmmc")
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_IO_MAIN}, seed, fw);
    if (kind == "cmf_only" || kind == "provision")
        return sections({T::BITASM_DATA_CMF_DESCRIPTOR, T::BITASM_DATA_GENERAL, T::BITASM_DATA_CMF_DESCRIPTOR}, seed,
                        fw);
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
    if ((family != "skelan" && family != "glimsen") || image != "upgrade.cmf" ||
        (hash != "SHA_256" && hash != "SHA_384") || release != "PROD")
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
