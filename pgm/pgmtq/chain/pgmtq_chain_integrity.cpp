// The chain tests: the IDCODE capture test, the wiring diagnosis, the
// one-shot test and the IDCODE test thread.
#include "pgmtq_chain_integrity.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

#include "pgmtq_device_chain.h"
#include "pgmtq_manager.h"
#include "pgmtq_msg.h"
#include "pgmtq_session_log.h"

namespace {

// Five clocks to Test-Logic-Reset, then Run-Test/Idle, Select-DR-Scan,
// Capture-DR and Shift-DR.
constexpr std::uint8_t ENTER_SHIFT_DR[2] = {0x5F, 0x00};
// Read from bit 0 up, 5F gives 1 1 1 1 1 0 1 0, and bit 0 of the second byte is the ninth clock,
// the 0 that enters Shift-DR. The reset makes each part select its IDCODE register, or bypass if
// it has none.
constexpr std::uint32_t ENTER_SHIFT_DR_CLOCKS = 9;
constexpr DWORD MAX_DEVICES = 100;

// Reads n bits, at most 32, from bit position from, lowest bit of each byte first. Bytes 54 01
// read from bit 1 for 8 bits give AA: one bypass bit followed by the pattern of test_idcode.
std::uint32_t bits_at(const std::uint8_t* bytes, std::uint32_t from, std::uint32_t n)
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if ((bytes[(from + i) / 8] >> ((from + i) % 8)) & 1u) v |= 1u << i;
    return v;
}

}  // namespace

// Checks one capture bit by bit against device_list, then repeats it and compares each later
// capture with the first. UNCERTAIN means that the list does not fit the chain, INCONSISTENT that
// a repeat differed. With iterations 0 just the first check is made. The chain is closed again on
// both ways out.
PGMTQ_CHAIN_ERROR PGMTQ_MANAGER::test_idcode(DWORD count, const PJI_DEVICE* device_list, int iterations, int* performed)
{
    if (performed) *performed = 0;
    if (open_chain(0) != PJI_NO_ERROR) {
        close_chain();
        return PGMTQ_CHAIN_NO_HARDWARE;
    }
    emit emit_update_close_chain_action(false);
    emit emit_update_jtag_setup_action(false);
    // Room for 32 bits per device, the longest case, and for 8 bits of the pattern behind them:
    // two devices need 9 bytes, so a check at b = 64 still ends at bit 72.
    const std::size_t length = 4 * static_cast<std::size_t>(count) + 1;
    std::vector<std::uint8_t> first(length, 0), later(length, 0), tdi(length, 0xAA);
    // Each capture restarts from Test-Logic-Reset, so the devices load their IDs anew; continuing
    // the shift would bring out the driven AA bytes instead.
    const auto capture = [&](std::uint8_t* into) {
        pji_any_sequence(m_open, ENTER_SHIFT_DR_CLOCKS, nullptr, ENTER_SHIFT_DR, nullptr);
        pji_any_sequence(m_open, static_cast<std::uint32_t>(8 * length), tdi.data(), nullptr, into);
    };
    capture(first.data());

    PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_READ;
    std::uint32_t b = 0;
    // The list runs from TDI to TDO, but the device next to TDO shifts out first, so the walk goes
    // from the last entry to the first. b is the bit position reached.
    for (DWORD k = count; k-- > 0 && result == PGMTQ_CHAIN_READ;) {
        const PJI_DEVICE& d = device_list[k];
        // A dummy entry is a single bit that must read 1; a device without an ID shows its bypass
        // bit, which captures 0.
        if (pgmtq_is_dummy_bit(d)) {
            if (bits_at(first.data(), b, 1) != 1) result = PGMTQ_CHAIN_UNCERTAIN;
            b += 1;
        } else if (d.device_id != 0) {
            if (bits_at(first.data(), b, 32) != d.device_id) result = PGMTQ_CHAIN_UNCERTAIN;
            b += 32;
        } else {
            if (bits_at(first.data(), b, 1) != 0) result = PGMTQ_CHAIN_UNCERTAIN;
            b += 1;
        }
    }
    // Behind the devices the first driven byte must appear exactly at b, which confirms the total
    // length. One extra bit in the chain would make this read 54 or 55 instead of AA.
    if (result == PGMTQ_CHAIN_READ && bits_at(first.data(), b, 8) != 0xAA) result = PGMTQ_CHAIN_UNCERTAIN;

    int done = 0;
    if (result == PGMTQ_CHAIN_READ) {
        // For -1 the count test fails at once and the stop flag decides; a counted run does not
        // look at the flag.
        while (done < iterations || (iterations == -1 && !m_stop_requested.load())) {
            std::fill(later.begin(), later.end(), 0);
            capture(later.data());
            ++done;
            if (later != first) {
                result = PGMTQ_CHAIN_INCONSISTENT;
                break;
            }
        }
    }
    if (performed) *performed = done;
    close_chain();
    return result;
}

// Finds the devices one at a time from the TDO end with ones driven into TDI, then checks them
// with zeros driven; the two levels tell a working TDI from a stuck one. A list handed back
// belongs to the caller, who must also close the chain, since the exits after a successful open
// leave it open.
PGMTQ_CHAIN_ERROR PGMTQ_MANAGER::diagnose_chain(DWORD* count, PJI_DEVICE** device_list)
{
    *count = 0;
    *device_list = nullptr;
    // The order here is TDO first, which build turns round for the device list. An entry of 0 is a
    // device without an ID, one bit long.
    std::uint32_t ids[MAX_DEVICES] = {};
    const std::uint8_t zeros[4] = {0, 0, 0, 0}, ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (open_chain(0) != PJI_NO_ERROR) {
        close_chain();
        return PGMTQ_CHAIN_NO_HARDWARE;
    }
    emit emit_update_close_chain_action(false);
    emit emit_update_jtag_setup_action(false);
    const auto enter = [&] {
        return pji_any_sequence(m_open, ENTER_SHIFT_DR_CLOCKS, nullptr, ENTER_SHIFT_DR, nullptr) == PJI_NO_ERROR;
    };
    const auto build = [&](DWORD n) {
        *count = n;
        if (n == 0) return;
        std::vector<std::uint32_t> reversed(ids, ids + n);
        std::reverse(reversed.begin(), reversed.end());
        *device_list = pgmtq_devices_from_idcodes(n, reversed.data());
    };
    DWORD n = 0;
    // Each pass resets the chain, shifts past the devices known so far and reads the next 32 bits.
    // With one ID and one bypass bit known, skip is 33 and five bytes of ones are sent.
    for (;;) {
        if (!enter()) return PGMTQ_CHAIN_SEQUENCE_FAIL;
        std::uint32_t skip = 0;
        for (DWORD i = 0; i < n; ++i) skip += (ids[i] & 1u) ? 32 : 1;
        if (skip > 0) {
            std::vector<std::uint8_t> all_ones((skip + 7) / 8, 0xFF);
            if (pji_any_sequence(m_open, skip, all_ones.data(), nullptr, nullptr) != PJI_NO_ERROR)
                return PGMTQ_CHAIN_SEQUENCE_FAIL;
        }
        std::uint8_t v_bytes[4] = {};
        if (pji_any_sequence(m_open, 32, ones, nullptr, v_bytes) != PJI_NO_ERROR) return PGMTQ_CHAIN_SEQUENCE_FAIL;
        const std::uint32_t v = bits_at(v_bytes, 0, 32);
        // Zeros although ones were driven: the ones do not get through, and the devices found so
        // far lie between the fault and TDO.
        if (v == 0) {
            build(n);
            return PGMTQ_CHAIN_TDI_LOW;
        }
        // All ones is either the end of the chain or a line held high; the pass with zeros below
        // decides which.
        if (v == 0xFFFFFFFFu) break;
        if (n == MAX_DEVICES) return PGMTQ_CHAIN_TOO_LONG;
        // An IDCODE has bit 0 set, while a bypass register captures 0. Of an even v just that one
        // bit is used; the other 31 are read again in the next pass.
        ids[n++] = (v & 1u) ? v : 0;
    }
    // Verification: the devices read back the same with zeros driven.
    if (!enter()) return PGMTQ_CHAIN_SEQUENCE_FAIL;
    // This is one continuous shift without resets, so the lengths found above must add up for each
    // ID to land in its place.
    for (DWORD i = 0; i < n; ++i) {
        const std::uint32_t len = (ids[i] & 1u) ? 32 : 1;
        std::uint8_t got[4] = {};
        if (pji_any_sequence(m_open, len, zeros, nullptr, got) != PJI_NO_ERROR) return PGMTQ_CHAIN_SEQUENCE_FAIL;
        if (bits_at(got, 0, len) != ids[i]) return PGMTQ_CHAIN_NO_RESULT;
    }
    std::uint8_t v_bytes[4] = {};
    if (pji_any_sequence(m_open, 32, zeros, nullptr, v_bytes) != PJI_NO_ERROR) return PGMTQ_CHAIN_SEQUENCE_FAIL;
    const std::uint32_t v = bits_at(v_bytes, 0, 32);
    // Ones and zeros both came through, so TDI is not stuck; the devices are handed back, but
    // marked uncertain.
    if (v == 0) {
        build(n);
        return PGMTQ_CHAIN_UNCERTAIN;
    }
    if (v == 0xFFFFFFFFu) {
        build(n);
        return PGMTQ_CHAIN_TDI_HIGH;
    }
    return PGMTQ_CHAIN_NO_RESULT;
}

void PGMTQ_MANAGER::report_chain(PGMTQ_CHAIN_ERROR err, DWORD count, PJI_DEVICE* list, QString* names, int iterations)
{
    if (m_device_chain) m_device_chain->update_device_chain(err, count, list, names);
    if (m_session_log) m_session_log->update_session_log(err, count, list, names, iterations);
}

// Scans the chain and turns to diagnose_chain if the scan calls it bad; other scan errors give no
// result. The outcome is reported before the return. The caller must free the returned array,
// which may be null, with delete[].
PJI_DEVICE* PGMTQ_MANAGER::test_chain_integrity(PGMTQ_CHAIN_ERROR* result, DWORD* count)
{
    *result = PGMTQ_CHAIN_READ;
    *count = 0;
    if (refresh_hardware() == nullptr) {
        report_chain(PGMTQ_CHAIN_NO_HARDWARE, 0, nullptr, nullptr, 0);
        report_chain(PGMTQ_CHAIN_NO_RESULT, 0, nullptr, nullptr, 0);
        *result = PGMTQ_CHAIN_NO_RESULT;
        return nullptr;
    }
    PJI_DEVICE* list = nullptr;
    DWORD n = 0;
    const PJI_ERROR scanned = scan_chain(&n, &list);
    if (scanned == PJI_NO_ERROR) {
        std::vector<QString> names(n);
        name_devices(n, list, names.data(), false);
        report_chain(PGMTQ_CHAIN_READ, n, list, names.data(), 0);
        *count = n;
        return list;
    }
    if (scanned == PJI_BAD_JTAG_CHAIN) {
        *result = diagnose_chain(&n, &list);
        close_chain();
        *count = n;
        if (*result == PGMTQ_CHAIN_TDI_HIGH || *result == PGMTQ_CHAIN_TDI_LOW || *result == PGMTQ_CHAIN_UNCERTAIN) {
            std::vector<QString> names(n);
            name_devices(n, list, names.data(), *result != PGMTQ_CHAIN_UNCERTAIN);
            report_chain(*result, n, list, names.data(), 0);
            return list;
        }
        report_chain(*result, 0, nullptr, nullptr, 0);
        return list;
    }
    *result = PGMTQ_CHAIN_NO_RESULT;
    report_chain(PGMTQ_CHAIN_NO_RESULT, 0, nullptr, nullptr, 0);
    return nullptr;
}

// ---------------------------------------------------------------------------

PGMTQ_IDCODE_THREAD::PGMTQ_IDCODE_THREAD(PGMTQ_MANAGER* manager, int iterations)
    : m_manager(manager), m_iterations(iterations)
{}

PGMTQ_IDCODE_THREAD::~PGMTQ_IDCODE_THREAD()
{
    // Blocks until run() has returned; freeing the list earlier would take it from a thread that
    // may still be using it.
    wait();
    delete[] m_device_list;
}

// Scans, repeats the IDCODE test, and diagnoses the chain if either finds it bad. Members are
// filled before the signals that announce them, so receivers can read the getters. The done signal
// comes last on both ways out.
void PGMTQ_IDCODE_THREAD::run()
{
    if (m_manager->refresh_hardware() == nullptr) {
        m_result = PGMTQ_CHAIN_NO_HARDWARE;
        emit emit_update_session_log();
        emit emit_idcode_thread_done();
        return;
    }
    DWORD count = 0;
    PJI_DEVICE* list = nullptr;
    const PJI_ERROR scanned = m_manager->scan_chain(&count, &list);
    PGMTQ_CHAIN_ERROR test = PGMTQ_CHAIN_NO_RESULT;
    int performed = 0;
    if (scanned == PJI_NO_ERROR) {
        test = m_manager->test_idcode(count, list, m_iterations, &performed);
        if (test == PGMTQ_CHAIN_READ) {
            m_result = PGMTQ_CHAIN_CONSISTENT;
            m_count = count;
            m_device_list = list;
            m_performed = performed;
            emit emit_update_device_chain();
            emit emit_update_session_log();
        }
    }
    // A list that failed the test is dropped first, because the diagnosis opens the chain afresh
    // and builds its own.
    if (scanned == PJI_BAD_JTAG_CHAIN || (scanned == PJI_NO_ERROR && test != PGMTQ_CHAIN_READ)) {
        delete[] list;
        list = nullptr;
        count = 0;
        m_result = m_manager->diagnose_chain(&count, &list);
        m_performed = performed;
        if (m_result == PGMTQ_CHAIN_TDI_HIGH || m_result == PGMTQ_CHAIN_TDI_LOW || m_result == PGMTQ_CHAIN_UNCERTAIN) {
            m_count = count;
            m_device_list = list;
            emit emit_update_device_chain();
            emit emit_update_session_log();
        } else {
            delete[] list;  // mends a list leaked when the diagnosis gives no picture
            m_count = 0;
            m_device_list = nullptr;
            m_performed = 0;
            emit emit_update_device_chain();
        }
    } else if (scanned != PJI_NO_ERROR) {
        m_result = PGMTQ_CHAIN_NO_RESULT;
        m_count = 0;
        m_device_list = nullptr;
        emit emit_update_device_chain();
        emit emit_update_session_log();
    }
    m_manager->close_chain();
    emit emit_idcode_thread_done();
}

// ---------------------------------------------------------------------------
// The chain-integrity tab.

namespace {
constexpr const char TAB_SOURCE[] = "pgm/pgmtq/pgmtq_chain_integrity";
}

PGMTQ_CHAIN_INTEGRITY::PGMTQ_CHAIN_INTEGRITY(PGMTQ_MANAGER* manager, QWidget* parent)
    : QWidget(parent), m_manager(manager)
{
    MSG_ASSERT(m_manager != nullptr && "PGMTQ_MANAGER is not initialized", PGMTQ_MODULE, TAB_SOURCE);
    auto* chain_box = new QGroupBox(tr("JTAG chain integrity test"), this);
    m_description_label = new QLabel(tr("You can test the integrity of JTAG chain to verify that the chain is "
                                        "complete and does not contain any errors."),
                                     chain_box);
    m_description_label->setWordWrap(true);
    m_test_button = new QPushButton(tr("Test &JTAG Chain"), chain_box);
    auto* chain_layout = new QVBoxLayout(chain_box);
    chain_layout->addWidget(m_description_label);
    auto* test_row = new QHBoxLayout;
    test_row->addWidget(m_test_button);
    test_row->addStretch();
    chain_layout->addLayout(test_row);

    auto* idcode_box = new QGroupBox(tr("IDCODE iteration test"), this);
    m_limited_button = new QRadioButton(tr("&Run for"), idcode_box);
    m_iteration_edit = new QLineEdit("1", idcode_box);
    m_iteration_edit->setFixedWidth(50);
    m_iteration_edit->setAlignment(Qt::AlignRight);
    // The validator still lets unfinished entries stand, such as an empty field or 0, so
    // on_test_idcode checks the value again.
    m_iteration_edit->setValidator(new QIntValidator(1, MAX_ITERATIONS, m_iteration_edit));
    auto* iterations = new QLabel(tr("iter&ations"), idcode_box);
    iterations->setBuddy(m_iteration_edit);
    m_unlimited_button = new QRadioButton(tr("R&un until stopped"), idcode_box);
    m_start_button = new QPushButton(tr("&Start"), idcode_box);
    m_stop_button = new QPushButton(tr("S&top"), idcode_box);
    auto* idcode_layout = new QVBoxLayout(idcode_box);
    auto* limited_row = new QHBoxLayout;
    limited_row->addWidget(m_limited_button);
    limited_row->addWidget(m_iteration_edit);
    limited_row->addWidget(iterations);
    limited_row->addStretch();
    idcode_layout->addLayout(limited_row);
    idcode_layout->addWidget(m_unlimited_button);
    auto* start_row = new QHBoxLayout;
    start_row->addWidget(m_start_button);
    start_row->addWidget(m_stop_button);
    start_row->addStretch();
    idcode_layout->addLayout(start_row);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chain_box);
    layout->addWidget(idcode_box);
    // setChecked does not emit clicked(), so the slots do not run here; the checked button has to
    // agree with the initial m_limited, which is true.
    m_limited_button->setChecked(true);
    m_unlimited_button->setChecked(false);
    m_stop_button->setEnabled(false);
    connect(m_test_button, SIGNAL(clicked()), this, SLOT(on_test_integrity()));
    connect(m_start_button, SIGNAL(clicked()), this, SLOT(on_test_idcode()));
    connect(m_stop_button, SIGNAL(clicked()), this, SLOT(on_stop_idcode_test()));
    connect(m_limited_button, SIGNAL(clicked()), this, SLOT(on_test_limited_idcode()));
    connect(m_unlimited_button, SIGNAL(clicked()), this, SLOT(on_test_unlimited_idcode()));
    setFixedHeight(sizeHint().height());
    setMinimumWidth(sizeHint().width());
}

PGMTQ_CHAIN_INTEGRITY::~PGMTQ_CHAIN_INTEGRITY() = default;

void PGMTQ_CHAIN_INTEGRITY::enable_controls(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_test_button, m_start_button, m_limited_button,
                                                      m_unlimited_button})
        w->setEnabled(enable);
    m_stop_button->setEnabled(!enable);
}

void PGMTQ_CHAIN_INTEGRITY::on_test_integrity()
{
    PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_READ;
    DWORD count = 0;
    delete[] m_manager->test_chain_integrity(&result, &count);
}

// Sends the number of passes, or -1 for a run without limit. A failed conversion leaves value at
// 0, so "+" is refused although the field then shows 1; an entered 0 is refused but stays in the
// field.
void PGMTQ_CHAIN_INTEGRITY::on_test_idcode()
{
    m_start_refused = false;
    if (!m_limited) {
        emit emit_idcode_test(-1);
        return;
    }
    const QString text = m_iteration_edit->text();
    int value = 0;
    bool ok = false;
    if (!text.isEmpty()) value = text.toInt(&ok);
    // Mended: an entry the field lets the user type that is no number ("+",
    // "1,0") ended the program with an internal error; like an empty entry it
    // shows "1" again and the start is refused.
    if (!ok) m_iteration_edit->setText("1");
    if (value <= 0) {
        m_start_refused = true;
        emit emit_update_session_log(tr("Iteration must be greater than 0"), PGMTQ_LOG_WARNING);
        return;
    }
    emit emit_idcode_test(value);
}

void PGMTQ_CHAIN_INTEGRITY::on_stop_idcode_test()
{
    // Turned off at the first click, so one run gets one stop request; enable_controls(false)
    // turns it on again.
    m_stop_button->setEnabled(false);
    emit emit_user_force_stop();
}

void PGMTQ_CHAIN_INTEGRITY::on_test_limited_idcode()
{
    m_limited = true;
    m_iteration_edit->setEnabled(true);
    m_start_button->setEnabled(true);
    m_stop_button->setEnabled(false);
}

void PGMTQ_CHAIN_INTEGRITY::on_test_unlimited_idcode()
{
    m_limited = false;
    m_iteration_edit->setEnabled(false);
    m_start_button->setEnabled(true);
    m_stop_button->setEnabled(false);
}
