// qrt_icon: writes the program's icon into an icon theme folder at build time, one PNG per size.
//
//   qrt_icon THEME-FOLDER SIZE...     writes THEME-FOLDER/<SIZE>x<SIZE>/apps/qrtwizard.png
//
// Needs no display: run it with QT_QPA_PLATFORM=offscreen.

#include "wizard/Pictures.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qrt_icon THEME-FOLDER SIZE...\n");
        return 2;
    }
    for (qsizetype i = 2; i < args.size(); ++i) {
        bool ok = false;
        const int side = args[i].toInt(&ok);
        if (!ok || side < 16 || side > 1024) {
            std::fprintf(stderr, "qrt_icon: not an icon size: %s\n", qPrintable(args[i]));
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(side);
        const QString file = folder + QStringLiteral("/qrtwizard.png");
        if (!QDir().mkpath(folder) || !qrt::AppIconPicture(side).save(file, "PNG")) {
            std::fprintf(stderr, "qrt_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
