// The simulated cable driver as the server's built-in driver, and what tests
// reach of the simulated chains through the server.
#include "jtag_sim_chain.h"
#include "jtag_sim_driver.h"

#include "jtag_link_driver.h"

#include <algorithm>

namespace {

// The simulated cable attaches whenever the server starts, from the chain
// file its set-up names.
[[maybe_unused]] const bool k_builtin = [] {
    // Runs during static initialisation, and the bool exists only to trigger it, so this object
    // file must be linked into the program for the registration to happen.
    pji_server_set_builtin_driver([]() -> std::unique_ptr<PJI_CABLE_DRIVER> { return pji_sim_driver_from_settings(); });
    return true;
}();

// Runs f under the server's lock with the simulated chain behind a handle
// (null when the handle names none).
template <class F>
PJI_ERROR on_sim_chain(PJI_CHAIN* chain, F f)
{
    // The cast gives null for a chain of another driver class as well as for a null link, so each
    // f has to deal with null before it touches the chain.
    return pji_server_with_driver_chain(chain, [&](PJI_DRIVER_CHAIN* link) -> PJI_ERROR {
        return f(dynamic_cast<SIM_CHAIN*>(link));
    });
}

// PJI_UNKNOWN_HARDWARE without a simulated chain, PJI_INVALID_PARAMETER past its TAPs.
PJI_ERROR check_position(const SIM_CHAIN* sim, std::uint32_t position)
{
    // The null test comes first because size() is read through the pointer. With three TAPs,
    // positions 0 to 2 pass and 3 is refused; with no TAPs even position 0 is refused.
    return sim == nullptr ? PJI_UNKNOWN_HARDWARE : position >= sim->size() ? PJI_INVALID_PARAMETER : PJI_NO_ERROR;
}

// The device model a test reaches at a position of a simulated chain, found
// by one of the chain's lookups; PJI_NOT_SUPPORTED where there is none.
template <class MODEL, class LOOKUP>
PJI_ERROR sim_model_at(PJI_CHAIN* chain, std::uint32_t position, MODEL** model, LOOKUP lookup)
{
    // The out pointer is tested before the chain, so a null one gives PJI_INVALID_PARAMETER
    // whatever the handle names.
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (model == nullptr) return PJI_INVALID_PARAMETER;
        // Has to come before the lookup, which dereferences sim.
        if (PJI_ERROR e = check_position(sim, position); e != PJI_NO_ERROR) return e;
        *model = lookup(*sim);
        // By now *model has been written, so PJI_NOT_SUPPORTED leaves null in it, while the
        // earlier errors leave it as it was.
        return *model != nullptr ? PJI_NO_ERROR : PJI_NOT_SUPPORTED;
    });
}

}  // namespace

// Parses the text into cables and hands them to a new driver, which becomes the server's built-in
// one; the parser's verdict is returned.
bool pji_sim_load_chain_text(const std::string& text, const std::string& name, std::string* error)
{
    std::vector<SIM_CABLE> cables;
    const bool ok = pji_sim_parse_chain(text, name, cables, error);
    // The replacement is made for a refused text too, with null, so that the driver of an earlier
    // load is not kept as if the new text had been taken.
    pji_server_replace_builtin_driver(ok ? std::make_unique<SIM_DRIVER>(std::move(cables)) : nullptr);
    return ok;
}

PJI_ERROR pji_sim_set_data_register(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t code,
                                    std::shared_ptr<PJI_SIM_DATA_REGISTER> reg)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        const PJI_ERROR e = check_position(sim, position);
        // The same call by which the SIM_CHAIN constructor installs the models' own registers. It
        // is reached only with a valid position, so a refused call changes no TAP.
        if (e == PJI_NO_ERROR) sim->tap(position).set_register(code, std::move(reg));
        return e;
    });
}

PJI_ERROR pji_sim_get_data_register(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t code,
                                    std::shared_ptr<PJI_SIM_DATA_REGISTER>* reg)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        const PJI_ERROR e = check_position(sim, position);
        // The result is written only on success; after an error *reg still holds what the caller
        // put there.
        if (e == PJI_NO_ERROR) *reg = sim->tap(position).get_register(code);
        return e;
    });
}

PJI_ERROR pji_sim_get_placeholders(PJI_CHAIN* chain, std::vector<std::uint8_t>* flags)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (flags == nullptr) return PJI_INVALID_PARAMETER;
        // Cleared before the chain is checked, so that a call that fails below leaves no flags
        // from an earlier one.
        flags->clear();
        const PJI_ERROR e = check_position(sim, 0);
        // Position 0 is refused with this code only when the chain exists but is empty, which here
        // is a success with no flags.
        if (e == PJI_INVALID_PARAMETER) return PJI_NO_ERROR;  // a chain without TAPs
        if (e != PJI_NO_ERROR) return e;
        // One byte per TAP in chain order: a device, a placeholder and a device give 0, 1, 0.
        for (std::size_t i = 0; i < sim->size(); ++i) flags->push_back(sim->tap(i).description().placeholder ? 1 : 0);
        return PJI_NO_ERROR;
    });
}

// The log is the socket unit's, copied out under the lock. A chain without such a unit gives an
// empty log and still succeeds.
PJI_ERROR pji_sim_get_parameter_log(PJI_CHAIN* chain, std::vector<std::string>* log)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (log == nullptr) return PJI_INVALID_PARAMETER;
        if (sim == nullptr) return PJI_UNKNOWN_HARDWARE;
        *log = sim->size() != 0 ? sim->parameter_log() : std::vector<std::string>();
        return PJI_NO_ERROR;
    });
}

PJI_ERROR pji_sim_socket_prom(PJI_CHAIN* chain, std::vector<std::uint32_t>** words)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (words == nullptr) return PJI_INVALID_PARAMETER;
        if (sim == nullptr) return PJI_UNKNOWN_HARDWARE;  // a chain without TAPs has its unit too
        *words = sim->socket_prom();
        return *words != nullptr ? PJI_NO_ERROR : PJI_NOT_SUPPORTED;
    });
}

PJI_ERROR pji_sim_set_socket_cpld(PJI_CHAIN* chain, std::shared_ptr<PJI_SIM_SOCKET_CPLD> cpld)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (PJI_ERROR e = check_position(sim, 0); e != PJI_NO_ERROR) return e;
        if (sim->socket_unit() == nullptr) return PJI_NOT_SUPPORTED;
        sim->socket_unit()->set_cpld(std::move(cpld));
        return PJI_NO_ERROR;
    });
}

PJI_ERROR pji_sim_socket_cpld(PJI_CHAIN* chain, PJI_SIM_SOCKET_CPLD** cpld)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        // A socket cable's chain may hold no TAP at all.
        if (sim == nullptr) return PJI_UNKNOWN_HARDWARE;
        // The handle is judged before the out pointer here, so an unknown chain wins when both are
        // wrong.
        if (cpld == nullptr) return PJI_INVALID_PARAMETER;
        *cpld = sim->socket_unit() != nullptr ? sim->socket_unit()->cpld() : nullptr;
        return *cpld != nullptr ? PJI_NO_ERROR : PJI_NOT_SUPPORTED;
    });
}

PJI_ERROR pji_sim_get_device_log(PJI_CHAIN* chain, std::uint32_t position, std::vector<std::string>* log)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (log == nullptr) return PJI_INVALID_PARAMETER;
        const PJI_ERROR e = check_position(sim, position);
        // What the log holds depends on the device: one with fuses gives the fuse log alone, and a
        // user flash or configuration flash likewise gives only its own. Otherwise the debug hub's
        // loader lines come first and the SRAM's lines follow.
        if (e == PJI_NO_ERROR) *log = sim->device_log(position);
        return e;
    });
}

PJI_ERROR pji_sim_read_flash(PJI_CHAIN* chain, std::uint32_t position, std::uint64_t address, std::uint32_t n,
                             std::uint8_t* out)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        // A null buffer is accepted when nothing is to be read.
        if (out == nullptr && n != 0) return PJI_INVALID_PARAMETER;
        if (PJI_ERROR e = check_position(sim, position); e != PJI_NO_ERROR) return e;
        const std::vector<const SIM_SERIAL_FLASH*> chips = sim->flash_chips(position);
        // When the list is not empty its first entry is a real chip; only the later entries can be
        // null, for empty sockets.
        if (chips.empty()) return PJI_NOT_SUPPORTED;
        // A cascade's chips follow one another; an empty socket reads erased.
        const std::uint64_t size = std::max<std::uint64_t>(1, chips[0]->record().density_bits / 8);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each chip is taken to be as large as the first, and the size is at least 1 so the
            // division holds. With a first chip of 134217728 bits the size is 16777216 bytes, so
            // address 16777220 is byte 4 of chip 1. An address past the last chip goes undivided
            // to the first chip.
            const std::uint64_t a = address + i, chip = a / size;
            if (chip == 0 || chip >= chips.size())
                out[i] = chips[0]->peek(a);
            else
                out[i] = chips[chip] ? chips[chip]->peek(a % size) : 0xFF;
        }
        return PJI_NO_ERROR;
    });
}

PJI_ERROR pji_sim_write_flash(PJI_CHAIN* chain, std::uint32_t position, std::uint64_t address, std::uint32_t n,
                              const std::uint8_t* bytes)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (bytes == nullptr && n != 0) return PJI_INVALID_PARAMETER;
        if (PJI_ERROR e = check_position(sim, position); e != PJI_NO_ERROR) return e;
        const std::vector<const SIM_SERIAL_FLASH*> chips = sim->flash_chips(position);
        if (chips.empty()) return PJI_NOT_SUPPORTED;
        // The chain keeps its flashes for reading; the flash itself is the chain's own.
        auto* flash = const_cast<SIM_SERIAL_FLASH*>(chips[0]);
        // The address is not split by chip as in pji_sim_read_flash: every byte goes to the
        // device's first chip.
        for (std::uint32_t i = 0; i < n; ++i) flash->poke(address + i, bytes[i]);
        return PJI_NO_ERROR;
    });
}

PJI_ERROR pji_sim_cfi_flash(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t k,
                            std::vector<std::uint8_t>** contents)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (contents == nullptr) return PJI_INVALID_PARAMETER;
        // Only the position is checked here; k is passed on to the debug hub at that position, and
        // a device without a hub ends in PJI_NOT_SUPPORTED.
        if (PJI_ERROR e = check_position(sim, position); e != PJI_NO_ERROR) return e;
        *contents = sim->cfi_flash(position, k);
        return *contents != nullptr ? PJI_NO_ERROR : PJI_NOT_SUPPORTED;
    });
}

PJI_ERROR pji_sim_internal_flash(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_INTERNAL_FLASH** flash)
{
    // The pointer handed out is borrowed: the chain owns the model, so it must not be deleted or
    // used after the chain is gone.
    return sim_model_at(chain, position, flash, [position](SIM_CHAIN& sim) { return sim.config_flash(position); });
}

PJI_ERROR pji_sim_key_storage(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_KEY_STORAGE** storage)
{
    return sim_model_at(chain, position, storage, [position](SIM_CHAIN& sim) { return sim.key_storage(position); });
}

PJI_ERROR pji_sim_krd2(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_KRD2** device)
{
    return sim_model_at(chain, position, device, [position](SIM_CHAIN& sim) { return sim.krd2(position); });
}

PJI_ERROR pji_sim_dreskan(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_DRESKAN** device)
{
    return sim_model_at(chain, position, device, [position](SIM_CHAIN& sim) { return sim.dreskan(position); });
}

PJI_ERROR pji_sim_wordline_cpld(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_WORDLINE_CPLD** device)
{
    // One list serves both wordline kinds, with tx7 set or not, so the caller gets the same type
    // for either.
    return sim_model_at(chain, position, device, [position](SIM_CHAIN& sim) { return sim.wordline(position); });
}

PJI_ERROR pji_sim_flash_cpld(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_FLASH_CPLD** device)
{
    // Found only where the device's description has a user flash, since the constructor adds a
    // model to that list for no other device.
    return sim_model_at(chain, position, device, [position](SIM_CHAIN& sim) { return sim.flash_cpld(position); });
}

PJI_ERROR pji_sim_get_device_state(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_DEVICE_STATE* state)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        if (state == nullptr) return PJI_INVALID_PARAMETER;
        const PJI_ERROR e = check_position(sim, position);
        // The chain fills in its description's fields, then lets the TAP add its own, and writes
        // the TAP state last. That state is the whole chain's, so it is the same at every
        // position.
        if (e == PJI_NO_ERROR) sim->read_state(position, *state);
        return e;
    });
}

PJI_ERROR pji_sim_set_bsr_cell(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t cell, bool level)
{
    return on_sim_chain(chain, [&](SIM_CHAIN* sim) {
        PJI_ERROR e = check_position(sim, position);
        // The TAP is touched only once the position is known to be valid. A cell it refuses gives
        // the same code as a bad position, so the caller cannot tell the two apart.
        if (e == PJI_NO_ERROR && !sim->tap(position).set_bsr_cell(cell, level)) e = PJI_INVALID_PARAMETER;
        return e;
    });
}
