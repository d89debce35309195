// The unified engine's PCIe-core side file: an engine device of an
// option-bit family whose configuration the bitstream builder makes with
// the PCIe-core split. The core goes to <base>.core.rbf beside the output
// (checked against an independent model of the core frames), the periphery
// is the device's data; no side file without the flag or without an output
// path; a side file that cannot be written fails the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_frame_model.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_uni_engine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The option-bit family takes the engine's configuration key with data.
const char* const CORE_DB = "PELO:CONFIG:PROGRAM 0x001 0x40000000 configure\n";

using CORE_FRAME_MODEL::bit;
using CORE_FRAME_MODEL::core_model;
using CORE_FRAME_MODEL::file_bytes;
using CORE_FRAME_MODEL::frame_crc;

std::vector<std::string> dir_names(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class UniEngineCoreTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        pgmalgo_test_clear();  // no emulation image: the builder makes the bitstream
        pgmalgo_test_set_database_text(CORE_DB);
        PGMALGO_DYN_JSTR::get_instance().clear_jstr();
    }
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        pgmalgo_test_set_database_text("");
        pgmalgo_test_clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    PGM_CHAIN_ELEMENT* loaded(const char* sample, bool flag)
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("PEL18"));
        m_owned.push_back(e);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/" + sample));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << sample << m_messages.dump();
        e->set_cvp_pcie_enabled_flag(flag);
        return e;
    }
    // The whole bitstream of the element (no split) and the bits of its
    // head (option and CFF frames) in the element's frame list.
    std::unique_ptr<PGMIO_BIT_VECTOR> whole(PGM_CHAIN_ELEMENT* e, std::uint32_t& head)
    {
        bool ok = true;
        std::unique_ptr<PGMIO_BIT_VECTOR> bits(
            PGMIO_F2P::create_concatenated_bitstream(e, &ok, true, false, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        const PGMIO_BV_LIST* frames = e->get_bv_list(0);
        head = 0;
        if (frames != nullptr && frames->size() >= 2 && (*frames)[0]->get_type() == PGMIO_OPTION_FRAME &&
            (*frames)[1]->get_type() == PGMIO_CFF_FRAME)
            head = (*frames)[0]->get_bit_size() + (*frames)[1]->get_bit_size();
        EXPECT_NE(head, 0u);
        return bits;
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

}  // namespace

// The engine's configuration key with data on a PELO device: with the flag
// and an output path the core is in the side file and the device's data is
// the periphery (the head frames: option frame with 106 set, 107 clear and
// a valid CRC, the CFF frame as in the whole bitstream); without an output
// path the data is the periphery all the same and no side file is written;
// without the flag no side file and the data is the whole bitstream (the
// flag is not taken by an image without the core).
TEST_F(UniEngineCoreTest, SideFileHoldsTheStitchedCoreOnlyWithFlagAndOutput)
{
    struct CASE {
        const char* sample;
        bool flag;
        const char* output;  // "" : none
        bool split;          // the data is the periphery
    };
    for (const CASE& c : {CASE{"pel18_pcie.sof", true, "a.jam", true}, CASE{"pel18_pcie.sof", false, "b.jam", false},
                          CASE{"pel18_pcie.sof", true, "", true}, CASE{"pel18.sof", true, "d.jam", false}}) {
        SCOPED_TRACE(std::string(c.sample) + (c.flag ? " flag " : " ") + c.output);
        PGM_CHAIN_ELEMENT* e = loaded(c.sample, c.flag);
        std::uint32_t head = 0;
        const std::unique_ptr<PGMIO_BIT_VECTOR> all = whole(e, head);
        ASSERT_NE(all, nullptr);
        const Bytes all_bytes(all->get_base_address(), all->get_base_address() + all->get_bit_size() / 8);
        const std::string output = *c.output ? m_dir.file(c.output) : "";
        Bytes data;
        {
            PGMIO_JTAG_UNI_ENGINE engine(output);
            PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e, 0x1, false);
            ASSERT_NE(algo, nullptr) << m_messages.dump();
            ASSERT_EQ(algo->get_engine_key_to_type_map().count("PELO:CONFIG:PROGRAM"), 1u);
            ASSERT_NE(algo->get_data(), nullptr);
            data.assign(algo->get_data(), algo->get_data() + algo->get_data_size());
        }
        // Without an output path a side file would have had no folder and no base.
        const std::string side = output.empty() ? ".core.rbf" : output.substr(0, output.size() - 4) + ".core.rbf";
        if (!c.split) {
            EXPECT_EQ(data, all_bytes);
            EXPECT_FALSE(std::ifstream(side).good());
            continue;
        }
        ASSERT_EQ(data.size(), head / 8u);
        EXPECT_EQ(bit(data.data(), 8 * 8 + 5), 1u);                                    // option 106 set
        EXPECT_EQ(bit(data.data(), 9 * 8 + 5), 0u);                                    // option 107 clear
        EXPECT_EQ(data[40 - 4] | data[40 - 3] << 8, frame_crc(data.data(), 16, 272));  // option frame CRC
        EXPECT_EQ(Bytes(data.begin() + 40, data.end()), Bytes(all_bytes.begin() + 40, all_bytes.begin() + head / 8));
        if (output.empty()) {
            EXPECT_FALSE(std::ifstream(side).good());
            continue;
        }
        const Bytes want = core_model(*e->get_bitfield(), *all, head);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(file_bytes(side), want);
    }
    // Only the one side file was written.
    EXPECT_EQ(dir_names(m_dir.path()), std::vector<std::string>{"a.core.rbf"});
}

// Through the STAPL writer: the engine device's side file sits beside the
// file. A side file that cannot be written (its name taken by a folder)
// fails the run with the write error and leaves no STAPL file.
TEST_F(UniEngineCoreTest, WriterRunFailsWhenTheSideFileCannotBeWritten)
{
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", "");
    PGM_TEST::EnvOverride tmp("TMPDIR", m_dir.path());
    PGM_CHAIN_ELEMENT* e = loaded("pel18_pcie.sof", true);
    std::vector<PGM_CHAIN_ELEMENT*> chain = {e};
    {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("ok.jam")), false)) << m_messages.dump();
    }
    std::uint32_t head = 0;
    const std::unique_ptr<PGMIO_BIT_VECTOR> all = whole(e, head);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(file_bytes(m_dir.file("ok.core.rbf")), core_model(*e->get_bitfield(), *all, head));
    EXPECT_EQ(dir_names(m_dir.path()), (std::vector<std::string>{"ok.core.rbf", "ok.jam"}));

    ASSERT_EQ(::mkdir(m_dir.file("bad.core.rbf").c_str(), 0700), 0);
    m_messages.clear();
    {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("bad.jam")), false));
    }
    bool io_error = false;
    for (const auto& m : m_messages.messages()) io_error = io_error || m.id_name == "EPGMIO_FILE_IO_ERROR";
    EXPECT_TRUE(io_error) << m_messages.dump();
    EXPECT_EQ(dir_names(m_dir.path()), (std::vector<std::string>{"bad.core.rbf", "ok.core.rbf", "ok.jam"}));
}
