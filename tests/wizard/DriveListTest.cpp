#include "WizardTestSupport.h"

#include "DiskLayout.h"

#include "disk/DiskAccessor.h"
#include "platform/DeviceIO.h"
#include "platform/DriveDiscovery.h"
#include "wizard/WizardStartup.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qrt::test {
namespace {

// A card whose only boot record was wiped: no class can mount it.
std::string WipedCard(const TempDir& aTemp) {
    FatImage card(aTemp.File("wiped.img"), Fat(16, 16384));
    card.WriteFile("A.TXT", "still here");
    card.ZeroSectors(0, 1);
    return card.Path();
}

// Logical partitions and GPT partitions are offered like the primary ones, numbered as Linux numbers
// them, and a run recovers the one chosen.
TEST(DriveList, LogicalAndGptPartitionsAreOfferedAndRecovered) {
    WizardHarness wizard;
    const std::string dos = wizard.Temp().File("dos.img");
    SfdiskLayout(dos, 24, "label: dos\nstart=2048, type=5\nstart=4096, size=8192, type=1\n");
    FatImage::AtSector(dos, Fat(12, 4096), 4096).WriteFile("LOGICAL.TXT", "in a logical partition");
    const std::string gpt = wizard.Temp().File("gpt.img");
    SgdiskLayout(gpt, 24, "-n 1:2048:+4M -t 1:0700 -n 2:10240:+4M -t 2:0700");
    FatImage::AtSector(gpt, Fat(12, 4096), 10240).WriteFile("SECOND.TXT", "in the second GPT partition");
    wizard.AddDevice("PhysicalDrive0", dos);
    wizard.AddDevice("PhysicalDrive1", gpt);
    wizard.Start();
    TformMain& form = wizard.Form();
    wizard.Click(form.btnContinue);
    // The first GPT partition holds no file system: it is offered last, as such.
    const std::vector<std::string> expected = {
        "Physical disks: ",
        "  0:  HDD:80 [part5]  4 MB",
        "  1:  HDD:81 [part2]  4 MB",
        "  2:  HDD:81 [part1]  4 MB (no file system found)",
    };
    EXPECT_EQ(wizard.TreeLines(), expected);

    wizard.SelectNode("0:  HDD:80 [part5]  4 MB");
    wizard.Click(form.btnContinue);
    const std::string output = wizard.Temp().File("out");
    form.edSaveFolder->setText(QString::fromStdString(output));
    wizard.Click(form.btnContinue);
    EXPECT_EQ(ReadFileBytes(output + "/LOGICAL.TXT"), "in a logical partition");
}

TEST(DriveList, ListsLabelledAndUnlabelledDrivesPartitionsAndUnmountableCards) {
    WizardHarness wizard;
    FatImage photos(wizard.Temp().File("photos.img"), Fat(16, 16384, "PHOTOS"));
    FatImage plain(wizard.Temp().File("plain.img"), Fat(12, 4096));
    FatImage partitioned = FatImage::Partitioned(wizard.Temp().File("disk.img"), Fat(12, 8192));
    wizard.AddDevice("D:", photos.Path());
    wizard.AddDevice("E:", plain.Path());
    wizard.AddDevice("PhysicalDrive0", partitioned.Path());
    wizard.AddDevice("PhysicalDrive1", WipedCard(wizard.Temp()));
    wizard.Start();
    TformMain& form = wizard.Form();

    wizard.Click(form.btnContinue);
    ASSERT_EQ(form.ActivePage(), form.tabshSelectDrive);
    // The list holds the partition, then the lettered drives, then the card without a file system:
    // physical-disk lines are numbered by their place in that list.
    const std::vector<std::string> expected = {
        "Removable drives: ", "  D: 'PHOTOS' (16 MB)",      "  E: Removable Disk (4 MB)",
        "Physical disks: ",   "  0:  HDD:80 [part1]  8 MB", "  3:  HDD:81  16 MB (no file system found)",
    };
    EXPECT_EQ(wizard.TreeLines(), expected);
    EXPECT_TRUE(form.fRemovableNode->isExpanded());
    EXPECT_FALSE(form.fPhysicalNode->isExpanded());
    EXPECT_TRUE(form.lblAccessDenied->isHidden());

    // Nothing selected, then a group: Continue stays disabled. A device enables it.
    EXPECT_FALSE(form.btnContinue->isEnabled());
    wizard.SelectNode("Removable drives: ");
    EXPECT_FALSE(form.CanLeaveDrivePage());
    EXPECT_FALSE(form.btnContinue->isEnabled());
    form.UpdateContinueState();
    EXPECT_FALSE(form.btnContinue->isEnabled());
    wizard.SelectNode("E: Removable Disk (4 MB)");
    EXPECT_TRUE(form.btnContinue->isEnabled());
    wizard.SelectNode("D: 'PHOTOS' (16 MB)");
    EXPECT_TRUE(form.btnContinue->isEnabled());
    EXPECT_EQ(form.focusWidget(), form.trvwDriveList);
    SaveScreenshot(&form, "2-drives");

    // Continue (here: Enter, the default button) hands the selected device to the engine.
    wizard.PressKey(Qt::Key_Return);
    EXPECT_EQ(form.ActivePage(), form.tabshSelectFolder);
    ASSERT_NE(wizard.Module().Engine().fDisk, nullptr);
    EXPECT_EQ(DriveLetterOf(wizard.Module().Engine().fDisk->fParams), 'D');
}

TEST(DriveList, RefreshFindsACardPluggedInAfterwards) {
    WizardHarness wizard;
    FatImage partitioned = FatImage::Partitioned(wizard.Temp().File("disk.img"), Fat(12, 8192));
    wizard.AddDevice("PhysicalDrive0", partitioned.Path());
    wizard.Start();
    TformMain& form = wizard.Form();

    wizard.Click(form.btnContinue);
    // Only a physical disk: its group alone, left as it is.
    EXPECT_EQ(wizard.TreeLines(),
              (std::vector<std::string>{"Physical disks: ", "  0:  HDD:80 [part1]  8 MB"}));
    EXPECT_EQ(form.fRemovableNode, nullptr);

    FatImage card(wizard.Temp().File("card.img"), Fat(16, 16384, "HOLIDAY"));
    wizard.AddDevice("F:", card.Path());
    form.btnRefresh->click();
    EXPECT_EQ(wizard.TreeLines(),
              (std::vector<std::string>{"Removable drives: ", "  F: 'HOLIDAY' (16 MB)",
                                        "Physical disks: ", "  0:  HDD:80 [part1]  8 MB"}));

    // Back to the start and Continue again enumerates afresh.
    wizard.Click(form.btnBack);
    EXPECT_EQ(form.ActivePage(), form.tabshIntro);
    wizard.AddDevice("G:", card.Path());
    wizard.Click(form.btnContinue);
    EXPECT_EQ(wizard.TreeLines().size(), 5u);
    EXPECT_EQ(wizard.TreeLines()[2], "  G: 'HOLIDAY' (16 MB)");
}

// A volume formatted with another file system is listed under its name, greyed, and cannot be
// chosen, whether it has a letter or lies in a partition; a card with a letter is not listed twice.
TEST(DriveList, VolumesOfAnotherFileSystemAreNamedAndCannotBeChosen) {
    WizardHarness wizard;
    const std::string card = wizard.Temp().File("sdxc.img");
    MustRun("truncate -s 16M " + ShellQuote(card));
    const std::string other = WriteOtherFileSystem(card, 0, 16384);
    if (other.empty()) GTEST_SKIP() << "neither mkfs.ntfs nor mkfs.ext4 is installed";
    const std::string disk = wizard.Temp().File("disk.img");
    SfdiskLayout(disk, 16, "label: dos\nstart=2048, size=8192, type=1\nstart=10240, size=16384, type=7\n");
    FatImage::AtSector(disk, Fat(12, 4096), 2048).WriteFile("A.TXT", "on the FAT partition");
    ASSERT_EQ(WriteOtherFileSystem(disk, 10240, 8192), other);
    wizard.AddDevice("D:", card);
    wizard.AddDevice("PhysicalDrive0", disk);
    wizard.AddDevice("PhysicalDrive1", card);
    wizard.Start();
    TformMain& form = wizard.Form();
    wizard.Click(form.btnContinue);

    const std::string letterLine = "D: Removable Disk (16 MB) (" + other + ", unsupported)";
    const std::string partitionLine = "2:  HDD:80 [part2]  8 MB (" + other + ", unsupported)";
    const std::vector<std::string> expected = {
        "Removable drives: ",         "  " + letterLine,    "Physical disks: ",
        "  0:  HDD:80 [part1]  4 MB", "  " + partitionLine,
    };
    EXPECT_EQ(wizard.TreeLines(), expected);
    for (const std::string& line : {letterLine, partitionLine}) {
        QList<QTreeWidgetItem*> found = form.trvwDriveList->findItems(QString::fromStdString(line),
                                                                      Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << line;
        EXPECT_FALSE(found.first()->flags() & Qt::ItemIsEnabled) << line;
        ClickTreeLine(form, QString::fromStdString(line));
        EXPECT_FALSE(form.CanLeaveDrivePage()) << line;
        EXPECT_FALSE(form.btnContinue->isEnabled()) << line;
    }
    ClickTreeLine(form, "0:  HDD:80 [part1]  4 MB");
    EXPECT_TRUE(form.btnContinue->isEnabled());
}

TEST(DriveList, NoUsableDeviceLeavesTheTreeEmptyAndContinueDisabled) {
    WizardHarness wizard;
    wizard.Start();
    TformMain& form = wizard.Form();
    wizard.Click(form.btnContinue);
    EXPECT_TRUE(wizard.TreeLines().empty());
    EXPECT_FALSE(form.btnContinue->isEnabled());
    form.UpdateContinueState();
    EXPECT_FALSE(form.btnContinue->isEnabled());
    // Nothing was refused: the page says that nothing was found, above the text about damage.
    EXPECT_TRUE(form.lblAccessDenied->isHidden());
    ASSERT_FALSE(form.lblNoDrives->isHidden());
    EXPECT_LT(form.lblNoDrives->y(), form.findChild<QLabel*>("lblDriveHelp2")->y());
    SaveScreenshot(&form, "2-drives-none");
}

// What a user without the rights to read drives is told: which are missing and, unless the wizard
// runs as root, the ways to get the rights that this machine offers. Never sudo.
TEST(DriveList, WhatAUserWithoutRightsIsToldToDo) {
    const std::vector<std::string> sdb = {"/dev/sdb"};
    const std::string missing = "Drives this user may not read are missing from the list: /dev/sdb. ";
    struct Case {
        bool Root;
        std::string Pkexec;
        std::vector<std::string> Groups;
        std::string Told;
    };
    const Case cases[] = {
        {false,
         "pkexec qrtwizard",
         {"disk"},
         missing + "To read them, close the wizard and start it with \"pkexec qrtwizard\", or have your "
                   "user added to the group \"disk\" and log in again."},
        {false,
         "pkexec qrtwizard",
         {},
         missing + "To read them, close the wizard and start it with \"pkexec qrtwizard\"."},
        {false,
         "",
         {"disk"},
         missing + "To read them, have your user added to the group \"disk\", log in again and start the "
                   "wizard again."},
        {false, "", {}, missing + "Ask the administrator of this computer for the rights to read them."},
        {true,
         "pkexec qrtwizard",
         {"disk"},
         "Drives the system does not let QRT Wizard read are missing from the list, although it runs as "
         "root: /dev/sdb."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefusedDrivesText({sdb, c.Groups, c.Root, c.Pkexec}), c.Told);
    EXPECT_EQ(RefusedDrivesText({{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}, {}, true, ""}),
              "Drives the system does not let QRT Wizard read are missing from the list, although it runs as "
              "root: /dev/sda, /dev/sdb, /dev/sdc and 2 more.");
    EXPECT_EQ(RefusedDrivesText({{}, {"disk"}, false, "pkexec qrtwizard"}), "");
}

// Device nodes this user may not open, found by drive discovery in a sysfs tree and a device folder
// written here: a card reader (removable) and a fixed disk, both owned by the group "disk" where
// there is one. The wizard runs in a process of its own as a user without rights (nobody, when the
// tests run as root), with a pkexec on its PATH.
TEST(DriveList, ADriveThisUserMayNotReadIsNamedFirstWithTheWayToReadIt) {
    TempDir place, shots, tools;
    for (const std::string& folder : {place.Path(), place.File("dev"), tools.Path()}) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(shots.Path().c_str(), 0777), 0);
    for (const auto& [disk, removable] : {std::pair{"sda", "0"}, std::pair{"sdb", "1"}}) {
        const std::string block = place.File(std::string("sys/block/") + disk);
        std::filesystem::create_directories(block);
        WriteFileBytes(block + "/removable", std::string(removable) + "\n");
        WriteFileBytes(block + "/size", "8192\n");
        const std::string node = place.File(std::string("dev/") + disk);
        FatImage(node, Fat(12, 4096));
        if (::geteuid() != 0) {
            ASSERT_EQ(::chmod(node.c_str(), 0), 0);
            continue;
        }
        if (const group* diskGroup = ::getgrnam("disk")) {
            ASSERT_EQ(::chown(node.c_str(), 0, diskGroup->gr_gid), 0);
        }
        ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
    }
    WriteFileBytes(tools.File("pkexec"), "#!/bin/sh\nexit 127\n");
    ASSERT_EQ(::chmod(tools.File("pkexec").c_str(), 0755), 0);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.push_back(*e);
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + tools.Path() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("QRT_TEST_DISCOVERY=" + place.Path());
    env.push_back("QRT_TEST_SHOTS=" + shots.Path());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=DriveListWithoutRights.*";
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execve(self.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "DriveListWithoutRights failed: see its output above";
    const std::string shot = shots.File("2-drives-no-rights.png");
    ASSERT_TRUE(PathExists(shot));
    std::filesystem::copy_file(shot, ScreenshotFolder() + "/2-drives-no-rights.png",
                               std::filesystem::copy_options::overwrite_existing);
}

// The wizard's side of the test above, in the process it starts.
TEST(DriveListWithoutRights, NamesTheDriveFirstWithTheWayToReadIt) {
    const char* place = std::getenv("QRT_TEST_DISCOVERY");
    const char* shots = std::getenv("QRT_TEST_SHOTS");
    if (!place || !shots) GTEST_SKIP() << "runs in the process DriveList.ADriveThisUserMayNotRead... starts";
    WizardHarness wizard;
    SetDriveDiscovery(true, {std::string(place) + "/sys", std::string(place) + "/dev"});
    wizard.Start();
    TformMain& form = wizard.Form();
    wizard.Click(form.btnContinue);
    SetDriveDiscovery(false);
    EXPECT_TRUE(wizard.TreeLines().empty());
    EXPECT_FALSE(form.btnContinue->isEnabled());
    ASSERT_FALSE(form.lblAccessDenied->isHidden());
    EXPECT_TRUE(form.lblNoDrives->isHidden());
    // The card reader is named, the fixed disk is not: it would not be offered anyway.
    const std::string node = std::string(place) + "/dev/sdb";
    const std::string group = OwnerGroupOf(node);
    std::string told = "Drives this user may not read are missing from the list: " + node +
                       ". To read them, close the wizard and start it with \"pkexec qrtwizard\"";
    told += group.empty() || group == "root"
                ? "."
                : ", or have your user added to the group \"" + group + "\" and log in again.";
    EXPECT_EQ(form.lblAccessDenied->text().toStdString(), told);
    // First and plain: above the texts, so the one about physical damage is not taken for the reason.
    EXPECT_LT(form.lblAccessDenied->y(), form.findChild<QLabel*>("lblDriveHelp1")->y());
    EXPECT_TRUE(form.grab().save(QString(shots) + "/2-drives-no-rights.png", "PNG"));
}

} // namespace
} // namespace qrt::test
