/*
 * Draws a run's progress as one status line on stderr and prints problems as separate lines.
 * StatusLine builds the text: percent, elapsed time, then the directory and file, fitted to the
 * terminal width. Refresh rewrites that line in place with a carriage return and an erase-to-end
 * escape. ClearLine removes it again. fShown records whether a status line is on screen, so
 * ClearLine writes nothing when none is. TConsoleReporter swaps in its own exception and
 * message-box handlers and puts the previous ones back when destroyed.
 */
#include "cli/ConsoleView.h"

#include "core/Exceptions.h"
#include "platform/Terminal.h"

#include <cstdio>

namespace qrt {

namespace {

// At most aWidth bytes of aText, not cutting a UTF-8 character; "..." in front when cut.
std::string Tail(const std::string& aText, size_t aWidth) {
    if (aText.size() <= aWidth) return aText;
    // With no room for text after the dots, only dots are returned, e.g. width 2 gives "..".
    if (aWidth <= 3) return std::string(aWidth, '.');
    // Keeps the last aWidth-3 bytes, e.g. "abcdefghij" at width 6 starts at 7 and gives "...hij";
    // stepping over UTF-8 continuation bytes (10xxxxxx) can only make the result shorter.
    size_t start = aText.size() - (aWidth - 3);
    while (start < aText.size() && (static_cast<unsigned char>(aText[start]) & 0xC0) == 0x80)
        ++start;
    return "..." + aText.substr(start);
}

} // namespace

std::string OneLine(const std::string& aText) {
    std::string out;
    bool inBreak = false;
    for (char c : aText) {
        if (c == '\r' || c == '\n') {
            if (!inBreak) out += ' ';
            inBreak = true;
        } else {
            out += c;
            inBreak = false;
        }
    }
    return out;
}

std::string TConsoleView::StatusLine(int aColumns) const {
    char head[32];
    std::snprintf(head, sizeof head, "%3d%% ", fPercent);
    std::string line = head + fElapsed;
    std::string place = OneLine(fDirectory);
    // A file text of a single blank counts as no file.
    if (!fFile.empty() && fFile != " ") place += (place.empty() ? "" : "  ") + OneLine(fFile);
    // One column is left free so the line never fills the last column; 80 columns give a width of
    // 79.
    size_t width = aColumns > 1 ? static_cast<size_t>(aColumns - 1) : 1;
    // The place is added only when at least one byte of it fits after the two separating blanks; a
    // too-long head is then cut to the width.
    if (line.size() + 2 < width) line += "  " + Tail(place, width - line.size() - 2);
    return line.size() > width ? line.substr(0, width) : line;
}

void TConsoleView::Refresh() {
    if (!fEnabled) return;
    std::string line = StatusLine(TerminalColumns(kStdErr));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    fShown = true;
}

void TConsoleView::ClearLine() {
    if (!fShown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    fShown = false;
}

void TConsoleView::ShowProblem(const std::string& aSentence, int32_t aEarlier) {
    ++fProblems;
    // aEarlier is how many problems of this kind came before. With 3 per kind, calls with 0, 1 and
    // 2 print and the one with 2 adds the notice. Later ones only raise fProblems, so printed
    // numbers count hidden problems too.
    if (aEarlier >= ProblemsShownPerKind) return;
    // Removes the status line first so the problem does not run on after it; the next Refresh
    // draws it again.
    ClearLine();
    std::fprintf(stderr, "problem %d: %s\n", fProblems, OneLine(aSentence).c_str());
    if (aEarlier == ProblemsShownPerKind - 1)
        std::fprintf(stderr, "  (more problems of this kind are counted in the summary, not shown)\n");
    std::fflush(stderr);
}

TConsoleReporter::TConsoleReporter(const std::string& aErrorLog) {
    SetErrorLogFile(aErrorLog);
    fOldHandler = SetExceptionHandler(
        [](const std::exception& e) { AppendToErrorLog("qrt-recover: " + OneLine(DescribeException(e))); });
    // Message boxes are answered with the default result for their flags and nothing is shown.
    fOldMessageBox = SetMessageBoxHandler([](const std::string&, const std::string&, uint32_t aFlags) {
        return DefaultMessageBoxResult(aFlags);
    });
}

TConsoleReporter::~TConsoleReporter() {
    // The log file is cleared before the earlier handlers come back.
    SetErrorLogFile("");
    SetExceptionHandler(fOldHandler);
    SetMessageBoxHandler(fOldMessageBox);
}

} // namespace qrt
