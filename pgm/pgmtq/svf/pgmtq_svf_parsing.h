// PGMTQ_SVF_PARSING: the parse thread of an SVF run. It reads the file line
// by line, checks every statement with its command's syntax checker and
// appends each executable statement to the command buffer as a binary
// record, releasing its bytes on the buffer's data semaphore for the
// execute thread. TRST, PIOMAP and PIO are checked and write nothing.
//
// Stops: the run driver sets the user-stop and executor-error flags from
// its own thread; the loop reads them after every line.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core_fileio.h"
#include "pgmtq_svf_buffer.h"

class QSemaphore;

// SVF commands, in the order of the command table.
enum PGMTQ_SVF_COMMAND : int {
    PGMTQ_SVF_RUNTEST = 0,
    PGMTQ_SVF_SIR,
    PGMTQ_SVF_SDR,
    PGMTQ_SVF_STATE,
    PGMTQ_SVF_ENDIR,
    PGMTQ_SVF_ENDDR,
    PGMTQ_SVF_FREQUENCY,
    PGMTQ_SVF_HIR,
    PGMTQ_SVF_HDR,
    PGMTQ_SVF_TIR,
    PGMTQ_SVF_TDR,
    PGMTQ_SVF_TRST,
    PGMTQ_SVF_PIOMAP,
    PGMTQ_SVF_PIO,
    PGMTQ_SVF_MAX,
};

// The line buffer: a line of this many characters or more is refused.
inline constexpr std::size_t PGMTQ_SVF_LINE_BUFFER = 512;
// The longest scan a statement may give (bits): the largest configuration
// of the device database's records (sram_config_bits) with a quarter and
// 1 Mbit of room for padding and the other devices of a chain; 2^28 when no
// record gives a configuration size. Read once.
std::uint32_t pgmtq_svf_max_scan_bits();
// A data field may leave out leading zero digits for this many bits of its
// scan at most; a longer scan gives its digits.
inline constexpr std::uint32_t PGMTQ_SVF_SHORT_FIELD_BITS = 1u << 16;

class PGMTQ_SVF_PARSING : public QThread {
    Q_OBJECT

public:
    explicit PGMTQ_SVF_PARSING(QObject* parent = nullptr);
    ~PGMTQ_SVF_PARSING() override;

    // Set before the thread starts.
    FIO_PATH m_path;
    PGMTQ_SVF_BUFFER* m_assembly = nullptr;
    QSemaphore* m_semaphore = nullptr;
    std::uint32_t m_line_count = 0;
    std::uint32_t m_assembly_size = 0;

    // Written by the driver's thread.
    void request_user_stop() { m_user_stop.store(true); }
    void set_executor_error() { m_executor_error.store(true); }

    // The parse itself (the thread's body; tests call it directly).
    bool parse();
    std::uint32_t total_command() const { return m_total_command; }
    std::uint32_t released_bytes() const { return m_current_assembly_index; }
    std::uint32_t frequency() const { return m_frequency; }
    // The line read last (where a refused parse stopped).
    int line_number() const { return m_line_number; }

    // Helpers with fixed meanings, public for the tests.
    static std::string strip_comment(std::string line);
    static bool find_tap_state(const std::string& token, int* index);
    static bool is_real_number(const std::string& token);
    // Hz of a FREQUENCY value; false when the value is malformed, has no
    // digits before its point or exponent, or passes 32 bits.
    static bool parse_frequency_value(const std::string& token, std::uint32_t* hz);
    // Turns the digits of a field (two a byte in reading order, the first in
    // the high nibble) into the field's bytes in place, least significant
    // byte first (the last digit is the low nibble of byte 0), length / 8 + 1
    // bytes.
    static void hex_digits_to_bytes(PGMTQ_SVF_FIELD& digits, std::uint32_t digit_count, std::uint32_t length);

signals:
    void emit_parser_error();
    void emit_set_total_command(quint32 total_command);
    void emit_update_session_log(QString text, int type);
    void emit_update_progress(QString text);

protected:
    void run() override;

private:
    // The fields of one data-carrying kind (SIR, SDR, HIR, HDR, TIR, TDR).
    struct SCAN {
        std::uint32_t length = 0;
        std::uint32_t last_length = 0;
        PGMTQ_SVF_FIELD tdi, tdo, mask;
    };
    // The syntax state of a scan, header or trailer statement.
    struct SCAN_SYNTAX {
        int step = 0;             // 0 length, 1 field keyword, 2 "(", 3 first digit, 4 digits or ")"
        std::uint8_t active = 0;  // the field being read: 0x01 TDI, 0x02 TDO, 0x04 MASK, 0x08 SMASK
        std::uint8_t seen = 0;
        bool tdi_first = false;  // the length changed: TDI must come first
        bool zero = false;       // a header or trailer of length 0
        std::uint32_t digits = 0;
    };

    bool handle_line(std::string_view text, std::string& line, std::string& token);
    bool data_line(std::string_view text, bool& handled);
    bool handle_token(const std::string& token);
    bool finish_command();
    void log(const QString& text, int type);
    void log_line(const char* format, int type);

    bool parse_runtest(const std::string& token, bool& complete);
    bool parse_scan(const std::string& token, bool& complete);
    bool parse_header(const std::string& token, bool& complete);
    bool parse_trailer(const std::string& token, bool& complete);
    bool parse_data(const std::string& token, bool& complete, SCAN& scan, SCAN_SYNTAX& syntax, bool zero_allowed,
                    bool smask_warning);
    bool parse_end_state(const std::string& token, bool& complete);
    bool parse_frequency(const std::string& token, bool& complete);
    bool parse_state(const std::string& token, bool& complete);
    bool parse_trst(const std::string& token, bool& complete);
    bool parse_piomap(const std::string& token, bool& complete);
    bool parse_pio(const std::string& token, bool& complete);
    bool is_new_piomap_name(const std::string& token) const;
    // Appends n digits of a field (checked: known to be hex digits already).
    bool append_hex_digits(const char* text, std::size_t n, std::uint32_t length, SCAN_SYNTAX& syntax, bool checked);
    void reset_checker(int command);

    // Writers: each record's room is reserved before its bytes are stored.
    bool room_for(std::uint64_t bytes);
    void commit_bytes(std::uint32_t size);
    // Hands the committed bytes not yet released to the execute thread.
    void release_pending();
    bool encode_runtest();
    bool encode_scan(SCAN& scan);
    bool write_state();
    bool write_end_state();
    bool write_frequency();
    bool write_end_record();

    SCAN& scan_of(int command);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_user_stop{false};
    std::atomic<bool> m_executor_error{false};
    std::uint32_t m_current_assembly_index = 0;
    // Committed bytes held back: they are released in batches, as one
    // release per record woke the execute thread for every record.
    std::uint32_t m_unreleased = 0;
    std::uint32_t m_total_command = 0;
    std::uint32_t m_command_count = 0;
    std::uint32_t m_frequency = 0;
    int m_svf_command = PGMTQ_SVF_MAX;
    std::uint8_t m_command_code = 0;
    bool m_complete = false;
    int m_line_number = 0;
    int m_command_line = 0;  // where the open command began
    PGMTQ_SVF_FIELD m_hex_digits;

    // STATE
    std::vector<std::uint8_t> m_state_list;
    // RUNTEST
    std::uint32_t m_run_count = 0;
    std::uint8_t m_runtest_flags = 0;
    std::uint8_t m_run_state = 1, m_end_state = 1;
    int m_runtest_step = 0;
    bool m_runtest_pending_int = false;  // a number waits for its unit
    bool m_runtest_pending_time = false;
    std::uint32_t m_runtest_value = 0;
    bool m_runtest_maximum = false;  // MAXIMUM given, its time not yet complete
    // SIR, SDR, HIR, HDR, TIR, TDR (in that order)
    SCAN m_scans[6];
    SCAN_SYNTAX m_scan_syntax;
    // ENDIR, ENDDR
    std::uint8_t m_scan_end_state = 1;
    bool m_end_state_given = false;
    // FREQUENCY
    int m_frequency_step = 0;
    // TRST
    bool m_trst_given = false;
    // PIOMAP, PIO
    bool m_piomap_defined = false;
    std::uint32_t m_piomap_count = 0;
    std::vector<std::string> m_piomap_names;
    int m_piomap_step = 0;  // 0 "(", 1 direction or ")", 2 name, 3 done
    int m_pio_step = 0;     // 0 "(", 1 vector, 2 ")", 3 done
};
