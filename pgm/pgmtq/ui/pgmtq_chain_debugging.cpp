// The chain debugging tab.
#include "pgmtq_chain_debugging.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "pgmtq_manager.h"
#include "pgmtq_msg.h"
#include "pgmtq_tables.h"
#include "ui_widgets.h"

namespace {

constexpr const char CHAIN_DEBUGGING_SOURCE[] = "pgm/pgmtq/pgmtq_chain_debugging";

// TAP states of the end-state lists: run test (TLR, RTI, Pause-DR, Pause-IR),
// IR scan (RTI, Pause-IR, TLR), DR scan (RTI, Pause-DR, TLR).
constexpr int k_run_test_states[4] = {0, 1, 6, 13};
// The row picked in the tap state list is the index here, so the order must match the items from
// pgmtq_ir_scan_end_states(): row 1 gives state 13, row 2 gives state 0.
constexpr int k_ir_scan_states[3] = {1, 13, 0};
constexpr int k_dr_scan_states[3] = {1, 6, 0};

}  // namespace

// Builds the fields on a five-column grid, connects the slots and then lets init_fields() fill the
// lists. The manager is kept as a plain pointer and is not deleted here, so it must outlive the
// tab; the window deletes its tab widget before the manager.
PGMTQ_CHAIN_DEBUGGING::PGMTQ_CHAIN_DEBUGGING(PGMTQ_MANAGER* manager, QWidget* parent)
    : QWidget(parent), m_manager(manager)
{
    MSG_ASSERT(m_manager != nullptr && "PGMTQ_MANAGER is not initialized", PGMTQ_MODULE, CHAIN_DEBUGGING_SOURCE);
    m_description_label = new QLabel(
        tr("Apply the commands from the saved JTAG chain debugging session log to repeat prior debugging steps, "
           "or apply single-step commands to debug the JTAG chain."),
        this);
    m_description_label->setWordWrap(true);
    m_open_log_button = new QPushButton(tr("Open JTAG Chain Log..."), this);
    m_stop_button = new QPushButton(tr("Stop"), this);
    m_run_button = new QPushButton(tr("&Run"), this);
    m_command_combobox = new QComboBox(this);
    m_command_combobox->setMinimumWidth(200);
    m_tap_state_combobox = new QComboBox(this);
    m_tap_state_combobox->setMinimumWidth(200);
    m_clocks_edit = new QLineEdit(this);
    m_tdi_edit = new PFCQ_HEX_EDIT(0, nullptr);
    m_tdo_edit = new PFCQ_HEX_EDIT(0, nullptr);
    m_tdo_edit->setReadOnly(true);
    QPalette palette = m_tdo_edit->palette();
    // Paints the result field in the window colour in all three colour groups, so it still looks
    // like output when the window is inactive or the field is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(g, QPalette::Base, palette.color(g, QPalette::Window));
    m_tdo_edit->setPalette(palette);

    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 30);
    auto* top = new QVBoxLayout;
    top->addWidget(m_description_label);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_open_log_button);
    buttons->addWidget(m_stop_button);
    top->addLayout(buttons);
    top->addSpacing(5);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(1);
    line->setMidLineWidth(0);
    top->addWidget(line);
    top->addSpacing(5);
    grid->addLayout(top, 0, 0, 1, 5);
    // The buddy makes the letter after the ampersand move the focus to the field next to the
    // label.
    const auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label(tr("&Command:"), m_command_combobox), 1, 0);
    grid->addWidget(m_command_combobox, 1, 1);
    grid->addWidget(label(tr("&Tap State:"), m_tap_state_combobox), 2, 0);
    grid->addWidget(m_tap_state_combobox, 2, 1);
    grid->addWidget(label(tr("Cloc&ks:"), m_clocks_edit), 2, 3);
    grid->addWidget(m_clocks_edit, 2, 4);
    grid->addWidget(label(tr("TD&I:"), m_tdi_edit), 3, 0);
    grid->addWidget(m_tdi_edit, 3, 1, 1, 4);
    grid->addWidget(label(tr("TD&O:"), m_tdo_edit), 4, 0);
    grid->addWidget(m_tdo_edit, 4, 1, 1, 4);
    auto* warning = new QLabel(tr("Warning: Application of arbitrary Instruction and/or Data Register data patterns "
                                  "may cause permanent damage to devices and/or hardware."),
                               this);
    warning->setWordWrap(true);
    grid->addWidget(warning, 5, 0, 1, 4);
    grid->addWidget(m_run_button, 5, 4);
    m_run_button->setFixedWidth(m_run_button->sizeHint().width());
    m_clocks_edit->setFixedWidth(m_run_button->sizeHint().width());

    connect(m_open_log_button, SIGNAL(clicked()), this, SLOT(on_open_log()));
    connect(m_run_button, SIGNAL(clicked()), this, SLOT(on_run()));
    connect(m_stop_button, SIGNAL(clicked()), this, SLOT(on_stop()));
    connect(m_command_combobox, SIGNAL(currentIndexChanged(int)), this, SLOT(on_change_command_combobox(int)));
    connect(m_tap_state_combobox, SIGNAL(currentIndexChanged(int)), this, SLOT(on_change_tap_state_combobox(int)));
    // The change slots are already connected, so filling the lists would run them; the two flags
    // that init_fields() sets make them return at once.
    init_fields();
    // The validator has no range, so zero and negative counts can be typed; on_run() does the
    // check against 1 to MAX_CLOCKS.
    m_clocks_edit->setValidator(new QIntValidator(this));
    m_stop_button->setEnabled(false);
    setFixedHeight(sizeHint().height());
    setMinimumWidth(sizeHint().width());
}

PGMTQ_CHAIN_DEBUGGING::~PGMTQ_CHAIN_DEBUGGING()
{
    // The grid made this widget the parent of both hex fields. Deleting them here takes them off
    // its child list, so the base class does not delete them again.
    delete m_tdi_edit;
    delete m_tdo_edit;
}

// Puts the tab back to a run test that ends in state 1, with the chain taken to be in state 0. It
// sends no signal about the TAP state; reset_chain_debugging() does that after calling it.
void PGMTQ_CHAIN_DEBUGGING::init_fields()
{
    m_filling = true;
    m_resetting = true;
    m_command_combobox->clear();
    m_command_combobox->addItems(pgmtq_command_names().mid(0, 4));
    m_command_combobox->setCurrentIndex(0);
    m_tap_state_combobox->clear();
    m_tap_state_combobox->addItems(pgmtq_run_test_end_states());
    m_tap_state_combobox->setCurrentIndex(1);
    // The two tables have to agree through target_state(). Row 1 of the run test list is state 1,
    // row 0 of both scan lists is state 1, and row 0 of the goto list is state 0, which gives 1,
    // 1, 1, 0.
    const int state_index[4] = {1, 0, 0, 0};
    const int command_state[4] = {1, 1, 1, 0};
    std::copy(std::begin(state_index), std::end(state_index), m_state_index);
    std::copy(std::begin(command_state), std::end(command_state), m_command_state);
    m_clocks_edit->setReadOnly(false);
    m_tdi_edit->setReadOnly(true);
    m_clocks_edit->clear();
    m_tdi_edit->clear();
    m_tdo_edit->clear();
    m_filling = false;
    m_resetting = false;
    m_current_tap_state = 0;
    // The window disables these fields when a log run starts, and its on_restore_all_widget() does
    // not enable them again; the reset at the end of the run does it here.
    for (QWidget* w : std::initializer_list<QWidget*>{m_command_combobox, m_tap_state_combobox, m_clocks_edit,
                                                      m_tdi_edit, m_tdo_edit, m_open_log_button, m_run_button})
        w->setEnabled(true);
    m_stop_button->setEnabled(false);
}

// Refills the tap state list for the new command and brings back the row last used with it. TDI
// and clocks are emptied, so a caller that wants values in them has to set them after the command.
void PGMTQ_CHAIN_DEBUGGING::on_change_command_combobox(int index)
{
    if (m_resetting) return;
    m_filling = true;
    // Clearing and refilling changes the current row. Without m_filling the tap state slot would
    // take that for a choice of the user and overwrite the remembered row with 0.
    m_tap_state_combobox->clear();
    m_tdi_edit->clear();
    m_clocks_edit->clear();
    switch (index) {
    case 0:
        m_tap_state_combobox->addItems(pgmtq_run_test_end_states());
        m_tdi_edit->setReadOnly(true);
        m_clocks_edit->setReadOnly(false);
        break;
    case 1:
        m_tap_state_combobox->addItems(pgmtq_ir_scan_end_states());
        m_tdi_edit->setReadOnly(false);
        m_clocks_edit->setReadOnly(false);
        break;
    case 2:
        m_tap_state_combobox->addItems(pgmtq_dr_scan_end_states());
        m_tdi_edit->setReadOnly(false);
        m_clocks_edit->setReadOnly(false);
        break;
    case 3:
        m_tap_state_combobox->addItems(pgmtq_tap_state_names());
        m_tdi_edit->setReadOnly(true);
        m_clocks_edit->setReadOnly(true);
        break;
    default:
        MSG_INTERNAL_ERROR::report("Invalid Command Index", PGMTQ_MODULE, CHAIN_DEBUGGING_SOURCE, __LINE__);
    }
    m_tap_state_combobox->setCurrentIndex(m_state_index[index]);
    // The tap state slot stayed silent during the refill, so the new target is announced from
    // here.
    emit emit_update_tap_state(m_current_tap_state, m_command_state[index]);
    m_filling = false;
}

// Turns a row of the tap state list into a TAP state number, or -1 when a run test or scan row is
// out of range. For command 3 the row is the state itself, so an empty selection also gives -1,
// and the callers reject what lies outside 0 to 15.
int PGMTQ_CHAIN_DEBUGGING::target_state(int command, int index) const
{
    switch (command) {
    case 0: return index >= 0 && index < 4 ? k_run_test_states[index] : -1;
    case 1: return index >= 0 && index < 3 ? k_ir_scan_states[index] : -1;
    case 2: return index >= 0 && index < 3 ? k_dr_scan_states[index] : -1;
    case 3: return index;
    default:
        MSG_INTERNAL_ERROR::report("Invalid Command Index", PGMTQ_MODULE, CHAIN_DEBUGGING_SOURCE, __LINE__);
    }
}

// Remembers the row and its state for the current command. With an IR scan and row 1,
// m_state_index[1] becomes 1, m_command_state[1] becomes 13, and the manager gets the SVF name of
// state 13 as the end state of IR scans.
void PGMTQ_CHAIN_DEBUGGING::on_change_tap_state_combobox(int index)
{
    if (m_filling || index < 0) return;
    const int c = m_command_combobox->currentIndex();
    if (c < 0 || c > 3) return;
    m_state_index[c] = index;
    const int s = target_state(c, index);
    if (s < 0 || s > 15) return;
    if (c == 1) m_manager->set_end_ir_state(pgmtq_svf_state_names()[s]);
    if (c == 2) m_manager->set_end_dr_state(pgmtq_svf_state_names()[s]);
    m_command_state[c] = s;
    emit emit_update_tap_state(m_current_tap_state, s);
}

void PGMTQ_CHAIN_DEBUGGING::post_error(MSG_POST* msg)
{
    emit emit_update_session_log(msg, PGMTQ_LOG_ERROR);
}

// Works on whole hex digits and rewrites both tdi and the field with the padded value. With n = 10
// and "0xA" there are three digits; with sign extension the text becomes "FFA" and the bytes 0xFA,
// 0x0F, without it "00A" and 0x0A, 0x00.
bool PGMTQ_CHAIN_DEBUGGING::parse_tdi_value(int n, QString& tdi, std::vector<std::uint8_t>& bytes)
{
    // A clock count outside 1..MAX_CLOCKS sizes nothing.
    if (n <= 0 || n > MAX_CLOCKS) return false;
    // Rounds the bit count up to whole hex digits: 10 clocks give 12 bits, so at most three digits
    // are accepted.
    const int w = (n + 3) / 4 * 4;
    if (!tdi.startsWith("0x")) return false;
    QString digits = tdi.mid(2).toUpper();
    if (digits.isEmpty() || digits.size() * 4 > w) return false;
    for (const QChar ch : digits)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) return false;
    // A first digit of 8 or more has its top bit set, and that bit is what the fill repeats. The
    // check on the digit count above keeps the fill length from going negative.
    const bool msb = m_signed_extension && digits[0] > QChar('7');
    digits = QString(w / 4 - digits.size(), msb ? QChar('F') : QChar('0')) + digits;
    // The caller's text loses its "0x" here, so the logged statement holds bare digits as SVF
    // expects.
    tdi = digits;
    m_tdi_edit->setText(digits);
    const int count = (n + 7) / 8;
    // One byte more than needed when n is a multiple of 8: n = 8 gives two bytes and the loop
    // fills one. The size is never below count.
    bytes.assign(static_cast<std::size_t>(n / 8 + 1), 0);
    QString rest = digits;
    for (int k = 0; k < count && !rest.isEmpty(); ++k) {
        // Takes digits from the right, so the low byte comes first. With an odd number of digits
        // the last round gets a single one: "FFA" is read as "FA", then "F".
        const QString two = rest.right(2);
        rest.chop(two.size());
        bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(two.toUInt(nullptr, 16));
    }
    return true;
}

void PGMTQ_CHAIN_DEBUGGING::log_command(int command, int state, int n, const QString& tdi, const QString& tdo)
{
    QString line;
    switch (command) {
    case 0: line = "RUNTEST " + pgmtq_svf_state_names()[state] + " " + QString::number(n) + " TCK;"; break;
    // In SVF an exclamation mark starts a comment, so the captured TDO is there for the reader and
    // is not compared when the log is played again.
    case 1:
    case 2:
        line = QString(command == 1 ? "SIR " : "SDR ") + QString::number(n) + " TDI (" + tdi + ");" + "    !TDO (" +
               tdo + ")";
        break;
    case 3: line = "STATE " + pgmtq_svf_state_names()[state] + ";"; break;
    default:
        MSG_INTERNAL_ERROR::report("Invalid Command Index", PGMTQ_MODULE, CHAIN_DEBUGGING_SOURCE, __LINE__);
    }
    emit emit_update_session_log(line, PGMTQ_LOG_COMMAND);
}

// Checks the input, runs one command through the manager and logs it when it succeeded. The
// hardware check comes first, since without a cable the tab is reset and the input no longer
// matters.
void PGMTQ_CHAIN_DEBUGGING::on_run()
{
    QString tdi = m_tdi_edit->text();
    const QString clocks = m_clocks_edit->text();
    bool converted = false;
    const int n = clocks.toInt(&converted);
    const int c = m_command_combobox->currentIndex();
    const int i = m_tap_state_combobox->currentIndex();
    if (!m_manager->hardware_set()) {
        post_error(pgmtq_msg_fail_initial_chain());
        m_manager->close_chain();
        reset_chain_debugging();
        return;
    }
    if (c < 0 || c > 3)
        MSG_INTERNAL_ERROR::report("Invalid Command Index", PGMTQ_MODULE, CHAIN_DEBUGGING_SOURCE, __LINE__);
    const int s = target_state(c, i);
    if (s < 0 || s > 15) return;
    const bool scan = c == 1 || c == 2;
    // Clock counts are 1 up to MAX_CLOCKS; a negative count never sizes a buffer.
    const bool clocks_valid = c == 3 || (converted && n > 0 && n <= MAX_CLOCKS);
    // A scan with a bad count and no TDI gets one message that covers both fields. Text that is
    // not a number, an empty field included, counts as a bad count.
    if (!clocks_valid) {
        post_error(scan && tdi.isEmpty() ? static_cast<MSG_POST*>(pgmtq_msg_invalid_tck_tdi())
                                         : static_cast<MSG_POST*>(pgmtq_msg_invalid_tck()));
        return;
    }
    if (scan && tdi.isEmpty()) {
        post_error(pgmtq_msg_invalid_tdi());
        return;
    }
    int result = 0;
    QString tdo_text;
    if (scan) {
        std::vector<std::uint8_t> tdi_bytes;
        // tdi is passed by reference and comes back padded, and that padded form is what
        // log_command() writes below.
        if (!parse_tdi_value(n, tdi, tdi_bytes)) {
            post_error(pgmtq_msg_invalid_tck_tdi());
            return;
        }
        std::vector<std::uint8_t> tdo(static_cast<std::size_t>(n / 8 + 1), 0);
        result = m_manager->execute_command(c, s, n, tdi_bytes.data(), tdo.data());
        if (result == 0) {
            tdo_text = PGMTQ_MANAGER::bits_to_hex(tdo.data(), n);
            m_tdo_edit->setText(tdo_text);
        }
    } else {
        result = m_manager->execute_command(c, s, c == 3 ? 0 : n, nullptr, nullptr);
    }
    // Result 1 leaves the chain and the fields as they are, so the user can try again. Result 2
    // and the other failures close the chain and reset the tab, because the TAP state is then no
    // longer known to it.
    switch (result) {
    case 0:
        log_command(c, s, n, tdi, tdo_text);
        m_current_tap_state = s;
        emit emit_update_tap_state(s, s);
        break;
    case 1: post_error(pgmtq_msg_fail_transition()); break;
    case 2:
        post_error(pgmtq_msg_fail_initial_chain());
        m_manager->close_chain();
        reset_chain_debugging();
        break;
    default:
        post_error(pgmtq_msg_fail_pji_sequence());
        m_manager->close_chain();
        reset_chain_debugging();
        break;
    }
}

void PGMTQ_CHAIN_DEBUGGING::on_stop()
{
    // Disabled before the signal goes out, so a second click cannot ask for a stop when the run
    // has already ended; the window reports an internal error for that.
    m_stop_button->setEnabled(false);
    emit emit_stop_execute_session_log();
}

void PGMTQ_CHAIN_DEBUGGING::on_open_log()
{
    PFCQ_FILE_DLG dialog(this, tr("Open JTAG Chain Log File"), tr("Session Log Files (*.svf)"),
                         PFCQ_FILE_DLG::OPEN_EXISTING_FILE);
    if (dialog.exec() != QDialog::Accepted || dialog.selected_files().isEmpty()) return;
    PFCQ_WAIT_CURSOR wait;
    FIO_PATH path(pfcq_qstring_to_stl_string(dialog.selected_files().first()));
    // A name that already ends in .svf (any case) stays as it is.
    if (QString::fromStdString(path.extension()).compare("svf", Qt::CaseInsensitive) != 0) path.extension("svf");
    if (FIO_FILE_SYSTEM::exists(path)) {
        emit emit_execute_session_log(path);
        wait.restore();
        return;
    }
    // Gives the normal cursor back before the prompt opens, as the user has to answer it.
    wait.restore();
    std::unique_ptr<MSG_O> message(pgmtq_msg_file_does_not_exist(path.fullpath()));
    message->prompt(nullptr);
}

// Fills the fields from outside, from the session log or the TAP state picture, and runs the
// command unless execute is false. For scans tap_state is not used; the end state remembered for
// that command stays.
void PGMTQ_CHAIN_DEBUGGING::update_chain_debugging(int command, int tap_state, QString clk, QString tdi, bool execute)
{
    if (command < 0 || command > 3)
        MSG_INTERNAL_ERROR::report("Invalid Command Index", PGMTQ_MODULE, CHAIN_DEBUGGING_SOURCE, __LINE__);
    // Has to come first: a change of command empties the clocks and TDI fields and refills the tap
    // state list that the next lines select from.
    m_command_combobox->setCurrentIndex(command);
    if (command == 0) {
        m_tap_state_combobox->setCurrentIndex(tap_state);
        m_clocks_edit->setText(clk);
    } else if (command == 3) {
        m_tap_state_combobox->setCurrentIndex(tap_state);
        m_clocks_edit->clear();
    } else {
        m_clocks_edit->setText(clk);
        m_tdi_edit->setText(tdi);
    }
    if (execute) on_run();
}

// Sends current state 0 and target state 1, the same values init_fields() has just stored for a
// run test.
void PGMTQ_CHAIN_DEBUGGING::reset_chain_debugging()
{
    init_fields();
    emit emit_update_tap_state(0, 1);
}
