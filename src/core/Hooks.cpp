/*
 * Keeps two process-wide hooks that can be replaced, the exception reporter and the message box.
 * Each is a std::function in a function-local static, and an empty function stands for the
 * built-in default. HandleException and MessageBox call the installed function or the default. The
 * setters swap in a new function and hand back the old one, so a caller can put it back.
 */
#include "core/Hooks.h"

#include "core/Exceptions.h"

#include <cstdio>

namespace qrt {

namespace {

std::string gErrorLogFile;

TExceptionHandler& CurrentExceptionHandler() {
    static TExceptionHandler handler;
    return handler;
}

int DefaultMessageBox(const std::string& aText, const std::string& aCaption, uint32_t aFlags) {
    std::fprintf(stderr, "[%s] %s\n", aCaption.c_str(), aText.c_str());
    return DefaultMessageBoxResult(aFlags);
}

TMessageBoxHandler& CurrentMessageBoxHandler() {
    static TMessageBoxHandler handler;
    return handler;
}

} // namespace

void DefaultExceptionHandler(const std::exception& e) {
    std::string line = DescribeException(e);
    std::fprintf(stderr, "%s\n", line.c_str());
    AppendToErrorLog(line);
}

void AppendToErrorLog(const std::string& aLine) {
    if (gErrorLogFile.empty()) return;
    // The file is opened in append mode and closed again for every line, so each line is on disk
    // before the next one. A log that cannot be opened is skipped without a report.
    if (FILE* f = std::fopen(gErrorLogFile.c_str(), "ab")) {
        std::fprintf(f, "%s\n", aLine.c_str());
        std::fclose(f);
    }
}

std::string DescribeException(const std::exception& e) {
    return ExceptionClassName(e) + ": " + e.what();
}

void HandleException(const std::exception& e) {
    auto& handler = CurrentExceptionHandler();
    if (handler)
        handler(e);
    else
        DefaultExceptionHandler(e);
}

TExceptionHandler SetExceptionHandler(TExceptionHandler aHandler) {
    std::swap(CurrentExceptionHandler(), aHandler);
    return aHandler;
}

void SetErrorLogFile(const std::string& aFileName) {
    gErrorLogFile = aFileName;
}

int DefaultMessageBoxResult(uint32_t aFlags) {
    // The low four bits select the buttons and bits 8 to 11 the default button. MB_YESNO |
    // MB_ICONQUESTION | MB_DEFBUTTON2 (0x124) gives IDNO, MB_YESNO alone gives IDYES, and any
    // other button set gives IDOK.
    bool yesNo = (aFlags & 0xF) == MB_YESNO;
    bool second = (aFlags & 0xF00) == MB_DEFBUTTON2;
    if (yesNo) return second ? IDNO : IDYES;
    return IDOK;
}

int MessageBox(const std::string& aText, const std::string& aCaption, uint32_t aFlags) {
    auto& handler = CurrentMessageBoxHandler();
    return handler ? handler(aText, aCaption, aFlags) : DefaultMessageBox(aText, aCaption, aFlags);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler aHandler) {
    std::swap(CurrentMessageBoxHandler(), aHandler);
    return aHandler;
}

} // namespace qrt
