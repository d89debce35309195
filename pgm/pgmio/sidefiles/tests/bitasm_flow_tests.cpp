// The bitstream-assembler flow of the proxy: phases by design features,
// special bitstreams and helper designs, the data blocks as bit vectors,
// the firmware-descriptor reduction and the remote-update boot image.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devdb_strings.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_options_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_sdm_firmware.h"
#include "prog_bitassembler.h"

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::SettingOverride;
using Bytes = std::vector<uint8_t>;
// Source name expected in the internal errors that the tests below provoke.
const char* const SRC = "pgm/pgmio/pgmio_fbgen_proxy";

// Copies the vector's bytes, so a comparison prints whole contents on failure and the result
// outlives the vector.
Bytes bytes_of(const PGMIO_BIT_VECTOR* bv)
{
    return Bytes(bv->get_base_address(), bv->get_base_address() + bv->get_byte_size());
}

// A null list gives an empty result, so a missing list shows up as a type mismatch instead of a
// crash. Tests that must tell null from empty check the pointer themselves.
std::vector<int> types_of(const PGM_CHAIN_ELEMENT::BV_LIST* list)
{
    std::vector<int> t;
    if (list != nullptr)
        for (const PGMIO_BIT_VECTOR* bv : *list) t.push_back(bv->get_type());
    return t;
}

// An element of an assembler-flow device on a SRAM object file of it.
class BitasmFlow : public ::testing::Test {
protected:
    // Scripts and recorded firmware calls are static state of BITASM_MGR, shared by all tests, so
    // both are cleared first. The number of open readers is kept as a baseline and not assumed to
    // be zero.
    void SetUp() override
    {
        BITASM_MGR::clear_scripts();
        BITASM_MGR::clear_firmware_calls();
        m_open_readers = BITASM_MGR::open_reader_count();
    }
    // Runs after the test body's local elements are destroyed, so readers held through them must
    // be gone by now. A test that opens a reader has to delete it or hand it to something that
    // does.
    void TearDown() override
    {
        BITASM_MGR::clear_scripts();
        EXPECT_EQ(BITASM_MGR::open_reader_count(), m_open_readers);  // no reader left behind
    }

    // An empty file name leaves the path unset, which the helper and special-bitstream tests rely
    // on. Only list 0 is initialised, so a list 1 found later was made by the code under test.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(const std::string& device_name, const std::string& file)
    {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_NE(device, nullptr);
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        if (!file.empty()) e->set_path(FIO_PATH(file));
        e->init_bv_list(0);
        return e;
    }
    // The file name is also written into the file as packet 3, so designs with different names
    // have different contents. Returns the path of the written file.
    std::string sof(const std::string& name, const std::string& device = "SKL94")
    {
        return PGM_TEST::PacketFileBuilder("SOF").text(2, device).text(3, name).terminator().write(m_dir.file(name));
    }
    // Makes the bit access before generating and returns only the result of generating. The proxy
    // is gone on return, so what the tests check afterwards is what it left in the element.
    static bool run(PGM_CHAIN_ELEMENT* e)
    {
        PGMIO_FBGEN_PROXY proxy(e);
        proxy.create_bit_access();
        return proxy.generate_bitstream();
    }
    // What the assembler builds for one phase of the file, asked directly.
    static std::vector<BITASM_DATA> phase(const std::string& path, const std::string& selector)
    {
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> a, b;
        std::vector<BITASM_MSG> m;
        // Opening the reader fills info, and the device lookup on the next line needs the name
        // from it, so this call has to come first.
        void* r = BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, a, b, m, nullptr);
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(info.basic_info.device_name);
        std::vector<BITASM_DATA> out = BITASM_MGR::create_bitstream(
            d->get_name(), d->get_pcf(), d->get_family_pcf(), path, "", false, d->jtag_info()->idcode(0).idcode(),
            d->jtag_info()->idcode(0).mask(), selector, nullptr, r, 0, m);
        // The reader opened above belongs to this function; left open, it would raise the count
        // that TearDown compares.
        BITASM_MGR::delete_sof_reader_ptr(r);
        return out;
    }
    // Compares contents and order, not types. The size is checked before any indexing, and a null
    // list fails even when no data is expected. A failing ASSERT leaves only this helper, so the
    // calling test goes on.
    static void expect_list(const PGM_CHAIN_ELEMENT::BV_LIST* list, const std::vector<BITASM_DATA>& data)
    {
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(bytes_of((*list)[i]), data[i].bytes) << i;
    }
    // Searches from the newest call back, as other firmware calls may have been recorded after it.
    // The marker for no call differs from an empty string, which means a call with empty settings;
    // the remote-update test depends on that difference.
    std::string last_special_settings() const
    {
        const auto calls = BITASM_MGR::firmware_calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == "create_special_bitstream") return it->paths[1];
        return "<none>";
    }

    PGM_TEST::TempDir m_dir;
    size_t m_open_readers = 0;
};

// Checks the mapping from assembler data types to vector and block types, the joined bitfield, and
// the two inputs that must raise internal errors.
TEST_F(BitasmFlow, DataBlocksBecomeTypedVectors)
{
    // Pairs of assembler data type and expected vector type. Type 10 is left out on purpose of the
    // check further down, where it must be rejected as unknown.
    const std::vector<std::pair<int, int>> table = {{1, 24}, {2, 15}, {3, 16}, {4, 17},  {5, 18},  {6, 23},
                                                    {7, 19}, {8, 20}, {9, 21}, {11, 25}, {12, 26}, {13, 27}};
    // Runs parallel to the table by index, so a new row there needs an entry here at the same
    // place.
    const int block_types[] = {76, 68, 69, 70, 71, 72, 73, 83, 74, 88, 89, 92};
    std::vector<BITASM_DATA> data;
    // Every block gets its own length and fill, from one byte of 0xA0 to twelve bytes of 0xAB, so
    // swapped, cut or repeated blocks cannot compare equal.
    for (size_t i = 0; i < table.size(); ++i)
        data.push_back(BITASM_DATA{"", Bytes(i + 1, uint8_t(0xA0 + i)), uint32_t(table[i].first)});
    auto e = element("SKL94", "");
    // The last argument is true in this call and false in the others of these tests; the bitfield
    // is checked only after this one.
    pgmio_store_bitasm_data(data, 0, e.get(), true);
    const auto* list = e->get_bv_list(0);
    ASSERT_EQ(list->size(), table.size());
    Bytes all;
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ((*list)[i]->get_type(), table[i].second);
        EXPECT_EQ((*list)[i]->get_fbgen_block_type(), uint32_t(block_types[i]));
        EXPECT_EQ(bytes_of((*list)[i]), data[i].bytes);
        all.insert(all.end(), data[i].bytes.begin(), data[i].bytes.end());
    }
    // The bitfield must hold the blocks back to back in list order: 1 + 2 + ... + 12 is 78 bytes,
    // so 624 bits with no padding.
    ASSERT_NE(e->get_bitfield(), nullptr);
    ASSERT_EQ(e->get_bitfield()->get_bit_size(), all.size() * 8);
    EXPECT_EQ(Bytes(e->get_bitfield()->get_base_address(), e->get_bitfield()->get_base_address() + all.size()), all);

    std::vector<BITASM_DATA> bad = {BITASM_DATA{"", Bytes(4), 10}};
    // A fresh element, since e already holds vectors and would run into the other error, tested
    // last.
    auto f = element("SKL94", "");
    PGM_TEST::expect_internal_error("Unknown BITASM data type 10", SRC,
                                    [&] { pgmio_store_bitasm_data(bad, 0, f.get(), false); });
    // Into a list that holds vectors already: an error, not an append.
    PGM_TEST::expect_internal_error("bit_vector_list->size() == 0", SRC,
                                    [&] { pgmio_store_bitasm_data(data, 0, e.get(), false); });
}

// Of several firmware descriptors only the last may survive, with every other vector dropped; a
// list without one must stay as it is.
TEST_F(BitasmFlow, KeepsTheLastFirmwareDescriptor)
{
    auto e = element("SKL94", "");
    // Two blocks of type 2 with different fills, 1 and 3, and other types after each. The kept
    // vector's first byte then tells which of the two was chosen.
    std::vector<BITASM_DATA> data = {
        {"", Bytes(0x2000, 1), 2}, {"", Bytes(16, 2), 4}, {"", Bytes(0x2000, 3), 2}, {"", Bytes(16, 4), 3}};
    // Writes the count 3 as four bytes, low byte first. The zeros are needed because the fill byte
    // 3 would otherwise make the count 0x03030303.
    data[2].bytes[BITASM_CMF_MAIN_COUNT_OFFSET] = 3;
    for (int i = 1; i < 4; ++i) data[2].bytes[BITASM_CMF_MAIN_COUNT_OFFSET + i] = 0;
    pgmio_store_bitasm_data(data, 0, e.get(), false);
    ASSERT_TRUE(pgmio_keep_cmf_descriptor(e.get()));
    ASSERT_EQ(types_of(e->get_bv_list(0)), std::vector<int>{PGMIO_GENERAL_BV_FRAME});
    const Bytes kept = bytes_of(e->get_bv_list(0)->front());
    EXPECT_EQ(kept[0], 3);
    EXPECT_EQ(kept[BITASM_CMF_IMAGE_COUNT_OFFSET], 3);  // the count, refreshed by the assembler
    ASSERT_FALSE(BITASM_MGR::firmware_calls().empty());
    EXPECT_EQ(BITASM_MGR::firmware_calls().back().name, "update_cmf_main_image_count");

    auto f = element("SKL94", "");
    std::vector<BITASM_DATA> none = {{"", Bytes(16, 2), 4}};
    pgmio_store_bitasm_data(none, 0, f.get(), false);
    // The successful half above has already recorded a call, so the record is cleared to show that
    // the refused case makes none.
    BITASM_MGR::clear_firmware_calls();
    EXPECT_FALSE(pgmio_keep_cmf_descriptor(f.get()));
    EXPECT_EQ(f->get_bv_list(0)->size(), 1u);
    EXPECT_TRUE(BITASM_MGR::firmware_calls().empty());
}

// The plain case from file to vectors: the proxy's result is compared with what the assembler
// returns when asked directly for the FULL phase.
TEST_F(BitasmFlow, SramObjectFileIsAssembledByPhase)
{
    const std::string path = sof("design.sof");
    auto e = element("SKL94", path);
    MessageCapture capture;
    ASSERT_TRUE(run(e.get())) << capture.dump();
    expect_list(e->get_bv_list(0), phase(path, "FULL"));
    EXPECT_EQ(types_of(e->get_bv_list(0)),
              (std::vector<int>{PGMIO_CMF_DESCRIPTOR, PGMIO_FPGA_MAIN_DESCRIPTOR, PGMIO_IO_MAIN_DESCRIPTOR}));
    // Null, not empty: without a second phase list 1 is not even created.
    EXPECT_EQ(e->get_bv_list(1), nullptr);
    // Set once the assembler has filled the list; the raw binary case in OtherInputs leaves it
    // unset.
    EXPECT_TRUE(e->get_prevent_bitstream_recreation());
    // Another design gives other main descriptors and the same firmware.
    auto other = element("SKL94", sof("other.sof"));
    ASSERT_TRUE(run(other.get()));
    // The first vector is the firmware and must match between the two designs. The second is the
    // main descriptor and must differ, which shows that the design's contents reach the result.
    EXPECT_EQ(bytes_of(other->get_bv_list(0)->front()), bytes_of(e->get_bv_list(0)->front()));
    EXPECT_NE(bytes_of((*other->get_bv_list(0))[1]), bytes_of((*e->get_bv_list(0))[1]));
}

// A programming object file of an assembler-flow device reaching the
// assembler (a STAPL, byte-code or SVF conversion of it) is refused by
// message, not by an internal error.
TEST_F(BitasmFlow, ProgrammingObjectFileIsRefusedByMessage)
{
    auto e = element("SKL94", m_dir.write("design.pof", "POF"));
    MessageCapture capture;
    EXPECT_FALSE(run(e.get()));
    EXPECT_NE(capture.dump().find("SRAM object files (.sof)"), std::string::npos) << capture.dump();
    // Accepts a missing list as well as an empty one; what matters is that a refused file leaves
    // no vectors.
    EXPECT_EQ(e->get_bv_list(0) == nullptr ? 0u : e->get_bv_list(0)->size(), 0u);
}

// Runs a table of design features and checks which assembler phases end up in list 0 and list 1.
TEST_F(BitasmFlow, FeaturesChooseThePhases)
{
    // The traits in bools and ints go into the script for the file, and swap sets
    // PGM_SWITCH_BITSTREAM_PHASE. An empty list1 means that list 1 must be null. Each list takes
    // at most one selector, because the loop below assigns the phase data and does not append it.
    struct CASE {
        const char* what;
        const char* file;
        std::map<std::string, bool> bools;
        std::map<std::string, int> ints;
        bool swap;
        std::vector<std::string> list0, list1;  // selectors
    };
    // The switch matters only where a CvP design yields two phases: there it exchanges the lists,
    // while the plain design gives FULL in list 0 either way. The mask file sets the same traits
    // as other rows but must give the single PR phase, so the file kind is decided before the
    // features.
    const CASE cases[] = {
        {"plain", "a.sof", {}, {}, false, {"FULL"}, {}},
        {"plain, switch not read", "a.sof", {}, {}, true, {"FULL"}, {}},
        {"cvp", "a.sof", {{"cvp_capable", true}}, {}, false, {"FULL|CVP_CAPABLE"}, {"PERIPH|CVP_CAPABLE"}},
        {"cvp swapped", "a.sof", {{"cvp_capable", true}}, {}, true, {"PERIPH|CVP_CAPABLE"}, {"FULL|CVP_CAPABLE"}},
        {"hps first",
         "a.sof",
         {{"hps_present", true}},
         {{"hps_config_order", 1}},
         false,
         {"HPS_FIRST_HPS_PHASE"},
         {"HPS_FIRST_FPGA_PHASE"}},
        {"hps after init", "a.sof", {{"hps_present", true}}, {{"hps_config_order", 2}}, false, {"FPGA_FIRST"}, {}},
        {"hps after init, cvp",
         "a.sof",
         {{"hps_present", true}, {"cvp_capable", true}},
         {{"hps_config_order", 2}},
         false,
         {"FULL|FPGA_FIRST|CVP_CAPABLE"},
         {"PERIPH|CVP_CAPABLE"}},
        {"mask file",
         "a.pmsf",
         {{"hps_present", true}, {"cvp_capable", true}},
         {{"hps_config_order", 1}},
         false,
         {"PR"},
         {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_dir.file(c.file);
        // The script registered for this path supplies the device and traits, so no design file is
        // written. It must be set before run, and before phase, which opens a reader on the same
        // path.
        BITASM_SCRIPT script;
        script.device_name = "SKL94";
        script.bool_traits = c.bools;
        script.extra_int_traits = c.ints;
        BITASM_MGR::set_script(path, script);
        // Declared inside the loop, so each case has its own override and none carries over to the
        // next.
        SettingOverride swap("PGM_SWITCH_BITSTREAM_PHASE", c.swap ? "on" : "off");
        auto e = element("SKL94", path);
        ASSERT_TRUE(run(e.get()));
        // Asked for after the run but under the same script, so both sides see the same traits.
        std::vector<BITASM_DATA> want0, want1;
        for (const std::string& s : c.list0) want0 = phase(path, s);
        for (const std::string& s : c.list1) want1 = phase(path, s);
        expect_list(e->get_bv_list(0), want0);
        if (c.list1.empty())
            EXPECT_EQ(e->get_bv_list(1), nullptr);
        else
            expect_list(e->get_bv_list(1), want1);
    }
    // A processor system without a known configuration order.
    const std::string path = m_dir.file("bad.sof");
    // The processor system is present but no order is given. Orders 1 and 2 are accepted in the
    // table above; anything else must end in the check for the after-init order, not in a guessed
    // phase.
    BITASM_SCRIPT script;
    script.device_name = "SKL94";
    script.bool_traits = {{"hps_present", true}};
    BITASM_MGR::set_script(path, script);
    auto e = element("SKL94", path);
    PGM_TEST::expect_internal_error("hps_config_order == PGM_BITASM_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE",
                                    SRC, [&] { run(e.get()); });
}

// Covers what the reader itself can decide: data handed over ready-made, a design it refuses, and
// a file it cannot read as a design.
TEST_F(BitasmFlow, WholeDataUnsupportedFilesAndMessages)
{
    // The reader hands out the finished bitstream: full part and periphery.
    const std::string whole = m_dir.file("whole.sof");
    BITASM_SCRIPT script;
    script.device_name = "SKL94";
    // With whole_data the vectors come from the reader's own output, and its two parts go to list
    // 0 and list 1.
    script.whole_data = true;
    script.bool_traits = {{"cvp_capable", true}};
    // The flag picks the message: false must arrive as 19848 and true as 19729. Both are checked
    // by position, so the order counts too.
    script.messages = {{false, "reading"}, {true, "careful"}};
    BITASM_MGR::set_script(whole, script);
    MessageCapture capture;
    auto e = element("SKL94", whole);
    ASSERT_TRUE(run(e.get()));
    EXPECT_EQ(types_of(e->get_bv_list(0)), std::vector<int>{PGMIO_FPGA_MAIN_DESCRIPTOR});
    EXPECT_EQ(types_of(e->get_bv_list(1)), (std::vector<int>{PGMIO_CMF_DESCRIPTOR, PGMIO_IO_MAIN_DESCRIPTOR}));
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0].id, 19848u);  // information, then the warning, in order
    EXPECT_EQ(capture.messages()[1].id, 19729u);

    // Unsupported and refused: two errors, false, lists untouched.
    const std::string bad = m_dir.file("bad.sof");
    // Starts from a fresh script; otherwise whole_data, the CvP trait and the two messages of the
    // first half would leak into this one.
    script = BITASM_SCRIPT();
    script.device_name = "SKL94";
    script.support_bitasm = false;
    script.error_condition = "damaged";
    script.error_detail = "bad frame";
    BITASM_MGR::set_script(bad, script);
    capture.clear();
    auto f = element("SKL94", bad);
    EXPECT_FALSE(run(f.get()));
    // The list made by element must still be there and empty, since nothing may be stored before
    // the refusal.
    EXPECT_TRUE(f->get_bv_list(0)->empty());
    // The missing support and the error condition are reported separately, in this order and under
    // the same id, so the texts are compared to tell them apart.
    ASSERT_EQ(capture.messages().size(), 2u) << capture.dump();
    for (const auto& m : capture.messages()) EXPECT_EQ(m.id, 19192u);
    EXPECT_NE(capture.messages()[0].text.find("Bitstream Assembler does not support the SOF"), std::string::npos);
    EXPECT_NE(capture.messages()[1].text.find("bad frame"), std::string::npos);

    // A file that is no design of the assembler.
    capture.clear();
    // A POF packet file under a .sof name: the extension leads it to the assembler, and only its
    // contents give it away.
    auto g =
        element("SKL94", PGM_TEST::PacketFileBuilder("POF").text(2, "SKL94").terminator().write(m_dir.file("x.sof")));
    EXPECT_FALSE(run(g.get()));
    EXPECT_TRUE(capture.has_id(19192)) << capture.dump();
}

// When the element's image already holds an open reader, the proxy has to use that one and leave
// it open.
TEST_F(BitasmFlow, ReaderHeldByTheImageIsReused)
{
    const std::string path = sof("held.sof");
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> a, b;
    std::vector<BITASM_MSG> m;
    // The image takes the reader and the element takes the image, so the test deletes neither. The
    // count in TearDown then also checks that the reader goes away with the element.
    auto* image = new PGMIO_BITFIELD("Programmer");
    image->set_bitasm_sof_reader_ptr(
        BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, a, b, m, nullptr));
    auto e = element("SKL94", path);
    e->set_bitfield(image);
    // Counted after the image has its reader, so an equal count after the run rules out both a
    // leaked second reader and a closed first one.
    const size_t open = BITASM_MGR::open_reader_count();
    ASSERT_TRUE(run(e.get()));
    EXPECT_EQ(BITASM_MGR::open_reader_count(), open);  // still held by the image
    expect_list(e->get_bv_list(0), phase(path, "FULL"));
}

// The inputs that are not object files: raw binary, writeback text and a writeback file that does
// not exist.
TEST_F(BitasmFlow, OtherInputs)
{
    // Raw binary: nothing done.
    auto r = element("SKL94", m_dir.file("x.rbf"));
    // Success with nothing generated: the list stays empty and the recreation flag stays unset, so
    // a true result alone does not mean there are vectors.
    EXPECT_TRUE(run(r.get()));
    EXPECT_TRUE(r->get_bv_list(0)->empty());
    EXPECT_FALSE(r->get_prevent_bitstream_recreation());
    // Writeback: the assembler's writeback bitstream; true even when empty.
    const std::string wbf = m_dir.file("w.wbftxt");
    std::FILE* f = std::fopen(wbf.c_str(), "w");
    std::fputs("device SKL94\n", f);
    std::fclose(f);
    auto w = element("SKL94", wbf);
    EXPECT_TRUE(run(w.get()));
    EXPECT_EQ(types_of(w->get_bv_list(0)), std::vector<int>{PGMIO_ASIC_MAIN_DESCRIPTOR});
    // Writeback goes through create_special_bitstream, with the full path of the file passed on as
    // a setting.
    EXPECT_EQ(last_special_settings(), "BITASM_XML_DESIGN_FILE=" + FIO_PATH(wbf).fullpath());
    // No block back from the assembler: a failure with one error.
    MessageCapture capture;
    // This file is not created, so the assembler has nothing to return; unlike the raw binary, the
    // empty list is a failure here.
    auto empty = element("SKL94", m_dir.file("missing.wbf"));
    EXPECT_FALSE(run(empty.get()));
    EXPECT_TRUE(empty->get_bv_list(0)->empty());
    EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
}

// Checks how the settings text is put together and which messages come out of a failed request.
TEST_F(BitasmFlow, SpecialBitstreamSettingsAndMessages)
{
    // Here path is the element's file, settings is what the caller passes and sent is the text
    // that must reach the assembler.
    struct CASE {
        std::string path, settings, sent;
    };
    const std::string p = FIO_PATH(m_dir.file("d.sof")).fullpath();
    // The design file is appended last, with a separator only when there are settings before it;
    // without a path nothing is added. So A=1|B=2 grows by one more item, and an empty text does
    // not start with a bar.
    const CASE cases[] = {{"", "", ""},
                          {"", "A=1", "A=1"},
                          {p, "", "BITASM_XML_DESIGN_FILE=" + p},
                          {p, "A=1|B=2", "A=1|B=2|BITASM_XML_DESIGN_FILE=" + p}};
    for (const CASE& c : cases) {
        auto e = element("SKL94", c.path);
        PGMIO_FBGEN_PROXY proxy(e.get());
        ASSERT_TRUE(proxy.create_special_bitstream("seu", c.settings, true));
        EXPECT_EQ(last_special_settings(), c.sent);
        EXPECT_EQ(types_of(e->get_bv_list(0)), (std::vector<int>{PGMIO_CMF_DESCRIPTOR, PGMIO_BITASM_DATA}));
        EXPECT_TRUE(e->get_prevent_bitstream_recreation());
    }
    // The assembler's messages are shown only when asked.
    for (bool post : {false, true}) {
        MessageCapture capture;
        auto e = element("SKL94", "");
        PGMIO_FBGEN_PROXY proxy(e.get());
        EXPECT_FALSE(proxy.create_special_bitstream("no_such_kind", "", post));
        EXPECT_EQ(capture.has_id(19848), post) << capture.dump();
        EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
    }
    // A design path holding the settings' separator never reaches the text.
    MessageCapture capture;
    // Appended to the settings, this path would be split at the bar and B=1.sof would read as a
    // setting of its own. The request must therefore fail before it marks the element as
    // generated.
    auto bar = element("SKL94", m_dir.file("a|B=1.sof"));
    PGMIO_FBGEN_PROXY proxy(bar.get());
    EXPECT_FALSE(proxy.create_special_bitstream("seu", "", true));
    EXPECT_TRUE(capture.has_id(210001)) << capture.dump();
    EXPECT_FALSE(bar->get_prevent_bitstream_recreation());
}

// A helper image has no design behind it, so the proxy builds the settings from the device's
// ordering number and the helper's file name. The table checks that text and the vectors that come
// back.
TEST_F(BitasmFlow, HelperDesigns)
{
    // Ordering-number settings: an enumeration (SKL94's part) or a hash
    // (GLM196's part, which carries part trait 16).
    DEV_PART_ENUM part = DEV_PART_GENERIC;
    ASSERT_TRUE(dstr_exists_dev_part_enum_by_string("SKL94F1152E2", &part));
    char skl[64];
    std::snprintf(skl, sizeof skl, "OPN_ENUM=%08X|OPN_ENUM_REVISION=0", unsigned(part));  // enumeration + 1
    // Expected hash of the part name, built here independently of the code under test: each byte
    // is xored in before the multiplication, as in FNV-1a, and the product wraps at 64 bits. The
    // cast to uint8_t keeps a signed char from spreading its sign.
    uint64_t h = 1469598103934665603ull;
    for (char c : std::string("GLM196F2397E1")) h = (h ^ uint8_t(c)) * 1099511628211ull;
    char glm[96];
    // Bits 0 to 29 go into the first field and bits 30 to 55 into the second; the top eight are
    // not used. The second field is at least six digits wide and may need seven, since 26 bits do
    // not fit in six.
    std::snprintf(glm, sizeof glm, "OPN_ENUM=%08X|OPN_ENUM0=%06X|OPN_ENUM_REVISION=1", unsigned(h & 0x3FFFFFFF),
                  unsigned((h >> 30) & 0x3FFFFFF));
    struct CASE {
        const char* device;
        const char* helper;
        std::string settings;
        std::vector<int> types;
    };
    // The krdq helpers add a QSPI_AS_CLK setting, whether the name ends in generic or in the
    // device; the others send only the ordering number. The provision helper appears for both
    // devices because the leading descriptor stays for GLM196 and is gone for SKL94.
    const CASE cases[] = {
        {"SKL94", "sdm_sdmmc_generic.sof", skl, {PGMIO_CMF_DESCRIPTOR, PGMIO_IO_MAIN_DESCRIPTOR}},
        {"SKL94",
         "sdm_krdq_generic.sof",
         std::string(skl) + "|QSPI_AS_CLK=03750280",
         {PGMIO_CMF_DESCRIPTOR, PGMIO_IO_MAIN_DESCRIPTOR}},
        {"GLM196",
         "sdm_krdq_generic.sof",
         std::string(glm) + "|QSPI_AS_CLK=03750280",
         {PGMIO_CMF_DESCRIPTOR, PGMIO_IO_MAIN_DESCRIPTOR}},
        {"GLM196",  // the loader named by its device, as the shipped helper images are
         "sdm_krdq_glm196.sof",
         std::string(glm) + "|QSPI_AS_CLK=03750280",
         {PGMIO_CMF_DESCRIPTOR, PGMIO_IO_MAIN_DESCRIPTOR}},
        // A family whose JTAG configuration leaves out the leading descriptor
        // keeps one in front of the firmware descriptor.
        {"GLM196", "sdm_only.sof", glm, {PGMIO_CMF_DESCRIPTOR, PGMIO_GENERAL_BV_FRAME}},
        {"GLM196", "sdm_provision.sof", glm, {PGMIO_CMF_DESCRIPTOR, PGMIO_GENERAL_BV_FRAME}},
        {"SKL94", "sdm_provision.sof", skl, {PGMIO_GENERAL_BV_FRAME}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.helper);
        MessageCapture capture;
        auto e = element(c.device, "");
        // Only the helper path is set; the element has no file of its own, so this path alone
        // selects the helper flow.
        e->set_helper_path(FIO_PATH(m_dir.file(c.helper)));
        ASSERT_TRUE(run(e.get()));
        EXPECT_EQ(last_special_settings(), c.settings);
        EXPECT_EQ(types_of(e->get_bv_list(0)), c.types);
        // A successful helper run must be silent, so even an information message fails the case.
        EXPECT_TRUE(capture.messages().empty());
    }
    auto e = element("SKL94", "");
    // This name in capitals must end in an internal error, not in a false result or a guess at the
    // helper type.
    e->set_helper_path(FIO_PATH(m_dir.file("SDM_ONLY.sof")));
    PGM_TEST::expect_internal_error("Unsupported helper image type", SRC, [&] { run(e.get()); });
}

// Builds the boot image of a remote-update job with and without the firmware in front, then from a
// boot image file, and last from files that must be refused.
TEST_F(BitasmFlow, RemoteUpdateBootImage)
{
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf{FIO_PATH(m_dir.file("out.pof")), "NONE", &options, 1, 1, false, 0.0, 0.0, false, false};
    auto e = element("SKL94", "");
    ASSERT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(e.get(), &ccf, false));
    EXPECT_EQ(types_of(e->get_bv_list(0)), (std::vector<int>{PGMIO_CMF_DESCRIPTOR, PGMIO_DCIO_MAIN_DESCRIPTOR}));
    // The special bitstream was requested, but with empty settings because the element has no
    // path.
    EXPECT_EQ(last_special_settings(), "");

    auto f = element("SKL94", "");
    // The last argument puts the firmware image in front; the other two vectors must be those of
    // the first call.
    ASSERT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(f.get(), &ccf, true));
    EXPECT_EQ(types_of(f->get_bv_list(0)),
              (std::vector<int>{PGMIO_CMF_DESCRIPTOR, PGMIO_CMF_DESCRIPTOR, PGMIO_DCIO_MAIN_DESCRIPTOR}));
    uint64_t size = 0;
    std::string text;
    const DIZ_IVOICE* d = f->get_device();
    // The buffer is handed over to the caller, hence the unique_ptr; size is filled by the call
    // and gives its length.
    std::unique_ptr<uint8_t[]> fw(BITASM_MGR::get_official_firmware(d->get_family_pcf(), d->get_pcf(), "upgrade.cmf",
                                                                    "SHA_384", size, text, "PROD", ""));
    ASSERT_TRUE(fw);
    EXPECT_EQ(bytes_of(f->get_bv_list(0)->front()), Bytes(fw.get(), fw.get() + size));
    // Shifted by one because of the firmware: vector 1 here equals vector 0 of e, and vector 2
    // equals vector 1.
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(bytes_of((*f->get_bv_list(0))[i]), bytes_of((*e->get_bv_list(0))[i - 1]));

    // A boot image file: its sections (identified by the assembler) stand
    // for the special bitstream, behind the firmware.
    std::string image(BITASM_RBF_DESCRIPTOR_MARK, 8);
    // Five is the length of SKL94, which follows the zero byte. The name and the count have to be
    // changed together.
    image += char(5);
    image += char(0);
    image += "SKL94";
    // Pads the image to eight bytes more than one section, so it must be split into two vectors.
    // The changing fill makes a shifted or swapped part visible.
    for (size_t i = image.size(); i < BITASM_RBF_SECTION_BYTES + 8; ++i) image += char(i * 13);
    const std::string boot = m_dir.file("boot.rbf");
    std::FILE* out = std::fopen(boot.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
    ccf.set_ru_boot_image_path(FIO_PATH(boot));
    MessageCapture capture;
    auto g = element("SKL94", "");
    g->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_OPTION_FRAME));  // replaced
    // Forgets the calls made for e and f, so the marker for no call below really speaks for this
    // run.
    BITASM_MGR::clear_firmware_calls();
    ASSERT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(g.get(), &ccf, true)) << capture.dump();
    EXPECT_EQ(last_special_settings(), "<none>");
    EXPECT_EQ(types_of(g->get_bv_list(0)),
              (std::vector<int>{PGMIO_CMF_DESCRIPTOR, PGMIO_BITASM_DATA, PGMIO_BITASM_DATA}));
    // Where the file is split is left open: the two parts are joined again and compared with the
    // whole file.
    Bytes read(bytes_of((*g->get_bv_list(0))[1]));
    const Bytes tail = bytes_of((*g->get_bv_list(0))[2]);
    read.insert(read.end(), tail.begin(), tail.end());
    EXPECT_EQ(read, Bytes(image.begin(), image.end()));
    EXPECT_EQ(bytes_of(g->get_bv_list(0)->front()), Bytes(fw.get(), fw.get() + size));
    EXPECT_EQ(g->get_device()->get_name(), "SKL94");

    // A boot image file that is not there: the missing input is reported.
    ccf.set_ru_boot_image_path(FIO_PATH(m_dir.file("missing.rbf")));
    auto h = element("SKL94", "");
    EXPECT_FALSE(PGMIO_F2P::create_cmf_ru_bitstream(h.get(), &ccf, false));
    // A boot image that is not there has its own id, unlike the file of the wrong kind below.
    EXPECT_TRUE(capture.has_id(11564)) << capture.dump();
    // A file of another kind is refused by name, not read.
    const std::string other = m_dir.file("boot.sof");
    // The file exists, though empty, so the refusal below comes from its kind and not from a
    // missing input.
    std::FILE* sof_file = std::fopen(other.c_str(), "wb");
    ASSERT_NE(sof_file, nullptr);
    std::fclose(sof_file);
    ccf.set_ru_boot_image_path(FIO_PATH(other));
    capture.clear();
    EXPECT_FALSE(PGMIO_F2P::create_cmf_ru_bitstream(h.get(), &ccf, false));
    EXPECT_TRUE(capture.has_id(19192)) << capture.dump();
}

}  // namespace

// The remote-update upgrade image: the factory's firmware image (the
// element's own file) first in data order, then what the list held (dropped
// for a firmware-only job); the RSU version goes into a DCIO descriptor only
// when a signature block follows it; an unreadable factory file fails.
TEST_F(BitasmFlow, RemoteUpdateUpgradeImage)
{
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf{FIO_PATH(m_dir.file("out.rpd")), "NONE", &options, 1, 1, false, 0.0, 0.0, false, false};
    const std::string design = sof("design.sof");
    // Reference for the firmware part: the same boot image built directly from the design. Its
    // list is already in data order, so it is read from front to back.
    auto expected = element("SKL94", design);
    ASSERT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(expected.get(), &ccf, true));
    std::vector<Bytes> firmware;
    for (const PGMIO_BIT_VECTOR* bv : *expected->get_bv_list(0)) firmware.push_back(bytes_of(bv));
    ASSERT_FALSE(firmware.empty());

    // The list of an upgrade image is kept in reverse, with the last vector first in the data, so
    // it is read backwards. For a list {A, B, C} this gives C, B, A.
    auto data_order = [](const PGMIO_BV_LIST& list) {
        std::vector<Bytes> out;
        for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(bytes_of(*it));
        return out;
    };
    // The size is in bits and must be a multiple of eight for the fill to cover it. The vector is
    // a plain pointer that whoever holds the list has to delete.
    auto make = [](uint32_t bits, PGMIO_BIT_VECTOR_TYPE type, uint8_t fill) {
        auto* bv = new PGMIO_BIT_VECTOR(bits, false, type);
        std::fill_n(bv->get_base_address(), bits / 8, fill);
        return bv;
    };
    struct CASE {
        bool firmware_only;
        uint32_t version;
        bool signed_descriptor;
    };
    // The first two cases differ only in the firmware-only flag. The last two carry version 7 with
    // and without a signature block, and only the third may update the descriptor.
    for (const CASE c : {CASE{false, 0, true}, CASE{true, 0, true}, CASE{false, 7, true}, CASE{false, 7, false}}) {
        SCOPED_TRACE(::testing::Message() << c.firmware_only << " " << c.version << " " << c.signed_descriptor);
        ccf.set_firmware_only(c.firmware_only);
        ccf.set_rsu_version(c.version);
        // The design in data order: a DCIO descriptor, then (or not) a
        // signature block, then one more vector.
        PGMIO_BV_LIST list = {make(64, PGMIO_GENERAL_BV_FRAME, 0x33)};
        // 0x8000 bits are 4096 bytes. Pushed before the descriptor, the block comes right after it
        // in data order, which is where a signature is looked for.
        if (c.signed_descriptor) list.push_back(make(0x8000, PGMIO_GENERAL_BV_FRAME, 0x22));
        list.push_back(make(256, PGMIO_DCIO_MAIN_DESCRIPTOR, 0x11));
        // Taken before the call, which rearranges the list and may write the version into the
        // descriptor.
        const std::vector<Bytes> design_vectors = data_order(list);
        auto e = element("SKL94", design);
        BITASM_MGR::clear_firmware_calls();
        ASSERT_TRUE(pgmio_create_rsu_upgrade_image(list, ccf, e.get(), "", PGMIO_CONFIG_PS));
        std::vector<Bytes> want = firmware;
        if (!c.firmware_only) want.insert(want.end(), design_vectors.begin(), design_vectors.end());
        const std::vector<Bytes> got = data_order(list);
        ASSERT_EQ(got.size(), want.size());
        // DCIO descriptors may differ because the version is written into them; that byte is
        // checked separately below. Index i counts in data order, so the matching list entry is
        // counted from the end.
        for (size_t i = 0; i < want.size(); ++i)
            if (got[i] != want[i] && list[list.size() - 1 - i]->get_type() != PGMIO_DCIO_MAIN_DESCRIPTOR)
                ADD_FAILURE() << "vector " << i;
        // Counts the assembler calls as well as checking the byte, so a second update, for
        // instance of the factory's own descriptor, is noticed.
        size_t versions = 0;
        for (const BITASM_FIRMWARE_CALL& call : BITASM_MGR::firmware_calls())
            if (call.name == "update_dcio_mdesc_usr_rsu_ver") {
                ++versions;
                EXPECT_EQ(call.value, c.version);
            }
        // The factory image's own descriptor is signed by no block here.
        const bool updated = c.version != 0 && c.signed_descriptor && !c.firmware_only;
        EXPECT_EQ(versions, updated ? 1u : 0u);
        if (!c.firmware_only) {
            // The design's descriptor follows the firmware vectors directly, at index
            // firmware.size(). Its version byte is 7 after an update and otherwise keeps the fill
            // 0x11.
            EXPECT_EQ(got[firmware.size()][BITASM_DCIO_RSU_VERSION_OFFSET], updated ? c.version : 0x11u);
        }
        for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    }

    // An application image comes last, in its own order; with an HPS file
    // the assembler embeds it first and the embedded file is read.
    {
        ccf.set_firmware_only(false);
        ccf.set_rsu_version(0);
        const std::string app = sof("app.sof");
        auto reference = element("SKL94", app);
        ASSERT_TRUE(run(reference.get()));
        std::vector<Bytes> app_vectors;
        // Read from front to back, as this is the order in which the application's vectors must
        // follow the firmware.
        for (const PGMIO_BIT_VECTOR* bv : *reference->get_bv_list(0)) app_vectors.push_back(bytes_of(bv));
        ASSERT_FALSE(app_vectors.empty());
        ccf.set_app_image_path(FIO_PATH(app));
        for (const bool hps : {false, true}) {
            SCOPED_TRACE(hps);
            ccf.set_app_image_hps_path(FIO_PATH(hps ? m_dir.file("boot.hex") : ""));
            BITASM_MGR::clear_firmware_calls();
            PGMIO_BV_LIST list;
            auto e = element("SKL94", design);
            // The result is kept instead of asserted because with an HPS file the run is allowed
            // to fail here. The data is compared only if it succeeded, while the embedding call is
            // required in any case.
            const bool ok = pgmio_create_rsu_upgrade_image(list, ccf, e.get(), "", PGMIO_CONFIG_PS);
            std::vector<Bytes> want = firmware;
            want.insert(want.end(), app_vectors.begin(), app_vectors.end());
            if (!hps || ok) { EXPECT_EQ(data_order(list), want); }
            bool embedded = false;
            for (const BITASM_FIRMWARE_CALL& call : BITASM_MGR::firmware_calls())
                if (call.name == "embedded_bootloader_into_sof") {
                    embedded = true;
                    EXPECT_EQ(call.paths[0], app);
                    // The embedded copy is expected next to the application file, with _hps added
                    // to its name; the application file itself is only the input.
                    EXPECT_EQ(call.paths[1], m_dir.file("app_hps.sof"));
                }
            EXPECT_EQ(embedded, hps);
            if (!hps) { EXPECT_TRUE(ok); }
            for (PGMIO_BIT_VECTOR* bv : list) delete bv;
        }
        // The same ccf serves the last check of this test, so the application paths are taken out
        // again.
        ccf.set_app_image_path(FIO_PATH(""));
        ccf.set_app_image_hps_path(FIO_PATH(""));
    }

    // Through the conversion writer: the SRAM RPD of an upgrade job holds
    // the firmware image, then the page's data.
    {
        PGMIO_FILE_OPTIONS rpd_options;
        PGMIO_CCF job{FIO_PATH(m_dir.file("up.rpd")), "NONE", &rpd_options, 1, 1, false, 0.0, 0.0, false, false};
        // Released from its unique_ptr because add_chain_element takes a plain pointer and the
        // test does not delete it.
        auto* e = element("SKL94", design).release();
        e->set_bitfield(new PGMIO_BITFIELD("test", 8));
        ASSERT_TRUE(job.add_chain_element(e, PGMIO_CCF::END, 0, 0));
        job.set_sof_rpd(true);
        job.set_rpd_little_endian(false);
        job.set_rsu_upgrade(true);
        PGMIO_LOGICAL_PAGE page(1);
        // Page vectors are in list order too, last one first in the data, so the 16-bit vector
        // precedes the 32-bit one in the file.
        page.set_bv_list({make(32, PGMIO_GENERAL_BV_FRAME, 0x44), make(16, PGMIO_GENERAL_BV_FRAME, 0x55)}, 0);
        std::vector<PGMIO_LOGICAL_PAGE*> pages = {&page}, pr_pages;
        ASSERT_TRUE(pgmio_write_conversion_outputs(pages, pr_pages, job, nullptr, 0));
        Bytes want;
        for (const Bytes& b : firmware) want.insert(want.end(), b.begin(), b.end());
        // Two bytes of 0x55, then four of 0x44, behind the firmware.
        want.insert(want.end(), {0x55, 0x55, 0x44, 0x44, 0x44, 0x44});
        EXPECT_EQ(PGM_TEST::read_file(m_dir.file("up.rpd")), std::string(want.begin(), want.end()));
    }

    MessageCapture capture;
    auto missing = element("SKL94", m_dir.file("missing.sof"));
    PGMIO_BV_LIST list;
    // The factory file does not exist. The call must return false with a message and leave the
    // list empty, without a half-built image.
    EXPECT_FALSE(pgmio_create_rsu_upgrade_image(list, ccf, missing.get(), "", PGMIO_CONFIG_PS));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(capture.messages().empty());
}
