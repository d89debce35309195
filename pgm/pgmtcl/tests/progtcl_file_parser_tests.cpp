// The file-information parsers: the report format, the factory, and the
// reports of SRAM object, partial mask and raw binary files, from designs
// scripted into the bitstream assembler and from files built here.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devdb_strings.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_pr_interface_export.h"
#include "pgmtcl_export.h"
#include "prog_bitassembler_report.h"

namespace {

// Each report section opens with this line, its title and this line again. section() and titles()
// search for that exact text, so a change in the printed width must be matched here, or they find
// no section at all.
const std::string RULE(50, '=');

// A parser whose sections are given.
class FIXED_PARSER : public PGMTCL_FILE_PARSER {
public:
    // The path and the null interpreter are placeholders, since parse() below reads no file. The
    // using declarations make the base class's converters public, so that a test body can call
    // them without going through a report.
    FIXED_PARSER(bool ok, PGMTCL_SECTIONS sections)
        : PGMTCL_FILE_PARSER(FIO_PATH("/none"), nullptr), m_ok(ok), m_sections(std::move(sections))
    {}
    using PGMTCL_FILE_PARSER::bool_to_string;
    using PGMTCL_FILE_PARSER::dword_to_hex_string;
    using PGMTCL_FILE_PARSER::int_to_string;
    using PGMTCL_FILE_PARSER::qword_to_hex_string;
    using PGMTCL_FILE_PARSER::uint_to_string;

protected:
    // The sections are appended and the flag returned on its own, so a parser can deliver sections
    // and still refuse. The refused parser in ProgtclReport relies on this.
    bool parse(PGMTCL_SECTIONS& sections) override
    {
        sections.insert(sections.end(), m_sections.begin(), m_sections.end());
        return m_ok;
    }

private:
    bool m_ok;
    PGMTCL_SECTIONS m_sections;
};

// The report of a file, or "<false>" when the parser refuses it.
std::string report(const std::string& path)
{
    // The caller owns the parser that the manager returns, so the unique_ptr deletes it on every
    // way out.
    std::unique_ptr<PGMTCL_FILE_PARSER> parser(PGMTCL_MGR::get_manager()->get_file_parser(FIO_PATH(path), nullptr));
    if (parser == nullptr) return "<no parser>";
    // The result of get_file_info is not looked at. A refusal shows only because the parser leaves
    // its argument untouched, so this preset text survives; ProgtclReport checks that rule by
    // itself.
    std::string text = "<false>";
    parser->get_file_info(text);
    return text;
}

// The items of one report section as "label: value" lines; "<none>" when
// the report has no such section.
std::string section(const std::string& text, const std::string& title)
{
    // The title is matched together with both rules, so an item line with the same words is not
    // taken for a section.
    const std::string head = RULE + "\n" + title + "\n" + RULE + "\n";
    const size_t at = text.find(head);
    if (at == std::string::npos) return "<none>";
    const size_t begin = at + head.size();
    // A blank line closes a section, and the + 1 keeps the newline of its last item: for "a:
    // b\n\n" the match is at 4 and five characters are returned. Without a blank line the count
    // wraps to a huge value and substr returns the rest of the text. The section asked for must
    // hold an item, because with none the blank line found would be that of a later section.
    return text.substr(begin, text.find("\n\n", begin) + 1 - begin);
}

std::vector<std::string> titles(const std::string& text)
{
    std::vector<std::string> out;
    const std::string head = RULE + "\n";
    // Here at stands on the opening rule of a section, and the title runs from behind that rule to
    // the next newline.
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
        const size_t end = text.find('\n', at + head.size());
        out.push_back(text.substr(at + head.size(), end - at - head.size()));
        // This steps over the closing rule as well. Otherwise the next search would take that rule
        // for an opening one and report the first item line as a title.
        at = end + 1 + head.size();
    }
    return out;
}

// Builds a key block: the four letters, the byte count as a 32-bit little-endian number, then the
// bytes. Eight bytes give "BKY1", 08 00 00 00 and the eight bytes, 16 in all.
std::string bky(const std::vector<uint8_t>& fuses)
{
    std::string s = "BKY1";
    for (int i = 0; i < 4; ++i) s += char((fuses.size() >> (8 * i)) & 0xFF);
    return s + std::string(fuses.begin(), fuses.end());
}

// Scripts are registered with the manager through static calls and outlive the test body. Clearing
// them in a destructor also covers the early return of a failed ASSERT, so that no script reaches
// a later test.
struct ScriptGuard {
    ~ScriptGuard() { BITASM_MGR::clear_scripts(); }
};

}  // namespace

TEST(ProgtclReport, FormatAndConverters)
{
    // The sections cover the odd cases of the format: a value with a newline in it, a section
    // without items, and an item whose label and value are both empty.
    FIXED_PARSER p(
        true, {{"Error", {{"Error info", "a"}, {"Error detail", "b\nc"}}}, {"Empty", {}}, {"General", {{"", ""}}}});
    // The old content must be replaced by the report, not extended.
    std::string text = "old";
    ASSERT_TRUE(p.get_file_info(text));
    // The newline inside a value is printed as it is, with no indent. A section without items is
    // its heading and the closing blank line, and an empty item still prints its ": ".
    EXPECT_EQ(RULE + "\nError\n" + RULE + "\nError info: a\nError detail: b\nc\n\n" + RULE + "\nEmpty\n" + RULE +
                  "\n\n" + RULE + "\nGeneral\n" + RULE + "\n: \n\n",
              text);
    // No sections at all is a success with an empty report, which differs from a refusal: the text
    // is cleared here and kept below.
    FIXED_PARSER none(true, {});
    EXPECT_TRUE(none.get_file_info(text));
    EXPECT_EQ("", text);
    // This parser hands over a section and then returns false. Nothing of that section may reach
    // the caller's text.
    FIXED_PARSER refused(false, {{"X", {}}});
    text = "kept";
    EXPECT_FALSE(refused.get_file_info(text));
    EXPECT_EQ("kept", text);
    // Parsers must stay copyable and assignable, and the copy must still give the null
    // interpreter.
    FIXED_PARSER copy(p);
    copy = none;
    EXPECT_EQ(nullptr, copy.get_tcl_interp());

    EXPECT_EQ("FALSE", FIXED_PARSER::bool_to_string(false));
    EXPECT_EQ("TRUE", FIXED_PARSER::bool_to_string(true));
    // Hex values are upper case and padded with zeros to the full width of the type, 8 digits here
    // and 16 for the 64-bit form.
    EXPECT_EQ("0x00ABCDEF", FIXED_PARSER::dword_to_hex_string(0xABCDEF));
    EXPECT_EQ("0x000000000000AB0F", FIXED_PARSER::qword_to_hex_string(0xAB0F));
    EXPECT_EQ("-12", FIXED_PARSER::int_to_string(-12));
    // Unsigned values are printed as signed 32-bit numbers, so everything from 0x80000000 up comes
    // out negative. The SEU interval expected in FullOptionRecord depends on this.
    EXPECT_EQ("-1", FIXED_PARSER::uint_to_string(0xFFFFFFFFu));
    EXPECT_EQ("2147483647", FIXED_PARSER::uint_to_string(0x7FFFFFFFu));

    // The package's messages are registered as errors at load.
    for (unsigned id : {22600u, 22650u}) {
        // The type starts as something other than an error, so the check below passes only if the
        // lookup wrote to it.
        MSG_POST_TYPE type = MSG_POST_TYPE_INFO;
        EXPECT_TRUE(msg_is_id_registered(id, &type)) << id;
        EXPECT_EQ(MSG_POST_TYPE_ERROR, type) << id;
    }
}

TEST(ProgtclFactory, ParserByExtensionOfExistingFiles)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    PGMTCL_MGR* mgr = PGMTCL_MGR::get_manager();
    ASSERT_EQ(mgr, PGMTCL_MGR::get_manager());
    struct CASE {
        const char* name;
        bool exists;
        const char* type;  // "" for none
    };
    // A parser needs both a known extension and an existing file. The .pof file exists but has no
    // parser, and the two b files have good extensions but are not on disk.
    const CASE cases[] = {{"a.sof", true, "SOF"}, {"a.pmsf", true, "PMSF"}, {"a.rbf", true, "RBF"},
                          {"a.pof", true, ""},    {"b.sof", false, ""},     {"b.rbf", false, ""}};
    for (const CASE& c : cases) {
        // write() creates the file while file() only forms the path. The content "x" is no valid
        // file of any kind, which shows that the choice does not depend on the content.
        const std::string path = c.exists ? dir.write(c.name, "x") : dir.file(c.name);
        std::unique_ptr<PGMTCL_FILE_PARSER> p(mgr->get_file_parser(FIO_PATH(path), nullptr));
        // When the factory returns null, each dynamic_cast gives null too and the chain ends at
        // "", the same text that the cases use for no parser.
        const std::string type = dynamic_cast<PGMTCL_FILE_PARSER_SOF*>(p.get())    ? "SOF"
                                 : dynamic_cast<PGMTCL_FILE_PARSER_PMSF*>(p.get()) ? "PMSF"
                                 : dynamic_cast<PGMTCL_FILE_PARSER_RBF*>(p.get())  ? "RBF"
                                                                                   : "";
        EXPECT_EQ(c.type, type) << c.name;
    }
    // Finding no parser is not an error: the factory returns null and posts nothing.
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    // Two parsers of one file are distinct and report alike.
    const std::string sof = std::string(PGM_SAMPLE_DIR) + "/fsk66.sof";
    std::unique_ptr<PGMTCL_FILE_PARSER> a(mgr->get_file_parser(FIO_PATH(sof), nullptr));
    std::unique_ptr<PGMTCL_FILE_PARSER> b(mgr->get_file_parser(FIO_PATH(sof), nullptr));
    // The manager must not hand out one shared parser, because each caller deletes the one it
    // gets.
    ASSERT_NE(a.get(), b.get());
    std::string ta, tb;
    ASSERT_TRUE(a->get_file_info(ta));
    ASSERT_TRUE(b->get_file_info(tb));
    EXPECT_EQ(ta, tb);
    // This sample gives a General section of two lines and nothing else, the same form that
    // SmallRecordsAndRefusals expects from a design without an option record.
    EXPECT_EQ(RULE + "\nGeneral\n" + RULE + "\nDevice name: FSK66\nSoftware version: pgmsample\n\n", ta);
}

// ---- SRAM object and partial mask files -----------------------------------------

namespace {

std::shared_ptr<PB::OPTIONS> full_options()
{
    auto o = std::make_shared<PB::OPTIONS>();
    PB::OPTIONS_DEVICE* d = o->mutable_device();
    // The values from here on are tied to the expected texts of FullOptionRecord, so a change to
    // one needs a change to the other. Coded values appear there by name: config order 1 is
    // AFTER_INIT_DONE, key select 2 is PUF_WRAPPED_QSPI and slave device type 6 is REGULATOR_F.
    d->set_jtag_user_code(0xABCD0012);
    d->set_osc_clk_1_frequency(125000000);
    d->set_as_clock_frequency(100000000);
    d->mutable_hps()->set_config_order(1);
    d->mutable_hps()->set_hps_dap_split_mode(7);  // no such value: an empty name
    d->set_allow_jtag_debug_wo_certificate(true);
    // This flag alone does not turn CvP on in the report. The expected text is OFF, because the
    // later of the two kind-1 sectors added below decides.
    d->set_enable_cvp(true);
    d->set_enable_multi_authority(true);
    d->set_enable_k10_attestation_commands(false);
    PB::OPTIONS_SDM* sdm = d->mutable_sdm();
    // The position in the list gives the pin number. The empty usage still takes a line, "SDM_IO2:
    // ", so a pin without a use does not shift the numbers behind it.
    for (const char* usage : {"QSPI", "CONF_DONE", ""}) sdm->add_pinmux()->set_usage(usage);
    sdm->set_enable_error_detection(true);
    // The highest bit is set on purpose: the interval goes through the signed conversion and is
    // expected as -2147483648.
    sdm->set_minimum_seu_interval(0x80000000u);
    sdm->set_enable_seu_fault_injection(true);
    sdm->set_encryption(true);
    sdm->set_encryption_key_select(2);
    sdm->set_encryption_update_ratio(31);
    PB::OPTIONS_POWER_MANAGEMENT* pm = sdm->mutable_power_management();
    pm->set_version(3);
    pm->set_vid_mode(1);
    pm->set_vid_enable(true);
    pm->set_mode(0);
    pm->set_bus_speed_mode_khz(1);
    pm->set_slave_device_type(6);
    // Addresses are printed as two hex digits without a prefix, 0A and 7F, whereas the page value
    // below is printed as 0x0B. The small first address checks the leading zero.
    pm->add_slave_address()->set_slave_address(0x0A);
    pm->add_slave_address()->set_slave_address(0x7F);
    pm->set_vout_format(2);
    // Negative coefficients check that the signed fields keep their sign in the report. The linear
    // N is also expected in the text, although the output format chosen above is DIRECT.
    pm->mutable_direct_format()->set_m(-5);
    pm->mutable_direct_format()->set_b(7);
    pm->mutable_direct_format()->set_r(-2);
    pm->set_linear_format_n(-13);
    pm->set_voltage_unit(1);
    pm->set_page_command_enable(true);
    pm->set_page_command_payload(0x0B);
    PB::OPTIONS_ANTI_TAMPER* at = d->mutable_anti_tamper();
    at->set_response(3);
    at->set_enable_fpga_tamper_detection(true);
    at->set_frequency_range_detection_in_percentage(35);
    at->set_temperature_detection_upper_value(100);
    at->set_temperature_detection_lower_value(-10);
    at->set_voltage_range_detection_in_percentage(6);
    d->mutable_fuse()->set_disable_jtag(2);
    // There is no name for 9, so the line is expected with nothing behind its label, while 2 in
    // the field above reads ON.
    d->mutable_fuse()->set_disable_puf_wrapped_encryption_key(9);
    // Sectors: two kind-1 sectors (the last decides CvP), tiles.
    auto sector = [&](int type, const char* tile, int state, bool flag0, bool flag3) {
        // The fields passed in are the ones that vary between sectors; x0 and x1 are the same for
        // each of them.
        PB::OPTIONS_SECTOR* s = o->add_sectors();
        s->set_type(type);
        s->set_x0(0);
        s->set_x1(1);
        s->set_oskel_type(tile);
        s->set_oskel_state(state);
        s->set_flag0(flag0);
        s->set_flag3(flag3);
    };
    // Four sectors go in, but the report is expected to hold two tile lines, G-tile and Y-tile.
    // The others check that a sector can be left out without an error.
    sector(1, "x_q7301_q7300", 1, true, true);
    sector(1, "q7378", 2, true, false);
    sector(2, "q9999", 1, true, true);
    sector(2, "q7345", 0, false, true);
    return o;
}

}  // namespace

// The file on disk holds only "x". What the reader sees comes from the script and the design
// report, both registered under the path, so the same path must be used for them and for report().
TEST(ProgtclSof, FullOptionRecord)
{
    PGM_TEST::TempDir dir;
    // Temporary files written during the report go to the test's own directory instead of the
    // system's.
    PGM_TEST::EnvOverride tmp("TMPDIR", dir.path());
    ScriptGuard guard;
    const std::string path = dir.write("d.sof", "x");
    BITASM_SCRIPT script;
    script.device_name = "FSK66";
    script.bool_traits["hps_present"] = true;
    // The key block is present but empty. The expected Security section then says that
    // authentication is enabled and has no line for an owner root key hash.
    script.byte_traits["device_design_bky"] = std::vector<uint8_t>{};
    script.prog_mode = 13;
    BITASM_MGR::set_script(path, script);
    BITASM_DESIGN_REPORT design;
    design.family = "fosket";
    design.software_version = "Vista 20.3";
    design.options = full_options();
    auto second = std::make_shared<PB::OPTIONS>();
    // The partial reconfiguration ids come from this second record, and the flag must be set for
    // them. With the flag false an id in the record is not reported, as the "own record" case of
    // FilesWithoutOptionRecords shows.
    second->mutable_device()->set_enable_pr_pof_id(true);
    for (uint32_t id : {0x11u, 0x22u}) {
        PB::OPTIONS_PRPOF_ID* p = second->add_prpof_id();
        p->set_region_id(id);
        // Hash bytes are printed last byte first, so 01 AB becomes "AB01".
        p->set_hash(std::string("\x01\xAB", 2));
    }
    design.second_options = second;
    design.int_traits["rsu_max_retry"] = 4;
    // A design that was read with an error is still reported: the condition completes the sentence
    // "The SOF file is ...", the Error section comes first and the other sections follow.
    design.error_condition = "partly read";
    design.error_detail = "Block 3 is short";
    BITASM_REPORT::set_script_report(path, design);
    const std::string text = report(path);
    // The order matters as well as the names, since the two vectors are compared element by
    // element.
    const std::vector<std::string> expected_titles = {"Error",
                                                      "General",
                                                      "Configuration",
                                                      "Configuration Pin Options",
                                                      "Power Management & VID",
                                                      "Error Detection CRC",
                                                      "CvP settings",
                                                      "Partial Reconfiguration",
                                                      "Security",
                                                      "Anti-Tamper",
                                                      "Attestation",
                                                      "Security Options",
                                                      "Tiles"};
    EXPECT_EQ(expected_titles, titles(text)) << text;
    EXPECT_EQ("Error info: The SOF file is partly read.\nError detail: Block 3 is short\n", section(text, "Error"));
    EXPECT_EQ(
        "Device name: FSK66\nSoftware version: Vista 20.3\nJTAG user code: 0xABCD0012\n"
        "Configuration clock source: 125 MHz OSC_CLK_1 pin\n",
        section(text, "General"));
    EXPECT_EQ(
        "Configuration scheme: Active Serial x4\nActive serial clock source: 100 MHz Clock Frequency\n"
        "Remote system update MAX_RETRY count: 4\nHPS present: TRUE\n"
        "HPS/FPGA configuration order: AFTER_INIT_DONE\nHPS debug access port (DAP): \n"
        "Allow HPS debug without certificate: TRUE\n",
        section(text, "Configuration"));
    EXPECT_EQ("SDM_IO0: QSPI\nSDM_IO1: CONF_DONE\nSDM_IO2: \n", section(text, "Configuration Pin Options"));
    EXPECT_EQ(
        "Version: 3\nVID enable: TRUE\nVID mode of operation: PMBUS_MASTER\nBus speed mode: KHZ_400\n"
        "Slave device type: REGULATOR_F\nPMBus device 0 slave address (Hex): 0A\n"
        "PMBus device 1 slave address (Hex): 7F\nVoltage output format: DIRECT\n"
        "Direct format coefficient m: -5\nDirect format coefficient b: 7\nDirect format coefficient R: -2\n"
        "Linear format N: -13\nTranslated voltage value unit: MILLIVOLTS\nEnable PAGE command: TRUE\n"
        "Page value: 0x0B\n",
        section(text, "Power Management & VID"));
    // Scrubbing was not set in the record and is reported as FALSE, so an unset field keeps its
    // line.
    EXPECT_EQ(
        "Enable error detection check: TRUE\nMinimum SEU interval: -2147483648\n"
        "Enable internal scrubbing: FALSE\nAllow SEU fault injection: TRUE\n",
        section(text, "Error Detection CRC"));
    EXPECT_EQ("Configuration via Protocol: OFF\n", section(text, "CvP settings"));
    EXPECT_EQ("POF0 region ID: 0x00000011\nPOF0 hash: AB01\nPOF1 region ID: 0x00000022\nPOF1 hash: AB01\n",
              section(text, "Partial Reconfiguration"));
    EXPECT_EQ(
        "Enable configuration bitstream authentication: TRUE\nEnable multi-authority: TRUE\n"
        "Enable configuration bitstream encryption: TRUE\nEncryption key storage location: PUF_WRAPPED_QSPI\n"
        "Encryption update ratio: 31:1\nEnable scrambling: FALSE\n",
        section(text, "Security"));
    // The literal is split behind \xF8 because "c" is itself a hex digit. Written together, the
    // compiler would read \xF8c as one escape that does not fit in a character.
    EXPECT_EQ(
        "Anti-tamper response: CLEAR_DEVICE\nEnable FPGA tamper detection: TRUE\n"
        "Frequency tamper detection range: +/-35%\nTemperature tamper upper bound: 100\xF8"
        "c\n"
        "Temperature tamper lower bound: -10\xF8"
        "c\nVoltage tamper detection trigger: 6%\n",
        section(text, "Anti-Tamper"));
    EXPECT_EQ("Enable Korvath 10 attestation commands: FALSE\n", section(text, "Attestation"));
    EXPECT_EQ("Disable JTAG: ON\nDisable PUF-wrapped encryption key in Quad SPI: \n",
              section(text, "Security Options"));
    EXPECT_EQ("G-tile: USED\nY-tile: POWERED_DOWN\n", section(text, "Tiles"));
}

// One design is changed step by step, and each step registers it again before the next report. The
// order matters, since later steps build on the record left by the earlier ones.
TEST(ProgtclSof, SmallRecordsAndRefusals)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride tmp("TMPDIR", dir.path());
    ScriptGuard guard;
    PGM_TEST::MessageCapture capture;
    const std::string path = dir.write("d.sof", "x");
    BITASM_SCRIPT script;
    script.device_name = "SKL94";
    script.byte_traits["device_design_bky"] = std::vector<uint8_t>();
    {
        // The hash is printed as 32-bit little-endian words, each followed by a space: 01 02 03 04
        // reads "04030201 " and AA BB CC DD reads "DDCCBBAA ". The eight header bytes of the block
        // are not part of it.
        const std::string key = bky({0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD});
        script.byte_traits["device_design_bky"].assign(key.begin(), key.end());
    }
    BITASM_MGR::set_script(path, script);
    BITASM_DESIGN_REPORT design;
    design.family = "skelan";
    auto o = std::make_shared<PB::OPTIONS>();
    o->mutable_device()->mutable_sdm()->mutable_power_management()->set_vid_mode(0);
    // The attestation flag, the fuse record and the anti-tamper record are all present, yet the
    // titles expected for this SKL94 design have no section for them.
    o->mutable_device()->set_enable_k10_attestation_commands(true);
    o->mutable_device()->mutable_fuse();
    o->mutable_device()->mutable_anti_tamper()->set_response(2);
    design.options = o;
    BITASM_REPORT::set_script_report(path, design);
    std::string text = report(path);
    EXPECT_EQ((std::vector<std::string>{"General", "Configuration", "Configuration Pin Options",
                                        "Power Management & VID", "Error Detection CRC", "CvP settings", "Security"}),
              titles(text));
    // Without an OSC_CLK_1 frequency the clock source is the internal oscillator, and a further
    // line about the configuration CPU follows. That line is not there in FullOptionRecord, where
    // a frequency is given.
    EXPECT_EQ(
        "Device name: SKL94\nSoftware version: \nJTAG user code: 0x00000000\n"
        "Configuration clock source: Internal Oscillator\nRun configuration CPU from internal oscillator: FALSE\n",
        section(text, "General"));
    // With no HPS the section stops at "HPS present: FALSE"; the lines on order, debug port and
    // certificate are left out.
    EXPECT_EQ(
        "Configuration scheme: 1-bit Passive Serial\n"
        "Active serial clock source: 0 MHz maximum using Internal Oscillator\n"
        "Remote system update MAX_RETRY count: 0\nHPS present: FALSE\n",
        section(text, "Configuration"));
    // A VID mode of 0 that is set explicitly is a valid answer and ends the section there. A
    // missing mode gives the error line that is checked further down.
    EXPECT_EQ("Version: 0\nVID enable: FALSE (VID_OFF)\n", section(text, "Power Management & VID"));
    EXPECT_EQ(
        "Enable configuration bitstream authentication: TRUE\nOwner root key hash: 04030201 DDCCBBAA \n"
        "Enable multi-authority: FALSE\nEnable configuration bitstream encryption: FALSE\n",
        section(text, "Security"));
    // The temporary key file is gone.
    DIR* d = opendir(dir.path().c_str());
    // Producing the key hash involves a temporary file whose name starts with BKY. TMPDIR points
    // to this directory, so one left behind would be counted here.
    int left = 0;
    while (dirent* e = readdir(d)) left += std::strncmp(e->d_name, "BKY", 3) == 0;
    closedir(d);
    EXPECT_EQ(0, left);

    // No option record: General holds the device only.
    design.options.reset();
    BITASM_REPORT::set_script_report(path, design);
    EXPECT_EQ(RULE + "\nGeneral\n" + RULE + "\nDevice name: SKL94\nSoftware version: \n\n", report(path));
    // Power management in slave mode, and without a VID mode.
    o->mutable_device()->mutable_sdm()->mutable_power_management()->set_vid_mode(1);
    // In slave mode the device has a single address of its own, so the label differs from the
    // numbered master ones and the bus and format lines are gone. The variable o still holds the
    // record that the design let go of above.
    o->mutable_device()->mutable_sdm()->mutable_power_management()->set_mode(1);
    o->mutable_device()->mutable_sdm()->mutable_power_management()->add_slave_address()->set_slave_address(5);
    design.options = o;
    BITASM_REPORT::set_script_report(path, design);
    EXPECT_EQ(
        "Version: 0\nVID enable: TRUE\nVID mode of operation: PMBUS_SLAVE\n"
        "Device address in PMBus Slave mode (Hex): 05\n",
        section(report(path), "Power Management & VID"));
    // Without the power management record the section stays in the report and carries the error as
    // its only line. The report still succeeds and no message is posted, as the check below
    // confirms.
    o->mutable_device()->mutable_sdm()->clear_power_management();
    BITASM_REPORT::set_script_report(path, design);
    EXPECT_EQ("Error: Cannot locate power management or vid mode or both parameters in SOF options.\n",
              section(report(path), "Power Management & VID"));
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();

    // Refusals: a missing file, a file the reader refuses, an unsupported device.
    script.support_bitasm = false;
    BITASM_MGR::set_script(path, script);
    // No script is registered for this path, so the reader looks at the real three bytes and finds
    // them too few.
    const std::string bad = dir.write("bad.sof", "SOF");
    struct CASE {
        std::string path;
        unsigned id;
        std::string text;
    };
    const CASE cases[] = {
        {path, 22650u,
         "File " + path +
             " is not supported. The device specified in the SRAM Object File (.sof) "
             "does not support this feature."},
        {bad, 22650u, "File " + bad + " is not a valid input of the bitstream assembler. the file is too short."}};
    // Both files exist, so the factory does give a parser. The refusal must come from reading,
    // with exactly one error and not one from each layer.
    for (const CASE& c : cases) {
        capture.clear();
        EXPECT_EQ("<false>", report(c.path));
        ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
        EXPECT_EQ(c.id, capture.of_kind(MSG_KIND::ERROR)[0].id);
        EXPECT_EQ(c.text, capture.of_kind(MSG_KIND::ERROR)[0].text);
    }
    capture.clear();
    // The parser is constructed directly because the factory returns none for a missing file. The
    // parser has to detect the missing file by itself, since it can also be reached this way.
    PGMTCL_FILE_PARSER_SOF missing(FIO_PATH(dir.file("gone.sof")), nullptr);
    text = "kept";
    EXPECT_FALSE(missing.get_file_info(text));
    EXPECT_EQ("kept", text);
    ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR));
    EXPECT_EQ("Cannot save or open file " + dir.file("gone.sof"), capture.of_kind(MSG_KIND::ERROR)[0].text);
    // The refusals must give their reader back too, so the count is taken after all of them.
    EXPECT_EQ(0u, BITASM_MGR::open_reader_count());
}

TEST(ProgtclPmsf, IdentitiesSecurityAndRefusals)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride tmp("TMPDIR", dir.path());
    ScriptGuard guard;
    PGM_TEST::MessageCapture capture;
    const std::string path = dir.write("p.pmsf", "x");
    BITASM_SCRIPT script;
    script.device_name = "FSK66";
    BITASM_MGR::set_script(path, script);
    BITASM_DESIGN_REPORT design;
    // For a partial mask file the ids and the encryption settings are taken from the second option
    // record; the first one is not set here at all.
    auto second = std::make_shared<PB::OPTIONS>();
    PB::OPTIONS_DEVICE* d = second->mutable_device();
    d->set_enable_pr_pof_id(true);
    d->mutable_sdm()->set_encryption(true);
    // 9 is not a known storage location. The line is still expected, with an empty value, and so
    // is the hash line of the id below, which has no hash.
    d->mutable_sdm()->set_encryption_key_select(9);
    second->add_prpof_id()->set_region_id(0x5A0000A2);
    design.second_options = second;
    BITASM_REPORT::set_script_report(path, design);
    // The whole text is compared, which also checks that the device name FSK66 is not printed for
    // this kind of file.
    EXPECT_EQ(RULE + "\nGeneral\n" + RULE + "\nPOF0 region ID: 0x5A0000A2\nPOF0 hash: \n\n" + RULE + "\nSecurity\n" +
                  RULE +
                  "\nEnable configuration bitstream authentication: FALSE\n"
                  "Enable configuration bitstream encryption: TRUE\nEncryption key storage location: \n"
                  "Encryption update ratio: 0\nEnable scrambling: FALSE\n\n",
              report(path));
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    // An unsupported device is refused.
    script.support_bitasm = false;
    BITASM_MGR::set_script(path, script);
    EXPECT_EQ("<false>", report(path));
    ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR));
    EXPECT_NE(std::string::npos, capture.of_kind(MSG_KIND::ERROR)[0].text.find(" is not supported. "));
    capture.clear();
    script.support_bitasm = true;
    BITASM_MGR::set_script(path, script);
    // Without a device in the second record the file is refused.
    design.second_options = std::make_shared<PB::OPTIONS>();
    BITASM_REPORT::set_script_report(path, design);
    EXPECT_EQ("<false>", report(path));
    ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR));
    EXPECT_EQ("File " + path + " is corrupted. Device information is not found.",
              capture.of_kind(MSG_KIND::ERROR)[0].text);
    EXPECT_EQ(0u, BITASM_MGR::open_reader_count());
}

// ---- raw binary files ------------------------------------------------------------

namespace {

// A raw binary file made of sections, written word by word.
struct RBF_FILE {
    std::vector<uint8_t> b;
    // Stores the low n bytes of v, lowest first, and lets the file grow with zero bytes when
    // needed: put(0, 0x12345678) gives 78 56 34 12. A write inside the file overwrites what is
    // there, which the damage tests use. n must be at most 4, the size of v.
    void put(size_t at, uint32_t v, int n = 4)
    {
        if (b.size() < at + size_t(n)) b.resize(at + size_t(n));
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    void text(size_t at, const std::string& s)
    {
        // Copies by length and adds no terminator, so zero bytes inside s are written like all
        // others.
        for (size_t i = 0; i < s.size(); ++i) put(at + i, uint8_t(s[i]), 1);
    }
    // A section at the end of the file of n 4096-byte blocks.
    size_t section(const std::string& name, uint32_t blocks)
    {
        // Sections are laid end to end, and the start that is returned is the base for all later
        // writes into the section. With 3, 2 and 2 blocks they start at 0, 12288 and 20480.
        const size_t at = b.size();
        b.resize(at + 4096 * size_t(blocks));
        // A CMF section carries the same marker, size and name as the others, but 1024 bytes
        // further in, behind a first word of its own.
        if (name == "CMF") {
            put(at, 0x62294895);
            put(at + 1024, 0x97566593);
            put(at + 1032, 4096 * blocks);
            text(at + 1036, name);
        } else {
            put(at, 0x97566593);
            put(at + 8, 4096 * blocks);
            text(at + 12, name);
        }
        return at;
    }
};

// Firmware, I/O and core sections of an FSK66 design (family 48).
RBF_FILE sample_rbf()
{
    RBF_FILE f;
    const size_t cmf = f.section("CMF", 3);
    f.put(4, 0x10);
    // The explicit length of 19 keeps the zero bytes, where a plain literal would end at the first
    // one. The 5 is the length of "FSK66". The text ends at 256 + 19 = 275, which is where the
    // value for USRC goes; PMOD and DAPS follow in the same way, four letters and then a 32-bit
    // value.
    f.text(256, std::string("SDMIMG\0\0\x05\0FSK66USRC", 19));
    f.put(275, 0x12345678);
    f.text(279, "PMOD");
    f.put(283, 13);
    f.text(287, "DAPS");
    f.put(291, 19);
    // The version has one byte per part: 0x14, 0x03 and 0x01 read as 20.3.1. The type sits above
    // the two lowest bits of the word at 1064, so 2 << 2 is type 2, TEST.
    f.put(cmf + 1056, 0x14030100);
    f.put(cmf + 1064, 2 << 2);
    // This is the number of sections that follow, here I/O and core. It must agree with the
    // sections added below.
    f.put(0x1F00, 2);
    f.put(0x1F30, 0x100000);
    f.put(0x1F38, 0x200000);
    f.put(0x1F50, 0x300000);
    // One signature chain of two entries (pair layout of family 48).
    f.put(4096 + 64, 512);
    f.put(4096 + 68, 1);
    // The ten words are the entry count, fuse, permission, cancel ID, and then curve, x and y for
    // each of the two entries. Because each word is 0xA0 plus its index, the report shows where a
    // value was read: A4 is the curve of entry 0 and A7 that of entry 1.
    for (uint32_t i = 0; i < 10; ++i) f.put(4096 + 512 + 4 * i, i == 0 ? 2 : 0xA0 + i);
    // This overwrites the 0xA3 of the loop and so has to come after it.
    f.put(4096 + 512 + 12, 0);  // no cancel ID

    const size_t io = f.section("IO", 2);
    // The offset counts from the second block of the section, as in the CMF above. The words at
    // 600 stay zero, so the report shows fuse and permission as 0 and lists no entries.
    f.put(io + 4096 + 64, 600);  // a chain (of no entries) signs the I/O section
    f.put(io + 4096 + 68, 1);
    f.put(io + 52, 0x14030100);
    f.put(io + 56, 57);
    // The word at 132 masks the top four bits of the ID, so 0x1048001B is reported as 0x0048001B.
    // The primary ID in the next line has those bits clear and comes out unchanged.
    f.put(io + 124, 0x1048001B);
    f.put(io + 128, 0x048001BB);
    f.put(io + 132, 0x0FFFFFFF);
    // This value is no frequency: with it the clock source is the internal oscillator. A variant
    // in FallbackErrorsAndDamagedFiles writes 100000000 here and gets the 100 MHz OSC_CLK_1 pin.
    f.put(io + 148, 0x80000000);
    f.put(io + 156, 100000000);
    f.put(io + 168, 1024);
    // One code per pin, from SDM_IO0 to SDM_IO16. Codes 255 and 185, at positions 6 and 9, are
    // unknown and leave gaps in the reported numbers. 1 is an LNST pin and 2 a QSPI pin, whose
    // names depend on the pins before it; the last two run past the named list and read plain
    // QSPI.
    const uint8_t pins[17] = {1, 1, 1, 2, 0, 128, 255, 197, 184, 185, 2, 2, 2, 2, 2, 2, 2};
    for (size_t j = 0; j < 17; ++j) f.put(io + 1024 + j, pins[j], 1);
    f.put(io + 172, 1100);
    // Byte 1 is the mode, 5 the bus speed, 6 the device type and 7 the VID enable. Eight addresses
    // of two bytes each start at 8, and the top bit is dropped, so 0x90 reads as 10. Then come m =
    // FF FF = -1, b = 2, R = FE = -2, the output format, N = FD = -3 and the unit. The last two
    // bytes are the page value and its enable.
    const uint8_t pm[41] = {2, 0, 0, 0,    0,    1, 2, 1,    0x90, 0,    0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0xFF, 0xFF, 2, 0, 0xFE, 2,    0xFD, 1,    0, 0, 0, 0, 0, 0, 0, 5, 1};
    for (size_t j = 0; j < 41; ++j) f.put(io + 1100 + j, pm[j], 1);
    // The low half is the offset of the records from the start of the section, the high half their
    // number. With the number at 0 the report says that CvP is OFF.
    f.put(io + 176, 1200 | 2u << 16);
    // The low bits hold the record's length and the top byte its type. The next record starts one
    // length further on, so this one at 1200 leads to the one at 1208.
    f.put(io + 1200, 8 | 2u << 24);  // a type 2 record: CvP
    f.put(io + 1208, 8 | 2u << 24);
    f.put(io + 256, 2 << 2 | 1 << 4, 1);
    f.put(io + 260, 3 << 4, 1);
    f.put(io + 276, 8);
    f.put(io + 280, 4);
    f.put(io + 284, 1);
    f.put(io + 320, 0x21 | 2);
    f.put(io + 324, 0x80000000u | 15);
    // The two temperature bounds are signed bytes packed into one word: 0xF6 is -10 for the upper
    // bound and 0x14 is 20 for the lower. The highest bit, which the frequency word above has set,
    // is clear here, and detection is expected as FALSE.
    f.put(io + 328, 0xF6u << 19 | 0x14u << 3);
    f.put(io + 332, 0x40000000u | 7);
    f.put(io + 396, 0xFF);
    f.put(io + 400, 2 | 8);
    f.put(io + 4080, 2);
    f.put(io + 4086, 1, 1);

    const size_t core = f.section("CORE", 2);
    f.put(core + 154, 1, 1);
    f.put(core + 176, 1024 | 2u << 16);
    for (uint32_t r = 0; r < 2; ++r) {
        const size_t at = core + 1024 + 48 * r;
        // The records are 48 bytes long, hence the stride of the loop. Each holds a region id,
        // 0x11 and 0x22, and a 32-byte hash that counts up from 0, so the report, which prints the
        // last byte first, starts at 1F and ends at 00.
        f.put(at, 48 | 1u << 24);
        f.put(at + 4, 0x11 * (r + 1));
        for (size_t j = 0; j < 32; ++j) f.put(at + 8 + j, uint8_t(j), 1);
        f.put(at + 40, 1, 1);
        f.put(at + 44, 4);
    }
    return f;
}

}  // namespace

// The expected values all come from sample_rbf(), so any offset or value changed there shows up
// here. No script is registered: the bytes on disk are what is read.
TEST(ProgtclRbf, SectionsOfAnAnalysedFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const RBF_FILE rbf = sample_rbf();
    const std::string path = dir.write("d.rbf", std::string(rbf.b.begin(), rbf.b.end()));
    const std::string text = report(path);
    EXPECT_EQ((std::vector<std::string>{"General", "Configuration", "Configuration Pin Options",
                                        "Power Management & VID", "Error Detection CRC", "CvP settings",
                                        "Partial Reconfiguration", "Security", "Anti-Tamper", "Attestation",
                                        "Security Options", "CMF Section", "IO Section", "CORE Section"}),
              titles(text))
        << text;
    EXPECT_EQ(
        "Device name: FSK66\nSoftware version: Brenmor Vista Version 20.3.1 Build 57\n"
        "JTAG user code: 0x12345678\nJTAG ID: 0x048001BB\nSecondary JTAG ID: 0x0048001B\n"
        "Configuration clock source: Internal Oscillator\nRun configuration CPU from internal oscillator: TRUE\n",
        section(text, "General"));
    EXPECT_EQ(
        "Configuration scheme: Active Serial x4\nActive serial clock source: 100 MHz maximum using Internal "
        "Oscillator\nRemote system update MAX_RETRY count: 256\nHPS present: TRUE\n"
        "HPS/FPGA configuration order: HPS_FIRST\nHPS debug access port (DAP): SDM_PINS\n"
        "Allow HPS debug without certificate: TRUE\n",
        section(text, "Configuration"));
    // LNST pins take the LNST list, QSPI pins the next entries of the active
    // serial list (one counter); unknown codes are left out.
    EXPECT_EQ(
        "SDM_IO0: LNSTx8_DATA2\nSDM_IO1: LNSTx8_DATA0\nSDM_IO2: LNSTx8_DATA3\nSDM_IO3: AS_DATA0\nSDM_IO4: NA\n"
        "SDM_IO5: CONF_DONE\nSDM_IO7: nLOADFACTORY\nSDM_IO8: FUNC28\nSDM_IO10: AS_nCSO0\nSDM_IO11: AS_DATA3\n"
        "SDM_IO12: AS_nCSO2\nSDM_IO13: AS_nCSO3\nSDM_IO14: AS_nCSO1\nSDM_IO15: QSPI\nSDM_IO16: QSPI\n",
        section(text, "Configuration Pin Options"));
    EXPECT_EQ(
        "Version: 2\nVID enable: TRUE\nVID mode of operation: PMBUS_MASTER\nBus speed mode: KHZ_400\n"
        "Slave device type: REGULATOR_F\nPMBus device 0 slave address (Hex): 10\n"
        "PMBus device 1 slave address (Hex): 11\nPMBus device 2 slave address (Hex): 00\n"
        "PMBus device 3 slave address (Hex): 00\nPMBus device 4 slave address (Hex): 00\n"
        "PMBus device 5 slave address (Hex): 00\nPMBus device 6 slave address (Hex): 00\n"
        "PMBus device 7 slave address (Hex): 00\nVoltage output format: DIRECT\n"
        "Direct format coefficient m: -1\nDirect format coefficient b: 2\nDirect format coefficient R: -2\n"
        "Linear format N: -3\nTranslated voltage value unit: MILLIVOLTS\nEnable PAGE command: TRUE\n"
        "Page value: 0x05\n",
        section(text, "Power Management & VID"));
    // The raw file gives no lines for the error detection check or the SEU interval, unlike the
    // report of a SOF.
    EXPECT_EQ("Enable internal scrubbing: TRUE\nAllow SEU fault injection: FALSE\n",
              section(text, "Error Detection CRC"));
    EXPECT_EQ("Configuration via Protocol: INITIALIZATION AND UPDATE\n", section(text, "CvP settings"));
    const std::string hash = "1F1E1D1C1B1A191817161514131211100F0E0D0C0B0A09080706050403020100";
    EXPECT_EQ(
        "POF0 region ID: 0x00000011\nPOF0 hash: " + hash + "\nPOF1 region ID: 0x00000022\nPOF1 hash: " + hash + "\n",
        section(text, "Partial Reconfiguration"));
    // Signed through the I/O section's chain; family 48 has no multi-authority.
    EXPECT_EQ(
        "Bitstream signed: TRUE\nEnable multi-authority: FALSE\nBitstream encrypted: TRUE\n"
        "Encryption key storage location: EFUSES\nEncryption update ratio: 8:1\nEnable scrambling: TRUE\n",
        section(text, "Security"));
    EXPECT_EQ(
        "Anti-tamper response: CUSTOM (32)\nEnable FPGA tamper detection: TRUE\n"
        "Enable FPGA tamper device self-kill: FALSE\nEnable frequency tamper detection: TRUE\n"
        "Enable frequency tamper device self-kill: FALSE\nFrequency tamper detection range: +/-15%\n"
        "Enable temperature tamper detection: FALSE\nEnable temperature tamper device self-kill: FALSE\n"
        "Temperature tamper upper bound: -10\xF8"
        "c\nTemperature tamper lower bound: 20\xF8"
        "c\n"
        "Enable VCCL voltage tamper detection: FALSE\nEnable VCCL SDM voltage tamper detection: TRUE\n"
        "Enable voltage tamper device self-kill: FALSE\nVoltage tamper detection trigger: 7%\n",
        section(text, "Anti-Tamper"));
    EXPECT_EQ("Enable Korvath 10 attestation commands: TRUE\n", section(text, "Attestation"));
    EXPECT_EQ(
        "Disable JTAG: ON\nForce SDM clock to internal oscillator: OFF\nForce encryption key update: NOT_SET\n"
        "Disable virtual eFuses: NOT_SET\nLock security eFuses: NOT_SET\nDisable HPS debug: NOT_SET\n"
        "Disable encryption key in eFuses: NOT_SET\nDisable encryption key in BBRAM: NOT_SET\n"
        "Disable PUF-wrapped encryption key in Quad SPI: ON_CHECKED\n",
        section(text, "Security Options"));
    const std::string chain = "Signature chain #0";
    EXPECT_EQ(
        "Offset: 0x00000000\nVersion: 0x14030100 (20.3.1)\nType: 2 (TEST)\nNumber of sections following: 2\n"
        "Address of CMF pointer block 0: 0x0000000000100000\nAddress of CMF pointer block 1: 0x0000000000200000\n"
        "Address of sub-partition table: 0x0000000000300000\n" +
            chain + " entries: 2\n" + chain + " offset: 512\n" + chain + " fuse: 0x000000A1\n" + chain +
            " permission: 0x000000A2\n" + chain + " entry #0 curve: 0x000000A4\n" + chain +
            " entry #0 x: 0x000000A5\n" + chain + " entry #0 y: 0x000000A6\n" + chain +
            " entry #1 curve: 0x000000A7\n" + chain + " entry #1 x: 0x000000A8\n" + chain + " entry #1 y: 0x000000A9\n",
        section(text, "CMF Section"));
    // The offsets follow from the block counts: 3 blocks of firmware put the I/O section at
    // 0x3000, and 2 more put the core section at 0x5000.
    EXPECT_EQ("Offset: 0x00003000\n" + chain + " offset: 600\n" + chain + " fuse: 0x00000000\n" + chain +
                  " permission: 0x00000000\n",
              section(text, "IO Section"));
    EXPECT_EQ("Offset: 0x00005000\n", section(text, "CORE Section"));
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
}

TEST(ProgtclRbf, FallbackErrorsAndDamagedFiles)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    // The assembler cannot analyse these: the report falls back to the raw file.
    RBF_FILE cmf;
    cmf.section("CMF", 3);
    cmf.put(4, 0x10);
    cmf.put(1064, 1 << 2);
    // The name is looked up in the device database, so the test does not depend on how the family
    // is spelled there.
    const std::string family = dstr_get_user_string(DEV_FAMILY_ENUM(48));
    struct CASE {
        std::string name, bytes, titles, first;
    };
    // A lone firmware section is enough for a family name and its own section. The other two files
    // give an Error section, and the file of zeros has an empty last field because its wording is
    // not checked.
    const CASE cases[] = {
        {"cmf.rbf", std::string(cmf.b.begin(), cmf.b.end()), "General|CMF Section|", "Device family: " + family + "\n"},
        {"short.rbf", std::string(5000, 'x'), "Error|",
         "Error info: The file is not a raw image of a "
         "secure-device-manager device.\n"},
        {"zeros.rbf", std::string(8192, '\0'), "Error|", ""},
    };
    for (const CASE& c : cases) {
        const std::string text = report(dir.write(c.name, c.bytes));
        std::string got;
        for (const std::string& t : titles(text)) got += t + "|";
        EXPECT_EQ(c.titles, got) << c.name << "\n" << text;
        if (!c.first.empty()) {
            EXPECT_EQ(c.first, section(text, titles(text)[0])) << c.name;
        }
    }
    // cmf.rbf was written by the loop above and is read again here. Its type is 1, for which no
    // Type line is printed.
    EXPECT_EQ("Offset: 0x00000000\nVersion: 0x00000000 (0.0.0)\nNumber of sections following: 0\n",
              section(report(dir.file("cmf.rbf")), "CMF Section"));
    // Every truncation and a few damaged words of a good file: a report, no crash.
    const RBF_FILE good = sample_rbf();
    // The step of 1028 is not a divisor of the block size, so the cuts move through the blocks. It
    // starts with an empty file. A refusal would also fail the check, because "<false>" has no
    // titles.
    for (size_t size = 0; size < good.b.size(); size += 1024 + 4) {
        const std::string text = report(dir.write("cut.rbf", std::string(good.b.begin(), good.b.begin() + size)));
        EXPECT_FALSE(titles(text).empty()) << size;
    }
    // These words tell the parser where to read on: the sizes of the CMF and I/O sections, the
    // offsets of the pin table and the power record, and the offset and count of the core records.
    // All ones points far outside the file, and 0 tests the other end.
    for (size_t at : {size_t(1032), size_t(12288 + 8), size_t(12288 + 168), size_t(12288 + 172), size_t(20480 + 176)}) {
        RBF_FILE bad = good;
        bad.put(at, 0xFFFFFFFF);
        EXPECT_NE("<false>", report(dir.write("bad.rbf", std::string(bad.b.begin(), bad.b.end())))) << at;
        bad.put(at, 0);
        EXPECT_NE("<false>", report(dir.write("bad.rbf", std::string(bad.b.begin(), bad.b.end())))) << at;
    }
    // Fields of the good file changed (offset, value, byte count): the items they give.
    struct WRITE {
        size_t at;
        uint32_t value;
        int bytes;
    };
    struct VARIANT {
        std::vector<WRITE> writes;
        const char* title;
        std::string item;
    };
    // These repeat the layout of sample_rbf(): the I/O section behind 3 blocks, the power record
    // at the offset stored in it, and the core section behind 5 blocks. They have to change
    // together with it.
    const size_t io = 12288, pm = io + 1100, core = 20480;
    // Each variant starts from the good file and changes as little as it can. In the PARTIAL case
    // an 'X' over the first letter of "CORE" hides that section, so the I/O section alone decides.
    const VARIANT variants[] = {
        {{{pm + 1, 1, 1}},
         "Power Management & VID",
         "VID mode of operation: PMBUS_SLAVE\nDevice address in PMBus Slave mode (Hex): 10\n"},
        {{{pm + 6, 200, 1}}, "Power Management & VID", "Slave device type: UNKNOWN (200)\n"},
        {{{pm + 7, 0, 1}}, "Power Management & VID", "Version: 2\nVID enable: FALSE\n"},
        {{{io + 320, 0, 4}}, "Anti-Tamper", "Anti-tamper response: DISABLED\n"},
        {{{io + 320, 1, 4}}, "Anti-Tamper", "Anti-tamper response: NOTIFY\n"},
        // Partly encrypted I/O, then an unencrypted core section; then without the core section.
        {{{io + 4080, 0x80000009u, 4}, {io + 4086, 0, 1}}, "Security", "Bitstream encrypted: FALSE\n"},
        {{{io + 4080, 0x80000009u, 4}, {io + 4086, 0, 1}, {core + 12, 'X', 1}},
         "Security",
         "Bitstream encrypted: PARTIAL\nEncryption key storage location: UNKNOWN_STORAGE_LOCATION (9)\n"},
        {{{io + 4080, 9, 4}},
         "Security",
         "Bitstream encrypted: TRUE\nEncryption key storage location: UNKNOWN_STORAGE_LOCATION (9)\n"},
        {{{io + 276, 0, 4}}, "Security", "Encryption update ratio: DISABLED\n"},
        {{{1064, 7 << 2, 4}}, "CMF Section", "Type: 7 (UNKNOWN)\n"},
        {{{1064, 1 << 2, 4}}, "CMF Section", "Version: 0x14030100 (20.3.1)\nNumber of sections following: 2\n"},
        {{{io + 148, 100000000, 4}}, "General", "Configuration clock source: 100 MHz OSC_CLK_1 pin\n"},
        {{{io + 400, 0, 4}}, "Configuration", "Remote system update MAX_RETRY count: 256\nHPS present: FALSE\n"},
        {{{io + 176, 1200, 4}}, "CvP settings", "Configuration via Protocol: OFF\n"},
        // A programming mode past the scheme names shows its number.
        {{{283, 40, 4}}, "Configuration", "Configuration scheme: Unknown Configuration Scheme (40)\n"},
    };
    for (const VARIANT& v : variants) {
        RBF_FILE changed = good;
        for (const WRITE& w : v.writes) changed.put(w.at, w.value, w.bytes);
        // The search is limited to one section, and an item may span several lines, which must
        // then follow each other directly.
        const std::string text =
            section(report(dir.write("v.rbf", std::string(changed.b.begin(), changed.b.end()))), v.title);
        EXPECT_NE(std::string::npos, text.find(v.item)) << v.writes[0].at << "\n" << text;
    }
    // Damage is told inside the report. None of the cut, damaged or changed files may post a
    // message.
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    EXPECT_EQ("<no parser>", report(dir.file("gone.rbf")));
    capture.clear();
    // As with the SOF parser, the direct construction gets past the factory, which has just
    // returned no parser for this path.
    PGMTCL_FILE_PARSER_RBF missing(FIO_PATH(dir.file("gone.rbf")), nullptr);
    std::string text;
    EXPECT_FALSE(missing.get_file_info(text));
    EXPECT_TRUE(capture.has_id(22600));
}

// ---- option records in the files -------------------------------------------------

namespace {

// A packet container of the kind with the text packets (tag, text).
std::string container(const std::string& path, const std::string& kind,
                      const std::vector<std::pair<uint16_t, std::string>>& packets)
{
    // The packets are written in the order given and the terminator closes the file. The result of
    // write() serves the callers as the path to report on.
    PGM_TEST::PacketFileBuilder file(kind);
    for (const auto& [tag, text] : packets) file.text(tag, text);
    return file.terminator().write(path);
}

}  // namespace

TEST(ProgtclOptions, RecordsReadFromTheFiles)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    // A name with + appends an element to a list, and the lines after it set fields of that
    // element, so the + line has to come first. The record also covers a # comment, hex and
    // decimal numbers, true and 1 as flags, and a line that ends in \r\n.
    const std::string options =
        "# design options\n"
        "device.jtag_user_code=0x5A660001\n"
        "device.osc_clk_1_frequency=25000000\n"
        "device.sdm.pinmux+\ndevice.sdm.pinmux.usage=AS_CLK\n"
        "device.sdm.encryption=true\ndevice.sdm.encryption_key_select=1\n"
        "device.sdm.power_management.vid_mode=1\n"
        "device.sdm.power_management.mode=1\n"
        "device.sdm.power_management.slave_address+\n"
        "device.sdm.power_management.slave_address.slave_address=0x4A\r\n"
        "device.fuse.lock_security_efuses=2\n"
        "sectors+\nsectors.type=2\nsectors.x0=1\nsectors.x1=2\nsectors.oskel_type=q7365\n"
        "sectors.oskel_state=1\nsectors.flag0=1\n";
    const std::string second = "device.enable_pr_pof_id=true\nprpof_id+\nprpof_id.region_id=9\nprpof_id.hash=00ff\n";
    const std::string sof =
        container(dir.file("o.sof"), "SOF", {{2, "FSK66"}, {60, options}, {61, second}});
    const std::string text = report(sof);
    EXPECT_EQ(
        "Device name: FSK66\nSoftware version: \nJTAG user code: 0x5A660001\n"
        "Configuration clock source: 25 MHz OSC_CLK_1 pin\n",
        section(text, "General"));
    EXPECT_EQ("SDM_IO0: AS_CLK\n", section(text, "Configuration Pin Options"));
    EXPECT_EQ(
        "Version: 0\nVID enable: TRUE\nVID mode of operation: PMBUS_SLAVE\n"
        "Device address in PMBus Slave mode (Hex): 4A\n",
        section(text, "Power Management & VID"));
    // The hash text 00ff is read as the bytes 00 and FF and printed last byte first, which gives
    // FF00.
    EXPECT_EQ("POF0 region ID: 0x00000009\nPOF0 hash: FF00\n", section(text, "Partial Reconfiguration"));
    EXPECT_EQ("Lock security eFuses: ON\n", section(text, "Security Options"));
    EXPECT_EQ("S-tile: USED\n", section(text, "Tiles"));
    const std::string pmsf = container(dir.file("o.pmsf"), "PMSF", {{2, "FSK66"}, {61, second}});
    EXPECT_EQ("POF0 region ID: 0x00000009\nPOF0 hash: FF00\n", section(report(pmsf), "General"));
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();

    // A record that cannot be read makes the file unreadable.
    struct CASE {
        std::string text, reason;
    };
    const CASE cases[] = {
        {"device.no_such=1\n", "line 1: no option field device.no_such"},
        {"\ndevice.jtag_user_code=0x100000000\n", "line 2: the value of device.jtag_user_code is not valid"},
        {"device.sdm.encryption=yes\n", "line 1: the value of device.sdm.encryption is not valid"},
        {"sectors.type=1\n", "line 1: the value of sectors.type is not valid"},
        {"prpof_id+\nprpof_id.hash=0\n", "line 2: the value of prpof_id.hash is not valid"},
        {"device.anti_tamper.temperature_detection_lower_value=-x\n",
         "line 1: the value of device.anti_tamper.temperature_detection_lower_value is not valid"},
    };
    for (const CASE& c : cases) {
        capture.clear();
        const std::string bad = container(dir.file("bad.sof"), "SOF", {{2, "FSK66"}, {60, c.text}});
        EXPECT_EQ("<false>", report(bad)) << c.text;
        ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << c.text;
        EXPECT_EQ("File " + bad + " is not a valid input of the bitstream assembler. the option record is damaged (" +
                      c.reason + ").",
                  capture.of_kind(MSG_KIND::ERROR)[0].text);
    }
    EXPECT_EQ(0u, BITASM_MGR::open_reader_count());
}

// Partial mask files that the programming tools write carry no second option
// record: the reader's record names the file's device with the PR bitstream
// ids the file holds.
TEST(ProgtclPmsf, FilesWithoutOptionRecords)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string security = RULE + "\nSecurity\n" + RULE +
                                 "\nEnable configuration bitstream authentication: FALSE\n"
                                 "Enable configuration bitstream encryption: FALSE\n\n";
    // The items bring their own final newline, so the one added here is the blank line that closes
    // the section.
    auto general = [&](const std::string& items) { return RULE + "\nGeneral\n" + RULE + "\n" + items + "\n"; };
    // The shipped sample and a file the converter joins from a region's MSF and a SOF.
    const std::string samples = PGM_SAMPLE_DIR;
    const std::string joined = dir.file("a.pmsf");
    // An ASSERT is used because the report on the joined file below needs the file that this call
    // writes.
    ASSERT_TRUE(PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(samples + "/kvv86_pr_a.msf"),
                                                           FIO_PATH(samples + "/kvv86_pr_a.sof"), FIO_PATH(joined)))
        << capture.dump();
    EXPECT_EQ(general("POF0 region ID: 0x5A0000A2\nPOF0 hash: \n") + security, report(samples + "/orb140_tagged.pmsf"));
    EXPECT_EQ(general("POF0 region ID: 0x5A860A01\nPOF0 hash: \n") + security, report(joined));
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();

    // Built files: the id list wins over the single id; 0 and 0xFFFFFFFF name
    // no id; the file's own second record wins over its ids.
    const PGM_TEST::Bytes list = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    struct CASE {
        const char* name;
        // Adds the packets of the case between the device name and the terminator, so the builder
        // is passed by reference.
        std::function<void(PGM_TEST::PacketFileBuilder&)> add;
        std::string out;
    };
    // Packet 51 is the single id and 63 the list. A list that counts 0 ids does not win: the
    // single id is used, even when it comes after the list.
    const CASE cases[] = {
        {"none", [](PGM_TEST::PacketFileBuilder&) {}, security},
        {"single", [](PGM_TEST::PacketFileBuilder& f) { f.u32(51, 0x5A0000A7); },
         general("POF0 region ID: 0x5A0000A7\nPOF0 hash: \n") + security},
        {"zero", [](PGM_TEST::PacketFileBuilder& f) { f.u32(51, 0); }, security},
        {"unset", [](PGM_TEST::PacketFileBuilder& f) { f.u32(51, 0xFFFFFFFF); }, security},
        {"list", [&](PGM_TEST::PacketFileBuilder& f) { f.u32(51, 7).packet(63, list); },
         general("POF0 region ID: 0x00000001\nPOF0 hash: 00000002\nPOF1 region ID: 0x00000000\nPOF1 hash: 00000003\n") +
             security},
        {"empty list", [](PGM_TEST::PacketFileBuilder& f) { f.packet(63, {0, 0, 0, 0}).u32(51, 7); },
         general("POF0 region ID: 0x00000007\nPOF0 hash: \n") + security},
        {"own record",
         [](PGM_TEST::PacketFileBuilder& f) {
             // The flag is false in this record, so neither its own entry nor the 7 of the single
             // id is reported.
             f.u32(51, 7).text(BITASM_PTAG_SECOND_OPTIONS, "device.enable_pr_pof_id=false\nprpof_id+\n");
         },
         security},
    };
    for (const CASE& c : cases) {
        PGM_TEST::PacketFileBuilder file("PMSF");
        file.text(2, "KVV86");
        c.add(file);
        EXPECT_EQ(c.out, report(file.terminator().write(dir.file("p.pmsf")))) << c.name;
        EXPECT_TRUE(capture.messages().empty()) << c.name << capture.dump();
    }

    // A damaged id list makes the file unreadable.
    const struct {
        PGM_TEST::Bytes payload;
        std::string reason;
    } damaged[] = {
        {{1, 0, 0, 0, 1, 0}, "the PR bitstream id list holds 6 bytes, not a count and whole ids"},
        {{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, "the PR bitstream id list counts 2 ids in 12 bytes"},
    };
    for (const auto& d : damaged) {
        capture.clear();
        const std::string bad = PGM_TEST::PacketFileBuilder("PMSF")
                                    .text(2, "KVV86")
                                    .packet(63, d.payload)
                                    .terminator()
                                    .write(dir.file("bad.pmsf"));
        EXPECT_EQ("<false>", report(bad)) << d.reason;
        // Exactly one error is wanted, which is why the capture is cleared at the start of each
        // round.
        ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << d.reason;
        EXPECT_EQ("File " + bad + " is not a valid input of the bitstream assembler. " + d.reason + ".",
                  capture.of_kind(MSG_KIND::ERROR)[0].text);
    }
    EXPECT_EQ(0u, BITASM_MGR::open_reader_count());
}
