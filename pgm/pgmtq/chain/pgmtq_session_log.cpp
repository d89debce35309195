// The session log widget and the chain-test report.
#include "pgmtq_session_log.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "core_fileio.h"
#include "core_general.h"
#include "core_templates.h"
#include "ui_widgets.h"
#include "pgmtq_manager.h"
#include "pgmtq_msg.h"
#include "pgmtq_tables.h"

namespace {

constexpr const char SESSION_LOG_SOURCE[] = "pgm/pgmtq/pgmtq_session_log";

}  // namespace

PGMTQ_SESSION_LOG::PGMTQ_SESSION_LOG(QWidget* parent) : QListWidget(parent)
{
    // Qt looks up the types of queued signal arguments by registered name, so these strings must
    // match the spelling in the signal signatures. Without them a report sent from another thread
    // could not be delivered.
    qRegisterMetaType<PGMTQ_LOG_TYPE>("PGMTQ_LOG_TYPE");
    qRegisterMetaType<PGMTQ_CHAIN_ERROR>("PGMTQ_CHAIN_ERROR");
    m_save_action = new QAction("Save Session Log...", this);
    m_clear_action = new QAction("Clear Session Log", this);
    m_execute_action = new QAction("Execute this command", this);
    // The menu has no parent, so the destructor has to delete it. The actions are children of the
    // list and are merely shown by the menu, so they outlive it.
    m_context_menu = new QMenu();
    m_context_menu->addAction(m_save_action);
    m_context_menu->addAction(m_clear_action);
    m_context_menu->addSeparator();
    m_context_menu->addAction(m_execute_action);
    connect(m_save_action, SIGNAL(triggered()), this, SLOT(on_save_log()));
    connect(m_clear_action, SIGNAL(triggered()), this, SLOT(on_clear_log()));
    connect(m_execute_action, SIGNAL(triggered()), this, SLOT(on_execute_command()));
    connect(this, &QListWidget::itemDoubleClicked, this, &PGMTQ_SESSION_LOG::on_double_clicked);
}

PGMTQ_SESSION_LOG::~PGMTQ_SESSION_LOG()
{
    delete m_context_menu;
}

void PGMTQ_SESSION_LOG::update_session_log(const std::string& text, int type)
{
    // A number outside 0 to 3 is logged as type 0 instead of being dropped: type 7 still gives a
    // line.
    const auto t = static_cast<PGMTQ_LOG_TYPE>(type >= 0 && type <= 3 ? type : 0);
    auto* item = new QListWidgetItem(pgmtq_log_icon(t), pgmtq_log_prefix(t) + QString::fromStdString(text));
    // The flag, not the text, decides later whether the line is a statement: is_executable_item
    // and save_as_svf both read it from the user role.
    item->setData(Qt::UserRole, t == PGMTQ_LOG_COMMAND);
    addItem(item);
    scrollToBottom();
}

// Takes ownership of the message and deletes it whether or not it gave a line, so the caller must
// not use the pointer afterwards.
void PGMTQ_SESSION_LOG::update_session_log(MSG_POST* msg, PGMTQ_LOG_TYPE type)
{
    if (msg == nullptr) return;
    // A suppressed message carries no text and adds no line.
    if (!msg->is_null()) update_session_log(msg->get_text(), type);
    delete msg;
}

void PGMTQ_SESSION_LOG::update_session_log(QString text, PGMTQ_LOG_TYPE type)
{
    update_session_log(text.toStdString(), type);
}

// The form without a type is for SVF statements: the line is marked as a command, so it can be
// executed again and is saved without the comment mark.
void PGMTQ_SESSION_LOG::update_session_log(QString text)
{
    update_session_log(text.toStdString(), PGMTQ_LOG_COMMAND);
}

bool PGMTQ_SESSION_LOG::is_executable_item() const
{
    const QListWidgetItem* item = currentItem();
    if (item == nullptr) return false;
    const QVariant flag = item->data(Qt::UserRole);
    if (!flag.canConvert<bool>() || !flag.toBool()) return false;
    // Twelve characters are "Command: " and the first three letters of the statement, so "END"
    // covers both ENDIR and ENDDR. These lines set up later scans and are nothing the debugging
    // tab can run by itself; the parser below has no case for them either.
    const QString head = item->text().left(12);
    for (const char* context : {"Command: END", "Command: TIR", "Command: TDR", "Command: HIR", "Command: HDR"})
        if (head == context) return false;
    return true;
}

void PGMTQ_SESSION_LOG::set_progress_line(int row, const QString& text)
{
    // Rewrites an existing line in place, so a running test does not add a line per step. The icon
    // and the command flag stay as they were, and a row that no longer exists, for example after a
    // clear, is ignored.
    if (QListWidgetItem* line = item(row)) line->setText("Info: " + text);
}

void PGMTQ_SESSION_LOG::on_clear_log()
{
    clear();
    // The signal lets the header statements be written again before the next scan. Without them
    // the emptied log would no longer be a complete script.
    emit emit_blank_session_log();
}

bool PGMTQ_SESSION_LOG::save_as_svf(const std::string& path, bool commands_only, std::string* error)
{
    // The whole text is built before a file is touched, so the disk work below is one write.
    std::string text;
    for (int i = 0; i < count(); ++i) {
        const QListWidgetItem* line = item(i);
        const QVariant flag = line->data(Qt::UserRole);
        if (flag.canConvert<bool>() && flag.toBool())
            text += line->text().mid(9).toStdString() + "\n";
        else if (!commands_only)
            text += "!" + line->text().toStdString() + "\n";
    }
    // Written beside the target and renamed into place: a failed save leaves
    // an earlier file whole.
    std::string temp;
    const int fd = fio_create_temp_beside(fio_get_unc_full_path(path), temp);
    if (fd < 0) {
        if (error) *error = "Cannot open " + fio_output_error_text(path + " for writing", errno);
        return false;
    }
    const bool written = fio_write_all(fd, text.data(), text.size());
    // The close below may change errno, so the reason of a failed write is kept first. The close
    // is made in both cases, or the descriptor would leak, and its own result counts because some
    // file systems report a write error only then.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        // Taken before the temporary file is discarded, since that call may change errno again.
        const int reason = written ? errno : write_error;
        fio_discard_temp(temp);
        if (error)
            *error = std::string(written ? "Cannot close " : "Cannot write ") + fio_output_error_text(path, reason);
        return false;
    }
    if (!fio_commit_temp(temp, fio_get_unc_full_path(path))) {
        if (error) *error = "Cannot write " + fio_output_error_text(path, errno);
        return false;
    }
    return true;
}

void PGMTQ_SESSION_LOG::on_save_log()
{
    // Cleared before the dialog opens, so a cancelled save does not leave the reason of an earlier
    // failure.
    m_save_error.clear();
    PFCQ_FILE_DLG dialog(nullptr, pgmtq_save_dialog_title(), tr("SVF Files (*.svf)"), PFCQ_FILE_DLG::SAVE_FILE,
                         tr("Save command only"));
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList selected_files = dialog.selected_files();
    MSG_ASSERT(!selected_files.isEmpty(), PGMTQ_MODULE, SESSION_LOG_SOURCE);
    FIO_PATH path(pfcq_qstring_to_stl_string(selected_files.first()));
    // Mended: a name ending in .svf in another case (LOG.SVF, its replacement
    // confirmed in the dialog) was saved to a second file, LOG.svf; it stays.
    if (QString::fromStdString(path.extension()).compare("svf", Qt::CaseInsensitive) != 0) path.extension("svf");
    std::string error;
    // Mends a silent failure: a file that cannot be opened, written or
    // closed is reported as a warning line.
    if (!save_as_svf(path.fullpath(), dialog.extra_checked(), &error)) {
        update_session_log(error, PGMTQ_LOG_WARNING);
        m_save_error = error;
    }
}

bool pgmtq_parse_command_line(const std::string& line, int* command, int* state, QString* clk, QString* tdi)
{
    // Real blanks and tabs separate words (with ; : ( ) and /).
    const BTL_TOKENIZER tokenizer(" \t;:()/", false, "", "", "!", false);
    const std::vector<std::string> words = tokenizer.tokenize(line);
    // A missing word reads as an empty string, so a short line such as "SIR 10;" gives an empty
    // TDI text and no access past the end.
    const auto word = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
    const std::string first = word(0);
    *clk = QString();
    *tdi = QString();
    if (first == "RUNTEST") {
        // The state handed back for RUNTEST is the index in this list: "RUNTEST IDLE 20 TCK;"
        // gives command 0, state 1 and clock text "20". A name not listed leaves -1 and the line
        // is refused.
        static const char* const states[4] = {"RESET", "IDLE", "DRPAUSE", "IRPAUSE"};
        *command = 0;
        *state = -1;
        for (int i = 0; i < 4; ++i)
            if (word(1) == states[i]) *state = i;
        if (*state < 0) return false;
        *clk = QString::fromStdString(word(2));
        return true;
    }
    // The fields are taken by place: in "SDR 8 TDI (A5);" word 1 is the length 8, word 2 is TDI
    // and word 3 the data A5, the brackets having been removed as separators.
    if (first == "SIR" || first == "SDR") {
        *command = first == "SIR" ? 1 : 2;
        *state = 16;
        *clk = QString::fromStdString(word(1));
        *tdi = QString::fromStdString(word(3));
        return true;
    }
    // Unlike RUNTEST, an unknown name is no failure here: indexOf gives -1, the function returns
    // true, and the receiver has to deal with the -1.
    if (first == "STATE") {
        *command = 3;
        *state = static_cast<int>(pgmtq_svf_state_names().indexOf(QString::fromStdString(word(1))));
        return true;
    }
    return false;
}

// Tests just that a line is current. The callers here do the rest: prepare_context_menu enables
// the action, and on_double_clicked asks is_executable_item first.
void PGMTQ_SESSION_LOG::on_execute_command()
{
    const QListWidgetItem* line = currentItem();
    if (line == nullptr) return;
    int command = 0, state = 0;
    QString clk, tdi;
    const std::string text = line->text().mid(9).toStdString();
    if (!pgmtq_parse_command_line(text, &command, &state, &clk, &tdi)) {
        // A line that begins with RUNTEST can fail only on its state name; any other failure means
        // that the first word is no known statement.
        MSG_INTERNAL_ERROR::report(text.rfind("RUNTEST", 0) == 0 ? "Invalid tap state" : "Invalid command",
                                   PGMTQ_MODULE, SESSION_LOG_SOURCE, __LINE__);
    }
    emit emit_update_chain_debugging(command, state, clk, tdi, true);
}

void PGMTQ_SESSION_LOG::on_double_clicked(QListWidgetItem* item)
{
    if (!m_commands_enabled) return;
    // is_executable_item and on_execute_command work on the current item, not on the argument, so
    // the two must be the same line.
    MSG_ASSERT(item == this->currentItem(), PGMTQ_MODULE, SESSION_LOG_SOURCE);
    if (is_executable_item()) on_execute_command();
}

// This and the next two report what the last prepare_context_menu set; before its first call an
// action has Qt's default, enabled.
bool PGMTQ_SESSION_LOG::save_enabled() const
{
    return m_save_action->isEnabled();
}

bool PGMTQ_SESSION_LOG::clear_enabled() const
{
    return m_clear_action->isEnabled();
}

bool PGMTQ_SESSION_LOG::execute_enabled() const
{
    return m_execute_action->isEnabled();
}

// Kept apart from contextMenuEvent because exec there blocks until the menu closes; the states can
// so be checked without showing it.
void PGMTQ_SESSION_LOG::prepare_context_menu()
{
    const bool any = count() > 0;
    m_clear_action->setEnabled(any);
    m_save_action->setEnabled(any);
    m_execute_action->setEnabled(m_commands_enabled && is_executable_item());
}

void PGMTQ_SESSION_LOG::contextMenuEvent(QContextMenuEvent* event)
{
    prepare_context_menu();
    m_context_menu->exec(event->globalPos());
}

// ---------------------------------------------------------------------------
// The chain-test report.

void PGMTQ_SESSION_LOG::update_session_log(PGMTQ_CHAIN_ERROR err, DWORD count, PJI_DEVICE* device_list,
                                           QString* devices_name, int iteration)
{
    // With no list the count becomes 0, which skips the loops below and selects the "no device"
    // texts for a stuck TDI.
    if (device_list == nullptr) count = 0;
    // Two counts are in use from here on: count covers the positions with dummy bits and sizes the
    // arrays, n leaves the dummy bits out and is what the user reads.
    DWORD d = 0;
    for (DWORD i = 0; i < count; ++i)
        if (!pgmtq_is_dummy_bit(device_list[i])) ++d;
    const int n = static_cast<int>(d);

    // The name of a position as the report shows it.
    const auto position_name = [&](DWORD i) {
        std::string name = device_list[i].device_name ? device_list[i].device_name : "";
        if (devices_name != nullptr) {
            name = devices_name[i].toStdString();
            std::string shared;
            // A name ending in "/.." was shortened because several devices share the IDCODE. With
            // 0x068101BB defined as "BRV20(|E)/TEVV20", "BRV20/.." is shown as that full name; if
            // the lookup finds nothing, the short form stays.
            if (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0 &&
                pgmtq_check_shared_jtag_id_device_name(device_list[i].device_id, &shared))
                name = shared;
        }
        return name;
    };
    const auto upper = [](std::string s) { return gen_ascii_toupper(s); };

    switch (err) {
        case PGMTQ_CHAIN_READ:
            update_session_log(pgmtq_msg_integrity_good(n), PGMTQ_LOG_INFO);
            break;
        case PGMTQ_CHAIN_CONSISTENT:
            update_session_log(pgmtq_msg_iteration_number(iteration), PGMTQ_LOG_INFO);
            update_session_log(pgmtq_msg_integrity_good_consistence(n), PGMTQ_LOG_INFO);
            break;
        case PGMTQ_CHAIN_TDI_HIGH:
        case PGMTQ_CHAIN_TDI_LOW:
            // One or more performed repetitions mean that the chain had been read before it
            // failed, so it is first called inconsistent. With 0 the report starts at the error.
            if (iteration >= 1) {
                update_session_log(pgmtq_msg_integrity_inconsistence(), PGMTQ_LOG_WARNING);
                update_session_log(pgmtq_msg_iteration_number(iteration), PGMTQ_LOG_WARNING);
            }
            update_session_log(pgmtq_msg_integrity_incomplete(), PGMTQ_LOG_ERROR);
            if (count > 0) {
                const std::string first = upper(position_name(0));
                if (err == PGMTQ_CHAIN_TDI_HIGH)
                    update_session_log(pgmtq_msg_integrity_vcc(first), PGMTQ_LOG_ERROR);
                else
                    update_session_log(pgmtq_msg_integrity_gnd(first), PGMTQ_LOG_ERROR);
                update_session_log(pgmtq_msg_integrity_tms_tck(first), PGMTQ_LOG_ERROR);
                update_session_log(pgmtq_msg_no_detected_device(n), PGMTQ_LOG_INFO);
            } else if (err == PGMTQ_CHAIN_TDI_HIGH) {
                update_session_log(pgmtq_msg_no_device("111", ""), PGMTQ_LOG_ERROR);
            } else {
                update_session_log(
                    pgmtq_msg_no_device("000", " Make sure the JTAG cable is not connected at wrong orientation."),
                    PGMTQ_LOG_ERROR);
            }
            break;
        case PGMTQ_CHAIN_UNCERTAIN:
            update_session_log(pgmtq_msg_integrity_uncertain(n), PGMTQ_LOG_WARNING);
            break;
        case PGMTQ_CHAIN_NO_HARDWARE:
            update_session_log(pgmtq_msg_fail_initial_chain(), PGMTQ_LOG_ERROR);
            break;
        default:
            break;
    }

    // USERCODEs, after a good chain whose every position has a real
    // instruction register (never with a dummy bit).
    bool show_usercodes = false;
    // One word per position, then one mark bit per position rounded up to whole words: 2 positions
    // take 2 + 1 words, 35 take 35 + 2.
    std::vector<DWORD> words;
    if ((err == PGMTQ_CHAIN_READ || err == PGMTQ_CHAIN_CONSISTENT) && count > 0) {
        bool all_known = true;
        for (DWORD i = 0; i < count; ++i)
            if (device_list[i].instruction_length < 2) all_known = false;
        if (all_known) {
            words.assign(count + (count + 31) / 32, 0);
            DWORD* data = words.data();
            // The slot has to run before emit returns: data points into a local buffer, and the
            // next statement reads it.
            emit emit_request_usercode(static_cast<int>(count), device_list, &data);
            // Only a failed read marks every bit: from 32 positions on, bit count % 32 is a position's.
            show_usercodes = count < 32 ? ((words[count] >> count) & 1u) == 0 : words[count] != 0xFFFFFFFFu;
        }
    }
    // The other results name no devices, so the report ends here for them.
    if (err != PGMTQ_CHAIN_READ && err != PGMTQ_CHAIN_CONSISTENT && err != PGMTQ_CHAIN_TDI_HIGH &&
        err != PGMTQ_CHAIN_TDI_LOW && err != PGMTQ_CHAIN_UNCERTAIN)
        return;
    DWORD dummies = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (pgmtq_is_dummy_bit(device_list[i])) {
            ++dummies;
            continue;
        }
        std::string name = position_name(i);
        bool unnamed = false;
        if (name.empty()) {
            // An empty name is replaced by one made from the IDCODE. The array form of unique_ptr
            // matches the delete[] the function asks for. Such a device gets "-" as USERCODE
            // whatever was read.
            std::unique_ptr<PJI_DEVICE[]> named(pgmtq_devices_from_idcodes(1, &device_list[i].device_id));
            name = named[0].device_name ? named[0].device_name : "";
            unnamed = true;
        }
        name = upper(name);
        if (show_usercodes) {
            // Position 33 of 35 has its mark in word 35 + 1, bit 1.
            const bool none = unnamed || ((words[count + i / 32] >> (i % 32)) & 1u);
            char code[32];
            std::snprintf(code, sizeof code, "0x%.8X", words[i]);
            name += none ? std::string("  (USERCODE: - )") : "  (USERCODE: " + std::string(code) + ")";
        }
        // Numbers count real devices from 1: with a dummy bit at index 1, the device at index 2 is
        // 2 + 1 - 1 = device 2.
        update_session_log(pgmtq_msg_device_position_name(static_cast<int>(i + 1 - dummies), name), PGMTQ_LOG_INFO);
    }
}
