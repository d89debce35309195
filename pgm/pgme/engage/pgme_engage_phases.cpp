// The phase objects of engage over the JTAG SRAM configuration, the unified
// algorithm and the byte-code player.
#include "pgme_engage_phases.h"

#include "pgme_adapter_context.h"
#include "pgme_internal.h"
#include "pgme_jbi.h"
#include "pgme_sram_algorithm.h"
#include "pgme_unified_algorithm.h"
#include "pgmio_adapter_export.h"

namespace {

// Puts three engines behind one count-and-step interface, where step picks the engine call for the
// requested step and converts its answer to unsigned, so a bool arrives as 0 or 1. The SRAM and
// unified objects hold their engine as a member, so whatever one step leaves in it is there for
// the next, and the caller sets the order of steps. The byte-code object holds only a copy of the
// arguments and does its whole job within a single PLAY step. The creation functions at the end
// are the only way to obtain these classes from outside.
constexpr uint32_t k_lock_ms = 10000;

// The JTAG SRAM configuration: open, oscillator bypass, two-pass
// permission, program (the number of devices configured), end and unlock.
class SRAM_PHASE : public PGME_PHASE_ALGORITHM {
public:
    explicit SRAM_PHASE(const PGME_PHASE_ARGS& a) : m_sram(a.programmer, a.jtag_chain, a.chain_id) {}

    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return m_sram.n_operations(mask, qspi, nand, index);
    }

    // The meaning of a depends on the step: it is a yes/no flag for SET_TWO_PASS and UNLOCK and is
    // ignored elsewhere. Only PROGRAM passes out on.
    unsigned step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t* out) override
    {
        switch (s) {
            case PGME_STEP::OPEN_ACTIVE_DEVICES:
                return m_sram.open_active_devices();
            case PGME_STEP::OSC_BYPASS:
                return oscillator_bypass();
            case PGME_STEP::SET_TWO_PASS:
                m_sram.set_two_passes_allowed(a != 0);
                return 1;
            case PGME_STEP::PROGRAM:
                return m_sram.program(index, out);
            case PGME_STEP::END:
                return m_sram.end(index);
            case PGME_STEP::UNLOCK:
                return m_sram.unlock(a != 0);
            default:
                MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, "pgm/pgme/pgme_engage_phases", __LINE__);
        }
    }

private:
    // The first element that needs its internal oscillator bypassed gets
    // the bypass between a lock cycle of the open devices and their
    // re-opening; the walk stops after it.
    bool oscillator_bypass()
    {
        for (PGM_CHAIN_ELEMENT* element : *m_sram.device_chain()) {
            // Selecting the device comes first, so the element that passes both tests is also the
            // active device when the bypass runs below. An element that cannot be selected is
            // passed over and does not fail the step.
            if (!m_sram.set_active_device(static_cast<unsigned>(element->get_position()), 0xFFFFFFFFu) ||
                !element->olmenves_special_treat(2))
                continue;
            // The first open handle is taken only when at least one device is open, since index 0
            // does not exist in an empty list.
            PJI_OPEN* first = m_sram.get_open_count() > 0 ? m_sram.open_ids()[0] : nullptr;
            PJI_ERROR code = pji_lock(first, k_lock_ms, 1);
            // The unlock is tried only after a successful lock, and code then holds whichever of
            // the two failed first.
            if (code == PJI_NO_ERROR) code = pji_unlock(first);
            if (code != PJI_NO_ERROR) PGME_ALGORITHM::decode_pji_error(code);
            // The engine's own unlock runs even after a failed lock cycle; the bypass goes ahead
            // only if both succeeded.
            const bool unlocked = m_sram.unlock(true);
            if (code != PJI_NO_ERROR || !unlocked) return false;
            // The devices are opened again only once the bypass has succeeded, so a failed bypass
            // fails the step without re-opening them.
            return m_sram.intosc_bypass(false) && m_sram.open_active_devices();
        }
        // A chain in which no element needs the bypass counts as success.
        return true;
    }

    PGME_JTAG_SRAM_ALGORITHM m_sram;
};

// The unified algorithm: its set-up, the stages and the release of its
// engine elements. It claims no work of its own: its stages find theirs.
class UNIFIED_PHASE : public PGME_PHASE_ALGORITHM {
public:
    explicit UNIFIED_PHASE(const PGME_PHASE_ARGS& a) : m_unified(a.programmer, a.chain, a.chain_id) {}

    unsigned count(unsigned, bool, bool, unsigned) override { return 0; }

    unsigned step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t* out) override
    {
        switch (s) {
            case PGME_STEP::CREATE:
                return m_unified.init(PGME_ALL_DEVICES);
            case PGME_STEP::STAGE: {
                bool changed = false;
                // The number in a selects the engine type. changed starts as false, so out
                // receives 0 unless the engine sets it, and it is written for a failed stage as
                // well.
                const bool ok = m_unified.program(static_cast<PGMALGO_ENGINE_TYPE>(a), &changed, index);
                if (out) *out = changed ? 1 : 0;
                return ok;
            }
            case PGME_STEP::RELEASE_ELEMENTS:
                m_unified.release_algo_elements();
                return 1;
            case PGME_STEP::UNLOCK:
                return m_unified.unlock(a != 0);
            default:
                MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, "pgm/pgme/pgme_engage_phases", __LINE__);
        }
    }

private:
    PGME_UNIFIED_ALGORITHM m_unified;
};

// The byte-code player for the single element of a chain that holds a
// STAPL file.
class BYTE_CODE_PHASE : public PGME_PHASE_ALGORITHM {
public:
    explicit BYTE_CODE_PHASE(const PGME_PHASE_ARGS& a) : m_args(a) {}

    unsigned count(unsigned, bool, bool, unsigned) override { return 0; }

    unsigned step(PGME_STEP s, unsigned index, unsigned, unsigned, uint32_t*) override
    {
        // Steps other than PLAY do no work here: UNLOCK and END answer 1 because nothing stays
        // open between steps, and the others answer 0 without reporting an internal error.
        if (s != PGME_STEP::PLAY) return s == PGME_STEP::UNLOCK || s == PGME_STEP::END;
        PGME_CHECK(index < m_args.chain->size(), "index < chain.size()", "pgm/pgme/pgme_engage_phases");
        PGM_CHAIN_ELEMENT* element = (*m_args.chain)[index];
        // The player is local to the step, so each PLAY opens the chain afresh and leaves nothing
        // for a later one.
        PGME_JBI_PLAYER player(m_args.programmer);
        bool ok = player.open_chain(m_args.chain_id);
        // Socket power is needed only for in-socket programming. If the tree cannot be created,
        // the power step is skipped and ok stays true, so playing continues.
        if (ok && m_args.mode == PGM_PROGRAMMING_MODE_IN_SOCKET && element->create_pcf_tree(true))
            ok = power_socket(element);
        ok = ok && player.prepare_chain_access() && player.run_operations(element);
        // This runs after success and failure alike, which is why the steps above gather their
        // result in ok and do not return early.
        player.end();
        return ok;
    }

private:
    // The socket adapter identified and the device powered by its family.
    bool power_socket(PGM_CHAIN_ELEMENT* element)
    {
        PGME_ADAPTER_CONTEXT context;
        context.chain = m_args.chain_id;
        context.element = element;
        context.adapter_id = 9;
        // Everything up to the matching end call reports through ok, so no path leaves the adapter
        // manager begun.
        PGMIO_ADAPTER_MANAGER::get_instance()->begin();
        bool ok = false;
        const PJI_ERROR code = pji_lock_chain(m_args.chain_id, k_lock_ms);
        if (code != PJI_NO_ERROR) {
            PGME_ALGORITHM::decode_pji_error(code);
        } else if (context.identify_adapter_simple()) {
            const DIZ_IVOICE* device = element->get_device();
            // A missing device becomes -1, which matches no case and leaves ok false, as does an
            // unlisted family. Neighbouring families share a routine: 26 is powered by the one for
            // 25.
            switch (device ? device->get_family_type() : -1) {
                case 25:
                case 26:
                    ok = context.power_socket_family25();
                    break;
                case 43:
                case 44:
                    ok = context.power_socket_family43();
                    break;
                case 69:
                    ok = context.power_socket_family69();
                    break;
                default:
                    break;
            }
        }
        pji_unlock_chain(m_args.chain_id);
        PGMIO_ADAPTER_MANAGER::get_instance()->end();
        return ok;
    }

    PGME_PHASE_ARGS m_args;
};

}  // namespace

std::unique_ptr<PGME_PHASE_ALGORITHM> pgme_create_sram_phase(const PGME_PHASE_ARGS& args)
{
    return std::make_unique<SRAM_PHASE>(args);
}

std::unique_ptr<PGME_PHASE_ALGORITHM> pgme_create_unified_phase(const PGME_PHASE_ARGS& args)
{
    return std::make_unique<UNIFIED_PHASE>(args);
}

std::unique_ptr<PGME_PHASE_ALGORITHM> pgme_create_byte_code_phase(const PGME_PHASE_ARGS& args)
{
    return std::make_unique<BYTE_CODE_PHASE>(args);
}
