/*
 * Holds the process-wide application object, made on the first call to Application(), and finds
 * the paths of the running program. The message pump is swapped so callers get the previous one
 * back. Paths come from /proc/self/exe. DataFolder looks for the signature database beside the
 * executable, then in ../share/qrtwizard.
 */
#include "core/Application.h"

#include <climits>
#include <filesystem>
#include <unistd.h>

namespace qrt {

TApplication& Application() {
    static TApplication instance;
    return instance;
}

void TApplication::ProcessMessages() {
    if (fPump) fPump();
}

std::function<void()> TApplication::SetMessagePump(std::function<void()> aPump) {
    std::swap(fPump, aPump);
    return aPump;
}

std::string TApplication::ExeName() {
    char buffer[PATH_MAX + 1];
    // readlink does not add a terminating null, so the string is built from the returned length; a
    // failure gives an empty name.
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string TApplication::ExeFolder() {
    std::string exe = ExeName();
    auto slash = exe.rfind('/');
    // With no executable path, "./" stands for the folder.
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string TApplication::DataFolder() {
    namespace fs = std::filesystem;
    const std::string exeFolder = ExeFolder();
    // The error_code overloads make a failed check count as "not there" rather than throw.
    std::error_code ec;
    if (fs::exists(exeFolder + "FileIds.ini", ec)) return exeFolder;
    const fs::path installed = (fs::path(exeFolder) / "../share/qrtwizard").lexically_normal();
    if (fs::exists(installed / "FileIds.ini", ec)) return installed.string() + "/";
    return exeFolder;
}

} // namespace qrt
