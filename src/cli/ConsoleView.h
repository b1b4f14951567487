#pragma once

#include "core/Hooks.h"
#include "engine/IRecoveryView.h"

#include <cstdint>
#include <string>

namespace qrt {

// The progress of a run as one status line on stderr, redrawn in place at every progress update
// (the engine updates at most every 80 ms). It draws only when enabled: stderr is a terminal and
// --quiet was not given. Problems are printed as lines of their own, the first few of each kind.
class TConsoleView : public IRecoveryView {
public:
    // Problems of one kind printed before the rest of that kind is only counted.
    static constexpr int32_t ProblemsShownPerKind = 3;

    explicit TConsoleView(bool aEnabled) : fEnabled(aEnabled) {}
    ~TConsoleView() override { ClearLine(); }

    void SetDirectoryText(const std::string& aText) override { fDirectory = aText; }
    void SetFileText(const std::string& aText) override { fFile = aText; }
    void SetElapsedText(const std::string& aText) override { fElapsed = aText; }
    void SetPercent(int32_t aPercent) override { fPercent = aPercent; }
    void Refresh() override;
    void ShowProblem(const std::string& aSentence, int32_t aEarlier) override;

    // Erases the status line, so other text can be printed; the next update draws it again.
    void ClearLine();
    // The status line as it would be drawn in aColumns columns.
    std::string StatusLine(int aColumns) const;

private:
    bool fEnabled;
    bool fShown = false;
    std::string fDirectory;
    std::string fFile;
    std::string fElapsed;
    int32_t fPercent = 0;
    int32_t fProblems = 0;
};

// Installs, for its lifetime, the crash reporter and the message-box handler of the command line.
// The developer's text of every exception reported ("Class: message (unit, line N)") is appended to
// the error log aErrorLog (none when empty), never printed: the user reads the engine's sentences,
// which reach the view. Message boxes say nothing the view is not told, so none is printed.
class TConsoleReporter {
public:
    explicit TConsoleReporter(const std::string& aErrorLog);
    ~TConsoleReporter();
    TConsoleReporter(const TConsoleReporter&) = delete;
    TConsoleReporter& operator=(const TConsoleReporter&) = delete;

private:
    TExceptionHandler fOldHandler;
    TMessageBoxHandler fOldMessageBox;
};

// Text without line breaks: each run of CR and LF becomes one blank.
std::string OneLine(const std::string& aText);

} // namespace qrt
