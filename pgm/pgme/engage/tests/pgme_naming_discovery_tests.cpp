// Flash-device naming and network cable discovery (over loopback only).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_settings.h"
#include "pgme_efn_export.h"
#include "pgme_family_algorithms.h"
#include "pgme_programmer_export.h"
#include "pgme_test_fixture.h"

namespace {

// ---- Naming ------------------------------------------------------------------

TEST(FlashNaming, GenericQuadSpiNames)
{
    // Rows whose right side repeats the left pin names that come back unchanged, such as "KRDQ64",
    // "KRDQ256A", "FLASH512" and the bare prefix "KRDQ". A count after '*' raises the density, so
    // "VQ27RH512*2" becomes the 1GB name, and blanks around the '*' are accepted.
    const struct {
        const char* name;
        const char* generic;
    } cases[] = {
        {"VQ27RE01G", "QSPI1GB"},
        {"VQ27RH512", "QSPI512MB"},
        {"VQ27RH512*2", "QSPI1GB"},
        {"KRDQ256", "QSPI256MB"},
        {"KRDQL1024", "QSPI1GB"},
        {"KRDQ64", "KRDQ64"},
        {"KRDQ256A", "KRDQ256A"},
        {"LZ48P1G45", "QSPI1GB"},
        {"T40HS512K", "QSPI512MB"},
        {"FLASH512", "FLASH512"},
        {"KRDQ512 * 3", "QSPI1GB"},
        {"LZ31P512", "QSPI512MB"},
        // A count outside 1..3 comes back unchanged (the name may come from a device).
        {"VQ27RH512*4", "VQ27RH512*4"},
        {"KRDQ256*0", "KRDQ256*0"},
        // '*' before the prefix: the rule without '*' (density text to the end).
        {"2*KRDQ256", "QSPI256MB"},
        {"", ""},
        {"KRDQ", "KRDQ"},
    };
    // The input name is streamed so that a failing row can be told from the others.
    for (const auto& c : cases) EXPECT_EQ(PGME_PROGRAMMER::get_generic_qspi_name(c.name), c.generic) << c.name;
}

TEST(FlashNaming, LegacySiliconIds)
{
    // Identifiers may share a name (0x44 and 0x8D both give "KRDS4"). The unlisted identifiers
    // 0x11 and 0 must give an empty name.
    const struct {
        uint32_t id;
        const char* name;
    } cases[] = {{0x10, "KRDS1"},   {0x44, "KRDS4"},    {0x8D, "KRDS4"},   {0x8E, "KRDS16"},
                 {0x4A, "KRDS32"},  {0x48, "KRDS64"},   {0x18, "KRDS128"}, {0x19, "KRDQ256"},
                 {0x20, "KRDQ512"}, {0x21, "KRDQ1024"}, {0x11, ""},        {0, ""}};
    for (const auto& c : cases) EXPECT_EQ(PGME_PROGRAMMER::get_legacy_flash_name(c.id), c.name) << c.id;
    // The legacy name of 0x19 without a database hit, through the generic rule.
    EXPECT_EQ(PGME_PROGRAMMER::get_generic_qspi_name(PGME_PROGRAMMER::get_legacy_flash_name(0x19)), "QSPI256MB");
}

// The serial configuration-flash name after the loader's read: the legacy
// table under its setting, then the family flash database by identifier.
TEST(FlashNaming, JicNameFromSiliconId)
{
    PGM_CHAIN_ELEMENT element(nullptr);
    // Rows one and two share silicon ID 0x44, and the database hit for 0xDD2019 beats the legacy
    // name. With the legacy flow on, the unknown ID 0x77 gives an empty name although "KRDQ512"
    // was read; with it off, 0x44 is ignored and the read name goes through the generic rule.
    const struct {
        bool legacy;
        const char* read;
        unsigned silicon_id, flash_id;
        const char* name;
        bool gfpdb;
    } cases[] = {
        {true, "", 0x44, 0, "KRDS4", false},
        {true, "", 0x44, 0xDD2019, "QSPI256MB", true},
        {true, "", 0x19, 0, "QSPI256MB", false},
        {true, "KRDQ512", 0x77, 0, "", false},
        {false, "KRDQ512", 0x44, 0, "QSPI512MB", false},
        {false, "", 0x44, 0, "", false},
        {false, "T40HS512K", 0, 0xDD2016, "KRDQ64", true},
    };
    for (const auto& c : cases) {
        cfg_set_value("pgme_sfl_legacy_auto_detect_flow", c.legacy ? "on" : "off");
        // Asserted first, because a setting that did not take would make the row test the other
        // flow.
        ASSERT_EQ(cfg_is_on("pgme_sfl_legacy_auto_detect_flow", false), c.legacy);
        // The flag starts as the opposite of the expected value, so the call has to write it in
        // both directions; the element is shared by the rows.
        element.set_use_gfpdb(!c.gfpdb);
        EXPECT_EQ(pgme_resolve_jic_name(c.read, c.silicon_id, c.flash_id, &element), c.name) << c.silicon_id;
        EXPECT_EQ(element.get_use_gfpdb(), c.gfpdb) << c.silicon_id;
    }
    // The setting is not tied to this test and would otherwise still hold for tests that run
    // later.
    cfg_remove_value("pgme_sfl_legacy_auto_detect_flow");
}

// The silicon ID of a flash CPLD from its simulated user flash, and the
// configuration-device check of the "PEMBRY04" variant.
class TevSiid : public PGME_TEST::EngineTest {};

TEST_F(TevSiid, ReadsTheUserFlashAndChecksTheVariant)
{
    // A wrong ID text still fills the buffer: the "KESTRELMAK" row expects false and yet the ten
    // bytes read. The flag is expected true in one row, where the "PEMBRY04" ID and a simulated
    // configuration device come together.
    const struct {
        const char* options;
        bool result, config_device;
        const char* siid;  // the ten bytes read
    } cases[] = {
        {"siid=PEMBRY0036", true, false, "PEMBRY0036"},
        {"", true, false, "PEMBRY0036"},  // the silicon ID the device's records give it
        {"siid=PEMBRY04AB", true, false, "PEMBRY04AB"},  // no identification logic answers
        {"siid=PEMBRY04AB cfgdev", true, true, "PEMBRY04AB"},
        {"siid=PEMBRY04AB cfgdev=0x0100A0DF", true, false, "PEMBRY04AB"},  // another IDCODE
        {"siid=PEMBRY4004 cfgdev", true, false, "PEMBRY4004"},
        {"siid=KESTRELMAK", false, false, "KESTRELMAK"},
        {"siid=PEMBRY0", true, false, "PEMBRY0\xFF\xFF\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The simulator is reset for each row so that the device log read below holds this row's
        // operations alone.
        pji_sim_reset();
        // ORB140 takes chain position 0 and BRV36 position 1, which is the 1 passed to the call
        // under test and to the log query.
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\ndevice BRV36 ") + c.options + "\n");
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        unsigned char buffer[10] = {};
        unsigned char* siid = buffer;
        // Starts as the opposite of the expected value, so a call that leaves the flag alone fails
        // the row.
        bool config_device = !c.config_device;
        EXPECT_EQ(m_programmer.get_tev_siid(&hw, "BRV36", &siid, nullptr, 0, 1, config_device), c.result);
        EXPECT_EQ(config_device, c.config_device);
        // Both sides are built with an explicit length of 10, because the buffer has no terminator
        // and one row expects 0xFF bytes after "PEMBRY0".
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), std::string(c.siid, 10));
        // The ID sits 32 words past the end of the record's user flash:
        // 0x0C00 + 8192 / 16 + 32.
        std::vector<std::string> log;
        ASSERT_EQ(pji_sim_get_device_log(hw.chain, 1, &log), PJI_NO_ERROR);
        // Guards the fixed indexes below. Entries 2 to 6 are five reads at addresses 3616 to 3620,
        // two bytes each, which makes up the ten bytes of the ID.
        ASSERT_GE(log.size(), 8u);
        EXPECT_EQ(log[1], "user flash address 3616");
        EXPECT_EQ(log[2], "user flash read 3616");
        EXPECT_EQ(log[6], "user flash read 3620");
        // The user flash has to be left disabled, so nothing may be logged after that.
        EXPECT_EQ(log.back(), "user flash disable");
    }
}

TEST_F(TevSiid, RefusesWithoutScanning)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\ndevice BRV36\n");
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    unsigned char buffer[10] = {};
    unsigned char* siid = buffer;
    // Starts true, so a flag that was left alone (no hardware) can be told from one that was
    // cleared (the refusal after it).
    bool config_device = true;
    // Without hardware nothing happens, the flag included.
    EXPECT_FALSE(m_programmer.get_tev_siid(nullptr, "BRV36", &siid, nullptr, 0, 1, config_device));
    EXPECT_TRUE(config_device);
    // A position past the chain fails to open; a device without user-flash
    // constants is not scanned.
    EXPECT_FALSE(m_programmer.get_tev_siid(&hw, "BRV36", &siid, nullptr, 0, 5, config_device));
    EXPECT_FALSE(config_device);
    EXPECT_FALSE(m_programmer.get_tev_siid(&hw, "ORB140", &siid, nullptr, 0, 0, config_device));
    // The log of BRV36 and the zeroed buffer together show that none of the three refusals reached
    // its user flash or wrote an ID.
    std::vector<std::string> log;
    ASSERT_EQ(pji_sim_get_device_log(hw.chain, 1, &log), PJI_NO_ERROR);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), std::string(10, '\0'));
}

// ---- Discovery -----------------------------------------------------------------

struct RECORD {
    // A value copy of one list node, so that whole lists can be compared and printed after the
    // node memory is freed.
    std::string product, host, ip;
    int32_t port;
    bool operator==(const RECORD&) const = default;
};

// Keeps the order of the list, which the tests below rely on: a new record goes to the front. A
// null list gives an empty vector.
std::vector<RECORD> records(const PGME_EFN_CABLE_INFO* list)
{
    std::vector<RECORD> out;
    for (; list; list = list->next) out.push_back({list->product_name, list->host_name, list->ip_address, list->port});
    return out;
}

// The defaults let a case name just the field it varies. The port is text so that a case can pass
// any spelling.
std::string reply(const std::string& product, const std::string& host = "h", const std::string& ip = "10.0.0.1",
                  const std::string& port = "1309")
{
    return "PEMBRY\nPRODUCT=" + product + "\nHOSTNAME=" + host + "\nIPADDRESS=" + ip + "\nPORT=" + port + "\n";
}

TEST(CableDiscovery, ReplyRules)
{
    // 7 + 1022 + 1 bytes come before "PORT=", whose digits therefore start at offset 1035. A cap
    // of 1039 bytes leaves offsets 1035 to 1038, so "12345" is read as 1234.
    const std::string long_reply = "PEMBRY\n" + std::string(1022, 'x') + "\nPORT=12345\n";  // PORT= at 1030
    // Records are dropped as duplicates only when the port matches too. The two "magic only"
    // replies both give an empty record and collapse into one. Text fields are cut to 63, 63 and
    // 23 characters, and a port too large for the field ends at INT32_MAX.
    const struct {
        const char* what;
        std::vector<std::string> replies;
        std::vector<RECORD> list;
    } cases[] = {
        {"duplicates", {reply("A"), reply("A")}, {{"A", "h", "10.0.0.1", 1309}}},
        {"port differs",
         {reply("A"), reply("A", "h", "10.0.0.1", "7")},
         {{"A", "h", "10.0.0.1", 7}, {"A", "h", "10.0.0.1", 1309}}},
        {"cuts",
         {reply(std::string(100, 'p'), std::string(64, 'n'), std::string(30, '1'))},
         {{std::string(63, 'p'), std::string(63, 'n'), std::string(23, '1'), 1309}}},
        {"no magic", {"pembry\nPRODUCT=A\n", "PEMBR", ""}, {}},
        {"magic only", {"PEMBRY", "PEMBRY\n"}, {{"", "", "", 0}}},
        {"order",
         {reply("A"), reply("B"), reply("C")},
         {{"C", "h", "10.0.0.1", 1309}, {"B", "h", "10.0.0.1", 1309}, {"A", "h", "10.0.0.1", 1309}}},
        {"last key wins, others ignored",
         {"PEMBRY\nPRODUCT=A\nproduct=B\nX=1\nPRODUCT=C\nPORT= -12ab"},
         {{"C", "", "", -12}}},
        {"1039-byte cap", {long_reply}, {{"", "", "", 1234}}},
        {"port overflow", {"PEMBRY\nPORT=99999999999"}, {{"", "", "", INT32_MAX}}},
    };
    for (const auto& c : cases) {
        PGME_EFN_CABLE_INFO* list = nullptr;
        // The length is passed along with the data, so the parser must not count on a terminating
        // zero.
        for (const std::string& r : c.replies) pgme_efn_add_reply(&list, r.data(), r.size());
        EXPECT_EQ(records(list), c.list) << c.what;
        pgme_efn_free(list);
    }
}

// A cable stand-in on loopback: answers the first request it receives with
// its replies, sent to the request's reply port.
class RESPONDER {
public:
    RESPONDER()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        // The port stays 0 from the zeroed address, so the system picks a free one; getsockname
        // then reports which, and parallel test runs do not collide.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~RESPONDER() { ::close(m_fd); }
    uint16_t port() const { return m_port; }

    // Collects up to `expected` requests (5 s bound each) and answers the
    // first one.
    void serve(const std::vector<std::string>& replies, int expected)
    {
        for (int i = 0; i < expected; ++i) {
            pollfd p{m_fd, POLLIN, 0};
            // The bound lets the thread end, and the test's join return, even when an expected
            // request does not come.
            if (::poll(&p, 1, 5000) <= 0) return;
            char buffer[256];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            // The sender's address is kept because the replies are sent to it.
            const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0) return;
            requests.emplace_back(buffer, static_cast<size_t>(got));
            // Later requests are recorded but not answered, so the replies arrive once.
            if (i > 0) continue;
            for (const std::string& r : replies)
                ::sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }

    // Filled by the serving thread; the tests read it after joining that thread.
    std::vector<std::string> requests;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(CableDiscovery, LoopbackRun)
{
    RESPONDER cable;
    // Five replies, three records: the second "A" is a duplicate and the lower-case magic is
    // rejected.
    const std::vector<std::string> replies = {reply("A"), reply("A"), "pembry\nPRODUCT=Z\n", reply("B"), reply("C")};
    std::thread responder([&] { cable.serve(replies, 2); });
    // A pointer that is neither null nor valid: the call must set the list itself, as following
    // this value would crash.
    PGME_EFN_CABLE_INFO* list = reinterpret_cast<PGME_EFN_CABLE_INFO*>(1);
    const int n = pgme_efn_locate(&list, "127.0.0.1", cable.port(), 2);
    // Joined before the requests are looked at, since the thread writes that vector.
    responder.join();
    EXPECT_EQ(n, 3);
    EXPECT_EQ(records(list),
              (std::vector<RECORD>{
                  {"C", "h", "10.0.0.1", 1309}, {"B", "h", "10.0.0.1", 1309}, {"A", "h", "10.0.0.1", 1309}}));
    pgme_efn_free(list);
    ASSERT_EQ(cable.requests.size(), 2u);
    EXPECT_EQ(cable.requests[0], cable.requests[1]);
    const std::string& request = cable.requests[0];
    // A search limited to position 0 is a starts-with test. It is asserted because the number is
    // cut out behind these 17 characters.
    ASSERT_EQ(request.rfind("PEMBRY\nREPLYPORT=", 0), 0u) << request;
    const int reply_port = std::stoi(request.substr(17));
    EXPECT_GE(reply_port, 4000);
    EXPECT_LE(reply_port, 63998);
    // Building the whole request again from the parsed port also rules out text after the number.
    EXPECT_EQ(request, "PEMBRY\nREPLYPORT=" + std::to_string(reply_port) + "\n");
}

TEST(CableDiscovery, WaitZeroAndBadAddress)
{
    RESPONDER cable;
    std::thread responder([&] { cable.serve({reply("A")}, 2); });
    PGME_EFN_CABLE_INFO* list = nullptr;
    // With a wait of zero the result is empty although the cable answers, but both requests must
    // still go out.
    EXPECT_EQ(pgme_efn_locate(&list, "127.0.0.1", cable.port(), 0), 0);
    responder.join();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(cable.requests.size(), 2u);
    EXPECT_EQ(pgme_efn_locate(&list, "not an address", cable.port(), 1), 0);
    EXPECT_EQ(list, nullptr);
}

// Mutated replies: every record stays within its fields.
TEST(CableDiscovery, MutatedReplies)
{
    // A fixed seed repeats the same edits on each run, so a failure can be reproduced.
    std::mt19937 random(44);
    const std::string base = reply("Cable", "bench", "192.168.0.10", "1309") + "SERIAL=123\n";
    // One list takes the records of all 3000 replies, so the duplicate search also runs over
    // mutated records.
    PGME_EFN_CABLE_INFO* list = nullptr;
    for (int i = 0; i < 3000; ++i) {
        std::string r = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, meaning the end of the text. Inserting and
            // resizing accept that; overwriting a character does not, hence its check.
            const size_t at = random() % (r.size() + 1);
            switch (random() % 4) {
                case 0:
                    if (at < r.size()) r[at] = static_cast<char>(random());
                    break;
                case 1:
                    r.insert(at, std::string(random() % 200, static_cast<char>(random())));
                    break;
                case 2:
                    r.resize(at);
                    break;
                default:
                    // Up to 99 characters, more than the 63 that a product name keeps, so that the
                    // cut is exercised.
                    r.insert(at, "\nPRODUCT=" + std::string(random() % 100, 'q'));
            }
        }
        pgme_efn_add_reply(&list, r.data(), r.size());
    }
    for (const PGME_EFN_CABLE_INFO* p = list; p; p = p->next) {
        // strnlen returns the field size when it finds no zero, so "less than" proves that the
        // text is terminated inside its field.
        EXPECT_LT(strnlen(p->product_name, sizeof p->product_name), sizeof p->product_name);
        EXPECT_LT(strnlen(p->host_name, sizeof p->host_name), sizeof p->host_name);
        EXPECT_LT(strnlen(p->ip_address, sizeof p->ip_address), sizeof p->ip_address);
    }
    pgme_efn_free(list);
}

}  // namespace
