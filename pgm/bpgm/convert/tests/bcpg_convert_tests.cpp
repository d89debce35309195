// brenmor_convert end to end on the sample programming files: file
// information, the conversions of the sample SRAM object files with every
// output read back, the conversions it still refuses (reported as failures),
// the drivers' error table, the key programming file and the signature
// report checked against md5sum.
#include <gtest/gtest.h>

#include "core_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bcpg_cmd.h"
#include "bcpg_convert_run.h"
#include "core_fileio.h"
#include "core_general.h"
#include "core_zlib.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_side_files_export.h"
#include "prog_bitassembler.h"
#include "prog_bytecode.h"

namespace {

using BCPG_TEST::convert;
using BCPG_TEST::dump;
using BCPG_TEST::RUN;
using BCPG_TEST::sample;

TEST(ConvertEndToEnd, InfoPrintsSevenRightAlignedLines)
{
    const RUN r = convert({"-i", sample("orb140.pof")});
    ASSERT_EQ(r.code, 0) << dump(r);
    const char* const labels[] = {"File", "File CRC", "Creator", "Comment", "Device", "Data checksum", "JTAG usercode"};
    size_t at = 0;
    for (const char* label : labels) {
        const std::string prefix = std::string(20 - std::string(label).size(), ' ') + label + ": ";
        ASSERT_EQ(r.out.compare(at, prefix.size(), prefix), 0) << r.out;
        at = r.out.find('\n', at) + 1;
    }
    EXPECT_EQ(at, r.out.size());
    EXPECT_NE(r.out.find("JTAG usercode: 0x5A140002\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Comment: sample orb140.pof\n"), std::string::npos) << r.out;
}

// A configuration device's programming file loads like an FPGA's: its
// records must not switch the file reader off.
TEST(ConvertEndToEnd, InfoReadsConfigurationDeviceFiles)
{
    const RUN shipped = convert({"-i", sample("krd1p24.pof")});
    ASSERT_EQ(shipped.code, 0) << dump(shipped);
    EXPECT_NE(shipped.out.find("Device: KRD1P24\n"), std::string::npos) << shipped.out;

    PGM_TEST::TempDir dir;
    const std::string pof = dir.file("orb140_krd2p20.pof");
    const RUN converted = convert({"-c", "-d", "KRD2P20", sample("orb140.sof"), pof});
    ASSERT_EQ(converted.code, 0) << dump(converted);
    const RUN info = convert({"-i", pof});
    ASSERT_EQ(info.code, 0) << dump(info);
    EXPECT_NE(info.out.find("Device: KRD2P20\n"), std::string::npos) << info.out;
}

// A flash behind a flash loader: the setup file (as data/samples ships it)
// writes the parallel-flash file, which -i reads back.
TEST(ConvertEndToEnd, SetupFileWritesAParallelFlashFileThatReadsBack)
{
    PGM_TEST::TempDir dir;
    auto setup = [&](const std::string& mode, const std::string& output) {
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n<cof>\n"
            "<eprom_name>CFI_8MB</eprom_name>\n<flash_loader_device>ORB140</flash_loader_device>\n"
            "<output_filename>" + output + "</output_filename>\n<n_pages>1</n_pages>\n<width>1</width>\n"
            "<mode>" + mode + "</mode>\n<sof_data><start_address>00020000</start_address>"
            "<user_name>Page_0</user_name><page_flags>1</page_flags><bit0><sof_filename>" + sample("orb140.sof") +
            "</sof_filename></bit0></sof_data>\n<version>10</version>\n<create_cvp_file>0</create_cvp_file>\n"
            "<create_hps_iocsr>0</create_hps_iocsr>\n<auto_create_rpd>0</auto_create_rpd>\n"
            "<rpd_little_endian>1</rpd_little_endian>\n<options><map_file>0</map_file>"
            "<option_start_address>10000</option_start_address><dynamic_compression>0</dynamic_compression>"
            "</options>\n<advanced_options><ignore_krds_id_check>1</ignore_krds_id_check>"
            "<ignore_condone_check>2</ignore_condone_check><plc_adjustment>0</plc_adjustment>"
            "<post_chain_bitstream_pad_bytes>-1</post_chain_bitstream_pad_bytes>"
            "<post_device_bitstream_pad_bytes>-1</post_device_bitstream_pad_bytes>"
            "<bitslice_pre_padding>1</bitslice_pre_padding></advanced_options>\n</cof>";
        const std::string path = dir.file("setup_" + mode + ".cof");
        std::ofstream(path) << text;
        return path;
    };
    const std::string pof = dir.file("cfi.pof");
    const RUN converted = convert({"-c", setup("0", pof)});
    ASSERT_EQ(converted.code, 0) << dump(converted);
    const RUN info = convert({"-i", pof});
    ASSERT_EQ(info.code, 0) << dump(info);
    EXPECT_NE(info.out.find("Device: CFI_8MB\n"), std::string::npos) << info.out;

    // An output that cannot be written (a folder stands at its name) fails
    // with the message naming it.
    const std::string blocked = dir.file("blocked.pof");
    ASSERT_TRUE(std::filesystem::create_directory(blocked));
    const RUN failed = convert({"-c", setup("0", blocked)});
    EXPECT_EQ(failed.code, 1) << dump(failed);
    EXPECT_NE(dump(failed).find("213026 Can't generate programming file " + blocked + "\n"), std::string::npos)
        << dump(failed);

    // An output name whose extension is no output kind's is refused (it
    // used to write nothing and succeed).
    for (const char* name : {"cfi.xyz", "cfi.cof"}) {
        const RUN refused = convert({"-c", setup("0", dir.file(name))});
        EXPECT_EQ(refused.code, 1) << dump(refused);
        EXPECT_NE(dump(refused).find("213024 Output programming file " + dir.file(name) + " has illegal file extension"),
                  std::string::npos)
            << dump(refused);
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
}

// Setups name their design's flash loader whatever their output. A .pof for
// a serial configuration device is the same file as without one (it ended
// in an internal error of the flash mapping); a .jic is for the loader.
TEST(ConvertEndToEnd, SetupFileFlashLoaderServesOnlyItsIndirectFile)
{
    PGM_TEST::TempDir dir;
    auto setup = [&](const std::string& sof, const std::string& loader, const std::string& output) {
        const std::string path = dir.file(output + ".cof");
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n<cof>\n"
                               "<eprom_name>KRDQ64</eprom_name>\n"
                            << (loader.empty() ? "" : "<flash_loader_device>" + loader + "</flash_loader_device>\n")
                            << "<output_filename>" + dir.file(output) +
                                   "</output_filename>\n<n_pages>1</n_pages>\n"
                                   "<width>1</width>\n<mode>7</mode>\n<sof_data><user_name>Page_0</user_name>"
                                   "<page_flags>1</page_flags><bit0><sof_filename>" +
                                   sample(sof) + "</sof_filename></bit0></sof_data>\n<version>10</version>\n</cof>\n";
        return path;
    };
    const struct {
        const char* sof;
        const char* loader;
        const char* output;
        const char* device;  // of the written file
    } rows[] = {
        {"orb140.sof", "ORB140", "orb140.pof", "KRDQ64"},
        {"tmb52.sof", "TMB52", "tmb52.pof", "KRDQ64"},
        {"orb140.sof", "ORB140", "orb140.jic", "ORB140"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const RUN r = convert({"-c", setup(row.sof, row.loader, row.output)});
        ASSERT_EQ(r.code, 0) << dump(r);
        const RUN info = convert({"-i", dir.file(row.output)});
        ASSERT_EQ(info.code, 0) << dump(info);
        EXPECT_NE(info.out.find(std::string("Device: ") + row.device + "\n"), std::string::npos) << info.out;
        if (!std::string(row.output).ends_with(".pof")) continue;
        const std::string plain = std::string("plain_") + row.output;
        ASSERT_EQ(convert({"-c", setup(row.sof, "", plain)}).code, 0);
        EXPECT_EQ(PGM_TEST::read_file(dir.file(row.output)), PGM_TEST::read_file(dir.file(plain)));
    }
}

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& path)
{
    const std::string text = PGM_TEST::read_file(path);
    return Bytes(text.begin(), text.end());
}

// The bytes of a tabular text file: decimal numbers separated by commas.
Bytes ttf_bytes(const std::string& path)
{
    Bytes out;
    const std::string text = PGM_TEST::read_file(path);
    unsigned value = 0;
    bool in_number = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            value = value * 10 + static_cast<unsigned>(ch - '0');
            in_number = true;
        } else if (in_number) {
            out.push_back(static_cast<uint8_t>(value));
            value = 0;
            in_number = false;
        }
    }
    if (in_number) out.push_back(static_cast<uint8_t>(value));
    return out;
}

// The sample SRAM object files converted by the program, each output read
// back: the raw binary file against the HEX file (through objcopy) and the
// tabular text file, the programming object file as an image of the
// configuration device, and the JTAG indirect file through the flash loader
// device with the flash named and the raw binary data at its start.
// The sensitivity map of a design with an ASD region mask: format 0x12 with
// the design's CRAM checksum; a design without one is refused.
TEST(ConvertEndToEnd, SensitivityMapFile)
{
    PGM_TEST::TempDir dir;
    const RUN r = convert({"-c", sample("hlw118_asd.sof"), dir.file("x.smh")});
    ASSERT_EQ(r.code, 0) << dump(r);
    const std::string bin = dir.file("x.bin");
    ASSERT_EQ(std::system(("objcopy -I ihex -O binary '" + dir.file("x.smh") + "' '" + bin + "'").c_str()), 0);
    const Bytes smh = bytes_of(bin);
    ASSERT_GE(smh.size(), 32u);
    EXPECT_EQ(Bytes(smh.begin(), smh.begin() + 4), (Bytes{'A', 'S', 'D', 0x12}));
    PGMIO_BITFIELD* image = nullptr;
    PGM_TEST::MessageCapture capture;
    PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("HLW118"), "sof");
    ASSERT_TRUE(reader.read_pof(sample("hlw118_asd.sof"), &image, nullptr, nullptr, nullptr)) << capture.dump();
    const std::unique_ptr<PGMIO_BITFIELD> owned(image);
    const uint32_t crc = pgmio_sensitivity_crc32(image->get_base_address(), image->get_bit_size());
    EXPECT_EQ(uint32_t(smh[28]) | uint32_t(smh[29]) << 8 | uint32_t(smh[30]) << 16 | uint32_t(smh[31]) << 24, crc);

    const RUN none = convert({"-c", sample("orb140.sof"), dir.file("y.smh")});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(std::find(none.ids.begin(), none.ids.end(), 210111u), none.ids.end()) << dump(none);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y.smh")));
}

// The CRAM frame records of a fault-injection file (section 8: trait, u32
// byte address in the raw binary file, u16 mask id, u16 bitstream frame) and
// its frame masks (section 9 by the offsets of section 10).
struct FIF_FRAMES {
    struct FRAME {
        uint32_t address;
        uint16_t mask;
        uint16_t bs;
    };
    std::vector<FRAME> frames;
    std::map<uint16_t, Bytes> masks;
    uint32_t frame_bytes = 0;  // size of frame type 0 (section 6)

    explicit FIF_FRAMES(const Bytes& b)
    {
        auto u32 = [&](size_t at) {
            return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
                   uint32_t(b.at(at + 3)) << 24;
        };
        Bytes mask_data;
        size_t mask_at = 0;
        std::vector<uint32_t> mask_offsets;
        for (size_t at = 0; at < b.size();) {
            if (b[at] == 0xFF && at + 1 == b.size()) break;
            const uint32_t n = u32(at + 1) / 8;
            const size_t p = at + 5;
            EXPECT_LE(p + n, b.size());
            if (p + n > b.size()) return;
            if (b[at] == 8)
                for (size_t i = p; i + 9 <= p + n; i += 9)
                    frames.push_back(
                        {u32(i + 1), uint16_t(b[i + 5] | b[i + 6] << 8), uint16_t(b[i + 7] | b[i + 8] << 8)});
            if (b[at] == 6 && n >= 6) frame_bytes = u32(p + 2);
            if (b[at] == 9) {
                mask_data.assign(b.begin() + p, b.begin() + p + n);
                mask_at = p;
            }
            if (b[at] == 10)
                for (size_t i = p; i + 4 <= p + n; i += 4) mask_offsets.push_back(u32(i));
            at = p + n;
        }
        for (size_t k = 0; k < mask_offsets.size(); ++k) {
            const size_t from = mask_offsets[k] - mask_at;
            const size_t to = k + 1 < mask_offsets.size() ? mask_offsets[k + 1] - mask_at : mask_data.size();
            EXPECT_LE(to, mask_data.size());
            if (from < to && to <= mask_data.size())
                masks[uint16_t(k)] = Bytes(mask_data.begin() + from, mask_data.begin() + to);
        }
    }
};

// Fault-injection files beside the raw binary file (KVV86, BRM38): every frame
// record points into the file, one frame after the other; with the design's own
// sensitivity map the masks keep only bits of its regions; another design's
// map, or a damaged one, gives the file made without a map.
TEST(ConvertEndToEnd, FaultInjectionFiles)
{
    PGM_TEST::TempDir dir;
    auto fif = [&](const std::string& sof, const std::string& stem, const std::string& map) {
        // The run reads its settings afresh: the map is named in a settings file.
        std::unique_ptr<PGM_TEST::EnvOverride> ini;
        if (!map.empty())
            ini = std::make_unique<PGM_TEST::EnvOverride>(
                "BRENMOR_INI", dir.write("brenmor.ini", "user_defined_fif_smh_file = " + map + "\n"));
        // Settings an earlier run of this process kept in memory (a setup
        // file's options) must not hide the settings file named here.
        cfg_close_ini_file();
        const RUN r = convert({"-c", "-o", "create_fif_file=ON", sample(sof), dir.file(stem + ".rbf")});
        cfg_close_ini_file();
        EXPECT_EQ(r.code, 0) << dump(r);
        return bytes_of(dir.file(stem + ".fif"));
    };
    const Bytes plain = fif("kvv86.sof", "x", "");
    const Bytes rbf = bytes_of(dir.file("x.rbf"));
    const FIF_FRAMES frames(plain);
    ASSERT_GE(frames.frames.size(), 5u);
    ASSERT_GT(frames.frame_bytes, 0u);
    uint32_t stride = 0;
    for (size_t i = 0; i + 1 < frames.frames.size(); ++i) {
        const auto& f = frames.frames[i];
        if (f.address == 0) continue;  // an EDCRC frame without bitstream frame
        EXPECT_LE(f.address + frames.frame_bytes, rbf.size()) << i;
        const auto& g = frames.frames[i + 1];
        if (g.address == 0) continue;
        ASSERT_GT(g.bs, f.bs);
        const uint32_t step = (g.address - f.address) / (g.bs - f.bs);
        EXPECT_EQ((g.address - f.address) % (g.bs - f.bs), 0u);
        if (stride == 0) stride = step;
        EXPECT_EQ(step, stride) << "frame " << i;
        EXPECT_GE(stride, frames.frame_bytes);
    }

    // BRM38: each record points 4 bytes past its frame's frame word, the
    // word of its family's control data (0x00080000 for the first frame,
    // 0x0008001F for the others).
    const Bytes brm = fif("brm38.sof", "b", "");
    const Bytes brm_rbf = bytes_of(dir.file("b.rbf"));
    const FIF_FRAMES brm_frames(brm);
    ASSERT_GE(brm_frames.frames.size(), 2u);
    for (size_t i = 0; i < brm_frames.frames.size(); ++i) {
        const uint32_t at = brm_frames.frames[i].address;
        ASSERT_GE(at, 4u);
        ASSERT_LE(at + brm_frames.frame_bytes, brm_rbf.size());
        const uint32_t frame_word = uint32_t(brm_rbf[at - 4]) | uint32_t(brm_rbf[at - 3]) << 8 |
                                    uint32_t(brm_rbf[at - 2]) << 16 | uint32_t(brm_rbf[at - 1]) << 24;
        EXPECT_EQ(frame_word, i == 0 ? 0x00080000u : 0x0008001Fu) << "frame " << i;
    }

    // The design's own map (format 0x12 with its checksum).
    ASSERT_EQ(convert({"-c", sample("kvv86_asd.sof"), dir.file("a.smh")}).code, 0);
    const Bytes unmapped = fif("kvv86_asd.sof", "y0", "");
    const Bytes mapped = fif("kvv86_asd.sof", "y", dir.file("a.smh"));
    const FIF_FRAMES without(unmapped), with(mapped);
    ASSERT_EQ(with.frames.size(), without.frames.size());
    unsigned kept_frames = 0, dropped_frames = 0;
    for (size_t i = 0; i < with.frames.size(); ++i) {
        const auto& w = with.frames[i];
        EXPECT_EQ(w.address, without.frames[i].address);
        if (w.address == 0) continue;
        if (w.mask == 0xFFFF) {
            dropped_frames += without.frames[i].mask != 0xFFFF;
            continue;
        }
        ++kept_frames;
        // Every bit the map keeps is a sensitive bit without the map.
        ASSERT_NE(without.frames[i].mask, 0xFFFF);
        const Bytes& kept = with.masks.at(w.mask);
        const Bytes& all = without.masks.at(without.frames[i].mask);
        ASSERT_EQ(kept.size(), all.size());
        for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k] & ~all[k], 0) << i;
    }
    // The map's regions cover some sensitive frames and miss others.
    EXPECT_GT(kept_frames, 0u);
    EXPECT_GT(dropped_frames, 0u);

    // Another design's map, a damaged map, a missing map: as without one.
    const std::string text = PGM_TEST::read_file(dir.file("a.smh"));
    const std::string damaged = dir.write("d.smh", text.substr(0, text.size() / 2));
    for (const std::string& map : {dir.file("a.smh"), damaged, dir.file("none.smh")})
        EXPECT_EQ(fif("kvv86.sof", "z", map), plain) << map;
}

// Generator-flow designs of the fault-injection families, converted with
// fault locations and the shipped device database: the run succeeds, CRAM
// frame 1's bit 3 is flipped and the option frame's DISABLE_COL_BITS_UPDATED
// bit is 1 (0 with PGM_FI_UPDATE_COL_CRC_OB off).
TEST(ConvertEndToEnd, InjectedFaultsDisableTheColumnBitUpdates)
{
    PGM_TEST::TempDir dir;
    // The option frame: bytes 52 to 119 (behind PAD1 and DUMMY1, 16 words of
    // 32 bits and its CRC); logical option bit 194 is its bit 12 + 2 * 32.
    const size_t option_begin = 52, option_end = 120, field = 8 * option_begin + 12 + 2 * 32;
    const struct {
        const char* sof;
        size_t fault;  // file bit of CRAM frame 1's bit 3
    } rows[] = {{"brm38.sof", 8 * 190 + 3}, {"olv74es.sof", 8 * 164 + 3}};
    const auto bit = [](const Bytes& b, size_t k) { return k / 8 < b.size() && ((b[k / 8] >> (k % 8)) & 1) != 0; };
    const auto run = [&](const std::string& sof, const std::string& stem, const std::string& settings) {
        PGM_TEST::EnvOverride ini("BRENMOR_INI", dir.write(stem + ".ini", settings));
        cfg_close_ini_file();
        RUN r = convert({"-c", sample(sof), dir.file(stem + ".rbf")});
        cfg_close_ini_file();
        return r;
    };
    const std::string faults = "PGM_FBGEN_FAULT_INJECTION_LOCATIONS = @1@3@\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sof);
        const RUN plain = run(row.sof, "plain", "");
        ASSERT_EQ(plain.code, 0) << dump(plain);
        const RUN on = run(row.sof, "on", faults);
        ASSERT_EQ(on.code, 0) << dump(on);
        EXPECT_EQ(std::count(on.texts.begin(), on.texts.end(),
                             "Update DISABLE_COL_BITS_UPDATED option bit to value: 1 (Disabled)"),
                  1)
            << dump(on);
        EXPECT_EQ(std::count(on.texts.begin(), on.texts.end(),
                             "Inject fault at SOF frame 1, bit(s): 3\n\t\tBS frame 4, bit(s): 3\n\t\tEDCRC frame 1, "
                             "bit(s): 3"),
                  1)
            << dump(on);
        const RUN off = run(row.sof, "off", faults + "PGM_FI_UPDATE_COL_CRC_OB = off\n");
        ASSERT_EQ(off.code, 0) << dump(off);
        const Bytes p = bytes_of(dir.file("plain.rbf")), a = bytes_of(dir.file("on.rbf")),
                    b = bytes_of(dir.file("off.rbf"));
        ASSERT_EQ(a.size(), p.size());
        ASSERT_EQ(b.size(), p.size());
        EXPECT_FALSE(bit(p, field));
        EXPECT_TRUE(bit(a, field));
        EXPECT_FALSE(bit(b, field));
        // Behind the option frame only the fault differs from the plain file;
        // the setting changes nothing but the option frame.
        for (size_t k = 8 * option_end; k < 8 * p.size(); ++k) {
            EXPECT_EQ(bit(a, k), bit(p, k) != (k == row.fault)) << k;
            EXPECT_EQ(bit(b, k), bit(a, k)) << k;
        }
        for (size_t i = 0; i < option_begin; ++i) EXPECT_EQ(a[i], b[i]) << i;
    }
}

TEST(ConvertEndToEnd, SampleSramObjectFilesConvertAndReadBack)
{
    PGM_TEST::TempDir dir;
    // mrv14: a generator-flow family that takes the JTAG user code.
    for (const char* name : {"orb140", "tmb52", "mrv14"}) {
        SCOPED_TRACE(name);
        const std::string sof = sample(std::string(name) + ".sof");
        const std::string base = dir.file(name);
        for (const char* ext : {".rbf", ".hexout", ".ttf"}) {
            const RUN r = convert({"-c", sof, base + ext});
            ASSERT_EQ(r.code, 0) << ext << "\n" << dump(r);
        }
        const Bytes rbf = bytes_of(base + ".rbf");
        ASSERT_GT(rbf.size(), 0u);
        const std::string bin = base + ".bin";
        ASSERT_EQ(std::system(("objcopy -I ihex -O binary '" + base + ".hexout' '" + bin + "'").c_str()), 0);
        EXPECT_EQ(bytes_of(bin), rbf);
        EXPECT_EQ(ttf_bytes(base + ".ttf"), rbf);
    }

    struct POF_ROW {
        std::vector<std::string> args;
        const char* device;
    };
    const POF_ROW pofs[] = {
        {{"-c", "-d", "KRD2P20", sample("orb140.sof"), dir.file("orb140.pof")}, "KRD2P20"},
        {{"-c", "-d", "KRDQ64", "-m", "ASx1", sample("tmb52.sof"), dir.file("tmb52.pof")}, "KRDQ64"},
        {{"-c", "-d", "KRD2P20", sample("mrv14.sof"), dir.file("mrv14.pof")}, "KRD2P20"},
        {{"-c", "-d", "KRDQ64", sample("mrv14.sof"), dir.file("mrv14_q64.pof")}, "KRDQ64"},
        // The smallest serial flash takes active serial x1 like the others.
        {{"-c", "-d", "KRDQ16", "-m", "ASx1", sample("orb140.sof"), dir.file("orb140_q16.pof")}, "KRDQ16"},
        // DRESKAN PROMs with a 64-bit option register and a page layout.
        {{"-c", "-d", "KRDE64", sample("orb140.sof"), dir.file("orb140_e64.pof")}, "KRDE64"},
        {{"-c", "-d", "KRDE128", sample("orb140.sof"), dir.file("orb140_e128.pof")}, "KRDE128"},
    };
    for (const POF_ROW& row : pofs) {
        SCOPED_TRACE(row.args.back());
        const RUN r = convert(row.args);
        ASSERT_EQ(r.code, 0) << dump(r);
        PGM_TEST::MessageCapture capture;
        PGMIO_BITFIELD* image = nullptr;
        const DIZ_IVOICE* device = nullptr;
        ASSERT_TRUE(
            PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(row.args.back()), nullptr, &image, &device, FIO_PATH()));
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->get_name(), row.device);
    }
    // The serial flash's file as raw programming data: the flash image's
    // bytes as the file holds them, bit order kept (a conversion job's RPD is
    // little-endian unless its option file says otherwise).
    {
        const RUN r = convert({"-c", dir.file("tmb52.pof"), dir.file("tmb52.rpd")});
        ASSERT_EQ(r.code, 0) << dump(r);
        PGM_TEST::MessageCapture capture;
        PGMIO_BITFIELD* image = nullptr;
        const DIZ_IVOICE* device = nullptr;
        ASSERT_TRUE(
            PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(dir.file("tmb52.pof")), nullptr, &image, &device, FIO_PATH()));
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        const Bytes rpd = bytes_of(dir.file("tmb52.rpd"));
        ASSERT_EQ(rpd.size(), owned->get_byte_size());
        EXPECT_TRUE(std::equal(rpd.begin(), rpd.end(), owned->get_base_address()));
        EXPECT_NE(std::count(rpd.begin(), rpd.end(), std::uint8_t{0xFF}), std::ptrdiff_t(rpd.size()));
    }
    // Only the written files are left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

    const Bytes rbf = bytes_of(dir.file("tmb52.rbf"));
    for (const char* flash : {"KRDQ64", "QSPI128MB"}) {
        SCOPED_TRACE(flash);
        const std::string jic = dir.file(std::string(flash) + ".jic");
        const RUN r = convert({"-c", "-d", flash, "-m", "ASx1", "-s", "TMB52", sample("tmb52.sof"), jic});
        ASSERT_EQ(r.code, 0) << dump(r);
        PGM_TEST::MessageCapture capture;
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("TMB52"), "jic");
        PGMIO_BITFIELD* image = nullptr;
        ASSERT_TRUE(reader.read_pof(jic, &image, nullptr, nullptr, nullptr)) << capture.dump();
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        const PGMIO_SEC_BITFIELD* data = owned->get_sec_bitfield();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->get_device_name(), flash);
        ASSERT_GE(data->get_qword_bit_size() / 8, rbf.size());
        // The option frame (the first 40 bytes) differs in the configuration
        // device's ID check and its CRC; the configuration data is the same.
        EXPECT_EQ(data->get_base_address()[0], rbf[0]);
        for (size_t i = 40; i < rbf.size(); ++i) ASSERT_EQ(data->get_base_address()[i], rbf[i]) << i;
    }
}

// A generator family whose control data refuse the programmer's JTAG user
// code: the generator flow fails at the override with one error naming the
// design and the step (it ended in the bitstream count's internal error).
TEST(ConvertEndToEnd, GeneratorWithoutOptionBitsIsRefused)
{
    const std::string built = gen_get_device_db_fullpath();
    PGM_TEST::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(built))
        if (entry.path().filename() != "ctrl_family.json")
            std::filesystem::create_symlink(entry.path(), dir.file(entry.path().filename().string()));
    // MORVA's user-code field (option type 33 at logical bit 220) becomes another option.
    std::string data = PGM_TEST::read_file(built + "/ctrl_family.json");
    const size_t morva = data.find("\"name\": \"morva\"");
    ASSERT_NE(morva, std::string::npos);
    const std::string tail =
        std::regex_replace(data.substr(morva), std::regex(R"re("type": 33,(\s*)"bit_index": 220)re"),
                           "\"type\": 1,$1\"bit_index\": 220", std::regex_constants::format_first_only);
    ASSERT_NE(tail, data.substr(morva));
    dir.write("ctrl_family.json", data.substr(0, morva) + tail);
    RUN r;
    {
        PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
        r = convert({"-c", sample("mrv14.sof"), dir.file("m.rbf")});
    }
    EXPECT_EQ(r.code, 1) << dump(r);
    EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), 20398u), r.ids.end()) << dump(r);
    EXPECT_EQ(std::count(r.texts.begin(), r.texts.end(),
                         "Failed to create the bitstream of the file " + sample("mrv14.sof") +
                             ". The bitstream generator could not apply the programmer's option bits."),
              1);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("m.rbf"))));
}

// The early sample with the active-serial hold-time issue, placed by a
// setup file just below the 32 MiB boundary of a 64 MiB serial flash: no CRAM
// frame of the written file straddles the boundary, because the
// write-last-frame block is repeated with skip frames in front of it; with
// the workaround switched off the frames run across it.
TEST(ConvertEndToEnd, HoldTimeSampleStepsOverThe32MiBBoundary)
{
    PGM_TEST::TempDir dir;
    const Bytes frame_head = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0};  // CRAM frames: 32 bytes
    const Bytes marker = {0xEC, 0x64, 0, 0};
    const struct {
        uint32_t start;
        bool fix;
        size_t markers;  // write-last-frame blocks in the stream
        bool straddles;
    } cases[] = {
        {0x01FFFF00u, true, 2, false},
        {0x01FFFF00u, false, 1, true},
        {0x02000000u, true, 1, false},  // its next boundary is 64 MiB
    };
    for (const auto& c : cases) {
        char start[16];
        std::snprintf(start, sizeof start, "%08X", c.start);
        SCOPED_TRACE(std::string(start) + (c.fix ? " fix on" : " fix off"));
        const std::string pof = dir.file("olv74es.pof"), rpd = dir.file("olv74es.rpd");
        const std::string setup = dir.file("olv74es.cof");
        std::ofstream(setup) << "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n<cof>\n"
                                "<eprom_name>KRDQ512</eprom_name>\n<output_filename>" +
                                    pof +
                                    "</output_filename>\n<n_pages>1</n_pages>\n<width>1</width>\n<mode>7</mode>\n"
                                    "<sof_data><start_address>" +
                                    start +
                                    "</start_address><user_name>Page_0</user_name><page_flags>1</page_flags><bit0>"
                                    "<sof_filename>" +
                                    sample("olv74es.sof") +
                                    "</sof_filename></bit0></sof_data>\n<version>10</version>\n</cof>\n";
        RUN r;
        {
            // The run reads its settings afresh: the switch is in a settings file.
            PGM_TEST::EnvOverride ini("BRENMOR_INI",
                                      dir.write("brenmor.ini", std::string("PGM_BMD5ES_AS_HOLD_TIME_FIX = ") +
                                                                   (c.fix ? "on" : "off") + "\n"));
            cfg_close_ini_file();
            r = convert({"-c", setup});
            cfg_close_ini_file();
        }
        ASSERT_EQ(r.code, 0) << dump(r);
        r = convert({"-c", pof, rpd});
        ASSERT_EQ(r.code, 0) << dump(r);
        const Bytes flash = bytes_of(rpd);
        ASSERT_GE(flash.size(), size_t(c.start) + 4096);
        const Bytes stream(flash.begin() + c.start, flash.begin() + c.start + 4096);
        size_t frames = 0, markers = 0;
        bool straddles = false;
        for (auto at = stream.begin();
             (at = std::search(at, stream.end(), frame_head.begin(), frame_head.end())) != stream.end();
             ++at, ++frames) {
            const uint64_t address = c.start + uint64_t(at - stream.begin());
            straddles |= address / 0x2000000 != (address + 31) / 0x2000000;
        }
        for (auto at = stream.begin();
             (at = std::search(at, stream.end(), marker.begin(), marker.end())) != stream.end(); ++at)
            ++markers;
        EXPECT_EQ(frames, 32u);  // 4096 image bits in frames of 128
        EXPECT_EQ(markers, c.markers);
        EXPECT_EQ(straddles, c.straddles);
    }
}

// A device whose bitstream the assembler builds: the raw binary holds the
// sections the assembler makes for the design's one phase, firmware first.
TEST(ConvertEndToEnd, AssemblerFlowDeviceConvertsToRawBinary)
{
    PGM_TEST::TempDir dir;
    const std::string sof = PGM_TEST::PacketFileBuilder("SOF").text(2, "GLM196").terminator().write(dir.file("g.sof"));
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device("GLM196");
    ASSERT_NE(d, nullptr);
    auto expected = [&](const std::string& firmware) {  // the assembler asked directly
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> whole, periphery;
        std::vector<BITASM_MSG> m;
        void* reader = BITASM_MGR::get_sof_reader_ptr(sof, "", info, true, false, false, whole, periphery, m, nullptr);
        const std::vector<BITASM_DATA> sections = BITASM_MGR::create_bitstream(
            d->get_name(), d->get_pcf(), d->get_family_pcf(), sof, firmware, false, d->jtag_info()->idcode(0).idcode(),
            d->jtag_info()->idcode(0).mask(), "FULL", nullptr, reader, 0, m);
        BITASM_MGR::delete_sof_reader_ptr(reader);
        Bytes all;
        for (const BITASM_DATA& s : sections) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
        return all;
    };
    const Bytes plain = expected("");
    ASSERT_EQ(plain.size(), size_t(BITASM_CMF_SECTION_BYTES + 2 * BITASM_MAIN_SECTION_BYTES));

    const RUN r = convert({"-c", sof, dir.file("g.rbf")});
    ASSERT_EQ(r.code, 0) << dump(r);
    EXPECT_EQ(std::count(r.ids.begin(), r.ids.end(), 210009u), 0) << dump(r);
    EXPECT_EQ(bytes_of(dir.file("g.rbf")), plain);
    // It reads back as a raw binary file of the device.
    std::vector<BITASM_DATA> sections;
    BITASM_BITSTREAM_INFO info;
    EXPECT_EQ("", BITASM_MGR::analyze_bitstream(dir.file("g.rbf"), sections, info));
    EXPECT_EQ("GLM196", info.opn);
    EXPECT_EQ(3u, sections.size());
}

// The same device into a programming object file of a serial configuration
// device (a design for active serial x4): the firmware in each of the four
// boot-information blocks and the image behind them, as in the raw binary
// (the flash holds the bytes bit-reversed; the firmware's pointer block is
// rewritten).
TEST(ConvertEndToEnd, AssemblerFlowDeviceConvertsToProgrammingObjectFile)
{
    PGM_TEST::TempDir dir;
    const std::string sof =
        PGM_TEST::PacketFileBuilder("SOF").text(2, "GLM196").u32(52, 13).terminator().write(dir.file("g.sof"));
    RUN r = convert({"-c", sof, dir.file("g.rbf")});
    ASSERT_EQ(r.code, 0) << dump(r);
    const Bytes rbf = bytes_of(dir.file("g.rbf"));
    ASSERT_EQ(rbf.size(), size_t(BITASM_CMF_SECTION_BYTES + 2 * BITASM_MAIN_SECTION_BYTES));
    r = convert({"-c", "-d", "KRDQ32", "-m", "ASx4", sof, dir.file("g.pof")});
    ASSERT_EQ(r.code, 0) << dump(r);
    PGM_TEST::MessageCapture capture;
    PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("KRDQ32"), "pof");
    PGMIO_BITFIELD* image = nullptr;
    ASSERT_TRUE(reader.read_pof(dir.file("g.pof"), &image, nullptr, nullptr, nullptr)) << capture.dump();
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    auto flash = [&](size_t at) {
        uint8_t b = owned->get_base_address()[at], r8 = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r8 = uint8_t(r8 | (0x80 >> i));
        return r8;
    };
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < BITASM_CMF_MAIN_COUNT_OFFSET; ++i)
            ASSERT_EQ(flash(k * 0x10000 + i), rbf[i]) << k << " " << i;
    for (size_t i = BITASM_CMF_SECTION_BYTES; i < rbf.size(); ++i)
        ASSERT_EQ(flash(0x40000 + i - BITASM_CMF_SECTION_BYTES), rbf[i]) << i;
}

// Conversions whose writers the library does not have yet fail with the
// library's message and EBPGM_CAN_NOT_GENERATE, and write nothing.
TEST(ConvertEndToEnd, RefusedConversionsFailWithoutOutput)
{
    PGM_TEST::TempDir dir;
    const std::vector<std::vector<std::string>> rows = {
        {"-c", sample("krd1p24.pof"), dir.file("k.hexout")},
        {"-c", sample("orb140.pof"), dir.file("p.hexout")},
    };
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(args[args.size() - 1]);
        const RUN r = convert(args);
        EXPECT_EQ(r.code, 1) << dump(r);
        EXPECT_FALSE(r.ids.empty());
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(args.back())));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A CvP conversion that fails on one of its two files (a folder in its
// place) leaves none of its files: not the periphery file (with its map and
// raw programming data files) without its core file, nor the core side file
// of a STAPL or byte-code file that was not written.
TEST(ConvertEndToEnd, CvpFilesAreWrittenAsAPairOrNotAtAll)
{
    const std::vector<std::string> side_files = {
        "-d", "KRDQ64", "-o", "memory_map_file=on", "-o", "auto_create_rpd=on"};
    const struct {
        const char* output;
        const char* blocked;
        const char* pair;
        std::vector<std::string> options;
    } rows[] = {{"p.rbf", "p.core.rbf", "p.periph.rbf", {}},
                {"p.pof", "p.core.rbf", "p.periph.pof", side_files},
                {"p.jam", "p.jam", "p.core.rbf", {}},
                {"p.jbc", "p.jbc", "p.core.rbf", {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        PGM_TEST::TempDir dir;
        std::vector<std::string> args = {"-c", "--cvp"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {sample("pel18_pcie.sof"), dir.file(row.output)});
        std::filesystem::create_directory(dir.file(row.blocked));
        const RUN r = convert(args);
        EXPECT_EQ(r.code, 1) << dump(r);
        EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), 210006u), r.ids.end()) << dump(r);
        std::filesystem::remove(dir.file(row.blocked));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        const RUN ok = convert(args);
        EXPECT_EQ(ok.code, 0) << dump(ok);
        EXPECT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file(row.pair))));
        EXPECT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file(row.blocked))));
    }
}

// SVF and STAPL files of shipped samples are written, or refused with a
// message naming the device; none ends in an internal error and no
// temporary file stays behind. HLW118's family keeps its record tree (its
// SVF file once ended in an internal error); BRV36's record now gives its
// 16-bit data register (its STAPL file ended in one, its SVF file was
// refused).
TEST(ConvertEndToEnd, VectorFilesOfShippedSamplesAreWrittenOrRefusedByName)
{
    PGM_TEST::TempDir dir;
    const struct {
        const char* file;
        const char* output;
        int code;
        const char* device;  // named by a refusal
    } rows[] = {
        // HLW118's family keeps its record tree: both are written.
        {"hlw118_asd.sof", "hlw118.svf", 0, ""},
        {"hlw118_asd.sof", "hlw118.jbc", 0, ""},
        // MRD22's family is no class of the vector files: refused by name,
        // not a byte-code file holding only the IDCODE check.
        {"mrd22.sof", "mrd22.jbc", 1, "MRD22"},
        // FSK66's device manager takes its configuration over JTAG.
        {"fsk66.sof", "fsk66.jbc", 0, ""},
        {"brv36.pof", "brv36.svf", 0, ""},
        {"brv36.pof", "brv36.jam", 0, ""},
        {"krd1p24.pof", "krd1p24.svf", 1, "KRD1P24"},
        // TEV7AE48's record now gives its data register, where the user-code
        // bits of the ISC rows are counted from (an internal error before).
        {"tev7ae48.pof", "tev7ae48.isc", 0, ""},
        // The other compliant families' records (TEV3000A, TEV7000B) give
        // that register too: written, not refused as unsupported.
        {"tev3a36.pof", "tev3a36.isc", 0, ""},
        {"tev7b36.pof", "tev7b36.isc", 0, ""},
        {"tev7b72.pof", "tev7b72.isc", 0, ""},
    };
    std::set<std::string> written;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const RUN r = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", sample(row.file), dir.file(row.output)});
        EXPECT_EQ(r.code, row.code) << dump(r);
        if (row.code == 0) written.insert(row.output);
        if (row.code != 0) EXPECT_NE(dump(r).find(row.device), std::string::npos) << dump(r);
        // Only a STAPL text or byte-code file is announced as one (210117).
        const bool stapl = std::string(row.output).ends_with(".jam") || std::string(row.output).ends_with(".jbc");
        if (row.code == 0) EXPECT_EQ(std::count(r.ids.begin(), r.ids.end(), 210117u), stapl ? 1 : 0) << dump(r);
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.insert(entry.path().filename());
    EXPECT_EQ(left, written);
}

// A family-44 CPLD's SVF file takes the pin states of the I/O pin-state
// file beside its programming file (its clamp changes the vectors); a FIFO
// at that name is refused by name without being opened (it blocked the run).
TEST(ConvertEndToEnd, SvfOfAClampedCpldReadsThePinStateFileBesideIt)
{
    PGM_TEST::TempDir dir;
    const std::string pof = dir.file("tev7b36.pof");
    std::filesystem::copy_file(sample("tev7b36.pof"), pof);
    const auto svf = [&](const std::string& name) {
        return convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pof, dir.file(name)});
    };
    const RUN plain = svf("plain.svf");
    ASSERT_EQ(plain.code, 0) << dump(plain);
    const std::string ips = dir.file("tev7b36.ips");
    dir.write("tev7b36.ips", "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n"
                             "<ips version=\"2.0\" default_value=\"Z\">\n\t<device name=\"TEV7B36\"/>\n"
                             "\t<bsr_cell pin_name=\"IO1\" value=\"1\" locked=\"0\"/>\n</ips>\n");
    const RUN clamped = svf("clamped.svf");
    ASSERT_EQ(clamped.code, 0) << dump(clamped);
    EXPECT_NE(PGM_TEST::read_file(dir.file("plain.svf")), PGM_TEST::read_file(dir.file("clamped.svf")));

    std::filesystem::remove(ips);
    ASSERT_EQ(::mkfifo(ips.c_str(), 0600), 0);
    // A writer whose open returns only if the conversion opens the FIFO.
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        const int fd = ::open(ips.c_str(), O_WRONLY);
        if (fd < 0) return;
        opened = true;
        ::close(fd);
    });
    const RUN fifo = svf("fifo.svf");
    EXPECT_FALSE(opened.load());
    const int release = ::open(ips.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_EQ(fifo.code, 1) << dump(fifo);
    EXPECT_NE(dump(fifo).find("tev7b36.ips: it is a FIFO, not a regular file"), std::string::npos) << dump(fifo);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("fifo.svf")));
}

TEST(ConvertEndToEnd, DriverErrorTable)
{
    PGM_TEST::TempDir dir;
    struct ROW {
        std::vector<std::string> args;
        unsigned id;
        std::string text;
        // The command line is refused (exit code 2), not the run (1).
        bool command_line = false;
    };
    const std::string sof = sample("tmb52.sof");
    // A GLM196 design compiled for passive serial, kept outside the folder
    // that must stay empty.
    PGM_TEST::TempDir inputs;
    const std::string glm196 =
        PGM_TEST::PacketFileBuilder("SOF").text(2, "GLM196").terminator().write(inputs.file("g.sof"));
    // A chain description whose KVV86 entry asks for partial reconfiguration:
    // no vector file carries the PR step, so none is written without it.
    const std::string pr_rbf = inputs.write("a.rbf", std::string(64, '\xFF'));
    const std::string bad_option_file = inputs.write("bad.opt", "compression=maybe\n");
    const std::string pr_cdf = inputs.write(
        "pr.cdf", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                  "P ActionCode(Cfg) Device PartName(KVV86) Path(\"" + std::string(PGM_SAMPLE_DIR) +
                      "/\") File(\"kvv86_pr_base.sof\") MfrSpec(OpMask(1) PRPOFPath(\"" + pr_rbf +
                      "\") PRPOFOpMask(1));\nChainEnd;\n");
    const auto pr_refused = [&](const std::string& output) {
        return "Can't generate programming file " + FIO_PATH(dir.file(output)).fullpath() +
               " - chain description entry 1 (KVV86) asks for partial reconfiguration with " +
               FIO_PATH(pr_rbf).fullpath() + ", which JAM, JBC, ISC and SVF files cannot carry.";
    };
    const ROW rows[] = {
        {{"-c", "-n", "p", pr_cdf, dir.file("pr.jbc")}, 19444, pr_refused("pr.jbc")},
        {{"-c", pr_cdf, dir.file("pr.jam")}, 19444, pr_refused("pr.jam")},
        {{"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", pr_cdf, dir.file("pr.svf")}, 19444, pr_refused("pr.svf")},
        // JIC without a serial flash loader device.
        {{"-c", "-d", "KRDQ64", "-m", "ASx1", sof, dir.file("o.jic")},
         213027,
         "Command-line arguments missing sfl_device or -s option",
         true},
        // POF with one.
        {{"-c", "-d", "KRDQ64", "-m", "ASx1", "-s", "TMB52", sof, dir.file("o.pof")},
         213025,
         "Option file contains illegal option \"sfl_device or -s\". Refer to --help for legal programming options.",
         true},
        // A configuration device of the CFI family.
        {{"-c", "-d", "CFI_16MB", sof, dir.file("o.pof")}, 16217, "", true},
        // Configuration and loader devices that the library does not know or
        // that cannot serve the output.
        {{"-c", "-d", "NOPE", sof, dir.file("o.pof")},
         213035,
         "Configuration device NOPE is illegal -- specify a legal configuration device",
         true},
        {{"-c", "-d", "NOPE", "-s", "TMB52", sof, dir.file("o.jic")}, 20644, "", true},
        {{"-c", "-d", "KRDQ64", "-m", "ASx1", "-s", "NOPE", sof, dir.file("o.jic")},
         213048,
         "Device NOPE does not support Serial Flash Loader scheme",
         true},
        {{"-c", "-d", "KRD2P20", "-s", "TMB52", sof, dir.file("o.jic")}, 213049, "", true},
        // A fault-injection file with compression.
        {{"-c", "-o", "create_fif_file=on", "-o", "bitstream_compression=on", sof, dir.file("o.rbf")}, 17947, ""},
        {{"-c", "-o", "create_fif_file=on", sof, dir.file("o.ttf")}, 17947, ""},
        // A key programming file without a key.
        {{"-c", "-o", "create_ekp_file=on", sof, dir.file("o.rbf")},
         213027,
         "Command-line arguments missing --key or -k option",
         true},
        // A bad option string; the same option in an option file fails the run.
        {{"-c", "-o", "compression=maybe", sof, dir.file("o.rbf")}, 213101, "", true},
        {{"-c", "-o", "compression=maybe", sof, dir.file("o.hexout")}, 213101, "", true},
        {{"-c", "-o", "compression=maybe", sof, dir.file("o.jam")}, 213101, "", true},
        {{"-c", "-o", bad_option_file, sof, dir.file("o.rbf")}, 213025, ""},
        // A frequency above the chain's highest.
        {{"-c", "-n", "p", "-g", "3.3", "-q", "50MHz", sample("orb140.sof"), dir.file("o.svf")},
         210016,
         "TCK frequency of 50MHz is invalid.  Maximum TCK frequency for current JTAG chain is 10.0 MHz."},
        // Compression for devices whose data the compressor cannot take: the
        // records refuse it; a generator stream without a CRAM block to open
        // the compression window.
        {{"-c", "-o", "bitstream_compression=on", sample("orb140.sof"), dir.file("c.rbf")}, 210009, ""},
        {{"-c", "-o", "bitstream_compression=on", sample("mrd22.sof"), dir.file("c.rbf")}, 210009, ""},
        // An SRAM object file has no verify operation: a verify file would
        // configure the FPGA.
        {{"-c", "-n", "v", "-g", "3.3", "-q", "10MHz", sample("orb140.sof"), dir.file("v.svf")}, 210959, ""},
        // A design far larger than a cascade of older PROMs, and one whose
        // frame is longer than the whole PROM.
        {{"-c", "-d", "KRD1P24", sample("orb288.sof"), dir.file("k.pof")}, 210976, ""},
        {{"-c", "-m", "PS", "-d", "KRD1P24", glm196, dir.file("g.pof")}, 210021, ""},
        // A flash CPLD named for the SRAM object file of another device.
        {{"-c", "-d", "BRV36", sample("orb140.sof"), dir.file("b.pof")},
         213003,
         "Device BRV36 doesn't match device ORB140 from programming file"},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.args[row.args.size() - 1] + " " + std::to_string(row.id));
        const RUN r = convert(row.args);
        // An option found missing or wrong only when the run starts is the command line's.
        EXPECT_EQ(r.code, row.command_line ? 2 : 1) << dump(r);
        bool found = false;
        for (size_t i = 0; i < r.ids.size(); ++i)
            found = found || (r.ids[i] == row.id && (row.text.empty() || r.texts[i] == row.text));
        EXPECT_TRUE(found) << dump(r);
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(row.args.back())));
    }
    // No refused run leaves a temporary or partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // SVF of an SRAM FPGA at the chain's frequency is written.
    const RUN svf = convert({"-c", "-n", "p", "-g", "3.3", "-q", "10MHz", sample("orb140.sof"), dir.file("o.svf")});
    EXPECT_EQ(svf.code, 0) << dump(svf);
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("o.svf"))));
    // VST20's bitstream is built from its family's control data: the raw
    // binary file holds at least its 28,672-bit image.
    const RUN rbf = convert({"-c", sample("vst20.sof"), dir.file("v.rbf")});
    EXPECT_EQ(rbf.code, 0) << dump(rbf);
    EXPECT_GE(bytes_of(dir.file("v.rbf")).size(), 28672u / 8);
}

// Bitstream compression of the SRAM FPGAs whose records allow it: the raw
// binary file is written and is smaller than the uncompressed one (in the
// frame-bits-generator flow as well; the samples of VELDRIN10GX, HOLDWEN and
// MORVA hold data that do not compress, their files keep their size).
TEST(ConvertEndToEnd, CompressedRawBinaryOfEachCompressingFamily)
{
    PGM_TEST::TempDir dir;
    const struct {
        const char* device;
        bool compresses;
    } rows[] = {{"tmb52", true},   {"pel18", true},  {"vlp26", true},   {"vle34", true},
                {"vle34n", true},  {"fwd62", true},  {"brm38", true},   {"brm73", true},
                {"olv74es", true}, {"vlg47", false}, {"hlw118", false}, {"mrv14", false}};
    for (const auto& [device, compresses] : rows) {
        SCOPED_TRACE(device);
        const std::string sof = sample(std::string(device) + ".sof");
        const RUN plain = convert({"-c", sof, dir.file("plain.rbf")});
        ASSERT_EQ(plain.code, 0) << dump(plain);
        const RUN compressed = convert({"-c", "-o", "bitstream_compression=ON", sof, dir.file("compressed.rbf")});
        ASSERT_EQ(compressed.code, 0) << dump(compressed);
        const size_t plain_size = bytes_of(dir.file("plain.rbf")).size();
        EXPECT_EQ(bytes_of(dir.file("compressed.rbf")).size() < plain_size, compresses);
        EXPECT_LE(bytes_of(dir.file("compressed.rbf")).size(), plain_size);
    }
}

// -c with an SRAM object file output: the assembler embeds the bitstream
// into a copy of the input (after the bootloader, into that file) with the
// firmware source and the swizzle settings, and its reports are posted; an
// output it cannot write fails with the file named and leaves nothing.
TEST(ConvertEndToEnd, EmbeddingIntoSramObjectFiles)
{
    PGM_TEST::TempDir dir;
    const std::string sof = sample("tmb52.sof");
    const Bytes input = bytes_of(sof);
    struct ROW {
        std::vector<std::string> args;
        std::string source;  // "" = the input file
        std::string firmware;
        bool swizzle, unswizzle;
        uint32_t threads;
    };
    const std::string out = dir.file("out.sof");
    const std::string fw = dir.write("fw.zip", "PK");
    const std::string boot = dir.write("boot.hex", ":00000001FF\n");
    const ROW rows[] = {
        {{"-c", sof, out}, "", "", true, false, 0},
        {{"-c", "--fw_source", fw + "@0", sof, out}, "", fw, true, false, 0},
        {{"-c", "--bootloader", boot, sof, out}, out, "", true, false, 0},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.args[1]);
        std::remove(out.c_str());
        BITASM_MGR::clear_firmware_calls();
        const RUN r = convert(row.args);
        ASSERT_EQ(r.code, 0) << dump(r);
        EXPECT_EQ(bytes_of(out), input);
        EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), 19849u), r.ids.end()) << dump(r);
        const std::vector<BITASM_FIRMWARE_CALL> calls = BITASM_MGR::firmware_calls();
        ASSERT_FALSE(calls.empty());
        const BITASM_FIRMWARE_CALL& call = calls.back();
        EXPECT_EQ(call.name, "embedded_rbf_into_sof");
        EXPECT_EQ(call.paths[0], row.source.empty() ? sof : row.source);
        EXPECT_EQ(call.paths[1], out);
        EXPECT_EQ(call.paths[2], row.firmware);
        EXPECT_EQ(call.swizzle, row.swizzle);
        EXPECT_EQ(call.unswizzle, row.unswizzle);
        EXPECT_EQ(call.value, row.threads);
    }
    {
        PGM_TEST::SettingOverride swizzle("BITASM_SWIZZLE_DATA", "off");
        PGM_TEST::SettingOverride unswizzle("BITASM_UNSWIZZLE_DATA", "on");
        PGM_TEST::SettingOverride threads("BITASM_THREAD_COUNT", 4);
        BITASM_MGR::clear_firmware_calls();
        ASSERT_EQ(convert({"-c", sof, out}).code, 0);
        const std::vector<BITASM_FIRMWARE_CALL> calls = BITASM_MGR::firmware_calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_FALSE(calls.back().swizzle);
        EXPECT_TRUE(calls.back().unswizzle);
        EXPECT_EQ(calls.back().value, 4u);
    }

    // An output the assembler cannot write.
    const std::string refused = dir.file("missing/refused.sof");
    const RUN r = convert({"-c", sof, refused});
    EXPECT_EQ(r.code, 1) << dump(r);
    EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), 19730u), r.ids.end()) << dump(r);
    EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), 213026u), r.ids.end()) << dump(r);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(refused)));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(refused + ".tmp")));

    // A firmware source that cannot be read (missing, a folder) refuses the
    // run with the reason, and no output is left.
    std::filesystem::create_directory(dir.file("folder.zip"));
    const std::pair<std::string, std::string> unreadable[] = {
        {dir.file("none.zip"), "': No such file or directory"},
        {dir.file("folder.zip"), "' is a folder"},
    };
    for (const auto& [source, reason] : unreadable) {
        std::remove(out.c_str());
        const RUN bad = convert({"-c", "--fw_source", source, sof, out});
        EXPECT_EQ(bad.code, 1) << dump(bad);
        EXPECT_NE(dump(bad).find("19730 Can't open firmware source '" + source + reason), std::string::npos)
            << dump(bad);
        EXPECT_NE(std::find(bad.ids.begin(), bad.ids.end(), 213026u), bad.ids.end()) << dump(bad);
        EXPECT_FALSE(std::filesystem::exists(out)) << source;
    }
}

// -e: the key programming file of an SRAM object file, the compiled and
// compressed STAPL program that programs the key of the key file.
TEST(ConvertEndToEnd, KeyProgrammingFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::SettingOverride jam("PGM_GEN_JAM_EKP", "on");
    const std::string key1 = "0123456789ABCDEF0123456789ABCDEF";
    const std::string keys = dir.write("k.key", "# keys\nkeyone " + key1 + "\nkey2 FEDCBA9876543210FEDCBA9876543210\n");
    const std::string ekp = dir.file("o.ekp");
    const RUN r = convert({"-e", "-k", keys + ":keyone:key2", sample("tmb52.sof"), ekp});
    ASSERT_EQ(r.code, 0) << dump(r);
    ASSERT_EQ(r.ids, std::vector<unsigned>{210118}) << dump(r);
    EXPECT_EQ(r.texts[0], "Created EKP file " + ekp);

    const std::string stapl = PGM_TEST::read_file(ekp + ".jam");
    EXPECT_NE(stapl.find("NOTE \"DEVICE\" \"TMB52\";"), std::string::npos) << stapl;
    EXPECT_NE(stapl.find("NOTE \"KEY\" \"" + key1 + "\";"), std::string::npos) << stapl;
    std::string report;
    ASSERT_EQ(jbc2_compile((ekp + ".jam").c_str(), dir.file("check.jbc").c_str(), 0, 0, 0, &report), 0) << report;
    const std::string zipped = PGM_TEST::read_file(ekp);
    std::vector<uint8_t> in(zipped.begin(), zipped.end()), out;
    ASSERT_EQ(zlib_uncompress_vector(in, out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), PGM_TEST::read_file(dir.file("check.jbc")));
    struct stat st {};
    ASSERT_EQ(::stat(ekp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A family without key programming, and a key the file does not hold.
    const RUN other = convert({"-e", "-k", keys + ":keyone", sample("orb140.sof"), dir.file("p.ekp")});
    EXPECT_EQ(other.code, 1);
    EXPECT_NE(std::find(other.ids.begin(), other.ids.end(), 213053u), other.ids.end()) << dump(other);
    const RUN missing = convert({"-e", "-k", keys + ":other:key2", sample("tmb52.sof"), dir.file("q.ekp")});
    EXPECT_EQ(missing.code, 1) << dump(missing);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("p.ekp"))));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("q.ekp"))));

    // One line named for both keys gives both.
    const RUN same = convert({"-e", "-k", keys + ":keyone:keyone", sample("tmb52.sof"), dir.file("s.ekp")});
    EXPECT_EQ(same.code, 0) << dump(same);
    EXPECT_EQ(std::find(same.ids.begin(), same.ids.end(), 213051u), same.ids.end()) << dump(same);

    // Beside a conversion: the RBF and, next to it, the key programming file.
    const std::string rbf = dir.file("c.rbf");
    const RUN both = convert({"-c", "-k", keys + ":keyone:key2", "-o", "create_ekp_file=on", sample("tmb52.sof"), rbf});
    ASSERT_EQ(both.code, 0) << dump(both);
    EXPECT_GT(PGM_TEST::read_file(rbf).size(), 0u);
    ASSERT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("c.ekp")))) << dump(both);
    ASSERT_EQ(::stat(dir.file("c.ekp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// -e for the flash-based family: the key program is made from the device's
// programming object file, whose ICB words take the key (each 32-bit word
// 32 key bits in reversed order: words 0-3 on a 64-bit flash, 0-1 and 4-5
// on a 128-bit one, where words 2-3 stay as the file holds them).
TEST(ConvertEndToEnd, KeyProgrammingFileOfFlashBasedFpga)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::SettingOverride jam("PGM_GEN_JAM_EKP", "on");
    const std::string keys = dir.write("k.key", "key1 00112233445566778899AABBCCDDEEFF\n");
    auto reversed = [](std::uint32_t v) {
        std::uint32_t r = 0;
        for (unsigned b = 0; b < 32; ++b) r |= ((v >> b) & 1u) << (31 - b);
        return r;
    };
    // The key's 32-bit groups from bit 0 up, as the ICB words hold them.
    const std::uint32_t key_words[4] = {reversed(0xCCDDEEFFu), reversed(0x8899AABBu), reversed(0x44556677u),
                                        reversed(0x00112233u)};
    const struct {
        const char* sample;
        unsigned key_word_index[4];  // the ICB word of each 32-bit key group
        bool width_128;
    } rows[] = {
        {"kldc22", {0, 1, 4, 5}, true},
        {"kldf12", {0, 1, 2, 3}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sample);
        const std::string ekp = dir.file(std::string(row.sample) + ".ekp");
        const RUN r = convert({"-e", "-k", keys + ":key1", sample(std::string(row.sample) + ".pof"), ekp});
        ASSERT_EQ(r.code, 0) << dump(r);
        ASSERT_EQ(r.ids, std::vector<unsigned>{210118}) << dump(r);
        const std::string stapl = PGM_TEST::read_file(ekp + ".jam");
        const std::string note = "NOTE \"KDV_ICB_DATA\" \"";
        const size_t at = stapl.find(note);
        ASSERT_NE(at, std::string::npos) << stapl;
        const std::string icb = stapl.substr(at + note.size(), 256);
        ASSERT_EQ(icb.size(), 256u);
        auto icb_word = [&](unsigned w) { return std::uint32_t(std::stoul(icb.substr(8 * w, 8), nullptr, 16)); };
        for (unsigned g = 0; g < 4; ++g) EXPECT_EQ(icb_word(row.key_word_index[g]), key_words[g]) << g;
        if (row.width_128) {
            EXPECT_EQ(icb_word(2), 0xFFFFFFFFu);
            EXPECT_EQ(icb_word(3), 0xFFFFFFFFu);
        }
        EXPECT_NE(stapl.find("NOTE \"KDV_ICB_BACKUP_ADDRESS\""), std::string::npos) << stapl;
        EXPECT_NE(stapl.find("PROCEDURE PROGRAM_KEY"), std::string::npos) << stapl;
        std::string report;
        ASSERT_EQ(jbc2_compile((ekp + ".jam").c_str(), dir.file("check.jbc").c_str(), 0, 0, 0, &report), 0) << report;
    }
}

// Encrypted conversions of the in-process encryption families: the raw
// binary files (-c and -e) and the serial flash's programming object file
// are written, or refused by a rule (they ended in internal errors). OLV74,
// OLV38ES, OLV56ES, KVV86 and KVV86N weave bits of their option frame into
// the initialisation vector (their records lacked the option frame); their
// option frame marks the encryption (option 72, lane 0x20 of byte 6,
// cleared). OLV74ES and MRV14 take the generator flow: the option-bits block
// marks it (type 216; logical bit 50, frame bit 67 of OLV74ES's 32-bit
// block, bit 400 of MRV14's 8-bit block). OLV74ES has no option frame to
// weave and refuses active serial encryption (its hold-time workaround);
// MRV14's control data lacked a CRAM block, so there was nothing to
// encrypt. The data behind the clear part is not the clear data.
TEST(ConvertEndToEnd, EncryptedConversionsOfAnOptionFrameDevice)
{
    PGM_TEST::TempDir dir;
    const std::string keys = dir.write("k.key",
                                       "key1 0123456789abcdef0123456789ABCDEF0123456789abcdefFEDCBA9876543210\n"
                                       "key2 FEDCBA98765432100123456789abcdef0123456789ABCDEF0123456789abcdef\n");
    struct ROW {
        const char* name;
        const char* key_ids;  // MORVA takes two keys
        size_t clear_bytes;   // option frame, or the generator blocks before the CRAM
        size_t flag_byte;
        uint8_t flag_mask;  // set: not encrypted
        bool pof_refused;   // 18213: no encryption in active serial mode
    };
    const ROW rows[] = {
        {"olv74", ":key1", 148, 6, 0x20, false},            // KVV293's option records
        {"olv38es", ":key1", 148, 6, 0x20, false},          // OLV74's
        {"olv56es", ":key1", 148, 6, 0x20, false},          // OLV74's
        {"kvv86", ":key1", 156, 6, 0x20, false},            // KVV293's, 96-bit frames
        {"kvv86n", ":key1", 148, 6, 0x20, false},           // KVV293's
        {"olv74es", ":key1", 116, 52 + 8, 0x08, true},      // blocks 1, 2 and 33 of 32-bit words
        {"mrv14", ":key1:key2", 77, 13 + 50, 0x01, false},  // blocks 1, 2 and 33 of bytes
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sof = sample(std::string(row.name) + ".sof");
        const std::string key = keys + row.key_ids;
        const std::string out = dir.file(row.name);
        const RUN clear_run = convert({"-c", sof, out + "_clear.rbf"});
        ASSERT_EQ(clear_run.code, 0) << dump(clear_run);
        const Bytes clear = bytes_of(out + "_clear.rbf");
        ASSERT_GT(clear.size(), row.clear_bytes);
        EXPECT_NE(clear[row.flag_byte] & row.flag_mask, 0);

        const std::vector<std::string> runs[] = {
            {"-c", "-k", key, sof, out + "_c.rbf"},
            {"-e", "-k", key, sof, out + "_e.rbf"},
            {"-c", "-k", key, "-d", "KRDQ64", sof, out + "_c.pof"},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args.front() + " " + args.back());
            const RUN r = convert(args);
            if (args.back().ends_with(".pof")) {
                if (row.pof_refused) {
                    EXPECT_EQ(r.code, 1) << dump(r);
                    EXPECT_NE(std::find(r.ids.begin(), r.ids.end(), 18213u), r.ids.end()) << dump(r);
                    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(args.back())));
                    continue;
                }
                ASSERT_EQ(r.code, 0) << dump(r);
                PGM_TEST::MessageCapture capture;
                PGMIO_BITFIELD* image = nullptr;
                const DIZ_IVOICE* device = nullptr;
                ASSERT_TRUE(
                    PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(args.back()), nullptr, &image, &device, FIO_PATH()))
                    << capture.dump();
                std::unique_ptr<PGMIO_BITFIELD> owned(image);
                ASSERT_NE(device, nullptr);
                EXPECT_EQ(device->get_name(), "KRDQ64");
                continue;
            }
            ASSERT_EQ(r.code, 0) << dump(r);
            const Bytes encrypted = bytes_of(args.back());
            ASSERT_GE(encrypted.size(), clear.size());
            EXPECT_EQ(encrypted[0], clear[0]);
            EXPECT_EQ(encrypted[row.flag_byte] & row.flag_mask, 0);
            EXPECT_NE(Bytes(encrypted.begin() + row.clear_bytes, encrypted.begin() + clear.size()),
                      Bytes(clear.begin() + row.clear_bytes, clear.end()));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// HPS data (.bin with the header added, .fbin as it is) encrypted into
// .ebin through the stand-in encryption tool; the raw input names no device,
// so its read must not look for programming records (it stopped at
// "none.pcf").
TEST(ConvertEndToEnd, HpsDataEncryption)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::TempDir logs;
    const char* path = std::getenv("PATH");
    PGM_TEST::EnvOverride tool("PATH", std::string(PGM_TEST_SOURCE_DIR) +
                                           "/../../../pgmio/bitstream/tests/tools:" + (path != nullptr ? path : ""));
    PGM_TEST::EnvOverride log("BKCRYPT_STUB_LOG", logs.file("bkcrypt.log"));
    const std::string keys = dir.write("k.key", "k1 " + std::string(64, 'A') + "\n");
    const std::string data(4096, '\x5A');
    for (const char* ext : {"bin", "fbin"}) {
        SCOPED_TRACE(ext);
        const std::string in = dir.write(std::string("hps.") + ext, data);
        const std::string out = dir.file(std::string("hps_") + ext + ".ebin");
        const RUN r = convert({"-c", "-k", keys + ":k1", in, out});
        ASSERT_EQ(r.code, 0) << dump(r);
        const std::string written = PGM_TEST::read_file(out);
        ASSERT_EQ(written.rfind("ENC:", 0), 0u);
        if (std::string(ext) == "fbin")
            EXPECT_EQ(written, "ENC:" + data);
        else
            EXPECT_GT(written.size(), 4 + data.size());
    }
    // Without a key: refused, no output.
    const RUN none = convert({"-c", dir.write("x.bin", data), dir.file("x.ebin")});
    EXPECT_EQ(none.code, 2) << dump(none);  // the key option is missing: the command line's fault
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("x.ebin"))));
    EXPECT_EQ(std::find(none.ids.begin(), none.ids.end(), 210006u), none.ids.end()) << dump(none);

    // An output in a folder that does not exist: the output and the
    // system's reason are named before the HPS message.
    for (const char* ext : {"bin", "fbin"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file("absent/hps.ebin");
        const RUN r = convert({"-c", "-k", keys + ":k1", dir.file(std::string("hps.") + ext), out});
        EXPECT_EQ(r.code, 1) << dump(r);
        const auto io = std::find(r.ids.begin(), r.ids.end(), 210006u);
        ASSERT_NE(io, r.ids.end()) << dump(r);
        EXPECT_EQ(r.texts[io - r.ids.begin()], "Can't save or open file " + out + ": No such file or directory");
        EXPECT_NE(std::find(io, r.ids.end(), 17918u), r.ids.end()) << dump(r);
        EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
    }
}

// The processor system's I/O configuration file of the system-on-chip FPGA
// (BRM73, whose records give three IOCSR segments, the first of two register
// chains, over 1024 bits): written from a design's SRAM object file and
// listed back.
// A device without a processor system, and the periphery form the device
// does not have, are refused with the device named and leave no file.
TEST(ConvertEndToEnd, HpsIoConfigurationFile)
{
    PGM_TEST::TempDir dir;
    const std::string hiof = dir.file("brm73.hiof");
    const RUN r = convert({"-c", sample("brm73_hps.sof"), hiof});
    ASSERT_EQ(r.code, 0) << dump(r);

    PGMIO_BITFIELD* image = nullptr;
    {
        PGM_TEST::MessageCapture capture;
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("BRM73"), "sof");
        ASSERT_TRUE(reader.read_pof(sample("brm73_hps.sof"), &image, nullptr, nullptr, nullptr)) << capture.dump();
    }
    const std::unique_ptr<PGMIO_BITFIELD> owned(image);
    ASSERT_EQ(image->get_cff_bit_size(), 1024u);
    const uint8_t* iocsr = image->get_cff_base_address();

    const Bytes f = bytes_of(hiof);
    auto u16 = [&](size_t at) { return uint32_t(f.at(at)) | uint32_t(f.at(at + 1)) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    ASSERT_GT(f.size(), 16u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{'H', 'I', 'O', 'F', 0, 0}));
    EXPECT_EQ(u32(6), 1u);
    size_t at = 10;
    EXPECT_EQ(u16(at), 2u);
    EXPECT_EQ(u32(at + 2), 6u);
    EXPECT_EQ(std::string(f.begin() + long(at) + 6, f.begin() + long(at) + 12), std::string("BRM73\0", 6));
    at += 12;
    EXPECT_EQ(u16(at), 39u);
    EXPECT_EQ(u32(at + 2), 4u);
    EXPECT_EQ(u32(at + 6), 0x3061u);  // alignment 1, six fields, three segments
    at += 10;
    const struct {
        uint32_t index, bits, start, blocks;
    } segments[] = {{0, 384, 0, 2}, {2, 288, 384, 1}, {3, 352, 672, 1}};
    for (const auto& seg : segments) {
        SCOPED_TRACE(seg.index);
        const uint32_t bytes = seg.bits / 8;
        ASSERT_EQ(u16(at), 40u);
        ASSERT_EQ(u32(at + 2), bytes + 26);
        const uint32_t values[] = {seg.index, seg.bits, bytes, seg.start, seg.blocks};
        for (uint32_t k = 0; k < 5; ++k) {
            EXPECT_EQ(f.at(at + 6 + 5 * k), k);
            EXPECT_EQ(u32(at + 7 + 5 * k), values[k]);
        }
        EXPECT_EQ(f.at(at + 31), 5u);
        EXPECT_EQ(Bytes(f.begin() + long(at) + 32, f.begin() + long(at) + 32 + bytes),
                  Bytes(iocsr + seg.start / 8, iocsr + seg.start / 8 + bytes));
        at += 6 + bytes + 26;
    }
    ASSERT_EQ(f.size(), at + 6);
    EXPECT_EQ(u16(at), 8u);
    EXPECT_EQ(u16(at + 2), 0u);
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < at + 4; ++i) {
        crc ^= f[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    EXPECT_EQ(u16(at + 4), (~crc) & 0xFFFFu);

    const RUN listed = convert({"-i", hiof});
    ASSERT_EQ(listed.code, 0) << dump(listed);
    for (const char* line : {"Device: BRM73\n", "Total segment count: 3\n", "Segment size (bits): 384\n",
                             "Segment start index: 672\n", "Segment block: 2\n"})
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;

    // A design compiled for the device's name rather than an ordering code.
    const std::string named = dir.file("named.hiof");
    const RUN by_name = convert({"-c", sample("brm73.sof"), named});
    ASSERT_EQ(by_name.code, 0) << dump(by_name);
    EXPECT_EQ(bytes_of(named).size(), f.size());

    const struct {
        std::vector<std::string> args;
        std::string output;
    } refused[] = {
        {{"-c", sample("brm38.sof"), dir.file("brm38.hiof")}, dir.file("brm38.hiof")},
        {{"-c", "--hps", sample("brm73_hps.sof"), dir.file("brm73.rbf")}, dir.file("brm73.rbf")},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.output);
        const RUN no = convert(row.args);
        EXPECT_EQ(no.code, 1) << dump(no);
        EXPECT_NE(std::find(no.ids.begin(), no.ids.end(), 11219u), no.ids.end()) << dump(no);
        EXPECT_FALSE(std::filesystem::exists(row.output));
    }
    // A design of a device with a segment table but without IOCSR bits.
    const RUN empty = convert({"-c", sample("fwd62.sof"), dir.file("fwd62.hiof")});
    EXPECT_EQ(empty.code, 1) << dump(empty);
    EXPECT_NE(std::find(empty.ids.begin(), empty.ids.end(), 11714u), empty.ids.end()) << dump(empty);
    EXPECT_FALSE(std::filesystem::exists(dir.file("fwd62.hiof")));
}

// md5sum's digest of a file, or "" when md5sum does not run.
std::string md5sum_of(const std::string& path)
{
    std::string out;
    if (FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        if (pclose(pipe) != 0) return "";
    }
    return out.substr(0, out.find(' '));
}

TEST(ConvertEndToEnd, SignatureReportDigestsAreMd5sums)
{
    PGM_TEST::TempDir dir;
    const std::string source = sample("orb140.sof");
    const std::string output = dir.file("x.rbf");
    const RUN r = convert({"-c", "-o", "generate_signature=ON", source, output});
    ASSERT_EQ(r.code, 0) << dump(r);
    const std::string report = PGM_TEST::read_file(dir.file("x_sign.md5"));
    ASSERT_FALSE(report.empty());

    // "<path> : <digest>" of the output, then of the source, then the digest
    // of the two digest texts in that order.
    const std::string output_md5 = md5sum_of(output);
    const std::string source_md5 = md5sum_of(source);
    ASSERT_EQ(output_md5.size(), 32u) << "md5sum (coreutils) is needed";
    EXPECT_NE(report.find("\nOutput file : \n" + output + " : " + output_md5 + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nSource file(s): \n" + source + " : " + source_md5 + "\n"), std::string::npos) << report;
    const std::string both = dir.write("both.txt", output_md5 + source_md5);
    EXPECT_NE(report.find("\nCumulative digest: \n" + md5sum_of(both) + "\n"), std::string::npos) << report;

    // Without the option no report.
    ASSERT_EQ(convert({"-c", source, dir.file("y.rbf")}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y_sign.md5")));
}

}  // namespace

namespace {

// Hostile inputs are refused by name before anything is written: an option
// file that is a folder, a FIFO or a device (no hang, no silent success), an
// -o value (reported as such, not as an option file's line), an output that
// is the input under another name, an output that is a FIFO (directly or
// through a link: left a FIFO, never opened), an input that is a FIFO.
TEST(ConvertEndToEnd, HostileInputsAreRefusedByName)
{
    PGM_TEST::TempDir dir;
    const std::string sof = dir.file("design.sof");
    std::filesystem::copy_file(sample("orb140.sof"), sof);
    const std::string before = PGM_TEST::read_file(sof);
    const std::string fifo = dir.file("options.opt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifo_sof = dir.file("pipe.sof");
    ASSERT_EQ(::mkfifo(fifo_sof.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.opt"));
    std::filesystem::create_symlink(sof, dir.file("link.rbf"));
    std::filesystem::create_directory(dir.file("folder.opt"));
    const std::string fifo_rbf = dir.file("pipe.rbf");
    ASSERT_EQ(::mkfifo(fifo_rbf.c_str(), 0600), 0);
    const std::string fifo_link = dir.file("pipelink.rbf");
    std::filesystem::create_symlink(fifo_rbf, fifo_link);
    struct ROW {
        std::vector<std::string> args;
        unsigned id;
        std::string text;  // a part of the message
        int code = 1;      // the exit code
    };
    const ROW rows[] = {
        {{"-c", "-o", dir.file("folder.opt"), sof, dir.file("o.rbf")}, 213100, "is a folder, not a regular file"},
        {{"-c", "-o", fifo, sof, dir.file("o.rbf")}, 213100, "is a FIFO, not a regular file"},
        {{"-c", "-o", dir.file("zero.opt"), sof, dir.file("o.rbf")}, 213100, "is a device, not a regular file"},
        {{"-c", "-o", "x=1", sof, dir.file("o.rbf")}, 213101, "Option \"x=1\" given by -o is illegal", 2},
        {{"-c", sof, dir.file("link.rbf")}, 213102, "is the input file " + sof},
        {{"-c", sof, dir.file("./design.sof")}, 213102, "is the input file"},
        {{"-c", sof, fifo_rbf}, 210006, fifo_rbf + ": it is a FIFO, not a regular file"},
        {{"-c", sof, fifo_link}, 210006, fifo_link + ": it is a FIFO, not a regular file"},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.args[2]);
        const RUN r = convert(row.args);
        EXPECT_EQ(r.code, row.code) << dump(r);
        bool found = false;
        for (size_t i = 0; i < r.ids.size(); ++i)
            found = found || (r.ids[i] == row.id && r.texts[i].find(row.text) != std::string::npos);
        EXPECT_TRUE(found) << dump(r);
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("o.rbf"))));
    }
    EXPECT_EQ(PGM_TEST::read_file(sof), before);  // the design file is never written
    EXPECT_EQ(std::filesystem::symlink_status(fifo_rbf).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(std::filesystem::symlink_status(fifo_link).type(), std::filesystem::file_type::symlink);
    // A FIFO as the input is refused without blocking.
    const RUN piped = convert({"-c", fifo_sof, dir.file("o.rbf")});
    EXPECT_EQ(piped.code, 1) << dump(piped);
    EXPECT_FALSE(piped.ids.empty());
}

}  // namespace
