// What a run tells: its problems, as sentences about the card, and how it ended.

#include "core/Exceptions.h"
#include "core/Ticks.h"
#include "engine/dmMain.h"

namespace qrt {

// fPlace wins. Otherwise the scan place is joined with the current cluster, e.g. "...at cluster "
// and 1234. With neither set the result is empty, so ProblemSentence adds no place.
std::string TdmodMain::CurrentPlace() const {
    if (!fPlace.empty()) return fPlace;
    return fScanPlace ? fScanPlace + std::to_string(fScanCluster) : std::string();
}

void TdmodMain::ReportToErrorLog(const std::exception& e) {
    // An outer handler, when set, replaces the default one.
    if (fOuterHandler)
        fOuterHandler(e);
    else
        DefaultExceptionHandler(e);
}

void TdmodMain::ReportProblem(const std::exception& e) {
    ReportToErrorLog(e);
    // EAbort still reaches the error log but is never counted or shown as a problem.
    if (dynamic_cast<const EAbort*>(&e)) return;
    // A file that could not be written has its record in the full log already.
    AddProblem(ProblemSentence(e, CurrentPlace()), dynamic_cast<const EHostFileError*>(&e) == nullptr);
}

void TdmodMain::AddProblem(const std::string& aSentence, bool aToFullLog) {
    // earlier lets the view fold repeats of one kind instead of showing each.
    int32_t earlier = fProblems.Add(aSentence);
    if (aToFullLog) LogRecord("Problem: " + aSentence);
    if (fView) fView->ShowProblem(aSentence, earlier);
}

void TdmodMain::LogRecord(const std::string& aText) {
    // A log write that fails stops the run for its output instead of throwing into the caller.
    if (!fLogs.IsOpen()) return;
    try {
        fLogs.AddRecord(aText);
    } catch (const EHostFileError& e) {
        StopForOutput(e.ErrorCode, e.FileName);
    }
}

void TdmodMain::ReportNotSaved(const std::string& aVolumePath, const EHostFileError& e) {
    const std::string reason = SysErrorMessage(e.ErrorCode);
    LogRecord("Not saved: " + aVolumePath + "\r\n  " + e.FileName + ": " + reason);
    HandleException(EHostFileError(aVolumePath + " could not be saved as " + e.FileName + ": " + reason,
                                   e.FileName, e.ErrorCode));
    // Only an exhausted output stops the run; a single refused file is reported and the run goes
    // on.
    if (IsOutputExhausted(e.ErrorCode)) StopForOutput(e.ErrorCode, e.FileName);
}

void TdmodMain::StopForOutput(int aErrorCode, const std::string& aHostPath) {
    // The first failure wins, so the reason names it. A zero code is stored as EIO, because zero
    // here means no stop.
    if (fOutputError != 0) return;
    fOutputError = aErrorCode != 0 ? aErrorCode : EIO;
    fOutputErrorPath = aHostPath;
}

TxRunOutcome TdmodMain::OutputFailedOutcome() const {
    return TxRunOutcome{TxRunEnd::OutputFailed,
                        "The recovery stopped: " + OutputExhaustedReason(fOutputError) + " while writing " +
                            fOutputErrorPath + "."};
}

void TdmodMain::FinishRun(bool aFatal) {
    fElapsed = ElapsedTicks(fStartTime, TimeGetTime());
    // An output stop overrides any outcome. On a fatal end, the outcome set before this call is
    // kept.
    if (OutputStopped())
        fOutcome = OutputFailedOutcome();
    else if (!aFatal)
        fOutcome = TxRunOutcome{IsCancelled() ? TxRunEnd::Stopped : TxRunEnd::Finished, std::string()};

    std::string end = fOutcome.End == TxRunEnd::Finished  ? "finished"
                      : fOutcome.End == TxRunEnd::Stopped ? "stopped by the user"
                                                          : "stopped\r\n  " + fOutcome.Reason;
    if (fBlankChainCount > 0)
        LogRecord("Note: " + std::to_string(fBlankChainCount) +
                  " chain(s) of clusters without a name held nothing but one repeated byte (zeros, mostly) "
                  "and were not saved");
    LogRecord("End of the run: " + end + "\r\n  " + std::to_string(fSavedFileCount) + " file(s) saved, " +
              std::to_string(fProblems.Count()) + " problem(s)");
    // Only a finished run jumps to 100%; a stopped one keeps its last progress.
    if (fOutcome.End == TxRunEnd::Finished && fView) {
        // The last update shows the whole volume accounted for; the folder and file stay the last ones.
        fView->SetElapsedText("Time elapsed: " + FormatElapsed(fElapsed));
        fView->SetPercent(100);
        fView->Refresh();
    }
}

} // namespace qrt
