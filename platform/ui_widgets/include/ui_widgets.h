// ui_widgets: the suite's common Qt widgets.
#pragma once

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <string>

// The base of every main window of the suite.
class PFCQ_MAIN_WINDOW : public QMainWindow {
    Q_OBJECT

public:
    explicit PFCQ_MAIN_WINDOW(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PFCQ_MAIN_WINDOW() override;
};

// A page description of a frame: two values that select the page, and its
// list of names.
struct PFCQ_PAGE_INFO {
    int first = 0;
    int second = 0;
    QStringList names;
};

// A file-dialog filter: "<title> (<patterns>)"; no extensions means all
// files ("*"). The editor type rides along for the shell's open dialog.
QString pfcq_create_filter(const QStringList& extensions, const QString& title, int editor_type);

// The suite's file dialog: never the desktop's native one, so that tests can
// reach its line edit. An optional extra check box sits below the fields.
class PFCQ_FILE_DLG : public QFileDialog {
    Q_OBJECT

public:
    enum MODE { OPEN_EXISTING_FILE, SAVE_FILE };
    PFCQ_FILE_DLG(QWidget* parent, const QString& title, const QString& filter, MODE mode,
                  const QString& check_text = QString());
    ~PFCQ_FILE_DLG() override;
    // Null when the dialog has no extra check box.
    QCheckBox* extra_check_box() const { return m_check; }
    bool extra_checked() const { return m_check != nullptr && m_check->isChecked(); }
    // The files chosen. A single name typed with double quotes in it stays
    // one name (the plain dialog would read it as a list of quoted names).
    QStringList selected_files() const;

public slots:
    void accept() override;

private:
    QCheckBox* m_check = nullptr;
    QString m_typed;
};

// A line edit for hexadecimal values. Texts set through it keep the "0x"
// prefix: setText("3FF") shows and returns "0x3FF".
class PFCQ_HEX_EDIT : public QLineEdit {
    Q_OBJECT

public:
    explicit PFCQ_HEX_EDIT(unsigned value = 0, QWidget* parent = nullptr);
    ~PFCQ_HEX_EDIT() override;
    void setText(const QString& text);
};

// The busy cursor for the life of the object, or until restore().
class PFCQ_WAIT_CURSOR {
public:
    PFCQ_WAIT_CURSOR();
    ~PFCQ_WAIT_CURSOR();
    PFCQ_WAIT_CURSOR(const PFCQ_WAIT_CURSOR&) = delete;
    PFCQ_WAIT_CURSOR& operator=(const PFCQ_WAIT_CURSOR&) = delete;
    void restore();

private:
    bool m_active = true;
};

// The text as the suite's file functions take it (UTF-8).
std::string pfcq_qstring_to_stl_string(const QString& text);

class PFCQ_APP {
public:
    // A copy of the argument vector (argc entries and a null) that the Qt
    // application may keep and change for the life of the process.
    static char** copy_argv_for_qt(int argc, char** argv);
};
