// The device information file written from trace-log packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_f2p_export.h"
#include "prog_algorithms.h"

namespace {

// The four header bytes go in front of the value, and the expected texts in the tests show only
// what follows them. An empty value therefore still gives a four-byte packet, which prints as a
// bare "0x".
PGMALGO_TRACE_LOG_PACKET packet(uint32_t type, std::vector<uint8_t> value)
{
    PGMALGO_TRACE_LOG_PACKET p;
    p.type = type;
    p.data.assign(4 + value.size(), 0);
    const uint8_t header[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(header, header + 4, p.data.begin());
    std::copy(value.begin(), value.end(), p.data.begin() + 4);
    return p;
}

using PGM_TEST::read_file;

class DeviceInformation : public ::testing::Test {
protected:
    PGM_TEST::TempDir m_dir;
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(DeviceInformation, LinesFromTheUidAndIdentityPackets)
{
    struct Case {
        const char* what;
        PGMALGO_TRACE_LOG_PACKET_LIST packets;
        std::string text;
    };
    // Value bytes are printed last to first, two digits each: {0x01, 0x02, 0x03, 0x04} becomes
    // 04030201. The UID line (type 11) precedes the identity line (type 10) whatever the list
    // order, and types 1 and 3 add no line. A list with neither type still succeeds and leaves an
    // empty file.
    const Case cases[] = {
        {"both, identity first in the list",
         {packet(3, {0x01}), packet(10, {0x21, 0x43}), packet(11, {0x01, 0x02, 0x03, 0x04})},
         "Device UID = 0x04030201\nDevice Identity = 0x4321\n"},
        {"uid only", {packet(11, {0xAB})}, "Device UID = 0xAB\n"},
        {"header only", {packet(10, {})}, "Device Identity = 0x\n"},
        {"neither", {packet(1, {0x55})}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start with no messages, since exactly one is expected below. The path is
        // the same for each case, so the file also has to be replaced rather than appended to.
        m_messages.clear();
        const std::string path = m_dir.file("info.txt");
        ASSERT_TRUE(PGMIO_F2P::create_device_information_file(path, &c.packets)) << m_messages.dump();
        EXPECT_EQ(read_file(path), c.text);
        ASSERT_EQ(m_messages.messages().size(), 1u);
        EXPECT_EQ(m_messages.messages()[0].id, 20397u);
        EXPECT_EQ(m_messages.messages()[0].text, "Created device information file " + path);
    }
}

TEST_F(DeviceInformation, FailuresWriteNothing)
{
    // An empty list is refused, unlike a list whose packets are merely of other types.
    const PGMALGO_TRACE_LOG_PACKET_LIST empty;
    const std::string path = m_dir.file("none.txt");
    EXPECT_FALSE(PGMIO_F2P::create_device_information_file(path, &empty));
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].text,
              "Failed to create device information file " + path + ". No device information examined.");
    EXPECT_FALSE(std::ifstream(path).is_open());

    m_messages.clear();
    const PGMALGO_TRACE_LOG_PACKET_LIST one{packet(11, {1})};
    // The parent directories are not created here, so opening the file fails and the system's
    // error text becomes part of the message.
    const std::string bad = m_dir.file("missing/dir/info.txt");
    EXPECT_FALSE(PGMIO_F2P::create_device_information_file(bad, &one));
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].text, "Failed to create device information file " + bad +
                                                 ": No such file or directory. Fail to open the file to write.");

    // A null list is expected to end in an internal error naming the argument, not in a message
    // and a false result.
    PGM_TEST::expect_internal_error("packet_list", "pgm/pgmio/pgmio_f2p",
                                    [] { PGMIO_F2P::create_device_information_file("x", nullptr); });
}

}  // namespace
