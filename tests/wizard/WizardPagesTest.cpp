#include "WizardTestSupport.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "engine/dmMain.h"
#include "support/PathUtils.h"
#include "wizard/ShellExec.h"
#include "wizard/WizardApplication.h"
#include "wizard/WizardFormat.h"
#include "wizard/WizardStartup.h"
#include "wizard/WizardTexts.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

namespace qrt::test {
namespace {

constexpr uint32_t kQuestionFlags = 0x40124; // Yes/No, question icon, No as default, topmost

TEST(FormatByteSize, DecimalUnitsTruncatedTowardZero) {
    struct Case {
        uint64_t Bytes;
        const char* Text;
    };
    const Case cases[] = {
        {0, "0 KB"},
        {999, "0 KB"},
        {1000, "1 KB"},
        {999999, "999 KB"},
        {1000000, "1 MB"},
        {7900000000ull, "7 GB"},
        {31999999999ull, "31 GB"},
        {1000000000000ull, "1 TB"},
        {UINT64_MAX, "18 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteSize(c.Bytes), c.Text) << c.Bytes;
}

TEST(WizardStartup, OpensOnTheIntroPageWithTheButtonsPackedRight) {
    WizardHarness wizard;
    wizard.Start();
    TformMain& form = wizard.Form();

    EXPECT_EQ(form.windowTitle().toStdString(), "Morvask | Data Recovery Wizard");
    EXPECT_EQ(Application().Title, "Morvask | Data Recovery Wizard");
    EXPECT_EQ(Application().HelpFile, "Quillaby.chm");
    EXPECT_EQ(form.size(), QSize(630, 443));
    EXPECT_EQ(form.pnlBottom->height(), 40);
    EXPECT_EQ(form.ActivePage(), form.tabshIntro);
    EXPECT_EQ(form.timerUpdateUI->interval(), 250);
    EXPECT_EQ(wizard.Module().timerMain->interval(), 250);

    // The default output folder, not created yet.
    EXPECT_EQ(wizard.Module().Engine().fOutputFolder, DefaultOutputFolder());
    EXPECT_FALSE(DirectoryExists(wizard.Module().Engine().fOutputFolder));

    EXPECT_TRUE(form.btnBack->isHidden());
    EXPECT_FALSE(form.btnGetService->isHidden());
    EXPECT_EQ(form.btnContinue->text().toStdString(), "Continue");
    EXPECT_TRUE(form.btnContinue->isEnabled());
    EXPECT_TRUE(form.btnContinue->isDefault());
    EXPECT_EQ(form.btnCancel->text().toStdString(), "Cancel");
    EXPECT_EQ(form.focusWidget(), form.btnContinue); // the intro page has nothing that takes Tab

    // From the right: Cancel (80), Continue (80), Get Recovery Service (150), 3 pixels apart, the
    // first one 3 pixels inside the position that starts 3 pixels from the panel's edge.
    std::vector<ButtonBox> boxes = VisibleButtonsFromRight(form);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Name, "btnCancel");
    EXPECT_EQ(boxes[1].Name, "btnContinue");
    EXPECT_EQ(boxes[2].Name, "btnGetService");
    EXPECT_EQ(boxes[0].Right, 630 - 3 - 3);
    EXPECT_EQ(boxes[0].Right - boxes[0].Left, 80);
    EXPECT_EQ(boxes[1].Right, boxes[0].Left - 3);
    EXPECT_EQ(boxes[1].Right - boxes[1].Left, 80);
    EXPECT_EQ(boxes[2].Right, boxes[1].Left - 3);
    EXPECT_EQ(boxes[2].Right - boxes[2].Left, 150);

    SaveScreenshot(&form, "1-intro");
}

// Esc is the Cancel button: it asks before ending the program on every page but the last.
TEST(WizardStartup, EscAsksBeforeExitingAndNoKeepsTheWizardOpen) {
    WizardHarness wizard;
    wizard.Start();
    TformMain& form = wizard.Form();

    wizard.Boxes().Answer(IDNO);
    wizard.PressKey(Qt::Key_Escape);
    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, "Are you sure you want to exit?");
    EXPECT_EQ(wizard.Boxes().Asked()[0].Caption, "Morvask | Data Recovery Wizard");
    EXPECT_EQ(wizard.Boxes().Asked()[0].Flags, kQuestionFlags);
    EXPECT_FALSE(Application().Terminated());
    EXPECT_EQ(form.windowTitle().toStdString(), "Morvask | Data Recovery Wizard");

    wizard.Boxes().Answer(IDYES);
    wizard.PressKey(Qt::Key_Escape);
    EXPECT_EQ(wizard.Boxes().Asked().size(), 2u);
    EXPECT_TRUE(Application().Terminated());
    EXPECT_EQ(form.windowTitle().toStdString(),
              "Morvask | Exiting... Please wait while we cancel pending tasks...");
}

TEST(WizardStartup, GetRecoveryServiceAsksThenOpensTheServicePageAndEnds) {
    WizardHarness wizard;
    wizard.Start();

    wizard.Boxes().Answer(IDNO);
    wizard.Click(wizard.Form().btnGetService);
    EXPECT_TRUE(wizard.ShellCalls().empty());
    EXPECT_FALSE(Application().Terminated());

    wizard.Boxes().Answer(IDYES);
    wizard.Click(wizard.Form().btnGetService);
    ASSERT_EQ(wizard.Boxes().Asked().size(), 2u);
    EXPECT_EQ(wizard.Boxes().Asked()[1].Text, "Go to www.morvask.example?");
    EXPECT_EQ(wizard.Boxes().Asked()[1].Flags, kQuestionFlags);
    ASSERT_EQ(wizard.ShellCalls().size(), 1u);
    EXPECT_EQ(wizard.ShellCalls()[0].Verb, "open");
    EXPECT_EQ(wizard.ShellCalls()[0].Target, "http://127.0.0.1:9/Tarnwell/service.htm");
    EXPECT_TRUE(Application().Terminated());
}

TEST(WizardStartup, TheWindowCloseButtonAsksLikeCancel) {
    WizardHarness wizard;
    wizard.Start();
    wizard.Boxes().Answer(IDNO);
    wizard.Form().close();
    EXPECT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_TRUE(wizard.Form().isVisible());
    EXPECT_FALSE(Application().Terminated());
}

// An exception that escapes an event handler is logged, and shown in a box only when no run is in
// progress: the crash reporter never holds up a run.
TEST(WizardStartup, EscapedExceptionsAreLoggedAndBoxedOnlyOutsideARun) {
    WizardHarness wizard;
    wizard.Start();
    auto* app = qobject_cast<TWizardApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const std::string log = WizardErrorLogFile();
    ASSERT_FALSE(log.empty());

    wizard.Boxes().Answer(IDOK);
    app->ShowException(EFCreateError("Cannot create file \"x\""));
    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, "Cannot create file \"x\"");
    EXPECT_EQ(wizard.Boxes().Asked()[0].Flags, MB_OK | MB_ICONHAND);

    TdmodMain& engine = wizard.Module().Engine();
    ++engine.fRunDepth; // as while a run is in progress
    app->ShowException(EReadError("Stream read error"));
    --engine.fRunDepth;
    EXPECT_EQ(wizard.Boxes().Asked().size(), 1u);
    const std::string logged = ReadFileBytes(log);
    EXPECT_NE(logged.find("EFCreateError: Cannot create file \"x\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("EReadError: Stream read error"), std::string::npos) << logged;
}

// The wizard on its folder page, with a small card as the drive.
struct FolderPage {
    FolderPage() : Card(Wizard.Temp().File("card.img"), CardOptions()) {
        Wizard.AddDevice("D:", Card.Path());
        Wizard.Start();
        Wizard.Click(Form().btnContinue);
        Wizard.SelectNode("D: 'CARD' (2 MB)");
        Wizard.Click(Form().btnContinue);
    }
    static FatImage::Options CardOptions() {
        FatImage::Options o;
        o.FatBits = 12;
        o.SizeKiB = 2048;
        o.Label = "CARD";
        return o;
    }
    TformMain& Form() { return Wizard.Form(); }
    std::string Refusal(const std::string& aFolder, const std::string& aReason) const {
        return std::string(texts::FolderCannotBeCreated) + aFolder + " (" + aReason + ").\r\n\r\n" +
               texts::FolderChooseAnother;
    }

    WizardHarness Wizard;
    FatImage Card;
};

// A folder that cannot be made or written is refused with the system's reason, whether it was typed
// or chosen, and the page stays as it was. (Run as root, so permissions would not stop anything: a
// file in the way and a read-only drive do.)
TEST(FolderPage, AFolderThatCannotBeWrittenIsRefusedWithTheReason) {
    FolderPage page;
    TformMain& form = page.Form();
    ASSERT_EQ(form.ActivePage(), form.tabshSelectFolder);
    const TempDir& temp = page.Wizard.Temp();
    WriteFileBytes(temp.File("a-file"), "x");
    ::mkdir(temp.File("ro").c_str(), 0755);
    TmpfsMount readOnly(temp.File("ro"), 64, true);

    struct Case {
        std::string Folder;
        const char* Reason;
        bool NeedsMount;
    };
    const Case cases[] = {
        {temp.File("a-file/inside"), "Not a directory", false},
        {temp.File("a-file"), "Not a directory", false},
        {temp.File("ro"), "Read-only file system", true},
        {temp.File("ro/out/deeper"), "Read-only file system", true},
    };
    const std::string before = page.Wizard.Module().Engine().fOutputFolder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        if (c.NeedsMount && !readOnly.Mounted()) {
            std::cout << "skipped: " << readOnly.Why() << "\n";
            continue;
        }
        // Typed, then Continue.
        form.edSaveFolder->setText(QString::fromStdString(c.Folder));
        page.Wizard.Boxes().Answer(IDOK);
        page.Wizard.Click(form.btnContinue);
        EXPECT_EQ(form.ActivePage(), form.tabshSelectFolder);
        EXPECT_FALSE(page.Wizard.Module().Engine().IsRecovering());
        // Chosen with Browse.
        form.SetFolderDialogHandler([&](const std::string&, std::string& aFolder) {
            aFolder = c.Folder;
            return true;
        });
        form.edSaveFolder->setText(QString::fromStdString(before));
        page.Wizard.Boxes().Answer(IDOK);
        form.btnSelectFolder->click();
        EXPECT_EQ(page.Wizard.Module().Engine().fOutputFolder, before);
        EXPECT_EQ(form.edSaveFolder->text().toStdString(), before);

        ASSERT_EQ(page.Wizard.Boxes().Asked().size(), 2u);
        for (const ScriptedBoxes::Box& box : page.Wizard.Boxes().Asked()) {
            EXPECT_EQ(box.Text, page.Refusal(c.Folder, c.Reason));
            EXPECT_EQ(box.Flags, 0x40110u);
        }
        page.Wizard.Boxes().Clear();
    }
}

// Browse opens a folder chooser where the output folder is, or at its nearest parent that exists; a
// chosen folder is made and becomes the output folder.
TEST(FolderPage, BrowseChoosesAFolder) {
    FolderPage page;
    TformMain& form = page.Form();
    TdmodMain& engine = page.Wizard.Module().Engine();
    const std::string start = engine.fOutputFolder;
    ASSERT_FALSE(DirectoryExists(start));
    EXPECT_EQ(form.btnSelectFolder->text().toStdString(), "Browse");
    EXPECT_EQ(form.findChild<QLabel*>("lblBrowseHint")->text().toStdString(),
              "Click Browse if you want to save the files to a different location.");

    std::string asked;
    form.SetFolderDialogHandler([&](const std::string& aStart, std::string&) {
        asked = aStart;
        return false;
    });
    form.btnSelectFolder->click();
    EXPECT_EQ(asked, IncludeTrailingBackslash(QDir::homePath().toStdString()));
    EXPECT_EQ(engine.fOutputFolder, start); // cancelled: nothing changes

    const std::string chosen = page.Wizard.Temp().File("Chosen/Place");
    form.SetFolderDialogHandler([&](const std::string& aStart, std::string& aFolder) {
        asked = aStart;
        aFolder = chosen;
        return true;
    });
    form.btnSelectFolder->click();
    EXPECT_EQ(engine.fOutputFolder, chosen + "/");
    EXPECT_EQ(form.edSaveFolder->text().toStdString(), chosen + "/");
    EXPECT_TRUE(DirectoryExists(chosen));
    form.btnSelectFolder->click();
    EXPECT_EQ(asked, chosen + "/"); // it exists now: the chooser opens in it
    EXPECT_TRUE(page.Wizard.Boxes().Asked().empty());
}

// A folder that holds something already gets a note that nothing in it will be replaced; an earlier
// recovery's list is the one thing that starts over.
TEST(FolderPage, ANonEmptyFolderGetsANoteThatNothingInItIsReplaced) {
    FolderPage page;
    TformMain& form = page.Form();
    const TempDir& temp = page.Wizard.Temp();
    ::mkdir(temp.File("empty").c_str(), 0755);
    ::mkdir(temp.File("photos").c_str(), 0755);
    WriteFileBytes(temp.File("photos/IMG_0001.JPG"), "x");
    ::mkdir(temp.File("hidden").c_str(), 0755);
    WriteFileBytes(temp.File("hidden/.thumbnails"), "x");
    ::mkdir(temp.File("earlier").c_str(), 0755);
    WriteFileBytes(temp.File("earlier/SavedFilesLog.txt"), "\\A.TXT\r\n");

    const std::string note = texts::FolderNotEmpty;
    struct Case {
        std::string Folder;
        std::string Note;
    };
    const Case cases[] = {
        {temp.File("not-there"), ""},
        {temp.File("empty"), ""},
        {temp.File("photos"), note},
        {temp.File("hidden"), note},
        {temp.File("earlier") + "/", note + texts::FolderNotEmptyLog},
        {temp.File("a-file-that-is-not-there/x"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        form.edSaveFolder->setText(QString::fromStdString(c.Folder));
        EXPECT_EQ(form.lblFolderNote->isVisible(), !c.Note.empty());
        EXPECT_EQ(form.lblFolderNote->text().toStdString(), c.Note);
    }
    form.edSaveFolder->setText(QString::fromStdString(temp.File("earlier")));
    SaveScreenshot(&form, "3-folder-not-empty");

    // The folder chosen with Browse is looked at the same way.
    form.SetFolderDialogHandler([&](const std::string&, std::string& aFolder) {
        aFolder = temp.File("photos");
        return true;
    });
    form.btnSelectFolder->click();
    EXPECT_EQ(form.lblFolderNote->text().toStdString(), note);
}

// "Open Recovery Folder" goes through the desktop's opener; when that cannot show the folder (it
// finds no file manager, say), the user is told where the files are.
TEST(FinishPage, OpenRecoveryFolderTellsWhenNoFileManagerCouldBeStarted) {
    WizardHarness wizard;
    wizard.Start();
    TformMain& form = wizard.Form();
    form.GoToPage(form.tabshFinished);
    const std::string folder = wizard.Module().Engine().fOutputFolder;
    const std::string bin = wizard.Temp().File("bin");
    ::mkdir(bin.c_str(), 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    SetShellHandler(nullptr); // the desktop's own way, with the opener below

    for (int exitCode : {0, 3}) {
        SCOPED_TRACE(exitCode);
        const std::string asked = wizard.Temp().File("asked-" + std::to_string(exitCode));
        // The opener notes its target whole (written aside, then renamed) and ends with exitCode.
        WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + asked + ".part'\nmv '" +
                                              asked + ".part' '" + asked + "'\nexit " +
                                              std::to_string(exitCode) + "\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        if (exitCode != 0) wizard.Boxes().Answer(IDOK);
        wizard.Click(form.btnContinue);
        EXPECT_TRUE(PumpUntil([&] { return FileExists(asked); }));
        EXPECT_EQ(ReadFileBytes(asked), folder);
        if (exitCode == 0) {
            PumpUntil([] { return false; }, 300); // time for a box that must not come
            EXPECT_TRUE(wizard.Boxes().Asked().empty());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return !wizard.Boxes().Asked().empty(); }));
            EXPECT_EQ(wizard.Boxes().Asked()[0].Text, texts::NoFileManager + folder);
        }
    }
    ::setenv("PATH", path.c_str(), 1);
}

} // namespace
} // namespace qrt::test
