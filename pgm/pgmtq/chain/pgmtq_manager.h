// PGMTQ_MANAGER: the chain debugger's one gateway to the JTAG hardware.
//
// It selects the cable (refreshed by name before every chain access, since
// another program may renumber the cables), opens and closes the whole
// chain, reads the device list (with the programmer's dummy positions),
// applies single JTAG commands with their SVF header lines, reads
// USERCODEs and single-device registers, samples boundary-scan cells, and
// runs the chain tests and the device naming.
//
// Threads: the GUI thread uses it, and during an IDCODE test the test
// thread; the window keeps the two apart. m_stop_requested is the one flag
// the GUI thread writes while the test thread runs.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgmtq_tables.h"
#include "pgmtq_types.h"

class PGME_PROGRAMMER;
class PGMTQ_SESSION_LOG;
class PGMTQ_DEVICE_CHAIN;

// One sampled signal of a debug device: its samples, oldest first.
struct PGMTQ_DEBUG_SIGNAL {
    std::string name;
    std::uint8_t width = 1;
    std::vector<std::uint32_t> datas;
};

// A device of the chain that the debug-signal table knows.
struct PGMTQ_DEBUG_DEVICE {
    std::uint32_t index = 0;  // among the non-dummy positions
    const PGMTQ_BSR_ENTRY* bsr = nullptr;
    std::vector<std::unique_ptr<PGMTQ_DEBUG_SIGNAL>> debug_signals;
};

// Command numbers of execute_command.
enum PGMTQ_COMMAND : int {
    PGMTQ_CMD_RUN_TEST = 0,
    PGMTQ_CMD_SCAN_IR = 1,
    PGMTQ_CMD_SCAN_DR = 2,
    PGMTQ_CMD_GOTO_STATE = 3,
};

// Results of execute_command.
enum PGMTQ_COMMAND_RESULT : int {
    PGMTQ_CMD_DONE = 0,
    PGMTQ_CMD_NO_TRANSITION = 1,
    PGMTQ_CMD_NO_CHAIN = 2,
    PGMTQ_CMD_SEQUENCE_FAILED = 3,
};

class PGMTQ_MANAGER : public QObject {
    Q_OBJECT

public:
    PGMTQ_MANAGER(PGMTQ_SESSION_LOG* session_log, PGMTQ_DEVICE_CHAIN* device_chain);
    ~PGMTQ_MANAGER() override;
    PGMTQ_MANAGER(const PGMTQ_MANAGER&) = delete;
    PGMTQ_MANAGER& operator=(const PGMTQ_MANAGER&) = delete;

    // ---- Hardware and chain -------------------------------------------------
    bool select_hardware(unsigned long pid);
    PJI_HARDWARE* refresh_hardware();
    // TCK in kHz: 8 or more sets the cable's clock; below leaves it.
    PJI_ERROR open_chain(unsigned tck_khz);
    // The chain as the server sees it, with the dummy positions of the JTAG
    // API merged in (a new array; the caller frees it with delete[]), or null.
    PJI_DEVICE* request_hardware(PJI_HARDWARE* hardware, DWORD* count, PJI_ERROR* error);
    // 0, or the server's code (prompted for 36, 85, 86 and 90; 87 for a
    // chain the server cannot read, not prompted).
    PJI_ERROR scan_chain(DWORD* count, PJI_DEVICE** device_list);

    // ---- Commands and register access ---------------------------------------
    // tdi and tdo hold count bits (count / 8 + 1 bytes), least significant
    // first; tdo may be null.
    int execute_command(int command, int target_state, int count, const std::uint8_t* tdi, std::uint8_t* tdo);
    static QString format_padding_line(const QString& key, int bits);
    static QString bits_to_hex(const std::uint8_t* bytes, int bits);
    bool shift_device_register(std::uint32_t value, int length, bool is_ir, const PJI_DEVICE* device_list, DWORD count,
                               DWORD target);
    bool read_device_dr(std::uint32_t value, std::uint32_t* result, int length, const PJI_DEVICE* device_list,
                        DWORD count, DWORD target);
    DWORD collect_debug_devices(std::vector<std::unique_ptr<PGMTQ_DEBUG_DEVICE>>& devices);
    bool sample_debug_signals(std::vector<std::unique_ptr<PGMTQ_DEBUG_DEVICE>>& devices, unsigned device_count,
                              unsigned history);

    // ---- Chain tests --------------------------------------------------------
    PGMTQ_CHAIN_ERROR test_idcode(DWORD count, const PJI_DEVICE* device_list, int iterations, int* performed);
    PGMTQ_CHAIN_ERROR diagnose_chain(DWORD* count, PJI_DEVICE** device_list);
    PJI_DEVICE* test_chain_integrity(PGMTQ_CHAIN_ERROR* result, DWORD* count);

    // ---- Naming -------------------------------------------------------------
    void name_devices(DWORD count, const PJI_DEVICE* device_list, QString* names, bool skip_identification);

    // ---- State the window and the tests read --------------------------------
    const std::string& current_hardware() const { return m_current_hardware; }
    std::uint32_t hardware_pid() const { return m_hardware_pid; }
    bool hardware_set() const { return m_hardware_set; }
    bool chain_open() const { return m_chain_open; }
    int tap_state() const { return m_tap_state; }
    bool tck_control() const { return m_tck_control; }
    PJI_OPEN* open_handle() const { return m_open; }
    void set_end_ir_state(const QString& state);
    void set_end_dr_state(const QString& state);
    // After an SVF run: the cable's default clock again, and the next scans
    // write their ENDIR and ENDDR statements again.
    void end_svf_run()
    {
        m_tck_control = false;
        m_end_dr_changed = true;
        m_end_ir_changed = true;
    }

    // Written by the GUI thread, read by the test thread once per repetition.
    std::atomic<bool> m_stop_requested{false};

signals:
    void emit_update_session_log(QString text, PGMTQ_LOG_TYPE type);
    void emit_update_session_log(QString text);
    void emit_reset_chain_debugging();
    void emit_update_close_chain_action(bool e);
    void emit_update_jtag_setup_action(bool e);
    void emit_disable_all_widget_except_stop(quint8 idcode);
    void emit_restore_all_widget();

public slots:
    void blank_session_log();
    // usercodes: count + (count + 31) / 32 words; word i the USERCODE of
    // position i, bit i % 32 of word count + i / 32 set when position i has
    // none; word count 0xFFFFFFFF when the read failed.
    void request_usercode(int count, PJI_DEVICE* device_list, DWORD** usercodes);
    void update_global_padding(int header_ir, int header_dr, int trailer_ir, int trailer_dr);
    PJI_ERROR close_chain();
    void on_jtag_setup();

private:
    void post_debug_trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool move_to(int target, std::uint8_t* tdo_byte);
    void write_header_lines(int command);
    void report_chain(PGMTQ_CHAIN_ERROR err, DWORD count, PJI_DEVICE* list, QString* names, int iterations);
    bool shift_dr_bits(std::uint32_t n, const std::uint8_t* tdi, std::uint8_t* tdo);

    PGMTQ_SESSION_LOG* m_session_log;
    PGMTQ_DEVICE_CHAIN* m_device_chain;
    PGME_PROGRAMMER* m_programmer = nullptr;
    bool m_internal_scan = false;
    bool m_rewrite_header = true;
    bool m_padding_changed = false;
    bool m_end_dr_changed = true;
    bool m_end_ir_changed = true;
    QString m_end_ir_state = "IDLE";
    QString m_end_dr_state = "IDLE";
    int m_trailer_ir = 0, m_header_ir = 0, m_trailer_dr = 0, m_header_dr = 0;
    int m_tap_state = PGMTQ_TLR;
    std::atomic<bool> m_chain_open{false};
    PJI_HARDWARE m_hardware{};
    PJI_OPEN* m_open = nullptr;
    std::string m_current_hardware = "No Hardware";
    char* m_hardware_name = nullptr;
    bool m_hardware_set = false;
    const char* m_debug_hardware_name = nullptr;
    std::uint32_t m_hardware_pid = 0;
    bool m_tck_control = false;
};

// ---- Device names (pgmtq.cpp) ----------------------------------------------
// Whether a device name lists several devices ('/' or '|').
bool pgmtq_is_device_name_multiple(const std::string& name);
// The first device of a multiple name: A/B gives A, P(X|Y) gives PX.
std::string pgmtq_reduce_device_name(const std::string& name);
// The full multiple name of a local user-defined device with that IDCODE.
bool pgmtq_check_shared_jtag_id_device_name(std::uint32_t idcode, std::string* name);
// A new chain list of count records named from the device list (unknown
// IDCODEs get a made-up device "UNKNOWN_<hex>"); freed with delete[].
PJI_DEVICE* pgmtq_devices_from_idcodes(DWORD count, const std::uint32_t* idcodes);
