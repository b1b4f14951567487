/*
 * Prepares the wizard at startup: it sets the application identity and font substitutes, registers
 * the FAT and exFAT file systems, finds the error log's path and reads the optional disk image
 * argument. For device nodes that could not be opened, FindRefusedDrives collects the nodes, their
 * owner groups, whether the program runs as root and a pkexec command. RefusedDrivesText then
 * turns that into one message, which is empty when no node was refused.
 */
#include "wizard/WizardStartup.h"

#include "core/Application.h"
#include "exfat/ExFATRegistration.h"
#include "fat/FATRegistration.h"
#include "platform/DeviceIO.h"
#include "platform/DriveDiscovery.h"
#include "wizard/WizardTexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qrt {

namespace {

// How many refused nodes the drive page names before it counts the rest.
constexpr size_t kNamedNodes = 3;

// The command that starts this program through pkexec, which looks the program up on PATH: a copy
// that is not the one found there is named by its full path. Empty when pkexec is not installed.
std::string PkexecCommand() {
    if (QStandardPaths::findExecutable("pkexec").isEmpty()) return {};
    const QFileInfo self(QCoreApplication::applicationFilePath());
    const QFileInfo onPath(QStandardPaths::findExecutable("qrtwizard"));
    if (self.fileName() != "qrtwizard" || onPath.canonicalFilePath() == self.canonicalFilePath())
        return "pkexec qrtwizard";
    // The full path is single-quoted when it holds a space, so the command can be run as shown. If
    // the program on PATH is missing, its canonical path is empty and differs from ours, so the
    // full path is used.
    QString path = self.absoluteFilePath();
    if (path.contains(' ')) path = "'" + path + "'";
    return "pkexec " + path.toStdString();
}

// Only the first kNamedNodes nodes are named; the rest are counted through the MoreDrives text.
// Example: five nodes name three and pass 2 as the count. An empty vector gives an empty string.
QString NodeList(const std::vector<std::string>& aNodes) {
    QStringList named;
    for (size_t i = 0; i < aNodes.size() && i < kNamedNodes; ++i)
        named << QString::fromStdString(aNodes[i]);
    QString list = named.join(", ");
    if (aNodes.size() > kNamedNodes)
        list = QString(texts::MoreDrives).arg(list).arg(aNodes.size() - kNamedNodes);
    return list;
}

} // namespace

void InitWizardApplication() {
    QCoreApplication::setOrganizationName("Morvask");
    QCoreApplication::setApplicationName("QRTWizard");
    // Tahoma is the wizard's face; where it is missing, the closest humanist sans faces stand in.
    QFont::insertSubstitutions("Tahoma", {"Verdana", "DejaVu Sans", "Liberation Sans", "Noto Sans"});
    // The application name set above is part of the folder Qt gives for AppDataLocation, so
    // WizardErrorLogFile finds the wizard's own folder only after this function has run.
    Application().Title = texts::AppTitle;
    Application().HelpFile = texts::HelpFile;
    RegisterFATFileSystems();
    RegisterExFATFileSystem();
}

std::string WizardErrorLogFile() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Empty when there is no writable location or the folder cannot be created.
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    return QDir(folder).filePath("ErrorLog.txt").toStdString();
}

std::string ParseWizardCommandLine(const QStringList& aArguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Recovers files from FAT and exFAT flash drives, memory cards and disk images.");
    parser.addHelpOption();
    parser.addPositionalArgument("image", "A disk image file to recover from: it is listed and selected.",
                                 "[IMAGE]");
    // process() handles --help itself and ends the program on unknown options. A relative image
    // path is made absolute against the current directory.
    parser.process(aArguments);
    const QStringList images = parser.positionalArguments();
    if (images.size() > 1) {
        std::fputs("qrtwizard: give at most one disk image file\n", stderr);
        std::exit(2);
    }
    if (images.isEmpty()) return {};
    return QFileInfo(images.first()).absoluteFilePath().toStdString();
}

TRefusedDrives FindRefusedDrives() {
    TRefusedDrives refused;
    refused.Nodes = RefusedDeviceNodes();
    for (const std::string& node : refused.Nodes) {
        // Groups keeps each owner group once, in the order first seen. It skips empty and root
        // groups, since neither can be offered as a group to join.
        std::string group = OwnerGroupOf(node);
        if (group.empty() || group == "root") continue;
        if (std::find(refused.Groups.begin(), refused.Groups.end(), group) == refused.Groups.end())
            refused.Groups.push_back(group);
    }
    refused.Root = ::geteuid() == 0;
    refused.Pkexec = PkexecCommand();
    return refused;
}

std::string RefusedDrivesText(const TRefusedDrives& aRefused) {
    if (aRefused.Nodes.empty()) return {};
    const QString nodes = NodeList(aRefused.Nodes);
    // When the program already runs as root, no rights advice is added.
    if (aRefused.Root) return QString(texts::RefusedDrivesAsRoot).arg(nodes).toStdString();

    QStringList quoted;
    for (const std::string& group : aRefused.Groups)
        quoted << "\"" + QString::fromStdString(group) + "\"";
    const QString groups = quoted.join(" and ");
    const QString pkexec = QString::fromStdString(aRefused.Pkexec);
    // The advice depends on what is known. With both pkexec and groups, it offers both; with only
    // one, it offers that one; with neither, it falls back to asking an administrator. Groups are
    // quoted and joined with "and", as in "disk" and "video".
    QString advice = texts::RightsByAdministrator;
    if (!pkexec.isEmpty() && !groups.isEmpty())
        advice = QString(texts::RightsByPkexecOrGroup).arg(pkexec, groups);
    else if (!pkexec.isEmpty())
        advice = QString(texts::RightsByPkexec).arg(pkexec);
    else if (!groups.isEmpty())
        advice = QString(texts::RightsByGroup).arg(groups);
    return (QString(texts::RefusedDrives).arg(nodes) + " " + advice).toStdString();
}

} // namespace qrt
