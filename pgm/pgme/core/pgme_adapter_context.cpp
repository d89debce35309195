// The adapter context of in-socket programming.
#include "pgme_adapter_context.h"

#include <array>
#include <vector>

#include "pgme_internal.h"
#include "pgmio_adapter_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

// This bounds both bit masks of check_socket and the test that refuses higher channels, so the
// word count sent to the unit is at most 128.
constexpr size_t k_mask_words = 128;  // 2048 channels, 16 per word

// The phases' parameter groups (phase 1 .. 15).
const char* const k_phase_groups[16] = {nullptr,       "siid",
                                        "examine",     "final_verify",
                                        "last_chance", "reprog_challenge",
                                        "reprog_aim",  "prog3_challenge",
                                        "prog3_aim",   "prog2_challenge",
                                        "prog2_aim",   "prog1_challenge",
                                        "prog1_aim",   "blank_check",
                                        "low_verify",  "high_verify"};

// A null parameter set and a name the table does not know both give 0, so a caller cannot tell a
// missing setting from one that is really 0.
uint32_t setting(const PGMIO_PCF_PARAMETERS* p, const std::string& name)
{
    if (!p) return 0;
    const size_t index = PGMIO_PCF_PARAMETERS::setting_index(name);
    return index < PGMIO_PCF_PARAMETERS::N_SETTINGS ? p->get_setting(index) : 0;
}

// For these dies check_socket looks at bits 0 and 1 of channel word 1, which are channels 16 and
// 17, to see what sits in the socket.
bool is_krd_die(DEV_DEVICE_ENUM die)
{
    return die == 320 || die == 321 || die == 322;
}

// For these dies the deciding bits are 8 and 9 of channel word 1, which are channels 24 and 25.
bool is_98x_die(DEV_DEVICE_ENUM die)
{
    return die == 980 || die == 981 || die == 982;
}

// The adapter database is open for the scope.
class DATABASE_SCOPE {
public:
    // Scopes nest: the full preparations hold one while identify_adapter opens its own, so begin
    // and end must stay strictly paired.
    DATABASE_SCOPE() { PGMIO_ADAPTER_MANAGER::get_instance()->begin(); }
    ~DATABASE_SCOPE() { PGMIO_ADAPTER_MANAGER::get_instance()->end(); }
    // A copy would call end() a second time for a single begin(), so copying is ruled out.
    DATABASE_SCOPE(const DATABASE_SCOPE&) = delete;
    DATABASE_SCOPE& operator=(const DATABASE_SCOPE&) = delete;
};

}  // namespace

PJI_ERROR PGME_ADAPTER_CONTEXT::set_param(const char* name, uint32_t value)
{
    return pji_set_parameter(chain, name, value);
}

// The words go out in array order and the first refusal stops the rest. The count comes from the
// values alone, so both arrays must have the same length.
bool PGME_ADAPTER_CONTEXT::run(const uint32_t* values, const char* const* names, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (set_param(names[i], values[i]) != PJI_NO_ERROR) return false;
    return true;
}

// ---- Identification ------------------------------------------------------------

bool PGME_ADAPTER_CONTEXT::check_adapter_device()
{
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    // A missing device or mapping fails without a message; on the path through
    // request_adapter_hardware the caller then posts one.
    if (!device || !mapping) return false;
    // Package type 20 is matched by die alone. Every other package is looked up by die and pin
    // count together.
    const bool ok =
        device->get_pkg_type() == 20
            ? mapping->is_die_type_supported(device->get_die_type())
            : mapping->is_device_supported(device->get_die_type(), static_cast<int32_t>(device->get_n_pins()));
    if (!ok) pgme_post(pgme_msg_wrong_adapter_error(device->get_name()));
    return ok;
}

// Reads the adapter's id from the unit, finds its mapping and tells the unit on which channels the
// four JTAG pins lie. The mapping and adapter_id are stored before the device check, so they stay
// set even when that check fails.
bool PGME_ADAPTER_CONTEXT::identify_adapter()
{
    uint32_t id = 0;
    if (set_param("E", 255) != PJI_NO_ERROR || pji_get_parameter(chain, "b", &id) != PJI_NO_ERROR) return false;
    pgme_debug_print(2, "Adapter Id %d", static_cast<int>(id));
    const DATABASE_SCOPE database;
    PGMIO_ADAPTER_MAPPING* found = PGMIO_ADAPTER_MANAGER::get_instance()->get_adapter_info(static_cast<int32_t>(id));
    if (!found) {
        pgme_post(pgme_msg_unsupported_adapter());
        return false;
    }
    adapter_id = static_cast<int32_t>(id);
    mapping = found;
    if (!check_adapter_device()) return false;
    // One byte per pin, tck highest: channels 5, 6, 7 and 8 for tck, tdi, tdo and tms give
    // 0x05060708. A channel of -1 would go out as 0xFF.
    const uint32_t map = (uint32_t(mapping->get_pin_to_channel("tck") & 0xFF) << 24) |
                         (uint32_t(mapping->get_pin_to_channel("tdi") & 0xFF) << 16) |
                         (uint32_t(mapping->get_pin_to_channel("tdo") & 0xFF) << 8) |
                         uint32_t(mapping->get_pin_to_channel("tms") & 0xFF);
    return set_param("C", map) == PJI_NO_ERROR;
}

// Unlike identify_adapter, this sends no "E" first, does not let the answers to "b" and "C" decide
// the result, and leaves adapter_id as it was, so set_special_adapter_level goes on using the
// earlier id.
bool PGME_ADAPTER_CONTEXT::identify_adapter_simple()
{
    uint32_t id = 0;
    pji_get_parameter(chain, "b", &id);
    pgme_debug_print(2, "Adapter Id %d", static_cast<int>(id));
    const DATABASE_SCOPE database;
    // The member is overwritten at once, so a failed lookup leaves it null, where identify_adapter
    // would keep the previous mapping.
    mapping = PGMIO_ADAPTER_MANAGER::get_instance()->get_adapter_info(static_cast<int32_t>(id));
    if (!mapping) {
        pgme_post(pgme_msg_unsupported_adapter());
        return false;
    }
    if (!check_adapter_device()) return false;
    const uint32_t map = (uint32_t(mapping->get_pin_to_channel("tck") & 0xFF) << 24) |
                         (uint32_t(mapping->get_pin_to_channel("tdi") & 0xFF) << 16) |
                         (uint32_t(mapping->get_pin_to_channel("tdo") & 0xFF) << 8) |
                         uint32_t(mapping->get_pin_to_channel("tms") & 0xFF);
    set_param("C", map);
    return true;
}

// Gathers every channel the adapter uses for this die into a bit mask, has the unit test them and
// reads back a verdict and one result word per 16 channels. A verdict of 0 passes, except that for
// two groups of dies a comparison with the expected words can take its place. The mapping must
// have been found first.
bool PGME_ADAPTER_CONTEXT::check_socket()
{
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    if (!mapping || !device) return false;
    const DEV_DEVICE_ENUM die = device->get_die_type();
    std::array<uint16_t, k_mask_words> mask{};
    int32_t highest = -1;
    bool unsupported = false;
    auto take = [&](int32_t channel) {
        if (channel < 0) return;
        // A channel past the mask is refused instead of written past it.
        if (channel >= int32_t(k_mask_words * 16)) {
            unsupported = true;
            return;
        }
        // Channel 37 sets bit 5 of word 2, since 37 / 16 is 2 and 37 % 16 is 5. The highest
        // channel later fixes how many words are sent.
        mask[channel / 16] = static_cast<uint16_t>(mask[channel / 16] | (1u << (channel % 16)));
        highest = std::max(highest, channel);
    };
    for (const PGMIO_CHANNEL_PIN_PAIR& pair : mapping->get_channel_pin_list()) take(pair.m_channel);
    // The die's own pairs come on top of the general list. A channel named in both just sets the
    // same bit twice.
    if (const PGMIO_CHANNEL_PIN_PAIR_LIST* p2c = mapping->get_p2c_list(die))
        for (const PGMIO_CHANNEL_PIN_PAIR& pair : *p2c) take(pair.m_channel);
    for (const PGMIO_PIN_BIT_MASK_LIST* list :
         {mapping->get_sdin_list(die), mapping->get_rdin_list(die), mapping->get_sco_list(die)})
        if (list)
            for (const PGMIO_PIN_BIT_MASK* m : *list)
                if (m) take(m->m_chn);
    // The refusal waits until all lists are gathered, so it is posted once and nothing has gone to
    // the unit yet.
    if (unsupported) {
        pgme_post(pgme_msg_unsupported_adapter());
        return false;
    }
    std::array<uint16_t, k_mask_words> expected{};
    if (is_krd_die(die) || is_98x_die(die)) {
        expected = mask;
        // Of word 1 only bit 2 (channel 18) is demanded. The bits that tell the dies apart differ
        // from device to device and must not count as a continuity failure.
        expected[1] = static_cast<uint16_t>(expected[1] & 0x4);
    }
    // No channel at all, or channel 0 alone, ends the check here without a message.
    if (highest <= 0) return false;
    const uint32_t n = static_cast<uint32_t>(highest) / 16 + 1;
    // The block is a four-byte word count followed by the mask words, all low byte first. With 37
    // as the highest channel n is 3 and the block has 10 bytes, starting 03 00 00 00.
    std::vector<uint8_t> buffer(4 + 2 * n);
    for (unsigned k = 0; k < 4; ++k) buffer[k] = static_cast<uint8_t>(n >> (8 * k));
    for (uint32_t i = 0; i < n; ++i) {
        buffer[4 + 2 * i] = static_cast<uint8_t>(mask[i] & 0xFF);
        buffer[5 + 2 * i] = static_cast<uint8_t>(mask[i] >> 8);
    }
    uint32_t verdict = 0;
    if (pji_set_parameter(chain, "g", buffer.data(), static_cast<uint32_t>(buffer.size())) != PJI_NO_ERROR ||
        pji_get_parameter(chain, "c", &verdict) != PJI_NO_ERROR)
        return false;
    std::vector<uint16_t> words(n, 0);
    // Each read of "d" is taken as the next word, so exactly n reads must follow the test in this
    // order.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t word = 0;
        if (pji_get_parameter(chain, "d", &word) != PJI_NO_ERROR) return false;
        words[i] = static_cast<uint16_t>(word & 0xFFFF);
    }
    bool ok = verdict == 0;
    // Replaces the unit's verdict by a comparison with the expected channels. The words are masked
    // in place, so the all-zero test further down then sees the expected channels only.
    auto compare = [&]() {
        ok = true;
        for (uint32_t i = 0; i < n; ++i) {
            words[i] = static_cast<uint16_t>(words[i] & expected[i]);
            if (words[i] != expected[i]) ok = false;
        }
    };
    if (is_krd_die(die) && n > 1) {
        // Both bits set, or one of them together with bit 1 of word 0, means more than one device:
        // words[1] = 1 with words[0] = 2 is refused. With neither bit set the unit's verdict
        // stands.
        const uint32_t t = words[1] & 3u;
        if (t == 3 || (t != 0 && (words[0] & 0x2u) != 0)) {
            pgme_post(pgme_msg_multiple_devices());
            return false;
        }
        if (t == 1 || t == 2) compare();
    } else if (is_98x_die(die) && n > 1 && ((words[1] & 0x300u) == 0x100 || (words[1] & 0x300u) == 0x200)) {
        // Reached only when exactly one of bits 8 and 9 is set; with none or both the verdict
        // stands.
        compare();
    }
    if (ok) return true;
    // No responding channel at all is reported as an empty socket, a partial answer as a
    // continuity failure.
    bool all_zero = true;
    for (uint16_t w : words) all_zero = all_zero && w == 0;
    if (all_zero)
        pgme_post(pgme_msg_socket_empty());
    else
        pgme_post(pgme_msg_failed_continuity());
    return false;
}

// ---- Levels ------------------------------------------------------------------------

PJI_ERROR PGME_ADAPTER_CONTEXT::set_adapter_levels(uint32_t vcc, uint32_t vmarg, uint32_t vpd, uint32_t vpg)
{
    // The low byte selects the supply and the rest is its level, so a vcc of 33 goes out as
    // 0x2103. Vcc is set first and gets a settle time of its own before vpd, vpg and vmarg follow.
    const std::pair<const char*, uint32_t> steps[] = {{"u", vcc << 8 | 3}, {"y", 1000},           {"u", vpd << 8 | 0},
                                                      {"u", vpg << 8 | 1}, {"u", vmarg << 8 | 2}, {"y", 1000}};
    for (const auto& [name, value] : steps)
        if (const PJI_ERROR e = set_param(name, value); e != PJI_NO_ERROR) return e;
    return PJI_NO_ERROR;
}

// Phase 0 sets vcc alone and the other three levels to 0. Phases 1 to 15 build setting names from
// their group, so phase 1 reads vcc_siid, vmarg_siid, vpd_siid and vpg_siid.
bool PGME_ADAPTER_CONTEXT::set_phase_levels(uint32_t phase, uint32_t width)
{
    if (phase == 0) return set_adapter_levels(setting(parameters, "vcc"), 0, 0, 0) == PJI_NO_ERROR;
    // Guards the group table. Phase 0 has to return before this point, because its table entry is
    // null and cannot become a string.
    if (phase > 15) return false;
    const std::string group = k_phase_groups[phase];
    const uint32_t vcc = setting(parameters, "vcc_" + group);
    // With a width of 16 the margin supply follows vcc and the group's own vmarg setting is not
    // read.
    const uint32_t vmarg = width == 16 ? vcc : setting(parameters, "vmarg_" + group);
    return set_adapter_levels(vcc, vmarg, setting(parameters, "vpd_" + group), setting(parameters, "vpg_" + group)) ==
           PJI_NO_ERROR;
}

// Only adapter 122 gets this step; any other adapter, or none, succeeds without a word sent. The
// first word puts level 0xCE4 on selector 2, the one set_adapter_levels uses for vmarg.
PJI_ERROR PGME_ADAPTER_CONTEXT::set_special_adapter_level()
{
    if (!mapping || adapter_id != 122) return PJI_NO_ERROR;
    if (const PJI_ERROR e = set_param("u", 0xCE402); e != PJI_NO_ERROR) return e;
    if (const PJI_ERROR e = set_param("y", 1000); e != PJI_NO_ERROR) return e;
    return set_switch(0x80, 3);
}

// ---- Fixed power steps ----------------------------------------------------------------

bool PGME_ADAPTER_CONTEXT::power_on_levels()
{
    // Names and values pair up by position. The opening "t" and "x" words equal set_switch(0xFF,
    // 4) and set_param_x(), and the "y" entries are settle times that must stay between their
    // neighbours.
    const char* const names[] = {"t", "x", "y", "w", "w", "w", "v", "v", "v", "y", "w", "y", "w", "y"};
    const uint32_t values[] = {0x4FF,   1,       10000,  0x305FA, 0x400FF, 0x504FB, 0x30DF2,
                               0x400FF, 0x504FB, 200000, 0x30001, 1000,    0x30100, 200000};
    return run(values, names, std::size(values));
}

bool PGME_ADAPTER_CONTEXT::finish_power_family25()
{
    // The switch word 0x301, the same as set_switch(1, 3), comes only after the "w" and "v" words
    // and is followed by a last settle time.
    const char* const names[] = {"x", "y", "w", "w", "w", "v", "v", "v", "t", "y"};
    const uint32_t values[] = {1, 10000, 0x305FA, 0x400FF, 0x504FB, 0x30DF2, 0x400FF, 0x507F8, 0x301, 1000};
    return run(values, names, std::size(values));
}

bool PGME_ADAPTER_CONTEXT::finish_power()
{
    // Here two switch words close the sequence: 0x201 is set_switch(1, 2) and 0x302 is
    // set_switch(2, 3).
    const char* const names[] = {"w", "w", "w", "v", "v", "v", "y", "w", "y", "t", "t", "y"};
    const uint32_t values[] = {0x30400, 0x40000, 0x50400, 0x30DF2, 0x400FF, 0x507F8,
                               1000,    0x30500, 1000,    0x201,   0x302,   1000};
    return run(values, names, std::size(values));
}

bool PGME_ADAPTER_CONTEXT::pin_words(const char* pin, bool second_flag)
{
    const int32_t c = mapping ? mapping->get_pin_to_channel(pin) : -1;
    // The pin words go only to channels the adapter has (0 or more).
    if (c < 0) return true;
    // For channel 5 "j" carries 0x501, and "i" carries 0x501 with the flag or 0x500 without it.
    const uint32_t channel = static_cast<uint32_t>(c);
    return set_param("j", channel << 8 | 1) == PJI_NO_ERROR &&
           set_param("i", channel << 8 | (second_flag ? 1u : 0u)) == PJI_NO_ERROR;
}

bool PGME_ADAPTER_CONTEXT::enable_ntpw()
{
    if (set_special_adapter_level() != PJI_NO_ERROR || set_param_x() != PJI_NO_ERROR) return false;
    // This first wait's answer is not looked at; the later waits do decide the result.
    set_settle_time(10000);
    const int32_t c = mapping ? mapping->get_pin_to_channel("NTPW") : -1;
    // This pin gets the "j" word only, without the "i" that pin_words adds. An adapter without the
    // pin skips it but still gets the waits and the switch.
    if (c >= 0 && set_param("j", static_cast<uint32_t>(c) << 8 | 1) != PJI_NO_ERROR) return false;
    return set_settle_time(10000) == PJI_NO_ERROR && set_switch(1, 3) == PJI_NO_ERROR &&
           set_settle_time(1000) == PJI_NO_ERROR;
}

// ---- Full preparations ----------------------------------------------------------------
//
// A preparation that fails at any step gives false.

namespace {

// Opens the database, identifies the adapter, sets the supply and checks
// the socket.
bool identify_and_check(PGME_ADAPTER_CONTEXT& context)
{
    // The order matters: check_socket needs the mapping that identify_adapter finds, and it tests
    // the socket only once "z" has been accepted.
    return context.identify_adapter() && context.set_param("z", setting(context.parameters, "vcc")) == PJI_NO_ERROR &&
           context.check_socket();
}

}  // namespace

bool PGME_ADAPTER_CONTEXT::prepare_socket()
{
    // The scope spans the whole preparation, because the mapping obtained from the manager is
    // still used after identify_adapter has closed its own scope.
    const DATABASE_SCOPE database;
    if (!identify_and_check(*this)) return false;
    if (!set_phase_levels(0, 0) || !power_on_levels() || !set_phase_levels(1, 1)) return false;
    // The family comes from family_element, not from element, so both must be set; without it
    // finish_power is chosen.
    const DIZ_IVOICE* device = family_element ? family_element->get_device() : nullptr;
    return device && device->get_family_type() == 25 ? finish_power_family25() : finish_power();
}

bool PGME_ADAPTER_CONTEXT::raise_control()
{
    if (set_switch(0xFF, 4) != PJI_NO_ERROR || set_special_adapter_level() != PJI_NO_ERROR ||
        set_param_x() != PJI_NO_ERROR)
        return false;
    set_settle_time(10000);  // the two waits' answers do not count
    if (set_param_d() != PJI_NO_ERROR) return false;
    set_settle_time(150000);
    return true;
}

bool PGME_ADAPTER_CONTEXT::prepare_socket_family41()
{
    const DATABASE_SCOPE database;
    // The phase 0 levels must stand before the control words, and the phase 1 levels before the
    // NTPW pin is driven.
    return identify_and_check(*this) && set_phase_levels(0, 0) && raise_control() && set_phase_levels(1, 1) &&
           enable_ntpw();
}

bool PGME_ADAPTER_CONTEXT::prepare_socket_family10()
{
    const DATABASE_SCOPE database;
    if (!identify_and_check(*this) || !set_phase_levels(0, 0)) return false;
    // "A" goes out before the pin words here, whereas family 69 sends it after them. NCS alone
    // gets the "i" flag 1.
    return set_switch(255, 4) == PJI_NO_ERROR && set_param_x() == PJI_NO_ERROR &&
           set_settle_time(100000) == PJI_NO_ERROR && set_param_a() == PJI_NO_ERROR && pin_words("NWP", false) &&
           pin_words("NHOLD", false) && pin_words("NCS", true) && set_settle_time(10000) == PJI_NO_ERROR;
}

bool PGME_ADAPTER_CONTEXT::levels_and_pins_family69()
{
    return set_switch(255, 4) == PJI_NO_ERROR && set_param_x() == PJI_NO_ERROR &&
           set_settle_time(100000) == PJI_NO_ERROR && pin_words("NWPBBB", true) && pin_words("NBYTESELECT", true) &&
           set_settle_time(10000) == PJI_NO_ERROR && set_param_a() == PJI_NO_ERROR &&
           set_settle_time(10000) == PJI_NO_ERROR;
}

bool PGME_ADAPTER_CONTEXT::prepare_socket_family69()
{
    const DATABASE_SCOPE database;
    if (!identify_and_check(*this) || !set_phase_levels(0, 0)) return false;
    return levels_and_pins_family69();
}

// ---- Byte-code path preparations --------------------------------------------------------

bool PGME_ADAPTER_CONTEXT::power_socket_family25()
{
    if (!check_socket()) {
        // This comes on top of any message check_socket has posted itself.
        pgme_post(pgme_msg_backwards_check_error());
        return false;
    }
    if (set_adapter_levels(setting(parameters, "vcc"), 0, 0, 0) != PJI_NO_ERROR) return false;
    // A failure here is only remembered: the siid levels are still set, and finish_power runs when
    // both steps succeeded.
    const bool powered = power_on_levels();
    const bool siid =
        set_adapter_levels(setting(parameters, "vcc_siid"), setting(parameters, "vmarg_siid"),
                           setting(parameters, "vpd_siid"), setting(parameters, "vpg_siid")) == PJI_NO_ERROR;
    return powered && siid && finish_power();
}

// Follows prepare_socket_family41 without the identification and the "z" word, so mapping must
// already be set. The closing part differs from enable_ntpw: it does not repeat the special level
// and "x", and its first wait counts.
bool PGME_ADAPTER_CONTEXT::power_socket_family43()
{
    if (!check_socket()) return false;
    if (set_adapter_levels(setting(parameters, "vcc"), 0, 0, 0) != PJI_NO_ERROR) return false;
    if (!raise_control()) return false;
    if (set_adapter_levels(setting(parameters, "vcc_siid"), setting(parameters, "vmarg_siid"),
                           setting(parameters, "vpd_siid"), setting(parameters, "vpg_siid")) != PJI_NO_ERROR)
        return false;
    const int32_t c = mapping ? mapping->get_pin_to_channel("NTPW") : -1;
    if (c >= 0 && set_param("j", static_cast<uint32_t>(c) << 8 | 1) != PJI_NO_ERROR) return false;
    return set_settle_time(10000) == PJI_NO_ERROR && set_switch(1, 3) == PJI_NO_ERROR &&
           set_settle_time(1000) == PJI_NO_ERROR;
}

bool PGME_ADAPTER_CONTEXT::power_socket_family69()
{
    if (!check_socket()) return false;
    if (set_adapter_levels(setting(parameters, "vcc"), 0, 0, 0) != PJI_NO_ERROR) return false;
    return levels_and_pins_family69();
}
