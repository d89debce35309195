// The simulated cable driver: its chain files and the device data it takes
// from the device database.
#include "jtag_sim_driver.h"

#include "jtag_sim_chain.h"
#include "jtag_sim_kdv_ip.h"
#include "jtag_sim_npfl.h"
#include "jtag_sim_pfl.h"
#include "jtag_sim_sdm.h"
#include "jtag_sim_sfl.h"
#include "jtag_sim_state.h"

#include "core_fileio_input.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "prog_common.h"
#include "prog_devices.h"
#include "prog_devices_flash.h"
#include "prog_devices_text.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace {

constexpr unsigned EPJI_SIM_CHAIN_FILE = 310301;
const unsigned k_ids[] = {EPJI_SIM_CHAIN_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

bool parse_u32(const std::string& text, std::uint32_t& value)
{
    bool ok = false;
    value = static_cast<std::uint32_t>(PGM_COMMON::convert_string_to_dword(text, true, &ok));
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// The device data.

std::shared_ptr<const SIM_DEVICE_DB> SIM_DEVICE_DB::current(std::string* error)
{
    static std::mutex lock;
    static std::shared_ptr<const PJI_DEVICE_DB> loaded_base;
    static std::shared_ptr<const SIM_DEVICE_DB> loaded;
    std::shared_ptr<const PJI_DEVICE_DB> base = PJI_DEVICE_DB::current(error);
    if (!base) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded && base == loaded_base) return loaded;
    auto db = std::make_shared<SIM_DEVICE_DB>();
    db->build(*base);
    loaded = std::move(db);
    loaded_base = std::move(base);
    return loaded;
}

namespace {

// A word-line CPLD in a socket from its device information (null without
// its wiring or LABs): the adapter's channels and the silicon ID of row 0.
std::shared_ptr<const PJI_SIM_SOCKET_CPLD> socket_cpld_of(const PGMDEV_DEVICE_INFO& info, std::uint32_t labs)
{
    std::istringstream pins(info.get_value("socket_pins"));
    std::vector<std::string> words;
    for (std::string w; pins >> w;) words.push_back(w);
    if (words.empty() || words.size() % 2 != 0 || labs == 0 || labs > 32) return nullptr;
    auto cpld = std::make_shared<PJI_SIM_SOCKET_CPLD>();
    const std::pair<int*, const char*> named[] = {{&cpld->sck, "SCK"}, {&cpld->rck, "RCK"}, {&cpld->ss, "SS"},
                                                  {&cpld->tm, "TM"},   {&cpld->mt, "MT"},   {&cpld->ntpw, "NTPW"},
                                                  {&cpld->be, "BE"},   {&cpld->sk, "SK"},   {&cpld->lpt1, "LPT1"}};
    for (std::size_t i = 0; i < words.size(); i += 2) {
        std::uint32_t channel = 0;
        if (!parse_u32(words[i + 1], channel) || channel >= 2048) return nullptr;
        for (const auto& [pin, name] : named)
            if (words[i] == name) *pin = static_cast<int>(channel);
    }
    auto channels = [&](const char* key, std::vector<int>& out) {
        std::istringstream in(info.get_value(key));
        for (std::string w; in >> w;)
            if (std::uint32_t c = 0; parse_u32(w, c) && c < 2048 && out.size() < 32) out.push_back(static_cast<int>(c));
    };
    std::vector<int> sdin, rdin;
    channels("socket_sdin", sdin);
    channels("socket_rdin", rdin);
    channels("socket_sco", cpld->sco);
    for (std::size_t i = 0; i < sdin.size(); ++i) cpld->sdin.push_back({sdin[i], 1u << i});
    for (std::size_t i = 0; i < rdin.size(); ++i) cpld->rdin.push_back({rdin[i], 1u << i});
    // Row 0's silicon ID: value a has its bit 7 - t in word a / 2L (+ 40 for
    // odd a) + 5t at LAB bit (a / 2) mod L (interleaved dies: the bit rule
    // ((NOT (a XOR 2a)) AND 4) OR (a >> 2)).
    const bool folded = info.get_value("wordline_row_order") == "C";
    cpld->rom_value.assign(80, 0);
    cpld->rom_mask.assign(80, 0);
    std::istringstream values(info.get_value("socket_silicon_id"));
    std::uint32_t a = 0;
    for (std::string v; values >> v; ++a) {
        std::uint32_t x = 0;
        if (!parse_u32(v, x)) return nullptr;
        const std::uint32_t w = a / (2 * labs) + (a % 2 ? 40 : 0);
        const std::uint32_t b = folded ? (((~(a ^ 2 * a)) & 4u) | (a >> 2)) : (a / 2) % labs;
        for (std::uint32_t t = 0; t < 8 && b < 32 && w + 5 * t < 80; ++t) {
            cpld->rom_mask[w + 5 * t] |= 1u << b;
            if ((x >> (7 - t)) & 1u) cpld->rom_value[w + 5 * t] |= 1u << b;
        }
    }
    return cpld;
}

}  // namespace

void SIM_DEVICE_DB::build(const PJI_DEVICE_DB& base)
{
    m_devices.clear();
    PGMDEV_DEV_INFO_MANAGER info_manager;
    for (const PJI_DB_DEVICE& b : base.devices()) {
        SIM_DB_DEVICE d;
        d.tap.name = b.name;
        d.die = b.die;
        d.family = b.family;
        d.tap.ir_length = b.ir_length;
        d.tap.ir_capture = b.ir_capture;
        d.idcodes = b.idcodes;
        d.server_flags = b.server_flags;
        if (!d.idcodes.empty()) d.tap.idcode = d.idcodes[0].first;
        std::unique_ptr<PGMDEV_DEVICE_INFO> info(
            info_manager.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(static_cast<int>(d.die))));
        if (!info) info.reset(info_manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(static_cast<int>(d.family))));
        if (info) {
            d.tap.idcode_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_idcode_instruction"));
            d.tap.sample_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_sample_instruction"));
            d.tap.extest_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_extest_instruction"));
            d.tap.check_status_instruction =
                static_cast<std::uint32_t>(info->get_int_value("jtag_check_status_instruction"));
            d.tap.bsr_length = static_cast<std::uint32_t>(info->get_int_value("jtag_bsr_length"));
            // A device whose information names its USERCODE instruction has the
            // register; it reads all ones until a chain line gives usercode=.
            if (const auto code = info->get_int_value("jtag_usercode_instruction"); code > 0) {
                d.tap.usercode_instruction = static_cast<std::uint32_t>(code);
                d.tap.has_usercode = true;
                d.tap.usercode = 0xFFFFFFFFu;
            }
            // A family configured over JTAG (a configuration delay) is an SRAM FPGA.
            d.tap.sram.present = info->sram_config_delay_us != 0 && info->jtag_config_instruction != 0;
            d.tap.sram.config_instruction = info->jtag_config_instruction;
            d.tap.sram.condone_cell = info->jtag_condone_cell;
            d.tap.sram.config_bits = static_cast<std::uint64_t>(std::max(0LL, info->get_int_value("sram_config_bits")));
            d.tap.sram.as_hold_time = info->as_cb_hold_time_issue;
            // The system-on-chip FPGA's processor system has a fuse block behind its 10-bit instruction register.
            d.tap.hps_fuses = d.family == 50 && d.tap.ir_length == 10;
            // A device-manager FPGA answers its mailbox instruction whoever drives it.
            d.tap.sdm_mailbox = info->use_sdm && d.tap.ir_length >= 4;
            // A mailbox-configured FPGA without a device manager answers its mailbox instruction.
            if (const auto mailbox = info->get_int_value("config_mailbox_instruction");
                mailbox > 0 && mailbox < (1LL << std::min<std::uint32_t>(d.tap.ir_length, 31)))
                d.tap.config_mailbox = static_cast<std::uint32_t>(mailbox);
            // The word-frame family keeps its configuration frames for partial reconfiguration.
            d.tap.frame_memory = d.family == 61;
            // A flash CPLD whose information gives its user-flash instructions has the user flash.
            SIM_UFM_DESCRIPTION& ufm = d.tap.ufm;
            ufm.address_bits = static_cast<std::uint32_t>(info->get_int_value("ufm_address_bits"));
            ufm.present = ufm.address_bits >= 1 && ufm.address_bits <= 32;
            ufm.enable = static_cast<std::uint32_t>(info->get_int_value("ufm_enable_instruction"));
            ufm.address = static_cast<std::uint32_t>(info->get_int_value("ufm_address_instruction"));
            ufm.read = static_cast<std::uint32_t>(info->get_int_value("ufm_read_instruction"));
            ufm.disable = static_cast<std::uint32_t>(info->get_int_value("ufm_disable_instruction"));
            ufm.vir = static_cast<std::uint32_t>(info->get_int_value("ufm_vir_instruction"));
            ufm.vdr = static_cast<std::uint32_t>(info->get_int_value("ufm_vdr_instruction"));
            ufm.siid_address = static_cast<std::uint32_t>(info->get_int_value("ufm_siid_address"));
            // The silicon ID its records give it (a chain line's siid= overrides it).
            const std::string own_siid = pgmdev_escaped_bytes(info->get_value("ufm_silicon_id"));
            if (!own_siid.empty() && own_siid.size() <= 10) ufm.siid = own_siid;
            // Only the BRV32 and BRV12 dies also come as engineering silicon.
            ufm.engineering_die = d.die == 971 || d.die == 972;
            // Its programming instructions and its flash's layout, where the information gives them.
            const std::pair<std::uint32_t*, const char*> cpld_values[] = {
                {&ufm.enter, "cpld_enter_instruction"},         {&ufm.enter_clamp, "cpld_enter_clamp_instruction"},
                {&ufm.leave, "cpld_leave_instruction"},         {&ufm.erase, "cpld_erase_instruction"},
                {&ufm.program, "cpld_program_instruction"},     {&ufm.read_low, "cpld_read_low_instruction"},
                {&ufm.read_high, "cpld_read_high_instruction"}, {&ufm.override_code, "cpld_override_instruction"},
                {&ufm.ufm_start, "cpld_ufm_start"},             {&ufm.ufm_words, "cpld_ufm_words"}};
            for (const auto& [value, key] : cpld_values) *value = static_cast<std::uint32_t>(info->get_int_value(key));
            ufm.done_index = static_cast<std::uint32_t>(info->get_int_value("cpld_done_index", 0));
            ufm.security_index = static_cast<std::uint32_t>(info->get_int_value("cpld_security_index", 1));
            ufm.test_security_index = static_cast<std::uint32_t>(info->get_int_value("cpld_test_security_index", 2));
            // A configuration device whose information gives its KRD2 instructions is a KRD2.
            SIM_KRD2_DESCRIPTION& krd2 = d.tap.krd2;
            const std::pair<std::uint32_t*, const char*> krd2_codes[] = {
                {&krd2.enter, "krd2_enter_instruction"},       {&krd2.leave, "krd2_leave_instruction"},
                {&krd2.first, "krd2_first_word_instruction"},  {&krd2.setup, "krd2_setup_instruction"},
                {&krd2.address, "krd2_address_instruction"},   {&krd2.erase, "krd2_erase_instruction"},
                {&krd2.program, "krd2_program_instruction"},   {&krd2.read, "krd2_read_instruction"},
                {&krd2.status, "krd2_status_instruction"},     {&krd2.silicon_id, "krd2_silicon_id_instruction"},
                {&krd2.configure, "krd2_configure_instruction"}};
            krd2.present = d.family == 26;
            for (const auto& [code, key] : krd2_codes) {
                *code = static_cast<std::uint32_t>(info->get_int_value(key));
                krd2.present = krd2.present && *code != 0;
            }
            krd2.read_low = static_cast<std::uint32_t>(info->get_int_value("krd2_read_low_instruction", 0));
            krd2.read_high = static_cast<std::uint32_t>(info->get_int_value("krd2_read_high_instruction", 0));
            // A configuration PROM whose information gives its DRESKAN instructions is a DRESKAN PROM.
            SIM_DRESKAN_DESCRIPTION& prom = d.tap.dreskan;
            const std::pair<std::uint32_t*, const char*> prom_codes[] = {
                {&prom.isc, "dreskan_isc_instruction"},         {&prom.exit, "dreskan_exit_instruction"},
                {&prom.address, "dreskan_address_instruction"}, {&prom.erase, "dreskan_erase_instruction"},
                {&prom.program, "dreskan_program_instruction"}, {&prom.read, "dreskan_read_instruction"},
                {&prom.configure, "dreskan_configure_instruction"},
                {&prom.silicon_id, "dreskan_silicon_id_instruction"}, {&prom.rearm, "dreskan_rearm_instruction"}};
            prom.present = d.family == 69;
            for (const auto& [code, key] : prom_codes) {
                *code = static_cast<std::uint32_t>(info->get_int_value(key));
                prom.present = prom.present && *code != 0;
            }
            if (const auto words = info->get_int_value("dreskan_words"); words > 0)
                prom.words = static_cast<std::uint32_t>(words);
            if (const auto block = info->get_int_value("dreskan_block_words"); block > 0)
                prom.block_words = static_cast<std::uint32_t>(block);
            if (const auto count = info->get_int_value("dreskan_blocks"); count > 0)
                prom.block_count = static_cast<std::uint32_t>(count);
            prom.siid = static_cast<std::uint16_t>(info->get_int_value("dreskan_silicon_id"));
            prom.controller_idcode = static_cast<std::uint32_t>(info->get_int_value("dreskan_controller_idcode"));
            // A KRDE PROM's TAP is its controller's.
            if (prom.present && prom.controller_idcode != 0) {
                // A PROM behind a controller of another IDCODE is known by its
                // own name, which the controller's hub gives the server.
                if (prom.controller_idcode != d.tap.idcode) d.tap.reported_name = d.tap.name;
                d.tap.idcode = prom.controller_idcode;
            }
            // An FPGA of a key family whose information gives its key instructions keeps design-security keys.
            SIM_KEY_DESCRIPTION& keys = d.tap.keys;
            const std::pair<std::uint32_t*, const char*> key_codes[] = {
                {&keys.status, "key_status_instruction"},
                {&keys.volatile_key, "key_volatile_instruction"},
                {&keys.fuse_key, "key_fuse_instruction"},
                {&keys.fuse_bits, "key_fuse_bits_instruction"},
                {&keys.volatile_lock, "key_volatile_lock_instruction"},
                {&keys.fuse_lock, "key_fuse_lock_instruction"},
                {&keys.tamper, "key_tamper_instruction"},
                {&keys.entry, "key_entry_instruction"},
                {&keys.key_mode, "key_mode_instruction"},
                {&keys.prepare, "key_prepare_instruction"},
                {&keys.tamper_enable, "key_tamper_enable_instruction"}};
            for (const auto& [code, key] : key_codes) *code = static_cast<std::uint32_t>(info->get_int_value(key));
            const int variant = sim_key_variant_of_family(d.family);
            keys.present = variant >= 0 && keys.status != 0 && (keys.volatile_key != 0 || keys.fuse_key != 0);
            keys.variant = variant >= 0 ? static_cast<std::uint32_t>(variant) : 0;
            keys.bypass = d.tap.ir_length >= 32 ? ~0u : (1u << d.tap.ir_length) - 1;
            if (const auto bits = info->get_int_value("aes_n_v_key_bits"); bits > 0 && bits <= 4096)
                keys.key_bits = static_cast<std::uint32_t>(bits);
            // Mends the status read after a lock, which lacked the leading bit that these devices' key reads expect.
            keys.lock_report = info->is_on("key_status_leading_bit");
            // A CPLD whose information gives its word-line instructions is a word-line CPLD.
            SIM_WORDLINE_DESCRIPTION& wl = d.tap.wordline;
            const std::pair<std::uint32_t*, const char*> wl_codes[] = {
                {&wl.address, "wordline_address_instruction"}, {&wl.erase, "wordline_erase_instruction"},
                {&wl.program, "wordline_program_instruction"}, {&wl.read, "wordline_read_instruction"},
                {&wl.bits, "wordline_bits"},                   {&wl.select_bits, "wordline_select_bits"}};
            wl.present = true;
            for (const auto& [code, key] : wl_codes) {
                *code = static_cast<std::uint32_t>(info->get_int_value(key));
                wl.present = wl.present && *code != 0;
            }
            wl.read_low = static_cast<std::uint32_t>(info->get_int_value("wordline_read_low_instruction"));
            wl.read_high = static_cast<std::uint32_t>(info->get_int_value("wordline_read_high_instruction"));
            wl.labs = static_cast<std::uint32_t>(info->get_int_value("wordline_labs"));
            wl.isp_enter = static_cast<std::uint32_t>(info->get_int_value("wordline_enter_instruction"));
            wl.isp_enter_clamp = static_cast<std::uint32_t>(info->get_int_value("wordline_enter_clamp_instruction"));
            wl.isp_exit = static_cast<std::uint32_t>(info->get_int_value("wordline_exit_instruction"));
            if (wl.labs == 0 || wl.labs > 32 || 80 * wl.labs > wl.bits) wl.labs = wl.bits / 80;
            if (const std::string order = info->get_value("wordline_row_order"); order == "A" || order == "B")
                wl.row_order = order[0];
            // The silicon-ID ROM (WL 1; WL 0 of the TX7 kind): its values, blank-separated.
            std::istringstream values(info->get_value("wordline_silicon_id"));
            for (std::string v; values >> v;)
                if (std::uint32_t x = 0; parse_u32(v, x)) wl.silicon_id.push_back(x & 0xFFu);
            // The ROM's cells per value (all eight bits unless given).
            std::istringstream masks(info->get_value("wordline_silicon_id_mask"));
            for (std::string v; masks >> v;)
                if (std::uint32_t x = 0; parse_u32(v, x)) wl.silicon_id_mask.push_back(x & 0xFFu);
            // The TX7 kind: its own instructions, WLs of 80 words of L bits.
            const std::pair<std::uint32_t*, const char*> tx7_codes[] = {{&wl.address, "tx7_wlsr_instruction"},
                                                                        {&wl.adsr[0], "tx7_adsr1_instruction"},
                                                                        {&wl.adsr[1], "tx7_adsr2_instruction"},
                                                                        {&wl.mcsc[0], "tx7_mcsc1_instruction"},
                                                                        {&wl.mcsc[1], "tx7_mcsc2_instruction"},
                                                                        {&wl.test_mode, "tx7_test_mode_instruction"},
                                                                        {&wl.bulk_erase, "tx7_bulk_erase_instruction"},
                                                                        {&wl.pulse, "tx7_pulse_instruction"},
                                                                        {&wl.leave, "tx7_leave_instruction"}};
            const std::uint32_t tx7_labs = static_cast<std::uint32_t>(info->get_int_value("wordline_labs"));
            wl.tx7 = !wl.present && tx7_labs >= 2 && tx7_labs <= 32 && tx7_labs % 2 == 0 && wl.select_bits >= 108;
            for (const auto& [code, key] : tx7_codes)
                if (wl.tx7) {
                    *code = static_cast<std::uint32_t>(info->get_int_value(key));
                    wl.tx7 = *code != 0;
                }
            if (wl.tx7) {
                wl.present = true;
                wl.labs = tx7_labs;
                wl.bits = 80 * tx7_labs;
                if (info->get_value("wordline_row_order") == "C") wl.row_order = 'C';
            }
            d.socket_cpld = socket_cpld_of(*info, tx7_labs);
            // A flash-based FPGA whose information gives its flash instructions has the configuration flash.
            SIM_CFG_FLASH_DESCRIPTION& cfg = d.tap.cfg_flash;
            const std::pair<std::uint32_t*, const char*> codes[] = {
                {&cfg.enter, "cfg_flash_enter_instruction"},     {&cfg.exit, "cfg_flash_exit_instruction"},
                {&cfg.address, "cfg_flash_address_instruction"}, {&cfg.read, "cfg_flash_read_instruction"},
                {&cfg.write, "cfg_flash_write_instruction"},     {&cfg.erase, "cfg_flash_erase_instruction"},
                {&cfg.busy, "cfg_flash_busy_instruction"}};
            cfg.present = true;
            for (const auto& [code, key] : codes) {
                *code = static_cast<std::uint32_t>(info->get_int_value(key));
                cfg.present = cfg.present && *code != 0;
            }
            // Entering programming mode with the I/O held by the boundary-scan register (optional).
            cfg.enter_clamp = static_cast<std::uint32_t>(info->get_int_value("cfg_flash_enter_clamp_instruction"));
            cfg.word_a = static_cast<std::uint32_t>(info->get_int_value("sram_cfg_flash_word_a"));
            cfg.word_b = static_cast<std::uint32_t>(info->get_int_value("sram_cfg_flash_word_b"));
            // The feature word of its feature row, as the family's records give it.
            cfg.factory_id = static_cast<std::uint32_t>(info->get_int_value("cfg_flash_feature_word"));
            // The flash algorithm's further instructions and the flash's geometry.
            const std::pair<std::uint32_t*, const char*> more[] = {
                {&cfg.program, "cfg_flash_program_instruction"},
                {&cfg.sector_erase, "cfg_flash_sector_erase_instruction"},
                {&cfg.read_low, "cfg_flash_read_low_instruction"},
                {&cfg.read_high, "cfg_flash_read_high_instruction"},
                {&cfg.bgp_enable, "cfg_flash_bgp_enable_instruction"},
                {&cfg.bgp_disable, "cfg_flash_bgp_disable_instruction"},
                {&cfg.done_address, "cfg_flash_done_address"}};
            for (const auto& [value, key] : more) *value = static_cast<std::uint32_t>(info->get_int_value(key));
            cfg.config_instruction = info->jtag_config_instruction;
            const auto width = info->get_int_value("cfg_flash_width", info->flash_width_bits);
            if (width == 64 || width == 128) cfg.width = static_cast<std::uint32_t>(width);
            for (unsigned b = 1; b <= 5; ++b) {
                const std::string k = "cfg_flash_block" + std::to_string(b);
                cfg.blocks[b] = {static_cast<std::uint32_t>(info->get_int_value(k + "_start")),
                                 static_cast<std::uint32_t>(info->get_int_value(k + "_bytes"))};
            }
            // A flash-based FPGA with a configuration instruction also takes an
            // SRAM configuration over JTAG, as the SRAM FPGAs do.
            if (cfg.present && info->jtag_config_instruction != 0) d.tap.sram.present = true;
        }
        m_devices.push_back(std::move(d));
    }
}

const SIM_DB_DEVICE* SIM_DEVICE_DB::by_name(const std::string& name) const
{
    for (const SIM_DB_DEVICE& d : m_devices)
        if (gen_stricmp(d.tap.name, name) == 0) return &d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Chain files.

namespace {

// The text with every byte that is not part of a well-formed UTF-8 character
// written as \xNN, so that a message shows what the file holds.
std::string escape_non_utf8(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of the character c starts and the range of its second byte
        // (overlong forms, surrogates and code points above U+10FFFF excluded).
        std::size_t length = 1;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        bool whole = c < 0x80 || (length > 1 && i + length <= text.size());
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            whole = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
        }
        if (whole) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

// Splits a line into words; a word in double quotes may hold blanks.
bool words_of(const std::string& line, std::vector<std::string>& words, std::string& why)
{
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (c == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                why = "a quoted name is not closed";
                return false;
            }
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

// The name an option word is known by: up to its '=' ("clock=", "version="),
// or the whole word ("recovery").
std::string option_name(const std::string& word)
{
    const std::size_t eq = word.find('=');
    return eq == std::string::npos ? word : word.substr(0, eq + 1);
}

// False, with why, when the option name of a line of kind is in given
// already; else it is added.
bool first_time(std::set<std::string>& given, const std::string& name, const std::string& kind, std::string& why)
{
    if (given.insert(name).second) return true;
    why = "a " + kind + " line gives " + name + " twice";
    return false;
}

// False, with why, when a line of kind gives one of its options words[first..]
// twice; the options named in repeated may come again.
bool each_once(const std::vector<std::string>& words, std::size_t first, const std::string& kind, std::string& why,
               const std::set<std::string>& repeated = {})
{
    std::set<std::string> given;
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string name = option_name(words[i]);
        if (repeated.count(name) == 0 && !first_time(given, name, kind, why)) return false;
    }
    return true;
}

bool cable_option(const std::string& word, SIM_CABLE& cable, std::string& why)
{
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
        why = "\"" + word + "\" is not a cable option";
        return false;
    }
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "tdo") {
        // A fault of the cable's TDO line: stuck at one level.
        if (value != "stuck1" && value != "stuck0") {
            why = "tdo= takes stuck1 or stuck0";
            return false;
        }
        cable.settings.tdo_stuck = value == "stuck1" ? 1 : 0;
        return true;
    }
    if (key == "state") {
        if (value.empty()) {
            why = "the state folder is empty";
            return false;
        }
        cable.settings.state_dir = value;
        return true;
    }
    if (key == "socket") {
        SIM_SOCKET_DESCRIPTION& socket = cable.settings.socket;
        std::uint32_t channel = 0;
        socket.present = true;
        if (value == "empty")
            socket.state = SIM_SOCKET_STATE::EMPTY;
        else if (value == "one")
            socket.state = SIM_SOCKET_STATE::ONE;
        else if (value == "two")
            socket.state = SIM_SOCKET_STATE::TWO;
        else if (value == "backwards")
            socket.state = SIM_SOCKET_STATE::BACKWARDS;
        else if (value.rfind("broken:", 0) == 0 && parse_u32(value.substr(7), channel) && channel < 2048)
            socket.state = SIM_SOCKET_STATE::BROKEN, socket.broken_channel = channel;
        else {
            why = "a socket reads socket=empty|one|two|backwards|broken:<channel 0..2047>";
            return false;
        }
        return true;
    }
    if (key == "prom_id") {
        if (value.size() != 8) {
            why = "a PROM's silicon ID has eight characters";
            return false;
        }
        cable.settings.socket.prom.id = value;
        return true;
    }
    if (key == "server") {
        if (value.empty()) {
            why = "the server name is empty";
            return false;
        }
        cable.cable.server = value;
        return true;
    }
    if (key == "max_shift" && value == "none") {
        cable.settings.max_shift = 0;  // a firmware without the shift-length parameter
        return true;
    }
    // The numeric options: the least and the most each takes, and its unit.
    struct NUMERIC {
        const char* key;
        std::uint32_t least, most;
        const char* unit;
    };
    static const NUMERIC numeric[] = {
        {"adapter", 0, 0xFFFFFFFF, ""},   {"prom", 1, 0x100000, " words"}, {"prom_rev", 0, 0xFFFFFFFF, ""},
        {"features", 0, 0xFFFFFFFF, ""},  {"clock", 1, 0xFFFFFFFF, " Hz"}, {"auto_adjust", 0, 1, ""},
        {"adjusted_clock", 1, 0xFFFFFFFF, " Hz"}, {"max_shift", 1, 0xFFFFFFFF, " bits, or none"},
    };
    const NUMERIC* known = nullptr;
    for (const NUMERIC& k : numeric)
        if (key == k.key) known = &k;
    // Mended: a value out of range was reported as an unknown option, and a
    // word of an unknown option as a bad number; each names its own fault.
    if (known == nullptr) {
        why = "\"" + word + "\" is not a cable option";
        return false;
    }
    std::uint32_t n = 0;
    if (!parse_u32(value, n)) {
        why = "\"" + value + "\" is not a number for " + key;
        return false;
    }
    if (n < known->least || n > known->most) {
        why = word + " is refused: " + key + "= takes " +
              (known->most == 1 ? std::string("0 or 1")
                                : std::to_string(known->least) + " to " + std::to_string(known->most)) +
              known->unit;
        return false;
    }
    if (key == "adapter") {
        cable.settings.socket.present = true;
        cable.settings.socket.adapter_id = n;
    } else if (key == "prom") {
        cable.settings.socket.present = true;
        cable.settings.socket.prom.present = true;
        cable.settings.socket.prom.words = n;
    } else if (key == "prom_rev") {
        cable.settings.socket.prom.revision = n;
    } else if (key == "features") {
        cable.cable.features = n;
    } else if (key == "clock") {
        cable.settings.clock_hz = n;
    } else if (key == "auto_adjust") {
        cable.settings.auto_adjust = n == 1;
    } else if (key == "adjusted_clock") {
        cable.settings.adjusted_clock_hz = n;
    } else {
        cable.settings.max_shift = n;
    }
    return true;
}

// The bytes of a raw programming data file for a device manager's flash of
// flash_bytes: a readable, non-empty file no larger than the flash.
bool read_flash_image(const std::string& path, std::uint32_t flash_bytes,
                      std::shared_ptr<const std::vector<std::uint8_t>>& image, std::string& why)
{
    // Mended: a FIFO named by rpd= blocked the chain's loading.
    std::ifstream in;
    std::string refused;
    if (!fio_open_input(in, path, UINT64_MAX, &refused)) {  // its size is checked below
        why = "cannot read the rpd file: " + refused;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<std::uint64_t>(size) > flash_bytes) {
        why = "the rpd file \"" + path + "\" is empty or larger than the flash (" + std::to_string(flash_bytes) +
              " bytes)";
        return false;
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) {
        why = "cannot read the rpd file \"" + path + "\"";
        return false;
    }
    image = std::move(bytes);
    return true;
}


bool device_line(const std::vector<std::string>& words, const SIM_DEVICE_DB& db, SIM_CABLE& cable,
                 const std::string& base_dir, std::string& why)
{
    SIM_TAP_DESCRIPTION tap;
    if (words[0] == "dummy") {
        if (words.size() != 1) {
            why = "a dummy line takes nothing else";
            return false;
        }
        tap.name = "dummy";
        tap.ir_length = 1;
        tap.ir_capture = 1;
        tap.placeholder = true;
        cable.taps.push_back(tap);
        return true;
    }
    if (words[0] == "tap") {
        // A TAP that no device of the database describes: its IDCODE and
        // instruction-register length only.
        std::uint32_t idcode = 0, ir = 0;
        if (words.size() != 3 || words[1].rfind("idcode=", 0) != 0 || words[2].rfind("ir=", 0) != 0 ||
            !parse_u32(words[1].substr(7), idcode) || (idcode & 1) == 0 || !parse_u32(words[2].substr(3), ir) ||
            ir < 2 || ir > 32) {
            why = "a tap line reads: tap idcode=<odd 32-bit number> ir=<2..32>";
            return false;
        }
        tap.name = "tap";
        tap.idcode = idcode;
        tap.ir_length = ir;
        tap.ir_capture = 1;
        tap.idcode_instruction = (1u << ir) - 2;  // all ones but bit 0: an unused code selects IDCODE
        cable.taps.push_back(tap);
        return true;
    }
    bool no_idcode = false;
    std::string flash;
    std::vector<std::string> more_flashes;  // chips 1 and 2 behind the loader ("none": an empty socket)
    SIM_SRAM_DESCRIPTION sram;
    bool sram_option = false;
    bool es = false;
    bool rsu = false;
    std::string siid;
    bool cfgdev = false;
    std::uint32_t cfgdev_idcode = 0;
    bool has_usercode = false, predefined = false;
    std::uint32_t usercode = 0, change_from = 0, changed_idcode = 0;
    bool kdv_option = false, dsm_fail = false;
    std::uint32_t fid = 0;
    bool fid_given = false;
    std::string reported_name, rpd;
    std::uint32_t flash_bytes = 0;
    std::int64_t flash_flip = -1;
    bool good = words.size() >= 2;
    std::set<std::string> given;  // the options met so far, by name ("bits=", "cfgdev", ...)
    for (std::size_t i = 2; good && i < words.size(); ++i) {
        const std::string& w = words[i];
        std::uint32_t n = 0;
        // Mended: some options given twice were refused with the line's
        // grammar alone, others taken silently (the last one winning); every
        // one but "flash" is refused by name now.
        if (w != "flash") {
            std::string option = option_name(w);
            if (option == "cfgdev=") option = "cfgdev";
            if (!first_time(given, option, "device", why)) return false;
        }
        if (w == "idcode=none")
            no_idcode = true;
        else if (w == "flash" && flash.empty() && i + 1 < words.size() && words[i + 1] != "none")
            flash = words[++i];
        else if (w == "flash" && !flash.empty() && more_flashes.size() < 2 && i + 1 < words.size())
            more_flashes.push_back(words[++i]);
        else if (w.rfind("bits=", 0) == 0 && parse_u32(w.substr(5), n))
            sram.bits = n, sram_option = true;
        else if (w.rfind("ps_bits=", 0) == 0 && parse_u32(w.substr(8), n))
            sram.ps_bits = n, sram_option = true;
        else if (w == "conf_done=low")
            sram.conf_done_low = sram_option = true;
        else if (w == "refuse")
            sram.refuse = sram_option = true;
        else if (w == "es")
            es = true;
        else if (w == "rsu")
            rsu = true;
        else if (w.rfind("siid=", 0) == 0 && (siid = pgmdev_escaped_bytes(w.substr(5))).size() <= 10)
            good = !siid.empty();
        else if (w == "cfgdev")
            cfgdev = true;
        else if (w.rfind("cfgdev=", 0) == 0 && parse_u32(w.substr(7), n))
            cfgdev = true, cfgdev_idcode = n;
        else if (w == "defined")
            predefined = true;
        else if (w.rfind("fid=", 0) == 0 && parse_u32(w.substr(4), n))
            fid = n, kdv_option = fid_given = true;
        else if (w == "dsm_fail")
            dsm_fail = kdv_option = true;
        else if (w.rfind("name=", 0) == 0 && w.size() > 5 && w.size() <= 5 + 64)
            reported_name = w.substr(5);
        else if (w.rfind("qspi=", 0) == 0 && parse_u32(w.substr(5), n) && n >= (1u << 16) && n <= (1u << 26) &&
                 (n & (n - 1)) == 0)
            flash_bytes = n;
        else if (w.rfind("qspi_flip=", 0) == 0 && parse_u32(w.substr(10), n))
            flash_flip = n;
        else if (w.rfind("rpd=", 0) == 0 && w.size() > 4)
            rpd = w.substr(4);
        else if (w.rfind("usercode=", 0) == 0 && parse_u32(w.substr(9), n))
            has_usercode = true, usercode = n;
        else if (w.rfind("idcode_change=", 0) == 0 && w.find(':') != std::string::npos &&
                 parse_u32(w.substr(14, w.find(':') - 14), change_from) && change_from != 0 &&
                 parse_u32(w.substr(w.find(':') + 1), changed_idcode))
            ;
        else
            good = false;
    }
    if (!good) {
        why =
            "a device line reads: device <name> [idcode=none] [flash <serial flash>] [flash <serial flash>|none]... "
            "[bits=<n>] [ps_bits=<n>] "
            "[conf_done=low] [refuse] [es] [siid=<1..10 characters>] [cfgdev[=<idcode>]] [usercode=<n>] "
            "[idcode_change=<k>:<idcode>] [defined] [rsu] [fid=<n>] [dsm_fail] [name=<1..64 characters>] "
            "[qspi=<power of two, 64 KiB to 64 MiB>] [qspi_flip=<address>] [rpd=<file>]";
        return false;
    }
    if (!flash.empty() && PGMDEV_FLASH_MANAGER::find_by_name(flash) == nullptr) {
        why = "unknown serial flash \"" + flash + "\"";
        return false;
    }
    for (std::string& more : more_flashes) {
        if (more == "none") {
            more.clear();
            continue;
        }
        const PGMDEV_FLASH_RECORD* r = PGMDEV_FLASH_MANAGER::find_by_name(more);
        if (r == nullptr) {
            why = "unknown serial flash \"" + more + "\"";
            return false;
        }
        more = r->device_name;
    }
    const SIM_DB_DEVICE* d = db.by_name(words[1]);
    if (d == nullptr) {
        why = "unknown device \"" + words[1] + "\"";
        return false;
    }
    if (d->tap.ir_length < 2 || d->tap.ir_length > 32) {
        why = "device \"" + words[1] + "\" is not a JTAG device with an instruction register of 2 to 32 bits";
        return false;
    }
    tap = d->tap;
    if (sram_option && !tap.sram.present) {
        why = "device \"" + words[1] + "\" is not an SRAM FPGA; bits=, ps_bits=, conf_done= and refuse are its options";
        return false;
    }
    if (sram_option) {
        sram.present = true;
        sram.config_instruction = tap.sram.config_instruction;
        sram.condone_cell = tap.sram.condone_cell;
        sram.config_bits = tap.sram.config_bits;
        sram.as_hold_time = tap.sram.as_hold_time;
        tap.sram = sram;
    }
    if (es && d->die != 987) {
        why = "device \"" + words[1] + "\" has no engineering sample (es)";
        return false;
    }
    tap.engineering_sample = es;
    tap.sdm_rsu_layout = rsu;
    if (!reported_name.empty()) tap.reported_name = reported_name;
    if ((flash_bytes != 0 || !rpd.empty() || flash_flip >= 0) && tap.ir_length < 4) {
        why = "device \"" + words[1] + "\" has no device manager; qspi=, qspi_flip= and rpd= are options of one";
        return false;
    }
    tap.sdm_flash_bytes = flash_bytes;
    tap.sdm_flash_flip = flash_flip;
    if (!rpd.empty()) {
        if (rpd[0] != '/' && !base_dir.empty()) rpd = base_dir + "/" + rpd;
        if (!read_flash_image(rpd, flash_bytes != 0 ? flash_bytes : SDM_FLASH_BYTES, tap.sdm_flash_image, why))
            return false;
    }
    if (!siid.empty() && tap.krd2.present) {
        // A KRD2's silicon ID: three characters and the revision.
        if (SIM_KRD2::silicon_id_of(siid) == 0) {
            why = "a KRD2's siid= reads like A9800 or A9801";
            return false;
        }
        tap.krd2.siid = siid;
        siid.clear();
    }
    if ((!siid.empty() || cfgdev) && !tap.ufm.present) {
        why = "device \"" + words[1] + "\" has no user flash; siid= and cfgdev are options of a flash CPLD or a KRD2";
        return false;
    }
    if (!siid.empty()) tap.ufm.siid = siid;
    if (kdv_option && !tap.cfg_flash.present) {
        why = "device \"" + words[1] + "\" has no internal flash; fid= and dsm_fail are options of a flash-based FPGA";
        return false;
    }
    if (fid_given) tap.cfg_flash.factory_id = fid;
    tap.cfg_flash.dsm_fails = dsm_fail;
    tap.ufm.config_device = cfgdev;
    if (cfgdev_idcode != 0) tap.ufm.config_idcode = cfgdev_idcode;
    if (no_idcode) tap.idcode = 0;
    if (change_from != 0 && tap.idcode == 0) {
        why = "device \"" + words[1] + "\" has no IDCODE to change";
        return false;
    }
    if (predefined && tap.idcode != 0) {
        why = "\"defined\" names a device without IDCODE (idcode=none)";
        return false;
    }
    tap.predefined = predefined;
    tap.idcode_change_from = change_from;
    tap.changed_idcode = changed_idcode;
    if (has_usercode) {
        tap.has_usercode = true;
        tap.usercode = usercode;
    }
    if (!flash.empty()) tap.serial_flash = PGMDEV_FLASH_MANAGER::find_by_name(flash)->device_name;
    tap.more_flashes = std::move(more_flashes);
    cable.taps.push_back(tap);
    return true;
}

// "key=value" with a number no greater than max.
bool keyed_number(const std::string& word, const char* key, std::uint64_t max, std::uint64_t& value)
{
    const std::string prefix = std::string(key) + "=";
    std::uint32_t n = 0;
    if (word.rfind(prefix, 0) != 0 || !parse_u32(word.substr(prefix.size()), n) || n > max) return false;
    value = n;
    return true;
}

// The device of the cable that hub and node lines belong to: the last one,
// a JTAG device with room for the hub's user instructions. kind is the
// line's first word.
SIM_TAP_DESCRIPTION* hub_device(SIM_CABLE& cable, const std::string& kind, std::string& why)
{
    const std::string rule =
        "a hub or node line follows a device line of a device with an instruction register of 4 bits or more";
    // Mended: every refusal gave the rule alone, also for a line before any
    // device, which read as if a device were there; the cause comes first now.
    if (cable.taps.empty()) {
        why = "a " + kind + " line before the first device line of its cable: " + rule;
        return nullptr;
    }
    const SIM_TAP_DESCRIPTION& last = cable.taps.back();
    if (last.placeholder) {
        why = "a " + kind + " line after a dummy line: " + rule;
        return nullptr;
    }
    if (last.ir_length < 4) {
        why = "a " + kind + " line after a TAP whose instruction register has " + std::to_string(last.ir_length) +
              " bits: " + rule;
        return nullptr;
    }
    return &cable.taps.back();
}

constexpr std::size_t MAX_DEFINITIONS = 256;

// hub [version=<0..31>] [m_width=<1..24>]
// define <name> idcode=<n> ir=<1..255> [mask=<n>]
bool define_line(const std::vector<std::string>& words, SIM_CABLE& cable, std::string& why)
{
    SIM_DEFINITION d;
    bool good = words.size() >= 4 && words.size() <= 5 && !words[1].empty() && words[1].size() <= 255;
    if (good) d.name = words[1];
    bool idcode = false, ir = false;
    // Mended: an option given twice was refused with the line's grammar alone.
    if (!each_once(words, 2, "define", why)) return false;
    for (std::size_t i = 2; good && i < words.size(); ++i) {
        const std::string& w = words[i];
        const std::string value = w.substr(w.find('=') + 1);
        if (w.rfind("idcode=", 0) == 0)
            good = idcode = parse_u32(value, d.idcode) && d.idcode != 0;
        else if (w.rfind("ir=", 0) == 0)
            good = ir = parse_u32(value, d.ir_length) && d.ir_length >= 1 && d.ir_length <= 255;
        else if (w.rfind("mask=", 0) == 0)
            good = parse_u32(value, d.mask);
        else
            good = false;
    }
    if (!good || !idcode || !ir) {
        why = "a define line reads: define <name> idcode=<n> ir=<1..255> [mask=<don't-care bits>]";
        return false;
    }
    // Each definition is looked up among the stored ones: a bound keeps the
    // file's cost in step with what a bench of boards can need.
    if (cable.definitions.size() >= MAX_DEFINITIONS) {
        why = "a cable has at most " + std::to_string(MAX_DEFINITIONS) + " define lines";
        return false;
    }
    cable.definitions.push_back(std::move(d));
    return true;
}

bool hub_line(const std::vector<std::string>& words, SIM_CABLE& cable, std::string& why)
{
    SIM_TAP_DESCRIPTION* tap = hub_device(cable, words[0], why);
    if (tap == nullptr) return false;
    if (tap->hub.present) {
        why = "the device has a hub already";
        return false;
    }
    SIM_HUB_DESCRIPTION hub;
    hub.present = true;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::uint64_t n = 0;
        if (keyed_number(words[i], "version", 31, n))
            hub.version = static_cast<std::uint32_t>(n);
        else if (keyed_number(words[i], "m_width", 24, n) && n != 0)
            hub.m_width = static_cast<std::uint32_t>(n);
        else {
            why = "a hub line reads: hub [version=<0..31>] [m_width=<1..24>]";
            return false;
        }
    }
    // Mended: an option given twice was taken silently, the last one winning.
    if (!each_once(words, 1, "hub", why)) return false;
    tap->hub = hub;
    return true;
}

// The options of the flash-based FPGA's helper IP node; false for any other word.
bool kdv_ip_option(const std::string& w, SIM_KDV_IP_OPTIONS& o)
{
    std::uint64_t n = 0;
    if (keyed_number(w, "count", 8, n) && n != 0) {
        o.count = static_cast<std::uint32_t>(n);
        return true;
    }
    if (keyed_number(w, "depth", 12, n)) {
        o.depth = static_cast<std::uint32_t>(n);
        return true;
    }
    if (keyed_number(w, "fail_status", 0xFFFFFFFF, n)) {
        o.fail_status = static_cast<std::uint32_t>(n);
        return true;
    }
    if (w == "over_report") {
        o.over_report = true;
        return true;
    }
    const std::string key = "fail_block=";
    const std::size_t colon = w.find(':');
    if (w.compare(0, key.size(), key) != 0 || colon == std::string::npos) return false;
    std::uint32_t address = 0, times = 0;
    if (!parse_u32(w.substr(key.size(), colon - key.size()), address) || !parse_u32(w.substr(colon + 1), times) ||
        address > 0x7FFFFF || times == 0 || times > 1000)
        return false;
    o.fail_block = address;
    o.fail_times = times;
    return true;
}

// The options of a parallel flash loader node; false for any other word.
bool pfl_option(const std::string& w, SIM_PFL_OPTIONS& o, bool& ip_given)
{
    std::uint64_t n = 0;
    auto power_of_two = [&](std::uint64_t v) { return v >= 8 && v <= 4096 && (v & (v - 1)) == 0; };
    if (keyed_number(w, "cfi", 4096, n) && power_of_two(n))
        o.mbit = static_cast<std::uint32_t>(n);
    else if (keyed_number(w, "ip", 4096, n) && power_of_two(n))
        o.ip_mbit = static_cast<std::uint32_t>(n), ip_given = true;
    else if (keyed_number(w, "width", 16, n) && (n == 8 || n == 16))
        o.width = static_cast<std::uint32_t>(n);
    else if (keyed_number(w, "set", 2, n) && n >= 1)
        o.command_set = static_cast<std::uint32_t>(n);
    else if (keyed_number(w, "flashes", 16, n) && n >= 1)
        o.count = static_cast<std::uint32_t>(n);
    else if (keyed_number(w, "option", 0xFFFF * 8192ull, n) && n % 8192 == 0)
        o.option_address = static_cast<std::uint32_t>(n);
    else if (w == "never_granted")
        o.never_grant = true;
    else if (w == "long_erase")
        o.long_erase = true;
    else if (w == "pair")
        o.pair = true;
    else if (keyed_number(w, "maker", 0xFF, n) && n != 0)
        o.maker = static_cast<std::uint32_t>(n);
    else if (keyed_number(w, "fifo_fail", 0xFFFF, n))
        o.fifo_fail.push_back(static_cast<std::uint32_t>(n));
    else if (keyed_number(w, "fail", 0xFFFF, n))
        o.fail.push_back(static_cast<std::uint32_t>(n));
    else if (w == "timed")
        o.timed = true;
    else if (w == "stuck")
        o.stuck = true;
    else if (w.rfind("autoselect=", 0) == 0) {
        // autoselect=<device>:<word 14>:<word 15>, each a 16-bit number.
        std::uint32_t v[3] = {0, 0, 0};
        const char* p = w.c_str() + 11;
        for (int k = 0; k < 3; ++k) {
            char* end = nullptr;
            const unsigned long x = std::strtoul(p, &end, 0);
            if (end == p || x == 0 || x > 0xFFFF || *end != (k < 2 ? ':' : '\0')) return false;
            v[k] = static_cast<std::uint32_t>(x);
            p = end + 1;
        }
        o.device = v[0], o.extended1 = v[1], o.extended2 = v[2];
    } else
        return false;
    return true;
}

// node pr [version=<n>] [internal_host] [enhanced] [never_ready] [frozen]
//         [fifo_stuck] [crc_error=<word>] [pr_error=<word>] [incompatible=<word>]
// node sfl [version=<n>] [prepad=<0..64>]
// node qpfl [version=<n>] [parts=<1..4>] [recovery] [ready_after=<status reads>] [old_id] [io=dual|quad]
// node pfl [version=<n>] [cfi=<Mbit>] [ip=<Mbit>] [width=8|16] [set=1|2] [flashes=<1..16>]
//          [long_erase] [pair] [maker=<code>] [fifo_fail=<64 KB block>]... [autoselect=<device>:<ext1>:<ext2>]
//          [option=<byte address>] [never_granted] [query=<file>] [timed] [stuck] [fail=<64 KB block>]...
// node npfl [version=<n>] [nand options, see jtag_sim_npfl.h] [old_id]
// node id=<0..255> [manufacturer=<0..2047>] [version=<n>] [instance=<0..255>]
bool node_line(const std::vector<std::string>& words, SIM_CABLE& cable, const std::string& base_dir, std::string& why)
{
    SIM_TAP_DESCRIPTION* tap = hub_device(cable, words[0], why);
    if (tap == nullptr) return false;
    tap->hub.present = true;  // a node line without a hub line gives the device a default hub
    if (tap->hub.nodes.size() >= SIM_HUB_MAX_NODES) {
        why = "a hub holds at most 255 nodes";
        return false;
    }
    const std::string usage =
        "a node line reads: node pr [options] | node sfl [version=<n>] [prepad=<n>] [never_grant] [untimed] "
        "[dead_page=<a>] [stuck_sector=<a>] [flip=<a>] | "
        "node qpfl [version=<n>] [parts=<1..4>] [recovery] [ready_after=<n>] [old_id] [io=dual|quad] | "
        "node pfl [version=<n>] [cfi=<Mbit>] [ip=<Mbit>] [width=8|16] [set=1|2] [flashes=<n>] [option=<a>] "
        "[never_granted] [long_erase] [pair] [maker=<code>] [fifo_fail=<block>] [autoselect=<d>:<e1>:<e2>] "
        "[query=<file>] [timed] [stuck] [fail=<block>] | "
        "node npfl [version=<n>] [nand options] [old_id] | "
        "node id=<n> [manufacturer=<n>] [version=<n>] [instance=<n>]";
    SIM_HUB_NODE_DESCRIPTION node;
    std::size_t first = 2;
    bool has_id = false;
    bool ip_given = false;
    if (words.size() < 2) {
        why = usage;
        return false;
    }
    const std::string& kind = words[1];
    if (kind == "pr") {
        node.kind = SIM_NODE_KIND::PR_IP;
        node.node_id = SIM_PR_NODE_TYPE;
        node.version = 2;
    } else if (kind == "sfl" || kind == "pfl" || kind == "qpfl" || kind == "npfl") {
        // The serial flash loader drives its device's flash; the others answer
        // with their identification only.
        if (kind == "sfl") node.kind = SIM_NODE_KIND::SFL;
        if (kind == "qpfl") node.kind = SIM_NODE_KIND::QSPI;
        if (kind == "npfl") node.kind = SIM_NODE_KIND::NPFL;
        if (kind == "pfl") node.kind = SIM_NODE_KIND::PFL;
        node.node_id = kind == "sfl" ? 4 : kind == "pfl" ? 5 : kind == "qpfl" ? 11 : 12;
    } else if (kind == "kdv_ip") {
        node.kind = SIM_NODE_KIND::KDV_IP;
        node.node_id = SIM_KDV_IP_NODE_TYPE;
    } else {
        first = 1;
    }
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string& w = words[i];
        std::uint64_t n = 0;
        SIM_PR_OPTIONS& pr = node.pr;
        const bool is_pr = node.kind == SIM_NODE_KIND::PR_IP;
        if (keyed_number(w, "version", 31, n))
            node.version = static_cast<std::uint32_t>(n);
        else if (first == 1 && keyed_number(w, "id", 255, n))
            node.node_id = static_cast<std::uint32_t>(n), has_id = true;
        else if (first == 1 && keyed_number(w, "manufacturer", 2047, n))
            node.manufacturer = static_cast<std::uint32_t>(n);
        else if (first == 1 && keyed_number(w, "instance", 255, n))
            node.instance = static_cast<std::uint32_t>(n);
        else if (node.kind == SIM_NODE_KIND::SFL && keyed_number(w, "prepad", 64, n))
            node.prepad = static_cast<std::uint32_t>(n);
        else if (node.kind == SIM_NODE_KIND::SFL && sim_sfl_option(w, node.sfl))
            continue;
        else if (node.kind == SIM_NODE_KIND::QSPI && keyed_number(w, "parts", 4, n) && n != 0)
            node.parts = static_cast<std::uint32_t>(n);
        else if (node.kind == SIM_NODE_KIND::QSPI && w == "recovery")
            node.recovery = true;
        else if (node.kind == SIM_NODE_KIND::QSPI && (w == "io=dual" || w == "io=quad"))
            node.io_lines = w == "io=dual" ? 2 : 4;
        else if (node.kind == SIM_NODE_KIND::QSPI && keyed_number(w, "ready_after", 0xFFFFFFFF, n))
            node.ready_after = static_cast<std::uint32_t>(n);
        else if ((node.kind == SIM_NODE_KIND::QSPI || node.kind == SIM_NODE_KIND::NPFL) && w == "old_id")
            node.node_id = node.kind == SIM_NODE_KIND::QSPI ? 6 : 7;  // the loaders' ids before the current ones
        else if (node.kind == SIM_NODE_KIND::NPFL && sim_npfl_option(w, node.nand))
            continue;
        else if (node.kind == SIM_NODE_KIND::PFL && pfl_option(w, node.pfl, ip_given))
            continue;
        else if (node.kind == SIM_NODE_KIND::PFL && w.rfind("query=", 0) == 0 && w.size() > 6) {
            // An authored part: its query file, taken from the chain file's folder.
            std::string path = w.substr(6);
            if (path[0] != '/' && !base_dir.empty()) path = base_dir + "/" + path;
            auto image = std::make_shared<SIM_CFI_IMAGE>();
            if (!sim_cfi_image_read(path, *image, why)) {
                why = "node pfl " + w + ": " + why;
                return false;
            }
            node.pfl.image = image;
            node.pfl.mbit = static_cast<std::uint32_t>(SIM_CFI_FLASH(*image).size() >> 17);
        }
        else if (node.kind == SIM_NODE_KIND::KDV_IP && kdv_ip_option(w, node.kdv))
            continue;
        else if (is_pr && w == "internal_host")
            pr.internal_host = true;
        else if (is_pr && w == "enhanced")
            pr.enhanced = true;
        else if (is_pr && w == "never_ready")
            pr.never_ready = true;
        else if (is_pr && w == "frozen")
            pr.frozen = true;
        else if (is_pr && w == "fifo_stuck")
            pr.fifo_stuck = true;
        else if (is_pr && keyed_number(w, "crc_error", 0xFFFFFFFF, n) && n != 0)
            pr.crc_error_at = n;
        else if (is_pr && keyed_number(w, "pr_error", 0xFFFFFFFF, n) && n != 0)
            pr.pr_error_at = n;
        else if (is_pr && keyed_number(w, "incompatible", 0xFFFFFFFF, n) && n != 0)
            pr.incompatible_at = n;
        else {
            why = usage;
            return false;
        }
    }
    if (first == 1 && !has_id) {
        why = usage;
        return false;
    }
    // Mended: an option given twice was taken silently, the last one winning
    // (query= was refused with the line's grammar); the lists of blocks repeat.
    if (!each_once(words, first, "node", why, {"fifo_fail=", "fail=", "bad=", "failing=", "worn="})) return false;
    if (!ip_given) node.pfl.ip_mbit = node.pfl.mbit * (node.pfl.pair ? 2 : 1);
    if (node.kind == SIM_NODE_KIND::PFL && node.pfl.image && node.pfl.pair && node.pfl.image->width != 16) {
        why = "a pair of node pfl is two parts of 16 bits";
        return false;
    }
    tap->hub.nodes.push_back(node);
    return true;
}

}  // namespace

bool pji_sim_parse_chain(const std::string& text, const std::string& name, std::vector<SIM_CABLE>& cables,
                         std::string* error)
{
    cables.clear();
    std::string why;
    const std::shared_ptr<const SIM_DEVICE_DB> shared_db = SIM_DEVICE_DB::current(&why);
    if (!shared_db) {
        if (error) *error = name + ": " + why;
        return false;
    }
    const SIM_DEVICE_DB& db = *shared_db;
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    auto fail = [&](const std::string& reason) {
        // Mended: the reason quoted whole tokens (a 1 MB word gave a 1 MB message).
        // Mended: bytes that are not UTF-8 reached the message raw; they are shown as \xNN.
        if (error) *error = escape_non_utf8(fio_quote_excerpt(name + ":" + std::to_string(number) + ": " + reason));
        cables.clear();
        return false;
    };
    std::vector<std::string> words;
    // Files a chain file names are taken from its folder.
    const std::size_t slash = name.rfind('/');
    const std::string base_dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
    while (std::getline(in, line)) {
        ++number;
        // Names reach the terminal: a control character (an escape
        // sequence) is refused, not passed on.
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F)
                return fail("the line holds the control character " + fio_quote_excerpt(std::string(1, c)));
        }
        if (!words_of(line, words, why)) return fail(why);
        if (words.empty()) continue;
        if (words[0] == "cable") {
            if (words.size() < 3 || words[1].empty() || words[2].empty())
                return fail("a cable line reads: cable <hardware name> <port> [options]");
            SIM_CABLE cable;
            cable.cable.hw_name = words[1];
            cable.cable.port = words[2];
            // Mended: an option given twice was taken silently, the last one winning.
            for (std::size_t i = 3; i < words.size(); ++i)
                if (!cable_option(words[i], cable, why)) return fail(why);
            if (!each_once(words, 3, "cable", why)) return fail(why);
            cables.push_back(std::move(cable));
        } else if (words[0] == "device" || words[0] == "dummy" || words[0] == "tap") {
            if (cables.empty()) return fail("a device line before the first cable line");
            if (!device_line(words, db, cables.back(), base_dir, why)) return fail(why);
        } else if (words[0] == "socket") {
            if (cables.empty() || !cables.back().settings.socket.present)
                return fail("a socket line follows a cable line with adapter=");
            const SIM_DB_DEVICE* device = words.size() == 2 ? db.by_name(words[1]) : nullptr;
            if (device == nullptr || !device->socket_cpld)
                return fail("a socket line reads: socket <device with socket wiring in its information>");
            cables.back().settings.socket.cpld = device->socket_cpld;
        } else if (words[0] == "define") {
            if (cables.empty()) return fail("a define line before the first cable line");
            if (!define_line(words, cables.back(), why)) return fail(why);
        } else if (words[0] == "hub" || words[0] == "node") {
            if (cables.empty()) return fail("a " + words[0] + " line before the first cable line");
            const bool ok = words[0] == "hub" ? hub_line(words, cables.back(), why)
                                              : node_line(words, cables.back(), base_dir, why);
            if (!ok) return fail(why);
        } else {
            // Mended: the list of line kinds left out the tap line.
            return fail("\"" + words[0] + "\" is not a cable, device, dummy, tap, socket, hub, node or define line");
        }
    }
    return true;
}

SIM_DRIVER::SIM_DRIVER(std::vector<SIM_CABLE> cables) : m_cables(std::move(cables))
{
    // Mended: every definition wrote the user's store on its own (five
    // synchronous file writes each); the file's definitions are written once.
    std::vector<PJI_DEVICE> devices;
    for (const SIM_CABLE& c : m_cables)
        for (const SIM_DEFINITION& d : c.definitions)
            devices.push_back(PJI_DEVICE{d.idcode, d.mask, d.ir_length, 0, d.name.c_str()});
    // Mended: a store that cannot be read or written left the define lines
    // unknown to the server without a word; the warning names the store.
    if (pji_define_devices(devices.data(), devices.size()) == PJI_STATE_UNAVAILABLE) {
        const std::string path = pji_server_store_path();
        pji_sim_report_state((path.empty() ? std::string("the server's store") : fio_quote_excerpt(path, 1024)) +
                             ": it cannot be read or written; the devices of the chain file's define lines are "
                             "not defined");
    }
}

std::vector<PJI_DRIVER_CABLE> SIM_DRIVER::list_cables()
{
    std::vector<PJI_DRIVER_CABLE> out;
    for (const SIM_CABLE& c : m_cables) out.push_back(c.cable);
    return out;
}

std::unique_ptr<PJI_DRIVER_CHAIN> SIM_DRIVER::open_chain(std::size_t index, PJI_ERROR* error)
{
    if (index >= m_cables.size()) {
        if (error) *error = PJI_UNKNOWN_HARDWARE;
        return nullptr;
    }
    SIM_CABLE_SETTINGS settings = m_cables[index].settings;
    // The cable's files in the state folder: its name and port, as a file name.
    for (char ch : m_cables[index].cable.hw_name + "_" + m_cables[index].cable.port)
        settings.state_key += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' ? ch : '_';
    return std::make_unique<SIM_CHAIN>(m_cables[index].taps, settings);
}

std::unique_ptr<SIM_DRIVER> pji_sim_driver_from_settings()
{
    std::string path;
    if (const char* env = std::getenv("BRENMOR_SIM_CHAIN"); env != nullptr && *env != '\0')
        path = env;
    else
        path = cfg_get_value("jtag_sim_chain_file");
    if (path.empty()) return nullptr;

    std::string error;
    std::vector<SIM_CABLE> cables;
    constexpr std::size_t MAX_CHAIN_FILE = 1 << 20;
    // Mended: a FIFO named as the chain file blocked the program, and a file
    // that could not be opened was refused without the system's reason.
    std::string refused;
    std::ifstream file;
    fio_open_input(file, path, MAX_CHAIN_FILE, &refused);
    std::ostringstream text;
    // At most one byte past the limit is read: a longer file is refused
    // without being held in memory.
    if (file) {
        std::string buffer(MAX_CHAIN_FILE + 1, '\0');
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.resize(static_cast<std::size_t>(file.gcount()));
        if (file.bad()) file.setstate(std::ios::failbit);
        else file.clear();
        text << buffer;
    }
    if (!refused.empty())
        error = refused;
    else if (!file)
        error = fio_quote_excerpt(path, 1024) + ": the file cannot be read";
    else if (text.str().size() > MAX_CHAIN_FILE)
        error = fio_quote_excerpt(path, 1024) + ": the file is too long";
    else if (pji_sim_parse_chain(text.str(), path, cables, &error))
        return std::make_unique<SIM_DRIVER>(std::move(cables));
    MSG_E msg;
    msg.fill_args("Simulated JTAG chain file cannot be used: %1!s!/EPJI_SIM_CHAIN_FILE", error);
    msg.set_id(EPJI_SIM_CHAIN_FILE);
    msg.post();
    return nullptr;
}
