#pragma once

#include <cstdint>
#include <string>

namespace qrt {

// How a recovery run ended.
enum class TxRunEnd {
    Finished,     // every phase ran to its end
    Stopped,      // the user stopped it (or the program is ending)
    NoVolume,     // no usable volume: "Sorry, too much damage found: ..."
    OutputFailed, // the output folder could not take more: the rest was not saved
};

struct TxRunOutcome {
    TxRunEnd End = TxRunEnd::Finished;
    // For NoVolume and OutputFailed: why, as a sentence for the user.
    std::string Reason;
    // False when the run could not even start (the output folder or its logs cannot be made).
    bool Started = true;
};

// Where a recovery run shows its progress, its problems and how it ended: the progress page of the
// wizard, or the status line of the command line. The engine writes the four outputs of one progress update
// in this order (the percentage only when it is known) and then calls Refresh once, so a view that draws all
// of them together draws there. Every call is made on the thread that runs the recovery.
class IRecoveryView {
public:
    virtual ~IRecoveryView() = default;

    // The folder being walked, or what the engine is doing ("Starting...", "Saving...").
    virtual void SetDirectoryText(const std::string& aText) = 0;
    // The file being handled, or "..." while clusters are scanned.
    virtual void SetFileText(const std::string& aText) = 0;
    // "Time elapsed: " followed by the elapsed time (nothing after it before the first millisecond).
    virtual void SetElapsedText(const std::string& aText) = 0;
    // The share of the volume's clusters accounted for, 0..100.
    virtual void SetPercent(int32_t aPercent) = 0;
    // The outputs of one update are complete.
    virtual void Refresh() {}

    // A problem of the run, as a sentence about the card or the output folder (the developer's
    // details go to the error log). aEarlier counts the problems of the same kind before it, so a view
    // can show the first few of a kind and fold the rest.
    virtual void ShowProblem(const std::string& /*aSentence*/, int32_t /*aEarlier*/) {}
    // The run is over; called once, last.
    virtual void ShowOutcome(const TxRunOutcome& /*aOutcome*/) {}
};

} // namespace qrt
