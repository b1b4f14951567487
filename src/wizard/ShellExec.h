#pragma once

#include <functional>
#include <string>

class QObject;

namespace qrt {

// The shell's "open" (a web address or a file) and "explore" (a folder in the file manager), through
// the desktop's handlers. Answers false when no program could be started for the target. Local
// targets go through the desktop's opener (xdg-open) where there is one; when it starts but then ends
// with a failure (no program for the target, or the program could not show it), aFailedLater runs on
// this thread, unless aContext has gone by then.
bool ShellExecute(const std::string& aVerb, const std::string& aTarget, QObject* aContext = nullptr,
                  std::function<void()> aFailedLater = {});

// Replaces what ShellExecute does (tests record the calls instead of starting programs, and answer
// whether a program could be started); an empty handler restores the desktop's. Returns the previous
// handler.
using TShellHandler = std::function<bool(const std::string& aVerb, const std::string& aTarget)>;
TShellHandler SetShellHandler(TShellHandler aHandler);

} // namespace qrt
