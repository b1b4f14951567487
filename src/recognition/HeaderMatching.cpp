/*
 * Keeps the signature database as two maps: ByName owns each file type, and ByExtension maps "."
 * plus extension to a list that only points at those types. LoadFromIni clears both, registers
 * every entry of the Items list and then linearizes the maps. Recognition by extension tries the
 * types of one list. Recognition by content walks ByName in linear order, so it needs a finished
 * load. Register and Unregister keep the two maps in step when a name is given again.
 */
#include "recognition/HeaderMatching.h"

#include "core/Assert.h"
#include "support/IniUtils.h"
#include "support/MappedFiles.h"
#include "support/PathUtils.h"
#include "support/StreamUtils.h"

#include <memory>

QRT_UNIT("misc\\HeaderMatching")

namespace qrt {

namespace {

constexpr int32_t kRecognizerBuckets = -1031; // exactly 1031 buckets

// Every part is visited, empty ones included: an empty text gives one empty part, and "a,,b" gives
// "a", "", "b".
template <typename TVisit> void ForEachCommaPart(const std::string& aText, TVisit aVisit) {
    size_t pos = 0;
    while (true) {
        size_t next = aText.find(',', pos);
        aVisit(aText.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return;
        pos = next + 1;
    }
}

} // namespace

// --- TFileTypeRecognizerList -----------------------------------------------------------------------

TFileTypeRecognizer* TFileTypeRecognizerList::GetRecognizer(int32_t aIndex) const {
    // An item of another class gives nullptr, and the loops below skip it.
    return dynamic_cast<TFileTypeRecognizer*>(Get(aIndex));
}

bool TFileTypeRecognizerList::MatchesStream(TStream& aStream, TFileTypeMatch& aMatch) {
    for (int32_t i = 0; i < Count; ++i) {
        TFileTypeRecognizer* type = GetRecognizer(i);
        if (type != nullptr && type->MatchesStream(aStream, aMatch)) return true;
    }
    return false;
}

bool TFileTypeRecognizerList::MatchesFile(const std::string& aFileName, TFileTypeMatch& aMatch) {
    for (int32_t i = 0; i < Count; ++i) {
        TFileTypeRecognizer* type = GetRecognizer(i);
        if (type != nullptr && type->MatchesFile(aFileName, aMatch)) return true;
    }
    return false;
}

// --- TFileRecognizers ------------------------------------------------------------------------------

TFileRecognizers::TFileRecognizers()
    : ByName(kRecognizerBuckets, true), ByExtension(kRecognizerBuckets, true) {
    ByName.SetOwnsObjects(true);
    ByExtension.SetOwnsObjects(true);
}

TFileRecognizers::~TFileRecognizers() {
    // The per-extension lists refer to the types: free them first.
    ByExtension.Clear();
    ByName.Clear();
}

void TFileRecognizers::LoadFromIni(const std::string& aIdsFile) {
    if (ByName.IsLinearized()) QRT_ASSERT(ByExtension.IsLinearized(), "WTF?");
    // Every nested level of linearizing is undone, so that both maps are back in plain form before
    // they are cleared and refilled.
    while (ByName.LinearizeDepth() > 0)
        ByName.Unlinearize();
    while (ByExtension.LinearizeDepth() > 0)
        ByExtension.Unlinearize();
    ByExtension.Clear();
    ByName.Clear();

    std::string items;
    ReadIniString(aIdsFile, "Main", "Items", items, "");
    items = TrimText(items);
    if (!items.empty()) {
        // Entries are taken as written: "A, B" registers " B".
        ForEachCommaPart(items, [&](const std::string& aEntry) {
            // The same check the name map makes, before the entry is used as a section name.
            QRT_ASSERT(!aEntry.empty(), "WTF? aName = \"\"!!");
            auto type = std::make_unique<TFileTypeRecognizer>();
            type->LoadFromIni(aIdsFile, aEntry);
            Register(aEntry, type.release());
        });
    }
    // Fixes the order that RecognizeStream walks through GetLinear, and that CheckContentOrder
    // asserts.
    ByName.Linearize(false);
    ByExtension.Linearize(false);
}

void TFileRecognizers::Register(const std::string& aName, TFileTypeRecognizer* aType) {
    // A name given twice: the later definition replaces the earlier one everywhere.
    if (auto* earlier = dynamic_cast<TFileTypeRecognizer*>(ByName.Find(aName))) Unregister(earlier);
    // Each extension part is used as written, so Extensions "jpg,jpeg" adds the type to ".jpg" and
    // ".jpeg", and "jpg, jpeg" adds it to ". jpeg".
    ByName.Add(aName, aType);
    ForEachCommaPart(aType->Extensions, [&](const std::string& aExt) {
        std::string key = "." + aExt;
        TFileTypeRecognizerList* list = FindByExtension(key);
        if (list == nullptr) {
            list = new TFileTypeRecognizerList();
            ByExtension.Add(key, list);
        }
        list->Add(aType);
    });
}

void TFileRecognizers::Unregister(TFileTypeRecognizer* aType) {
    ForEachCommaPart(aType->Extensions, [&](const std::string& aExt) {
        std::string key = "." + aExt;
        TFileTypeRecognizerList* list = FindByExtension(key);
        if (list == nullptr) return;
        // Every occurrence is deleted, because a type whose Extensions names one extension twice
        // was added to that list twice.
        for (int32_t i = list->IndexOf(aType); i >= 0; i = list->IndexOf(aType))
            list->Delete(i);
        list->Pack();
        // An emptied list is dropped, so FindByExtension returns nullptr for that extension again
        // rather than an empty list.
        if (list->Count == 0) ByExtension.Remove(key);
    });
}

TFileTypeRecognizerList* TFileRecognizers::FindByExtension(const std::string& aExt) {
    TObject* found = ByExtension.Find(aExt);
    if (found == nullptr) return nullptr;
    auto* list = dynamic_cast<TFileTypeRecognizerList*>(found);
    // ByExtension must hold only lists; any other object there stops with an assertion.
    QRT_ASSERT(list != nullptr, "Invalid type!!");
    return list;
}

bool TFileRecognizers::HasExtension(const std::string& aExt) {
    return TFileTypeRecognizerList::NonEmpty(FindByExtension(aExt));
}

void TFileRecognizers::CheckContentOrder() const {
    // Trying types by content needs the order fixed by a complete load.
    QRT_ASSERT(ByName.IsLinearized() || ByName.Count() == 0, "WTF?");
}

bool TFileRecognizers::RecognizeFile(const std::string& aFileName, TFileTypeMatch& aMatch, bool aByContent) {
    // Cleared first, so a false return always leaves an empty match.
    aMatch = TFileTypeMatch{};
    if (!FileExists(aFileName)) return false;
    // The file is mapped once for all the types it is tried against.
    if (!aByContent) {
        // The extension keeps its dot and is lowered, so "Photo.JPG" looks up ".jpg". A file
        // without a list returns before it is mapped.
        TFileTypeRecognizerList* list = FindByExtension(LowerCaseAscii(ExtractFileExt(aFileName)));
        if (list == nullptr || list->Count == 0) return false;
        // Size -1 maps the file at its current size; an empty file maps nothing and gives a stream
        // of length 0.
        TMemoryMappedStream stream(aFileName, -1, mmReadOnly);
        return list->MatchesStream(stream, aMatch);
    }
    CheckContentOrder();
    TMemoryMappedStream stream(aFileName, -1, mmReadOnly);
    return RecognizeStream(stream, aMatch, "");
}

bool TFileRecognizers::RecognizeStream(TStream& aStream, TFileTypeMatch& aMatch, const std::string& aExt) {
    aMatch = TFileTypeMatch{};
    if (!aExt.empty()) {
        TFileTypeRecognizerList* list = FindByExtension(aExt);
        return list != nullptr && list->MatchesStream(aStream, aMatch);
    }
    CheckContentOrder();
    for (int32_t i = 0; i < ByName.Count(); ++i) {
        // Assumes every ByName entry is a TFileTypeRecognizer, as Register adds them.
        auto* type = static_cast<TFileTypeRecognizer*>(ByName.GetLinear(i));
        if (type->MatchesStream(aStream, aMatch)) return true;
    }
    return false;
}

void TFileRecognizers::GetExtensionOf(TStream& aStream, std::string& aExt) {
    TFileTypeMatch match;
    if (RecognizeStream(aStream, match, "") && match.Recognizer != nullptr)
        match.Recognizer->GetDefaultExtension(aExt);
    else
        aExt = std::string(1, '\0');
}

std::string TFileRecognizers::ExtensionOfContent(const void* aData, size_t aSize) {
    TMemoryView stream(aData, static_cast<int64_t>(aSize));
    return ExtensionOfMatch(stream);
}

std::string TFileRecognizers::ExtensionOfContent(TStream& aStream) {
    TBlockReadStream stream(aStream);
    return ExtensionOfMatch(stream);
}

std::string TFileRecognizers::ExtensionOfMatch(TStream& aStream) {
    TFileTypeMatch match;
    std::string ext;
    if (RecognizeStream(aStream, match, "") && match.Recognizer != nullptr)
        match.Recognizer->GetDefaultExtension(ext);
    // The database is refreshed from the network: an extension that could name another folder or
    // end a name early is none.
    if (ext.find_first_of(std::string("/\\\0", 3)) != std::string::npos) ext.clear();
    return ext;
}

void TFileRecognizers::GetMatchRange(const TFileTypeMatch&, int32_t& aOffset, int32_t& aLength) {
    aOffset = -1;
    aLength = -1;
}

TFileRecognizers& FileRecognizers() {
    // A function-local static is built on the first call, and C++ makes that first construction
    // safe across threads.
    static TFileRecognizers instance;
    return instance;
}

} // namespace qrt
