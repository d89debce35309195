// The information report of SRAM object files: what the bitstream
// assembler's reader tells of the device and the design's option records.
#include "pgmtcl_parser_internal.h"

namespace {

constexpr const char SOURCE[] = "pgm/pgmtcl/pgmtcl_file_parser_sof";

// The base's converters, for the steps below.
using CONV = PGMTCL_CONV;

// Takes a plain int so that callers can pass any generated enum value with its matching
// descriptor. The two must belong together: a number looked up in another enum's descriptor would
// give the wrong name or none.
std::string name_of(const PB::ENUM_DESCRIPTOR* d, int number)
{
    return pgmtcl_enum_name(d, number);
}

// Builds the report one section per method, each appending to out, so the order of calls in
// parse() is the order in the report. A section is a title plus a vector of label and value rows.
// The object owns nothing: it borrows the reader's record, the report and both option records,
// which must all outlive it. It is filled by position, so the order of the fields matters.
struct STEPS {
    PGMTCL_SECTIONS& out;
    const BITASM_SOF_DEVICE_INFO* info;  // the reader's record
    const BITASM_DESIGN_REPORT* report;  // what it tells besides
    const PB::OPTIONS* options;          // may be null
    const PB::OPTIONS* second;           // may be null

    // Dereferences options unchecked, so a caller must know it is not null. parse() stops before
    // configuration() if it is, and general() tests for itself. With protobuf getters an unset
    // submessage reads as a default instance, so chains such as device().sdm() yield zeros and
    // empty strings, not a crash.
    const PB::OPTIONS_DEVICE& device() const { return options->device(); }
    const PB::OPTIONS_SDM& sdm() const { return device().sdm(); }

    // The detail text alone decides whether the section appears; a condition without detail is not
    // reported. A condition of "corrupt" would read "The SOF file is corrupt." The report goes on
    // after this section, so an error does not suppress the rest.
    void error()
    {
        if (info->error_detail.empty()) return;
        out.push_back({"Error",
                       {{"Error info", stl_raw_sprintf("The SOF file is %s.", info->error_condition.c_str())},
                        {"Error detail", info->error_detail}}});
    }

    // The one step besides error() that runs without option records. Device name and software
    // version come from the reader, so they are listed even then; the other rows need options.
    void general()
    {
        PGMTCL_SECTION s{"General", {}};
        s.second.emplace_back("Device name", info->basic_info.device_name);
        s.second.emplace_back("Software version", report->software_version);
        // Only the pointer is tested here, not has_device(). A record without a device therefore
        // still gives these rows from default values: a frequency of 0 reads as the internal
        // oscillator.
        if (options != nullptr) {
            // The frequency is in Hz, and 0 means that no external clock is set. Integer division
            // drops the fraction: 125000000 gives "125 MHz OSC_CLK_1 pin", and 25500000 would give
            // 25.
            const uint32_t f = device().osc_clk_1_frequency();
            s.second.emplace_back("JTAG user code", CONV::dword_to_hex_string(device().jtag_user_code()));
            s.second.emplace_back(
                "Configuration clock source",
                f != 0 ? stl_raw_sprintf("%d MHz OSC_CLK_1 pin", f / 1000000) : std::string("Internal Oscillator"));
            // This choice is listed only when no OSC_CLK_1 frequency is set.
            if (f == 0)
                s.second.emplace_back("Run configuration CPU from internal oscillator",
                                      CONV::bool_to_string(device().run_config_cpu_from_int_osc()));
        }
        if (!s.second.empty()) out.push_back(std::move(s));
    }

    // Mixes two sources: scheme, retry count and HPS presence are traits of the reader's record,
    // while clocks and HPS details come from the device options.
    void configuration()
    {
        PGMTCL_SECTION s{"Configuration", {}};
        const int mode = pgmtcl_get_int_trait(*info, "prog_mode", nullptr, true, 0);
        s.second.emplace_back("Configuration scheme", pgmtcl_configuration_scheme_name(static_cast<uint32_t>(mode)));
        // The number is the active serial clock, but its wording depends on OSC_CLK_1. With
        // 100000000 here the row reads "100 MHz Clock Frequency" if an external clock is set,
        // otherwise "100 MHz maximum using Internal Oscillator".
        s.second.emplace_back(
            "Active serial clock source",
            stl_raw_sprintf(
                "%d MHz %s", device().as_clock_frequency() / 1000000,
                device().osc_clk_1_frequency() != 0 ? "Clock Frequency" : "maximum using Internal Oscillator"));
        s.second.emplace_back("Remote system update MAX_RETRY count",
                              CONV::int_to_string(pgmtcl_get_int_trait(*info, "rsu_max_retry", nullptr, true, 0)));
        const bool hps = pgmtcl_get_bool_trait(*info, "hps_present");
        s.second.emplace_back("HPS present", CONV::bool_to_string(hps));
        // The trait decides, not the presence of an hps record in the options. If the trait is
        // true and that record is unset, the rows show the names of the default enum values.
        if (hps) {
            s.second.emplace_back("HPS/FPGA configuration order",
                                  name_of(PB::OPTIONS_HPS_CONFIG_ORDER_descriptor(), device().hps().config_order()));
            s.second.emplace_back("HPS debug access port (DAP)",
                                  name_of(PB::OPTIONS_HPS_HPS_DAP_descriptor(), device().hps().hps_dap_split_mode()));
            s.second.emplace_back("Allow HPS debug without certificate",
                                  CONV::bool_to_string(device().allow_jtag_debug_wo_certificate()));
        }
        out.push_back(std::move(s));
    }

    void pin_options()
    {
        PGMTCL_SECTION s{"Configuration Pin Options", {}};
        // The pin number in the label is the entry's position in pinmux, so the list must keep its
        // order and have no gaps. With no entries the section is still added, with a title and no
        // rows.
        for (int i = 0; i < sdm().pinmux_size(); ++i)
            s.second.emplace_back(stl_raw_sprintf("SDM_IO%d", i), sdm().pinmux(i).usage());
        out.push_back(std::move(s));
    }

    // Rows depend on two nested choices: vid_mode 1 turns VID on, and then mode 1 selects the
    // short slave form over the full list. Any other vid_mode ends after the "VID enable" row.
    void power_management()
    {
        PGMTCL_SECTION s{"Power Management & VID", {}};
        const PB::OPTIONS_POWER_MANAGEMENT& pm = sdm().power_management();
        // Presence is tested, not value, because an unset vid_mode would otherwise read as its
        // default and be reported as a real setting. The gap becomes an Error row inside this
        // section, and the later sections still follow.
        if (!sdm().has_power_management() || !pm.has_vid_mode()) {
            s.second.emplace_back("Error",
                                  "Cannot locate power management or vid mode or both parameters in SOF options.");
            out.push_back(std::move(s));
            return;
        }
        const int v = pm.vid_mode();
        const int m = pm.mode();
        // Two digits at least, without a prefix, since the labels already say Hex: 5 gives "05"
        // and 79 gives "4F". The page value below carries its own 0x instead.
        auto hex2 = [](uint32_t a) { return stl_raw_sprintf("%02X", a); };
        s.second.emplace_back("Version", CONV::int_to_string(pm.version()));
        // When VID is off, the enum name in brackets tells which of the other modes was stored.
        s.second.emplace_back(
            "VID enable", v == 1 ? std::string("TRUE")
                                 : "FALSE (" + name_of(PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_descriptor(), v) + ")");
        if (v == 1) {
            s.second.emplace_back("VID mode of operation", name_of(PB::OPTIONS_POWER_MANAGEMENT_MODE_descriptor(), m));
            if (m == 1) {
                // A slave-mode record without any address shows none.
                s.second.emplace_back("Device address in PMBus Slave mode (Hex)",
                                      pm.slave_address_size() > 0 ? hex2(pm.slave_address(0).slave_address()) : "");
            } else {
                s.second.emplace_back("Bus speed mode", name_of(PB::OPTIONS_POWER_MANAGEMENT_BUS_SPEED_descriptor(),
                                                                pm.bus_speed_mode_khz()));
                s.second.emplace_back(
                    "Slave device type",
                    name_of(PB::OPTIONS_POWER_MANAGEMENT_SLAVE_DEVICE_TYPE_descriptor(), pm.slave_device_type()));
                // Devices are numbered from 0 by their position in the list. An empty list adds no
                // rows here, unlike the slave form above, which keeps its row with an empty value.
                for (int i = 0; i < pm.slave_address_size(); ++i)
                    s.second.emplace_back(stl_raw_sprintf("PMBus device %d slave address (Hex)", i),
                                          hex2(pm.slave_address(i).slave_address()));
                s.second.emplace_back("Voltage output format",
                                      name_of(PB::OPTIONS_POWER_MANAGEMENT_VOUT_FORMAT_descriptor(), pm.vout_format()));
                s.second.emplace_back("Direct format coefficient m", CONV::int_to_string(pm.direct_format().m()));
                s.second.emplace_back("Direct format coefficient b", CONV::int_to_string(pm.direct_format().b()));
                s.second.emplace_back("Direct format coefficient R", CONV::int_to_string(pm.direct_format().r()));
                s.second.emplace_back("Linear format N", CONV::int_to_string(pm.linear_format_n()));
                s.second.emplace_back(
                    "Translated voltage value unit",
                    name_of(PB::OPTIONS_POWER_MANAGEMENT_VOLTAGE_UNIT_descriptor(), pm.voltage_unit()));
                s.second.emplace_back("Enable PAGE command", CONV::bool_to_string(pm.page_command_enable()));
                s.second.emplace_back("Page value", stl_raw_sprintf("0x%02X", pm.page_command_payload()));
            }
        }
        out.push_back(std::move(s));
    }

    void error_detection()
    {
        PGMTCL_SECTION s{"Error Detection CRC", {}};
        s.second.emplace_back("Enable error detection check", CONV::bool_to_string(sdm().enable_error_detection()));
        // The interval has a meaning only while detection is on, so its row is left out otherwise.
        if (sdm().enable_error_detection())
            s.second.emplace_back("Minimum SEU interval", CONV::uint_to_string(sdm().minimum_seu_interval()));
        s.second.emplace_back("Enable internal scrubbing", CONV::bool_to_string(sdm().enable_internal_scrubbing()));
        s.second.emplace_back("Allow SEU fault injection", CONV::bool_to_string(sdm().enable_seu_fault_injection()));
        out.push_back(std::move(s));
    }

    // Reports a single on or off state, drawn from the device switch and the flags of type 1
    // sectors. The section is added in both cases.
    void cvp()
    {
        bool on = false;
        // Each type 1 sector overwrites the result, so the last one decides. If the first has
        // flag0 and flag3 set and a later one lacks flag3, the row says OFF. With the device
        // switch off, no sector is looked at.
        if (device().enable_cvp())
            for (int i = 0; i < options->sectors_size(); ++i)
                if (options->sectors(i).type() == 1) on = options->sectors(i).flag0() && options->sectors(i).flag3();
        out.push_back({"CvP settings", {{"Configuration via Protocol", on ? "INITIALIZATION AND UPDATE" : "OFF"}}});
    }

    void partial_reconfiguration()
    {
        // The second option record may be null and is handed on as it is, so the helper has to
        // cope with that. No items means no section.
        std::vector<PGMTCL_ITEM> items = pgmtcl_prpof_items(second);
        if (!items.empty()) out.push_back({"Partial Reconfiguration", std::move(items)});
    }

    void anti_tamper()
    {
        const PB::OPTIONS_POWER_MANAGEMENT& pm = sdm().power_management();
        const PB::OPTIONS_ANTI_TAMPER& at = device().anti_tamper();
        // The section needs vid_enable in the power management record, a field separate from the
        // vid_mode that power_management() reports, as well as a stored response. If either is
        // missing, nothing is added.
        if (!pm.has_vid_enable() || !pm.vid_enable() || !device().has_anti_tamper() || !at.has_response()) return;
        PGMTCL_SECTION s{"Anti-Tamper", {}};
        s.second.emplace_back("Anti-tamper response",
                              name_of(PB::OPTIONS_ANTI_TAMPER_RESPONSE_LEVEL_descriptor(), at.response()));
        // Response 0 shows its name alone; the detection settings are listed only for the other
        // levels.
        if (at.response() != 0) {
            // An unset field gets no row, which keeps "not stored" apart from a stored false.
            auto flag = [&](bool has, bool value, const char* label) {
                if (has) s.second.emplace_back(label, CONV::bool_to_string(value));
            };
            // The literal is split because a hex escape takes in every hex digit that follows:
            // written together, the c would become part of the escape.
            const std::string degree =
                "\xF8"
                "c";
// Pastes the field name into both the has_ test and the getter, so the two cannot drift apart.
#define AT_FLAG(field, label) flag(at.has_##field(), at.field(), label)
            AT_FLAG(enable_fpga_tamper_detection, "Enable FPGA tamper detection");
            AT_FLAG(enable_self_kill_fpga_tamper, "Enable FPGA tamper device self-kill");
            AT_FLAG(enable_frequency_detection, "Enable frequency tamper detection");
            AT_FLAG(enable_self_kill_frequency_tamper, "Enable frequency tamper device self-kill");
            if (at.has_frequency_range_detection_in_percentage())
                s.second.emplace_back("Frequency tamper detection range",
                                      stl_raw_sprintf("+/-%d%%", at.frequency_range_detection_in_percentage()));
            AT_FLAG(enable_temperature_detection, "Enable temperature tamper detection");
            AT_FLAG(enable_self_kill_temperature_tamper, "Enable temperature tamper device self-kill");
            if (at.has_temperature_detection_upper_value())
                s.second.emplace_back("Temperature tamper upper bound",
                                      stl_raw_sprintf("%d%s", at.temperature_detection_upper_value(), degree.c_str()));
            if (at.has_temperature_detection_lower_value())
                s.second.emplace_back("Temperature tamper lower bound",
                                      stl_raw_sprintf("%d%s", at.temperature_detection_lower_value(), degree.c_str()));
            AT_FLAG(enable_vccl_voltage_detection, "Enable VCCL voltage tamper detection");
            AT_FLAG(enable_vccl_sdm_voltage_detection, "Enable VCCL SDM voltage tamper detection");
            AT_FLAG(enable_self_kill_voltage_tamper, "Enable voltage tamper device self-kill");
#undef AT_FLAG
            if (at.has_voltage_range_detection_in_percentage())
                s.second.emplace_back("Voltage tamper detection trigger",
                                      stl_raw_sprintf("%d%%", at.voltage_range_detection_in_percentage()));
        }
        out.push_back(std::move(s));
    }

    void attestation()
    {
        // The family is compared exactly, including case. A stored false still gives a section;
        // only an unset field leaves it out.
        if (report->family != "fosket" || !device().has_enable_k10_attestation_commands()) return;
        out.push_back({"Attestation",
                       {{"Enable Korvath 10 attestation commands",
                         CONV::bool_to_string(device().enable_k10_attestation_commands())}}});
    }

    void security_options()
    {
        if (!device().has_fuse()) return;
        const PB::OPTIONS_FUSE& f = device().fuse();
        PGMTCL_SECTION s{"Security Options", {}};
        // Fuse fields hold enum values rather than booleans, so they are shown by name, and only
        // when stored. If a fuse record exists but none of these fields is set, the section is
        // dropped at the end.
        auto add = [&](bool has, int value, const char* label) {
            if (has) s.second.emplace_back(label, name_of(PB::OPTIONS_FUSE_ENUM_VALUE_descriptor(), value));
        };
#define FUSE(field, label) add(f.has_##field(), f.field(), label)
        FUSE(disable_jtag, "Disable JTAG");
        FUSE(force_sdm_clock_to_int_osc, "Force SDM clock to internal oscillator");
        FUSE(force_encryption_key_update, "Force encryption key update");
        FUSE(disable_virtual_efuses, "Disable virtual eFuses");
        FUSE(lock_security_efuses, "Lock security eFuses");
        FUSE(disable_hps_debug, "Disable HPS debug");
        FUSE(disable_encryption_key_in_efuses, "Disable encryption key in eFuses");
        FUSE(disable_encryption_key_in_bbram, "Disable encryption key in BBRAM");
        FUSE(disable_puf_wrapped_encryption_key, "Disable PUF-wrapped encryption key in Quad SPI");
#undef FUSE
        if (!s.second.empty()) out.push_back(std::move(s));
    }

    void tiles()
    {
        // Pairs a piece of text to look for in a sector's oskel_type with the label to show. Two
        // entries share the J-tile label.
        static const char* const k_tiles[][2] = {{"q7300", "G-tile"}, {"q7301", "J-tile"}, {"q7302", "J-tile"},
                                                 {"q7345", "N-tile"}, {"q7365", "S-tile"}, {"q4489", "U-tile"},
                                                 {"q7377", "W-tile"}, {"q7378", "Y-tile"}};
        PGMTCL_SECTION s{"Tiles", {}};
        for (int i = 0; i < options->sectors_size(); ++i) {
            const PB::OPTIONS_SECTOR& sector = options->sectors(i);
            // Sectors that are incomplete or have flag0 clear are passed over. oskel_type is not
            // tested for presence: an unset one is an empty string, matches no entry and adds no
            // row.
            if (!sector.has_type() || !sector.has_x0() || !sector.has_x1() || !sector.has_oskel_state() ||
                !sector.flag0())
                continue;
            for (const auto& tile : k_tiles) {
                // A substring match, so the code may stand anywhere in the type. The first entry
                // found wins and ends the search, giving at most one row per sector; several
                // sectors may repeat the same label.
                if (sector.oskel_type().find(tile[0]) == std::string::npos) continue;
                s.second.emplace_back(tile[1],
                                      name_of(PB::OPTIONS_SECTOR_OSKEL_STATE_descriptor(), sector.oskel_state()));
                break;
            }
        }
        if (!s.second.empty()) out.push_back(std::move(s));
    }
};

}  // namespace

// Returns false, with sections untouched, only when the reader finds the file unusable. Otherwise
// it returns true, even for a report that holds little more than the General section.
bool PGMTCL_FILE_PARSER_SOF::parse(PGMTCL_SECTIONS& sections)
{
    const std::string& full = path().fullpath();
    PGMTCL_SOF_READER r(full);
    if (!r.usable(full, get_tcl_interp())) return false;
    const BITASM_DESIGN_REPORT* report = r.report();
    const PB::OPTIONS* options = report->options.get();
    // steps keeps pointers into r and its report, so r must stay alive until the last step has
    // run.
    STEPS steps{sections, &r.info, report, options, report->second_options.get()};
    steps.error();
    steps.general();
    // Guards every step below, since they read options without a null test of their own. Moving
    // one of them above this line would crash on a file without option records.
    if (options == nullptr || !options->has_device()) return true;
    steps.configuration();
    steps.pin_options();
    steps.power_management();
    steps.error_detection();
    steps.cvp();
    steps.partial_reconfiguration();
    // This section comes from a shared helper rather than a step, and is pushed here to keep its
    // place between partial reconfiguration and anti-tamper.
    sections.push_back(pgmtcl_design_security_section(*steps.info, options->device(), true, SOURCE));
    steps.anti_tamper();
    steps.attestation();
    steps.security_options();
    steps.tiles();
    return true;
}
