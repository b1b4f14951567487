/*
 * Tests the file type database: each test writes a type list (FileIds.ini) and a list of byte
 * checks (FileIdChecks.ini) into a temporary folder, loads them with LoadFromIni, then matches
 * files, streams or buffers against the loaded types. A type's Items gives alternatives split by
 * "/", each a comma list of checks, and the type matches when every check of one alternative
 * matches. The tests cover lookup by name and by extension, how alternatives expand through Also
 * links, reloads, malformed databases that stop the load with an assertion, and load failures that
 * reach the exception handler but show no message box.
 */
#include "TestUtil.h"

#include "core/Exceptions.h"
#include "core/Hooks.h"
#include "core/Streams.h"
#include "recognition/HeaderMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::TempDir;

// A database of two files in a temporary folder.
class Database {
public:
    // Both files get the same version section before the caller's sections, and a later Write
    // overwrites both in place, as the reload test relies on.
    void Write(const std::string& aIds, const std::string& aChecks) {
        test::WriteFileBytes(IdsFile(), "[!!version+etc]\nversion=7\n\n" + aIds);
        test::WriteFileBytes(ChecksFile(), "[!!version+etc]\nversion=7\n\n" + aChecks);
    }
    // Only this path is handed to LoadFromIni; the checks file is always written beside it as
    // FileIdChecks.ini.
    std::string IdsFile() const { return fDir.File("FileIds.ini"); }
    std::string ChecksFile() const { return fDir.File("FileIdChecks.ini"); }
    // Writes aBytes under aName in the database's folder, replacing any earlier file of that name,
    // and returns the full path.
    std::string File(const std::string& aName, const std::string& aBytes) const {
        test::WriteFileBytes(fDir.File(aName), aBytes);
        return fDir.File(aName);
    }

private:
    // Each Database has its own temporary folder, so two tests never share files.
    TempDir fDir;
};

// Two types: JPEG with one check, and ZIP with two alternatives of one check each; every check
// compares hex bytes at offset 0.
const char* kSmallIds = "[Main]\nItems=JPEG,ZIP\n"
                        "[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg,jpeg\n"
                        "[ZIP]\nItems=hexZipLocal/hexZipEnd\nFileExtensions=zip\n";
const char* kSmallChecks = "[!hexJpegStart]\n0=0:FFD8FF\n"
                           "[!hexZipLocal]\n0=0:504B0304\n"
                           "[!hexZipEnd]\n0=0:504B0506\n";

class TMemory : public TMemoryStream {
public:
    // The write is skipped for an empty string, so empty content gives an empty stream.
    explicit TMemory(const std::string& aBytes) {
        if (!aBytes.empty()) WriteBuffer(aBytes.data(), static_cast<int64_t>(aBytes.size()));
    }
};

// Gives "" when nothing matched, so cases can compare a no-match result against an empty
// extension.
std::string DefaultExtension(const TFileTypeMatch& aMatch) {
    std::string ext;
    if (aMatch.Recognizer) aMatch.Recognizer->GetDefaultExtension(ext);
    return ext;
}

// Keeps the stored order of the checks; the alternatives test shows that a check pulled in by Also
// comes before the check that names it.
std::vector<std::string> CheckNames(const TFileTypeCheckComboArray& aCombo) {
    std::vector<std::string> names;
    for (TFileTypeCheckItem* check : aCombo)
        names.push_back(check->Name);
    return names;
}

TEST(RecognizersTest, SmallDatabase) {
    Database db;
    db.Write(kSmallIds, kSmallChecks);
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    // After a complete load both tables are linearized and use a hash size of 1031.
    EXPECT_EQ(recognizers.ByName.Count(), 2);
    EXPECT_TRUE(recognizers.ByName.IsLinearized());
    EXPECT_TRUE(recognizers.ByExtension.IsLinearized());
    EXPECT_EQ(recognizers.ByName.HashSize(), 1031);
    EXPECT_EQ(recognizers.ByExtension.HashSize(), 1031);

    auto* zip = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("ZIP"));
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zip->Combinations.size(), 2u);
    // "hexZipLocal/hexZipEnd" gives two combinations, and the second holds only hexZipEnd.
    EXPECT_EQ(CheckNames(zip->Combinations[1]), std::vector<std::string>{"hexZipEnd"});

    struct Case {
        std::string content;
        std::string type; // empty: nothing
        std::string ext;
    } cases[] = {
        {std::string("\xFF\xD8\xFF\xE0 JFIF"), "JPEG", "jpg"},
        {std::string("PK\x05\x06", 4) + std::string(18, '\0'), "ZIP", "zip"},
        {std::string("\0\0", 2), "", ""},
        {"", "", ""},
    };
    // The same bytes go through a file and through a stream: FF D8 FF gives JPEG, PK 05 06 gives
    // ZIP, while two zero bytes or an empty file match nothing.
    for (const Case& c : cases) {
        std::string path = db.File("file0001.tmp", c.content);
        TFileTypeMatch match;
        EXPECT_EQ(recognizers.RecognizeFile(path, match, true), !c.type.empty()) << c.type;
        EXPECT_EQ(match.Recognizer ? match.Recognizer->Name : "", c.type);
        EXPECT_EQ(DefaultExtension(match), c.ext);
        // Offset and Length stay -1 after these matches.
        EXPECT_EQ(match.Offset, -1);
        EXPECT_EQ(match.Length, -1);

        TMemory stream(c.content);
        std::string ext;
        recognizers.GetExtensionOf(stream, ext);
        // With no match GetExtensionOf gives a string holding a single zero character, not an
        // empty string.
        EXPECT_EQ(ext, c.type.empty() ? std::string(1, '\0') : c.ext);
    }
}

// A memory stream that gives only its first aReadable bytes, as a disk stream cut short does.
class TCutShort : public TMemory {
public:
    TCutShort(const std::string& aBytes, int64_t aReadable) : TMemory(aBytes), fReadable(aReadable) {}
    int64_t Read(void* aBuffer, int64_t aCount) override {
        int64_t position = Seek(0, soCurrent);
        // A read is clamped to what lies between the current position and fReadable, and never
        // below zero; at position 0x1FFF0 with fReadable 0x1FFFF, a read of 0x10000 bytes returns
        // 15.
        return TMemory::Read(aBuffer, std::max<int64_t>(0, std::min(aCount, fReadable - position)));
    }

private:
    // Bytes at or past this count are in the stream but are never handed out.
    int64_t fReadable;
};

TEST(RecognizersTest, ExtensionOfContentInMemoryAndThroughBlocks) {
    Database db;
    db.Write("[Main]\nItems=JPEG,PDF,Far,Escape\n"
             "[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg,jpeg\n"
             "[PDF]\nItems=textPdfHeader,textPdfTrailer\nFileExtensions=pdf\n"
             "[Far]\nItems=hexFar\nFileExtensions=far\n"
             "[Escape]\nItems=hexEscape\nFileExtensions=..\\..\\x\n",
             "[!hexJpegStart]\n0=0:FFD8FF\n"
             "[!textPdfHeader]\n0=1024:*\"%PDF-\"\n"
             "[!textPdfTrailer]\n0=-1024:*\"%%EOF\"\n"
             "[!hexFar]\n0=1FFFE:41424344\n" // across the boundary of two 64 KiB blocks
             "[!hexEscape]\n0=0:\"ESC\"\n");
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());

    // The 300000-byte filler puts the trailer several 64 KiB blocks after the header. A negative
    // offset counts from the end: the trailer is found when %%EOF is in the last 1024 bytes, but
    // not once 2000 more bytes follow it.
    const std::string filler(300000, 'x');
    std::string far(200000, 'y');
    // ABCD starts at 0x1FFFE, so its first two bytes end one 64 KiB block and its last two begin
    // the next.
    far.replace(0x1FFFE, 4, "ABCD");
    struct Case {
        std::string content;
        std::string ext;
    } cases[] = {
        {"\xFF\xD8\xFF\xE0 JFIF", "jpg"},
        {"%PDF-1.4\n" + filler + "%%EOF\n", "pdf"},                       // the trailer in the last block
        {"%PDF-1.4\n" + filler + "%%EOF\n" + std::string(2000, 'z'), ""}, // not within 1024 of the end
        {far, "far"},
        {far.substr(0, 0x20000), ""}, // ends inside the signature
        {"ESCAPE", ""},               // an extension that would name another folder is none
        {std::string("\0\0", 2), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The buffer overload and the stream overload must give the same extension for every case.
        EXPECT_EQ(recognizers.ExtensionOfContent(c.content.data(), c.content.size()), c.ext) << c.ext;
        TMemory stream(c.content);
        EXPECT_EQ(recognizers.ExtensionOfContent(stream), c.ext) << c.ext;
    }
    // A source that cannot be read to its end ends where its reads stop.
    TCutShort cut(far, 0x1FFFF);
    // Only the bytes before 0x1FFFF can be read, so only the first signature byte, the one at
    // 0x1FFFE, is seen and Far is not found.
    EXPECT_EQ(recognizers.ExtensionOfContent(cut), "");
}

TEST(RecognizersTest, ByExtensionTriesOnlyTheTypesOfThatExtension) {
    Database db;
    db.Write(kSmallIds, kSmallChecks);
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    const std::string jpeg = "\xFF\xD8\xFF\xE1";
    TFileTypeMatch match;
    // Without content checks only the types listed under the file's extension are tried;
    // "Photo.JPG" reaches the ".jpg" list.
    EXPECT_TRUE(recognizers.RecognizeFile(db.File("Photo.JPG", jpeg), match, false));
    EXPECT_EQ(match.Recognizer->Name, "JPEG");
    // The ".zip" list holds only ZIP, which fails on these bytes, and the failed match leaves
    // Recognizer null.
    EXPECT_FALSE(recognizers.RecognizeFile(db.File("photo.zip", jpeg), match, false));
    EXPECT_EQ(match.Recognizer, nullptr);
    // A name with no extension finds no list, so no type is tried.
    EXPECT_FALSE(recognizers.RecognizeFile(db.File("photo", jpeg), match, false));

    TMemory stream(jpeg);
    EXPECT_TRUE(recognizers.RecognizeStream(stream, match, ".jpeg"));
    // ".zip" lists only ZIP, which fails, and ".gif" has no list at all.
    EXPECT_FALSE(recognizers.RecognizeStream(stream, match, ".zip"));
    EXPECT_FALSE(recognizers.RecognizeStream(stream, match, ".gif"));
    // An empty extension falls back to trying the types by content, so the JPEG bytes match again.
    EXPECT_TRUE(recognizers.RecognizeStream(stream, match, ""));
}

TEST(RecognizersTest, MissingFileIsRecognizedAsNothing) {
    Database db;
    db.Write(kSmallIds, kSmallChecks);
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    TFileTypeMatch match;
    // A path that does not exist is no match, with and without content checks, and raises nothing.
    EXPECT_FALSE(recognizers.RecognizeFile(db.IdsFile() + ".missing.jpg", match, true));
    EXPECT_FALSE(recognizers.RecognizeFile(db.IdsFile() + ".missing.jpg", match, false));
    EXPECT_EQ(match.Recognizer, nullptr);
}

TEST(RecognizersTest, RegistersNamesAndExtensions) {
    Database db;
    // Names are split on commas without trimming, so " B" becomes a type name and "B" is never
    // registered; " .JPG,jpe " comes out as "jpg,jpe".
    db.Write("[Main]\nItems=Pic,Word.DOC,NoExt,A, B\n"
             "[Pic]\nItems=hexAny\nFileExtensions= .JPG,jpe \n"
             "[Word.DOC]\nItems=hexAny\n"
             "[NoExt]\nItems=hexAny\n",
             "[!hexAny]\n");
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());

    struct Case {
        std::string name, extensions, defaultExt;
        std::vector<std::string> keys;
    } cases[] = {
        {"Pic", "jpg,jpe", "jpg", {".jpg", ".jpe"}},
        {"Word.DOC", "DOC", "DOC", {".DOC"}},
        {"NoExt", "NoExt", "NoExt", {".NoExt"}},
        {"A", "A", "A", {".A"}},
        {" B", " B", "B", {". B"}},
    };
    // A type without FileExtensions takes its extension from its name, the part after the dot for
    // "Word.DOC" or else the whole name, and keeps its case. The default extension of " B" drops
    // the space, but its key ". B" keeps it.
    for (const Case& c : cases) {
        auto* type = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find(c.name));
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->Name, c.name);
        EXPECT_EQ(type->Extensions, c.extensions);
        std::string ext;
        type->GetDefaultExtension(ext);
        EXPECT_EQ(ext, c.defaultExt);
        for (const std::string& key : c.keys) {
            // Each key is the extension with a leading dot, and the type stands first in that
            // key's list.
            EXPECT_TRUE(recognizers.HasExtension(key)) << key;
            TFileTypeRecognizerList* list = recognizers.FindByExtension(key);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->GetRecognizer(0), type);
        }
    }
    EXPECT_EQ(recognizers.ByName.Find("B"), nullptr);
    // ".DOC" is registered in the case given, so ".doc" is absent, and a key without its dot is
    // never found.
    EXPECT_FALSE(recognizers.HasExtension(".doc"));
    EXPECT_FALSE(recognizers.HasExtension("jpg"));

    // A lower-cased lookup never finds ".DOC": by extension the file is nothing, by content it is.
    std::string doc = db.File("letter.doc", "anything");
    TFileTypeMatch match;
    EXPECT_FALSE(recognizers.RecognizeFile(doc, match, false));
    EXPECT_TRUE(recognizers.RecognizeFile(doc, match, true));
}

TEST(RecognizersTest, AlternativesCollectTheirChecks) {
    Database db;
    // Splitting on "/" gives six alternatives, and the spaces around names are dropped. hexA's
    // Also link puts hexB before hexA, but only once, even where hexB is also listed. The loop of
    // hexLoop1 and hexLoop2 stops after one of each, and " ," names no check.
    db.Write("[Main]\nItems=T\n[T]\nItems= hexA,hexC / hexB,hexA/hexLoop1 / ,/hexA/hexA\n",
             "[!hexA]\nAlso=hexB\n0=0:41\n"
             "[!hexB]\n0=1:42\n"
             "[!hexC]\n0=2:43\n"
             "[!hexLoop1]\nAlso=hexLoop2\n"
             "[!hexLoop2]\nAlso=hexLoop1\n");
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    auto* type = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("T"));
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->Combinations.size(), 6u);
    using Names = std::vector<std::string>;
    EXPECT_EQ(CheckNames(type->Combinations[0]), (Names{"hexB", "hexA", "hexC"}));
    EXPECT_EQ(CheckNames(type->Combinations[1]), (Names{"hexB", "hexA"}));
    EXPECT_EQ(CheckNames(type->Combinations[2]), (Names{"hexLoop2", "hexLoop1"}));
    EXPECT_EQ(CheckNames(type->Combinations[3]), Names{}); // "," names no check
    EXPECT_EQ(CheckNames(type->Combinations[4]), (Names{"hexB", "hexA"}));
    EXPECT_EQ(CheckNames(type->Combinations[5]), (Names{"hexB", "hexA"}));
    // Every use of a check name is an object of its own, owned by the type.
    EXPECT_EQ(type->Checks.Count, 3 + 2 + 2 + 0 + 2 + 2);
    EXPECT_NE(type->Combinations[4][1], type->Combinations[5][1]);
}

TEST(RecognizersTest, MatchingTriesAlternativesInOrder) {
    Database db;
    // "Never" has an empty Items and so no combinations. "ABC" and "AxC" meet the first
    // alternative and "xBx" the second; "AxX" meets neither.
    db.Write("[Main]\nItems=Both,Never\n[Both]\nItems=hexA,hexC/hexB\n[Never]\nItems=\n",
             "[!hexA]\n0=0:41\n[!hexB]\n0=1:42\n[!hexC]\n0=2:43\n");
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    auto* both = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("Both"));
    auto* never = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("Never"));
    struct Case {
        std::string content;
        bool matches;
    } cases[] = {{"ABC", true}, {"AxC", true}, {"xBx", true}, {"AxX", false}, {"", false}};
    for (const Case& c : cases) {
        TMemory stream(c.content);
        TFileTypeMatch match;
        EXPECT_EQ(both->MatchesStream(stream, match), c.matches) << c.content;
        // A successful match points Recognizer at the matching type, and a failed one leaves it
        // null.
        EXPECT_EQ(match.Recognizer, c.matches ? both : nullptr);
        EXPECT_FALSE(never->MatchesStream(stream, match)); // no alternatives: never
    }
}

TEST(RecognizersTest, NoFixedLimitOnAlternativesOrChecks) {
    // "Wide": one alternative of 200 checks, check i wants 'A' or 'B' at offset i.
    // "Long": 200 alternatives that fail, then one that matches anything.
    std::string many, checks, alternatives, content;
    // For i = 26, check hexC26 wants byte 41 at offset 1A, and content[26] is 'A'; odd i want 42
    // with 'B' in the content.
    for (int i = 0; i < 200; ++i) {
        std::string name = "hexC" + std::to_string(i);
        char offset[16];
        std::snprintf(offset, sizeof offset, "%X", i);
        many += (i ? "," : "") + name;
        checks += "[!" + name + "]\n0=" + offset + ":" + (i % 2 ? "42" : "41") + "\n";
        // Each step adds an alternative hexNever, which wants FF at offset 0, while the content
        // starts with 'A'; hexAny has no lines and matches any content.
        alternatives += "hexNever/";
        content += i % 2 ? 'B' : 'A';
    }
    Database db;
    db.Write("[Main]\nItems=Wide,Long\n[Wide]\nItems=" + many + "\n[Long]\nItems=" + alternatives +
                 "hexAny\n",
             checks + "[!hexNever]\n0=0:FF\n[!hexAny]\n");
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    auto* wide = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("Wide"));
    auto* longType = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("Long"));
    ASSERT_EQ(wide->Combinations.size(), 1u);
    EXPECT_EQ(wide->Combinations[0].size(), 200u);
    EXPECT_EQ(longType->Combinations.size(), 201u);

    TMemory stream(content);
    TFileTypeMatch match;
    EXPECT_TRUE(wide->MatchesStream(stream, match));
    EXPECT_TRUE(longType->MatchesStream(stream, match));
    // Check 199 wants 'B', so this single change fails Wide's only alternative.
    content[199] = 'A';
    TMemory changed(content);
    EXPECT_FALSE(wide->MatchesStream(changed, match));
}

TEST(RecognizersTest, TypeNamedTwiceKeepsTheLaterDefinition) {
    Database db;
    // JPEG is listed twice and ".jpeg" is claimed by both types, yet ByName ends with two entries.
    db.Write("[Main]\nItems=JPEG,ZIP,JPEG\n"
             "[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg,jpeg\n"
             "[ZIP]\nItems=hexZipLocal/hexZipEnd\nFileExtensions=zip,jpeg\n",
             kSmallChecks);
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    EXPECT_EQ(recognizers.ByName.Count(), 2);
    auto* jpeg = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("JPEG"));
    auto* zip = static_cast<TFileTypeRecognizer*>(recognizers.ByName.Find("ZIP"));
    // ".jpg" holds one object, the JPEG that ByName keeps.
    TFileTypeRecognizerList* jpg = recognizers.FindByExtension(".jpg");
    ASSERT_NE(jpg, nullptr);
    ASSERT_EQ(jpg->Count, 1);
    EXPECT_EQ(jpg->GetRecognizer(0), jpeg);
    // ".jpeg" keeps ZIP and now lists the surviving JPEG after it.
    TFileTypeRecognizerList* jpegList = recognizers.FindByExtension(".jpeg");
    ASSERT_EQ(jpegList->Count, 2);
    EXPECT_EQ(jpegList->GetRecognizer(0), zip);
    EXPECT_EQ(jpegList->GetRecognizer(1), jpeg);

    TFileTypeMatch match;
    // ZIP comes first in the ".jpeg" list and fails on FF D8 FF, so the JPEG after it matches.
    EXPECT_TRUE(recognizers.RecognizeFile(db.File("a.jpeg", "\xFF\xD8\xFF"), match, false));
    EXPECT_EQ(match.Recognizer, jpeg);
}

TEST(RecognizersTest, ReloadReplacesTheDatabase) {
    Database db;
    db.Write(kSmallIds, kSmallChecks);
    TFileRecognizers recognizers;
    recognizers.LoadFromIni(db.IdsFile());
    db.Write("[Main]\nItems=PNG\n[PNG]\nItems=hexPng\nFileExtensions=png\n", "[!hexPng]\n0=0:89\"PNG\"\n");
    // Loading again drops every type and extension of the first load and linearizes the new
    // tables.
    recognizers.LoadFromIni(db.IdsFile());
    EXPECT_EQ(recognizers.ByName.Count(), 1);
    EXPECT_FALSE(recognizers.HasExtension(".jpg"));
    EXPECT_TRUE(recognizers.HasExtension(".png"));
    EXPECT_TRUE(recognizers.ByName.IsLinearized());
}

TEST(RecognizersTest, MalformedDatabaseStopsTheLoad) {
    struct Case {
        std::string ids, checks, message;
    } cases[] = {
        {"[Main]\nItems=JPEG,Bad,ZIP\n[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg\n"
         "[Bad]\nItems=hexBad\n[ZIP]\nItems=hexZipLocal\n",
         std::string(kSmallChecks) + "[!hexBad]\n0=0:4G\n", "Error with [4G], only got "},
        {"[Main]\nItems=JPEG,Bad\n[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg\n[Bad]\nItems=magicNumber\n",
         kSmallChecks,
         "Error!! Unknown itemCheck: magicNumber doesn't start with hexXX, textXX or regexXX!!"},
        {"[Main]\nItems=JPEG,Bad\n[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg\n[Bad]\nItems=regexMp3\n",
         kSmallChecks, "UNIMPLEMENTED!!"},
        {"[Main]\nItems=JPEG,,ZIP\n[JPEG]\nItems=hexJpegStart\nFileExtensions=jpg\n", kSmallChecks,
         "WTF? aName = \"\"!!"},
    };
    // In each case JPEG comes before the bad item, so exactly one type survives: a bad hex digit,
    // an item with an unknown prefix, a regex item, and an empty name between two commas.
    for (const Case& c : cases) {
        Database db;
        db.Write(c.ids, c.checks);
        TFileRecognizers recognizers;
        EXPECT_ASSERTION(recognizers.LoadFromIni(db.IdsFile()), c.message);
        // The types before the failure stay, unlinearized; the failing type is not registered.
        EXPECT_EQ(recognizers.ByName.Count(), 1);
        EXPECT_NE(recognizers.ByName.Find("JPEG"), nullptr);
        EXPECT_FALSE(recognizers.ByName.IsLinearized());
        TMemory stream("\xFF\xD8\xFF");
        TFileTypeMatch match;
        EXPECT_TRUE(recognizers.RecognizeStream(stream, match, ".jpg"));
        // Without linearization a lookup by one extension still works, but trying all types by
        // content or asking for an extension asserts.
        EXPECT_ASSERTION(recognizers.RecognizeStream(stream, match, ""), "WTF?");
        std::string ext;
        EXPECT_ASSERTION(recognizers.GetExtensionOf(stream, ext), "WTF?");
    }
}

TEST(RecognizersTest, LoadFailureReachesTheCrashReporterOnly) {
    Database db;
    db.Write("[Main]\nItems=Bad\n[Bad]\nItems=hexBad\n", "[!hexBad]\n0=0:4?\n");
    std::vector<std::string> reported;
    TExceptionHandler previous =
        SetExceptionHandler([&](const std::exception& e) { reported.push_back(DescribeException(e)); });
    int boxes = 0;
    TMessageBoxHandler previousBox =
        SetMessageBoxHandler([&](const std::string&, const std::string&, uint32_t) {
            ++boxes;
            return IDOK;
        });
    // The start-up guard around the load.
    try {
        // FileRecognizers() always returns the same instance; the catch passes the failure to
        // HandleException the way the program's start-up guard does.
        FileRecognizers().LoadFromIni(db.IdsFile());
    } catch (const Exception& e) {
        HandleException(e);
    }
    SetExceptionHandler(previous);
    SetMessageBoxHandler(previousBox);
    ASSERT_EQ(reported.size(), 1u);
    // Only the start of the report is compared, because the line number after it is not fixed.
    EXPECT_EQ(reported[0].rfind("EAssertionFailed: WTF? (misc\\HexUtils, line ", 0), 0u) << reported[0];
    // The failure is reported through the exception handler only; no message box is shown.
    EXPECT_EQ(boxes, 0);
    // The single instance is usable again after a good load.
    db.Write(kSmallIds, kSmallChecks);
    // Loading a good database into the same shared instance replaces the failed one.
    FileRecognizers().LoadFromIni(db.IdsFile());
    EXPECT_EQ(FileRecognizers().ByName.Count(), 2);
    EXPECT_EQ(&FileRecognizers(), &FileRecognizers());
}

TEST(RecognizersTest, MissingChecksFileMakesChecksMatchAnything) {
    TempDir dir;
    test::WriteFileBytes(dir.File("FileIds.ini"), "[Main]\nItems=JPEG\n[JPEG]\nItems=hexJpegStart\n"
                                                  "FileExtensions=jpg\n");
    TFileRecognizers recognizers;
    // Without FileIdChecks.ini beside it, hexJpegStart matches any content, so plain text is given
    // the jpg extension.
    recognizers.LoadFromIni(dir.File("FileIds.ini"));
    TMemory stream("plain text");
    std::string ext;
    recognizers.GetExtensionOf(stream, ext);
    EXPECT_EQ(ext, "jpg");
}

TEST(RecognizersTest, EmptyOrMissingDatabaseRecognizesNothing) {
    TempDir dir;
    TFileRecognizers recognizers;
    // The folder holds no FileIds.ini; the load raises nothing and leaves no types.
    recognizers.LoadFromIni(dir.File("FileIds.ini"));
    EXPECT_EQ(recognizers.ByName.Count(), 0);
    TMemory stream("\xFF\xD8\xFF");
    TFileTypeMatch match;
    EXPECT_FALSE(recognizers.RecognizeStream(stream, match, ""));
    EXPECT_FALSE(recognizers.HasExtension(".jpg"));
}

TEST(RecognizersTest, ForeignObjectUnderAnExtension) {
    TFileRecognizers recognizers;
    // An object that is not a recognizer list, placed under ".x", makes FindByExtension assert,
    // while a key that is absent gives nullptr.
    recognizers.ByExtension.Add(".x", new TObject());
    EXPECT_ASSERTION(recognizers.FindByExtension(".x"), "Invalid type!!");
    EXPECT_EQ(recognizers.FindByExtension(".y"), nullptr);
    int32_t offset = 0, length = 0;
    // A default match yields -1 for both the offset and the length.
    recognizers.GetMatchRange(TFileTypeMatch{}, offset, length);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(length, -1);
}

} // namespace
} // namespace qrt
