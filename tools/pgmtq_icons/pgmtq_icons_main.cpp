// Draws the chain debugger's icons into a folder, with the resource list
// (pgmtq_icons.qrc) that names them under ":/icons/":
//   pgmtq_icons <folder>
// The TAP diagram's images (each state's name with black and with white
// lettering, the two legend keys likewise, the idle, current-state and
// target-state boxes, the "0" and "1" labels), the device chain's images
// (the dummy TAP smaller than the device) and the session log's four icons.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

// Names of the images saved so far, in drawing order. save() appends a name only once its file is
// committed; main() then checks the count and writes the resource list from it, so the list names
// only files that were really written.
QStringList g_written;

bool save(const QImage& image, const QString& dir, const QString& name)
{
    QSaveFile file(dir + "/" + name);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). The
    // short-circuit skips commit() when opening or PNG encoding fails, so an earlier icon of that
    // name stays intact.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "pgmtq_icons: cannot write %s\n", qPrintable(dir + "/" + name));
        return false;
    }
    g_written << name;
    return true;
}

QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without this fill the areas the painter doesn't
    // touch would show garbage.
    image.fill(Qt::transparent);
    return image;
}

QImage text_image(const QString& text, const QColor& colour, int w, int h)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    // Only the height sets the font size, in integer arithmetic: 18 gives 12 pixels, 14 gives 9.
    // The text isn't fitted to w, so the caller must pass enough width.
    font.setPixelSize(h * 2 / 3);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

QImage box(const QColor& fill, int w, int h)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill);
    // A one-pixel pen is centred on the outline, so the half-pixel inset keeps the border inside
    // the image: for w = 96 the outline runs from 0.5 to 95.5 and the stroke covers 0 to 96.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
    return image;
}

QImage chip(const QColor& body, bool dashed, int w, int h)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 1));
    // Width 48 gives seven pins per edge, at x = 6 to 42; width 20 gives two, at 6 and 12.
    for (int x = 6; x < w - 4; x += 6) {  // pins
        p.drawLine(x, 0, x, 4);
        p.drawLine(x, h - 5, x, h - 1);
    }
    p.setPen(QPen(Qt::black, 1.5, dashed ? Qt::DashLine : Qt::SolidLine));
    p.setBrush(body);
    // Drawn after the pins so that it covers their inner ends. For h = 48 the body spans y = 4 to
    // 43, just where the pins stop.
    p.drawRect(QRectF(2, 4, w - 4, h - 9));
    return image;
}

QImage supply(bool vcc)
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(vcc ? Qt::red : Qt::darkGreen, 2));
    if (vcc) {
        p.drawLine(8, 15, 8, 4);
        p.drawLine(2, 3, 14, 3);
    } else {
        p.drawLine(8, 0, 8, 9);
        p.drawLine(2, 10, 14, 10);
        p.drawLine(4, 13, 12, 13);
        p.drawLine(6, 15, 10, 15);
    }
    return image;
}

QImage log_icon(const QColor& colour, const QString& letter)
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    // The disc was drawn with no pen, and text is painted with the pen, so the letter would not
    // appear without this.
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, letter);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pgmtq_icons <folder>\n");
        return 2;
    }
    // Must run before the application object is built, since that is when Qt picks its platform
    // plugin. "offscreen" lets the tool run without a display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "pgmtq_icons: cannot create %s\n", argv[1]);
        return 1;
    }
    // Collected with &=, which doesn't short-circuit: after a failed save the remaining icons are
    // still drawn, and each failure prints its own message.
    bool ok = true;
    const QStringList states = {"RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
                                "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
                                "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};
    for (const QString& s : states) {
        // The file name takes the state in lower case, e.g. DRSHIFT becomes
        // pgmtq_tap_drshift_black.png.
        ok &= save(text_image(s, Qt::black, 90, 18), dir, "pgmtq_tap_" + s.toLower() + "_black.png");
        ok &= save(text_image(s, Qt::white, 90, 18), dir, "pgmtq_tap_" + s.toLower() + "_white.png");
    }
    for (const QString& key : {QString("current"), QString("target")}) {
        ok &= save(text_image(key, Qt::black, 60, 18), dir, "pgmtq_tap_legend_" + key + "_black.png");
        ok &= save(text_image(key, Qt::white, 60, 18), dir, "pgmtq_tap_legend_" + key + "_white.png");
    }
    ok &= save(box(QColor(230, 230, 230), 96, 24), dir, "pgmtq_tap_idle_box.png");
    ok &= save(box(QColor(40, 120, 40), 96, 24), dir, "pgmtq_tap_current_box.png");
    ok &= save(box(QColor(40, 60, 160), 96, 24), dir, "pgmtq_tap_target_box.png");
    ok &= save(text_image("0", Qt::black, 12, 14), dir, "pgmtq_tap_label_0.png");
    ok &= save(text_image("1", Qt::black, 12, 14), dir, "pgmtq_tap_label_1.png");

    ok &= save(chip(QColor(200, 200, 200), false, 48, 48), dir, "pgmtq_device_icon.png");
    ok &= save(chip(QColor(235, 235, 235), true, 48, 48), dir, "pgmtq_non_device_icon.png");
    ok &= save(chip(QColor(90, 160, 230), false, 48, 48), dir, "pgmtq_active_device_icon.png");
    ok &= save(chip(QColor(170, 200, 230), true, 48, 48), dir, "pgmtq_active_non_device_icon.png");
    ok &= save(chip(QColor(250, 210, 90), false, 20, 24), dir, "pgmtq_dummy_tap.png");
    ok &= save(supply(true), dir, "pgmtq_vcc_icon.png");
    ok &= save(supply(false), dir, "pgmtq_gnd_icon.png");

    ok &= save(log_icon(QColor(40, 110, 200), "i"), dir, "pgmtq_log_info_icon.png");
    ok &= save(log_icon(QColor(220, 160, 0), "!"), dir, "pgmtq_log_warning_icon.png");
    ok &= save(log_icon(QColor(200, 30, 30), "x"), dir, "pgmtq_log_error_icon.png");
    ok &= save(log_icon(QColor(90, 90, 90), ">"), dir, "pgmtq_log_svf_icon.png");
    if (!ok) return 1;
    // 32 state names, 4 legend keys, 3 boxes, 2 labels, 5 chips, 2 supply symbols and 4 log icons.
    // Adding or removing an icon means changing this number too.
    if (g_written.size() != 52) {
        std::fprintf(stderr, "pgmtq_icons: %lld icons drawn, 52 expected\n", static_cast<long long>(g_written.size()));
        return 1;
    }

    // Written last, so any earlier failure leaves an existing list as it was.
    QSaveFile qrc(dir + "/pgmtq_icons.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text)) return 1;
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/icons\">\n";
    for (const QString& name : g_written) out << "  <file>" << name << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    // The stream buffers its text; it has to reach the file before commit() closes it.
    out.flush();
    return qrc.commit() ? 0 : 1;
}
