// The chain debugger's tables, messages, name functions, session log and
// chain picture, without hardware.
#include "chaindbg_test_fixture.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>
#include <QSignalSpy>

#include <array>
#include <deque>

#include "pgmio_device_export.h"
#include "pgmtq_msg.h"
#include "pgmtq_tables.h"
#include "svf_player.h"

namespace {

using PGM_TEST::TAP_STATE;

// Shortest paths by breadth-first search over the independent 1149.1 model;
// counts how many shortest TMS sequences reach each state.
struct BFS_RESULT {
    // Clocks from the start state, or -1 while the state has not been reached.
    std::array<int, 16> length{};
    std::array<unsigned, 16> tms{};
    std::array<int, 16> ways{};
};

BFS_RESULT bfs(int from)
{
    BFS_RESULT r;
    // Only the length marks a state as unvisited. The zeros in tms and ways would not tell it from
    // the start state, whose path is empty.
    r.length.fill(-1);
    r.length[from] = 0;
    r.ways[from] = 1;
    std::deque<int> queue{from};
    while (!queue.empty()) {
        const int s = queue.front();
        queue.pop_front();
        for (int tms = 0; tms < 2; ++tms) {
            const int n = static_cast<int>(PGM_TEST::tap_next(static_cast<TAP_STATE>(s), tms != 0));
            if (r.length[n] == -1) {
                r.length[n] = r.length[s] + 1;
                // The new clock's TMS value goes in at bit length[s], so bit 0 is the first clock,
                // as in the table. Run-Test/Idle to Shift-DR takes TMS 1, 0, 0 and gives tms 0x01
                // with length 3.
                r.tms[n] = r.tms[s] | (static_cast<unsigned>(tms) << r.length[s]);
                r.ways[n] = r.ways[s];
                queue.push_back(n);
            } else if (r.length[n] == r.length[s] + 1) {
                // A second, equally short route reaches n: its ways are added, while tms keeps the
                // route found first. The count is complete when n leaves the queue, because states
                // leave in order of length and so all its predecessors on shortest paths come
                // first.
                r.ways[n] += r.ways[s];
            }
        }
    }
    return r;
}

// Checks all 256 entries of the compile-time table against a search over the test model's own
// state graph, so an error in the table's graph cannot confirm itself.
TEST(TapPathTable, EveryPairFollowsTheShortestPathOfTheStandardGraph)
{
    // Indexed by TAP state number: true for 0, 1, 4, 6, 11 and 13, the states that TMS 0 holds.
    const std::array<bool, 16> stable = {true,  true,  false, false, true,  false, true,  false,
                                         false, false, false, true,  false, true,  false, false};
    for (int from = 0; from < 16; ++from) {
        const BFS_RESULT r = bfs(from);
        for (int to = 0; to < 16; ++to) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            const PGMTQ_TAP_PATH& p = pgmtq_tap_path[from][to];
            // This case must come before the from == to case, because Test-Logic-Reset to itself
            // also takes five clocks instead of the single TMS 0 of the other stable states.
            if (to == PGMTQ_TLR) {
                EXPECT_EQ(p.count, 5);  // five TMS-1 clocks reach Test-Logic-Reset from anywhere
                EXPECT_EQ(p.tms, 0x1F);
            } else if (from == to) {
                EXPECT_EQ(p.count, stable[from] ? 1 : 0);
                EXPECT_EQ(p.tms, 0);
            } else {
                // Without a unique shortest path, comparing tms would test the order in which the
                // two searches try the branches and not the path itself.
                EXPECT_EQ(r.ways[to], 1);  // the shortest path is unique
                EXPECT_EQ(p.count, r.length[to]);
                EXPECT_EQ(p.tms, r.tms[to]);
            }
            // Walking the table's TMS bits on the model ends in the target.
            auto s = static_cast<TAP_STATE>(from);
            for (int i = 0; i < p.count; ++i) s = PGM_TEST::tap_next(s, (p.tms >> i) & 1u);
            // A count of 0 belongs to an unstable state paired with itself. Nothing is clocked
            // there, so the walk has nothing to prove.
            if (p.count > 0) EXPECT_EQ(static_cast<int>(s), to);
        }
    }
    struct EXAMPLE {
        int from, to;
        unsigned tms, count;
    };
    // Literal values, independent of either search. 0x06 over 5 clocks is TMS 0, 1, 1, 0, 0:
    // Run-Test/Idle, Select-DR-Scan, Select-IR-Scan, Capture-IR, Shift-IR. 0xAF over 8 clocks uses
    // the full width of the table's 8-bit tms field.
    for (const EXAMPLE& e :
         {EXAMPLE{PGMTQ_RTI, PGMTQ_SHIFT_DR, 0x01, 3}, EXAMPLE{PGMTQ_TLR, PGMTQ_SHIFT_IR, 0x06, 5},
          EXAMPLE{PGMTQ_EXIT1_DR, PGMTQ_RTI, 0x01, 2}, EXAMPLE{PGMTQ_CAPTURE_DR, PGMTQ_EXIT2_IR, 0xAF, 8},
          EXAMPLE{PGMTQ_TLR, PGMTQ_TLR, 0x1F, 5}}) {
        EXPECT_EQ(pgmtq_tap_path[e.from][e.to].tms, e.tms);
        EXPECT_EQ(pgmtq_tap_path[e.from][e.to].count, e.count);
    }
}

TEST(ChainDbgTables, NamesByIndexAndTheDebugSignalTable)
{
    EXPECT_EQ(pgmtq_command_names().at(3), "Goto State");
    EXPECT_EQ(pgmtq_tap_state_names().at(15), "Update-IR");
    EXPECT_EQ(pgmtq_tap_state_names().size(), 16);
    EXPECT_EQ(pgmtq_log_prefix(PGMTQ_LOG_WARNING), "Warning: ");
    const auto& t = pgmtq_debug_signal_table();
    ASSERT_EQ(t.size(), 2u);
    // The code splits as pgmtq_idcode builds it: version 0, part 0x2E12, and 0x1BB, which is the
    // manufacturer code 0xDD shifted left by one plus the constant 1 in bit 0.
    EXPECT_EQ(t[0].idcodes, std::vector<std::uint32_t>{0x02E121BBu});
    EXPECT_EQ(t[1].idcodes, (std::vector<std::uint32_t>{0x031021BBu, 0x031821BBu}));
    EXPECT_EQ(t[0].total_bsr, 1390u);
    EXPECT_EQ(t[1].indexes[2].name, "CONF_DONE");
    EXPECT_EQ(t[1].indexes[2].index, 13u);
}

TEST(ChainDbgMessages, TextsRegistrationAndSuppression)
{
    std::unique_ptr<MSG_I> freq(pgmtq_msg_freq_setting_out_of_range(500));
    EXPECT_EQ(freq->get_text(),
              "TCK frequency setting of 500 Hz set is invalid. TCK frequency allowed is in the range of 1.0kHz to "
              "1.0MHz or 8MHz");
    std::unique_ptr<MSG_O> chain(pgmtq_msg_bad_jtag_chain("Port is in use."));
    EXPECT_EQ(chain->get_text(), "Unable to scan device chain. Port is in use.");
    EXPECT_EQ(chain->get_id(), 211001u);

    size_t n = 0;
    const MSG_POST_TYPE* types = nullptr;
    const unsigned* ids = pgmtq_msg_registered_ids(&types, &n);
    ASSERT_EQ(n, 21u);
    for (size_t i = 0; i < n; ++i) {
        // The ids must run without a gap, from 211003 to 211023 for the 21 entries.
        EXPECT_EQ(ids[i], 211003u + i);
        MSG_POST_TYPE registered{};
        EXPECT_TRUE(msg_is_id_registered(ids[i], &registered));
        // Ids 211010 to 211020 are errors; the other ten are registered as information.
        const bool error = ids[i] >= 211010 && ids[i] <= 211020;
        EXPECT_EQ(registered, error ? MSG_POST_TYPE_ERROR : MSG_POST_TYPE_INFO) << ids[i];
    }
    for (unsigned prompt : {211000u, 211001u, 211002u}) EXPECT_FALSE(msg_is_id_registered(prompt)) << prompt;

    // Suppression must be on before the message is made, since the message turns out null at
    // creation. It is lifted before the checks, which shows that the made message stays null, and
    // keeps the default index unchanged for later tests.
    MSG_INDEX::get_default_index()->suppress(211003);
    std::unique_ptr<MSG_I> suppressed(pgmtq_msg_integrity_good(2));
    MSG_INDEX::get_default_index()->suppress(211003, false);
    EXPECT_TRUE(suppressed->is_null());
    EXPECT_EQ(suppressed->get_text(), "");
    std::unique_ptr<MSG_E> error(pgmtq_msg_fail_initial_chain());
    EXPECT_FALSE(error->is_null());
}

TEST(ChainDbgNames, MultipleNamesReduceToTheirFirstDevice)
{
    struct CASE {
        const char* name;
        bool multiple;
        const char* reduced;
    };
    // A slash separates whole names and the first one wins. Brackets list endings of a common
    // stem, so P(X|Y) gives P plus X; a dot and what follows it in the ending are dropped, so
    // P(X.1|Y) also gives PX.
    for (const CASE& c : {CASE{"A/B/C", true, "A"}, CASE{"P(X|Y)", true, "PX"}, CASE{"P(X|Y)/Q", true, "PX"},
                          CASE{"A/P(X|Y)", true, "A"}, CASE{"P(X.1|Y)", true, "PX"}, CASE{"ORB140", false, ""}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pgmtq_is_device_name_multiple(c.name), c.multiple);
        // Reducing is valid only for a multiple name; a plain one raises the internal error
        // checked below, so ORB140 is not passed on.
        if (c.multiple) EXPECT_EQ(pgmtq_reduce_device_name(c.name), c.reduced);
    }
    PGM_TEST::expect_internal_error(
        "(die_symbol != std::string::npos) || (family_symbol != std::string::npos)", "pgm/pgmtq/pgmtq",
        [] { pgmtq_reduce_device_name("PLAIN"); }, "PGMTQ");
}

class ChainDbgNaming : public ChainDbgTest {};

TEST_F(ChainDbgNaming, UnknownIdcodesGetOneMadeUpDeviceAndKnownOnesTheirName)
{
    // One known code, one unknown code twice and a zero: the repeated code must share one made-up
    // name, and the zero gets a name without a number.
    const std::uint32_t ids[] = {0x002001BB, 0x12345679, 0x12345679, 0};
    std::unique_ptr<PJI_DEVICE[]> list(pgmtq_devices_from_idcodes(4, ids));
    EXPECT_STREQ(list[0].device_name, "orb140");  // the name of its programming data
    EXPECT_EQ(list[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(list[0].instruction_length, 10u);
    EXPECT_STREQ(list[1].device_name, "UNKNOWN_12345679");
    EXPECT_EQ(list[1].mask, 0xDEADBEEFu);
    EXPECT_STREQ(list[2].device_name, "UNKNOWN_12345679");
    EXPECT_STREQ(list[3].device_name, "UNKNOWN_NO_JTAG_ID");
    EXPECT_NE(DIZ_IVOICE_INDEX::lookup_device("UNKNOWN_12345679"), nullptr);
    // A second walk finds the made-up device by name.
    std::unique_ptr<PJI_DEVICE[]> again(pgmtq_devices_from_idcodes(1, &ids[1]));
    EXPECT_STREQ(again[0].device_name, "UNKNOWN_12345679");
}

TEST_F(ChainDbgNaming, SharedIdcodeNamesComeFromTheLocalUserDevices)
{
    // Bits set in the mask are ignored in the comparison. 0x1ABC01BB differs from the defined code
    // only in the top four bits and matches; 0x0ABC02BB differs in bits 8 and 9, outside the mask,
    // and does not.
    PJI_DEVICE shared{0x0ABC01BB, 0xF0000000, 10, 0, "A/B/C"};
    ASSERT_EQ(pji_define_device(nullptr, 0, &shared), PJI_NO_ERROR);
    std::string name;
    EXPECT_TRUE(pgmtq_check_shared_jtag_id_device_name(0x1ABC01BB, &name));  // version bits are don't-care
    EXPECT_EQ(name, "A/B/C");
    EXPECT_FALSE(pgmtq_check_shared_jtag_id_device_name(0x0ABC02BB, &name));
}

// ---------------------------------------------------------------------------
// Session log

class ChainDbgSessionLog : public ChainDbgTest {};

TEST_F(ChainDbgSessionLog, OnlyReplayableCommandLinesAreExecutable)
{
    struct CASE {
        QString text;
        PGMTQ_LOG_TYPE type;
        bool executable;
    };
    const CASE cases[] = {
        {"ENDDR IDLE;", PGMTQ_LOG_COMMAND, false},     {"ENDIR IDLE;", PGMTQ_LOG_COMMAND, false},
        {"TIR 0;", PGMTQ_LOG_COMMAND, false},          {"HDR 0;", PGMTQ_LOG_COMMAND, false},
        {"SDR 8 TDI (FF);", PGMTQ_LOG_COMMAND, true},  {"RUNTEST IDLE 20 TCK;", PGMTQ_LOG_COMMAND, true},
        {"SDR 8 TDI (FF);", PGMTQ_LOG_WARNING, false}, {"Command: SDR", PGMTQ_LOG_INFO, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        m_log.update_session_log(c.text, c.type);
        // is_executable_item() judges the current row, so the line just added has to be made
        // current first.
        m_log.setCurrentRow(m_log.count() - 1);
        EXPECT_EQ(m_log.is_executable_item(), c.executable);
        // The item's user data records only that the line is a command. ENDDR IDLE; therefore
        // holds true here although it cannot be executed.
        EXPECT_EQ(m_log.item(m_log.count() - 1)->data(Qt::UserRole).toBool(), c.type == PGMTQ_LOG_COMMAND);
    }
    EXPECT_EQ(m_log.item(0)->text(), "Command: ENDDR IDLE;");
    EXPECT_EQ(m_log.item(6)->text(), "Warning: SDR 8 TDI (FF);");
    // An out-of-range type is written as information.
    m_log.update_session_log(std::string("odd"), 9);
    EXPECT_EQ(m_log.item(m_log.count() - 1)->text(), "Info: odd");
}

TEST_F(ChainDbgSessionLog, ContextMenuStatesFollowTheLinesAndTheDebuggingTab)
{
    m_log.prepare_context_menu();
    EXPECT_FALSE(m_log.save_enabled());
    EXPECT_FALSE(m_log.clear_enabled());
    EXPECT_FALSE(m_log.execute_enabled());
    // No type is given, yet the line must count as a command, because Execute is expected to
    // become available for it below.
    m_log.update_session_log(QString("SDR 8 TDI (FF);"));
    m_log.setCurrentRow(0);
    m_log.prepare_context_menu();
    EXPECT_TRUE(m_log.save_enabled());
    EXPECT_TRUE(m_log.clear_enabled());
    EXPECT_FALSE(m_log.execute_enabled());  // not while another tab is current
    m_log.m_commands_enabled = true;
    // The menu states are worked out in this call, so it has to be repeated after each change to
    // the log or the tab.
    m_log.prepare_context_menu();
    EXPECT_TRUE(m_log.execute_enabled());

    QSignalSpy blank(&m_log, &PGMTQ_SESSION_LOG::emit_blank_session_log);
    m_log.on_clear_log();
    EXPECT_EQ(m_log.count(), 0);
    EXPECT_EQ(blank.count(), 1);
}

// ---------------------------------------------------------------------------
// Chain picture

std::vector<PJI_DEVICE> three_devices()
{
    // Instruction lengths 10, 8 and 10: the sums expected for the padding rest on these values.
    return {PJI_DEVICE{0x002001BB, 0, 10, 0, "ORB140"}, PJI_DEVICE{0x068001BB, 0, 8, 0, "BRV36"},
            PJI_DEVICE{0x031001BB, 0, 10, 0, "KRN58"}};
}

TEST_F(ChainDbgTest, ActivatingOneDeviceSendsTheOthersAsPadding)
{
    std::vector<PJI_DEVICE> chain = three_devices();
    m_scene.update_device_chain(PGMTQ_CHAIN_READ, 3, chain.data(), nullptr);
    ASSERT_EQ(m_scene.chain_items().size(), 3);
    EXPECT_TRUE(m_scene.ir_lengths_known());
    // The scene is one step wider than the three positions.
    EXPECT_EQ(m_scene.sceneRect(), QRectF(0, 0, 4 * m_scene.step(), m_scene.step()));
    EXPECT_EQ(m_scene.step(), m_scene.device_rect().width() + 45);
    QSignalSpy padding(&m_scene, &PGMTQ_DEVICE_CHAIN::emit_update_global_padding);
    struct CASE {
        int active;
        QList<QVariant> sent;  // header IR, header DR, trailer IR, trailer DR
    };
    // The header covers the positions after the active one and the trailer those before it: the
    // sum of their instruction lengths, and one DR bit per device. With device 0 active the header
    // is 8 + 10 = 18 IR bits and 2 DR bits, and the trailer is empty.
    for (const CASE& c : {CASE{1, {10, 1, 10, 1}}, CASE{0, {18, 2, 0, 0}}, CASE{2, {0, 0, 18, 2}}}) {
        m_scene.set_selected_index(c.active);
        m_scene.on_active_one_device();
        ASSERT_EQ(padding.count(), 1);
        // Taking the signal out empties the spy, so the count of 1 holds for each pass.
        EXPECT_EQ(padding.takeFirst(), c.sent) << c.active;
        EXPECT_EQ(m_scene.active_index(), c.active);
    }
    m_scene.on_active_all_device();
    EXPECT_EQ(padding.takeFirst(), (QList<QVariant>{0, 0, 0, 0}));
    EXPECT_EQ(m_scene.active_index(), -1);
    EXPECT_TRUE(m_scene.save_png(pgmtq_screenshot("chaindbg_three_devices")));
}

TEST_F(ChainDbgTest, DummyBitsAreSmallerCentredAndCloseUpTheRow)
{
    std::vector<PJI_DEVICE> chain = {PJI_DEVICE{0x002001BB, 0, 10, 0, "ORB140"}, pgmtq_dummy_bit_record(),
                                     PJI_DEVICE{0x031001BB, 0, 10, 0, "KRN58"}};
    m_scene.update_device_chain(PGMTQ_CHAIN_READ, 3, chain.data(), nullptr);
    ASSERT_EQ(m_scene.chain_items().size(), 3);
    const QRectF dev = m_scene.device_rect(), dummy = m_scene.dummy_rect();
    ASSERT_LT(dummy.width(), dev.width());
    ASSERT_LT(dummy.height(), dev.height());
    // The cast is unchecked and relies on each chain position being drawn as a pixmap item.
    const auto offset = [&](int i) { return static_cast<QGraphicsPixmapItem*>(m_scene.chain_items()[i])->offset(); };
    EXPECT_EQ(offset(0), QPointF(75, 25));
    EXPECT_EQ(offset(1), QPointF(m_scene.step() + 75, (dev.height() - dummy.height()) / 2 + 25));
    // The device after a dummy moves left by the difference in width, which keeps the gap between
    // neighbours at step minus device width, that is 45.
    EXPECT_EQ(offset(2), QPointF(2 * m_scene.step() + 75 - (dev.width() - dummy.width()), 25));
    EXPECT_TRUE(m_scene.chain_items()[1]->data(PGMTQ_ITEM_DUMMY).toBool());
    EXPECT_FALSE(m_scene.chain_items()[1]->flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_TRUE(m_scene.chain_items()[0]->flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_TRUE(m_scene.save_png(pgmtq_screenshot("chaindbg_dummy_bit")));
}

TEST_F(ChainDbgTest, StuckTdiCodesDrawTheirSupplyIconAndNoInstructionLengths)
{
    std::vector<PJI_DEVICE> chain = three_devices();
    // The same chain gives known lengths under PGMTQ_CHAIN_READ, so the result code alone makes
    // them unknown here.
    for (PGMTQ_CHAIN_ERROR err : {PGMTQ_CHAIN_TDI_HIGH, PGMTQ_CHAIN_TDI_LOW}) {
        m_scene.update_device_chain(err, 3, chain.data(), nullptr);
        EXPECT_FALSE(m_scene.ir_lengths_known());
        EXPECT_EQ(m_scene.chain_items()[0]->data(PGMTQ_ITEM_IR_LENGTH).toInt(), -1);
        // The first position carries the TDI arrow and its supply icon.
        int supply_icons = 0;
        for (QGraphicsItem* child : m_scene.chain_items()[0]->childItems())
            if (dynamic_cast<QGraphicsPixmapItem*>(child) != nullptr) ++supply_icons;
        EXPECT_EQ(supply_icons, 1);
        m_scene.set_selected_index(0);
        // Tab 1 permits activation, as the click test shows, so the disabled entries below are due
        // to the unknown lengths and not to the tab.
        m_scene.on_change_tab(1);
        m_scene.prepare_context_menu();
        EXPECT_FALSE(m_scene.activate_selected_enabled());
        EXPECT_FALSE(m_scene.activate_all_enabled());
        EXPECT_TRUE(
            m_scene.save_png(pgmtq_screenshot(err == PGMTQ_CHAIN_TDI_HIGH ? "chaindbg_tdi_vcc" : "chaindbg_tdi_gnd")));
    }
}

TEST_F(ChainDbgTest, ClicksToggleTheSelectionOfOnePosition)
{
    std::vector<PJI_DEVICE> chain = three_devices();
    m_scene.update_device_chain(PGMTQ_CHAIN_READ, 3, chain.data(), nullptr);
    const auto click = [&](QPointF at, Qt::MouseButton button) {
        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        // sendEvent delivers the press before it returns, so the event can live on the stack and
        // the selection can be checked at once.
        press.setScenePos(at);
        press.setButton(button);
        QCoreApplication::sendEvent(&m_scene, &press);
    };
    // The second device's picture starts at (step + 75, 25), so this point lies 5 units inside it
    // in both directions.
    const QPointF on_second(m_scene.step() + 80, 30);
    click(on_second, Qt::LeftButton);
    EXPECT_TRUE(m_scene.chain_items()[1]->isSelected());
    click(on_second, Qt::RightButton);  // the right button leaves the selection
    EXPECT_TRUE(m_scene.chain_items()[1]->isSelected());
    m_scene.on_change_tab(1);
    m_scene.prepare_context_menu();
    EXPECT_TRUE(m_scene.activate_selected_enabled());
    click(on_second, Qt::LeftButton);
    EXPECT_FALSE(m_scene.chain_items()[1]->isSelected());
    // This point lies in the margin left of and above the first picture, so the click must select
    // nothing.
    click(QPointF(2, 2), Qt::LeftButton);
    for (QGraphicsItem* item : m_scene.chain_items()) EXPECT_FALSE(item->isSelected());
}

}  // namespace
