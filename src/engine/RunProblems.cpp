// The user's sentences for a run's problems, their folding by kind, and how write failures of the
// output folder are judged.

#include "engine/RunProblems.h"

#include "core/Exceptions.h"
#include "disk/DiskTypes.h"

#include <cctype>
#include <cerrno>
#include <new>

namespace qrt {

namespace {

// Trailing spaces, CR and LF are stripped before the check, so "Disk full \r\n" becomes "Disk
// full."; a text that already ends in '.', '!' or '?' gets no second mark, and an all-blank text
// stays empty.
std::string WithFullStop(std::string aText) {
    while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\r' || aText.back() == '\n'))
        aText.pop_back();
    if (!aText.empty() && aText.back() != '.' && aText.back() != '!' && aText.back() != '?') aText += '.';
    return aText;
}

// An empty place adds nothing, so the sentence reads "The card could not be read: ..." without a
// dangling "while".
std::string While(const std::string& aPlace) {
    return aPlace.empty() ? std::string() : " while " + aPlace;
}

} // namespace

std::string ProblemSentence(const std::exception& e, const std::string& aPlace) {
    // Fatal damage is checked first and puts the place in parentheses after the message, not
    // through While.
    if (auto* fatal = dynamic_cast<const EioFatalError*>(&e)) {
        std::string text = "Sorry, too much damage found: " + fatal->Message;
        return aPlace.empty() ? text : text + " (while " + aPlace + ")";
    }
    if (auto* host = dynamic_cast<const EHostFileError*>(&e)) return WithFullStop(host->Message);
    if (auto* os = dynamic_cast<const EOSError*>(&e))
        return "The card could not be read" + While(aPlace) + ": " +
               WithFullStop(SysErrorMessage(static_cast<int>(os->ErrorCode)));
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "There was not enough memory" + While(aPlace) + "; that part was skipped.";
    // own is null for any std::exception outside the Exception hierarchy; the short-circuit below
    // then makes generic true before own->Message could be read.
    auto* own = dynamic_cast<const Exception*>(&e);
    // The generic texts of the stream classes say nothing about the card.
    bool generic = !own || dynamic_cast<const EAssertionFailed*>(&e) ||
                   dynamic_cast<const EAbstractError*>(&e) || dynamic_cast<const EConvertError*>(&e) ||
                   (dynamic_cast<const EStreamError*>(&e) && own->Message.rfind("Stream ", 0) == 0);
    if (generic) {
        if (dynamic_cast<const EReadError*>(&e))
            return "Part of the card could not be read" + While(aPlace) + ".";
        return "Something on the card did not make sense" + While(aPlace) + "; that part was skipped.";
    }
    // The engine's own messages are already sentences about the card, so they only get their full
    // stop.
    return WithFullStop(own->Message);
}

// Each run of digits collapses to one '#': "cluster 1234 at 56" becomes "cluster # at #", so the
// same damage met at other clusters folds into one kind.
std::string ProblemKind(const std::string& aSentence) {
    std::string kind;
    kind.reserve(aSentence.size());
    for (size_t i = 0; i < aSentence.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(aSentence[i]))) {
            if (kind.empty() || kind.back() != '#') kind += '#';
        } else {
            kind += aSentence[i];
        }
    }
    return kind;
}

int32_t TxRunProblems::Add(const std::string& aSentence) {
    ++fCount;
    // emplace inserts only for a new kind, mapping it to the index it is about to get in fKinds,
    // which keeps kinds in first-seen order.
    auto [it, added] = fIndex.emplace(ProblemKind(aSentence), fKinds.size());
    if (added) {
        fKinds.push_back({aSentence, 1});
        return 0;
    }
    // Post-increment returns the count before this problem: the first repeat returns 1 and leaves
    // Count at 2.
    return fKinds[it->second].Count++;
}

void TxRunProblems::Clear() {
    fIndex.clear();
    fKinds.clear();
    fCount = 0;
}

bool IsOutputExhausted(int aErrorCode) {
    switch (aErrorCode) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case EIO:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
    case EBADF:
    case EMFILE:
    case ENFILE:
        return true;
    // Any code not listed counts as one refused file, and the run goes on.
    default:
        return false;
    }
}

std::string OutputExhaustedReason(int aErrorCode) {
    std::string text;
    switch (aErrorCode) {
    case ENOSPC:
        text = "the drive of the output folder is full";
        break;
    case EDQUOT:
        text = "your disk quota on the drive of the output folder is used up";
        break;
    case EROFS:
        text = "the drive of the output folder is read-only";
        break;
    case EACCES:
    case EPERM:
        text = "the output folder may not be written to";
        break;
    case ENOENT:
    case ENOTDIR:
        text = "the output folder is gone";
        break;
    // EIO, ENODEV, the descriptor-limit codes and any other code land here.
    default:
        text = "the drive of the output folder failed";
        break;
    }
    return text + " (" + SysErrorMessage(aErrorCode) + ")";
}

} // namespace qrt
