/*
 * Runs jtagsetup_run in-process against simulated chains and compares its exit code and both
 * output streams. The fixture loads two cables before each of its tests and resets the simulator
 * afterwards, because the simulated chain is state shared by the whole process. The shared IDCODE
 * test stands outside the fixture, so it resets the simulator itself and loads its own chain.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "jtag_sim.h"
#include "jtagsetup.h"

namespace {

struct RUN {
    int rc;
    std::string out;
    std::string err;
};

RUN run(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    const int rc = jtagsetup_run(args, out, err);
    return {rc, out.str(), err.str()};
}

// The first cable carries two named devices with a dummy between them; the second has a server
// name and an empty chain. Together they cover both forms of cable text and both kinds of chain
// listing.
class Jtagsetup : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(
            pji_sim_load_chain_text("cable USB-Fennick USB-0\n"
                                    "device OLV74\n"
                                    "dummy\n"
                                    "device TEV7A18\n"
                                    "cable Net-Fennick USB-1 server=lab7\n",
                                    "test.chain", &error))
            << error;
    }
    void TearDown() override { pji_sim_reset(); }
};

TEST_F(Jtagsetup, ListsCablesAndAChain)
{
    RUN r = run({"--listhardware"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "1) USB-Fennick [USB-0]\n2) Net-Fennick on lab7 [USB-1]\n");

    r = run({"--cable", "USB-Fennick [USB-0]"});
    EXPECT_EQ(r.rc, 0) << r.err;
    const std::string first = "1) USB-Fennick [USB-0]\n  ";
    // Must stop the test on a mismatch, since the substr below relies on this prefix being there.
    ASSERT_EQ(r.out.rfind(first, 0), 0u) << r.out;
    // Steps back over the two spaces that end the prefix, so the first row keeps its indent like
    // the others.
    std::istringstream lines(r.out.substr(first.size() - 2));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_NE(rows[0].find("OLV74"), std::string::npos);
    // The dummy has no IDCODE or name but still takes a row, which keeps the positions in the
    // chain right.
    EXPECT_EQ(rows[1], "  --------   Unknown");
    EXPECT_NE(rows[2].find("TEV7A18"), std::string::npos);

    r = run({"--cable", "Net-Fennick on lab7 [USB-1]"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "1) Net-Fennick on lab7 [USB-1]\n  No devices in the chain\n");
}

TEST_F(Jtagsetup, RefusesUnknownCablesAndBadCommandLines)
{
    RUN r = run({"--cable", "No-Such-Cable"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Error: no cable \"No-Such-Cable\"\n");
    // In turn: no arguments, an option without its cable, an unknown option and a surplus
    // argument.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--cable"}, {"--list"}, {"--listhardware", "x"}}) {
        r = run(args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("Usage: jtagsetup"), std::string::npos);
    }
}

// A listing without any usable cable (no chain file, or one the server
// refused) fails, so that the programmer's -l can report it.
TEST_F(Jtagsetup, NoCableFailsTheListing)
{
    // Drops the cables that SetUp loaded, leaving the server with none.
    pji_sim_reset();
    const RUN r = run({"--listhardware"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no JTAG hardware available\n");
}

}  // namespace

// A device of an IDCODE that the set-up names as shared is listed under that
// name, as the chain debugger's chain test names it.
TEST(JtagsetupShared, SharedIdcodeIsListedUnderItsSharedName)
{
    pji_sim_reset();
    std::string error;
    ASSERT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\n"
                                        "device BRV20\n"
                                        "device ORB140\n"
                                        "define \"BRV20(|E)/TEVV20\" idcode=0x068101BB ir=10\n",
                                        "shared.chain", &error))
        << error;
    const RUN r = run({"--cable", "USB-Fennick"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // Searching for the IDCODE and name together proves that the shared name is on the right row.
    // ORB140 matches no definition and keeps its own name.
    EXPECT_NE(r.out.find("068101BB   BRV20(|E)/TEVV20\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("002001BB   ORB140\n"), std::string::npos) << r.out;
    pji_sim_reset();
}
