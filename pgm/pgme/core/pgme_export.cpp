// The plain exported functions: one-device programming through a private
// programmer, and the engineering-sample test of die type 987.
#include "pgme_export.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "pgme_phase.h"
#include "pgme_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"

namespace {

// Builds a chain of elements from what the cable reports, gives the device at one position a file
// and an operation, and runs a temporary PGME_PROGRAMMER over it. The other devices are only
// identified, so that the chain has its right shape, and EXPORT_RUN releases what was created on
// the way. The sample test is separate: it opens the devices of an existing chain, shifts a bit
// pattern through those of one die type and replaces the element's device when the pattern comes
// back as expected. Both use read_chain under a chain lock held by the caller.
constexpr PGM_POF_BLOCK k_child_block = 7;
constexpr uint32_t k_export_lock_ms = 3000;
constexpr unsigned k_es_die_type = 987;

// Reads the cable's chain (with one retry with a buffer of the reported size).
PJI_ERROR read_chain(PJI_CHAIN* chain, std::vector<PJI_DEVICE>& devices, bool scan_on_not_ready)
{
    uint32_t count = 0;
    // The null buffer makes this a question for the size. With three devices the answer is
    // PJI_TOO_MANY_DEVICES and a count of 3, and the second read fills three records; plain
    // success here means an empty chain.
    PJI_ERROR e = pji_read_device_chain(chain, &count, nullptr, true);
    if (e == PJI_CHAIN_NOT_READY && scan_on_not_ready) {
        e = pji_scan_device_chain(chain);
        if (e == PJI_NO_ERROR) e = pji_read_device_chain(chain, &count, nullptr, true);
    }
    if (e == PJI_TOO_MANY_DEVICES && count > 0) {
        devices.assign(count, PJI_DEVICE{});
        e = pji_read_device_chain(chain, &count, devices.data(), true);
        // The second read may report fewer devices than the first, and after an error no
        // half-filled records remain.
        devices.resize(e == PJI_NO_ERROR ? count : 0);
    } else if (e == PJI_NO_ERROR) {
        devices.clear();
    }
    return e;
}

// Tries the full name, then the part before a slash, then the device ID, and last a placeholder,
// so the most exact match wins. Null means that even the placeholder could not be had.
const DIZ_IVOICE* identify(const PJI_DEVICE& record, std::vector<const DIZ_IVOICE*>& placeholders)
{
    const std::string name = record.device_name ? record.device_name : "";
    const DIZ_IVOICE* device = name.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(name);
    // The search starts at index 1, so the part before the slash is never empty. "A/B" is looked
    // up as "A" when the full name is unknown.
    const size_t slash = name.find('/', 1);
    if (!device && slash != std::string::npos) device = DIZ_IVOICE_INDEX::lookup_device(name.substr(0, slash));
    if (!device && record.device_id != 0) device = DIZ_IVOICE_INDEX::lookup_device(static_cast<int>(record.device_id));
    if (!device) {
        bool created = false;
        // Mended: the placeholder had no instruction length, so a CPLD's byte
        // code past it shifted its instructions one TAP short.
        device = DIZ_IVOICE_INDEX::lookup_unknown_tap_device(static_cast<int>(record.device_id),
                                                             record.instruction_length, created);
        // Only placeholders created by this call are noted, because EXPORT_RUN removes the noted
        // ones; one that existed before must stay for its other users.
        if (device && created) placeholders.push_back(device);
    }
    return device;
}

// Everything the call creates, released on every path.
struct EXPORT_RUN {
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    std::vector<const DIZ_IVOICE*> placeholders;
    const char* temporary = nullptr;  // a file written from an in-memory image
    ~EXPORT_RUN()
    {
        for (const DIZ_IVOICE* device : placeholders) DIZ_IVOICE_INDEX::remove_user_device(device);
        for (PGM_CHAIN_ELEMENT* element : chain) delete element;
        if (temporary) PGMIO_POF_IMAGE_WRITER::remove_pof_image(temporary);
    }
};

}  // namespace

bool pgme_program_device_in_chain_using(int hardware_id, unsigned position, const char* file, size_t image_length,
                                        uint32_t* progress_meter, int child_mask, uint32_t* status,
                                        std::unique_ptr<PGME_ENGAGE_FACTORY> factory)
{
    auto failure = [] {
        pgme_post(pgme_msg_waveprobe_open_programmer_failure());
        return false;
    };
    PJI_HARDWARE hardware{};
    if (pji_find_hardware(static_cast<uint32_t>(hardware_id), &hardware, 10000) != PJI_NO_ERROR) return failure();
    if (pji_lock_chain(hardware.chain, k_export_lock_ms) != PJI_NO_ERROR) return failure();
    const bool auto_adjust = PGME_PROGRAMMER::is_jtagclk_auto_adjust_enabled(hardware.chain);
    const uint32_t clock_before = auto_adjust ? PGME_PROGRAMMER::get_jtagclk(hardware.chain) : 0;
    std::vector<PJI_DEVICE> devices;
    const PJI_ERROR read = read_chain(hardware.chain, devices, false);
    if (auto_adjust) {
        // Reading the chain may have changed an automatically adjusted clock. It is compared with
        // the earlier value while the chain is still locked, and a reading of 0 is not reported.
        const uint32_t clock = PGME_PROGRAMMER::get_jtagclk(hardware.chain);
        if (clock != 0 && clock != clock_before)
            pgme_post(pgme_msg_hardware_frequency_auto_adjusted(PGME_PROGRAMMER::convert_jtagclk_to_string(clock)));
    }
    // The lock covers only the reading of the chain and is given back before programming starts.
    pji_unlock_chain(hardware.chain);
    // Positions count from 0, so with three devices 0 to 2 are accepted.
    if (read != PJI_NO_ERROR || position >= devices.size()) return failure();

    // Declared before the programmer, so it is destroyed after it: the elements and any temporary
    // file outlast the programmer that works on them.
    EXPORT_RUN run;
    for (unsigned i = 0; i < devices.size(); ++i) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        element->set_position(static_cast<int32_t>(i));
        if (i == position) {
            const char* path = file;
            if (image_length > 0) {
                // The image is checked within its length and written to an
                // owner-only temporary file, removed when the call ends.
                if (!PGMIO_POF_IMAGE_WRITER::is_pof_image(file, image_length) ||
                    !PGMIO_POF_IMAGE_WRITER::write_pof_image(&path, image_length))
                    return failure();
                // Noted at once, so that a failure further down also removes the temporary file.
                run.temporary = path;
            }
            if (!path) return failure();
            element->set_operation_mask(PGM_OP_PROGRAM);
            element->set_path(FIO_PATH(path));
            if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_SCHEME(0),
                                                         false, false, false))
                return false;
            // -1 leaves the children as create_chain_element set them up. This must be tested
            // before bit 31, which is also set in -1.
            if (child_mask != -1) {
                auto mask = static_cast<uint32_t>(child_mask);
                // Bit 31 switches off the operation of the device itself and is then removed from
                // the mask: 0x80000001 gives the device 0 and each child 1.
                if (mask & 0x80000000u) {
                    element->set_operation_mask(0);
                    mask &= ~0x80000000u;
                }
                for (uint32_t c = 0; c < element->get_n_children(k_child_block); ++c)
                    element->set_child_operation_mask(mask, c);
            }
        } else {
            const DIZ_IVOICE* device = identify(devices[i], run.placeholders);
            if (!device) return failure();
            element->set_operation_mask(0);
            element->set_device(device);
        }
        // Until here the unique_ptr owns the element, so the early returns above free it; from now
        // on the run does.
        run.chain.push_back(element.release());
    }

    PGME_PROGRAMMER programmer;
    programmer.set_external_progress_meter(progress_meter);
    if (!programmer.set_hardware(static_cast<uint32_t>(hardware_id))) return false;
    // A null factory leaves the programmer with its own default.
    if (factory) programmer.set_engage_factory(std::move(factory));
    return programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &run.chain, false, status);
}

bool pgme_program_device_in_chain(int hardware_id, unsigned position, const char* file, size_t image_length,
                                  uint32_t* progress_meter, int child_mask, uint32_t* status)
{
    return pgme_program_device_in_chain_using(hardware_id, position, file, image_length, progress_meter, child_mask,
                                              status, nullptr);
}

bool pgme_export_program_device_in_chain(int hardware_id, unsigned position, const char* file, size_t image_length,
                                         uint32_t* progress_meter, bool* result)
{
    const bool ok =
        pgme_program_device_in_chain(hardware_id, position, file, image_length, progress_meter, -1, nullptr);
    if (result) *result = ok;
    return ok;
}

// True means that the test ran without an error, not that a sample was found; a find shows only in
// the element's changed device and display name. Elements of other die types are left alone.
bool pgme_check_for_p1_device(PJI_CHAIN* chain, std::vector<PGM_CHAIN_ELEMENT*>* elements)
{
    PGME_CHECK(elements != nullptr, "chain != NULL", "pgm/pgme/pgme_export");
    const PJI_CLAIM claim{0, 5};
    std::vector<PJI_OPEN*> opens(elements->size(), nullptr);
    bool ok = pji_lock_chain(chain, 10000) == PJI_NO_ERROR;
    if (ok) {
        std::vector<PJI_DEVICE> devices;
        ok = read_chain(chain, devices, true) == PJI_NO_ERROR;
        for (PGM_CHAIN_ELEMENT* element : *elements) {
            if (!ok) break;
            // A negative position turns into a very large size_t and is therefore refused by the
            // range test below.
            const auto tap = static_cast<size_t>(element->get_position());
            // Mends an unchecked index: a position outside the chain fails the test.
            if (tap >= opens.size()) {
                ok = false;
                break;
            }
            ok = pji_open_device(chain, static_cast<uint32_t>(tap), &opens[tap], &claim, 1, PGME_APPLICATION_NAME) ==
                 PJI_NO_ERROR;
        }
        pji_unlock_chain(chain);
    }
    const auto n = static_cast<uint32_t>(elements->size());
    for (PGM_CHAIN_ELEMENT* element : *elements) {
        if (!ok) break;
        const DIZ_IVOICE* device = element->get_device();
        if (!device || static_cast<unsigned>(device->get_die_type()) != k_es_die_type) continue;
        const auto b = static_cast<uint32_t>(element->get_position());
        PJI_OPEN* open = opens[b];
        std::vector<uint8_t> pattern(1000, 0);
        // Sets 1317 bits in a row, 1317 to 2633, and leaves the rest 0. Bit 1317 is bit 5 of byte
        // 164.
        for (uint32_t bit = 1317; bit <= 2633; ++bit) pattern[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        if (pji_lock(open, 10000, 1) != PJI_NO_ERROR) {
            ok = false;
            break;
        }
        const uint32_t length = 4790 + n - b;
        std::vector<uint8_t> out((length + 7) / 8, 0);
        // The pattern holds 1000 bytes, so no more than 8000 bits may be read from it.
        const uint32_t write_length = std::min<uint32_t>(length, 8000);
        if (pji_access_ir(open, 5, nullptr, 0) != PJI_NO_ERROR ||
            pji_access_dr(open, length, 0, 0, write_length, pattern.data(), 0, length, out.data()) != PJI_NO_ERROR) {
            pji_unlock(open);
            ok = false;
            break;
        }
        // A bit past the end reads as 0, so a window that ran over the end would fail the test for
        // ones and not read outside the buffer.
        auto bit = [&](uint32_t i) { return i < length && ((out[i / 8] >> (i % 8)) & 1) != 0; };
        bool sample = true;
        for (uint32_t i = b + 1317; sample && i <= b + 2633; ++i) sample = !bit(i);
        // A sample returns the ones 1317 bits later than they were written. For a single device (n
        // = 1, b = 0), bits 1317 to 2633 must be 0, bits 2634 to 3950 must be 1 and bit 3951 must
        // be 0 again. With n = 3 and b = 0 the ones are expected from 2634 + 2 = 2636.
        const uint32_t f = 2634 + std::max(b, n - 1 - b);
        for (uint32_t i = f; sample && i < f + 1317; ++i) sample = bit(i);
        sample = sample && !bit(f + 1317);
        if (sample) {
            // If the sample part is not in the index, the element keeps both its device and its
            // name.
            if (const DIZ_IVOICE* es = DIZ_IVOICE_INDEX::lookup_device("kr1k10")) {
                element->set_device(es);
                element->set_user_display_name("KR1K10-ES");
            }
        }
        pji_unlock(open);
    }
    // Runs after failures too, closing whatever was opened before the error; entries still null
    // were not opened.
    for (PJI_OPEN* open : opens)
        if (open) pji_close_device(open);
    return ok;
}
