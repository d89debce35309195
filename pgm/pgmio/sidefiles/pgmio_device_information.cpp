// The device information file: the UID and identity packets of an
// algorithm's trace log, written as hexadecimal text lines.
#include <memory>
#include <string>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_algorithms.h"
#include "prog_common.h"

namespace {

const char* const SOURCE_DEVICE_INFORMATION = "pgm/pgmio/pgmio_f2p";
const char* const WHAT = "device information";

template <class MSG>
void post(MSG* msg)
{
    std::unique_ptr<MSG> owned(msg);
    if (owned) owned->post();
}

// The line of a packet type: the label and the packet's value (the bytes
// behind its 4-byte header); empty when the log holds no such packet.
std::string packet_line(PGMALGO_TRACE_LOG_MGR& mgr, uint32_t type, const char* label)
{
    uint32_t length = 0;
    const uint8_t* data = mgr.get_packet(type, length, false);
    if (data == nullptr) return std::string();
    const uint32_t n_value = length > 4 ? length - 4 : 0;
    return std::string(label) + PGM_COMMON::convert_byte_array_to_hex_string(data + 4, n_value, true, true) + "\n";
}

}  // namespace

bool PGMIO_F2P::create_device_information_file(const std::string& path, const PGMALGO_TRACE_LOG_PACKET_LIST* packets)
{
    PGMIO_CHECK(SOURCE_DEVICE_INFORMATION, packets != nullptr, "packet_list");
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, "Generate device information file");
    if (packets->empty()) {
        post(pgmio_msg_fail_to_create_file(WHAT, path, "No device information examined."));
        return false;
    }

    PGMALGO_TRACE_LOG_MGR mgr;
    mgr.set_packet_list(*packets);
    const std::string text = packet_line(mgr, PGMALGO_TRACE_LOG_DEVICE_UID, "Device UID = ") +
                             packet_line(mgr, PGMALGO_TRACE_LOG_DEVICE_IDENTITY, "Device Identity = ");

    // Written beside the target and put in place when complete.
    FIO_BIN_OFILE out;
    if (!out.open(FIO_PATH(path))) {
        post(pgmio_msg_fail_to_create_file(WHAT, fio_output_error_text(path, out.error()),
                                           "Fail to open the file to write."));
        return false;
    }
    if (!out.write(text.data(), text.size()) || !out.close()) {
        // A failed write used to leave a partial file and report success.
        out.discard();
        post(pgmio_msg_fail_to_create_file(WHAT, fio_output_error_text(path, out.error()),
                                           "Fail to open the file to write."));
        return false;
    }
    post(pgmio_msg_file_created(WHAT, path));
    return true;
}
