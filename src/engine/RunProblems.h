#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace qrt {

// What the user is told about the problems of a run. Every problem becomes a sentence about the card
// or the output folder; the developer's text (exception class, assertion text, source line) goes to
// the error log only. Problems of the same kind (the same sentence but for its numbers) are counted
// together, so a damaged area met at thousands of places is told once with its count.

// A sentence for the user about an exception caught while the engine was at aPlace ("reading the
// folder \DCIM", "saving \DCIM\IMG_0001.JPG", "looking for lost folders at cluster 1234").
std::string ProblemSentence(const std::exception& e, const std::string& aPlace);
// The kind of a problem: its sentence with every run of digits made "#".
std::string ProblemKind(const std::string& aSentence);

// The problems of one run, counted by kind in the order their kinds first came up.
class TxRunProblems {
public:
    struct TxKind {
        std::string First; // the first sentence of this kind
        int32_t Count = 0;
    };

    // Records a problem; returns how many of its kind came before it (0 for the first).
    int32_t Add(const std::string& aSentence);
    void Clear();
    int32_t Count() const { return fCount; }
    const std::vector<TxKind>& Kinds() const { return fKinds; }

private:
    std::unordered_map<std::string, size_t> fIndex;
    std::vector<TxKind> fKinds;
    int32_t fCount = 0;
};

// Whether a failure to write into the output folder means that it cannot take anything more (a full
// drive, a used-up quota, a read-only drive, a folder that is gone or cannot be written, a drive that
// fails), so the run stops, rather than that one file was refused (too large, a name the drive does
// not accept).
bool IsOutputExhausted(int aErrorCode);
// Why the output cannot take more, as the end of a sentence: "the drive of the output folder is full".
std::string OutputExhaustedReason(int aErrorCode);

} // namespace qrt
