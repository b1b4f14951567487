#pragma once

#include <QStringList>

#include <string>
#include <vector>

namespace qrt {

// The application settings made at start-up: the title "Morvask | Data Recovery Wizard" (also the
// caption of the window and of every message box), the help file, the application's names for Qt
// and the registration of the file-system classes (FAT12, FAT16, FAT32, then exFAT, in this order).
// Safe to call more than once.
void InitWizardApplication();

// Where the crash reporter appends the exceptions it is handed: a file in the user's data folder
// for the wizard (the folder is created).
std::string WizardErrorLogFile();

// The command line "qrtwizard [IMAGE]": the disk image file given, as an absolute path (a relative
// one is taken from the current folder), to be listed and selected on the drive page; empty when none
// was given. --help prints and ends the program, and so does a wrong option, with a message.
std::string ParseWizardCommandLine(const QStringList& aArguments);

// --- Rights to read drives ------------------------------------------------------------------------
// Reading a drive raw takes rights a desktop user usually lacks: on Linux, root (which pkexec grants
// after asking for a password) or membership of the group that owns the device node ("disk").

struct TRefusedDrives {
    std::vector<std::string> Nodes;  // device nodes this user may not open, sorted
    std::vector<std::string> Groups; // the groups that own them, "root" left out, each once
    bool Root = false;               // the wizard runs as root: no rights are missing, nothing to advise
    std::string Pkexec;              // the command that starts the wizard through pkexec; empty without it
};
// Looks at this machine: the refused nodes of the device table, their groups, the user, pkexec.
TRefusedDrives FindRefusedDrives();
// What the drive page tells the user about them: which drives are missing and, unless running as
// root, how to get the rights on this machine. Empty when nothing was refused.
std::string RefusedDrivesText(const TRefusedDrives& aRefused);

} // namespace qrt
