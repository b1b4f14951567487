#include "WizardTestSupport.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "engine/dmMain.h"
#include "support/PathUtils.h"
#include "wizard/ImageAnimator.h"
#include "wizard/LedProgressBar.h"
#include "wizard/WizardTexts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qrt::test {
namespace {

// A camera card: pictures in folders, a note, and a picture deleted by the user.
// aMore, when given, adds to the card before the picture is deleted.
struct CameraCard {
    explicit CameraCard(const TempDir& aTemp, const std::function<void(FatImage&)>& aMore = {})
        : Image(aTemp.File("camera.img"), Fat(16, 16384, "CAMERA")), Picture(PatternBytes(70000, 1)),
          Deleted(PatternBytes(5000, 2)) {
        Image.Mkdir("DCIM");
        Image.Mkdir("DCIM/100CANON");
        Image.WriteFile("DCIM/100CANON/IMG_0001.JPG", Picture);
        Image.WriteFile("NOTES.TXT", "Meeting at noon\r\n");
        if (aMore) aMore(Image);
        Image.WriteFile("DCIM/100CANON/IMG_0002.JPG", Deleted);
        Image.Delete("DCIM/100CANON/IMG_0002.JPG");
    }
    FatImage Image;
    std::string Picture;
    std::string Deleted;
};

// Walks from the intro page to the folder page with the drive whose line is aLine.
void GoToFolderPage(WizardHarness& aWizard, const QString& aLine) {
    TformMain& form = aWizard.Form();
    aWizard.Click(form.btnContinue);
    aWizard.SelectNode(aLine);
    aWizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshSelectFolder);
}

void ExpectPackedFromRight(TformMain& aForm) {
    std::vector<ButtonBox> boxes = VisibleButtonsFromRight(aForm);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].Right, aForm.pnlBottom->width() - 6);
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i].Right, boxes[i - 1].Left - 3) << boxes[i].Name;
}

bool AnyFileHolds(const std::string& aFolder, const std::string& aBytes) {
    for (const std::string& name : ListFilesRecursive(aFolder))
        if (ReadFileBytes(aFolder + "/" + name) == aBytes) return true;
    return false;
}

// The last volume path the run listed in its SavedFilesLog.txt.
std::string LastListed(const std::string& aOutput) {
    std::string list = ReadFileBytes(aOutput + "/SavedFilesLog.txt");
    while (!list.empty() && (list.back() == '\n' || list.back() == '\r'))
        list.pop_back();
    return list.substr(list.find_last_of('\n') + 1);
}

// The progress page once a run is over: the animation rests and the heading no longer says the scan
// is in progress.
void ExpectRunOverOnProgressPage(TformMain& aForm, const char* aHeading, const std::string& aText) {
    EXPECT_FALSE(aForm.imganiRecoveryProgress->Animate());
    EXPECT_EQ(aForm.lblSlownessHeading->text().toStdString(), aHeading);
    EXPECT_EQ(aForm.lblSlownessWarning->text().toStdString(), aText);
}

TEST(RecoveryRun, FromTheFolderPageToTheFinishPageWithTheFilesOnDisk) {
    WizardHarness wizard;
    // Something for every count of the finish page: a chain nothing names (a lost file), a chain of
    // zeros (blank, not saved) and an entry naming a cluster the volume lacks (a problem; its own
    // clusters come back as a lost file).
    CameraCard card(wizard.Temp(), [](FatImage& aImage) {
        aImage.WriteFile("BAD.JPG", PatternBytes(3000, 7));
        FatGeometry g(aImage);
        const uint32_t lost = g.ClusterCount - 20, blank = g.ClusterCount - 30;
        aImage.WriteBytes(g.ClusterOffset(lost), PatternBytes(g.ClusterBytes(), 9));
        g.SetFatEntry(aImage, lost, 0xFFFF);
        g.SetFatEntry(aImage, blank, 0xFFFF);
        const uint32_t impossible = g.ClusterCount + 5;
        aImage.WriteBytes(aImage.RootEntryOffset("BAD     JPG") + 26,
                          std::string{char(impossible & 0xFF), char(impossible >> 8)});
    });
    wizard.AddDevice("D:", card.Image.Path());
    wizard.Start();
    TformMain& form = wizard.Form();
    TdmodMain& engine = wizard.Module().Engine();
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "D: 'CAMERA' (16 MB)"));

    // The folder page shows the default folder; an empty edit disables "Recover My Files!".
    EXPECT_EQ(form.btnContinue->text().toStdString(), "Recover My Files!");
    EXPECT_EQ(form.btnContinue->width(), 130);
    EXPECT_EQ(form.edSaveFolder->text().toStdString(), engine.fOutputFolder);
    EXPECT_EQ(form.focusWidget(), form.edSaveFolder);
    ExpectPackedFromRight(form);
    SaveScreenshot(&form, "3-folder");
    form.edSaveFolder->clear();
    EXPECT_FALSE(form.btnContinue->isEnabled());
    form.UpdateContinueState();
    EXPECT_FALSE(form.btnContinue->isEnabled());

    // A folder typed by hand, not there yet, becomes the output folder.
    const std::string output = wizard.Temp().File("My Pictures/Recovered");
    form.edSaveFolder->setText(QString::fromStdString(output));
    EXPECT_TRUE(form.btnContinue->isEnabled());

    bool shotTaken = false;
    QObject::connect(form.edCurrRecoveryDir, &QLineEdit::textChanged, &form, [&](const QString&) {
        if (!shotTaken && engine.IsRecovering()) {
            shotTaken = true;
            EXPECT_TRUE(engine.IsRecovering());
            EXPECT_EQ(form.ActivePage(), form.tabshRecoveryProgress);
            form.UpdateContinueState(); // a tick in the middle of the run
            EXPECT_FALSE(form.btnContinue->isEnabled());
            SaveScreenshot(&form, "4-progress-running");
        }
    });
    wizard.Click(form.btnContinue); // the whole run happens inside this click
    EXPECT_TRUE(shotTaken);
    EXPECT_TRUE(wizard.Boxes().Asked().empty());

    // The run is over: the progress page stays until Continue, which the next tick enables. It shows
    // the end: the whole volume, the last file saved, the run's time, and a heading that says so.
    ASSERT_EQ(form.ActivePage(), form.tabshRecoveryProgress);
    EXPECT_FALSE(engine.IsRecovering());
    ASSERT_EQ(engine.Outcome().End, TxRunEnd::Finished);
    ExpectRunOverOnProgressPage(form, "Deep scan finished.", texts::ScanFinishedText);
    EXPECT_EQ(form.stprogRecoveryProgress->Percent(), 100);
    // Lost files are saved last; the one whose folder on the card is unknown ("?") is shown where it
    // went.
    const std::string last = LastListed(output);
    ASSERT_EQ(last.rfind("?\\UnknownFile", 0), 0u) << last;
    EXPECT_EQ(form.edCurrRecoveryDir->text().toStdString(), "\\~LostFiles");
    EXPECT_EQ(form.edCurrRecoveryFile->text().toStdString(), last.substr(2));
    EXPECT_EQ(form.lblTimeElapsed->text().toStdString(), "Time elapsed: " + FormatElapsed(engine.Elapsed()));
    EXPECT_TRUE(form.btnGetService->isHidden());
    EXPECT_EQ(engine.fOutputFolder, output + "/");
    form.timerUpdateUITimer();
    EXPECT_TRUE(form.btnContinue->isEnabled());
    ASSERT_GE(engine.fSavedFileCount, 3);
    const std::string hint = std::to_string(engine.fSavedFileCount) + " file(s) recovered so far!";
    EXPECT_EQ(form.stprogRecoveryProgress->toolTip().toStdString(), hint);
    EXPECT_EQ(form.edCurrRecoveryFile->toolTip().toStdString(), hint);
    EXPECT_EQ(form.edCurrRecoveryDir->toolTip().toStdString(), hint);
    SaveScreenshot(&form, "4-progress-finished");

    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_EQ(form.lblFinishHeading->text().toStdString(), "Recovery Complete!");
    EXPECT_EQ(form.fFinishText, texts::FinishFilesSaved);
    EXPECT_EQ(form.lblFinishText->toPlainText().toStdString().substr(0, 40),
              std::string(texts::FinishFilesSaved).substr(0, 40));
    EXPECT_EQ(form.focusWidget(), form.btnContinue);
    EXPECT_FALSE(form.btnBack->isEnabled());
    EXPECT_EQ(form.btnContinue->text().toStdString(), "Open Recovery Folder");
    EXPECT_EQ(form.btnContinue->width(), 160);
    EXPECT_EQ(form.btnCancel->text().toStdString(), "Close Wizard");
    EXPECT_EQ(form.btnCancel->width(), 110);
    EXPECT_FALSE(form.btnGetService->isHidden());
    ExpectPackedFromRight(form);

    // What came back, by kind, what was left out, the problems, and where: as the engine counted them.
    const TxSavedFileCounts& counts = engine.fSavedCounts;
    EXPECT_EQ(counts.Live, 2);
    EXPECT_EQ(counts.Deleted, 1);
    EXPECT_GE(counts.Lost, 2);
    EXPECT_EQ(counts.Live + counts.Deleted + counts.Lost + counts.Carved, engine.fSavedFileCount);
    EXPECT_GE(engine.fBlankChainCount, 1);
    ASSERT_GE(engine.Problems().Count(), 1);
    EXPECT_EQ(form.lblFinishSummary->text().toStdString(),
              "Files recovered: " + std::to_string(engine.fSavedFileCount) + " (2 live, 1 deleted, " +
                  std::to_string(counts.Lost) + " lost, " + std::to_string(counts.Carved) +
                  " found by content)\n" + "Not saved: " + std::to_string(engine.fBlankChainCount) +
                  " nameless chain(s) holding only one repeated byte\n"
                  "Problems: " +
                  std::to_string(engine.Problems().Count()) + "\n" + "Saved in: " + output + "/");
    for (const TxRunProblems::TxKind& kind : engine.Problems().Kinds())
        EXPECT_NE(form.lblFinishSummary->toolTip().toStdString().find(kind.First), std::string::npos);
    SaveScreenshot(&form, "5-finish");

    // The full log opens with the desktop's handler.
    EXPECT_TRUE(form.lnkFullLog->isVisible());
    form.lnkFullLogClick();
    ASSERT_EQ(wizard.ShellCalls().size(), 1u);
    EXPECT_EQ(wizard.ShellCalls()[0].Verb, "open");
    EXPECT_EQ(wizard.ShellCalls()[0].Target, output + "/SavedFilesLog-Full.txt");

    // What came back, on disk.
    EXPECT_EQ(ReadFileBytes(output + "/DCIM/100CANON/IMG_0001.JPG"), card.Picture);
    EXPECT_EQ(ReadFileBytes(output + "/NOTES.TXT"), "Meeting at noon\r\n");
    EXPECT_TRUE(AnyFileHolds(output + "/~DeletedFiles", card.Deleted));
    EXPECT_TRUE(FileExists(output + "/SavedFilesLog.txt"));

    // "Open Recovery Folder" opens it and stays; when no program can be started for the folder or
    // the log, the user is told where they are. Esc closes the wizard without a question.
    wizard.Click(form.btnContinue);
    ASSERT_EQ(wizard.ShellCalls().size(), 2u);
    EXPECT_EQ(wizard.ShellCalls()[1].Verb, "explore");
    EXPECT_EQ(wizard.ShellCalls()[1].Target, output + "/");
    EXPECT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_TRUE(wizard.Boxes().Asked().empty());
    wizard.SetShellStarts(false);
    wizard.Boxes().Answer(IDOK);
    wizard.Click(form.btnContinue);
    wizard.Boxes().Answer(IDOK);
    form.lnkFullLogClick();
    ASSERT_EQ(wizard.Boxes().Asked().size(), 2u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, texts::NoFileManager + output + "/");
    EXPECT_EQ(wizard.Boxes().Asked()[1].Text, texts::NoLogViewer + output + "/SavedFilesLog-Full.txt");
    wizard.Boxes().Clear();
    EXPECT_EQ(form.ActivePage(), form.tabshFinished);
    wizard.PressKey(Qt::Key_Escape);
    EXPECT_TRUE(wizard.Boxes().Asked().empty());
    EXPECT_TRUE(Application().Terminated());
}

// A run that saved nothing points to the recovery service. After the end, Back leads to the folder
// page without the question about cancelling a run; the next run starts on a progress page that shows
// a scan in progress again.
TEST(RecoveryRun, NothingRecoveredPointsToTheRecoveryService) {
    WizardHarness wizard;
    FatImage empty(wizard.Temp().File("empty.img"), Fat(12, 2048, "EMPTY"));
    wizard.AddDevice("D:", empty.Path());
    wizard.Start();
    TformMain& form = wizard.Form();
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "D: 'EMPTY' (2 MB)"));
    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("out")));
    wizard.Click(form.btnContinue);
    ExpectRunOverOnProgressPage(form, "Deep scan finished.", texts::ScanFinishedText);
    EXPECT_EQ(form.edCurrRecoveryDir->text().toStdString(), ""); // no file to name, and not "Starting..."
    EXPECT_EQ(form.edCurrRecoveryFile->text().toStdString(), "");

    wizard.Click(form.btnBack);
    EXPECT_TRUE(wizard.Boxes().Asked().empty());
    ASSERT_EQ(form.ActivePage(), form.tabshSelectFolder);
    bool checked = false;
    QObject::connect(form.edCurrRecoveryDir, &QLineEdit::textChanged, &form, [&](const QString&) {
        if (checked || !wizard.Module().Engine().IsRecovering()) return;
        checked = true;
        EXPECT_TRUE(form.imganiRecoveryProgress->Animate());
        EXPECT_EQ(form.lblSlownessHeading->text().toStdString(), "Deep scan in progress...");
        EXPECT_EQ(form.lblSlownessWarning->text().toStdString(), texts::SlownessWarning);
    });
    wizard.Click(form.btnContinue);
    EXPECT_TRUE(checked);
    ExpectRunOverOnProgressPage(form, "Deep scan finished.", texts::ScanFinishedText);
    form.timerUpdateUITimer();
    wizard.Click(form.btnContinue);

    ASSERT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_EQ(wizard.Module().Engine().fSavedFileCount, 0);
    EXPECT_EQ(form.lblFinishHeading->text().toStdString(), "Recovery Complete!");
    EXPECT_EQ(form.fFinishText, texts::FinishNothingSaved);
    EXPECT_EQ(form.focusWidget(), form.btnGetService);
    SaveScreenshot(&form, "5-finish-nothing");
}

// A run that fills the output drive is told at once and the finish page says it stopped, never
// "Recovery Complete!".
TEST(RecoveryRun, AFullOutputDriveShowsAStoppedOutcome) {
    WizardHarness wizard;
    FatImage image(wizard.Temp().File("camera.img"), Fat(16, 16384, "CAMERA"));
    for (int i = 1; i <= 6; ++i)
        image.WriteFile("IMG_000" + std::to_string(i) + ".JPG", PatternBytes(70000, i));
    TmpfsMount drive(wizard.Temp().File("drive"), 192);
    if (!drive.Mounted()) GTEST_SKIP() << drive.Why();
    wizard.AddDevice("D:", image.Path());
    wizard.Start();
    TformMain& form = wizard.Form();
    TdmodMain& engine = wizard.Module().Engine();
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "D: 'CAMERA' (16 MB)"));
    const std::string output = wizard.Temp().File("drive/out");
    form.edSaveFolder->setText(QString::fromStdString(output));

    wizard.Boxes().Answer(IDOK);
    wizard.Click(form.btnContinue);
    ASSERT_EQ(engine.Outcome().End, TxRunEnd::OutputFailed);
    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, engine.Outcome().Reason);
    EXPECT_NE(engine.Outcome().Reason.find("No space left on device"), std::string::npos);
    ExpectRunOverOnProgressPage(form, "Deep scan stopped.", engine.Outcome().Reason);
    EXPECT_LT(form.stprogRecoveryProgress->Percent(), 100);
    const std::string last = LastListed(output); // a file of the root
    ASSERT_EQ(last.rfind("\\IMG_000", 0), 0u) << last;
    EXPECT_EQ(form.edCurrRecoveryDir->text().toStdString(), "\\");
    EXPECT_EQ(form.edCurrRecoveryFile->text().toStdString(), last.substr(1));
    SaveScreenshot(&form, "4-progress-stopped");

    form.timerUpdateUITimer();
    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_EQ(form.lblFinishHeading->text().toStdString(), texts::FinishStoppedHeading);
    EXPECT_EQ(form.fFinishText.rfind(engine.Outcome().Reason, 0), 0u) << form.fFinishText;
    EXPECT_NE(form.fFinishText.find(std::to_string(engine.fSavedFileCount) + " file(s) were saved in " +
                                    output + "/ before the stop; the rest were not saved."),
              std::string::npos)
        << form.fFinishText;
    EXPECT_EQ(form.lblFinishSummary->text().toStdString().rfind(
                  "Files recovered: " + std::to_string(engine.fSavedFileCount) + " (", 0),
              0u);
    SaveScreenshot(&form, "5-finish-stopped");
}

// A volume that cannot be read at all (here the image was cut to its boot sector after it was listed) ends
// the run with the engine's box; the pages say the recovery stopped and why, never that it is complete.
TEST(RecoveryRun, AVolumeThatCannotBeReadShowsAStoppedOutcome) {
    WizardHarness wizard;
    FatImage image(wizard.Temp().File("camera.img"), Fat(16, 16384, "CAMERA"));
    image.WriteFile("IMG_0001.JPG", PatternBytes(70000, 1));
    wizard.AddDevice("D:", image.Path());
    wizard.Start();
    TformMain& form = wizard.Form();
    TdmodMain& engine = wizard.Module().Engine();
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "D: 'CAMERA' (16 MB)"));
    std::filesystem::resize_file(image.Path(), 512); // the boot sector alone is left
    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("out")));

    wizard.Boxes().Answer(IDOK);
    wizard.Click(form.btnContinue);
    ASSERT_EQ(engine.Outcome().End, TxRunEnd::NoVolume);
    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, engine.Outcome().Reason);
    ExpectRunOverOnProgressPage(form, "Deep scan stopped.", engine.Outcome().Reason);

    form.timerUpdateUITimer();
    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_EQ(form.lblFinishHeading->text().toStdString(), texts::FinishStoppedHeading);
    EXPECT_EQ(form.fFinishText, engine.Outcome().Reason + "\r\n\r\n" + texts::FinishNothingSaved);
    EXPECT_EQ(form.lblFinishSummary->text().left(19).toStdString(), "Files recovered: 0\n");
    EXPECT_EQ(form.focusWidget(), form.btnGetService);
    SaveScreenshot(&form, "5-finish-no-volume");
}

// Back during a run stops it through the engine's stop request and returns to the folder page
// with the program still open; a second run from there completes.
TEST(RecoveryRun, BackDuringARunStopsItAndReturnsToTheFolderPage) {
    WizardHarness wizard;
    CameraCard card(wizard.Temp());
    wizard.AddDevice("D:", card.Image.Path());
    wizard.Start();
    TformMain& form = wizard.Form();
    TdmodMain& engine = wizard.Module().Engine();
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "D: 'CAMERA' (16 MB)"));
    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("first")));

    // Back is pressed once the run is under way: No first (nothing changes), then Yes.
    bool pressed = false;
    QObject::connect(form.edCurrRecoveryDir, &QLineEdit::textChanged, &form, [&](const QString&) {
        if (!pressed && engine.IsRecovering()) {
            pressed = true;
            QTimer::singleShot(0, form.btnBack, &QPushButton::click);
        }
    });
    wizard.Boxes().Answer(IDNO, [&] {
        EXPECT_TRUE(engine.IsRecovering());
        QTimer::singleShot(0, form.btnBack, &QPushButton::click);
    });
    wizard.Boxes().Answer(IDYES, [&] { EXPECT_TRUE(engine.IsRecovering()); });
    wizard.Click(form.btnContinue);

    ASSERT_EQ(wizard.Boxes().Asked().size(), 2u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, "Pressing the Back button will cancel the current recover "
                                              "process. Are you sure you want to proceed?");
    EXPECT_EQ(wizard.Boxes().Asked()[0].Flags, 0x40114u);
    EXPECT_FALSE(engine.IsRecovering());
    EXPECT_FALSE(engine.StopRequested());
    EXPECT_FALSE(Application().Terminated());
    EXPECT_EQ(form.ActivePage(), form.tabshSelectFolder);
    EXPECT_EQ(form.btnContinue->text().toStdString(), "Recover My Files!");

    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("second")));
    wizard.Click(form.btnContinue);
    form.timerUpdateUITimer();
    wizard.Click(form.btnContinue);
    EXPECT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_EQ(ReadFileBytes(wizard.Temp().File("second/DCIM/100CANON/IMG_0001.JPG")), card.Picture);
}

TEST(RecoveryRun, CancelDuringARunEndsTheProgramAfterTheRunUnwinds) {
    WizardHarness wizard;
    CameraCard card(wizard.Temp());
    wizard.AddDevice("D:", card.Image.Path());
    wizard.Start();
    TformMain& form = wizard.Form();
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "D: 'CAMERA' (16 MB)"));
    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("out")));
    bool pressed = false;
    QObject::connect(form.edCurrRecoveryDir, &QLineEdit::textChanged, &form, [&](const QString&) {
        if (!pressed && wizard.Module().Engine().IsRecovering()) {
            pressed = true;
            QTimer::singleShot(0, form.btnCancel, &QPushButton::click);
        }
    });
    wizard.Boxes().Answer(IDYES);
    wizard.Click(form.btnContinue);

    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, "Are you sure you want to exit?");
    EXPECT_TRUE(Application().Terminated());
    EXPECT_FALSE(wizard.Module().Engine().IsRecovering());
    EXPECT_EQ(form.windowTitle().toStdString(),
              "Morvask | Exiting... Please wait while we cancel pending tasks...");
}

// A card whose boot sector is gone is offered as having no file system; recovering it rebuilds the
// volume from its directories first.
TEST(RecoveryRun, ACardWithoutABootRecordIsRebuiltAndRecovered) {
    WizardHarness wizard;
    FatImage card(wizard.Temp().File("wiped.img"), Fat(16, 16384));
    for (const char* folder : {"ONE", "TWO", "THREE"}) {
        card.Mkdir(folder);
        card.WriteFile(std::string(folder) + "/FILE.TXT", std::string("contents of ") + folder);
    }
    card.ZeroSectors(0, 1);
    FatImage blank(wizard.Temp().File("blank.img"), Fat(12, 1024));
    blank.ZeroSectors(0, 2048);
    wizard.AddDevice("PhysicalDrive0", card.Path());
    wizard.AddDevice("PhysicalDrive1", blank.Path());
    wizard.Start();
    TformMain& form = wizard.Form();

    // Nothing to rebuild from: the user is told, and stays on the folder page.
    ASSERT_NO_FATAL_FAILURE(GoToFolderPage(wizard, "1:  HDD:81  1 MB (no file system found)"));
    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("out-blank")));
    wizard.Boxes().Answer(IDOK);
    wizard.Click(form.btnContinue);
    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text,
              "Sorry, too much damage found: No valid boot sector could be found or recreated!");
    EXPECT_EQ(wizard.Boxes().Asked()[0].Flags, 0x40110u);
    EXPECT_EQ(form.ActivePage(), form.tabshSelectFolder);

    wizard.Click(form.btnBack);
    wizard.SelectNode("0:  HDD:80  16 MB (no file system found)");
    wizard.Click(form.btnContinue);
    const std::string output = wizard.Temp().File("out");
    form.edSaveFolder->setText(QString::fromStdString(output));
    wizard.Click(form.btnContinue);
    EXPECT_EQ(wizard.Boxes().Asked().size(), 1u);
    for (const char* folder : {"ONE", "TWO", "THREE"})
        EXPECT_TRUE(AnyFileHolds(output, std::string("contents of ") + folder)) << folder;
}

} // namespace
} // namespace qrt::test

namespace qrt::test {
namespace {

// The block device node that holds aPath, or "" when it is not on a block device with a node.
std::string BlockDeviceOf(const std::string& aPath) {
    struct stat st {};
    if (::stat(aPath.c_str(), &st) != 0 || major(st.st_dev) == 0) return {};
    std::string uevent = ReadFileBytes("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                       std::to_string(minor(st.st_dev)) + "/uevent");
    auto at = uevent.find("DEVNAME=");
    if (at == std::string::npos) return {};
    std::string name = uevent.substr(at + 8, uevent.find('\n', at) - at - 8);
    std::string node = "/dev/" + name;
    struct stat dev {};
    return ::stat(node.c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) ? node : std::string();
}

// The wizard refuses an output folder on the device being recovered, before anything is read.
TEST(RecoveryRun, RefusesAnOutputFolderOnTheSourceDevice) {
    WizardHarness wizard;
    const std::string node = BlockDeviceOf(wizard.Temp().Path());
    if (node.empty()) GTEST_SKIP() << "the temporary folder is not on a block device with a node";
    wizard.Start();
    TformMain& form = wizard.Form();

    // An accessor for that device, never opened: the check looks at its name only.
    TxDiskAccessor source;
    source.fParams.DevicePath = node;
    wizard.Module().Engine().SetDisk(&source);
    form.GoToPage(form.tabshSelectFolder);
    form.edSaveFolder->setText(QString::fromStdString(wizard.Temp().File("out")));
    wizard.Boxes().Answer(IDOK);
    wizard.Click(form.btnContinue);

    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text, texts::FolderOnSourceDevice);
    EXPECT_EQ(form.ActivePage(), form.tabshSelectFolder);
    EXPECT_FALSE(PathExists(wizard.Temp().File("out")));
    wizard.Module().Engine().SetDisk(nullptr);
}

} // namespace
} // namespace qrt::test
