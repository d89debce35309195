// JTAG bit arrays, bit references and JTAG descriptions.
#include "pgmio_jtag_info_export.h"
#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace {

using MODEL = std::vector<bool>;

// Goes through the array's own index operator instead of its bytes, so the result is in index
// order and stops at n_bits(); a 0-bit array gives an empty model.
MODEL bits_of(const PGM_BIT_ARRAY& a)
{
    MODEL m;
    for (unsigned i = 0; i < a.n_bits(); ++i) m.push_back(a[i]);
    return m;
}

// The inverse of bits_of: the array starts as all zeros and every bit is then assigned through
// operator[]. An empty model skips the loop and gives a 0-bit array.
PGM_BIT_ARRAY array_of(const MODEL& m)
{
    PGM_BIT_ARRAY a(static_cast<unsigned>(m.size()), 0);
    for (unsigned i = 0; i < m.size(); ++i) a[i] = m[i];
    return a;
}

// The argument order decides ownership: data before the bit count makes the array keep its own
// copy, while the count-first form used in BorrowedBuffersAndShorterOperands borrows the caller's
// bytes. A copy is needed here, because the vector dies when the call returns.
PGM_BIT_ARRAY from_bytes(unsigned n_bits, std::vector<unsigned char> bytes)
{
    return PGM_BIT_ARRAY(bytes.data(), n_bits, 0);
}

// The edge cases of the bit array and JTAG description, one row each.
TEST(PgmBitArray, EdgeCases)
{
    struct ROW {
        const char* what;
        std::function<void()> check;
    };
    // Every row builds its own arrays inside its lambda, so rows do not depend on each other and
    // can be added or reordered freely.
    const ROW rows[] = {
        {"0-bit filled array owns no buffer; assigning it gives 0 bits, 0 bytes",
         [] {
             PGM_BIT_ARRAY empty(0, 1);
             EXPECT_EQ(empty.data(), nullptr);
             EXPECT_EQ(empty.n_bytes_allocated(), 0u);
             PGM_BIT_ARRAY other(12, 1);
             other = empty;
             EXPECT_EQ(other.n_bits(), 0u);
             EXPECT_EQ(other.n_bytes_allocated(), 0u);
         }},
        {"get_data_in_word/dword over 0x34 0x02",
         [] {
             unsigned char bytes[] = {0x34, 0x02};
             PGM_BIT_ARRAY a(16, bytes);
             // Bits are numbered from the low bit of byte 0, so the bytes 0x34 0x02 read as
             // 0x0234. Its low ten bits are still 0x234, and the eight bits from index 8 are the
             // second byte alone.
             EXPECT_EQ(a.get_data_in_word(0, 10), 0x234);
             EXPECT_EQ(a.get_data_in_dword(8, 8), 0x02u);
         }},
        {"get_data_in_dword cut at the end; 0 at the end",
         [] {
             PGM_BIT_ARRAY a = from_bytes(13, {0xFF, 0xB7});
             // Only bits 8 to 12 exist past index 8. They are the low five bits of 0xB7 (1011
             // 0111), that is 10111 or 0x17; the missing upper bits of the result read as 0.
             EXPECT_EQ(a.get_data_in_dword(8, 32), 0x17u);
             EXPECT_EQ(a.get_data_in_dword(13, 32), 0u);
             EXPECT_EQ(a.get_data_in_dword(40, 4), 0u);
         }},
        {"copy past the end returns false, changes nothing",
         [] {
             PGM_BIT_ARRAY a(32, 0);
             // The target range would be 28 + 8 = 36 bits in a 32-bit array. The copy is refused
             // as a whole, not cut at the end as a read is.
             EXPECT_FALSE(a.copy(0xFF, 28, 0, 8));
             EXPECT_EQ(a.get_data_in_dword(0, 32), 0u);
             // Arguments are value, target start, source start and count. Bits 8 to 23 of
             // 0xABCD1234 are 0xCD12, and placing them at bit 4 gives 0xCD120.
             EXPECT_TRUE(a.copy(0xABCD1234, 4, 8, 16));
             EXPECT_EQ(a.get_data_in_dword(0, 32), 0xCD120u);
         }},
        {"init_partial_array(true, 3, 6) on all ones",
         [] {
             PGM_BIT_ARRAY a(16, 1);
             // The call also clears what lies below the start: bits 0 to 2 become 0, bits 3 to 8
             // become 1, and bits 9 to 15 keep their old ones, hence 0xFFF8.
             a.init_partial_array(true, 3, 6);
             EXPECT_EQ(a.get_data_in_dword(0, 16), 0xFFF8u);
         }},
        {"init_partial_array(false, 2, 3) on all ones",
         [] {
             PGM_BIT_ARRAY a(16, 1);
             // Bits 0 and 1 are cleared as lying below the start, bits 2 to 4 by the value false;
             // the ones from bit 5 up remain, hence 0xFFE0.
             a.init_partial_array(false, 2, 3);
             EXPECT_EQ(a.get_data_in_dword(0, 16), 0xFFE0u);
         }},
        {"init_array(false) on 10 bits",
         [] {
             PGM_BIT_ARRAY a(10, 1);
             a.init_array(false);
             EXPECT_EQ(a.n_bits(), 10u);
             EXPECT_EQ(a.get_data_in_dword(0, 10), 0u);
         }},
        {"cat of a 3-bit slice onto 7 bits grows 1 -> 2 bytes",
         [] {
             PGM_BIT_ARRAY a = from_bytes(7, {0x55});
             PGM_BIT_ARRAY b = from_bytes(8, {0xB4});
             EXPECT_EQ(a.n_bytes_allocated(), 1u);
             // Bits 2 to 4 of 0xB4 (1011 0100) are 1, 0, 1, so the value 5 lands directly behind
             // the seven bits of 0x55. Ten bits no longer fit one byte, which forces the buffer to
             // grow.
             a.cat(b, 2, 3);
             EXPECT_EQ(a.n_bits(), 10u);
             EXPECT_EQ(a.n_bytes_allocated(), 2u);
             EXPECT_EQ(a.get_data_in_dword(0, 10), 0x55u | (0x5u << 7));
         }},
        {"compare with an all-zero mask is true",
         [] {
             PGM_BIT_ARRAY a(20, 1), b(20, 0), mask(20, 0);
             EXPECT_TRUE(a.compare(b, mask));
             PGM_BIT_ARRAY ones(20, 1);
             EXPECT_FALSE(a.compare(b, ones));
         }},
        {"del_idcode: adjacent equal, last entry, empty list",
         [] {
             PGM_JTAG_INFO j(10, false, 1, 3, 0);
             // Deleting from an empty list still reports success, so a true result does not mean
             // that an entry was found.
             EXPECT_TRUE(j.del_idcode(1, 2));
             j.add_idcode(5, 0xF);
             j.add_idcode(7, 0xF);
             j.add_idcode(7, 0xF);
             j.add_idcode(9, 0xF);
             j.add_idcode(7, 0xE);
             // Removes both adjacent {7, 0xF} entries, where a loop that steps on after each erase
             // would skip the second. {7, 0xE} stays because the mask must match too, leaving 5,
             // 9, 7 with 9 at index 1.
             EXPECT_TRUE(j.del_idcode(7, 0xF));
             ASSERT_EQ(j.n_idcodes(), 3u);
             EXPECT_EQ(j.idcode(1).idcode(), 9u);
             EXPECT_TRUE(j.del_idcode(PGM_IDCODE(7, 0xE)));
             ASSERT_EQ(j.n_idcodes(), 2u);
             // Index 2 was valid before the last deletion and is now one past the end, which
             // yields {0, 0} instead of an error.
             EXPECT_EQ(j.idcode(2), PGM_IDCODE(0, 0));
         }},
        {"idcode(5) of a one-entry description is {0, 0}",
         [] {
             PGM_JTAG_INFO j(10, 0x020B10DD, 0x0FFFFFFF, 1, 3, 0);
             EXPECT_EQ(j.idcode(0), PGM_IDCODE(0x020B10DD, 0x0FFFFFFF));
             EXPECT_EQ(j.idcode(5), PGM_IDCODE(0, 0));
         }},
        {"new description of length 10: every slot the same all-ones array",
         [] {
             PGM_JTAG_INFO j(10, false, 1, 3, 0);
             const PGM_BIT_ARRAY* first = &j.instr(PGM_INSTR_BYPASS);
             // Addresses are compared, not contents: the slots must refer to one single array, not
             // to equal copies of it.
             for (unsigned i = 0; i < PGM_INSTR_NAME_COUNT; ++i) EXPECT_EQ(&j.instr(PGM_INSTR_NAME(i)), first);
             EXPECT_EQ(first->n_bits(), 10u);
             EXPECT_EQ(first->get_data_in_dword(0, 10), 0x3FFu);
         }},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(r.what);
        r.check();
    }
}

TEST(PgmBitArray, ProgrammingErrorsAreInternalErrors)
{
    // While the trap lives, an internal error arrives as an exception that the loop below can
    // catch, so one test can go through all the rows.
    PGM_TEST::InternalErrorTrap trap;
    PGM_BIT_ARRAY a(16, 0);
    unsigned char byte = 0;
    struct ROW {
        const char* condition;
        std::function<void()> call;
    };
    // Each row breaks its condition by the smallest step where there is a limit: 10 + 7 = 17 bits
    // of a 16-bit array, source bits 30 + 3 = 33 of a 32-bit value, or index 16 of 16 bits. The
    // strings are compared with the reported condition text, so rewording a check in the library
    // means changing its row here.
    const ROW rows[] = {
        {"n_bits != UINT_MAX", [&] { PGM_BIT_ARRAY b(&byte, UINT_MAX, 0); }},
        {"(start_index + m_n_bits) <= bit_array.m_n_bits", [&] { PGM_BIT_ARRAY b(a, 10, 7); }},
        {"index < m_n_bits", [&] { a[16] = true; }},
        {"(n_bits + start_index) <= m_n_bits", [&] { a.init_partial_array(true, 10, 7); }},
        {"(src_start_index + n_bits) <= sizeof(DWORD)*8", [&] { a.copy(1, 0, 30, 3); }},
        {"n_bits <= sizeof(DWORD)*8", [&] { a.get_data_in_dword(0, 33); }},
        {"n_bits <= sizeof(WORD)*8", [&] { a.get_data_in_word(0, 17); }},
        {"idcode.n_bits() == 32", [&] { PGM_JTAG_INFO(10, 1u, 1u, 0u, 0u, 0u).compare_idcode(a); }},
        {"PGM_JTAG_INFO : copy not allowed",
         [&] {
             PGM_JTAG_INFO x(10, false, 0, 0, 0), y(4, false, 0, 0, 0);
             x = y;
         }},
        {"(start_index + n_bits) <= bit_array.m_n_bits", [&] { a.cat(a, 9, 8); }},
    };
    for (const ROW& r : rows) {
        try {
            r.call();
            // Reached only when the call returned normally; the loop then goes on, so one missing
            // check does not hide the others.
            ADD_FAILURE() << "no internal error for " << r.condition;
        } catch (const PGM_TEST::InternalError& e) {
            EXPECT_EQ(e.condition, r.condition);
            EXPECT_EQ(e.module, "PGMIO");
            EXPECT_EQ(e.file, "pgm/pgmio/pgmio_jtag_info");
        }
    }
}

// Random operations checked against a std::vector<bool> model.
TEST(PgmBitArray, RandomOperationsMatchABoolVectorModel)
{
    // The fixed seed makes every run repeat the same sequence. Adding or removing an rng() call
    // shifts all later inputs, so a failing iteration number is meaningful only for unchanged
    // code.
    std::mt19937 rng(2024);
    // Gives 0 to n - 1, and 0 for n == 0, where the modulo would divide by zero.
    auto rnd = [&](unsigned n) { return n ? static_cast<unsigned>(rng() % n) : 0u; };
    auto random_model = [&](unsigned n) {
        MODEL m(n);
        for (unsigned i = 0; i < n; ++i) m[i] = rng() & 1;
        return m;
    };
    for (int iter = 0; iter < 4000; ++iter) {
        // Lengths run from 0 to 69, which covers empty arrays, partly filled last bytes and arrays
        // longer than two 32-bit words.
        MODEL m = random_model(rnd(70));
        PGM_BIT_ARRAY a = array_of(m);
        const unsigned n = static_cast<unsigned>(m.size());
        switch (iter % 7) {
            case 0: {  // slice
                // The + 1 lets start reach n and len reach the whole remainder, so empty slices at
                // the very end occur too, while start + len never exceeds n and the constructor's
                // precondition holds.
                unsigned start = rnd(n + 1), len = rnd(n - start + 1);
                PGM_BIT_ARRAY s(a, start, len);
                EXPECT_EQ(bits_of(s), MODEL(m.begin() + start, m.begin() + start + len));
                PGM_BIT_ARRAY rest(a, start);
                EXPECT_EQ(bits_of(rest), MODEL(m.begin() + start, m.end()));
                break;
            }
            case 1: {  // cat, also onto itself
                MODEL o = random_model(rnd(40));
                PGM_BIT_ARRAY b = array_of(o);
                unsigned start = rnd(static_cast<unsigned>(o.size()) + 1);
                unsigned len = rnd(static_cast<unsigned>(o.size()) - start + 1);
                a.cat(b, start, len);
                MODEL expect = m;
                expect.insert(expect.end(), o.begin() + start, o.begin() + start + len);
                EXPECT_EQ(bits_of(a), expect);
                PGM_BIT_ARRAY self = array_of(m);
                // The source here is the buffer being extended, so cat must not lose the old bits
                // when it replaces that buffer, nor read a length it has already changed.
                self.cat(self);
                MODEL twice = m;
                twice.insert(twice.end(), m.begin(), m.end());
                EXPECT_EQ(bits_of(self), twice);
                break;
            }
            case 2: {  // init_array from bytes, whole and with offsets
                MODEL src = random_model(80);
                PGM_BIT_ARRAY s = array_of(src);
                unsigned len = rnd(60);
                a.init_array(s.data(), len);
                EXPECT_EQ(bits_of(a), MODEL(src.begin(), src.begin() + len));
                PGM_BIT_ARRAY t = array_of(m);
                // The largest source range is 19 + 49 = 68 bits, within the 80 of src. The target
                // start is at least 1, so there is always a bit below it to check.
                unsigned ss = rnd(20), ts = rnd(20) + 1;
                len = rnd(50);
                t.init_array(s.data(), ss, ts, len);
                ASSERT_EQ(t.n_bits(), ts + len);
                MODEL got = bits_of(t);
                // Bits below the target start keep their values unless the buffer was replaced.
                bool replaced = (ts + len + 7) / 8 > (n + 7) / 8;
                // With n = 12, ts = 5 and len = 20, the 25 bits need 4 bytes instead of 2, so the
                // buffer is new and the low five bits read 0. Without a replacement they keep m,
                // and bits between the old end and ts read 0.
                for (unsigned i = 0; i < ts; ++i) EXPECT_EQ(got[i], replaced ? false : (i < n && m[i])) << i;
                EXPECT_EQ(MODEL(got.begin() + ts, got.end()), MODEL(src.begin() + ss, src.begin() + ss + len));
                break;
            }
            case 3: {  // init_partial_array
                unsigned start = rnd(n + 1), len = rnd(n - start + 1);
                bool v = rng() & 1;
                a.init_partial_array(v, start, len);
                MODEL expect = m;
                // Bits below start are expected to be cleared whatever v is, and bits from start +
                // len on to be untouched.
                for (unsigned i = 0; i < start; ++i) expect[i] = false;
                for (unsigned i = start; i < start + len; ++i) expect[i] = v;
                EXPECT_EQ(bits_of(a), expect);
                break;
            }
            case 4: {  // copy
                uint32_t value = static_cast<uint32_t>(rng());
                // ss + len stays at or below 32, as copy requires of its source. The target start
                // may lie up to 7 bits past the end, so refused copies occur as well.
                unsigned ss = rnd(33), len = rnd(33 - ss), ts = rnd(n + 8);
                bool ok = a.copy(value, ts, ss, len);
                MODEL expect = m;
                // For a refused copy expect stays equal to m, so a partial write before the false
                // return would be caught.
                if (ts + len <= n) {
                    for (unsigned i = 0; i < len; ++i) expect[ts + i] = (value >> (ss + i)) & 1;
                }
                EXPECT_EQ(ok, ts + len <= n);
                EXPECT_EQ(bits_of(a), expect);
                break;
            }
            case 5: {  // get_data_in_dword
                // Start can lie past the end and the length can overrun it; the model leaves those
                // bits 0. Length 32 is included because it is the widest permitted read.
                unsigned start = rnd(n + 4), len = rnd(33);
                uint32_t expect = 0;
                for (unsigned i = 0; i < len && start + i < n; ++i)
                    if (m[start + i]) expect |= 1u << i;
                EXPECT_EQ(a.get_data_in_dword(start, len), expect);
                break;
            }
            case 6: {  // compare under a mask
                MODEL o = m, mk = random_model(n);
                if (n && (rng() & 1)) o[rnd(n)] = !o[rnd(n)];
                // A difference counts only where the mask bit is set. With n == 0 there is nothing
                // to differ and the expected answer is true.
                bool expect = true;
                for (unsigned i = 0; i < n; ++i)
                    if (mk[i] && m[i] != o[i]) expect = false;
                EXPECT_EQ(a.compare(array_of(o), array_of(mk)), expect);
                break;
            }
        }
    }
}

TEST(PgmBitArray, BorrowedBuffersAndShorterOperands)
{
    unsigned char table[] = {0xFF, 0x03};
    // No bytes are allocated because the array works directly on table, which must therefore
    // outlive this use of it.
    PGM_BIT_ARRAY code(10, table);
    EXPECT_EQ(code.n_bytes_allocated(), 0u);
    EXPECT_EQ(code.get_data_in_dword(0, 10), 0x3FFu);
    // Growing a borrowed array keeps its bits and leaves the caller's bytes alone.
    code.resize(20);
    EXPECT_EQ(code.n_bytes_allocated(), 3u);
    EXPECT_EQ(code.get_data_in_dword(0, 20), 0x3FFu);
    // After the resize the array owns 3 bytes, enough for 20 bits, so this write must land there
    // and leave table[0] at 0xFF.
    code[0] = false;
    EXPECT_EQ(table[0], 0xFF);

    // compare reads no further than the other array and the mask hold.
    PGM_BIT_ARRAY a(64, 1), shorter(8, 1), full_mask(64, 1), short_mask(8, 1);
    // The 8-bit mask limits the comparison to bits both arrays have. The 64-bit mask also asks for
    // bits 8 to 63, which the shorter array cannot supply, and the answer is false.
    EXPECT_TRUE(a.compare(shorter, short_mask));
    EXPECT_FALSE(a.compare(shorter, full_mask));
    EXPECT_TRUE(a.compare(a, short_mask));
    PGM_BIT_ARRAY none;
    // With an empty mask, or with an empty array on the left, no bit is left to compare and the
    // result is true.
    EXPECT_TRUE(a.compare(none, none));
    EXPECT_TRUE(none.compare(a, a));
}

TEST(PgmBit, ReferencesAndStandAloneBits)
{
    unsigned char bytes[] = {0x00, 0x00};
    // A reference made of buffer, index and limit. Bit 14 is bit 6 of byte 1, so setting it gives
    // 0x40.
    PGM_BIT b(bytes, 14, 16);
    b = true;
    EXPECT_EQ(bytes[1], 0x40);
    // The returned reference stays at bit 14 while b moves on, and it still reads the shared
    // buffer; the assignment to c below relies on that.
    PGM_BIT post = b++;
    EXPECT_EQ(post.index(), 14u);
    EXPECT_EQ(b.index(), 15u);
    ++b;
    ++b;  // stops at the limit
    EXPECT_EQ(b.index(), 16u);
    PGM_BIT c(bytes, 0, 16);
    // Stepping back from index 0 stays there instead of wrapping around to a huge unsigned index.
    --c;
    EXPECT_EQ(c.index(), 0u);
    c = post;  // writes the value, the position stays
    EXPECT_EQ(c.index(), 0u);
    EXPECT_EQ(bytes[0], 0x01);

    std::unique_ptr<PGM_BIT> alone(new PGM_BIT(true));
    PGM_BIT copy(*alone);
    alone.reset();  // the copy holds its own value
    EXPECT_TRUE(static_cast<bool>(copy));
    copy = false;
    EXPECT_FALSE(static_cast<bool>(copy));
    // A stand-alone bit has no neighbour to step to, so its index stays 0.
    copy.next();
    EXPECT_EQ(copy.index(), 0u);
}

TEST(PgmJtagInfo, CopiesIdcodesAndComparisons)
{
    PGM_BIT_ARRAY table_code(10, 0);
    table_code.copy(0x006, 0, 0, 10);
    std::unique_ptr<PGM_JTAG_INFO> source(new PGM_JTAG_INFO(10, 0x020B10DD, 0x0FFFFFFF, 0x155, 0x3FF, 4));
    // The description keeps the pointer and does not copy the array, as the address check below
    // shows. table_code is declared first so that it outlives both descriptions.
    source->set_instr(PGM_INSTR_IDCODE, &table_code);
    source->add_front_idcode(0x12345678, 0xFFFFFFFF);
    PGM_JTAG_INFO copy(*source);
    source.reset();  // the copy must not depend on the source
    EXPECT_EQ(copy.ir_length(), 10u);
    EXPECT_EQ(copy.ir_capture(), 0x155u);
    EXPECT_EQ(copy.ir_capture_mask(), 0x3FFu);
    EXPECT_EQ(copy.pji_flags(), 4u);
    EXPECT_FALSE(copy.allow_none());
    EXPECT_EQ(&copy.instr(PGM_INSTR_IDCODE), &table_code);
    // Slots that were never set must refer to the copy's own bypass array; one pointing into the
    // source would dangle after the reset above.
    EXPECT_EQ(&copy.instr(PGM_INSTR_BYPASS), &copy.bypass());
    EXPECT_EQ(copy.instr(PGM_INSTR_LAST).get_data_in_dword(0, 10), 0x3FFu);
    // The entry added at the front took index 0 and moved the constructor's 0x020B10DD to index 1.
    ASSERT_EQ(copy.n_idcodes(), 2u);
    EXPECT_EQ(copy.idcode(0).idcode(), 0x12345678u);

    // Masked comparison: the mask's zero bits are ignored; the PGM_IDCODE form uses its value only.
    EXPECT_TRUE(copy.compare_idcode(0xF20B10DDu));
    EXPECT_FALSE(copy.compare_idcode(0x020B10DCu));
    EXPECT_TRUE(copy.compare_idcode(PGM_IDCODE(0x120B10DD, 0)));
    // The mask 0xFFFFFFFE would hide the difference in bit 0, so the false answer shows that this
    // mask is not applied.
    EXPECT_FALSE(copy.compare_idcode(PGM_IDCODE(0x020B10DC, 0xFFFFFFFE)));
    // The lowest byte comes first, so these bytes form 0x320B10DD, which differs from the entry
    // only in the top four bits that its mask ignores.
    PGM_BIT_ARRAY as_bits = from_bytes(32, {0xDD, 0x10, 0x0B, 0x32});
    EXPECT_TRUE(copy.compare_idcode(as_bits));
    PGM_JTAG_INFO none(0, true, 0, 0, 0);
    EXPECT_TRUE(none.allow_none());
    EXPECT_EQ(none.bypass().data(), nullptr);
    // Without any entry nothing matches, not even the value 0 that idcode() returns for an index
    // past the end.
    EXPECT_FALSE(none.compare_idcode(0u));
}

TEST(PgmBitArray, PersistsThroughTheObjectDatabase)
{
    // Eight slots sharing one array, a borrowed array, an empty array, a null.
    unsigned char table[] = {0xA5, 0x01};
    PGM_BIT_ARRAY shared_code = from_bytes(12, {0x34, 0x0C});
    PGM_BIT_ARRAY borrowed(9, table);
    PGM_BIT_ARRAY empty;
    std::vector<PGM_BIT_ARRAY*> slots(8, &shared_code);
    slots[1] = &borrowed;
    slots[2] = &empty;
    slots[3] = nullptr;

    // Slots that share their arrays are handed over as shared elements.
    PDB_SEGMENT w;
    w.shared_elements("slots", slots);
    const std::vector<uint8_t> bytes = w.bytes();
    const uint8_t id[] = {0x68, 0xEA, 0xE5, 0x65};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id)), bytes.end());

    std::vector<PGM_BIT_ARRAY*> back;
    PDB_SEGMENT r(bytes, "bits");
    r.shared_elements("slots", back);
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(bits_of(*back[0]), bits_of(shared_code));
    // Equal pointers are required, not equal bits: sharing has to survive the round trip.
    for (unsigned i : {4u, 5u, 6u, 7u}) EXPECT_EQ(back[i], back[0]);
    EXPECT_EQ(bits_of(*back[1]), bits_of(borrowed));
    // The reader has no caller's table to borrow from, so the array comes back owning its storage:
    // 9 bits in 2 bytes.
    EXPECT_EQ(back[1]->n_bytes_allocated(), 2u);
    EXPECT_EQ(back[2]->n_bits(), 0u);
    EXPECT_EQ(back[2]->data(), nullptr);
    EXPECT_EQ(back[3], nullptr);
    // Slots 4 to 7 are the same object as slot 0, so it is deleted once here, and slot 3 is null.
    delete back[0];
    delete back[1];
    delete back[2];

    // An array whose byte count does not cover its bits is refused.
    PGM_BIT_ARRAY one(8, 1);
    PGM_BIT_ARRAY* p = &one;
    PDB_SEGMENT w2;
    w2.root(p);
    std::vector<uint8_t> bad = w2.bytes();
    bad[9] = 9;  // m_n_bits 8 -> 9 with one byte
    PGM_BIT_ARRAY* q = nullptr;
    PDB_SEGMENT r2(bad, "bad");
    EXPECT_THROW(r2.root(q), PDB_EXCEPTION);
    // The pointer must still be null after the exception, so a caller has nothing half-read to
    // delete.
    EXPECT_EQ(q, nullptr);
}

}  // namespace
