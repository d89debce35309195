// The assembler layer's own file forms and its scripts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pgm_test_support.h"
#include "prog_bitassembler.h"

TEST(BitAssembler, WritebackRawDescriptorAndScripts)
{
    PGM_TEST::TempDir dir;
    EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(dir.write("a.wbftxt", "# writeback\ndevice GLM196\n")), "GLM196");
    EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(dir.write("b.wbftxt", "devices X\n")), "");

    std::string rbf(BITASM_RBF_DESCRIPTOR_MARK, 8);
    rbf += std::string("\x05\x00", 2) + "SKL94" + std::string(16, '\xFF');
    BITASM_RBF_INFO info;
    BITASM_MGR::get_rbf_info(dir.write("s.rbf", rbf), 0, info);
    EXPECT_EQ(info.device_name, "SKL94");
    BITASM_MGR::get_rbf_info(dir.write("plain.rbf", std::string(32, '\xFF')), 0, info);
    EXPECT_EQ(info.device_name, "");
    // A name length past the file names nothing.
    BITASM_MGR::get_rbf_info(dir.write("short.rbf", std::string(BITASM_RBF_DESCRIPTOR_MARK, 8) + "\xFF\x0F" + "AB"), 0,
                             info);
    EXPECT_EQ(info.device_name, "");

    BITASM_SCRIPT script;
    script.device_name = "SCRIPTED";
    script.prog_mode = 7;
    script.sld_data = std::vector<uint8_t>{1, 2};
    const std::string path = dir.file("scripted.sof");
    BITASM_MGR::set_script(path, script);
    BITASM_SOF_DEVICE_INFO dev;
    std::vector<BITASM_DATA> d1, d2;
    std::vector<BITASM_MSG> msgs;
    void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", dev, true, false, false, d1, d2, msgs, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(dev.int_traits.at("prog_mode"), 7);
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> sld(BITASM_MGR::get_sld_data(reader, size));
    EXPECT_EQ(size, 2u);
    BITASM_MGR::delete_sof_reader_ptr(reader);
    BITASM_MGR::clear_scripts();
    reader = BITASM_MGR::get_sof_reader_ptr(path, "", dev, true, false, false, d1, d2, msgs, nullptr);
    EXPECT_EQ(reader, nullptr);
    EXPECT_FALSE(dev.error_detail.empty());
    EXPECT_EQ(BITASM_MGR::open_reader_count(), 0u);
}
