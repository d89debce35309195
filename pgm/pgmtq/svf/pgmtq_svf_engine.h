// PGMTQ_SVF_ENGINE: the execute thread of an SVF run. It takes the records
// of the command buffer as the parse thread releases them and drives the
// open chain with pji_any_sequence: its own TAP walk over the shared path
// table, header and trailer bits around every scan, TDO compared under its
// mask, and short stretches batched in a vector cache of 16383 bits.
//
// The run driver fills the public fields before the thread starts and
// writes the flags (atomics) from its own thread; a frequency request is
// answered through the reply semaphore.
#pragma once

#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "jtag_link.h"
#include "pgmtq_svf_buffer.h"

class QSemaphore;

// The driver's answers to a frequency request.
enum PGMTQ_SET_FREQ_STATUS : int {
    PGMTQ_SET_FREQ_DONE = 0,           // chain reopened with the frequency
    PGMTQ_SET_FREQ_DEFAULT = 1,        // accepted, the cable keeps its default clock
    PGMTQ_SET_FREQ_NOT_SUPPORTED = 2,  // the cable cannot set its clock
    PGMTQ_SET_FREQ_OUT_OF_RANGE = 3,
    PGMTQ_SET_FREQ_FAILURE = 5,
    PGMTQ_SET_FREQ_UNKNOWN = 6,  // no answer yet
};

// Bits the vector cache holds at most, plus one (the flush threshold).
inline constexpr std::uint32_t PGMTQ_SVF_CACHE_BITS = 0x4000;
// RUNTEST clocks go to the cable in pieces of at most this many.
inline constexpr std::uint32_t PGMTQ_SVF_RUNTEST_PIECE = 0x800000;
// Long scans go to the cable in pieces of this many bits (whole bytes).
inline constexpr std::uint32_t PGMTQ_SVF_SEQUENCE_PIECE = 0x800000;

class PGMTQ_SVF_ENGINE : public QThread {
    Q_OBJECT

public:
    explicit PGMTQ_SVF_ENGINE(QObject* parent = nullptr);
    ~PGMTQ_SVF_ENGINE() override;

    // Set before the thread starts.
    PGMTQ_SVF_BUFFER* m_buffer = nullptr;
    QSemaphore* m_data_semaphore = nullptr;
    QSemaphore* m_reply_semaphore = nullptr;
    bool m_flush_on_read = false;

    // Written by the driver's thread.
    std::atomic<PJI_OPEN*> m_open{nullptr};
    std::atomic<bool> m_parse_error{false};
    std::atomic<bool> m_stop_request{false};
    std::atomic<std::uint32_t> m_total_command{0};
    std::atomic<int> m_freq_setting_status{PGMTQ_SET_FREQ_UNKNOWN};
    // Written with the answer: the chain was reopened (its TAP reset).
    std::atomic<bool> m_chain_reopened{false};

    // Test observation: called on the execute thread after every record
    // with the records taken so far and the bits shifted so far (exact when
    // m_flush_each_record empties the cache after every record).
    std::function<void(std::uint32_t records, std::uint64_t bits)> m_record_hook;
    bool m_flush_each_record = false;

    // The execution itself (the thread's body).
    bool execute();
    bool stopped() const { return m_stop.load(); }

    // The comparisons over n bits (the bits past n in the last byte are not
    // compared).
    static bool compare_masked(const std::uint8_t* expected, const std::uint8_t* captured, const std::uint8_t* mask,
                               std::uint32_t bits);
    static bool compare_exact(const std::uint8_t* expected, const std::uint8_t* captured, std::uint32_t bits);

signals:
    void emit_executor_error();
    void emit_executor_done();
    void emit_update_session_log(QString text, int type);
    void emit_update_progress(QString text);
    void emit_set_freq_khz(int freq);

protected:
    void run() override;

private:
    // The fields one kind (SIR, SDR, HIR, HDR, TIR, TDR) keeps.
    struct KIND {
        std::uint32_t length = 0;
        PGMTQ_SVF_FIELD tdi, tdo, mask;
        bool had_tdo = false, had_mask = false;
    };

    bool acquire(std::uint32_t n);
    bool read_u8(std::uint8_t* value);
    bool read_u32(std::uint32_t* value);
    bool read_bytes(PGMTQ_SVF_FIELD& out, std::uint32_t n);
    bool read_scan_data(std::uint8_t code, KIND& kind, bool zero_allowed);

    bool add_vectors(std::uint32_t n, const std::uint8_t* tdi, const std::uint8_t* tms, const std::uint8_t* tdo,
                     const std::uint8_t* mask, bool read);
    bool flush_vectors();
    bool sequence(std::uint32_t n, const std::uint8_t* tdi, const std::uint8_t* tms, std::uint8_t* tdo);
    bool move_to(int target);

    bool do_runtest();
    bool do_scan(bool ir, std::uint8_t code);
    bool do_state();
    bool do_frequency();
    bool do_end(bool* end);
    bool end_checks();
    void log(const QString& text, int type);

    std::atomic<bool> m_stop{false};
    std::vector<std::uint8_t> m_cache_tdi, m_cache_tdo, m_cache_mask, m_cache_tms;
    std::uint32_t m_cached_bits = 0;
    bool m_tdo_pending = false;
    std::uint64_t m_bits_shifted = 0;

    // State of one execution.
    std::uint32_t m_position = 0;
    std::uint32_t m_taken = 0;
    // Units taken from the data semaphore and not yet read.
    std::uint64_t m_credit = 0;
    int m_tap_state = 0;
    std::uint8_t m_run_state = 1, m_run_end_state = 1;
    std::uint8_t m_end_ir = 1, m_end_dr = 1;
    KIND m_kinds[6];  // SIR, SDR, HIR, HDR, TIR, TDR
};
