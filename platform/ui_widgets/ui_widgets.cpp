// ui_widgets: the suite's common Qt widgets.
#include "ui_widgets.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLayout>

#include <cstring>
#include <vector>

PFCQ_MAIN_WINDOW::PFCQ_MAIN_WINDOW(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {}

PFCQ_MAIN_WINDOW::~PFCQ_MAIN_WINDOW() = default;

// Builds a Qt name filter: title "Images" with "a" and "b" gives "Images (*.a *.b)". Extensions
// come without their dot. An empty list gives "Images (*)", which matches every name.
QString pfcq_create_filter(const QStringList& extensions, const QString& title, int /*editor_type*/)
{
    QStringList patterns;
    for (const QString& e : extensions) patterns << "*." + e;
    if (patterns.isEmpty()) patterns << "*";
    return title + " (" + patterns.join(' ') + ")";
}

PFCQ_FILE_DLG::PFCQ_FILE_DLG(QWidget* parent, const QString& title, const QString& filter, MODE mode,
                             const QString& check_text)
    : QFileDialog(parent, title, QString(), filter)
{
    // The check box below and the search for a QLineEdit in accept() need the dialog Qt draws
    // itself; a platform dialog has no such widgets.
    setOption(QFileDialog::DontUseNativeDialog, true);
    if (mode == SAVE_FILE) {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
    } else {
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::ExistingFile);
    }
    if (!check_text.isEmpty()) {
        m_check = new QCheckBox(check_text, this);
        // Rows count from 0, so rowCount() is the first free row; the check box goes under the
        // rest and spans all columns.
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(m_check, grid->rowCount(), 0, 1, grid->columnCount());
        else if (layout() != nullptr)
            layout()->addWidget(m_check);
    }
}

PFCQ_FILE_DLG::~PFCQ_FILE_DLG() = default;

// QFileDialog reads quotes in the typed text as marks around several names. Outside ExistingFiles
// mode a name with a quote in it is therefore resolved here and kept in m_typed.
void PFCQ_FILE_DLG::accept()
{
    const QLineEdit* edit = findChild<QLineEdit*>();
    const QString text = edit != nullptr ? edit->text() : QString();
    if (fileMode() != QFileDialog::ExistingFiles && text.contains('"')) {
        const QString path = QDir(text).isAbsolute() ? text : directory().absoluteFilePath(text);
        // When opening, a path that does not exist falls through to QFileDialog::accept(), which
        // handles it as usual.
        if (acceptMode() == QFileDialog::AcceptSave || QFileInfo::exists(path)) {
            m_typed = path;
            // Closes the dialog one class further up, since QFileDialog::accept() would split the
            // text at its quotes.
            QDialog::accept();
            return;
        }
    }
    // Drops a path kept by an earlier acceptance, or selected_files() would return it again.
    m_typed.clear();
    QFileDialog::accept();
}

// Callers need this instead of selectedFiles(), which knows nothing of m_typed.
QStringList PFCQ_FILE_DLG::selected_files() const
{
    if (!m_typed.isEmpty()) return {m_typed};
    return selectedFiles();
}

PFCQ_HEX_EDIT::PFCQ_HEX_EDIT(unsigned value, QWidget* parent) : QLineEdit(parent)
{
    // Zero leaves the field empty. 255 becomes "ff", then "FF", and setText() makes it "0xFF";
    // upper-casing first keeps the x small.
    if (value != 0) setText(QString::number(value, 16).toUpper());
}

PFCQ_HEX_EDIT::~PFCQ_HEX_EDIT() = default;

// Empty text stays empty, so clearing the field does not leave a bare "0x" behind.
void PFCQ_HEX_EDIT::setText(const QString& text)
{
    if (text.isEmpty() || text.startsWith("0x") || text.startsWith("0X"))
        QLineEdit::setText(text);
    else
        QLineEdit::setText("0x" + text);
}

PFCQ_WAIT_CURSOR::PFCQ_WAIT_CURSOR()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

PFCQ_WAIT_CURSOR::~PFCQ_WAIT_CURSOR()
{
    restore();
}

// Qt stacks override cursors, so each one set must be taken off once. The flag lets a caller
// restore early without the destructor removing somebody else's cursor.
void PFCQ_WAIT_CURSOR::restore()
{
    if (!m_active) return;
    m_active = false;
    QApplication::restoreOverrideCursor();
}

std::string pfcq_qstring_to_stl_string(const QString& text)
{
    return text.toUtf8().toStdString();
}

char** PFCQ_APP::copy_argv_for_qt(int argc, char** argv)
{
    // The copies live as long as the process (Qt may keep them). Mended: the
    // arguments Qt takes out of the array were reported as leaks; each is kept.
    static auto* kept = new std::vector<char**>;
    static auto* kept_arguments = new std::vector<char*>;
    if (argc < 0) argc = 0;
    auto** copy = new char*[static_cast<std::size_t>(argc) + 1];
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty string, so null appears only as the terminator after the
        // last argument.
        const char* a = argv != nullptr && argv[i] != nullptr ? argv[i] : "";
        const std::size_t n = std::strlen(a) + 1;
        copy[i] = new char[n];
        std::memcpy(copy[i], a, n);
        kept_arguments->push_back(copy[i]);
    }
    copy[argc] = nullptr;
    kept->push_back(copy);
    return copy;
}
