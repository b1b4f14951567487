#include "WizardTestSupport.h"

#include "DiskLayout.h"

#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "engine/dmMain.h"
#include "wizard/WizardStartup.h"
#include "wizard/WizardTexts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace qrt::test {
namespace {

QTreeWidgetItem* Line(TformMain& aForm, const QString& aText) {
    QList<QTreeWidgetItem*> found =
        aForm.trvwDriveList->findItems(aText, Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.first() : nullptr;
}

std::string SelectedLine(TformMain& aForm) {
    QList<QTreeWidgetItem*> selected = aForm.trvwDriveList->selectedItems();
    return selected.size() == 1 ? selected.first()->text(0).toStdString() : std::string();
}

// A disk image with two FAT partitions and one of another file system, given on the command line:
// listed in a group of its own with the first FAT partition selected; the other file system is named
// and cannot be chosen; the chosen partition is the one handed to the engine.
TEST(DiskImage, GivenOnTheCommandLineItIsListedAndSelected) {
    WizardHarness wizard;
    const std::string image = wizard.Temp().File("disk.img");
    SfdiskLayout(image, 32,
                 "label: dos\nstart=2048, size=8192, type=1\nstart=10240, size=32768, type=6\n"
                 "start=43008, size=16384, type=7\n");
    FatImage::AtSector(image, Fat(12, 4096), 2048).WriteFile("FIRST.TXT", "in the first partition");
    FatImage::AtSector(image, Fat(16, 16384), 10240).WriteFile("SECOND.TXT", "in the second partition");
    const std::string other = WriteOtherFileSystem(image, 43008, 8192);
    if (other.empty()) GTEST_SKIP() << "neither mkfs.ntfs nor mkfs.ext4 is installed";

    // A relative path is taken from the current folder; the program's options are not images.
    EXPECT_EQ(ParseWizardCommandLine({"qrtwizard", "card.img"}),
              QDir::current().filePath("card.img").toStdString());
    EXPECT_EQ(ParseWizardCommandLine({"qrtwizard"}), "");
    const std::string path = ParseWizardCommandLine({"qrtwizard", QString::fromStdString(image)});
    ASSERT_EQ(path, image);

    // As the program starts: the window is shown, then the image is added. The intro page comes first.
    wizard.Start();
    TformMain& form = wizard.Form();
    ASSERT_TRUE(form.AddDiskImage(path));
    EXPECT_EQ(form.ActivePage(), form.tabshIntro);
    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshSelectDrive);
    const std::string otherLine = "disk.img [part3]  8 MB (" + other + ", unsupported)";
    const std::vector<std::string> expected = {
        "Disk images: ",
        "  disk.img [part1]  4 MB",
        "  disk.img [part2]  16 MB",
        "  " + otherLine,
    };
    EXPECT_EQ(wizard.TreeLines(), expected);
    EXPECT_EQ(SelectedLine(form), "disk.img [part1]  4 MB");
    EXPECT_TRUE(form.btnContinue->isEnabled());
    EXPECT_TRUE(form.lblNoDrives->isHidden());
    EXPECT_TRUE(form.lblAccessDenied->isHidden());
    SaveScreenshot(&form, "2-drives-image");

    // The other file system is shown greyed, says why in its tooltip, and a click does not choose it.
    QTreeWidgetItem* otherNode = Line(form, QString::fromStdString(otherLine));
    ASSERT_NE(otherNode, nullptr);
    EXPECT_FALSE(otherNode->flags() & Qt::ItemIsEnabled);
    const std::string tip = otherNode->toolTip(0).toStdString();
    EXPECT_EQ(tip.rfind(otherLine + "\n" + image + ", partition 3\n", 0), 0u) << tip;
    EXPECT_NE(tip.find("This volume holds " + other +
                       ". QRT Wizard recovers FAT12, FAT16, FAT32 and exFAT volumes only."),
              std::string::npos)
        << tip;
    ClickTreeLine(form, QString::fromStdString(otherLine));
    EXPECT_EQ(SelectedLine(form), "disk.img [part1]  4 MB");

    // The second partition, chosen by a click, is what Continue hands to the engine.
    ClickTreeLine(form, "disk.img [part2]  16 MB");
    ASSERT_EQ(SelectedLine(form), "disk.img [part2]  16 MB");
    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshSelectFolder);
    TxDiskAccessor* disk = wizard.Module().Engine().fDisk;
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->fParams.FirstSector, 10240u);
    EXPECT_NE(disk->fFileSystem, nullptr);

    // Back and a refresh: the devices are enumerated afresh, the image stays listed and selected.
    wizard.Click(form.btnBack);
    form.btnRefresh->click();
    EXPECT_EQ(wizard.TreeLines(), expected);
    EXPECT_EQ(SelectedLine(form), "disk.img [part2]  16 MB");
    EXPECT_EQ(wizard.Module().Engine().fDisk, nullptr);
}

// An image picked with the file dialog is listed, selected and recovered like a drive, all the way to
// the finish page; a file that is no image is refused with the reason.
TEST(DiskImage, PickedThroughTheDialogAndRecoveredToTheFinishPage) {
    WizardHarness wizard;
    FatImage card(wizard.Temp().File("camera.dd"), Fat(16, 16384, "CAMERA"));
    card.Mkdir("DCIM");
    card.WriteFile("DCIM/IMG_0001.JPG", PatternBytes(30000, 3));
    card.WriteFile("NOTES.TXT", "Meeting at noon\r\n");
    card.WriteFile("GONE.TXT", "deleted by the user");
    card.Delete("GONE.TXT");
    wizard.Start();
    TformMain& form = wizard.Form();
    wizard.Click(form.btnContinue);
    EXPECT_TRUE(wizard.TreeLines().empty());
    EXPECT_FALSE(form.lblNoDrives->isHidden());

    // The dialog, as the user meets it: the title, the filters, only existing files.
    QStringList filters;
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        title = dialog->windowTitle();
        mode = dialog->fileMode();
        dialog->selectFile(QString::fromStdString(card.Path()));
        static_cast<QDialog*>(dialog)->accept(); // what the Open button does
    });
    wizard.Click(form.btnOpenImage);
    EXPECT_EQ(title.toStdString(), "Open a disk image file");
    EXPECT_EQ(filters, QStringList({"Disk images (*.img *.dd *.raw *.bin *.iso)", "All files (*)"}));
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(wizard.TreeLines(), (std::vector<std::string>{"Disk images: ", "  camera.dd  16 MB"}));
    EXPECT_EQ(SelectedLine(form), "camera.dd  16 MB");
    EXPECT_TRUE(form.lblNoDrives->isHidden());
    EXPECT_TRUE(form.btnContinue->isEnabled());

    // The same image again is not listed twice; a file that holds no volume is refused, with why.
    EXPECT_TRUE(form.AddDiskImage(card.Path()));
    EXPECT_EQ(wizard.TreeLines().size(), 2u);
    const std::string empty = wizard.Temp().File("empty.img");
    WriteFileBytes(empty, "");
    wizard.Boxes().Answer(IDOK);
    EXPECT_FALSE(form.AddDiskImage(empty));
    ASSERT_EQ(wizard.Boxes().Asked().size(), 1u);
    EXPECT_EQ(wizard.Boxes().Asked()[0].Text,
              empty +
                  " is empty: it holds no volume to recover.\r\n\r\nPlease choose another disk image file.");
    EXPECT_EQ(wizard.TreeLines().size(), 2u);
    EXPECT_EQ(SelectedLine(form), "camera.dd  16 MB");

    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshSelectFolder);
    const std::string output = wizard.Temp().File("Recovered");
    form.edSaveFolder->setText(QString::fromStdString(output));
    wizard.Click(form.btnContinue); // the whole run happens inside this click
    ASSERT_EQ(form.ActivePage(), form.tabshRecoveryProgress);
    form.timerUpdateUITimer();
    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshFinished);
    EXPECT_EQ(form.fFinishText, texts::FinishFilesSaved);
    EXPECT_EQ(ReadFileBytes(output + "/NOTES.TXT"), "Meeting at noon\r\n");
    EXPECT_EQ(ReadFileBytes(output + "/DCIM/IMG_0001.JPG"), PatternBytes(30000, 3));
    bool deletedBack = false;
    for (const std::string& name : ListFilesRecursive(output))
        deletedBack = deletedBack || ReadFileBytes(output + "/" + name) == "deleted by the user";
    EXPECT_TRUE(deletedBack);
}

} // namespace
} // namespace qrt::test
