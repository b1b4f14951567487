#pragma once

#include "FatImage.h"
#include "TestUtil.h"

#include "wizard/dmMainUI.h"
#include "wizard/fmMain.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidgetItem;
class QWidget;

namespace qrt::test {

// The options of a FAT image of aBits and aSizeKiB, with an optional label.
inline FatImage::Options Fat(int aBits, uint32_t aSizeKiB, const std::string& aLabel = "") {
    FatImage::Options o;
    o.FatBits = aBits;
    o.SizeKiB = aSizeKiB;
    o.Label = aLabel;
    return o;
}

// Message boxes answered by the test: every box is recorded, and answered with the next scripted
// answer; a box nobody expected fails the test and is answered with its default button.
class ScriptedBoxes {
public:
    struct Box {
        std::string Text;
        std::string Caption;
        uint32_t Flags;
    };

    ScriptedBoxes();
    ~ScriptedBoxes();
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    // The next box is answered with aResult; aThen, when given, runs right after that box.
    void Answer(int aResult, std::function<void()> aThen = {}) {
        fAnswers.push_back({aResult, std::move(aThen)});
    }
    const std::vector<Box>& Asked() const { return fAsked; }
    void Clear() { fAsked.clear(); }

private:
    struct Scripted {
        int Result;
        std::function<void()> Then;
    };
    std::deque<Scripted> fAnswers;
    std::vector<Box> fAsked;
    std::function<int(const std::string&, const std::string&, uint32_t)> fSaved;
};

// Recorded shell calls ("open" / "explore" and the target) instead of starting programs.
struct ShellCall {
    std::string Verb;
    std::string Target;
};

// The wizard as a user meets it: the data module and the main form, shown offscreen, with the
// devices of a device table of image files, message boxes answered by the test and shell calls
// recorded. Devices are added before Start.
class WizardHarness {
public:
    WizardHarness();
    ~WizardHarness();

    // Maps "\\.\D:" (aName "D:") or "\\.\PhysicalDrive0" (aName "PhysicalDrive0") to an image.
    void AddDevice(const std::string& aName, const std::string& aImage);
    // Creates the data module and the form, shows the form and, unless told otherwise, runs the
    // events that showing it posted.
    void Start(bool aPump = true);

    TformMain& Form() { return *fForm; }
    TdmodMainUI& Module() { return *fModule; }
    ScriptedBoxes& Boxes() { return *fBoxes; }
    const std::vector<ShellCall>& ShellCalls() const { return fShellCalls; }
    // Whether the recorded shell calls answer that a program could be started (they do by default).
    void SetShellStarts(bool aStarts) { fShellStarts = aStarts; }
    const TempDir& Temp() const { return fTemp; }

    void Click(QPushButton* aButton);
    // Sends a key press and release to the form's focused widget (or the form).
    void PressKey(int aKey);
    // Selects the tree node whose text is aText; fails the test when there is none.
    void SelectNode(const QString& aText);
    // Texts of the drive tree: top-level nodes with their children indented by two blanks.
    std::vector<std::string> TreeLines() const;
    // Runs pending events once (what a timer tick or an idle pass would see).
    void Pump();

private:
    TempDir fTemp;
    std::unique_ptr<ScriptedBoxes> fBoxes;
    std::unique_ptr<TdmodMainUI> fModule;
    std::unique_ptr<TformMain> fForm;
    std::vector<ShellCall> fShellCalls;
    bool fShellStarts = true;
};

// Writes a picture of aWidget to <build>/screenshots/<aName>.png and returns its path.
std::string SaveScreenshot(QWidget* aWidget, const std::string& aName);

// Runs Qt's events until aDone holds or aTimeoutMs have passed; answers aDone().
bool PumpUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000);

// Left edges and widths of the visible bottom-panel buttons, from the right.
struct ButtonBox {
    std::string Name;
    int Left;
    int Right; // one past the last pixel
};
std::vector<ButtonBox> VisibleButtonsFromRight(TformMain& aForm);

// The folder SaveScreenshot writes to, made when missing.
std::string ScreenshotFolder();

// Clicks the drive-tree line whose text is aText with the mouse, as a user would; fails the test
// when there is no such line.
void ClickTreeLine(TformMain& aForm, const QString& aText);

// Writes a file system the program does not read (neither FAT nor exFAT) with its own mkfs into
// aSizeKiB of the image aImage from sector aStartSector on (the rest of the image stays as it is): the
// first of NTFS and ext4 whose tool is installed. Answers the name the wizard gives it ("NTFS"), empty
// when no tool is there.
std::string WriteOtherFileSystem(const std::string& aImage, uint64_t aStartSector, uint32_t aSizeKiB);

} // namespace qrt::test
