// Conversion setup files: the XML writer and reader (round trips, the
// shipped schema, reader cases), the order of the rankings for the flash
// mapping, and the older text form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core_settings.h"
#include "devdb_options.h"
#include "ccf_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cpf_advanced_options_export.h"

namespace {

using CCF_TEST::END;

// The quotes keep the shell from splitting a path at blanks or expanding characters in it. The
// text itself must not contain a single quote.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

bool xmllint_accepts(const std::string& file)
{
    const std::string schema = std::string(PGM_SOURCE_DATA_DIR) + "/xsd/cof.xsd";
    // The exit status decides, and the error output is thrown away. A missing xmllint program or
    // schema file therefore looks the same as an invalid file.
    return std::system(("xmllint --noout --schema " + quoted(schema) + " " + quoted(file) + " 2>/dev/null").c_str()) ==
           0;
}

// A job with its three option objects, as the convert program makes one.
struct JOB {
    // The initializer passes the address of options, which works because options is declared
    // before job and so is built first. The defaults have no pages, as the reader takes the count
    // from the file.
    explicit JOB(const std::string& device = "NONE", unsigned width = 1, unsigned n_pages = 0)
        : job(std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), device, &options, width, n_pages, false, 10.0, 1.0,
                                          false, false))
    {
        job->set_cpf_advanced_options(&advanced);
    }
    // No loader stands in here, unlike in the conversion job tests, so the sample has to be a file
    // that the job can really load.
    bool add(const std::string& file, unsigned chain = 0, unsigned page = 0)
    {
        const FIO_PATH path(PGM_TEST::sample_file(file));
        return job->add_sof_file(&path, END, chain, page);
    }
    PGMIO_FILE_OPTIONS options;
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    // Declared last, so the job is destroyed before the two option objects it points to.
    std::unique_ptr<PGMIO_CCF> job;
};

class CofTest : public ::testing::Test {
protected:
    // Writes the job, checks the file against the schema, reads it into a
    // fresh job and writes that again: the two files must be identical.
    std::string round_trip(JOB& j, const std::string& name)
    {
        const std::string first = dir.file(name + "_1.cof");
        const std::string second = dir.file(name + "_2.cof");
        EXPECT_TRUE(j.job->write_cof(FIO_PATH(first))) << messages.dump();
        EXPECT_TRUE(xmllint_accepts(first)) << PGM_TEST::read_file(first);
        // Starts with the defaults and not with the settings of j, so a value that the writer or
        // the reader loses shows up as a difference between the two files.
        JOB back;
        // The output kinds are not part of the file (the prechecks take them
        // from the output name).
        back.options.set_create_pof_file(j.options.create_pof_file());
        back.options.set_create_hex_file(j.options.create_hex_file());
        EXPECT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(first), back.job.get(), nullptr, false)) << messages.dump();
        EXPECT_TRUE(back.job->write_cof(FIO_PATH(second))) << messages.dump();
        const std::string text = PGM_TEST::read_file(first);
        // Comparing the texts finds settings that do not survive a round trip. One left out by the
        // writer is missing from both files, so the callers also search the returned text.
        EXPECT_EQ(text, PGM_TEST::read_file(second));
        return text;
    }

    // Reads a document into the fixture's job.
    bool read(const std::string& text, const std::string& name = "case.cof")
    {
        // Every call in a test reads into the same job, so the pages and settings of one document
        // are still there for the next. Tests that need a fresh job make their own.
        return PGMIO_CCF::read_cof(FIO_PATH(dir.write(name, text)), reader.job.get(), nullptr, false);
    }

    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture messages;
    JOB reader;
};

const char* const HEADER = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n";

// The device None keeps the device checks out of a case that is about something else. Cases about
// the device itself are built on HEADER instead.
std::string doc(const std::string& body)
{
    return std::string(HEADER) + "<cof>\n<eprom_name>None</eprom_name>\n" + body + "</cof>";
}

// --- Writer and reader round trips -----------------------------------------

TEST_F(CofTest, RoundTripsOfTheConfigurationDeviceKinds)
{
    {   // A KRD2 device: user code options; two pages with names and flags,
        // compression, HEX inputs with both addressings.
        JOB j("KRD2P20", 1, 2);
        j.options.set_create_pof_file(true);
        // Written as hexadecimal in lower case and without a prefix: 0xABCD0012 becomes abcd0012.
        j.options.set_eprom_jtag_code(0xABCD0012ul);
        j.options.set_increment_jtag_eprom(true);
        j.options.set_use_eprom_auto_usercode(true);
        ASSERT_TRUE(j.add("tmb52.sof", 0, 0));
        ASSERT_TRUE(j.add("tmb52.sof", 0, 1));
        j.job->set_compress_bitstream(0, 0, 1);
        j.job->set_page_user_name("Page_0", 0);
        j.job->set_page_number(0, 0);
        j.job->set_page_number(0, 1);
        // Page 1 has the numbers 0 and 2, which set the bits 1 and 4; the file therefore shows
        // page_flags 5.
        j.job->set_page_number(2, 1);
        j.job->set_page_user_name("Factory & <user>", 1);
        HEX_FILE relative(FIO_PATH(dir.file("data & more.hex")), 0, false);
        relative.m_absolute = false;
        // Held as the unsigned 0xFFFFFFF0, but the file has to show it as the signed number -16.
        relative.m_offset = static_cast<uint32_t>(-16);
        relative.m_little_endian = true;
        ASSERT_TRUE(j.job->add_hex_file(&relative, END, static_cast<uint32_t>(-16), END));
        // The two bytes are the UTF-8 form of the character U+00E9. The header promises US-ASCII,
        // so the writer has to put the reference &#xE9; in the file.
        HEX_FILE absolute(FIO_PATH(dir.file("b\xC3\xA9.hex")), 0, false);
        ASSERT_TRUE(j.job->add_hex_file(&absolute, END, 0, END));
        j.advanced.set_plc_adjustment(-3);
        // The bits 0xC0 mark a dummy clock as set, and the file gets only the low four bits: 0xC5
        // is written as 5. 0xC0 still gets its element, with the value 0, because the mark is
        // there.
        j.advanced.set_asc_asx1_dummy_clk(0xC5);
        j.advanced.set_asc_asx4_dummy_clk(0xC0);
        const std::string text = round_trip(j, "krd2");
        // The tabs, blanks and line breaks are part of the searched text, so a change in the
        // writer's layout fails here even if the XML means the same.
        EXPECT_NE(text.find("\t\t<jtag_user_code>abcd0012</jtag_user_code>\n"), std::string::npos);
        EXPECT_NE(text.find("\t\t<auto_inc>1</auto_inc>\n"), std::string::npos);
        EXPECT_NE(text.find("\t\t<page_flags>5</page_flags>\n"), std::string::npos);
        EXPECT_NE(text.find("<user_name>Factory &amp; &lt;user&gt;</user_name>"), std::string::npos);
        EXPECT_NE(text.find("<hex_offset>-16</hex_offset>"), std::string::npos);
        EXPECT_NE(text.find("b&#xE9;.hex"), std::string::npos);
        EXPECT_NE(text.find("<compress_bitstream>1</compress_bitstream></sof_filename> \n"), std::string::npos);
        EXPECT_NE(text.find("\t\t<QSPI_ASx1_dummy_clk>5</QSPI_ASx1_dummy_clk>\n"
                            "\t\t<QSPI_ASx4_dummy_clk>0</QSPI_ASx4_dummy_clk>\n"),
                  std::string::npos);
        EXPECT_EQ(text.find("<start_address>"), std::string::npos);  // no address modes on a KRD2 page 0
        // "</cof>" has six characters, so it has to begin six before the end of the text.
        EXPECT_EQ(text.rfind("</cof>"), text.size() - 6);            // no line break after the root
    }
    {  // A parallel flash: addresses, option start, dynamic compression.
        JOB j("CFI_64MB", 1, 1);
        j.options.set_create_pof_file(true);
        ASSERT_TRUE(j.add("tmb52.sof"));
        j.job->set_page_number(0, 0);
        j.job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_BLOCK);
        // Page addresses are padded to eight upper-case digits, 0x20000 becoming 00020000. The
        // option start address below is written without padding, as 10000.
        j.job->set_start_address(0x20000, 0);
        j.job->set_page_user_name("first", 0);
        j.job->set_end_address(0x3FFFF, 0);
        j.job->set_option_start_address(0x10000);
        j.job->set_dynamic_cmp(true);
        const std::string text = round_trip(j, "cfi");
        EXPECT_NE(text.find("\t\t<start_address>00020000</start_address>\n\t\t<end_address>0003FFFF</end_address>\n"),
                  std::string::npos);
        EXPECT_NE(text.find("<option_start_address>10000</option_start_address>"), std::string::npos);
        EXPECT_NE(text.find("<dynamic_compression>1</dynamic_compression>"), std::string::npos);
    }
    {  // A DRESKAN device: clock settings.
        JOB j("KRDE64", 1, 1);
        j.options.set_create_pof_file(true);
        ASSERT_TRUE(j.add("tmb52.sof"));
        j.job->set_page_number(0, 0);
        // The file says it the other way round: no external clock becomes use_internal_clock 1.
        j.job->set_ext_clk(false);
        j.job->set_int_clk_freq("50 MHz");
        j.job->set_freq_div(2.5);
        j.job->set_page_user_name("Page_0", 0);
        const std::string text = round_trip(j, "dreskan");
        EXPECT_NE(text.find("<use_internal_clock>1</use_internal_clock>"), std::string::npos);
        EXPECT_NE(text.find("<clock_frequency>50 MHz</clock_frequency>"), std::string::npos);
        EXPECT_NE(text.find("<clock_divisor>2.5</clock_divisor>"), std::string::npos);
    }
    {   // A HEX output: start address in decimal, direction; active parallel
        // data lines.
        JOB j("NONE", 3, 1);
        j.options.set_create_hex_file(true);
        // This one address is decimal in the file, so 4096 has to appear as it stands and not as
        // 1000. The direction below is written as 0 because the count goes down.
        j.options.set_hex_start_address(4096);
        j.options.set_hex_address_count_up(false);
        j.job->set_passive_prog_mode(PGMIO_CONFIG_AP);
        // The constructor gives each page one chain whatever its width, so chain 2 exists only
        // after this call.
        ASSERT_TRUE(j.job->set_width(3));
        ASSERT_TRUE(j.add("tmb52.sof", 0, 0));
        ASSERT_TRUE(j.add("tmb52.sof", 2, 0));
        j.job->set_page_number(0, 0);
        j.job->set_page_user_name("Page_0", 0);
        const std::string text = round_trip(j, "hex");
        EXPECT_NE(text.find("\t\t<hex_start_address>4096</hex_start_address>\n\t\t<count>0</count>\n"),
                  std::string::npos);
        EXPECT_NE(text.find("\t\t<ap_conf_master> \n"), std::string::npos);
        EXPECT_NE(text.find("\t\t</ap_low_byte> \n"), std::string::npos);
        // Both searches find the same place only if the first eprom_name element holds NONE;
        // should both find nothing, they would agree as well.
        EXPECT_EQ(text.find("<eprom_name>NONE</eprom_name>"), text.find("<eprom_name>"));
    }
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
}

TEST_F(CofTest, WriterRankingsVersionAndFailures)
{
    JOB j("NONE", 1, 1);
    // The version set in the job does not reach the file: the writer puts its own number, 10.
    j.job->set_version(3);
    ASSERT_TRUE(j.add("tmb52.sof"));
    HEX_FILE hex(FIO_PATH(dir.file("a.hex")), 0, false);
    ASSERT_TRUE(j.job->add_hex_file(&hex, END, 0, END));
    // A raw binary entry ends the walk: the HEX entry behind it is missing.
    j.job->get_rankings()->insert(std::next(j.job->get_rankings()->begin()), PGMIO_CCF::CCF_RANK{8, 0});
    const std::string file = dir.file("ranks.cof");
    ASSERT_TRUE(j.job->write_cof(FIO_PATH(file)));
    const std::string text = PGM_TEST::read_file(file);
    EXPECT_NE(text.find("<sof_data>"), std::string::npos);
    EXPECT_EQ(text.find("<hex_block>"), std::string::npos);
    EXPECT_NE(text.find("\t<version>10</version>\n"), std::string::npos);
    EXPECT_TRUE(xmllint_accepts(file));

    // Unwritable target: reported, false, no file.
    const std::string bad = dir.file("missing/dir/x.cof");
    // The parent folders do not exist, so the file cannot be created.
    EXPECT_FALSE(j.job->write_cof(FIO_PATH(bad)));
    EXPECT_TRUE(messages.has_id(210006));
    // An unknown configuration device of a POF output is refused before
    // anything is written.
    JOB unknown("NOSUCHDEVICE", 1, 1);
    unknown.options.set_create_pof_file(true);
    // Message ids pile up in the capture. Without this, an id from the step before could satisfy
    // the next check.
    messages.clear();
    EXPECT_FALSE(unknown.job->write_cof(FIO_PATH(dir.file("unknown.cof"))));
    EXPECT_TRUE(messages.has_id(210009));
    // The text read back is empty when there is no file, so this would catch a writer that creates
    // the file before it checks the device.
    EXPECT_TRUE(PGM_TEST::read_file(dir.file("unknown.cof")).empty());
    // Internal-configuration setups need the device-options record: a job
    // without one is refused, nothing written.
    JOB internal("NONE", 1, 1);
    // No call to set_internal_configuration_option is made for this job, which is the refused
    // case; InternalConfigurationBlock gives its job a record.
    internal.job->set_passive_prog_mode(PGMIO_CONFIG_INTERNAL);
    messages.clear();
    EXPECT_FALSE(internal.job->write_cof(FIO_PATH(dir.file("internal.cof"))));
    EXPECT_TRUE(messages.has_id(210006));
    EXPECT_TRUE(PGM_TEST::read_file(dir.file("internal.cof")).empty());
}

TEST_F(CofTest, InternalConfigurationBlock)
{
    struct SETTINGS {
        const char* what;
        bool active_serial, internal;
    };
    // The two runs switch the ini settings off and on, and most of the record's values follow
    // them, so that each block is seen both missing and present.
    for (const SETTINGS& c : {SETTINGS{"plain", false, false}, SETTINGS{"all settings on", true, true}}) {
        // The setup writer re-reads the INI file: the settings live there.
        const std::string on_off[2] = {"off", "on"};
        PGM_TEST::EnvOverride ini(
            "BRENMOR_INI", dir.write("tev10.ini", "ENABLE_TEV10_ACTIVE_SERIAL=" + on_off[c.active_serial] +
                                                      "\nPGMIO_TEV10_INTERNAL_SETTINGS=" + on_off[c.internal] +
                                                      "\nPGM_ENABLE_JTAG_SECURITY_OPTION=" + on_off[c.internal] + "\n"));
        // The settings may already have been read from another file, and closing it makes them
        // come from the one just written.
        cfg_close_ini_file();
        JOB j("NONE", 1, 1);
        DSET_KDV_DEV_OPTIONS_INFO written;
        written.por = 2;
        written.io_pullup = false;
        written.spi_io_pullup = c.active_serial;  // follows io_pullup without active serial
        // The writer turns this value around, so false has to appear as 1 in the file.
        written.config_from_cfm0_only = false;
        written.isp_source = true;
        written.secured_jtag = c.internal;
        written.epof = true;
        written.watchdog_enable = true;
        written.watchdog_value = 0x1A5;
        written.spi = c.active_serial;
        written.use_ssmclk = !c.active_serial;
        written.fallback_enable = c.active_serial;
        written.fallback_address = c.active_serial ? 0x123456 : 0;
        written.ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE;
        written.ufm_filepath = "/data/ufm <1>.hex";
        written.enable_test = c.internal;
        written.disable_test = !c.internal;
        written.rpd_little_endian = !c.internal;  // the job's flag reaches the record too
        // The job keeps its own flag beside the record. Both are given the same value, because the
        // job's flag reaches the record and would otherwise upset the comparison.
        j.job->set_rpd_little_endian(written.rpd_little_endian);
        // The job gets the address of the record, so it has to stay alive until the file is
        // written.
        j.job->set_internal_configuration_option(&written);
        j.job->set_passive_prog_mode(PGMIO_CONFIG_INTERNAL);
        const std::string file = dir.file("tev10.cof");
        ASSERT_TRUE(j.job->write_cof(FIO_PATH(file))) << messages.dump();
        EXPECT_TRUE(xmllint_accepts(file)) << PGM_TEST::read_file(file);
        const std::string text = PGM_TEST::read_file(file);
        EXPECT_EQ(text.find("<eprom_name>"), std::string::npos);
        EXPECT_NE(text.find("\t<TEV10_device_options>\n\t\t<por>2</por>\n\t\t<io_pullup>0</io_pullup>\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\t\t<config_from_cfm0_only>1</config_from_cfm0_only>\n"), std::string::npos);
        EXPECT_NE(text.find("<ufm_filepath>/data/ufm &lt;1&gt;.hex</ufm_filepath>"), std::string::npos);
        EXPECT_EQ(text.find("<spi>") != std::string::npos, c.active_serial) << c.what;
        EXPECT_EQ(text.find("<enable_test>") != std::string::npos, c.internal) << c.what;

        // The reader fills the record back (the empty page then fails the
        // internal-configuration prechecks).
        JOB back;
        DSET_KDV_DEV_OPTIONS_INFO read_back;
        // Starts as the opposite of the expected value, so the comparison holds only if reading
        // really sets it.
        read_back.spi_io_pullup = !written.spi_io_pullup;
        // These two are given their expected values beforehand, so the comparison below says
        // nothing about whether the file carries them.
        read_back.use_ssmclk = written.use_ssmclk;
        read_back.disable_test = written.disable_test;
        back.job->set_internal_configuration_option(&read_back);
        // The result is left unchecked because the prechecks refuse the empty page. is_parse_error
        // tells that refusal apart from a failure to read the settings.
        PGMIO_CCF::read_cof(FIO_PATH(file), back.job.get(), nullptr, false);
        EXPECT_FALSE(back.job->is_parse_error()) << c.what;
        EXPECT_TRUE(read_back == written) << c.what;
        EXPECT_EQ(back.options.get_mode(), PGMIO_CONFIG_INTERNAL);
    }
    // The override ended with the loop, but settings from its last file may still be loaded; the
    // next read should not see them.
    cfg_close_ini_file();
    // A setting without a record to hold it fails the read.
    EXPECT_FALSE(read(doc("<mode>14</mode><TEV10_device_options><por>1</por></TEV10_device_options>")));
    EXPECT_TRUE(reader.job->is_parse_error());
}

TEST_F(CofTest, EncryptionSettingsReachTheElement)
{
    JOB j("NONE", 1, 1);
    ASSERT_TRUE(j.add("tmb52.sof"));
    // Kept up to the end of the test, because the job does not delete an element that carries key
    // data.
    PGM_CHAIN_ELEMENT* e = j.job->get_element(0, 0, 0);
    ASSERT_TRUE(e->init_key(PGM_AES_KEY_1));
    e->set_configure_volatile_security_key(false);
    // The 2 is the level for this one option and is written as the text of its element. The reader
    // accepts it only directly below an encrypted file.
    e->set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY, 2);
    e->set_keyf1_path(FIO_PATH(dir.file("k1.key")));
    e->set_key1_id("alpha");
    e->set_keyf2_path(FIO_PATH(dir.file("k2.key")));
    e->set_key2_id("beta");
    e->set_generate_key_prog_file(true);
    e->set_kpf_path(FIO_PATH(dir.file("out.ekp")));
    const std::string file = dir.file("enc.cof");
    ASSERT_TRUE(j.job->write_cof(FIO_PATH(file)));
    EXPECT_TRUE(xmllint_accepts(file)) << PGM_TEST::read_file(file);
    const std::string text = PGM_TEST::read_file(file);
    // One search over several lines checks the order too: the encryption flag inside the file
    // element, then volatile, then the security option.
    EXPECT_NE(text.find("<encrypt_bitstream>1</encrypt_bitstream></sof_filename> \n\t\t\t\t<volatile>0</volatile> \n"
                        "\t\t\t\t<security_opt_no_jtag_key>2</security_opt_no_jtag_key> \n"),
              std::string::npos);
    // The key id is an element inside the key file element, after the path, so the reader has to
    // keep the path apart from the nested text.
    EXPECT_NE(text.find("<key_file1>" + dir.file("k1.key") + "<keyid1>alpha</keyid1></key_file1> \n"),
              std::string::npos);

    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(file), reader.job.get(), nullptr, false)) << messages.dump();
    const PGM_CHAIN_ELEMENT* r = reader.job->get_element(0, 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->get_configure_volatile_security_key());
    EXPECT_EQ(r->get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY), 2u);
    EXPECT_EQ(r->get_keyf1_path()->fullpath(), dir.file("k1.key"));
    EXPECT_EQ(r->get_keyf2_path()->fullpath(), dir.file("k2.key"));
    EXPECT_EQ(r->get_key1_id(), "alpha");
    EXPECT_EQ(r->get_key2_id(), "beta");
    EXPECT_TRUE(r->generate_key_prog_file());
    EXPECT_EQ(r->get_kpf_path()->fullpath(), dir.file("out.ekp"));
    // The element carries key data: it stays with its creator.
    ASSERT_TRUE(j.job->del_sof_file(0, 0, 0));
    delete e;
}

TEST_F(CofTest, WithoutDesignSecurityNoKeySettingIsWrittenOrKept)
{
    JOB j("NONE", 1, 1);
    ASSERT_TRUE(j.add("tmb52.sof"));
    PGM_CHAIN_ELEMENT* e = j.job->get_element(0, 0, 0);
    ASSERT_TRUE(e->init_key(PGM_AES_KEY_1));
    e->set_keyf1_path(FIO_PATH(dir.file("k1.key")));
    e->set_key1_id("alpha");
    e->set_generate_key_prog_file(true);
    e->set_kpf_path(FIO_PATH(dir.file("out.ekp")));
    e->set_gen_bkcrypt_lockto(true);
    e->set_gen_bkcrypt_blk_path(FIO_PATH(dir.file("lock.blk")));
    const std::string full = dir.file("full.cof");
    // Written with design security still available. Finding the four words in this text is what
    // gives their absence from the second file a meaning.
    ASSERT_TRUE(j.job->write_cof(FIO_PATH(full)));
    const std::string full_text = PGM_TEST::read_file(full);
    for (const char* word : {"k1.key", "alpha", "out.ekp", "lock.blk"})
        EXPECT_NE(full_text.find(word), std::string::npos) << word;
    {
        // Lasts until the end of the block, so it covers both the second write and the read. The
        // element was given its key before it took effect.
        PGM_TEST::SettingOverride level("PGM_AES_SUPPORT_LEVEL", 2);
        // The writer: the volatile flag reads as off, the key file line is
        // empty, and no key id, key programming or lock file is named.
        const std::string bare = dir.file("bare.cof");
        ASSERT_TRUE(j.job->write_cof(FIO_PATH(bare)));
        EXPECT_TRUE(xmllint_accepts(bare));
        const std::string text = PGM_TEST::read_file(bare);
        EXPECT_NE(text.find("<encrypt_bitstream>1</encrypt_bitstream></sof_filename> \n\t\t\t\t<volatile>0</volatile> "
                            "\n\t\t\t\t<key_file1></key_file1> \n"),
                  std::string::npos)
            << text;
        for (const char* word : {"k1.key", "alpha", "out.ekp", "lock.blk"})
            EXPECT_EQ(text.find(word), std::string::npos) << word;
        // The reader: encryption is a parse error and the element keeps none
        // of the key settings.
        EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(full), reader.job.get(), nullptr, false));
        EXPECT_TRUE(reader.job->is_parse_error());
        const PGM_CHAIN_ELEMENT* r = reader.job->get_element(0, 0, 0);
        // The element is there although the read failed, so the checks can look at what it kept.
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->get_keyf1_path()->fullpath().empty());
        EXPECT_TRUE(r->get_key1_id().empty());
        EXPECT_FALSE(r->generate_key_prog_file());
        EXPECT_FALSE(r->get_gen_bkcrypt_lockto());
    }
    ASSERT_TRUE(j.job->del_sof_file(0, 0, 0));
    delete e;
}

// --- Reader cases ---------------------------------------------------------

TEST_F(CofTest, ReaderFormsAndRefusals)
{
    // An empty or blank file leaves the job as it was.
    EXPECT_TRUE(read(""));
    EXPECT_TRUE(read(" \n\t\n"));
    EXPECT_EQ(reader.job->get_n_pages(), 0u);

    // Single quotes make the XML form too.
    EXPECT_TRUE(
        read("<?xml version='1.0' encoding='US-ASCII' standalone='yes'?>\r\n<cof><eprom_name>None</eprom_name>"
             "<n_pages>2</n_pages></cof>"));
    // The reader's job goes on from one document to the next, so each one gives another page count
    // to show that it was really read.
    EXPECT_EQ(reader.job->get_n_pages(), 2u);
    // A UTF-8 byte-order mark before the header, or before the first section
    // of the older text form, is passed over.
    EXPECT_TRUE(read("\xEF\xBB\xBF" + doc("<n_pages>3</n_pages>\n"))) << messages.dump();
    EXPECT_EQ(reader.job->get_n_pages(), 3u);
    EXPECT_TRUE(read("\xEF\xBB\xBF[CCF Format]\r\nVersion=2\r\n[Output]\r\nConfiguration device=None\r\n"))
        << messages.dump();
    // The older form is recognised by its version, 2. The carriage returns at the line ends do not
    // become part of the values.
    EXPECT_EQ(reader.job->get_version(), 2u);
    // After leading blanks the header still selects the XML reader, which
    // refuses a declaration that is not first.
    EXPECT_FALSE(read("  <?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n<cof/>"));
    EXPECT_TRUE(messages.has_id(210034));

    // Each refusal is named: by the parser, or (210034) with the place in the
    // file and the setting the job refused.
    struct CASE {
        const char* what;
        std::string text;
        unsigned message;    // expected message id
        const char* reason;  // a part of its text, "" for any
    };
    // The cases are kept small, so that just one thing is wrong in each. In the chain case the
    // width is 1, which leaves only bit0, and the file sits in bit1.
    const std::vector<CASE> cases = {
        {"document type declaration", std::string(HEADER) + "<!DOCTYPE cof>\n<cof/>", 210035, ""},
        {"external entity",
         std::string(HEADER) + "<!DOCTYPE cof [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<cof>&x;</cof>", 210035,
         ""},
        {"not well formed", doc("<n_pages>1</width>\n"), 210034, ""},
        {"volatile outside an encrypted device", doc("<volatile>1</volatile>\n"), 210034,
         "element <volatile> is out of place"},
        {"second start address",
         doc("<sof_data><page_flags>1</page_flags><start_address>0</start_address>"
             "<start_address>10</start_address></sof_data>\n"),
         210034, "a second start address"},
        {"end address without start", doc("<sof_data><end_address>10</end_address></sof_data>\n"), 210034,
         "an end address without the start address"},
        {"page count above 8", doc("<n_pages>9</n_pages>\n"), 210034, "page count 9 is not from 0 to 8"},
        {"negative page count", doc("<n_pages>-1</n_pages>\n"), 210034, "page count -1 is not from 0 to 8"},
        {"chain beyond the width",
         doc("<n_pages>1</n_pages><width>1</width><sof_data><page_flags>1</page_flags><bit1><sof_filename>" +
             PGM_TEST::sample_file("tmb52.sof") + "</sof_filename></bit1></sof_data>\n"),
         210034, "is in chain <bit1>, beyond the width 1 that <width> gives"},
        {"ninth page",
         doc("<n_pages>8</n_pages>"
             "<sof_data/><sof_data/><sof_data/><sof_data/><sof_data/><sof_data/><sof_data/><sof_data/>"
             "<sof_data><page_flags>1</page_flags></sof_data>\n"),
         210034, "page 9 is more than the 8 pages"},
        {"page beyond the page count",
         doc("<n_pages>0</n_pages><sof_data><page_flags>1</page_flags><bit0><sof_filename>" +
             PGM_TEST::sample_file("tmb52.sof") + "</sof_filename></bit0></sof_data>\n"),
         210034, "is on <sof_data> page 1, beyond the page count 0 that <n_pages> gives"},
        {"missing SRAM object file",
         doc("<n_pages>1</n_pages><sof_data><page_flags>1</page_flags><bit0>"
             "<sof_filename>/no/such.sof</sof_filename></bit0></sof_data>\n"),
         210006, "No such file or directory"},
        {"compression outside a file", doc("<compress_bitstream>1</compress_bitstream>\n"), 210034,
         "element <compress_bitstream> is out of place"},
        {"keyid2 right after key_file1", doc("<key_file1>a.key<keyid2>k</keyid2></key_file1>\n"), 210034,
         "out of place"},
        {"security option above 3", doc("<security_opt_no_pr>4</security_opt_no_pr>\n"), 210034, "out of place"},
        {"unknown configuration device", std::string(HEADER) + "<cof><eprom_name>NOPE</eprom_name></cof>", 210009, ""},
        {"unknown active-serial device", std::string(HEADER) + "<cof><eprom_name>NOPE</eprom_name><mode>7</mode></cof>",
         20643, ""},
    };
    for (const CASE& c : cases) {
        // A fresh job for each case, since pages and a parse error left by the case before would
        // otherwise change the outcome.
        JOB j;
        messages.clear();
        const std::string path = dir.write("case.cof", c.text);
        EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(path), j.job.get(), nullptr, false)) << c.what;
        EXPECT_TRUE(messages.has_id(c.message)) << c.what << "\n" << messages.dump();
        // An empty reason is found in any text, so for those cases the message id alone decides.
        EXPECT_NE(messages.dump().find(c.reason), std::string::npos) << c.what << "\n" << messages.dump();
        if (c.message == 210034 && *c.reason != 0) {
            // One message: the place of the first refusal.
            EXPECT_EQ(messages.messages().size(), 1u) << c.what << "\n" << messages.dump();
            // The place is given as the path followed by the line, so the user can go straight to
            // the refused setting.
            EXPECT_NE(messages.dump().find(path + " at line "), std::string::npos) << c.what << "\n" << messages.dump();
        }
    }
    JOB j;
    EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(dir.file("absent.cof")), j.job.get(), nullptr, false));
    EXPECT_TRUE(messages.has_id(210006));
}

TEST_F(CofTest, ANandFlashKeepsItsKindThroughTheCfiEntryItStandsFor)
{
    struct CASE {
        const char* eprom;
        const char* device;  // the device-list entry the job takes
        bool nand;
    };
    for (const CASE& c : {CASE{"NAND_8MB", "CFI_8MB", true}, CASE{"CFI_8MB", "CFI_8MB", false}}) {
        JOB j;
        // Starts as the opposite of the expected answer, so the reader has to set it in both
        // cases, to true and to false.
        bool nand = !c.nand;
        const std::string path =
            dir.write("flash.cof", std::string(HEADER) + "<cof><eprom_name>" + c.eprom + "</eprom_name></cof>");
        ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(path), j.job.get(), &nand, false)) << c.eprom << messages.dump();
        EXPECT_EQ(nand, c.nand) << c.eprom;
        // NAND_8MB is not kept as the device: the job takes CFI_8MB for both names. The difference
        // remains in the answer to the caller and in the job's own register flag.
        EXPECT_EQ(j.job->get_device(), c.device) << c.eprom;
        EXPECT_EQ(j.job->get_is_nrb_reg_used(), c.nand) << c.eprom;
    }
}

TEST_F(CofTest, ReaderValues)
{
    const std::string sof = PGM_TEST::sample_file("tmb52.sof");
    // Compact document (no text between tags), text split by the parser
    // (a character reference and a CDATA section), a later good file after a
    // failing one.
    ASSERT_TRUE(
        read(doc("<n_pages>1</n_pages><mode>0</mode><sof_data><page_flags>5</page_flags><bit0><sof_filename>" + sof +
                 "</sof_filename></bit0></sof_data>"
                 "<output_filename>/tmp/o&#x75;t<![CDATA[_&_]]>.pof</output_filename>"
                 "<hex_offset>12</hex_offset>"
                 "<clock_frequency>25</clock_frequency>")))
        << messages.dump();
    EXPECT_EQ(reader.job->get_n_sof_files(0, 0), 1u);
    EXPECT_EQ(reader.job->get_page_flags(0), 5u);
    // The document gives no user name, so one is built from the page numbers. Flags of 5 have the
    // bits 0 and 2 set, which makes Page_0_2.
    EXPECT_EQ(reader.job->get_page_user_name(0), "Page_0_2");
    // The parser hands the text over in pieces, "o", "u", "t" and so on, which the reader must
    // join. &#x75; is the letter u, and the & inside CDATA needs no escape.
    EXPECT_EQ(reader.job->get_output_file().fullpath(), "/tmp/out_&_.pof");
    EXPECT_EQ(reader.job->get_n_hex_files(), 0u);  // offset before any HEX input
    // A bare number is taken as MHz and gets the unit added; the 100 kHz below keeps the unit it
    // came with.
    EXPECT_EQ(reader.options.get_clock_freq_string(), "25 MHz");

    JOB other;
    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.write("k.cof", doc("<clock_frequency>100 kHz</clock_frequency>"
                                                                    "<QSPI_ASx1_dummy_clk>5</QSPI_ASx1_dummy_clk>"))),
                                    other.job.get(), nullptr, false));
    EXPECT_EQ(other.options.get_clock_freq_string(), "100 kHz");
    // The reader puts the mark 0xC0 back on the value, so 5 becomes 0xC5. The writer then treats
    // the clock as set and writes 5 again.
    EXPECT_EQ(other.advanced.get_asc_asx1_dummy_clk(), 0xC5);

    // A failing file is not hidden by a later good one.
    JOB bad;
    EXPECT_FALSE(PGMIO_CCF::read_cof(
        FIO_PATH(dir.write("bad.cof", doc("<n_pages>1</n_pages><sof_data><page_flags>1</page_flags><bit0>"
                                          "<sof_filename>/no/such.sof</sof_filename><sof_filename>" +
                                          sof + "</sof_filename></bit0></sof_data>"))),
        bad.job.get(), nullptr, false));
}

TEST(CofRankings, ReverseRankings)
{
    PGMIO_FILE_OPTIONS options;
    struct CASE {
        std::vector<uint32_t> kinds;
        std::vector<uint32_t> expected;
    };
    // Kinds 0 and 2 come out in reverse order, and kinds 3 and 4 go behind them. So {0, 4, 2}
    // gives {2, 0, 4}, where a plain reversal would give {2, 4, 0}.
    const std::vector<CASE> cases = {
        {{4, 2, 0}, {0, 2, 4}},
        {{0, 4, 2}, {2, 0, 4}},
        {{2, 2, 3, 0}, {0, 2, 2, 3}},
    };
    for (const CASE& c : cases) {
        // The reversal works once per job, so each case needs its own.
        PGMIO_CCF job(FIO_PATH("o.pof"), "NONE", &options, 1, 1, false, 10, 1, false, false);
        // The index is filled in but not compared, so the two entries of kind 2 in the last case
        // could change places unnoticed.
        for (size_t i = 0; i < c.kinds.size(); ++i)
            job.get_rankings()->push_back({c.kinds[i], static_cast<uint32_t>(i)});
        job.reverse_rankings();
        std::vector<uint32_t> got;
        for (const auto& r : *job.get_rankings()) got.push_back(r.kind);
        EXPECT_EQ(got, c.expected);
        // A second call has to leave the list alone. If it reversed again, {2, 0, 4} would not
        // come out the same.
        job.reverse_rankings();  // once per job
        std::vector<uint32_t> again;
        for (const auto& r : *job.get_rankings()) again.push_back(r.kind);
        EXPECT_EQ(again, c.expected);
    }
}

// --- Older text form -----------------------------------------------------

TEST_F(CofTest, OlderTextForm)
{
    const std::string sof = PGM_TEST::sample_file("tmb52.sof");
    // Version 1: the scheme follows the width; a 300-character line in the
    // middle is read whole (the lines after it still count); a trailing
    // blank in a section or key names another one.
    const std::string long_value(290, 'x');
    // Data width is given three times: 4, then 8 in a section whose name ends in a blank, then 2
    // in a second [Output] at the end. The width read is 4, so the first match decides.
    const std::string text = "[CCF Format]\nVersion=1\n[Output]\nFilename=" + dir.file("o.hexout") +
                             "\r\nLong=" + long_value +
                             "\nConfiguration device=None\nData width=4\n"
                             "[Output] \nData width=8\n[Hexout Options]\nHexout start address=256\n"
                             "Hexout count direction=1\n[Input]\nFile tree count=4\n"
                             "[Input tree item 0]\ntype=2\nPage 0=1\nPage 3=1\n"
                             "[Input tree item 1]\ntype=5\n"
                             "[Input tree item 2]\ntype=6\nFilepath=" +
                             sof +
                             "\n"
                             "[Input tree item 3]\ntype=9\n[Output]\nData width=2\n";
    ASSERT_TRUE(read(text, "old.cof")) << messages.dump();
    EXPECT_EQ(reader.job->get_version(), 1u);
    // The line ends in a carriage return and a line feed, and neither may be left on the file
    // name.
    EXPECT_EQ(reader.job->get_output_file().fullpath(), dir.file("o.hexout"));
    // The file has no Mode key, and version 1 derives the scheme from the width instead: 4 data
    // lines give PS4.
    EXPECT_EQ(reader.options.get_mode(), PGMIO_CONFIG_PS4);
    EXPECT_EQ(reader.job->get_width(), 4u);
    EXPECT_EQ(reader.options.get_hex_start_address(), 256u);
    // A count direction of 1 in the file means downwards, so counting up is off.
    EXPECT_FALSE(reader.options.hex_address_count_up());
    EXPECT_EQ(reader.job->get_n_pages(), 1u);
    // Page 0 and Page 3 set the bits 1 and 8, which makes 9. The page table keeps a single number,
    // the later one, 3.
    EXPECT_EQ(reader.job->get_page_flags(0), 9u);
    EXPECT_EQ(reader.job->get_page_table(0), 3u);
    EXPECT_EQ(reader.job->get_n_sof_files(0, 0), 1u);

    // A negative item count reads as a huge one: the items in the file are
    // still read, and the walk ends with the last of them.
    JOB negative;
    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.write("negative.cof",
                                                       "[CCF Format]\nVersion=1\n[Output]\nConfiguration device=None\n[Input]\nFile tree count=-4\n"
                                                       "[Input tree item 0]\ntype=2\nPage 0=1\n")),
                                    negative.job.get(), nullptr, false))
        << messages.dump();
    // The fresh job started without pages, so the one page must come from the item in the file.
    EXPECT_EQ(negative.job->get_n_pages(), 1u);

    // Version 2 without a Mode key: scheme 0; without a format section the
    // job keeps everything but its version.
    JOB v2;
    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.write("v2.cof",
                                                       "[CCF Format]\nVersion=2\n[Output]\nData width=4\n"
                                                       "Configuration device=None\n")),
                                    v2.job.get(), nullptr, false));
    // Version 2 does not look at the width for the scheme: the same width of 4 that gave PS4 in
    // version 1 gives PS here.
    EXPECT_EQ(v2.options.get_mode(), PGMIO_CONFIG_PS);
    JOB none;
    // Set to something other than 0, so that the 0 below must come from the read.
    none.job->set_version(7);
    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.write("v0.cof", "[Output]\nFilename=x.pof\n")), none.job.get(),
                                    nullptr, false));
    EXPECT_EQ(none.job->get_version(), 0u);
    // The name x.pof is passed over although it is in an [Output] section, because without a
    // format section nothing but the version is taken.
    EXPECT_EQ(none.job->get_output_file().filename(), "out.pof");

    // An XML header with another encoding goes to the text reader.
    JOB utf8;
    EXPECT_TRUE(PGMIO_CCF::read_cof(
        FIO_PATH(dir.write("u.cof", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<cof/>")),
        utf8.job.get(), nullptr, false));
    // The text reader finds no section in the XML and ends with success and version 0. Reading
    // such a file succeeds, yet it sets up nothing.
    EXPECT_EQ(utf8.job->get_version(), 0u);

    // A DRESKAN programming object file: clock text, divisor, user code.
    JOB dreskan;
    ASSERT_TRUE(PGMIO_CCF::read_cof(
        FIO_PATH(dir.write("d.cof",
                           "[CCF Format]\nVersion=2\n[Output]\nFilename=d.pof\nConfiguration device=KRDE64\n"
                           "Mode=6\n[POF KRD16 Options]\nJTAG user code=1A2B\nClock frequency=25\n"
                           "Clock divisor=2\nDisable CONF_DONE=0\n")),
        dreskan.job.get(), nullptr, false))
        << messages.dump();
    EXPECT_EQ(dreskan.options.get_clock_freq_string(), "25 MHz");
    // The user code in the file is hexadecimal without a prefix, so 1A2B means 0x1A2B.
    EXPECT_EQ(dreskan.options.get_eprom_jtag_code(), 0x1A2Bul);
    EXPECT_EQ(dreskan.options.get_clock_divisor(), 2.0);
    // The job began with width 1 and the file has no Data width key, so the reader itself chooses
    // 8 for this setup.
    EXPECT_EQ(dreskan.job->get_width(), 8u);

    // A setup file that cannot be read is refused naming it and why; a FIFO
    // is never opened (a writer feeds one that is, so the test cannot block).
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder.cof")));
    const struct {
        const char* file;
        bool fifo;
        const char* cause;
    } unreadable[] = {{"fifo.cof", true, ": it is a FIFO, not a regular file"},
                      {"folder.cof", false, ": it is a folder, not a regular file"},
                      {"missing.cof", false, ": No such file or directory"}};
    for (const auto& c : unreadable) {
        JOB job;
        messages.clear();
        // Starts as true, so the check for false also fails if the call never ran.
        bool read = true;
        // Wrapped up because the FIFO case has to run the same call while a second party writes to
        // the FIFO.
        const auto run = [&] { read = PGMIO_CCF::read_cof(FIO_PATH(dir.file(c.file)), job.job.get(), nullptr, false); };
        if (c.fifo)
            PGM_TEST::run_beside_fed_fifo(dir.file(c.file), "[CCF Format]\nVersion=1\n", run);
        else
            run();
        EXPECT_FALSE(read) << c.file;
        EXPECT_TRUE(messages.has_id(210006)) << messages.dump();
        // The message has to name the file and the cause together, so the cause alone in some
        // other message would not do.
        EXPECT_NE(messages.dump().find(dir.file(c.file) + c.cause), std::string::npos) << messages.dump();
    }

    // A line too long to be read is reported, not taken as the end.
    JOB huge;
    messages.clear();
    // 70000 characters are more than the 65536 that a line may have. The reader must not treat the
    // failed read as the end of the file and accept what came before.
    EXPECT_FALSE(PGMIO_CCF::read_cof(
        FIO_PATH(dir.write("h.cof", "[CCF Format]\nVersion=1\n[Output]\nFilename=" + std::string(70000, 'a') + "\n")),
        huge.job.get(), nullptr, false));
    EXPECT_TRUE(messages.has_id(210006));

    // An SOF item without a file path is refused with a message.
    JOB nopath;
    messages.clear();
    // Item 1 has the type of an SRAM object file but no Filepath key, and nothing later in the
    // file could supply one.
    EXPECT_FALSE(PGMIO_CCF::read_cof(
        FIO_PATH(dir.write("n.cof", "[CCF Format]\nVersion=1\n[Input]\nFile tree count=2\n"
                                    "[Input tree item 0]\ntype=2\n[Input tree item 1]\ntype=6\n")),
        nopath.job.get(), nullptr, false));
    EXPECT_TRUE(messages.has_id(11564)) << messages.dump();

    // A file that was read but refused names why, after its name.
    const std::string items =
        "[Input]\nFile tree count=3\n[Input tree item 0]\ntype=2\nPage 0=1\n"
        "[Input tree item 1]\ntype=5\n[Input tree item 2]\ntype=6\nFilepath=" +
        sof + "\n";
    struct REFUSED {
        const char* what;
        std::string text;
        // Compared right behind the path and a colon, so the reason has to be worded exactly like
        // this and has to follow the file's name.
        std::string reason;
    };
    const REFUSED refused[] = {
        {"long line", "[CCF Format]\nVersion=1\n[Output]\nFilename=" + std::string(70000, 'a') + "\n",
         "a line is longer than 65536 characters"},
        {"unknown device", "[CCF Format]\nVersion=2\n[Output]\nFilename=x.pof\nConfiguration device=NOPE\n",
         "configuration device NOPE is not in the device list"},
        {"chain beyond the width", "[CCF Format]\nVersion=2\n[Output]\nFilename=x.rbf\n" + items,
         "Input tree item 2: SRAM object file " + sof + " is in chain 1, outside the data width 1"},
    };
    for (const REFUSED& r : refused) {
        JOB j;
        // Several earlier cases were refused with messages of their own, and the reason searched
        // for below must come from this file.
        messages.clear();
        const std::string path = dir.write("r.cof", r.text);
        EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(path), j.job.get(), nullptr, false)) << r.what;
        EXPECT_NE(messages.dump().find(path + ": " + r.reason), std::string::npos) << r.what << "\n" << messages.dump();
    }
}

}  // namespace
