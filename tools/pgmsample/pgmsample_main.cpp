// pgmsample: writes sample programming files of shipped devices through the
// programming-file writers, so that tests and the device database get real
// files without anything binary kept in the repository.
//
//   pgmsample <set> <output folder>
//
// <set> is "samples" (the sample files the tests read, with the tagged
// second-generation SRAM object, mask and partial mask files of ORB140,
// SRAM object files with chosen option-register bits set, and the
// partial-reconfiguration SOFs and MSFs of KVV86 and BRM38, the programming object
// files of the flash-based FPGAs of data/sim/kld.chain) or
// "helpers" (the helper images of the device database,
// "programmer/helper_sofs/"). The
// device database is the one the general library names (the build sets
// BRENMOR_DEVDB_DIR to the built database). Every file is written to a
// temporary file and renamed into place by the writer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "devdb_options.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_icb_internal.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "prog_bitassembler_report.h"
#include "prog_devices.h"

namespace {

// One file: its set, its name (the extension is the kind written), the
// device it is made for and the JTAG user code it carries. The contents are
// a fixed pattern seeded by the file name, sized by the device's first
// programming record; later work that builds real bitstreams replaces the
// pattern per device through this table.
struct SAMPLE_FILE {
    const char* set;
    const char* file;
    const char* device;
    uint32_t user_code;
    // For an indirect configuration file: the configuration flash whose
    // image the file carries (the device's own image is then empty).
    const char* flash = nullptr;
    // Option-register bits set to one in the sample (-1 ends the list).
    int reg_bits[3] = {-1, -1, -1};
    // With an Advanced SEU Detection region mask (region 0) over the
    // device's sensitivity definition.
    bool asd = false;
    // An assembler-read file: the text of its option record (packet 60).
    const char* options = nullptr;
    // A word-line CPLD's file: word lines 0 (the program-done column) and 1
    // (the silicon-ID and security line) erased, as a design file holds
    // them; the programming steps write their bits, not the file's data.
    bool erased_id_lines = false;
    // An assembler-read file: the configuration scheme it was compiled for
    // (packet 52; -1: none, the file then holds passive serial).
    int prog_mode = -1;
    // The ordering code the file names, as a compiler's file does (null:
    // the device name).
    const char* part = nullptr;
};

// The option record of skl94.sof: device, configuration, pins, power
// management and security options.
constexpr const char* SKL94_OPTIONS =
    "device.jtag_user_code=0x5A940001\n"
    "device.osc_clk_1_frequency=25000000\n"
    "device.sdm.pinmux+\ndevice.sdm.pinmux.usage=AS_CLK\n"
    "device.sdm.power_management.vid_mode=1\n"
    "device.sdm.power_management.mode=1\n"
    "device.sdm.power_management.slave_address+\n"
    "device.sdm.power_management.slave_address.slave_address=0x4A\n"
    "device.sdm.encryption=true\ndevice.sdm.encryption_key_select=1\n"
    "device.fuse.lock_security_efuses=2\n";

constexpr SAMPLE_FILE SAMPLE_FILES[] = {
    // SRAM object files of SRAM FPGAs (packet reader) and of a device whose
    // files the bitstream assembler reads.
    {"samples", "orb140.sof", "ORB140", 0x5A140001},
    // The FPGA of realistic size (a 256 Mbit image): convert_bench's default.
    {"samples", "orb288.sof", "ORB288", 0x5A288001},
    {"samples", "tmb52.sof", "TMB52", 0x5A520001},
    {"samples", "mrv14.sof", "MRV14", 0x5A140066},
    // Device-manager FPGAs read through the assembler, compiled for their
    // families' default scheme, active serial x4 (13).
    {"samples", "fsk66.sof", "FSK66", 0x5A660001, nullptr, {-1, -1, -1}, false, nullptr, false, 13},
    // Compiled for its family's default scheme, active serial x4 (13).
    {"samples", "skl94.sof", "SKL94", 0x5A940001, nullptr, {-1, -1, -1}, false, SKL94_OPTIONS, false, 13},
    {"samples", "vst20.sof", "VST20", 0x5A200062},
    // SRAM object files of an option-bit family without and with the
    // PCIe-core flag (register bit 66, option 106 of its record; bit 8 set:
    // no CRC auto-detection, which the record does not offer), and of a
    // family that never reports the flag.
    {"samples", "pel18.sof", "PEL18", 0x5A180001, nullptr, {8, -1, -1}},
    {"samples", "pel18_pcie.sof", "PEL18", 0x5A180106, nullptr, {8, 66, -1}},
    // VELDRIN10LP: no user-mode CRC option either, so bit 8 is set too.
    {"samples", "vlp26.sof", "VLP26", 0x5A260001, nullptr, {8, -1, -1}},
    {"samples", "tmb52_pcie.sof", "TMB52", 0x5A520106, nullptr, {66, -1, -1}},
    // SRAM object files of the remote-update device-manager families (23,
    // 28: read through the assembler, compiled for active serial x4) and of
    // families 15 and 50.
    {"samples", "vlg47.sof", "VLG47", 0x5A470001},
    {"samples", "grc82.sof", "GRC82", 0x5A820001, nullptr, {-1, -1, -1}, false, nullptr, false, 13},
    {"samples", "vnc57.sof", "VNC57", 0x5A570001, nullptr, {-1, -1, -1}, false, nullptr, false, 13},
    {"samples", "brm38.sof", "BRM38", 0x5A380001},
    // SRAM object files of the other FPGA families, so that every shipped
    // FPGA runs through the support matrix (bit 8 set where the record
    // offers no CRC auto-detection).
    {"samples", "unl36.sof", "UNL36", 0x5A360001},
    {"samples", "olv74.sof", "OLV74", 0x5A740001, nullptr, {8, -1, -1}},
    {"samples", "mrd22.sof", "MRD22", 0x5A220001},
    // Bit 8 set: the record offers no user-mode CRC option (as VLP26's).
    {"samples", "vle34.sof", "VLE34", 0x5A340001, nullptr, {8, -1, -1}},
    {"samples", "hlw118.sof", "HLW118", 0x5A118001},
    {"samples", "fwd62.sof", "FWD62", 0x5A620001, nullptr, {8, -1, -1}},
    {"samples", "kvv86.sof", "KVV86", 0x5A860001, nullptr, {8, -1, -1}},
    // Compiled for its family's default scheme, active serial x4 (13).
    {"samples", "glm196.sof", "GLM196", 0x5A196001, nullptr, {-1, -1, -1}, false, nullptr, false, 13},
    {"samples", "krn58.sof", "KRN58", 0x5A580001},
    {"samples", "krb46.sof", "KRB46", 0x5A460001},
    {"samples", "bramolden2a.sof", "BRAMOLDEN2A", 0x5A2A0001},
    // Samples of the devices that have none above, one or more per family,
    // so that every shipped record runs through the support matrix.
    {"samples", "unl36x.sof", "UNL36X", 0x5A360002},
    {"samples", "orb140f4.sof", "ORB140F4", 0x5A140004},
    {"samples", "tmb52h.sof", "TMB52H", 0x5A520002},
    // Named by its ordering code: the engineering sample's bitstream is
    // built when the file is read, as the hold-time workaround of its
    // active-serial conversions needs it.
    {"samples",
     "olv74es.sof",
     "OLV74ES",
     0x5A740002,
     nullptr,
     {8, -1, -1},
     false,
     nullptr,
     false,
     -1,
     "OLV74ESF1517C2"},
    {"samples", "olv38es.sof", "OLV38ES", 0x5A380002, nullptr, {8, -1, -1}},
    {"samples", "olv56es.sof", "OLV56ES", 0x5A560002, nullptr, {8, -1, -1}},
    // Bit 8 set as in vle34.sof: the family offers no user-mode CRC option.
    {"samples", "vle34n.sof", "VLE34N", 0x5A340002, nullptr, {8, -1, -1}},
    {"samples", "hlw236.sof", "HLW236", 0x5A236001},
    {"samples", "kvv86n.sof", "KVV86N", 0x5A860003, nullptr, {8, -1, -1}},
    {"samples", "kvv293.sof", "KVV293", 0x5A293001, nullptr, {8, -1, -1}},
    {"samples", "brm73.sof", "BRM73", 0x5A730001},
    // A design of the system-on-chip FPGA with its processor system's I/O
    // configuration, named by its ordering code as a compiler's file is.
    {"samples", "brm73_hps.sof", "BRM73", 0x5A730002, nullptr, {-1, -1, -1}, false, nullptr, false, -1, "BRM73F256C2"},
    {"samples", "brm52d.sof", "BRM52D", 0x5A520D01},
    {"samples", "kr1k10p.sof", "KR1K10P", 0x5A1A1001},
    {"samples", "kr1k10.sof", "kr1k10", 0x5A1A1002},
    {"samples", "tev3a36.pof", "TEV3A36", 0x5A3A3601, nullptr, {-1, -1, -1}, false, nullptr, true},
    {"samples", "tev7a18.pof", "TEV7A18", 0x5A7A1801},
    {"samples", "tev7ae64.pof", "TEV7AE64", 0x5A640001, nullptr, {-1, -1, -1}, false, nullptr, true},
    {"samples", "tev7ae80.pof", "TEV7AE80", 0x5A800001, nullptr, {-1, -1, -1}, false, nullptr, true},
    {"samples", "tev7ae128.pof", "TEV7AE128", 0x5A128001, nullptr, {-1, -1, -1}, false, nullptr, true},
    {"samples", "tev7ae160.pof", "TEV7AE160", 0x5A160001, nullptr, {-1, -1, -1}, false, nullptr, true},
    {"samples", "tev7b72.pof", "TEV7B72", 0x5A720B01, nullptr, {-1, -1, -1}, false, nullptr, true},
    {"samples", "tev7s128.pof", "TEV7S128", 0x5A128002},
    {"samples", "tev7s160.pof", "TEV7S160", 0x5A160002},
    {"samples", "tev9x330.pof", "TEV9X330", 0x5A330001},
    {"samples", "tevv620.pof", "TEVV620", 0x5A620002},
    {"samples", "tevv20.pof", "TEVV20", 0x5A200002},
    {"samples", "brv08.pof", "BRV08", 0x5A080001},
    {"samples", "brv12.pof", "BRV12", 0x5A120001},
    {"samples", "brv16.pof", "BRV16", 0x5A160003},
    {"samples", "brv20.pof", "BRV20", 0x5A200003},
    {"samples", "brv20e.pof", "BRV20E", 0x5A200004},
    {"samples", "brv32.pof", "BRV32", 0x5A320001},
    {"samples", "brv64.pof", "BRV64", 0x5A640002},
    // An SRAM object file with an ASD region mask (a device with a
    // sensitivity definition).
    {"samples", "hlw118_asd.sof", "HLW118", 0x5A118A5D, nullptr, {-1, -1, -1}, true},
    // A design of the frame-based family of the fault-injection runs, without
    // and with an ASD region mask (bit 8 set: no CRC auto-detection, which
    // the record does not offer).
    {"samples", "kvv86.sof", "KVV86", 0x5A860002, nullptr, {8, -1, -1}},
    {"samples", "kvv86_asd.sof", "KVV86", 0x5A86A5D0, nullptr, {8, -1, -1}, true},
    // Programming object files of an FPGA and of a configuration device.
    {"samples", "orb140.pof", "ORB140", 0x5A140002},
    {"samples", "krd1p24.pof", "KRD1P24", 0x5A240001},
    // A flash CPLD's programming object file (configuration and user flash).
    {"samples", "brv36.pof", "BRV36", 0x5A360001},
    // A word-line CPLD's programming object file (data/sim/tx7ae.chain).
    {"samples", "tev7ae48.pof", "TEV7AE48", 0x5A480001, nullptr, {-1, -1, -1}, false, nullptr, true},
    // A family-44 word-line CPLD with a boundary-scan register (pins to clamp).
    {"samples", "tev7b36.pof", "TEV7B36", 0x5A360B01, nullptr, {-1, -1, -1}, false, nullptr, true},
    // A TX7S word-line CPLD's (data/sim/tx7s.chain and tx7s_socket.chain).
    {"samples", "tev7s88.pof", "TEV7S88", 0x5A880001},
    // An indirect configuration file: a serial flash loader's flash image.
    {"samples", "orb140.jic", "ORB140", 0x5A140003, "KRDQ16"},
    // Helper images: flash loaders by device (families that name theirs by
    // device name, the enhanced loader named by POF id and IDCODE, a
    // parallel loader) and the images of the secure device manager. A
    // loader of a family without the user-mode CRC option has bit 8 set, as
    // the family's design samples (no CRC auto-detection).
    {"helpers", "sfl_tmb52.sof", "TMB52", 0x5F1E0001},
    // The hidden TEMBRIVAL device loads its serial flash through a loader of its own.
    {"helpers", "sfl_tmb52h.sof", "TMB52H", 0x5F1E0015},
    {"helpers", "sfl_mrv14.sof", "MRV14", 0x5F1E0002},
    {"helpers", "sfl_pel18.sof", "PEL18", 0x5F1E0003, nullptr, {8, -1, -1}},
    {"helpers", "sfl_hlw118.sof", "HLW118", 0x5F1E000C},
    {"helpers", "sfl_fwd62.sof", "FWD62", 0x5F1E000D, nullptr, {8, -1, -1}},
    {"helpers", "sfl_enhanced_12_002001bb.sof", "ORB140", 0x5F1E0004},
    // The loaders of the other FPGAs that load a serial flash (named by POF
    // id and IDCODE): OLV74, KVV86, BRM38, BRAMOLDEN2A, BRM73 and BRM52D.
    {"helpers", "sfl_enhanced_30_008001bb.sof", "OLV74", 0x5F1E0011, nullptr, {8, -1, -1}},
    {"helpers", "sfl_enhanced_43_061001bb.sof", "KVV86", 0x5F1E0012, nullptr, {8, -1, -1}},
    {"helpers", "sfl_enhanced_4f_050101bb.sof", "BRM38", 0x5F1E0013},
    {"helpers", "sfl_enhanced_58_050201bb.sof", "BRAMOLDEN2A", 0x5F1E0014},
    {"helpers", "sfl_enhanced_59_050001bb.sof", "BRM73", 0x5F1E001A},
    {"helpers", "sfl_enhanced_5a_02e121bb.sof", "BRM52D", 0x5F1E001B},
    // The flagged early sample of OLV74 has an IDCODE of its own.
    {"helpers", "sfl_enhanced_31_008011bb.sof", "OLV74ES", 0x5F1E001C, nullptr, {8, -1, -1}},
    // The loaders of VLE34 and VLE34N (named by device) and of VLG47 and
    // VLP26 (named by POF id and IDCODE); bit 8 set as in their samples.
    {"helpers", "sfl_vle34.sof", "VLE34", 0x5F1E0016, nullptr, {8, -1, -1}},
    {"helpers", "sfl_vle34n.sof", "VLE34N", 0x5F1E0017, nullptr, {8, -1, -1}},
    {"helpers", "sfl_enhanced_4c_015001bb.sof", "VLG47", 0x5F1E0018},
    {"helpers", "sfl_enhanced_36_016001bb.sof", "VLP26", 0x5F1E0019, nullptr, {8, -1, -1}},
    {"helpers", "pfl_orb140.sof", "ORB140", 0x5F1E0005},
    // The speed-mode image of a flash-based FPGA (named by programming-data
    // name, POF id and IDCODE), configured before its flash is programmed.
    {"helpers", "klda14_73_072031bb_pof_speedmode.sof", "KLDA14", 0x5F1E0010},
    {"helpers", "sdm_krdq_skl94.sof", "SKL94", 0x5F1E0006},
    {"helpers", "sdm_krdq_glm196.sof", "GLM196", 0x5F1E0007},
    // The serial-flash loader of the device-manager families that name it
    // generically (FOSKET, GARNOTHCOVE, VINTALCOVE: FSK66, GRC82, VNC57).
    {"helpers", "sdm_krdq_generic.sof", "FSK66", 0x5F1E000B},
    {"helpers", "sdm_provision.sof", "SKL94", 0x5F1E0008},
    {"helpers", "sdm_only.sof", "SKL94", 0x5F1E0009},
    {"helpers", "sdm_sdmmc_generic.sof", "SKL94", 0x5F1E000A},
};

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

uint32_t seed_of(const std::string& text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// The file's contents: a linear congruential sequence seeded by the file
// name, one byte (bits 24-31) per step.
void fill_pattern(const char* file, uint8_t* data, uint64_t n)
{
    uint32_t x = seed_of(file);
    for (uint64_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = static_cast<uint8_t>(x >> 24);
    }
}

// Sets the sample's option-register bits; false (told) for a bit outside
// the device's register.
bool set_reg_bits(const SAMPLE_FILE& sample, PGMIO_BITFIELD& image)
{
    uint8_t* reg = image.get_option_reg_base_address();
    for (int bit : sample.reg_bits) {
        if (bit < 0) break;
        if (reg == nullptr || uint32_t(bit) >= image.get_option_reg_bit_size()) {
            std::fprintf(stderr, "pgmsample: %s: device %s has no option-register bit %d\n", sample.file,
                         sample.device, bit);
            return false;
        }
        reg[bit / 8] = static_cast<uint8_t>(reg[bit / 8] | (1u << (bit % 8)));
    }
    return true;
}

// Leaves word lines 0 and 1 of a word-line CPLD's image erased: the image
// is mapped onto the device's word lines through its programming records,
// the two lines take the erased value (all ones: the records' arrays erase
// to ones, as the simulated device's blank cells read) and the map is read
// back into the image, so only the bits that land on those lines change.
bool erase_id_lines(const SAMPLE_FILE& sample, const DIZ_IVOICE* device, PGMIO_BITFIELD& image)
{
    PGMIO_PCF_INFO info;
    info.set_part_type(device->get_die_type());
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    const bool mapped = info.generate_tree(&image, device, sample.device) && info.get_mapped_tree() != nullptr &&
                        !info.get_mapped_tree()->empty() && info.get_jed_buf() != nullptr;
    if (mapped) record = info.get_mapped_tree()->front()->m_record;
    const PGMIO_PCF_PARAMETERS* parameters = record != nullptr ? record->get_pcf_parameters() : nullptr;
    if (parameters == nullptr || !parameters->erases_to_ones()) {
        std::fprintf(stderr, "pgmsample: %s: device %s has no word lines erasing to ones\n", sample.file,
                     sample.device);
        return false;
    }
    PGMIO_PCF_MAPPED_DATA& entry = *info.get_mapped_tree()->front();
    for (std::size_t wl = 0; wl < 2 && wl < entry.m_array_columns.size(); ++wl)
        if (PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[wl])
            std::fill(column->data(), column->data() + column->m_rows, 0xFFFFFFFFu);
    const uint32_t bits = info.get_jed_bits_size();
    if (!info.svf_update_tree(0) || bits > image.get_qword_bit_size()) return false;
    const uint8_t* read_back = info.get_jed_buf();
    uint8_t* data = image.get_base_address();
    for (uint32_t i = 0; i < bits; ++i) {
        const uint8_t bit = uint8_t(1u << (i % 8));
        data[i / 8] = (read_back[i / 8] & bit) != 0 ? uint8_t(data[i / 8] | bit) : uint8_t(data[i / 8] & ~bit);
    }
    return true;
}

std::string comment_of(const SAMPLE_FILE& sample)
{
    return std::string("sample ") + sample.file;
}

// The embedded-memory (ERAM) area of a sample whose record names the ERAM
// data packet for files of its kind (BRM38): 64 bytes of the file's pattern.
constexpr uint32_t SAMPLE_ERAM_BYTES = 64;

bool kind_carries_eram(const PGMIO_PCF_FILE_INFO& record, const std::string& kind)
{
    const PGMIO_PTAG_LIST tags = record.get_ptag_list(kind);
    return std::find(tags.begin(), tags.end(), PGMIO_PTAG_ERAM_DATA) != tags.end();
}

// The number of processor-system I/O configuration (IOCSR) bits of a record
// with a segment table: through the highest bit an entry names.
uint32_t iocsr_bits_of(const PGMIO_PCF_FILE_INFO& record)
{
    const auto* table = record.get_soc_iocsr_start_index();
    uint32_t bits = 0;
    if (table != nullptr && record.get_soc_iocsr_segment_count() != 0)
        for (const PGMIO_SOC_IOCSR_INFO* entry : *table)
            if (entry != nullptr && entry->m_end_index != 0xFFFFFFFFu) bits = std::max(bits, entry->m_end_index + 1);
    return bits;
}

// Whether files of that kind carry the IOCSR bits (the CFF data packet).
bool kind_carries_iocsr(const PGMIO_PCF_FILE_INFO& record, const std::string& kind)
{
    const PGMIO_PTAG_LIST tags = record.get_ptag_list(kind);
    return std::find(tags.begin(), tags.end(), PGMIO_PTAG_CFF_DATA) != tags.end();
}

void fill_eram(PGMIO_BITFIELD& image, const std::string& seed)
{
    auto* eram = new uint8_t[SAMPLE_ERAM_BYTES];
    fill_pattern(seed.c_str(), eram, SAMPLE_ERAM_BYTES);
    image.set_eram_data(8 * SAMPLE_ERAM_BYTES, eram);
}

// The SRAM object file of a device whose configuration data the bitstream
// assembler keeps: the assembler reads only the device name (and the
// optional programming mode and SLD data) and the image carries no
// configuration bits, so the container holds the identifying packets.
bool write_assembler_sof(const SAMPLE_FILE& sample, const FIO_PATH& path)
{
    FIO_BIN_OFILE out;
    if (!out.open(path)) return false;
    PGMIO_CRC16_STREAM s(out);
    const std::string kind = pgmio_packet_kind_text(path.extension());
    // The packet count: creator, device, comment and terminator, and the
    // option record and scheme when given (a count of four left them unread).
    const uint32_t packets = 4 + (sample.options != nullptr ? 1 : 0) + (sample.prog_mode >= 0 ? 1 : 0);
    s.write(kind.data(), PGMIO_PACKET_KIND_TEXT_SIZE).write_u16(pgmio_packet_kind_version(kind)).write_u32(packets);
    pgmio_write_text_packet(s, PGMIO_PTAG_CREATOR_ID, "pgmsample");
    pgmio_write_text_packet(s, PGMIO_PTAG_DEVICE_NAME, sample.device);
    pgmio_write_text_packet(s, PGMIO_PTAG_COMMENT_TEXT, comment_of(sample));
    if (sample.options != nullptr) pgmio_write_text_packet(s, BITASM_PTAG_OPTIONS, sample.options);
    if (sample.prog_mode >= 0)
        s.write_u16(PGMIO_PTAG_PROG_MODE).write_u32(4).write_u32(static_cast<uint32_t>(sample.prog_mode));
    s.write_u16(PGMIO_PTAG_TERMINATOR).write_u32(PGMIO_PACKET_TERMINATOR_LENGTH).write_crc();
    if (!s.good()) {
        out.discard();
        return false;
    }
    return out.close();
}

// The programming records of a device; null for no device or one without
// records.
const PGMIO_PCF_FILE_INFO_LIST* records_of(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_pcf_info() != nullptr
               ? device->get_pcf_info()->get_pcf_file_info(lower(device->get_pcf()))
               : nullptr;
}

// The tagged second-generation files of a device (SRAM object, mask and
// partial mask file): the image sections sized by the device's first
// programming record, the masks of a fixed pattern.
bool write_tagged_samples(const char* device_name, const std::filesystem::path& folder)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    const PGMIO_PCF_FILE_INFO_LIST* records = records_of(device);
    if (records == nullptr || records->empty()) {
        std::fprintf(stderr, "pgmsample: no device %s with programming records\n", device_name);
        return false;
    }
    const std::string stem = lower(device_name) + "_tagged";
    const uint32_t cram_bits = static_cast<uint32_t>(records->front()->get_device_bit_count(true));
    const uint32_t option_bits = std::max<uint32_t>(32, records->front()->get_n_options_bits());
    auto array = [&](uint32_t n_bits, const std::string& seed) {
        uint8_t* bytes = new uint8_t[(n_bits + 7) / 8 + 1]();
        fill_pattern(seed.c_str(), bytes, (n_bits + 7) / 8);
        return bytes;
    };
    std::unique_ptr<PGMIO_IPOF2_IO> io(pgmio_pof2_get_factory()->create_io());
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(io->create_metadata());
    metadata->set_creator_id("pgmsample");
    metadata->set_device_name(device->get_name());
    metadata->set_icd_device_name(device->get_name());
    metadata->set_icd_version("1.0");
    metadata->set_comment_text("sample " + stem);
    metadata->set_pofid(0x5A0000A1);
    const std::string sld = "sld " + stem;
    metadata->set_design_files({&sld, nullptr});
    std::unique_ptr<PGMIO_IPOF2_DATA> data(io->create_data());
    data->set_section_data(0, option_bits, 0, array(option_bits, stem + "0"));
    data->set_section_data(1, option_bits, 1, array(option_bits, stem + "1"));
    data->set_section_data(2, cram_bits, 0x0001, array(cram_bits, stem + "2"));
    data->set_section_data(3, 64, 0, array(64, stem + "3"));
    data->set_section_data(4, 40, 0, array(40, stem + "4"));
    data->set_section_data(5, 0, 0, array(0, stem + "5"));
    data->finish(true);
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(io->create_mask_data());
    mask->set_name("region_0");
    // The mask takes copies at finish; the pattern stays here.
    std::vector<uint8_t> pattern(6);
    fill_pattern((stem + "m").c_str(), pattern.data(), pattern.size());
    for (int section : {2, 4, 7, 12}) mask->set_section_data(section, 48, 0, pattern.data());
    mask->finish(false);
    if (!io->write_sof(FIO_PATH((folder / (stem + ".sof")).string()), *metadata, *data, nullptr) ||
        !io->write_msf(FIO_PATH((folder / (stem + ".msf")).string()), *metadata, *mask)) {
        std::fprintf(stderr, "pgmsample: %s could not be written\n", stem.c_str());
        return false;
    }
    metadata->set_prpof_id(0x5A0000A2);
    if (!io->write_pmsf(FIO_PATH((folder / (stem + ".pmsf")).string()), *metadata, *data, *mask, nullptr)) {
        std::fprintf(stderr, "pgmsample: %s.pmsf could not be written\n", stem.c_str());
        return false;
    }
    return true;
}

bool write_sample(const SAMPLE_FILE& sample, const std::filesystem::path& folder)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(sample.device);
    if (device == nullptr || device->get_pcf_info() == nullptr) {
        std::fprintf(stderr, "pgmsample: %s: no device %s with programming records\n", sample.file, sample.device);
        return false;
    }
    const FIO_PATH path((folder / sample.file).string());
    if (device->get_info() != nullptr && device->get_info()->support_ba_flow && lower(path.extension()) == "sof") {
        if (write_assembler_sof(sample, path)) return true;
        std::fprintf(stderr, "pgmsample: %s could not be written\n", path.str().c_str());
        return false;
    }
    const PGMIO_PCF_FILE_INFO_LIST* records = device->get_pcf_info()->get_pcf_file_info(lower(device->get_pcf()));
    if (records == nullptr || records->empty()) {
        std::fprintf(stderr, "pgmsample: %s: device %s has no programming records\n", sample.file, sample.device);
        return false;
    }
    const PGMIO_PCF_FILE_INFO& record = *records->front();
    std::unique_ptr<PGMIO_BITFIELD> image;
    if (sample.flash == nullptr) {
        const uint64_t bits = record.get_device_bit_count(true);
        // A flash CPLD's file also carries its user flash.
        const PGMIO_BREVAKO_CONSTANTS* brv = record.get_brevako_constants();
        const uint32_t ufm_bits = brv != nullptr ? brv->m_total_unvm_size : 0;
        // A system-on-chip device's file also carries its processor system's
        // I/O configuration bits, as many as its segment table covers.
        const uint32_t cff_bits = kind_carries_iocsr(record, path.extension()) ? iocsr_bits_of(record) : 0;
        image = std::make_unique<PGMIO_BITFIELD>("pgmsample", bits, false, cff_bits, cff_bits != 0, ufm_bits,
                                                 ufm_bits != 0, record.get_n_options_bits());
        fill_pattern(sample.file, image->get_base_address(), bits / 8);
        if (cff_bits != 0)
            fill_pattern((std::string(sample.file) + "i").c_str(), image->get_cff_base_address(), (cff_bits + 7) / 8);
        if (ufm_bits != 0) {
            fill_pattern((std::string(sample.file) + "u").c_str(), image->get_unvm_base_address(), ufm_bits / 8);
            // The done, security and test-security bits unprogrammed (1).
            for (const unsigned index : {brv->m_program_done_index, brv->m_security_index, brv->m_test_security_index})
                if (index / 8 < bits / 8)
                    image->get_base_address()[2 * (index / 16) + (index % 16) / 8] |= uint8_t(1u << (index % 8));
        }
        if (kind_carries_eram(record, path.extension())) fill_eram(*image, std::string(sample.file) + "e");
        if (!set_reg_bits(sample, *image)) return false;
        if (sample.erased_id_lines && !erase_id_lines(sample, device, *image)) return false;
    } else {
        const DIZ_IVOICE* flash = DIZ_IVOICE_INDEX::lookup_device(sample.flash);
        const PGMIO_PCF_FILE_INFO_LIST* flash_records =
            flash != nullptr && flash->get_pcf_info() != nullptr
                ? flash->get_pcf_info()->get_pcf_file_info(lower(flash->get_pcf()))
                : nullptr;
        if (flash_records == nullptr || flash_records->empty()) {
            std::fprintf(stderr, "pgmsample: %s: no flash %s with programming records\n", sample.file, sample.flash);
            return false;
        }
        const uint64_t bits = flash_records->front()->get_device_bit_count(true);
        std::vector<uint8_t> data(bits / 8);
        fill_pattern(sample.file, data.data(), data.size());
        image = std::make_unique<PGMIO_BITFIELD>("pgmsample");
        if (!image->init_sec_bitfield(bits, sample.flash, data.data())) return false;
        image->get_sec_bitfield()->set_sfl(true);  // the image of a serial flash loader
    }
    image->set_jtag_user_code(sample.user_code);
    image->set_comment(comment_of(sample));

    // The ASD region mask: about one CRAM bit in eight, drawn from the
    // file's pattern.
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> asd;
    if (sample.asd) {
        const PGMIO_SENSITIVITY_MAP probe(std::vector<uint8_t>(), sample.device);
        if (probe.get_definition() == nullptr || probe.get_definition()->get_sensitivity_scheme() == nullptr) {
            std::fprintf(stderr, "pgmsample: %s: device %s has no sensitivity definition\n", sample.file,
                         sample.device);
            return false;
        }
        std::vector<uint8_t> mask(probe.get_definition()->get_sensitivity_scheme()->get_bitmap_bytes());
        std::vector<uint8_t> a(mask.size()), b(mask.size());
        fill_pattern((std::string(sample.file) + "a").c_str(), a.data(), a.size());
        fill_pattern((std::string(sample.file) + "b").c_str(), b.data(), b.size());
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(a[i] & b[i] & (a[i] >> 1 | b[i] << 1));
        asd = std::make_unique<PGMIO_SENSITIVITY_MAP>(mask, sample.device);
    }

    PGMIO_POFIO writer(device, lower(path.extension()));
    if (!writer.write_pof(path, image.get(), sample.part != nullptr ? sample.part : sample.device, asd.get(), nullptr,
                          nullptr, nullptr, 0, false, false, 0)) {
        std::fprintf(stderr, "pgmsample: %s could not be written\n", path.str().c_str());
        return false;
    }
    return true;
}

// The partial-reconfiguration samples of KVV86: a base SOF and one persona
// SOF per region (equal to the base outside that region), each region's MSF
// (the persona's image with the region's masks and PR bitstream id) and the
// static region's MSF top.static.msf. Region A covers image bytes 512-767,
// region B bytes 1024-1279 (both in image rows the frames carry); the freeze bits (bit 0 of every fourth byte of a
// region) are 0 in every image, and option-register bit 8 is set in every
// image (no CRC auto-detection).
struct PR_REGION {
    const char* name;
    uint32_t first, end;  // image bytes
    uint32_t prpof_id;
};
constexpr PR_REGION PR_REGIONS[] = {{"a", 512, 768, 0x5A860A01}, {"b", 1024, 1280, 0x5A860B01}};

// One file of a partial-reconfiguration sample set (its kind from the extension).
bool write_pr_file(const DIZ_IVOICE* device, const char* device_name, const std::filesystem::path& file,
                   const PGMIO_BITFIELD& image, const PGMIO_PR_MASK* mask)
{
    const FIO_PATH path(file.string());
    PGMIO_POFIO writer(device, lower(path.extension()));
    if (writer.write_pof(path, &image, device_name, nullptr, mask, nullptr, nullptr, 0, false, false, 0)) return true;
    std::fprintf(stderr, "pgmsample: %s could not be written\n", path.str().c_str());
    return false;
}

bool write_pr_samples(const std::filesystem::path& folder)
{
    const char* const device_name = "KVV86";
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    const PGMIO_PCF_FILE_INFO_LIST* records = records_of(device);
    if (records == nullptr || records->empty()) {
        std::fprintf(stderr, "pgmsample: no device %s with programming records\n", device_name);
        return false;
    }
    const PGMIO_PCF_FILE_INFO& record = *records->front();
    const uint64_t bits = record.get_device_bit_count(true);
    auto make_image = [&](const char* seed, uint32_t user_code) {
        auto image =
            std::make_unique<PGMIO_BITFIELD>("pgmsample", bits, false, 0, false, 0, false, record.get_n_options_bits());
        fill_pattern(seed, image->get_base_address(), image->get_byte_size());
        // Mends samples that asked for CRC auto-detection (bit 8 clear), which KVV86's record does not offer.
        if (uint8_t* reg = image->get_option_reg_base_address(); reg != nullptr && image->get_option_reg_bit_size() > 8)
            reg[1] = static_cast<uint8_t>(reg[1] | 1u);
        image->set_jtag_user_code(user_code);
        image->set_comment(std::string("sample ") + seed);
        return image;
    };
    auto clear_freeze = [](PGMIO_BITFIELD& image) {
        for (const PR_REGION& r : PR_REGIONS)
            for (uint32_t i = r.first; i < r.end && i < image.get_byte_size(); i += 4)
                image.get_base_address()[i] = static_cast<uint8_t>(image.get_base_address()[i] & ~1u);
    };
    auto write = [&](const std::string& file, const PGMIO_BITFIELD& image, const PGMIO_PR_MASK* mask) {
        return write_pr_file(device, device_name, folder / file, image, mask);
    };
    // A mask over the given byte ranges: change bytes all set, freeze bit 0
    // of every fourth byte, bidirectional-high the change mask, no RAM
    // power-down bits (the region holds no RAM) and no RAM contents; the
    // LUTRAM and bidirectional-low kinds absent.
    auto make_mask = [&](const std::string& name, size_t n,
                         std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        auto mask = std::make_unique<PGMIO_PR_MASK>(name, static_cast<unsigned long>(n), static_cast<unsigned long>(n));
        mask->set_eram_mask_buffer(new PGMIO_MASK_BYTES(n, 0));
        for (const auto& [first, end] : ranges)
            for (uint32_t i = first; i < end && i < n; ++i) {
                (*mask->get_mask_buffer_ptr())[i] = 0xFF;
                (*mask->get_bidir_high_buffer_ptr())[i] = 0xFF;
                if ((i - first) % 4 == 0) (*mask->get_freeze_high_buffer_ptr())[i] = 0x01;
            }
        return mask;
    };

    std::unique_ptr<PGMIO_BITFIELD> base = make_image("kvv86_pr_base.sof", 0x5A860001);
    clear_freeze(*base);
    const size_t n = base->get_byte_size();
    if (!write("kvv86_pr_base.sof", *base, nullptr)) return false;
    for (const PR_REGION& r : PR_REGIONS) {
        const std::string stem = std::string("kvv86_pr_") + r.name;
        std::unique_ptr<PGMIO_BITFIELD> persona = make_image((stem + ".sof").c_str(), 0x5A860002);
        std::vector<uint8_t> region(persona->get_base_address() + r.first, persona->get_base_address() + r.end);
        std::copy(base->get_base_address(), base->get_base_address() + n, persona->get_base_address());
        std::copy(region.begin(), region.end(), persona->get_base_address() + r.first);
        clear_freeze(*persona);
        if (!write(stem + ".sof", *persona, nullptr)) return false;
        std::unique_ptr<PGMIO_PR_MASK> mask = make_mask(std::string("region_") + r.name, n, {{r.first, r.end}});
        persona->set_prpof_id(r.prpof_id);
        if (!write(stem + ".msf", *persona, mask.get())) return false;
    }
    // The static region: everything outside the two regions.
    std::unique_ptr<PGMIO_PR_MASK> static_mask = make_mask("static", n,
                                                           {{0, PR_REGIONS[0].first},
                                                            {PR_REGIONS[0].end, PR_REGIONS[1].first},
                                                            {PR_REGIONS[1].end, static_cast<uint32_t>(n)}});
    std::fill(static_mask->get_freeze_high_buffer_ptr()->begin(), static_mask->get_freeze_high_buffer_ptr()->end(), 0);
    return write("top.static.msf", *base, static_mask.get());
}

// The partial-reconfiguration samples of BRM38 (family 50, the generator's
// PR flow): a base SOF, a persona SOF equal to the base outside region A
// (CRAM bytes 640-1279, ERAM bytes 16-31) and region A's MSF with every
// mask kind the generator reads. Inside the region the kinds take their own
// bits of each byte: freeze bit 0 of every fourth byte (MLAB RAM freeze bit
// 0 of every sixteenth, inside the freeze mask), RAM power-down bit 1 of
// every sixteenth, LUTRAM bit 2 and previous LUTRAM bit 3 of every
// thirty-second, bidirectional low bit 4 and high bit 5 of every eighth;
// the change mask and the ERAM and initialised-RAM masks cover the whole
// region. Freeze bits are 0 in every image.
bool write_generator_pr_samples(const std::filesystem::path& folder)
{
    const char* const device_name = "BRM38";
    constexpr uint32_t FIRST = 640, END = 1280, ERAM_FIRST = 16, ERAM_END = 32;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    const PGMIO_PCF_FILE_INFO_LIST* records = records_of(device);
    if (records == nullptr || records->empty() || !kind_carries_eram(*records->front(), "msf")) {
        std::fprintf(stderr, "pgmsample: no device %s with programming records and ERAM\n", device_name);
        return false;
    }
    const PGMIO_PCF_FILE_INFO& record = *records->front();
    const uint64_t bits = record.get_device_bit_count(true);
    auto make_image = [&](const std::string& seed, uint32_t user_code) {
        auto image =
            std::make_unique<PGMIO_BITFIELD>("pgmsample", bits, false, 0, false, 0, false, record.get_n_options_bits());
        fill_pattern(seed.c_str(), image->get_base_address(), image->get_byte_size());
        fill_eram(*image, seed + "e");
        image->set_jtag_user_code(user_code);
        image->set_comment("sample " + seed);
        return image;
    };
    auto clear_freeze = [](PGMIO_BITFIELD& image) {
        for (uint32_t i = FIRST; i < END && i < image.get_byte_size(); i += 4)
            image.get_base_address()[i] = static_cast<uint8_t>(image.get_base_address()[i] & ~1u);
    };
    auto write = [&](const std::string& file, const PGMIO_BITFIELD& image, const PGMIO_PR_MASK* mask) {
        return write_pr_file(device, device_name, folder / file, image, mask);
    };

    std::unique_ptr<PGMIO_BITFIELD> base = make_image("brm38_pr_base.sof", 0x5A380001);
    clear_freeze(*base);
    const size_t n = base->get_byte_size();
    if (!write("brm38_pr_base.sof", *base, nullptr)) return false;
    std::unique_ptr<PGMIO_BITFIELD> persona = make_image("brm38_pr_a.sof", 0x5A380002);
    for (size_t i = 0; i < n; ++i)
        if (i < FIRST || i >= END) persona->get_base_address()[i] = base->get_base_address()[i];
    for (uint32_t i = 0; i < SAMPLE_ERAM_BYTES; ++i)
        if (i < ERAM_FIRST || i >= ERAM_END) persona->get_eram_base_address()[i] = base->get_eram_base_address()[i];
    clear_freeze(*persona);
    if (!write("brm38_pr_a.sof", *persona, nullptr)) return false;

    auto bytes = [](size_t size) { return new PGMIO_MASK_BYTES(size, 0); };
    auto mask = std::make_unique<PGMIO_PR_MASK>("region_a", bytes(n), bytes(SAMPLE_ERAM_BYTES), bytes(n), bytes(n),
                                                bytes(n), bytes(n));
    mask->set_eram_mask_buffer(bytes(SAMPLE_ERAM_BYTES));
    mask->set_lutram_high_buffer(bytes(n));
    mask->set_lutram_prev_high_buffer(bytes(n));
    mask->set_bidir_low_buffer(bytes(n));
    for (uint32_t i = FIRST; i < END; ++i) {
        const uint32_t k = i - FIRST;
        (*mask->get_mask_buffer_ptr())[i] = 0xFF;
        if (k % 4 == 0) (*mask->get_freeze_high_buffer_ptr())[i] = 0x01;
        if (k % 16 == 0) (*mask->get_freeze_ram_high_buffer_ptr())[i] = 0x01;
        if (k % 16 == 0) (*mask->get_ram_powerdown_high_buffer_ptr())[i] = 0x02;
        if (k % 32 == 0) (*mask->get_lutram_high_buffer_ptr())[i] = 0x04;
        if (k % 32 == 0) (*mask->get_lutram_prev_high_buffer_ptr())[i] = 0x08;
        if (k % 8 == 0) (*mask->get_bidir_low_buffer_ptr())[i] = 0x10;
        if (k % 8 == 0) (*mask->get_bidir_high_buffer_ptr())[i] = 0x20;
    }
    for (uint32_t i = ERAM_FIRST; i < ERAM_END; ++i) {
        (*mask->get_eram_mask_buffer_ptr())[i] = 0xFF;
        (*mask->get_initialized_block_ram_ptr())[i] = 0xFF;
    }
    persona->set_prpof_id(0x5A380A01);
    return write("brm38_pr_a.msf", *persona, mask.get());
}

// The programming object file of a flash-based FPGA: its whole internal
// flash (the image of its flash record) with the ICB block encoded from the
// record's options for a single compressed image, that image in CFM0 headed
// by its ICB backup record, the user flash filled with the pattern, and the
// page layout (ICB, CFM0, UFM) that the loader checks the backup against.
bool write_internal_flash_sample(const char* device_name, const char* file, uint32_t user_code,
                                 const std::filesystem::path& folder)
{
    enum : uint32_t { UFM1 = 1, UFM0 = 2, CFM1 = 4, CFM0 = 5, ICB = 6 };
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    const PGMIO_PCF_FILE_INFO_LIST* records = records_of(device);
    const PGMIO_PCF_FILE_INFO* record = records != nullptr && records->size() > 1 ? (*records)[1] : nullptr;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants =
        record != nullptr ? record->get_internal_flash_constants() : nullptr;
    if (constants == nullptr || record->get_options_list() == nullptr) {
        std::fprintf(stderr, "pgmsample: %s: no flash-based device %s with a flash record\n", file, device_name);
        return false;
    }
    const uint64_t bits = record->get_device_bit_count();
    auto block = [&](uint32_t type, uint32_t& size, uint32_t& address) {
        size = 0;
        address = 0xFFFFFFFFu;
        constants->get_block_info(type, size, address);
        return size != 0 && size % 8 == 0 && address != 0xFFFFFFFFu && uint64_t{address} * 8 + size <= bits;
    };
    uint32_t icb_bits = 0, icb_at = 0, cfm_bits = 0, cfm_at = 0, cfm1_bits = 0, cfm1_at = 0;
    if (!block(ICB, icb_bits, icb_at) || icb_bits < PGMIO_MAX_ICB_BITS || !block(CFM0, cfm_bits, cfm_at) ||
        cfm_bits < 8 * PGMIO_ICB_RECORD_BYTES) {
        std::fprintf(stderr, "pgmsample: %s: device %s has no ICB or CFM0 block\n", file, device_name);
        return false;
    }
    const bool no_cfm1 = !block(CFM1, cfm1_bits, cfm1_at);

    auto image = std::make_unique<PGMIO_BITFIELD>("pgmsample", bits, true);
    uint8_t* bytes = image->get_base_address();
    const PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_SINGLE_COMP_IMAGE;
    const DSET_KDV_DEV_OPTIONS_INFO options;
    uint8_t backup[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    pgmio_encode_icb(record->get_options_list(), &options, mode, nullptr, no_cfm1, bytes + icb_at, backup);
    fill_pattern(file, bytes + cfm_at, cfm_bits / 8);
    pgmio_build_icb_record(backup, bytes + cfm_at);

    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    auto page = [](const char* name, uint32_t start, uint64_t n_bits) {
        auto* p = new PGMIO_LOGICAL_ADDR_DATA();
        p->set_name(name);
        p->set_start_address(start);
        p->set_size_without_data(n_bits);
        p->set_n_bits_used(n_bits);
        return p;
    };
    mapping->add_page(PGMIO_BOTTOM_BOOT, page("ICB", icb_at, icb_bits));
    mapping->add_page(PGMIO_MAIN, page("CFM0", cfm_at, cfm_bits));
    // The user flash: its blocks hold the pattern too, as one page from the
    // lowest of them.
    uint32_t ufm_at = 0xFFFFFFFFu;
    uint64_t ufm_bits = 0;
    for (uint32_t type : {UFM1, UFM0}) {
        uint32_t size = 0, address = 0;
        if (!block(type, size, address)) continue;
        fill_pattern((std::string(file) + std::to_string(type)).c_str(), bytes + address, size / 8);
        ufm_at = std::min(ufm_at, address);
        ufm_bits += size;
    }
    if (ufm_bits != 0) mapping->add_page(PGMIO_HEX_BLOCK, page("UFM", ufm_at, ufm_bits));
    auto secondary = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
    secondary->set_device_name(device_name);
    secondary->set_flash_mapping(mapping.release());
    image->set_sec_bitfield(secondary.release());
    image->set_prog_mode(mode);
    image->set_jtag_user_code(user_code);
    image->set_comment(std::string("sample ") + file);

    const FIO_PATH path((folder / file).string());
    PGMIO_POFIO writer(device, "pof");
    if (!writer.write_pof(path, image.get(), device_name, nullptr, nullptr, nullptr, nullptr, 0, false, false, 0)) {
        std::fprintf(stderr, "pgmsample: %s could not be written\n", path.str().c_str());
        return false;
    }
    return true;
}

int run(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pgmsample <samples|helpers> <output folder>\n");
        return 2;
    }
    const std::string set = argv[1];
    const std::filesystem::path folder(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "pgmsample: cannot make the folder %s\n", folder.string().c_str());
        return 1;
    }
    bool any = false;
    for (const SAMPLE_FILE& sample : SAMPLE_FILES) {
        if (set != sample.set) continue;
        any = true;
        if (!write_sample(sample, folder)) return 1;
    }
    // The tagged second-generation samples.
    if (set == "samples" && !write_tagged_samples("ORB140", folder)) return 1;
    if (set == "samples" && (!write_pr_samples(folder) || !write_generator_pr_samples(folder))) return 1;
    // The flash-based FPGAs of data/sim/kld.chain.
    if (set == "samples" && (!write_internal_flash_sample("KLDA14", "klda14.pof", 0x5A140072, folder) ||
                             !write_internal_flash_sample("KLDC22", "kldc22.pof", 0x5A220072, folder)))
        return 1;
    // The other flash-based FPGAs, so that each runs through the support matrix.
    if (set == "samples") {
        const struct {
            const char* device;
            const char* file;
            uint32_t user_code;
        } internal[] = {{"KLDF12", "kldf12.pof", 0x5A120072},
                        {"KLDA06", "klda06.pof", 0x5A060072},
                        {"KLDF26", "kldf26.pof", 0x5A260072},
                        {"KLDC44", "kldc44.pof", 0x5A440072},
                        {"KLDS31", "klds31.pof", 0x5A310072},
                        {"KLDS32", "klds32.pof", 0x5A320072}};
        for (const auto& s : internal)
            if (!write_internal_flash_sample(s.device, s.file, s.user_code, folder)) return 1;
    }
    if (!any) {
        std::fprintf(stderr, "pgmsample: no set \"%s\"\n", set.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, run);
}
