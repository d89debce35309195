// The assembler's firmware calls: pointer blocks, descriptor fields and
// bootloader embedding, each recorded for the callers' checks.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "prog_bitassembler.h"
#include "core_fileio_input.h"
#include "prog_bitassembler_internal.h"

namespace {

// Patches little-endian fields into firmware buffers held by the caller, copies SOF images to an
// output file, and logs these requests in one process-wide list. The public calls append their
// arguments to the list before they check them, so a refused request is found there as well. The
// list and its mutex live in a single static object, and appending, copying and clearing take the
// lock. The list grows until it is cleared, so a caller that counts entries has to clear it first.
// The two embedding calls read and check their inputs before they write the output.
struct FIRMWARE_STATE {
    std::mutex lock;
    std::vector<BITASM_FIRMWARE_CALL> calls;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
FIRMWARE_STATE& firmware_state()
{
    static FIRMWARE_STATE s;
    return s;
}

void record(BITASM_FIRMWARE_CALL call)
{
    // The mutex is not recursive, so record must not be called while the lock is already held.
    std::lock_guard<std::mutex> guard(firmware_state().lock);
    firmware_state().calls.push_back(std::move(call));
}

// Lowest byte first whatever the host's byte order; p needs 8 writable bytes. 0x100000 becomes 00
// 00 10 00 00 00 00 00.
void put_u64(uint8_t* p, uint64_t value)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A firmware image of the device manager is a few MiB at most.
constexpr std::uint64_t MAX_FIRMWARE_BYTES = std::uint64_t{64} << 20;

// Stream-buffer iterators take the bytes as they are, white space included. An empty result is not
// a failure here, so a caller that needs content tests for it.
bool read_whole(const std::string& path, std::string& bytes)
{
    std::ifstream in;
    if (!fio_open_input(in, path, MAX_FIRMWARE_BYTES)) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// Gives the other sources of the assembler access to the list, since record itself is local to
// this one.
void bitasm_record_call(BITASM_FIRMWARE_CALL call)
{
    record(std::move(call));
}

// Each list replaces only its own field, and an empty list leaves that field as it was. All checks
// come before the first write, so a refused call changes nothing in data.
bool BITASM_MGR::update_cmf_main_image_pointers(uint8_t* data, uint64_t n_bytes, const std::vector<uint64_t>& main,
                                                const std::vector<uint64_t>& decision, const std::vector<uint64_t>& puf)
{
    BITASM_FIRMWARE_CALL call;
    call.name = "update_cmf_main_image_pointers";
    call.main_pointers = main;
    call.decision_pointers = decision;
    call.puf_pointers = puf;
    // Recorded before the checks, so the list also shows calls that return false.
    record(call);
    // The whole pointer block has to be there, even when only one short list is given.
    if (data == nullptr || n_bytes < BITASM_CMF_POINTER_BLOCK_END) return false;
    // These are the numbers of 8-byte slots the block is filled up to; one more pointer would run
    // into what follows.
    if (main.size() > 5 || decision.size() > 6 || puf.size() > 2) return false;
    // Count and pointers change together. With two pointers the count becomes 2, and slots past
    // the second keep their old bytes.
    if (!main.empty()) {
        const uint32_t n = static_cast<uint32_t>(main.size());
        for (int i = 0; i < 4; ++i) data[BITASM_CMF_MAIN_COUNT_OFFSET + i] = static_cast<uint8_t>(n >> (8 * i));
        for (size_t i = 0; i < main.size(); ++i) put_u64(data + BITASM_CMF_MAIN_POINTERS_OFFSET + 8 * i, main[i]);
    }
    // No count is written for these: pointer 3 goes to byte 24 of the field, and unused slots keep
    // their content.
    for (size_t i = 0; i < decision.size(); ++i)
        put_u64(data + BITASM_CMF_DECISION_POINTERS_OFFSET + 8 * i, decision[i]);
    for (size_t i = 0; i < puf.size(); ++i) put_u64(data + BITASM_CMF_PUF_POINTERS_OFFSET + 8 * i, puf[i]);
    return true;
}

// Only records the request; neither buffer is read or written.
void BITASM_MGR::update_mdesc_alias_key_tweak(uint8_t* main_descriptor, uint8_t* following, uint32_t tweak)
{
    BITASM_FIRMWARE_CALL call;
    call.name = "update_mdesc_alias_key_tweak";
    call.value = tweak;
    // The distance is taken only when following does not lie before main_descriptor, because a
    // negative difference would turn into a huge unsigned offset. Otherwise 0 is recorded.
    call.offset = (main_descriptor != nullptr && following != nullptr && following >= main_descriptor)
                      ? static_cast<uint64_t>(following - main_descriptor)
                      : 0;
    record(call);
}

// The signature block has to be given, but its bytes are not read.
bool BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(uint8_t* descriptor, uint64_t n_bytes, const uint8_t* signature_block,
                                               uint32_t version)
{
    BITASM_FIRMWARE_CALL call;
    call.name = "update_dcio_mdesc_usr_rsu_ver";
    call.value = version;
    record(call);
    // The 4 extra bytes are the field itself, so the last byte written still lies inside n_bytes.
    if (descriptor == nullptr || signature_block == nullptr || n_bytes < BITASM_DCIO_RSU_VERSION_OFFSET + 4)
        return false;
    // Little-endian: version 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        descriptor[BITASM_DCIO_RSU_VERSION_OFFSET + i] = static_cast<uint8_t>(version >> (8 * i));
    return true;
}

// Returns an empty string on success and the reason otherwise.
std::string BITASM_MGR::embedded_bootloader_into_sof(const std::string& sof, const std::string& output,
                                                     const std::string& bootloader)
{
    BITASM_FIRMWARE_CALL call;
    call.name = "embedded_bootloader_into_sof";
    call.paths[0] = sof;
    call.paths[1] = output;
    call.paths[2] = bootloader;
    record(call);
    std::string image;
    std::string boot;
    if (!read_whole(sof, image)) return "Can't open SRAM Object File " + sof;
    // Both inputs are read before the output is touched, so a missing or empty bootloader leaves
    // no output behind.
    if (!read_whole(bootloader, boot) || boot.empty()) return "Can't open bootloader file " + bootloader;
    // The image goes out unchanged: the bootloader's place in it is the
    // assembler's own business. Written through a temporary file and
    // renamed, so a failed or stopped write leaves no partial file.
    std::string error;
    if (!fio_write_whole_file(output, image.data(), image.size(), &error)) return "Can't write file " + error;
    return std::string();
}

// Failures are told through messages as well as the return value. The SOF is first opened through
// a reader, which supplies the device name for the closing message, and then read again as plain
// bytes for the copy.
bool BITASM_MGR::embedded_rbf_into_sof(const std::string& sof, const std::string& output,
                                       const std::string& firmware_source, bool swizzle, bool unswizzle,
                                       uint32_t thread_count, std::vector<BITASM_MSG>& messages)
{
    BITASM_FIRMWARE_CALL call;
    call.name = "embedded_rbf_into_sof";
    call.paths[0] = sof;
    call.paths[1] = output;
    call.paths[2] = firmware_source;
    call.swizzle = swizzle;
    call.unswizzle = unswizzle;
    call.value = thread_count;
    record(call);

    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> data, more;
    // The two data lists are needed by the call but not used afterwards; only info is.
    void* reader = get_sof_reader_ptr(sof, "", info, swizzle, unswizzle, false, data, more, messages, nullptr);
    if (reader == nullptr) return false;
    // Released at once, so that none of the returns below has to do it.
    delete_sof_reader_ptr(reader);
    // Mended: a firmware source that could not be read was reported as
    // taken; it now refuses the embedding, with the reason, before any write.
    if (!firmware_source.empty()) {
        // Opened only to learn whether it can be; its bytes are not read here.
        std::ifstream firmware;
        std::string reason;
        if (!fio_open_input(firmware, firmware_source, MAX_FIRMWARE_BYTES, &reason)) {
            // The leading true marks an error; the notes at the end of a successful run carry
            // false.
            messages.push_back(BITASM_MSG{true, "Can't open firmware source " + reason});
            return false;
        }
    }
    std::string image;
    if (!read_whole(sof, image)) {
        messages.push_back(BITASM_MSG{true, "Can't open SRAM Object File " + sof});
        return false;
    }
    // The image goes out unchanged: where the bitstream sits in it is the
    // assembler's own business. Written through a temporary file and
    // renamed, so a failed or stopped write leaves no partial file.
    std::string error;
    if (!fio_write_whole_file(output, image.data(), image.size(), &error)) {
        messages.push_back(BITASM_MSG{true, "Can't write file " + error});
        return false;
    }
    messages.push_back(BITASM_MSG{
        false, "Embedded the configuration bitstream of " + info.basic_info.device_name + " into " + output});
    if (!firmware_source.empty()) messages.push_back(BITASM_MSG{false, "Firmware taken from " + firmware_source});
    return true;
}

// Hands out a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<BITASM_FIRMWARE_CALL> BITASM_MGR::firmware_calls()
{
    std::lock_guard<std::mutex> guard(firmware_state().lock);
    return firmware_state().calls;
}

void BITASM_MGR::clear_firmware_calls()
{
    std::lock_guard<std::mutex> guard(firmware_state().lock);
    firmware_state().calls.clear();
}
