// Passive-serial mode of the programmer: the chain's concatenated bitstream
// clocked into a daisy chain of FPGAs, and the device that refused it.
#include "pgme_programmer_export.h"

#include <memory>

#include "pgme_internal.h"
#include "pgmio_f2p_export.h"

namespace {

// Sends the chain's whole bitstream, built as one image, to the cable in a single passive-serial
// download and turns the outcome into messages. The device chain is opened under the chain lock,
// the download runs under the handle lock, and the bit count it reports then decides which error
// is posted. When a download breaks off partway, that count is also mapped back to a device number
// in the chain. One closing failure message follows each path that did not succeed.
constexpr uint32_t k_lock_ms = 10000;
constexpr const char* k_client = "Brenmor Programmer";

}  // namespace

bool PGME_PROGRAMMER::configure_sram(std::vector<PGM_CHAIN_ELEMENT*>* chain)
{
    bool ok = true;
    const std::unique_ptr<PGMIO_BIT_VECTOR> bitstream(
        PGMIO_F2P::create_concatenated_bitstream(chain, &ok, false, true, PGMIO_CONFIG_SCHEME(0), false, nullptr));
    bool result = false;
    if (ok && bitstream) {
        const uint32_t length = bitstream->get_bit_size();
        PJI_CHAIN* chain_id = get_chain_id();
        PJI_OPEN* handle = nullptr;
        uint32_t bits_sent = 0;
        PJI_ERROR code = pji_lock_chain(chain_id, k_lock_ms);
        if (code == PJI_NO_ERROR) {
            code = pji_open_entire_device_chain(chain_id, &handle, PJI_CHAIN_TYPE_PASSIVE_SERIAL, k_client);
            pji_unlock_chain(chain_id);
        }
        if (code == PJI_NO_ERROR) code = pji_lock(handle, k_lock_ms, 1);
        if (code == PJI_NO_ERROR) {
            // The context lives on this block's stack, so the callback is unregistered below
            // before the block ends.
            PROGRESS_CONTEXT context{this, length};
            pji_register_progress_callback(handle, &PGME_PROGRAMMER::progress_callback, &context);
            code = pji_passive_serial_download(handle, bitstream->get_base_address(), length, &bits_sent);
            pji_register_progress_callback(handle, nullptr, nullptr);
        }
        if (handle) {
            pji_unlock(handle);
            pji_close_device(handle);
        }
        if (code == PJI_DATA_REFUSED || code == PJI_NOT_RESPONDING) {
            if (bits_sent == 0) {
                pgme_post(pgme_msg_passiveserial_nodatasent());
            } else if (bits_sent == length) {
                pgme_post(pgme_msg_condone_error());
            } else {
                pgme_post(pgme_msg_passiveserial_failed(static_cast<int>(bits_sent)));
                // The device at fault is the first whose running total exceeds the bits sent. With
                // sizes 1000 and 2000, a stop at 1000 names device 2, because 1000 > 1000 is
                // false, while a stop at 999 names device 1.
                uint64_t sum = 0;
                int number = 0;
                for (const PGM_CHAIN_ELEMENT* element : *chain) {
                    ++number;
                    sum += element->get_bitstream_size(false, 0);
                    if (sum > bits_sent) {
                        pgme_post(pgme_msg_passiveserial_failed_index(number));
                        break;
                    }
                }
            }
        } else if (code != PJI_NO_ERROR) {
            pgme_decode_pji_error(code);
        } else {
            pgme_post(pgme_msg_configuration_succeeded(static_cast<int>(chain->size())));
            result = true;
        }
    }
    if (!result) pgme_post(pgme_msg_configuration_failed());
    return result;
}
