// Chain description files: the reader over a table of files, JCF and KCF
// numbering, the writer's round trip and golden text, user parts files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_memory_probe.h"
#include "pgm_progio_fixtures.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_bitfield_export.h"

namespace {

using PGM_TEST::read_file;

// An independent model of what loading files and setting up children does
// to an element: a programming file holds the name of its device, and the
// flash devices and children set up are remembered per element.
class MODEL_OPS : public PGMIO_CDF_ELEMENT_OPS {
public:
    // What the model knows of one element. The reader's calls fill it, describe_flash hands the
    // flash part to the writer, and the tests compare it directly.
    struct STATE {
        std::vector<std::string> sec;
        std::vector<PGMIO_CDF_FLASH_INFO::CHILD> children;
        // One text for each recorded call, in the order of the calls, so a test can check the
        // sequence as well as the result.
        std::vector<std::string> calls;
        FIO_PATH ekp;
    };
    // Keyed by address and not cleaned when an element is deleted. A new element may get an old
    // address, so whoever makes one has to reset its entry first.
    std::map<const PGM_CHAIN_ELEMENT*, STATE> state;

    // Puts the model in place of the current element operations and remembers those; the
    // destructor puts them back. Two models must therefore be destroyed in the reverse order of
    // their creation.
    MODEL_OPS() { m_previous = pgmio_cdf_set_element_ops(this); }
    ~MODEL_OPS() override { pgmio_cdf_set_element_ops(m_previous); }

    bool create_chain_element(PGM_CHAIN_ELEMENT* e, bool, const FIO_PATH* search, bool, PGMIO_CONFIG_SCHEME, bool, bool,
                              bool) override
    {
        // Drops what an earlier element at the same address may have left behind.
        state[e] = STATE();
        std::string text = read_file(e->get_path().fullpath());
        // The path is tried as written first; when that gives no text, the bare file name is tried
        // in the search folder.
        if (text.empty() && search != nullptr) text = read_file(search->full_directory() + e->get_path().filename());
        // The whole text of the file is taken as the device name, so a file holding "UNL36" loads
        // as that device. A name the index does not know fails the load.
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(text);
        if (d == nullptr) return false;
        e->set_device(d);
        if (with_images) {
            auto* image = new PGMIO_BITFIELD("test", IMAGE_BITS);
            if (e->get_path().extension() == "ekp") {
                auto* icb = new uint8_t[128];
                // Byte i holds i, so a test that finds 40 in the image knows which ICB byte landed
                // there.
                for (int i = 0; i < 128; ++i) icb[i] = static_cast<uint8_t>(i);
                image->set_kdv_ekp_icb_data(icb);
            }
            e->set_bitfield(image);
        }
        return true;
    }
    // Starts the element with an empty state and reads no file.
    bool create_pcf_tree(PGM_CHAIN_ELEMENT* e, bool) override
    {
        state[e] = STATE();
        return true;
    }
    bool set_ekp_path(PGM_CHAIN_ELEMENT* e, const FIO_PATH& p) override
    {
        // The base class does the work here, and the ekp field of the state stays empty.
        if (forward_ekp) return PGMIO_CDF_ELEMENT_OPS::set_ekp_path(e, p);
        state[e].ekp = p;
        return true;
    }
    // Hand EKP lines to the element itself.
    bool forward_ekp = false;
    // Loaded elements get an image of IMAGE_BITS bits; that of an EKP file
    // carries ICB data whose byte i is i.
    bool with_images = false;
    // 4096 bits are 512 bytes, which leaves room for the byte offsets 16 and 40 that the EKP test
    // looks at.
    static constexpr uint32_t IMAGE_BITS = 4096;
    bool setup_cfi_child_device(PGM_CHAIN_ELEMENT* e, const std::string& name, bool add_page) override
    {
        STATE& s = state[e];
        // A single flash device registers itself here. After setup_cfi_child_devices the list is
        // already filled and has to stay as it is.
        if (s.sec.empty()) s.sec.push_back(upper(name));
        s.calls.push_back("cfi " + name + (add_page ? " page" : ""));
        return true;
    }
    bool setup_cfi_child_device(PGM_CHAIN_ELEMENT* e, const std::string& name, const FIO_PATH& file, int flash) override
    {
        STATE& s = state[e];
        if (s.sec.empty()) s.sec.push_back(upper(name));
        // The child starts with mask 0. Its real mask arrives later through
        // set_child_operation_mask, which needs the child to exist.
        s.children.push_back({0, upper(name), file});
        s.calls.push_back("cfi " + name + " " + file.filename() + " " + std::to_string(flash));
        return true;
    }
    bool setup_cfi_child_devices(PGM_CHAIN_ELEMENT* e, const std::vector<std::string>& names) override
    {
        STATE& s = state[e];
        // The names replace the whole list; children are added by separate calls.
        s.sec.clear();
        for (const std::string& n : names) s.sec.push_back(upper(n));
        s.calls.push_back("cfis " + std::to_string(names.size()));
        return true;
    }
    // Accepted without leaving a trace in the state or the call list.
    bool set_flash_index(PGM_CHAIN_ELEMENT*, unsigned) override { return true; }
    bool setup_child_device(PGM_CHAIN_ELEMENT* e, const std::string& name) override
    {
        STATE& s = state[e];
        // A serial flash replaces the list with its own name, while the CFI call above adds a name
        // just when the list is empty.
        s.sec = {upper(name)};
        // The file is left empty until load_child_data fills it in.
        s.children.push_back({0, upper(name), FIO_PATH()});
        s.calls.push_back("serial " + name);
        return true;
    }
    bool load_child_data(PGM_CHAIN_ELEMENT* e, const FIO_PATH& file, bool sfl) override
    {
        STATE& s = state[e];
        // The file goes to the child added last, so loading has to follow the set-up of its child.
        // Without a child the call is recorded and nothing else changes.
        if (!s.children.empty()) s.children.back().file = file;
        s.calls.push_back(std::string(sfl ? "sfl data " : "pfl data ") + file.filename());
        return true;
    }
    bool set_child_operation_mask(PGM_CHAIN_ELEMENT* e, uint32_t mask, unsigned child) override
    {
        STATE& s = state[e];
        // A mask for a child that is not there changes no child, but the call is still recorded
        // below.
        if (child < s.children.size()) s.children[child].operation_mask = mask;
        s.calls.push_back("mask " + std::to_string(child) + "=" + std::to_string(mask));
        return true;
    }
    bool setup_fuse_helper_image(PGM_CHAIN_ELEMENT* e) override
    {
        state[e].calls.push_back("fuse helper");
        return true;
    }
    bool describe_flash(PGM_CHAIN_ELEMENT* e, PGMIO_CDF_FLASH_INFO& info) override
    {
        info = PGMIO_CDF_FLASH_INFO();
        // Looked up with find, because operator[] would add an empty state for an element the
        // model has never seen. Such an element is reported as having no flash.
        auto it = state.find(e);
        if (it == state.end()) return true;
        info.sec_devices = it->second.sec;
        info.children = it->second.children;
        return true;
    }

    static std::string upper(std::string s)
    {
        // std::toupper is undefined for negative values other than EOF, hence the cast of a
        // possibly signed char.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

private:
    // Put back by the destructor and not owned.
    PGMIO_CDF_ELEMENT_OPS* m_previous;
};

// Owns the elements that the reader or a test puts into the list. It must not be copied, since
// both copies would delete the same elements.
struct CHAIN {
    std::vector<PGM_CHAIN_ELEMENT*> elements;
    ~CHAIN() { clear(); }
    void clear()
    {
        for (PGM_CHAIN_ELEMENT* e : elements) delete e;
        // Emptied after the deletes so that a second clear, such as the one from the destructor,
        // finds nothing to delete.
        elements.clear();
    }
};

class CdfTest : public PGM_TEST::ServerAndIndexTest {
protected:
    bool read(const std::string& name, const std::string& text, CHAIN& chain)
    {
        // Put back to the same start before the read, so a mode left by an earlier case cannot
        // make a later one pass.
        m_mode = PGM_PROGRAMMING_MODE_PS;
        // The extension of the name chooses the format, so tests pick CDF, JCF or KCF through it.
        // The null argument means that no callback is there to settle a device conflict.
        return PGMIO_CDF::read(FIO_PATH(m_dir.write(name, text)), m_mode, chain.elements, nullptr, false);
    }
    std::vector<std::string> names(const CHAIN& chain)
    {
        std::vector<std::string> out;
        // An element without a device shows as "?", so the comparison fails with a readable list
        // instead of following a null pointer.
        for (const PGM_CHAIN_ELEMENT* e : chain.elements)
            out.push_back(e->get_device() ? e->get_device()->get_name() : "?");
        return out;
    }

    // A member, so the model is installed before the test body runs and removed after it.
    MODEL_OPS m_ops;
    PGM_PROGRAMMING_MODE m_mode = PGM_PROGRAMMING_MODE_PS;
};

const char* const HEAD = "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n";
const char* const TAIL = "ChainEnd;\n";

// --- The reader over a table of files -------------------------------------------

struct READ_CASE {
    // Shown by SCOPED_TRACE when the case fails.
    const char* what;
    std::string text;
    bool ok;
    std::vector<std::string> devices;  // on success
    // Compared with the mode as a number: the cases expect 2 without a vendor section, 1 for
    // In-Socket and 3 for asc.
    int mode;                          // on success
    unsigned error_id;                 // on failure (0: none expected)
    int syntax_line;                   // EPGMIO_SYNTAX_ERROR line, 0 when not checked
};

std::vector<READ_CASE> read_cases()
{
    const std::string h = HEAD;
    // A complete line that names no file, so it can be put into any case as the good part.
    const std::string ign = "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0));\n";
    return {
        {"bare keywords on separate lines, no punctuation",
         "jedecchain\nfilerevision\njesd32a\ndefaultmfr\ndd\np\nactioncode\nign\ndevice\npartname\nunl36\nchainend\n",
         true,
         {"UNL36"},
         2,
         0,
         0},
        {"comments anywhere act as blanks",
         "/* head */JedecChain;/**/FileRevision(JESD32A); DefaultMfr(DD);\n"
         "P ActionCode(Ign) Device/* in the line\n spanning lines */PartName(UNL36);\nChainEnd;\n",
         true,
         {"UNL36"},
         2,
         0,
         0},
        {"a slash not followed by a star separates",
         h + "P/ActionCode/Ign/Device/PartName/ORB140;\n" + TAIL,
         true,
         {"ORB140"},
         2,
         0,
         0},
        {"quoted device name and mfrcode item",
         h + "P ActionCode(Ign) Device MfrCode(DD) PartName(\"unl36\");\n" + TAIL,
         true,
         {"UNL36"},
         2,
         0,
         0},
        {"a byte-order mark before the header",
         "\xEF\xBB\xBF" + h + ign + TAIL,
         true,
         {"UNL36"},
         2,
         0,
         0},
        {"vendor section sets the mode",
         h + ign + TAIL + "PembryBegin;\n\tChainType(In-Socket);\nPembryEnd;\n",
         true,
         {"UNL36"},
         1,
         0,
         0},
        {"asc with one serial configuration device",
         h + "P ActionCode(Ign) Device PartName(KRDQ64);\n" + TAIL + "PembryBegin; ChainType(asc); PembryEnd;\n",
         true,
         {"KRDQ64"},
         3,
         0,
         0},
        {"two elements keep file order",
         h + ign + "P ActionCode(Ign) Device PartName(TMB52);\n" + TAIL,
         true,
         {"UNL36", "TMB52"},
         2,
         0,
         0},
        {"wrong revision", "JedecChain;\nFileRevision(JESD32B);\n", false, {}, 0, 210008, 2},
        {"unquoted file name with a dot",
         h + "\nP ActionCode(Cfg)\n\tDevice PartName(UNL36) File(a.sof);\n" + TAIL,
         false,
         {},
         0,
         210008,
         6},
        {"mfrspec must start with opmask",
         h + "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(IPSPath(\"x\") OpMask(0));\n" + TAIL,
         false,
         {},
         0,
         210008,
         0},
        {"items out of order end the line",
         h +
             "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) "
             "SFLPath(\"x\") IPSPath(\"y\"));\n" +
             TAIL,
         false,
         {},
         0,
         210008,
         0},
        {"cfg needs a file", h + "P ActionCode(Cfg) Device PartName(UNL36);\n" + TAIL, false, {}, 0, 210008, 0},
        {"unknown action code", h + "P ActionCode(Zap) Device PartName(UNL36);\n" + TAIL, false, {}, 0, 210008, 0},
        {"another maker's code",
         "JedecChain; FileRevision(JESD32A); DefaultMfr(6E);\n" + ign + TAIL,
         false,
         {},
         0,
         210008,
         0},
        {"no manufacturer code at all", "JedecChain; FileRevision(JESD32A);\n" + ign + TAIL, false, {}, 0, 210008, 0},
        {"empty device name", h + "P ActionCode(Ign) Device PartName(\"\");\n" + TAIL, false, {}, 0, 210008, 0},
        {"an operation mask that is not a number",
         h + "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(1x));\n" + TAIL,
         false,
         {},
         0,
         210008,
         0},
        {"seventeen child masks",
         h +
             "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) Child_OpMask(17 1 1 1 1 1 1 1 1 1 1 1 1 1 "
             "1 1 1 1));\n" +
             TAIL,
         false,
         {},
         0,
         210008,
         0},
        {"fuse file for a device without a secure device manager",
         h + "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) FusePath(\"f.fuse\"));\n" + TAIL,
         false,
         {},
         0,
         210008,
         0},
        {"missing chainend", h + ign, false, {}, 0, 210008, 0},
        {"unknown chain type", h + ign + TAIL + "PembryBegin; ChainType(Wired); PembryEnd;", false, {}, 0, 210008, 0},
        {"jtag with a serial configuration device",
         h + "P ActionCode(Ign) Device PartName(KRDQ64);\n" + TAIL + "PembryBegin; ChainType(JTAG); PembryEnd;",
         false,
         {},
         0,
         210008,
         0},
        {"asc with two elements",
         h + "P ActionCode(Ign) Device PartName(KRDQ64);\n" + ign + TAIL + "PembryBegin; ChainType(asc); PembryEnd;",
         false,
         {},
         0,
         210008,
         0},
        {"asc without a serial configuration device",
         h + ign + TAIL + "PembryBegin; ChainType(asc); PembryEnd;",
         false,
         {},
         0,
         210008,
         0},
        {"vendor section without its end", h + ign + TAIL + "PembryBegin; ChainType(JTAG);", false, {}, 0, 210008, 0},
        {"unknown device without a file",
         h + "P ActionCode(Ign) Device PartName(NOSUCH9);\n" + TAIL,
         false,
         {},
         0,
         210009,
         0},
        {"one flash device of an unknown name",
         h + "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) SEC_Device(CFI_NOPE) Child_OpMask(1 8));\n" +
             TAIL,
         false,
         {},
         0,
         210009,
         0},
        {"secondary device for a serial configuration device",
         h + "P ActionCode(Ign) Device PartName(KRDQ64) MfrSpec(OpMask(0) SEC_Device(CFI_8MB));\n" + TAIL,
         false,
         {},
         0,
         210115,
         0},
        {"a failure after a good line leaves nothing",
         h + ign + "P ActionCode(Ign) Device PartName(NOSUCH9);\n" + TAIL,
         false,
         {},
         0,
         210009,
         0},
    };
}

TEST_F(CdfTest, ReaderTable)
{
    m_dir.write("a", "UNL36");  // so that "File(a.sof)" loads "a" and stops at "sof"
    for (const READ_CASE& c : read_cases()) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, or an error id from an earlier one would satisfy has_id.
        m_messages.clear();
        CHAIN chain;
        const bool ok = read("case.cdf", c.text, chain);
        EXPECT_EQ(c.ok, ok) << m_messages.dump();
        if (c.ok) {
            EXPECT_EQ(c.devices, names(chain));
            EXPECT_EQ(c.mode, static_cast<int>(m_mode));
            // A read that succeeds must not have reported an error on the way either.
            EXPECT_EQ(0u, m_messages.count(MSG_KIND::ERROR)) << m_messages.dump();
        } else {
            // A refused file leaves no elements, even when good lines came before the bad one.
            EXPECT_TRUE(chain.elements.empty());
            if (c.error_id != 0) {
                EXPECT_TRUE(m_messages.has_id(c.error_id)) << m_messages.dump();
            }
            if (c.syntax_line != 0) {
                const std::string expected = "Line " + std::to_string(c.syntax_line) + " of Chain Description File";
                // Asserted because back() on an empty list is undefined.
                ASSERT_FALSE(m_messages.messages().empty());
                // Searching backwards from position 0 can match just at the start, so 0 means that
                // the message begins with the expected text.
                EXPECT_EQ(0u, m_messages.messages().back().text.rfind(expected, 0)) << m_messages.dump();
            }
        }
    }
}

TEST_F(CdfTest, ReaderItemsReachTheElement)
{
    // Two files share a name but hold different devices, so the device of an element tells which
    // of them was loaded.
    m_dir.write("d/design.sof", "TMB52");
    m_dir.write("design.sof", "UNL36");
    // Child_OpMask(1 3) is a count of one followed by the mask 3. The BKY items are expected back
    // through the fuse getters below.
    const std::string text = std::string(HEAD) + "P ActionCode(Cfg) Device PartName(TMB52) Path(\"" + m_dir.path() +
                             "/d/\") File(\"design.sof\") MfrSpec(OpMask(7) SEC_Device(CFI_64MB) Child_OpMask(1 3) "
                             "IPSPath(\"p.ips\") EKPPath(\"k.ekp\") PFLPath(\"" +
                             m_dir.file("d/design.sof") +
                             "\") PRPOFPath(\"pr.pof\") PRPOFOpMask(5) BKYPath(\"f.fuse\") BKYOpMask(2));\n"
                             "P ActionCode(Vfy) Device PartName(UNL36) File(\"design.sof\");\n" +
                             TAIL;
    CHAIN chain;
    // Asserted, as the lines below index into the chain.
    ASSERT_TRUE(read("items.cdf", text, chain)) << m_messages.dump();
    ASSERT_EQ(2u, chain.elements.size());
    const PGM_CHAIN_ELEMENT* e = chain.elements[0];
    EXPECT_EQ(7u, e->get_operation_mask());
    EXPECT_EQ(m_dir.file("d/design.sof"), e->get_path().fullpath());
    // Both sides go through FIO_PATH, so a relative name is completed in the same way on each.
    EXPECT_EQ(FIO_PATH("p.ips").fullpath(), e->get_ips_path().fullpath());
    EXPECT_EQ(FIO_PATH("pr.pof").fullpath(), e->get_prpof().fullpath());
    EXPECT_EQ(5u, e->get_prpof_operation_mask());
    EXPECT_EQ(FIO_PATH("f.fuse").fullpath(), e->get_fuse_path(0).fullpath());
    EXPECT_EQ(2u, e->get_fuse_operation_mask());
    const MODEL_OPS::STATE& s = m_ops.state[e];
    EXPECT_EQ(FIO_PATH("k.ekp").fullpath(), s.ekp.fullpath());
    // The child is made with its loader file before its mask is set. The flash name is in lower
    // case because the reader folds unquoted tokens.
    EXPECT_EQ((std::vector<std::string>{"cfi cfi_64mb design.sof 0", "mask 0=3"}), s.calls);
    // The second line has no "Path": its file is found beside the chain file
    // and keeps the name as written (relative paths are taken from the
    // working folder); it is the second found device.
    EXPECT_EQ(FIO_PATH("design.sof").fullpath(), chain.elements[1]->get_path().fullpath());
    // The Vfy line has no operation mask of its own, and the action alone gives 2.
    EXPECT_EQ(2u, chain.elements[1]->get_operation_mask());
    // Positions count from 0.
    EXPECT_EQ(1, chain.elements[1]->get_position());
}

TEST_F(CdfTest, EkpLineAttachesThroughTheElement)
{
    // The element's own set_ekp_path takes the line: an EKP file of the same
    // flash-based device puts its ICB words into the image; one of another
    // die is refused and fails the read.
    m_ops.forward_ekp = true;
    // The ICB words need an image to go into, and the model makes none by default.
    m_ops.with_images = true;
    // The programming file and the first key file name the same device; the second key file names
    // another one.
    m_dir.write("design.pof", "KLDA06");
    m_dir.write("same.ekp", "KLDA06");
    m_dir.write("other.ekp", "KLDF12");
    // Ends inside the quoted EKP path, so each of the two reads adds its own file name and closes
    // the line.
    const std::string line = "P ActionCode(Cfg) Device PartName(KLDA06) Path(\"" + m_dir.path() +
                             "/\") File(\"design.pof\") MfrSpec(OpMask(1) EKPPath(\"" + m_dir.path() + "/";
    CHAIN chain;
    ASSERT_TRUE(read("ekp.cdf", std::string(HEAD) + line + "same.ekp\"));\n" + TAIL, chain)) << m_messages.dump();
    ASSERT_EQ(1u, chain.elements.size());
    const PGM_CHAIN_ELEMENT* e = chain.elements[0];
    EXPECT_EQ(m_dir.file("same.ekp"), e->get_ekp_path().fullpath());
    // Points at the bytes of the image, where word n starts at byte 4 * n.
    const uint8_t* data = e->get_bitfield()->get_base_address();
    EXPECT_EQ(40, data[40]);  // word 10 holds ICB bytes 40..43
    // ICB byte 16 is 16, so a zero here shows that this word was left out and not copied along
    // with the rest.
    EXPECT_EQ(0, data[16]);   // word 4 is not one of the five words

    // A separate chain, since the first one still owns the element read above.
    CHAIN refused;
    EXPECT_FALSE(read("other.cdf", std::string(HEAD) + line + "other.ekp\"));\n" + TAIL, refused));
    EXPECT_TRUE(refused.elements.empty());
}

TEST_F(CdfTest, ReaderFlashDevicesAndFuseHelper)
{
    // The first line gives three flash devices and three loader files, where the last two files
    // are empty strings. The second line has a serial flash and no loader file.
    const std::string text = std::string(HEAD) +
                             "P ActionCode(Ign) Device PartName(SKL94) MfrSpec(OpMask(0) SEC_Device(QSPI_X "
                             "CFI_8MB CFI_16MB) PFLPath(\"gone.pof\" \"\" \"\") FusePath(\"f.fuse\"));\n"
                             "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) SEC_Device(KRDQ64));\n" +
                             TAIL;
    CHAIN chain;
    // The missing loader file is reported, yet it does not fail the read.
    ASSERT_TRUE(read("flash.cdf", text, chain)) << m_messages.dump();
    ASSERT_EQ(2u, chain.elements.size());
    // The three names are set in one call; then the two devices with an empty loader path get a
    // child without a file. QSPI_X, whose loader file is missing, gets no call of its own.
    EXPECT_EQ((std::vector<std::string>{"cfis 3", "cfi cfi_8mb", "cfi cfi_16mb", "fuse helper"}),
              m_ops.state[chain.elements[0]].calls);
    EXPECT_TRUE(m_messages.has_id(210007)) << m_messages.dump();  // the missing loader file is reported
    // A serial flash goes through setup_child_device and not through the CFI calls.
    EXPECT_EQ((std::vector<std::string>{"serial krdq64"}), m_ops.state[chain.elements[1]].calls);
}

TEST_F(CdfTest, FilesThatCannotBeReadAndUnknownExtensions)
{
    // Each of the three formats reports a file it cannot open in the same way.
    for (const char* name : {"none.cdf", "none.jcf", "none.kcf"}) {
        SCOPED_TRACE(name);
        m_messages.clear();
        CHAIN chain;
        PGM_PROGRAMMING_MODE mode;
        EXPECT_FALSE(PGMIO_CDF::read(FIO_PATH(m_dir.file(name)), mode, chain.elements, nullptr, false));
        EXPECT_TRUE(m_messages.has_id(210006));
    }
    CHAIN chain;
    // The text is a valid header, so the extension alone is the reason for the refusal.
    EXPECT_FALSE(read("chain.txt", HEAD, chain));
    EXPECT_TRUE(m_messages.has_id(210087));
    // Cleared so that a failure of the next read shows just its own messages.
    m_messages.clear();
    // The case of the extension does not matter, and a file with no device lines is a valid, empty
    // chain.
    EXPECT_TRUE(read("upper.CDF", std::string(HEAD) + TAIL, chain)) << m_messages.dump();
}

// Has no MODEL_OPS, so the reader and the writer work through the default element operations.
class CdfDefaultOpsTest : public PGM_TEST::ServerAndIndexTest {};

TEST_F(CdfDefaultOpsTest, ChildFlashDevicesReachTheElement)
{
    // Loading files and child flash devices go through the element's own
    // members.
    PGM_TEST::MessageCapture& messages = m_messages;
    PGM_TEST::TempDir& dir = m_dir;
    CHAIN chain;
    PGM_PROGRAMMING_MODE mode;
    const std::string path = dir.write(
        "c.cdf", std::string(HEAD) +
                     "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) SEC_Device(CFI_64MB));\n" + TAIL);
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(path), mode, chain.elements, nullptr, false)) << messages.dump();
    // Asserted together with the next check, since the name is read through element 0 and its
    // flash pointer.
    ASSERT_EQ(chain.elements.size(), 1u);
    ASSERT_NE(chain.elements[0]->get_sec_device(0), nullptr);
    EXPECT_EQ(chain.elements[0]->get_sec_device(0)->get_name(), "CFI_64MB");
    EXPECT_EQ(0u, messages.count(MSG_KIND::ERROR)) << messages.dump();
}

TEST_F(CdfDefaultOpsTest, FlashChildReadAndWrittenBackThroughTheElement)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    // Written in the layout the writer uses, with its tabs and line breaks, so the same string
    // serves as input and as the piece to find in the output.
    const std::string line =
        "\tP ActionCode(Ign)\n\t\tDevice PartName(UNL36) MfrSpec(OpMask(0) SEC_Device(CFI_8MB) "
        "Child_OpMask(1 3));\n";
    const std::string path = m_dir.write("flash.cdf", std::string(HEAD) + line + TAIL);
    CHAIN chain;
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_PS;
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(path), mode, chain.elements, nullptr, false)) << m_messages.dump();
    ASSERT_EQ(chain.elements.size(), 1u);
    const PGM_CHAIN_ELEMENT& e = *chain.elements[0];
    ASSERT_NE(e.get_sec_device(0), nullptr);
    EXPECT_EQ(e.get_sec_device(0)->get_name(), "CFI_8MB");
    // The count in Child_OpMask(1 3) is 1 and its mask 3, so there is one child and it has mask 3.
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 1u);
    EXPECT_EQ(e.get_child_operation_mask(0), 3u);
    // The display name has its own spelling and differs from the device name in the case of its
    // last letter.
    EXPECT_EQ(e.get_child_user_display_name(0), "CFI_8Mb");

    // Written back, the text holds the same flash device and child mask, and
    // reads back to the same text.
    const FIO_PATH out(m_dir.file("out.cdf"));
    ASSERT_TRUE(PGMIO_CDF::write(out, mode, chain.elements)) << m_messages.dump();
    const std::string text = read_file(out.fullpath());
    EXPECT_NE(text.find(line), std::string::npos) << text;
    CHAIN back;
    ASSERT_TRUE(PGMIO_CDF::read(out, mode, back.elements, nullptr, false)) << m_messages.dump();
    const FIO_PATH again(m_dir.file("again.cdf"));
    ASSERT_TRUE(PGMIO_CDF::write(again, mode, back.elements));
    // A second write of what was read back gives the same text, so a round trip loses and adds
    // nothing.
    EXPECT_EQ(read_file(again.fullpath()), text);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(CdfDefaultOpsTest, SeveralFlashDevicesGetTheirSlots)
{
    // Child_OpMask(2 1 2) is a count of two and then one mask for each flash: 1 for CFI_8MB and 2
    // for CFI_16MB.
    const std::string path = m_dir.write(
        "multi.cdf", std::string(HEAD) +
                         "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0) SEC_Device(CFI_8MB CFI_16MB) "
                         "Child_OpMask(2 1 2));\n" +
                         TAIL);
    CHAIN chain;
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_PS;
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(path), mode, chain.elements, nullptr, false)) << m_messages.dump();
    ASSERT_EQ(chain.elements.size(), 1u);
    const PGM_CHAIN_ELEMENT& e = *chain.elements[0];
    EXPECT_TRUE(e.is_multiple_flash());
    EXPECT_EQ(e.get_number_of_flash_device(), 2u);
    EXPECT_EQ(e.get_child_slot(0)->get_operation_mask(), 1u);
    // The second flash starts at slot 16, not at slot 1, so a child index in the file is not a
    // slot number.
    EXPECT_EQ(e.get_child_slot(16)->get_operation_mask(), 2u);
    // Written and read back, the flash devices and slots are the same.
    const FIO_PATH out(m_dir.file("m.cdf"));
    ASSERT_TRUE(PGMIO_CDF::write(out, mode, chain.elements)) << m_messages.dump();
    const std::string text = read_file(out.fullpath());
    // In the text the masks stand next to each other again, without the gap between slots 0 and
    // 16.
    EXPECT_NE(text.find("SEC_Device(CFI_8MB CFI_16MB) Child_OpMask(2 1 2)"), std::string::npos) << text;
    CHAIN back;
    ASSERT_TRUE(PGMIO_CDF::read(out, mode, back.elements, nullptr, false)) << m_messages.dump();
    ASSERT_EQ(back.elements.size(), 1u);
    EXPECT_EQ(back.elements[0]->get_number_of_flash_device(), 2u);
    EXPECT_EQ(back.elements[0]->get_child_slot(0)->get_operation_mask(), 1u);
    EXPECT_EQ(back.elements[0]->get_child_slot(16)->get_operation_mask(), 2u);
}

// A serial flash loader file or a key programming file that the line cannot
// take fails the read with a message that names the cause, never silently.
TEST_F(CdfDefaultOpsTest, FlashLoaderAndKeyFilesThatDoNotFitAreNamed)
{
    // A file that exists but fits no device, so a failure with it comes from its content and not
    // from a missing file.
    const std::string data = m_dir.write("data.pof", "not a programming file");
    struct CASE {
        const char* what;
        const char* device;
        std::string items;
        unsigned id;
        // Matched in the same message as the id; an unquoted name appears there in lower case.
        std::string text;  // a piece of the message
    };
    // The ids tell the causes apart: 210008 for the syntax, 210007 for a missing file, 210009 for
    // an unknown flash and 210089 for a file the device does not take.
    const CASE cases[] = {
        {"a serial flash loader file without its flash", "ORB140", "SFLPath(\"" + data + "\")", 210008, "syntax error"},
        {"a serial flash loader file that is not there", "ORB140",
         "SEC_Device(KRDQ64) SFLPath(\"" + m_dir.file("gone.pof") + "\")", 210007, "Chain Description File"},
        {"an unknown serial flash", "ORB140", "SEC_Device(NOSUCH) SFLPath(\"" + data + "\")", 210009, "nosuch"},
        {"a device without a serial flash loader", "TEV3A36", "SEC_Device(KRDQ64) SFLPath(\"" + data + "\")", 210089,
         "data.pof"},
        {"a key programming file that is not there", "ORB140", "EKPPath(\"" + m_dir.file("gone.ekp") + "\")", 210007,
         "gone.ekp"},
        {"a key programming file the device does not take", "ORB140", "EKPPath(\"" + data + "\")", 210089, "data.pof"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        // Each case writes over the same chain file; only the device and the items after OpMask
        // change.
        const std::string path = m_dir.write("sfl.cdf", std::string(HEAD) + "P ActionCode(Ign) Device PartName(" +
                                                            c.device + ") MfrSpec(OpMask(0) " + c.items + ");\n" +
                                                            TAIL);
        CHAIN chain;
        PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_PS;
        EXPECT_FALSE(PGMIO_CDF::read(FIO_PATH(path), mode, chain.elements, nullptr, false));
        EXPECT_TRUE(chain.elements.empty());
        // Id and text have to meet in one message. Two messages that each hold half of the answer
        // do not count.
        bool named = false;
        for (const PGM_TEST::CapturedMessage& m : m_messages.messages())
            named = named || (m.id == c.id && m.text.find(c.text) != std::string::npos);
        EXPECT_TRUE(named) << m_messages.dump();
    }
}

// --- Tokenizer ------------------------------------------------------------------

TEST_F(CdfTest, TokenizerCountsLinesAcrossBlocksAndComments)
{
    // A file larger than one block, with a comment across the block border.
    std::string text(PGMIO_CDF_IFILE::BUFFER_SIZE - 3, '\n');
    // The newlines fill all but three bytes of the first block, so the slash, the star and the
    // blank end it and the x begins the next one.
    text += "/* x\n*/ \"Quoted\nText\" tail";
    PGMIO_CDF_IFILE in(FIO_PATH(m_dir.write("big.cdf", text)), PGMIO_CDF_KIND_CDF);
    ASSERT_TRUE(in.m_file_opened);
    std::string tok;
    in.read_token(tok);
    // A quoted token keeps its case and its line break, unlike a bare one.
    EXPECT_EQ("Quoted\nText", tok);
    EXPECT_TRUE(in.last_quoted());
    in.read_token(tok);
    EXPECT_EQ("tail", tok);
    // The comment and the quoted text each add one line break to the BUFFER_SIZE - 3 at the start,
    // hence the 2.
    EXPECT_EQ(static_cast<int>(PGMIO_CDF_IFILE::BUFFER_SIZE - 3) + 2, in.m_line_count);
    in.read_token(tok);
    // The end of the file shows as an empty token.
    EXPECT_TRUE(tok.empty());
    // Starts with a valid number, so the flag and not the value has to tell that nothing was read.
    int n = 5;
    in.read_number(n);
    EXPECT_TRUE(in.m_bad_number);
    // At the end of the file next_char gives the digit character '0', not a zero byte.
    EXPECT_EQ('0', in.next_char());
}

TEST_F(CdfTest, TokenizerPathCharactersOnlyInJcfAndKcf)
{
    const std::string path = m_dir.write("t.txt", "C:\\dir/a.sof 99999999999 12");
    std::string tok;
    PGMIO_CDF_IFILE jcf(FIO_PATH(path), PGMIO_CDF_KIND_JCF);
    // The comma operator runs read_token first and then yields tok. Colon, backslash, slash and
    // dot stay part of the token, and the letters are folded to lower case.
    EXPECT_EQ("c:\\dir/a.sof", (jcf.read_token(tok), tok));
    PGMIO_CDF_IFILE cdf(FIO_PATH(path), PGMIO_CDF_KIND_CDF);
    // In a CDF the colon ends the token, so the same text gives just "c".
    EXPECT_EQ("c", (cdf.read_token(tok), tok));
    int n = 0;
    jcf.read_number(n);
    EXPECT_TRUE(jcf.m_bad_number);  // does not fit an int
    // The number that was too large has been consumed, and a good read clears the flag again.
    jcf.read_number(n);
    EXPECT_FALSE(jcf.m_bad_number);
    EXPECT_EQ(12, n);
}

// --- JCF and KCF ---------------------------------------------------------------

TEST_F(CdfTest, KcfNumberingAndSyntax)
{
    m_dir.write("a.sof", "UNL36");
    m_dir.write("b.sof", "TMB52");
    m_dir.write("c.sof", "ORB140");
    const std::string a = m_dir.file("a.sof"), b = m_dir.file("b.sof"), c = m_dir.file("c.sof");
    CHAIN chain;
    // The entries stand in the order 2, 3, 1 and one keyword is in capitals. The elements are
    // expected by number, not by their place in the file.
    ASSERT_TRUE(
        read("k.kcf", "KCF002 KRON_CHAIN\ndevice_2 x " + b + "\ndevice_3 x " + c + "\nDEVICE_1 x " + a + "\n", chain))
        << m_messages.dump();
    EXPECT_EQ((std::vector<std::string>{"UNL36", "TMB52", "ORB140"}), names(chain));
    // A KCF sets mode 0 by itself, although the read started with another one.
    EXPECT_EQ(0, static_cast<int>(m_mode));
    EXPECT_EQ(1, chain.elements[1]->get_position());

    struct BAD {
        const char* what;
        std::string text;
        unsigned id;
    };
    // The numbers have to run from 1 without a gap, so 1, 2 and 4 give 210086; the remaining cases
    // are syntax errors with 210085.
    const BAD bad[] = {
        {"numbers 1, 2 and 4", "kcf002 kron_chain device_1 x " + a + " device_2 x " + b + " device_4 x " + c, 210086},
        {"short file token", "KCF002 KRON_CHAIN device_1 x a.sof", 210085},
        {"entry token without a number", "KCF002 KRON_CHAIN device_ x " + a, 210085},
        {"file token missing", "KCF002 KRON_CHAIN device_1 x device_2 x " + a, 210085},
        {"wrong header", "KCF001 KRON_CHAIN", 210085},
    };
    for (const BAD& c2 : bad) {
        SCOPED_TRACE(c2.what);
        m_messages.clear();
        CHAIN none;
        EXPECT_FALSE(read("bad.kcf", c2.text, none));
        // The first case names files that do load, so this also shows that nothing of a refused
        // chain is handed out.
        EXPECT_TRUE(none.elements.empty());
        EXPECT_TRUE(m_messages.has_id(c2.id)) << m_messages.dump();
    }
}

TEST_F(CdfTest, JcfUserDevicesAndMismatch)
{
    m_dir.write("a.sof", "UNL36");
    CHAIN chain;
    // Entry 2 defines a device in the line itself, with the instruction register length 6 and the
    // IDCODE 1234abcd in hex; entry 1 has a bare name and entry 3 a name with its file.
    ASSERT_TRUE(read("j.jcf",
                     "JCF002 JTAG_CHAIN\ndevice_2 MyLogic 6 0 1234abcd\ndevice_1 TMB52\ndevice_3 UNL36 " +
                         m_dir.file("a.sof") + "\n",
                     chain))
        << m_messages.dump();
    EXPECT_EQ((std::vector<std::string>{"TMB52", "MYLOGIC", "UNL36"}), names(chain));
    // The definition stays in the device index after the read, and the rest of this test builds on
    // it.
    const DIZ_IVOICE* mine = DIZ_IVOICE_INDEX::lookup_device("MYLOGIC");
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(6u, mine->ir_length());
    EXPECT_EQ(0x1234abcdu, mine->jtag_info()->idcode(0).idcode());

    // The same device with another IDCODE and no callback.
    m_messages.clear();
    // Used for both reads below; the refused one leaves it empty, so the second starts from
    // nothing.
    CHAIN other;
    // The name is already defined with 1234abcd. With no callback to decide, the new IDCODE is a
    // conflict and the read fails.
    EXPECT_FALSE(read("j2.jcf", "JCF002 JTAG_CHAIN device_1 mylogic 6 0 0badc0de", other));
    EXPECT_TRUE(other.elements.empty());
    ASSERT_TRUE(m_messages.has_id(210088)) << m_messages.dump();
    EXPECT_NE(std::string::npos, m_messages.messages().back().text.find("JTAG ID 0x0BADC0DE"));

    // A callback that redefines the device.
    auto redefine = [](const std::string*, const std::string*, const std::string*) {
        // Lets the new definition replace the old one, so the length goes from 6 to 8 and the
        // IDCODE changes as well.
        return PGM_UPDATE_DEVICE_REDEFINE;
    };
    PGM_PROGRAMMING_MODE mode;
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(m_dir.write("j3.jcf", "JCF002 JTAG_CHAIN device_1 mylogic 8 0 0badc0de")),
                                mode, other.elements, redefine, false))
        << m_messages.dump();
    // Looked up anew, since the pointer from before the redefinition must not be relied on.
    mine = DIZ_IVOICE_INDEX::lookup_device("MYLOGIC");
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(8u, mine->ir_length());
    EXPECT_EQ(0x0badc0deu, mine->jtag_info()->idcode(0).idcode());

    // A definition the JTAG server cannot hold is a syntax error, and no
    // device is defined from it.
    for (const char* definition : {"6 0 zz", "0 0 1234abcd", "256 0 1234abcd", "999 0 1234abcd"}) {
        // The values are an IDCODE that is not hex and the register lengths 0, 256 and 999.
        SCOPED_TRACE(definition);
        m_messages.clear();
        CHAIN bad;
        EXPECT_FALSE(read("j4.jcf", std::string("JCF002 JTAG_CHAIN device_1 newpart ") + definition, bad));
        EXPECT_TRUE(m_messages.has_id(210085)) << m_messages.dump();
        // The check comes before the definition, so a refused line leaves no half-made device in
        // the index.
        EXPECT_EQ(nullptr, DIZ_IVOICE_INDEX::lookup_device("NEWPART"));
    }
}

// --- Writer ---------------------------------------------------------------------

// A generated element: device, mask, files and children, made through the
// model so that the writer sees them as the reader left them.
struct GEN {
    const char* device;
    uint32_t mask;
    // The file written for it holds the device name, which is what the model needs to load the
    // same device again.
    bool with_file;
    // The flash devices as describe_flash will report them; empty for an element without flash.
    std::vector<std::string> sec;
    std::vector<uint32_t> child_masks;  // one CFI child per mask
    // Null when the element has none, and its mask is then not used; fuse and its mask work alike.
    const char* prpof;
    uint32_t prpof_mask;
    const char* fuse;
    uint32_t fuse_mask;
};

TEST_F(CdfTest, WriteThenReadGivesTheSameChain)
{
    // Starts with the empty chain and adds one feature after another. The fuse file is on SKL94
    // because the reader refuses one for a device without a secure device manager.
    const std::vector<std::vector<GEN>> chains = {
        {},
        {{"UNL36", 0, false, {}, {}, nullptr, 0, nullptr, 0}},
        {{"UNL36", 0, true, {}, {}, nullptr, 0, nullptr, 0}},
        {{"TMB52", 3, true, {}, {}, "pr.pof", 5, nullptr, 0},
         {"ORB140", 2, true, {"CFI_64MB"}, {3}, nullptr, 0, nullptr, 0},
         {"SKL94", 1, true, {}, {}, nullptr, 0, "f.fuse", 9}},
        {{"TMB52", 8, true, {"CFI_8MB", "CFI_16MB"}, {1, 2}, nullptr, 0, nullptr, 0}},
    };
    // Part of the names of all files written here, so no round reads what another one left.
    int round = 0;
    // The asc mode is not among them, as the reader takes it just for a chain of one serial
    // configuration device.
    for (PGM_PROGRAMMING_MODE mode :
         {PGM_PROGRAMMING_MODE_JTAG, PGM_PROGRAMMING_MODE_PS, PGM_PROGRAMMING_MODE_IN_SOCKET}) {
        for (const auto& gen : chains) {
            SCOPED_TRACE(std::to_string(round));
            CHAIN source;
            for (const GEN& g : gen) {
                const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(g.device);
                ASSERT_NE(nullptr, d);
                auto* e = new PGM_CHAIN_ELEMENT(d);
                // Handed to the chain at once, so a failing ASSERT that leaves the test still
                // frees it.
                source.elements.push_back(e);
                e->set_operation_mask(g.mask);
                if (g.with_file)
                    e->set_path(FIO_PATH(
                        m_dir.write(std::string("f") + std::to_string(round) + "/" + g.device + ".sof", g.device)));
                if (g.prpof) {
                    e->set_prpof(FIO_PATH(m_dir.file(g.prpof)));
                    e->set_prpof_operation_mask(g.prpof_mask);
                }
                if (g.fuse) {
                    e->set_fuse_path(FIO_PATH(m_dir.file(g.fuse)), 0);
                    e->set_fuse_operation_mask(g.fuse_mask);
                }
                MODEL_OPS::STATE& s = m_ops.state[e];
                // An element of an earlier round may have had the same address, and its flash and
                // children would otherwise show up here.
                s = MODEL_OPS::STATE();
                s.sec = g.sec;
                for (size_t i = 0; i < g.child_masks.size(); ++i) {
                    // Child i belongs to flash i, and children beyond the list go to the last
                    // flash. With CFI_8MB and CFI_16MB, child 1 gets CFI_16MB. Without a list the
                    // name is CFI_8MB.
                    const std::string child = g.sec.empty() ? "CFI_8MB" : g.sec[std::min(i, g.sec.size() - 1)];
                    // The loader file has to exist, because the reader reports a missing one and
                    // sets up no child for it.
                    s.children.push_back(
                        {g.child_masks[i], child,
                         FIO_PATH(m_dir.write(
                             std::string("c") + std::to_string(round) + "_" + std::to_string(i) + ".pof", "x"))});
                }
                // The children live in the model alone, so the element has to be told that it has
                // some.
                if (!g.child_masks.empty()) e->set_has_pfl_child(true);
            }
            // The number is raised here, after the trace and the file names of this round have
            // used it.
            const FIO_PATH out(m_dir.file("round" + std::to_string(round++) + ".cdf"));
            ASSERT_TRUE(PGMIO_CDF::write(out, mode, source.elements)) << m_messages.dump();
            CHAIN back;
            PGM_PROGRAMMING_MODE read_mode;
            ASSERT_TRUE(PGMIO_CDF::read(out, read_mode, back.elements, nullptr, false))
                << m_messages.dump() << read_file(out.fullpath());
            EXPECT_EQ(mode, read_mode);
            // Asserted, as the loop below indexes both chains with the same i.
            ASSERT_EQ(source.elements.size(), back.elements.size());
            for (size_t i = 0; i < source.elements.size(); ++i) {
                const PGM_CHAIN_ELEMENT* a = source.elements[i];
                const PGM_CHAIN_ELEMENT* b = back.elements[i];
                // Compares pointers: both sides got the device from the index, so the same device
                // is the same object.
                EXPECT_EQ(a->get_device(), b->get_device());
                EXPECT_EQ(a->get_operation_mask(), b->get_operation_mask());
                EXPECT_EQ(a->get_path(), b->get_path());
                EXPECT_EQ(a->get_prpof(), b->get_prpof());
                EXPECT_EQ(a->get_prpof_operation_mask(), b->get_prpof_operation_mask());
                EXPECT_EQ(a->get_fuse_path(0), b->get_fuse_path(0));
                EXPECT_EQ(a->get_fuse_operation_mask(), b->get_fuse_operation_mask());
                const MODEL_OPS::STATE& sa = m_ops.state[a];
                // Taking the second reference cannot spoil the first, because std::map keeps
                // references valid when it inserts.
                const MODEL_OPS::STATE& sb = m_ops.state[b];
                EXPECT_EQ(sa.sec, sb.sec);
                ASSERT_EQ(sa.children.size(), sb.children.size());
                for (size_t k = 0; k < sa.children.size(); ++k) {
                    EXPECT_EQ(sa.children[k].operation_mask, sb.children[k].operation_mask);
                    // Mask and file have to agree child by child, so a swap of two children would
                    // show.
                    EXPECT_EQ(sa.children[k].file, sb.children[k].file);
                }
            }
        }
    }
}

TEST_F(CdfTest, WriterGoldenInRegressionMode)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    CHAIN chain;
    auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("TMB52"));
    chain.elements.push_back(e);
    e->set_operation_mask(3);
    // A fixed path that need not exist: the writer puts paths into the text without opening them.
    // A temporary folder would change the expected text from run to run.
    e->set_path(FIO_PATH("/designs/top.sof"));
    auto* f = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("UNL36"));
    chain.elements.push_back(f);
    // This element keeps operation mask 0 and is written as Ign. Its file then goes into FullPath
    // inside MfrSpec, while the Cfg line above has Path and File.
    f->set_path(FIO_PATH("/designs/b.pof"));
    // The writer takes a fuse file for this device, while the reader refuses one for it, so this
    // text is compared and not read back.
    f->set_fuse_path(FIO_PATH("/k/f.fuse"), 0);
    f->set_fuse_operation_mask(4);
    const FIO_PATH out(m_dir.file("golden.cdf"));
    ASSERT_TRUE(PGMIO_CDF::write(out, PGM_PROGRAMMING_MODE_JTAG, chain.elements));
    // Compared as a whole, so a change in blanks, tabs or the order of items fails as well.
    EXPECT_EQ(
        "JedecChain;\n"
        "\tFileRevision(JESD32A);\n"
        "\tDefaultMfr(DD);\n"
        "\n"
        "\tP ActionCode(Cfg)\n"
        "\t\tDevice PartName(TMB52) Path(\"/designs/\") File(\"top.sof\") MfrSpec(OpMask(3));\n"
        "\tP ActionCode(Ign)\n"
        "\t\tDevice PartName(UNL36) MfrSpec(OpMask(0) FullPath(\"/designs/b.pof\") FusePath(\"/k/f.fuse\") "
        "FuseOpMask(4));\n"
        "\n"
        "ChainEnd;\n"
        "\n"
        "PembryBegin;\n"
        "\tChainType(JTAG);\n"
        "PembryEnd;\n",
        read_file(out.fullpath()));
}

TEST_F(CdfTest, WriterRefusesBeforeTouchingTheFile)
{
    // The target already has content, so a writer that opened it before finishing its checks would
    // be noticed.
    const std::string target = m_dir.write("keep.cdf", "earlier");
    struct BAD {
        const char* what;
        const char* path;
        uint32_t mask;
        std::vector<std::string> sec;
        // That many equal children are added below, each with mask 1 and the same loader file.
        size_t n_children;
    };
    // These would not read back: a quote would end the quoted path early, "CFI 8MB" is two tokens,
    // and the reader refuses seventeen child masks. One child for two flash devices is refused as
    // well.
    const BAD bad[] = {
        {"a path holding a double quote", "/d/a\"b.sof", 1, {}, 0},
        {"seventeen children", "/d/a.sof", 1, {}, 17},
        {"fewer loader files than flash devices", "/d/a.sof", 1, {"CFI_8MB", "CFI_16MB"}, 1},
        {"a flash device name that is not one token", "/d/a.sof", 1, {"CFI 8MB"}, 0},
    };
    for (const BAD& b : bad) {
        SCOPED_TRACE(b.what);
        m_messages.clear();
        CHAIN chain;
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("TMB52"));
        chain.elements.push_back(e);
        e->set_path(FIO_PATH(b.path));
        e->set_operation_mask(b.mask);
        MODEL_OPS::STATE& s = m_ops.state[e];
        // Reset for the same reason as in the round trip: the address may have been used before.
        s = MODEL_OPS::STATE();
        s.sec = b.sec;
        for (size_t i = 0; i < b.n_children; ++i) s.children.push_back({1, "CFI_8MB", FIO_PATH("/d/c.pof")});
        e->set_has_pfl_child(b.n_children > 0);
        EXPECT_FALSE(PGMIO_CDF::write(FIO_PATH(target), PGM_PROGRAMMING_MODE_JTAG, chain.elements));
        EXPECT_TRUE(m_messages.has_id(210006));
        // The old content is still there, so the refusal came before the file was opened for
        // writing.
        EXPECT_EQ("earlier", read_file(target));
    }
    // A folder that does not exist: reported, nothing left behind.
    CHAIN empty;
    // The chain is empty and therefore valid, which leaves the folder as the cause of the failure.
    EXPECT_FALSE(
        PGMIO_CDF::write(FIO_PATH(m_dir.file("no/such/dir/x.cdf")), PGM_PROGRAMMING_MODE_JTAG, empty.elements));
    // A mode value the writer does not know is an error of the caller, so it raises an internal
    // error instead of a message to the user.
    PGM_TEST::expect_internal_error("Unsupported Chain type", "pgm/pgmio/pgmio_cdf", [&] {
        PGMIO_CDF::write(FIO_PATH(target), static_cast<PGM_PROGRAMMING_MODE>(7), empty.elements);
    });
}

TEST_F(CdfTest, JtagInfoString)
{
    m_dir.write("a.sof", "UNL36");
    const std::string cdf = m_dir.write("s.cdf", std::string(HEAD) +
                                                     "P ActionCode(Ign) Device PartName(TMB52);\n"
                                                     "P ActionCode(Cfg) Device PartName(UNL36) Path(\"" +
                                                     m_dir.path() + "/\") File(\"a.sof\");\n" + TAIL);
    char* s = PGMIO_CDF::get_cdf_jtag_info_str(FIO_PATH(cdf));
    ASSERT_NE(nullptr, s);
    // Each device gives its name, its file and a number, parted by commas and closed by a
    // semicolon. The first one has no file, so its middle part is empty.
    EXPECT_EQ("TMB52,,10;UNL36," + m_dir.file("a.sof") + ",10;", std::string(s));
    // Takes the address of the pointer, frees the string and sets the pointer to null. The two
    // calls further down show that a null string and a null address are accepted.
    PGMIO_CDF::free_cdf_jtag_info_str(&s);
    EXPECT_EQ(nullptr, s);
    PGMIO_CDF::free_cdf_jtag_info_str(&s);
    PGMIO_CDF::free_cdf_jtag_info_str(nullptr);
    // A file that cannot be read gives a null pointer and not an empty string.
    EXPECT_EQ(nullptr, PGMIO_CDF::get_cdf_jtag_info_str(FIO_PATH(m_dir.file("none.cdf"))));
}

// --- User parts files --------------------------------------------------------

TEST_F(CdfTest, UserPartsRoundTrip)
{
    // The first id has all bits in its mask; the second leaves out the top four, so a mask that
    // got lost on the way would show.
    const unsigned ids[] = {0x0123abcd, 0x0F00000F};
    const unsigned masks[] = {0xFFFFFFFF, 0x0FFFFFFF};
    ASSERT_TRUE(DIZ_IVOICE_INDEX::define_user_device("BoardLogic", 10, 2, ids, masks));
    // A device without any IDCODE has to survive the export too.
    ASSERT_TRUE(DIZ_IVOICE_INDEX::define_user_device("NOID", 4, 0, nullptr, nullptr));
    const FIO_PATH out(m_dir.file("parts.cdf"));
    ASSERT_TRUE(PGMIO_CDF::write_usr_parts(out)) << m_messages.dump();
    const std::string text = read_file(out.fullpath());
    // The name comes out in capitals, and ids and masks as eight lower-case hex digits with their
    // leading zeros: 0x0F00000F is written 0f00000f.
    EXPECT_NE(std::string::npos,
              text.find("\t\tDevice PartName(BOARDLOGIC) InstructionReg(10) MfrSpec(n_idcodes(2)JTAGId(0123abcd)"
                        "mask(ffffffff)JTAGId(0f00000f)mask(0fffffff));\n"))
        << text;

    // Forget the devices everywhere, then read them back.
    for (const char* name : {"BOARDLOGIC", "NOID"}) {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(nullptr, d);
        // The device without IDCODEs may have no JTAG data, so the pointer is tested before the
        // count is read.
        for (unsigned i = 0; d->jtag_info() != nullptr && i < d->jtag_info()->n_idcodes(); ++i) {
            const PGM_IDCODE id = d->jtag_info()->idcode(i);
            // The second value is the inverse of the mask: 0x0FFFFFFF is passed as 0xF0000000.
            const PJI_DEVICE def{id.idcode(), ~id.mask(), d->ir_length(), 0, d->get_name().c_str()};
            ASSERT_EQ(PJI_NO_ERROR, pji_undefine_device(&def));
        }
        // Comes last, because the definitions above use the name and the JTAG data of this device.
        DIZ_IVOICE_INDEX::remove_user_device(d);
    }
    ASSERT_TRUE(PGMIO_CDF::read_usr_parts(out)) << m_messages.dump();
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device("BOARDLOGIC");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(10u, d->ir_length());
    // Asserted before the two ids are read by index.
    ASSERT_EQ(2u, d->jtag_info()->n_idcodes());
    EXPECT_EQ(PGM_IDCODE(0x0123abcd, 0xFFFFFFFF), d->jtag_info()->idcode(0));
    EXPECT_EQ(PGM_IDCODE(0x0F00000F, 0x0FFFFFFF), d->jtag_info()->idcode(1));
    ASSERT_NE(nullptr, DIZ_IVOICE_INDEX::lookup_device("NOID"));
}

TEST_F(CdfTest, UserPartsFailureUndoesOnlyItsOwnParts)
{
    const unsigned id = 0x11111111, mask = 0xFFFFFFFF;
    // Defined before the file is read and repeated in it with the same values, so a clean-up that
    // removed all parts of the file would wrongly take it away.
    ASSERT_TRUE(DIZ_IVOICE_INDEX::define_user_device("EARLIER", 5, 1, &id, &mask));
    const std::string part_lines =
        "P ActionCode(Ign) Device PartName(EARLIER) InstructionReg(5) MfrSpec(n_idcodes(1)JTAGId(11111111)"
        "mask(ffffffff));\n"
        "P ActionCode(Ign) Device PartName(FRESH) InstructionReg(6) MfrSpec(n_idcodes(1)JTAGId(22222222)"
        "mask(ffffffff));\n";
    struct BAD {
        const char* what;
        std::string text;
    };
    // In each text the fault stands after the two good part lines, so FRESH has to be gone
    // although its own line was right.
    const BAD bad[] = {
        {"no vendor section", std::string(HEAD) + part_lines + TAIL},
        {"a cfg line", std::string(HEAD) + part_lines + "P ActionCode(Cfg) Device PartName(X);\n" + TAIL},
        {"an IDCODE count past the cap",
         std::string(HEAD) + part_lines + "P ActionCode(Ign) Device PartName(BIG) MfrSpec(n_idcodes(2000000000));\n"},
    };
    for (const BAD& b : bad) {
        SCOPED_TRACE(b.what);
        m_messages.clear();
        EXPECT_FALSE(PGMIO_CDF::read_usr_parts(FIO_PATH(m_dir.write("u.cdf", b.text))));
        EXPECT_TRUE(m_messages.has_id(210008)) << m_messages.dump();
        EXPECT_NE(nullptr, DIZ_IVOICE_INDEX::lookup_device("EARLIER"));
        // The refused file leaves no part of its own behind, while the part that was there before
        // it stays.
        EXPECT_EQ(nullptr, DIZ_IVOICE_INDEX::lookup_device("FRESH"));
    }
    // A file that cannot be opened is named with why.
    const std::pair<std::string, const char*> unopened[] = {{m_dir.file("none.cdf"), ": No such file or directory"},
                                                            {m_dir.path(), ": it is a folder, not a regular file"}};
    // A missing file and a folder are both refused, and the message gives the path followed by the
    // reason.
    for (const auto& [path, why] : unopened) {
        m_messages.clear();
        EXPECT_FALSE(PGMIO_CDF::read_usr_parts(FIO_PATH(path)));
        ASSERT_TRUE(m_messages.has_id(210006)) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find("Can't save or open file " + path + why), std::string::npos)
            << m_messages.dump();
    }
}

// A user device whose name would not read back as one token is not written:
// the export fails naming it, and the file is left as it was.
TEST_F(CdfTest, UserPartsExportRefusesANameThatWouldNotReadBack)
{
    // The index accepts this name, but in a parts file the bracket would end the token after "AB".
    ASSERT_TRUE(DIZ_IVOICE_INDEX::define_user_device("AB)C", 4, 0, nullptr, nullptr));
    const std::string out = m_dir.write("parts.cdf", "old");
    EXPECT_FALSE(PGMIO_CDF::write_usr_parts(FIO_PATH(out)));
    // The name was checked before the file was opened, so the old content is still there.
    EXPECT_EQ("old", read_file(out));
    ASSERT_TRUE(m_messages.has_id(210006)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find(out + ": the name of user device \"AB)C\" would not read back"), std::string::npos)
        << m_messages.dump();
}

TEST_F(CdfTest, UserPartsWithoutUserDevices)
{
    const FIO_PATH out(m_dir.file("none.cdf"));
    ASSERT_TRUE(PGMIO_CDF::write_usr_parts(out));
    // The file has no part lines, and the read below accepts it as a valid, empty list.
    EXPECT_EQ(std::string::npos, read_file(out.fullpath()).find("P ActionCode"));
    EXPECT_TRUE(PGMIO_CDF::read_usr_parts(out)) << m_messages.dump();
}

}  // namespace

// --- Hostile files ------------------------------------------------------------------

// Each hostile file is refused with a message telling why (quoting at most
// 80 characters of what it quotes) and the reader's syntax error, in bounded
// memory. Huge files are sparse, so nothing of them is ever written.
TEST_F(CdfTest, HostileFilesAreRefusedInBoundedMemory)
{
    const std::string h = HEAD;
    const std::string ign = "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0));\n";
    std::string many = h;
    // 1100 is above the limit of 1024 devices, and each line is valid on its own, so the number of
    // lines is the cause of the refusal.
    for (int i = 0; i < 1100; ++i) many += ign;
    many += TAIL;
    std::string many_parts = h;
    // The names differ, so no part is a repeat of another, and the vendor section below completes
    // the file. That leaves the count as the fault.
    for (int i = 0; i < 1100; ++i) many_parts += "P ActionCode(Ign) Device PartName(P" + std::to_string(i) + ");\n";
    many_parts += std::string(TAIL) + "PembryBegin;\nChainType(User_part_list);\nPembryEnd;\n";
    // Tells which of the two readers a case goes to.
    enum READER { CHAIN_FILE, USER_PARTS };
    struct CASE {
        const char* what;
        const char* name;
        std::string text;
        uint64_t sparse_size;  // grown to this size with zero bytes (0: as written)
        READER reader;
        const char* reason;  // in the refusal message
        // Depends on the format: 210085 for JCF and KCF, 210008 for chain files and user parts.
        unsigned syntax_id;  // the reader's own message
    };
    const CASE cases[] = {
        {"1 GB of NUL bytes", "nul.cdf", "", uint64_t(1) << 30, CHAIN_FILE, "bytes, more than a chain of 1024", 210008},
        {"NUL bytes after the header", "nul2.cdf", h, uint64_t(8) << 20, CHAIN_FILE, "the byte 0x00", 210008},
        {"a control byte in a quoted name", "ctl.cdf", h + "P ActionCode(Ign) Device PartName(\"A\x01\");\n", 0,
         CHAIN_FILE, "the byte 0x01", 210008},
        {"bytes that cannot start a statement", "hi.cdf", h + "\xff\xfe" + ign + TAIL, 0, CHAIN_FILE,
         "cannot start a statement", 210008},
        {"a line of 1 MB", "line.cdf", h + std::string(1 << 20, ' ') + ign + TAIL, 0, CHAIN_FILE,
         "Line 4 is longer than 262144 characters", 210008},
        {"a device name of 10 MB", "name.cdf",
         h + "P ActionCode(Ign) Device PartName(\"" + std::string(10 << 20, 'N') + "\");\n" + TAIL, 0, CHAIN_FILE,
         "is longer than 4096 characters", 210008},
        {"a device name of 300 characters", "name2.cdf",
         h + "P ActionCode(Ign) Device PartName(" + std::string(300, 'n') + ");\n" + TAIL, 0, CHAIN_FILE,
         "is longer than 255 characters", 210008},
        {"1100 devices", "many.cdf", many, 0, CHAIN_FILE, "more than 1024 devices", 210008},
        {"a JCF device number past the longest chain", "big.jcf", "JCF002 JTAG_CHAIN device_5000 UNL36", 0, CHAIN_FILE,
         "more than 1024 devices", 210085},
        {"a JCF device name of 300 characters", "name.jcf", "JCF002 JTAG_CHAIN device_1 " + std::string(300, 'n'), 0,
         CHAIN_FILE, "is longer than 255 characters", 210085},
        {"a KCF device number past the longest chain", "big.kcf", "KCF002 KRON_CHAIN device_2000 x a.sof", 0,
         CHAIN_FILE, "more than 1024 devices", 210085},
        {"a KCF file of NUL bytes", "nul.kcf", "KCF002 KRON_CHAIN ", uint64_t(4) << 20, CHAIN_FILE, "the byte 0x00",
         210085},
        {"a user part name of 300 characters", "name.upf",
         h + "P ActionCode(Ign) Device PartName(" + std::string(300, 'n') + ");\n" + TAIL, 0, USER_PARTS,
         "is longer than 255 characters", 210008},
        {"1100 user parts", "many.upf", many_parts, 0, USER_PARTS, "more than 1024 parts", 210008},
        {"a user parts file of 1 GB", "huge.upf", h, uint64_t(1) << 30, USER_PARTS, "more than a chain of 1024",
         210008},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_dir.write(c.name, c.text);
        // Growing a file this way adds bytes that read as zero without writing them.
        if (c.sparse_size != 0) { ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(c.sparse_size))); }
        // Returns true when the read succeeds or leaves elements behind, so false stands for a
        // full refusal.
        auto run = [&] {
            if (c.reader == USER_PARTS) return PGMIO_CDF::read_usr_parts(FIO_PATH(path));
            CHAIN chain;
            PGM_PROGRAMMING_MODE mode;
            return PGMIO_CDF::read(FIO_PATH(path), mode, chain.elements, nullptr, false) || !chain.elements.empty();
        };
        // Measured in a child first, so that what the read leaves behind
        // (the parent's messages) does not count.
        const PGM_TEST::MEMORY_PROBE probe = PGM_TEST::probe_memory([&] { return run() ? 1 : 0; });
        EXPECT_EQ(0, probe.result);
        EXPECT_GE(probe.growth_kib, 0);
        // Each element read before the refusal counts: the chain of
        // 1024 devices is the one case above a few MiB.
        EXPECT_LT(probe.growth_kib, (c.text == many ? 64 : 4) * 1024) << "KiB";
        m_messages.clear();
        // Run again in this process, as messages from the child do not reach m_messages here.
        EXPECT_FALSE(run());
        EXPECT_TRUE(m_messages.has_id(20399)) << m_messages.dump().substr(0, 2000);
        EXPECT_TRUE(m_messages.has_id(c.syntax_id)) << m_messages.dump().substr(0, 2000);
        const auto refusal = std::find_if(m_messages.messages().begin(), m_messages.messages().end(),
                                          [](const PGM_TEST::CapturedMessage& m) { return m.id == 20399; });
        // Without this test a missing refusal, already reported above, would go on to read past
        // the end of the list.
        if (refusal != m_messages.messages().end()) {
            EXPECT_NE(std::string::npos, refusal->text.find(c.reason)) << refusal->text.substr(0, 2000);
        }
        // The allowance is the length of the path plus 240 characters, so a message that repeated
        // a 10 MB name would fail here.
        for (const PGM_TEST::CapturedMessage& m : m_messages.messages())
            EXPECT_LT(m.text.size(), 240 + path.size()) << m.text.substr(0, 300);
        ::unlink(path.c_str());
    }
}

// The bounds are not below what real files hold: a chain of the longest
// length and a device line with full-length paths read as before.
TEST_F(CdfTest, LongestChainAndLongPathsStillRead)
{
    m_dir.write("a", "UNL36");
    std::string text = HEAD;
    // Exactly as many devices as the reader takes, so a limit that is off by one would refuse this
    // chain.
    for (unsigned i = 0; i < PGMIO_CDF_IFILE::MAX_DEVICES; ++i)
        text += "P ActionCode(Ign) Device PartName(UNL36) MfrSpec(OpMask(0));\n";
    text += TAIL;
    CHAIN chain;
    ASSERT_TRUE(read("longest.cdf", text, chain)) << m_messages.dump().substr(0, 2000);
    EXPECT_EQ(PGMIO_CDF_IFILE::MAX_DEVICES, chain.elements.size());

    // A path of 3000 characters that names the test folder.
    std::string long_path = m_dir.path() + "/";
    while (long_path.size() < 3000) long_path += "./";
    CHAIN one;
    // Each "./" lengthens the path without leaving the folder. The loop stops at 3000 or 3001
    // characters, below the limit of 4096 for a quoted text.
    ASSERT_TRUE(read("path.cdf",
                     std::string(HEAD) + "P ActionCode(Cfg) Device PartName(UNL36) Path(\"" + long_path +
                         "\") File(\"a\");\n" + TAIL,
                     one))
        << m_messages.dump().substr(0, 2000);
}

// A line that names flash devices behind an FPGA needs a file of a device
// that stands in the JTAG chain: a flash's own file there would make the
// element the flash, which has no instruction register, so the read fails
// naming the device of the line, the flash and the file.
TEST_F(CdfTest, FlashFileIsNotTheLoaderDevice)
{
    // The content decides what a file is for: the first two name flash devices, the last one an
    // FPGA.
    m_dir.write("flash.pof", "CFI_64MB");
    m_dir.write("serial.pof", "KRDQ64");
    m_dir.write("fpga.sof", "TMB52");
    struct CASE {
        const char* device;
        const char* file;
        // The @ stands for the test folder, whose name is not known until the test runs.
        const char* items;  // flash items after the operation mask
        const char* flash;  // the flash named in the error, "" when read
    };
    // The first four cases give a flash's own file as the file of the line and are refused, even
    // where the line itself names the flash. The last one has the same flash items with the FPGA's
    // file and is read.
    const CASE cases[] = {
        {"TMB52", "flash.pof", "SEC_Device(CFI_64MB) Child_OpMask(1 3) PFLPath(\"@flash.pof\")", "CFI_64MB"},
        {"TMB52", "flash.pof", "SEC_Device(CFI_64MB) Child_OpMask(1 1)", "CFI_64MB"},
        {"CFI_64MB", "flash.pof", "SEC_Device(CFI_64MB) Child_OpMask(1 3) PFLPath(\"@flash.pof\")", "CFI_64MB"},
        {"TMB52", "serial.pof", "SEC_Device(KRDQ64) Child_OpMask(1 1)", "KRDQ64"},
        {"TMB52", "fpga.sof", "SEC_Device(CFI_64MB) Child_OpMask(1 3) PFLPath(\"@flash.pof\")", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.file + " " + c.items);
        m_messages.clear();
        std::string items = c.items;
        const size_t at = items.find('@');
        // Items without a loader path hold no @ and stay as they are.
        if (at != std::string::npos) items.replace(at, 1, m_dir.path() + "/");
        CHAIN chain;
        const bool ok =
            read("f.cdf",
                 std::string(HEAD) + "P ActionCode(Cfg) Device PartName(" + c.device + ") Path(\"" + m_dir.path() +
                     "/\") File(\"" + c.file + "\") MfrSpec(OpMask(1) " + items + ");\n" + TAIL,
                 chain);
        // An empty flash name marks the case that has to succeed.
        if (*c.flash == 0) {
            EXPECT_TRUE(ok) << m_messages.dump();
            EXPECT_EQ(std::vector<std::string>{"TMB52"}, names(chain));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(chain.elements.empty());
        // The message has to name the file, the flash and the device of the line, in this order
        // and at its start.
        const std::string expected = "Programming file " + m_dir.file(c.file) + " is for flash device " + c.flash +
                                     ", which has no JTAG port and can't stand in the chain as device " + c.device;
        bool found = false;
        for (const auto& m : m_messages.messages())
            if (m.id == 210984 && m.text.rfind(expected, 0) == 0) found = true;
        EXPECT_TRUE(found) << m_messages.dump();
    }
}

// A device line's part name must be the device of its programming file: a
// line naming another device, or none the database knows, fails the read
// with the names; lines that give flash devices behind the FPGA are not
// compared.
TEST_F(CdfTest, PartNameMustMatchTheFile)
{
    m_dir.write("u.sof", "UNL36");
    struct CASE {
        const char* name;
        bool ok;
        unsigned error;
        // A piece of the expected message; empty for the names that are accepted.
        const char* text;
    };
    // The name is compared without regard to case. A known but different device gives 210958 with
    // both names, and an unknown one gives 210009 with the name in lower case.
    const CASE cases[] = {
        {"UNL36", true, 0, ""},
        {"unl36", true, 0, ""},
        {"TMB52", false, 210958, "Device TMB52 of the Chain Description File does not match device UNL36"},
        {"NOPE99", false, 210009, "nope99"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        CHAIN chain;
        // The file is the same in each case, so the name in the line alone decides the result.
        const bool ok = read("m.cdf",
                             std::string(HEAD) + "P ActionCode(Cfg) Device PartName(" + c.name + ") Path(\"" +
                                 m_dir.path() + "/\") File(\"u.sof\");\n" + TAIL,
                             chain);
        EXPECT_EQ(c.ok, ok) << m_messages.dump();
        if (c.ok) {
            // The element carries the index's spelling of the name, also for the line that wrote
            // it in lower case.
            EXPECT_EQ(std::vector<std::string>{"UNL36"}, names(chain));
            continue;
        }
        EXPECT_TRUE(chain.elements.empty());
        // Set when one message has both the id and the text, so the right id with other names in
        // it does not pass.
        bool found = false;
        for (const auto& m : m_messages.messages())
            if (m.id == c.error && m.text.find(c.text) != std::string::npos) found = true;
        EXPECT_TRUE(found) << m_messages.dump();
    }
}
