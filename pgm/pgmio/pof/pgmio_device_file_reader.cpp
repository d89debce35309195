// The programming-file input dispatcher, the header prechecks, the
// bitstream-assembler input path and in-memory programming files.
#include "pgmio_device_file_reader_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "core_settings.h"
#include "core_templates.h"
#include "core_zlib.h"
#include "pgm_generator_families.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbi_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

// Raw files are loaded as bare bytes with no header parse, so nothing in them names a device.
// read_raw_group looks this fixed name up in the device index, registers it on first need and
// reports it as the device name.
constexpr const char* RAW_DEVICE_NAME = "bitstream";
// A device-name packet longer than this names no device.
constexpr uint32_t MAX_DEVICE_NAME = 4096;

// The text comes back with its leading dot, so callers compare it with "." plus an extension,
// never with the bare extension.
std::string dotted(FIO_EXTENSION_TYPE type)
{
    return FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// Returns false and leaves *file_time alone when the status call fails. With a null file_time it
// only tells whether the status can be read.
bool file_time_of(const std::string& path, int64_t* file_time)
{
    FIO_STAT info;
    if (!FIO_FILE_SYSTEM::status(path, &info)) return false;
    if (file_time != nullptr) *file_time = static_cast<int64_t>(info.st_mtime);
    return true;
}

// ---------------------------------------------------------------------------
// Locating the file
// ---------------------------------------------------------------------------
bool try_path(const std::string& path)
{
    pgmio_debug_print(2, "Trying %s", path.c_str());
    // A directory that happens to bear the wanted name counts as not found, so locate goes on to
    // its next candidate.
    const bool found = FIO_FILE_SYSTEM::exists(path) && !FIO_FILE_SYSTEM::is_directory(path);
    pgmio_debug_print(2, found ? "passed" : "failed");
    return found;
}

// The path to read, or "" (after the message unless quiet) when the file
// cannot be found; with quiet the caller's path goes on.
std::string locate(const FIO_PATH& path, const FIO_PATH& referrer, bool quiet, bool short_message, FIO_PATH* new_path)
{
    // Collects the folders already tried. It is shown only in the long missing-file message, after
    // the last candidate has failed.
    std::string trace = path.filename() + " (";
    if (try_path(path.str())) return path.str();

    trace += "in " + path.full_directory();
    // A .cdf referrer changes two things: a file found beside it is announced and handed back
    // through new_path, and the missing-file message speaks of a Chain Description File.
    const bool cdf = !referrer.empty() && referrer.extension() == "cdf";
    // With pgmio_regtest on, or without a referrer, only the path as given is tried. Otherwise,
    // for /a/x.pof referred to by /b/c.cdf, the order is /a/x.pof, /b/x.pof and then x.pof in the
    // working directory; the first hit wins.
    if (!cfg_is_on("pgmio_regtest") && !referrer.empty()) {
        FIO_PATH beside(referrer);
        beside.filename(path.filename());
        if (try_path(beside.str())) {
            if (cdf) {
                if (new_path != nullptr) *new_path = beside;
                pgmio_post(pgmio_msg_use_new_path(path.filename(), path.full_directory(), beside.filename(),
                                                  referrer.full_directory()));
            }
            return beside.str();
        }
        trace += " & " + referrer.full_directory();
        const FIO_PATH here(path.filename());
        if (try_path(here.str())) return here.str();
    }
    trace += ")";
    // A quiet caller gets its own path back although nothing was found there. read_file therefore
    // goes on, and the failure comes from the group reader that tries to open the path.
    if (quiet) return path.str();
    if (short_message) {
        pgmio_post(pgmio_msg_partial_missing_file(path.str()));
    } else {
        pgmio_post(
            pgmio_msg_missing_file(trace, cdf ? "Chain Description File" : "Conversion Setup File", referrer.str()));
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------
bool device_has_no_pcf(const DIZ_IVOICE* device)
{
    return pgmio_lower(device->get_pcf()) == "none";
}

// A device without an info record counts as not served by the assembler. The device itself must
// not be null.
bool ba_flow(const DIZ_IVOICE* device)
{
    return device->get_info() != nullptr && device->get_info()->support_ba_flow;
}

// Carries the caller's destinations to the group readers. The pointers are borrowed: image and
// device are written without a null test and must be set, while the maps and masks may be null
// when the caller does not want them. The name is gathered here and reaches the caller only after
// a successful read.
struct OUTPUTS {
    PGMIO_BITFIELD** image = nullptr;
    const DIZ_IVOICE** device = nullptr;
    PGMIO_SENSITIVITY_MAP** sensitivity_map = nullptr;
    PGMIO_PR_MASK** pr_mask = nullptr;
    PGMIO_REGION_MASK** region_mask = nullptr;
    std::string name;
};

// Works in two stages. First the device is named and checked, from the assembler for writeback
// files and from the packet header for the rest. Then the file kind and the device together decide
// whether the bitstream assembler or PGMIO_POFIO reads the contents.
bool read_packet_group(const std::string& path, const PGMIO_INPUT_KIND& kind, int64_t* file_time, bool quiet,
                       const std::string& smsf_path, OUTPUTS& out)
{
    // Writeback files take their device name from the assembler instead of precheck_pof, and they
    // go to the assembler whatever the switch below decides.
    const bool writeback = kind.extension == "wbf" || kind.extension == "wbftxt";
    const DIZ_IVOICE* device = nullptr;
    if (writeback) {
        out.name = BITASM_MGR::read_asic_writeback_device(path);
        device = DIZ_IVOICE_INDEX::lookup_device(out.name);
        // An unknown device or one the assembler does not serve is the
        // file's fault, reported like any unsupported device.
        if (device == nullptr || !ba_flow(device)) {
            pgmio_post(pgmio_msg_unsupported_device(out.name));
            return false;
        }
    } else if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &device, &out.name, quiet, false)) {
        return false;
    }
    // precheck_pof already turns away a device whose pcf is "none", so this test matters for the
    // writeback branch, which has only checked the lookup and the assembler support.
    if (device_has_no_pcf(device)) {
        pgmio_post(pgmio_msg_unsupported_device(out.name));
        return false;
    }
    // The time is stored before the contents are read, so a later failure can leave it set.
    if (!file_time_of(path, file_time)) return false;
    if (!PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(pgmio_lower(device->get_pcf()))) {
        pgmio_post(pgmio_msg_unsupported_device(out.name));
        return false;
    }
    *out.device = device;

    // This default serves plain .pof files, which have no case in the switch below. Writeback
    // files keep it too, but they leave through the assembler before it is used.
    std::string reader_kind = "pof";
    bool use_assembler = writeback;
    PGMIO_SENSITIVITY_MAP** map = nullptr;
    PGMIO_PR_MASK** pr = nullptr;
    PGMIO_REGION_MASK** region = nullptr;
    // Each optional output is passed on only for the kinds that can fill it: the sensitivity map
    // for SOF, the PR mask for MSF and PMSF, the region mask for PSM. For other kinds the local
    // pointer stays null and the caller's variable is not touched.
    switch (kind.type) {
        case FIO_SOF_EXT:
            reader_kind = "sof";
            // On the assembler road the sensitivity map is not passed along, so a SOF of such a
            // device leaves the caller's map as it was.
            use_assembler = ba_flow(device);
            map = out.sensitivity_map;
            break;
        case FIO_MSF_EXT:
            reader_kind = "msf";
            pr = out.pr_mask;
            break;
        case FIO_PMSF_EXT:
            reader_kind = "pmsf";
            use_assembler = ba_flow(device);
            pr = out.pr_mask;
            break;
        case FIO_JIC_EXT:
            reader_kind = "jic";
            break;
        case FIO_PSM_EXT:
            reader_kind = "psm";
            region = out.region_mask;
            break;
        default:
            break;
    }
    // Of the kinds that get here only PMSF brings a PR mask pointer; for SOF and writeback files
    // pr is still null.
    if (use_assembler) return pgmio_read_sof_through_bitstream_assembler(path, out.image, smsf_path, pr);
    // Mended: a file of a kind the named device has no records for (a CPLD's
    // programming object file named .sof) ended in an internal error.
    if (!PGMIO_POFIO::has_records_for(device, reader_kind)) {
        pgmio_post(pgmio_msg_unsupported_device(out.name));
        return false;
    }
    PGMIO_POFIO pofio(device, reader_kind);
    return pofio.read_pof(path, out.image, map, pr, region);
}

// A key programming file is zlib-compressed byte code (or, when written
// uncompressed, byte code as it is): its inflated bytes go to a temporary
// byte-code file (mode 0600, removed again by the caller) named in *jbc.
// Empty *jbc: the file is read as it is. False: the file cannot be read.
// The largest key programming byte code (inflated): its key, its fuse and
// ICB data and the program that writes them, far below 16 MiB.
constexpr uint64_t MAX_KEY_PROGRAMMING_BYTES = uint64_t(16) << 20;

// There are three outcomes: true with a name in *jbc (read that file), true with *jbc empty (read
// the input itself), and false. *jbc may already be set when the result is false, because writing
// can fail after the file was created, so the caller has to remove it in that case too.
bool inflate_key_programming_file(const std::string& path, std::string* jbc)
{
    jbc->clear();
    FIO_STAT info{};
    // The size reported here sets the buffer length and the number of bytes read, so it must be
    // positive and belong to a regular file; a pipe or a folder has no such size.
    if (!FIO_FILE_SYSTEM::status(path, &info) || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    // The packed size is checked before a buffer of that size is allocated. The inflated size has
    // its own, smaller bound below.
    if (pgmio_refuse_oversized_file(path, uint64_t(info.st_size), "key programming")) return false;
    std::vector<uint8_t> packed(static_cast<size_t>(info.st_size)), inflated;
    FIO_BIN_IFILE in;
    if (!in.open(FIO_PATH(path)) || !in.read(packed.data(), packed.size())) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    // Mended: a small compressed file could inflate to the largest device
    // image (a 1 MB file took 545 MB); key programming byte code is bounded.
    if (zlib_uncompress_vector(packed, inflated, MAX_KEY_PROGRAMMING_BYTES) != 0 || inflated.empty())
        return true;  // not compressed: the byte-code loader checks it as it is
    const std::string temp = gen_create_temp_file_with_extension("", "JBC", ".jbc");
    if (temp.empty()) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    *jbc = temp;
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(inflated.data()), std::streamsize(inflated.size()));
    // Closing comes before the state test because buffered bytes may only reach the disk at the
    // close; a full disk then shows up in the stream state.
    o.close();
    if (!o) {
        pgmio_post(pgmio_msg_file_io_error(temp));
        return false;
    }
    return true;
}

// Removes the temporary byte-code file and its reserved name.
void remove_temporary_byte_code(const std::string& jbc)
{
    // An empty name means no temporary file was made, so callers may call this on each way out
    // without a test of their own.
    if (jbc.empty()) return;
    std::remove(jbc.c_str());
    // The same path without its extension is the reserved name: for /tmp/x.jbc both /tmp/x.jbc and
    // /tmp/x are removed.
    FIO_PATH reserved(jbc);
    reserved.extension("");
    std::remove(reserved.fullpath().c_str());
}

// Expands a gzip-compressed byte-code file into a temporary byte-code file
// (mode 0600) named in *jbc, a block at a time, bounded by the largest
// device image.
bool expand_compressed_byte_code(const std::string& path, std::string* jbc)
{
    // Cleared first, so a failure before the temporary file exists leaves the caller nothing to
    // remove. After that point *jbc stays set even on failure, and the caller must remove the
    // file.
    jbc->clear();
    BTL_ZIFSTREAM in(path);
    if (!in) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    const std::string temp = gen_create_temp_file_with_extension("", "JBC", ".jbc");
    if (temp.empty()) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    *jbc = temp;
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    std::uint64_t total = 0;
    char block[65536];
    // The last block is usually short: the read then ends the stream, but gcount still gives the
    // bytes received, and they are written before the loop stops. A failed write also ends the
    // loop and is reported after the close below.
    while (in && o) {
        in.read(block, sizeof block);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        total += std::uint64_t(got);
        // The running total includes the block in hand and is tested before that block is written,
        // so the temporary file stays within the limit however far the input would expand.
        if (pgmio_refuse_oversized_file(path, total, "byte-code")) return false;
        o.write(block, got);
    }
    // A stream that delivered nothing is reported as damaged or empty, so an empty byte-code file
    // is not passed to the loader.
    if (in.bad() || total == 0) {
        pgmio_post(pgmio_msg_fail_to_parse_file("byte-code", path, "The compressed file is damaged or empty."));
        return false;
    }
    o.close();
    if (!o) {
        pgmio_post(pgmio_msg_file_io_error(temp));
        return false;
    }
    return true;
}

// Brings each input down to plain byte code and then calls itself on the result. The inner call
// gets an adjusted kind, with type JBC or the compressed flag cleared, so it falls through to the
// loader at the end and the recursion stops after one step. The temporary file is removed on both
// success and failure. The argument shown carries the user's path, so that a message about a
// damaged file does not name the temporary one.
bool read_byte_code_group(const std::string& path, const PGMIO_INPUT_KIND& kind, int64_t* file_time, OUTPUTS& out,
                          const std::string& shown = std::string())
{
    if (kind.type == FIO_EKP_EXT && !kind.compressed_name) {
        std::string jbc;
        if (!inflate_key_programming_file(path, &jbc)) {
            remove_temporary_byte_code(jbc);
            return false;
        }
        // Nothing was inflated, so the input is read directly as JBC. Here path is still the
        // user's file, which is why the time pointer is passed on and shown is not needed.
        if (jbc.empty()) {
            PGMIO_INPUT_KIND as_is = kind;
            as_is.type = FIO_JBC_EXT;
            return read_byte_code_group(path, as_is, file_time, out);
        }
        PGMIO_INPUT_KIND inner = kind;
        inner.type = FIO_JBC_EXT;
        // The inner call gets no time pointer, since the temporary file's time would only say when
        // it was written. The time of the key programming file is taken afterwards.
        const bool ok = read_byte_code_group(jbc, inner, nullptr, out, path);
        remove_temporary_byte_code(jbc);
        FIO_STAT info{};
        if (ok && file_time != nullptr && FIO_FILE_SYSTEM::status(path, &info))
            *file_time = static_cast<int64_t>(info.st_mtime);
        return ok;
    }
    if (kind.type == FIO_JAM_EXT && !kind.compressed_name) {
        // STAPL text is compiled into a temporary byte-code file and read as such.
        std::string jbc;
        int64_t source_time = 0;
        std::string reason;
        if (!PGMIO_JAM::convert_jam_to_jbc(FIO_PATH(path), jbc, source_time, &reason)) {
            remove_temporary_byte_code(jbc);
            // Mended: a file the compiler refused was dropped without a word;
            // the compiler's finding names the line and the cause.
            pgmio_post(pgmio_msg_fail_to_parse_file(
                "STAPL", path,
                "The file does not compile into byte code" + (reason.empty() ? std::string() : ": " + reason) + "."));
            return false;
        }
        PGMIO_INPUT_KIND inner = kind;
        inner.type = FIO_JBC_EXT;
        const bool ok = read_byte_code_group(jbc, inner, nullptr, out, path);
        remove_temporary_byte_code(jbc);
        // The time comes from the conversion, not from the temporary byte-code file, and is stored
        // only after a successful read.
        if (ok && file_time != nullptr) *file_time = source_time;
        return ok;
    }
    if (kind.compressed_name) {
        // Compressed byte code is expanded into a temporary byte-code file.
        std::string jbc;
        // The type is tested first, so x.jam.gz or x.ekp.gz is refused without being expanded. jbc
        // is then still empty and the removal below does nothing.
        if (kind.type != FIO_JBC_EXT || !expand_compressed_byte_code(path, &jbc)) {
            if (kind.type != FIO_JBC_EXT)
                pgmio_post(pgmio_msg_fail_to_parse_file("byte-code", path,
                                                        "Only byte-code files are read in compressed form."));
            remove_temporary_byte_code(jbc);
            return false;
        }
        PGMIO_INPUT_KIND inner = kind;
        inner.compressed_name = false;
        const bool ok = read_byte_code_group(jbc, inner, nullptr, out, path);
        remove_temporary_byte_code(jbc);
        if (ok) file_time_of(path, file_time);
        return ok;
    }
    PGMIO_JBI_DATA data;
    PGMIO_BITFIELD* loaded = nullptr;
    if (!data.load_jam_file(path, file_time, &loaded)) {
        // The loader reports a file it cannot read; a file it read but
        // refused (bad header or CRC) is reported here, so no refusal is silent.
        FIO_STAT info{};
        if (FIO_FILE_SYSTEM::status(path, &info) && info.st_size > 0 &&
            uint64_t(info.st_size) <= PGMIO_MAX_DEVICE_IMAGE_BYTES)
            pgmio_post(pgmio_msg_fail_to_parse_file("byte-code", shown.empty() ? path : shown,
                                                    "The file is damaged or not a byte-code file."));
        return false;
    }
    // Holds the image until the end, so it is freed if anything in between throws.
    std::unique_ptr<PGMIO_BITFIELD> image(loaded);
    std::string name;
    // A file whose header names no device is still a success: the image is delivered with an empty
    // name and *out.device unchanged. read_file does not clear the device either, so callers set
    // it to null beforehand, as read_rbf_file does.
    if (data.precheck_jam_file(&name)) {
        // A device the index does not know leaves the device to the caller.
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        if (device != nullptr) *out.device = device;
        out.name = name;
    }
    *out.image = image.release();
    return true;
}

// Takes the file byte for byte as the image, with no header and no check of the contents. The
// caller's image and device are written only at the end, so a failed read leaves both as they
// were.
bool read_raw_group(const std::string& path, int64_t* file_time, bool reverse_bits, OUTPUTS& out)
{
    FIO_STAT info;
    if (!FIO_FILE_SYSTEM::status(path, &info)) return false;
    if (file_time != nullptr) *file_time = static_cast<int64_t>(info.st_mtime);
    FIO_BIN_IFILE in;
    if (!in.open(FIO_PATH(path))) {
        pgmio_post(pgmio_msg_file_io_error(FIO_PATH(path).str()));
        return false;
    }
    const uint64_t n = static_cast<uint64_t>(info.st_size);
    // Refused by its size before anything is allocated for it.
    if (pgmio_refuse_oversized_file(path, n, "raw binary")) return false;
    // The length is given in bits: a file of 3 bytes makes an image of 24 bits.
    auto rbf_bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer", n * 8, false);
    PGMIO_CHECK(PGMIO_POF_SOURCE, rbf_bitfield != nullptr);
    // An empty file skips the read and still succeeds, with an image of zero bits.
    if (n > 0 && !in.read(rbf_bitfield->get_base_address(), static_cast<size_t>(n))) {
        pgmio_post(pgmio_msg_file_io_error(FIO_PATH(path).str()));
        return false;
    }
    // Works in place on each byte, so the order of the bytes stays the same and only the bits
    // within them change.
    if (reverse_bits) {
        uint8_t* data = rbf_bitfield->get_base_address();
        for (uint64_t i = 0; i < n; ++i) data[i] = pgmio_reverse_bits(data[i]);
    }
    const DIZ_IVOICE* rbf_device = DIZ_IVOICE_INDEX::lookup_device(RAW_DEVICE_NAME);
    // The first raw file registers the device and later ones find it in the index. The JTAG record
    // is released only when the index accepts it, since the index then owns it; if it is refused,
    // the unique_ptr frees it. The second lookup is needed to obtain the device just added.
    if (rbf_device == nullptr) {
        auto jtag = std::make_unique<PGM_JTAG_INFO>(2u, true, 0u, 0u, 0u);
        if (DIZ_IVOICE_INDEX::add_user_device(RAW_DEVICE_NAME, jtag.get())) jtag.release();
        rbf_device = DIZ_IVOICE_INDEX::lookup_device(RAW_DEVICE_NAME);
    }
    PGMIO_CHECK(PGMIO_POF_SOURCE, rbf_device != NULL);
    *out.device = rbf_device;
    out.name = RAW_DEVICE_NAME;
    *out.image = rbf_bitfield.release();
    return true;
}

}  // namespace

// True means refused, with the message already posted, so callers just return false. A size equal
// to the limit passes. The kind argument is only the wording used in the message.
bool pgmio_refuse_oversized_file(const std::string& path, uint64_t size, const char* kind)
{
    if (size <= PGMIO_MAX_DEVICE_IMAGE_BYTES) return false;
    pgmio_post(pgmio_msg_fail_to_parse_file(kind, path,
                                            "The file holds " + std::to_string(size) +
                                                " bytes, more than any device takes (at most " +
                                                std::to_string(PGMIO_MAX_DEVICE_IMAGE_BYTES) + " bytes)."));
    return true;
}

// ---------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------
PGMIO_INPUT_KIND pgmio_classify_input(const FIO_PATH& path)
{
    // Judges by the name alone; the file is not opened. "A.JBC.gz" gives extension "jbc", type
    // JBC, the byte-code group and the compressed flag.
    PGMIO_INPUT_KIND kind;
    kind.extension = pgmio_lower(path.extension());
    // One .gz is taken off and the extension beneath it decides. A bare "a.gz" leaves no
    // extension, so the type and group keep their defaults.
    if (kind.extension == "gz") {
        kind.compressed_name = true;
        FIO_PATH inner(path);
        inner.extension("");
        kind.extension = pgmio_lower(inner.extension());
    }
    if (kind.extension.empty()) return kind;
    kind.type = FIO_EXTENSION_TYPE_INFO::get_extension_type("." + kind.extension);
    switch (kind.type) {
        case FIO_SOF_EXT:
        case FIO_POF_EXT:
        case FIO_MSF_EXT:
        case FIO_PMSF_EXT:
        case FIO_JIC_EXT:
        case FIO_PSM_EXT:
        case FIO_WBF_EXT:
        case FIO_WBFTXT_EXT:
            kind.group = PGMIO_INPUT_PACKET;
            break;
        case FIO_JAM_EXT:
        case FIO_JBC_EXT:
        case FIO_EKP_EXT:
            kind.group = PGMIO_INPUT_BYTE_CODE;
            break;
        case FIO_RBF_EXT:
        case FIO_BIN_EXT:
        case FIO_FBIN_EXT:
            kind.group = PGMIO_INPUT_RAW;
            break;
        default:
            break;
    }
    return kind;
}

// ---------------------------------------------------------------------------
// PGMIO_DEVICE_FILE_READER
// ---------------------------------------------------------------------------
bool PGMIO_DEVICE_FILE_READER::read_file(const FIO_PATH& path, int64_t* file_time, PGMIO_BITFIELD** image,
                                         const DIZ_IVOICE** device, const FIO_PATH& referrer, std::string* device_name,
                                         PGMIO_SENSITIVITY_MAP** sensitivity_map, bool quiet, PGMIO_PR_MASK** pr_mask,
                                         bool short_missing_message, PGMIO_REGION_MASK** region_mask,
                                         FIO_PATH* new_path, bool reverse_bits, const std::string& smsf_path)
{
    // Cleared before anything can fail, so a file that is not found gives a time of 0 and not
    // whatever the caller had there.
    if (file_time != nullptr) *file_time = 0;
    PGMIO_CHECK(PGMIO_POF_SOURCE, image != NULL);
    PGMIO_CHECK(PGMIO_POF_SOURCE, device != NULL);
    const std::string found = locate(path, referrer, quiet, short_missing_message, new_path);
    if (found.empty()) return false;

    OUTPUTS out;
    out.image = image;
    out.device = device;
    out.sensitivity_map = sensitivity_map;
    out.pr_mask = pr_mask;
    out.region_mask = region_mask;
    const PGMIO_INPUT_KIND kind = pgmio_classify_input(FIO_PATH(found));
    bool ok = false;
    // The options do not reach each group: quiet and smsf_path go to the packet reader only, and
    // reverse_bits to the raw reader only. A new extension needs its case in pgmio_classify_input
    // to get past the default branch here.
    switch (kind.group) {
        case PGMIO_INPUT_PACKET:
            ok = read_packet_group(found, kind, file_time, quiet, smsf_path, out);
            break;
        case PGMIO_INPUT_BYTE_CODE:
            ok = read_byte_code_group(found, kind, file_time, out);
            break;
        case PGMIO_INPUT_RAW:
            ok = read_raw_group(found, file_time, reverse_bits, out);
            break;
        default:
            pgmio_post(pgmio_msg_unsupported_file_extension(FIO_PATH(found).str()));
            return false;
    }
    // Set on success only. It can be an empty string, for byte code whose header names no device.
    if (ok && device_name != nullptr) *device_name = out.name;
    return ok;
}

// Goes through the common dispatcher, so the extension still chooses the reader: a path ending in
// .sof would be read as a packet file and reverse_bits would have no effect. The empty referrer
// limits the search to the path itself, and the device found is dropped.
bool PGMIO_DEVICE_FILE_READER::read_rbf_file(const FIO_PATH& path, bool reverse_bits, PGMIO_BITFIELD** bitfield)
{
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitfield);
    const DIZ_IVOICE* device = nullptr;
    int64_t file_time = 0;
    return read_file(path, &file_time, bitfield, &device, FIO_PATH(), nullptr, nullptr, false, nullptr, false, nullptr,
                     nullptr, reverse_bits);
}

// Differs from a direct read_file call by the step after it: the image also passes through
// pgmio_mask_meab_ram_columns, which needs the device that the dispatcher found.
bool PGMIO_ASSEMBLER_SCRIBE::read_pof(const FIO_PATH& path, PGMIO_BITFIELD** image,
                                      PGMIO_SENSITIVITY_MAP** sensitivity_map, PGMIO_PR_MASK** pr_mask,
                                      PGMIO_REGION_MASK** region_mask, std::string* device_name)
{
    const DIZ_IVOICE* device = nullptr;
    int64_t file_time = 0;
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, &file_time, image, &device, FIO_PATH(), device_name, sensitivity_map,
                                             false, pr_mask, false, region_mask)) {
        return false;
    }
    pgmio_mask_meab_ram_columns(device, *image);
    return true;
}

// ---------------------------------------------------------------------------
// Prechecks
// ---------------------------------------------------------------------------
bool PGMIO_POFIO_UTIL_EXPORT::precheck_pof(const FIO_PATH& path, const DIZ_IVOICE** device, std::string* device_name,
                                           bool quiet, bool require_conversion_support)
{
    const std::string full_path = path.fullpath();
    // This is the stream class that also expands gzip byte code above, so a packet file ending in
    // .gz can be prechecked without a temporary file.
    BTL_ZIFSTREAM zin;
    if (!zin.open(full_path, BTL_IOS_IN | BTL_IOS_BINARY)) {
        // Mended: why the file cannot be read (a folder, a FIFO) was dropped.
        if (!quiet) pgmio_post(pgmio_msg_file_io_error(fio_input_error_text(full_path)));
        return false;
    }
    FIO_BIN_IFILE in(zin);
    // Zero-filled, and measured with strnlen below, because a kind that fills the whole field has
    // no terminating zero.
    char kind_bytes[PGMIO_PACKET_KIND_TEXT_SIZE] = {};
    uint16_t version = 0;
    // The two reads are not tested one by one; a short file shows in the in.good() test before the
    // kind is compared.
    in.read(kind_bytes, sizeof kind_bytes);
    in.read_u16(version);
    const std::string kind(kind_bytes, strnlen(kind_bytes, sizeof kind_bytes));
    // The kind named in the invalid-file message. It stays "SOF" for a file too short to have a
    // header, for an unknown kind and for "SOF_1".
    std::string shown = "SOF";
    bool accepted = false;
    if (in.good()) {
        // A POF must carry version 1 and the other kinds version 0, the same rule
        // get_pof_image_type applies to images in memory.
        if (kind == "POF") {
            accepted = version == 1;
            shown = kind;
        } else if (kind == "MSF" || kind == "PMSF" || kind == "JIC" || kind == "PSM") {
            accepted = version == 0;
            shown = kind;
        } else if (kind == "SOF" || kind == "SOF_1") {
            accepted = version == 0;
        }
    }
    std::string name;
    bool have_name = false;
    uint32_t count = 0;
    if (accepted && in.read_u32(count)) {
        // Walks the packets only up to the first device name; nothing after it is looked at. The
        // count comes from the file, so the loop also ends as soon as the stream fails.
        for (uint32_t i = 0; i < count && in.good(); ++i) {
            uint16_t tag = 0;
            uint32_t length = 0;
            if (!in.read_u16(tag) || !in.read_u32(length)) break;
            if (tag == PGMIO_PTAG_DEVICE_NAME) {
                // A name packet of 0 bytes, or longer than any device name,
                // names nothing.
                if (length == 0 || length > MAX_DEVICE_NAME) break;
                // The length counts a closing byte that is not read. With length 6 and the bytes
                // "ABCDE" plus a zero, five characters are read and the name is "ABCDE". A length
                // of 1 gives an empty name, which still counts as found and goes on to the device
                // lookup.
                std::string text(length - 1, '\0');
                if (length > 1 && !in.read(text.data(), text.size())) break;
                // A zero byte inside the text ends the name early, so padding does not become part
                // of it.
                name = text.substr(0, text.find('\0'));
                have_name = true;
                break;
            }
            char chunk[256];
            // Other packets are skipped by reading them through a small buffer, so a huge length
            // in the file costs no memory. A packet of 600 bytes takes steps of 256, 256 and 88.
            while (length > 0 && in.good()) {
                const uint32_t step = std::min<uint32_t>(length, sizeof chunk);
                in.read(chunk, step);
                length -= step;
            }
        }
    }
    zin.close();
    if (!accepted || !have_name) {
        if (!quiet) pgmio_post(pgmio_msg_invalid_file(full_path, shown));
        return false;
    }
    // Given out before the lookup, so a caller learns the name even when the device is then
    // refused.
    if (device_name != nullptr) *device_name = name;
    const DIZ_IVOICE* found = DIZ_IVOICE_INDEX::lookup_device(name);
    // From here on refusals are posted even when quiet is set; quiet covers only a file that
    // cannot be opened or has no valid header. These refusals also set *device to null, while the
    // earlier ones leave it alone.
    if (found == nullptr || pgmio_lower(found->get_pcf()) == "none") {
        if (device != nullptr) *device = nullptr;
        pgmio_post(pgmio_msg_unsupported_device(name));
        return false;
    }
    // Asked for only by callers that mean to convert the file; read_packet_group passes false, so
    // reading does not depend on support_cpf.
    if (require_conversion_support && (found->get_info() == nullptr || !found->get_info()->support_cpf)) {
        if (device != nullptr) *device = nullptr;
        // Sending the user to the generator is a dead end when the generator
        // refuses the family too: say plainly that the device is not supported.
        const long long family = static_cast<long long>(found->get_family_type());
        if (pgm_generator_takes_family(family) || pgm_generator_takes_configuration_family(family))
            pgmio_post(pgmio_msg_msg_cpf_does_not_support_device(name));
        else
            pgmio_post(pgmio_msg_unsupported_device(name));
        return false;
    }
    if (device != nullptr) *device = found;
    return true;
}

// The name comes from the assembler's look at the file, not from packets. *device is written only
// on success, unlike in precheck_pof, which sets it to null for an unsupported device.
bool PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(const FIO_PATH& path, const DIZ_IVOICE** device, std::string* device_name,
                                           uint32_t flag)
{
    BITASM_RBF_INFO info;
    BITASM_MGR::get_rbf_info(path.fullpath(), flag, info);
    if (device_name != nullptr) *device_name = info.device_name;
    // No name found means false without a message, so telling the user is left to the caller. A
    // name that is found but not supported is reported below.
    if (info.device_name.empty()) return false;
    const DIZ_IVOICE* found = DIZ_IVOICE_INDEX::lookup_device(info.device_name);
    // The device must be known and its info record must have use_sdm set; a device without an info
    // record is refused.
    if (found == nullptr || found->get_info() == nullptr || !found->get_info()->use_sdm) {
        pgmio_post(pgmio_msg_unsupported_device(info.device_name));
        return false;
    }
    if (device != nullptr) *device = found;
    return true;
}

// ---------------------------------------------------------------------------
// The bitstream-assembler input path
// ---------------------------------------------------------------------------
bool pgmio_read_sof_through_bitstream_assembler(const FIO_PATH& path, PGMIO_BITFIELD** bitfield,
                                                const std::string& smsf_path, PGMIO_PR_MASK** pr_mask)
{
    PGMIO_CHECK(PGMIO_POF_SOURCE, bitfield != NULL);
    const std::string full_path = path.fullpath();
    pgmio_debug_print(2, "Read %s ...", full_path.c_str());
    if (!FIO_FILE_SYSTEM::exists(full_path)) {
        pgmio_debug_print(2, "File doesn't exist");
        return false;
    }
    const bool unswizzle = cfg_is_on("BITASM_UNSWIZZLE_DATA", false);
    const bool swizzle = cfg_is_on("BITASM_SWIZZLE_DATA", true);
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> data, more_data;
    std::vector<BITASM_MSG> messages;
    void* read_ptr = BITASM_MGR::get_sof_reader_ptr(full_path, smsf_path, info, swizzle, unswizzle, false, data,
                                                    more_data, messages, nullptr);
    // On an error no image owns the reader yet, so it has to be deleted here. This test comes
    // before the checks below because those treat a null reader as an internal error, not as a
    // damaged file.
    if (!info.error_detail.empty()) {
        BITASM_MGR::delete_sof_reader_ptr(read_ptr);
        pgmio_post(pgmio_msg_corrupted_file(full_path, info.error_condition, info.error_detail));
        return false;
    }
    PGMIO_CHECK(PGMIO_POF_SOURCE, info.basic_info.support_bitasm);
    PGMIO_CHECK(PGMIO_POF_SOURCE, read_ptr != NULL);

    auto pgmio_bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer");
    PGMIO_CHECK(PGMIO_POF_SOURCE, pgmio_bitfield);
    pgmio_bitfield->set_bitasm_sof_reader_ptr(read_ptr);  // the image releases it
    // A file without a prog_mode entry gets the scheme with value 0.
    const auto mode = info.int_traits.find("prog_mode");
    pgmio_bitfield->set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(mode != info.int_traits.end() ? mode->second : 0));

    uint32_t sld_data_size = 0;
    // The array belongs to this function and is freed when it returns. Pointer and size must
    // agree: data with a size other than 0, or no data and size 0; anything else stops at one of
    // the checks.
    std::unique_ptr<uint8_t[]> sld_data(BITASM_MGR::get_sld_data(read_ptr, sld_data_size));
    if (sld_data) {
        PGMIO_CHECK(PGMIO_POF_SOURCE, sld_data_size);
        pgmio_bitfield->set_sld_tag_data(sld_data_size, reinterpret_cast<const char*>(sld_data.get()));
    } else {
        PGMIO_CHECK(PGMIO_POF_SOURCE, sld_data_size == 0);
    }
    *bitfield = pgmio_bitfield.release();
    // The caller of a PMSF expects a mask object, so it gets a placeholder with nothing from the
    // file in it. The caller owns it, as it owns the image.
    if (pr_mask != nullptr && pgmio_lower(std::string(".").append(path.extension())) == dotted(FIO_PMSF_EXT)) {
        *pr_mask = new PGMIO_PR_MASK("Dummy");
    }
    return true;
}

// ---------------------------------------------------------------------------
// In-memory programming files
// ---------------------------------------------------------------------------
namespace {

// Reads n bytes, at most 4, with the lowest byte first. For the bytes 34 12 and n = 2 the loop
// takes 0x12 and then 0x34, giving 0x1234. The cast to uint8_t keeps bytes of 0x80 and above from
// being sign-extended. The caller checks that the range lies within the data.
uint32_t le_at(const char* data, size_t offset, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[offset + i]);
    return v;
}

// The size of a valid image, 0 when it is none.
size_t image_size(const char* data, size_t length)
{
    // Walks the packets without reading past length and without looking into their payloads. A
    // count of 3 with payloads of 10 and 20 bytes before the terminator gives the header, three
    // packet heads and 32 bytes.
    if (length < PGMIO_PACKET_HEADER_SIZE) return 0;
    const uint32_t n = le_at(data, 8, 4);
    // The packet count sits at offset 8. It must be at least 1, since the terminator is counted
    // too.
    if (n == 0 || n > 128) return 0;
    size_t offset = PGMIO_PACKET_HEADER_SIZE;
    // Covers all packets but the last, which must be the terminator and is tested after the loop.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        // offset never exceeds length here, so the subtraction cannot wrap. Adding a payload
        // length from the data to offset and comparing the sum would lose that guarantee where
        // size_t has 32 bits.
        if (length - offset < PGMIO_PACKET_HEAD_SIZE) return 0;
        if (le_at(data, offset, 2) > 65) return 0;
        const uint64_t payload = le_at(data, offset + 2, 4);
        if (length - offset - PGMIO_PACKET_HEAD_SIZE < payload) return 0;
        offset += PGMIO_PACKET_HEAD_SIZE + static_cast<size_t>(payload);
    }
    if (length - offset < PGMIO_PACKET_HEAD_SIZE + 2) return 0;
    if (le_at(data, offset, 2) != PGMIO_PTAG_TERMINATOR || le_at(data, offset + 2, 4) != 2) return 0;
    // Bytes after the terminator are not part of the image, and write_pof_image does not write
    // them to the file.
    return offset + PGMIO_PACKET_HEAD_SIZE + 2;
}

}  // namespace

FIO_EXTENSION_TYPE PGMIO_POF_IMAGE_WRITER::get_pof_image_type(const char* data, size_t length)
{
    // Only a whole header makes an image: three letters of a kind, three
    // zero bytes and the kind's version (a path text such as "pof/a.pof"
    // never passes).
    if (data == nullptr || length < PGMIO_PACKET_HEADER_SIZE) return FIO_NO_EXT;
    // The kind must be exactly three letters, so "PMSF" and "SOF_1", which the file precheck
    // accepts, are not taken as images in memory.
    if (data[3] != '\0' || data[4] != '\0' || data[5] != '\0') return FIO_NO_EXT;
    const std::string three = pgmio_lower(std::string(data, 3));
    const uint32_t version = le_at(data, 6, 2);
    for (FIO_EXTENSION_TYPE type : {FIO_SOF_EXT, FIO_POF_EXT, FIO_JIC_EXT}) {
        if ("." + three != dotted(type)) continue;
        // Once the letters match, the version decides: "POF" with version 0 is no image, and
        // neither is "SOF" with version 1.
        return version == (type == FIO_POF_EXT ? 1u : 0u) ? type : FIO_NO_EXT;
    }
    return FIO_NO_EXT;
}

// Looks at the header only. write_pof_image also walks the packets, so it can still refuse data
// that passes here.
bool PGMIO_POF_IMAGE_WRITER::is_pof_image(const char* data, size_t length)
{
    return get_pof_image_type(data, length) != FIO_NO_EXT;
}

// *data goes in as the image and comes out as the path of the file holding it. The image buffer is
// not freed, so the caller has to keep its own pointer to it. On failure *data is unchanged. The
// path is later handed to remove_pof_image.
bool PGMIO_POF_IMAGE_WRITER::write_pof_image(const char** data, size_t length)
{
    if (data == nullptr) return false;
    const FIO_EXTENSION_TYPE type = get_pof_image_type(*data, length);
    if (type == FIO_NO_EXT) return false;
    const size_t size = image_size(*data, length);
    if (size == 0) return false;

    // Created with O_EXCL and mode 0600 by the temporary-file service.
    const std::string name = gen_create_temp_file_with_extension(gen_get_temp_path(), "PGM", dotted(type));
    if (name.empty()) return false;
    // The temporary-file service also leaves a file of the same name without the extension; it is
    // removed here because remove_pof_image knows only the full name.
    FIO_PATH placeholder(name);
    placeholder.extension("");
    if (FIO_FILE_SYSTEM::exists(placeholder)) FIO_FILE_SYSTEM::remove(placeholder);

    // There is no O_CREAT, so the file must still be the one the service made, and O_NOFOLLOW
    // makes the open fail if a symbolic link has taken its place.
    const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && fio_write_all(fd, *data, size);
    // close stands first in the expression so that it runs even after a failed write. Its own
    // error counts as well, since some file systems report a failed write only then.
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(name.c_str());
        return false;
    }
    // Allocated with new[] to match the delete[] in remove_pof_image; the extra byte holds the
    // terminating zero.
    char* copy = new char[name.size() + 1];
    std::memcpy(copy, name.c_str(), name.size() + 1);
    *data = copy;
    return true;
}

// Takes only a path that write_pof_image put in *data, because it frees the string as well as
// deleting the file. A literal or the c_str() of a std::string must not be passed, and the pointer
// is dead afterwards.
void PGMIO_POF_IMAGE_WRITER::remove_pof_image(const char* path)
{
    if (path == nullptr) return;
    ::unlink(path);
    delete[] path;
}
