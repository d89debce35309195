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

    std::string design_file;
    for (const std::string& field : split(settings, '|'))
        if (field.rfind("BITASM_XML_DESIGN_FILE=", 0) == 0) design_file = field.substr(23);
    std::string seed =
        device + "|" + pcf + "|" + family_pcf + "|" + std::to_string(idcode) + "|" + kind + "|" + settings;
    for (const BITASM_JTAG_CMD_DATA* c : commands_a)
        if (c) seed += "|" + std::to_string(c->code) + ":" + std::string(c->data.begin(), c->data.end());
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
    if (kind == "dpb") return sections({T::BITASM_DATA_DPB_MAIN}, seed, fw);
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

