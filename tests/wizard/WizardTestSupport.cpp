/*
 * Supplies the shared machinery for the wizard tests. A global environment starts one offscreen Qt
 * application with a private home folder. A harness builds the data module, the scripted message
 * boxes and the main form in that order, and tears them down in reverse. Message box and shell
 * calls go through swapped-in handlers that record what would have been shown or opened instead of
 * blocking. Free helpers pump events, take screenshots, click tree lines, lay foreign file systems
 * into disk images and measure the bottom buttons.
 */
#include "WizardTestSupport.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "disk/DiskRepo.h"
#include "platform/DeviceIO.h"
#include "platform/DriveDiscovery.h"
#include "update/SignatureRefresh.h"
#include "wizard/MakerSite.h"
#include "wizard/ShellExec.h"
#include "wizard/WizardApplication.h"
#include "wizard/WizardStartup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

namespace qrt::test {

namespace {

// The Qt application of the whole test run, created before the first test: offscreen, with a
// home folder of its own so nothing lands in the real one, and no network or device discovery.
class QtEnvironment : public ::testing::Environment {
public:
    // Every variable is set before the application is constructed, because Qt reads the platform
    // plugin name when the application starts.
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        fHome = std::make_unique<TempDir>();
        qputenv("HOME", fHome->Path().c_str());
        qputenv("XDG_DATA_HOME", (fHome->Path() + "/.local/share").c_str());
        qputenv("XDG_CONFIG_HOME", (fHome->Path() + "/.config").c_str());
        qputenv("XDG_CACHE_HOME", (fHome->Path() + "/.cache").c_str());
        qputenv("XDG_RUNTIME_DIR", fHome->Path().c_str());
        fApp = std::make_unique<TWizardApplication>(fArgc, fArgv);
        InitWizardApplication();
        SetSignatureServer("http://127.0.0.1:9"); // nothing listens there: transfers fail at once
        SetDriveDiscovery(false);
    }
    // The application goes first, so nothing it owns still points into the private home folder
    // when that folder is removed.
    void TearDown() override {
        fApp.reset();
        fHome.reset();
    }

private:
    // These are members because the Qt application keeps references to argc and argv for its whole
    // life.
    int fArgc = 1;
    char fArg0[16] = "wizard_tests";
    char* fArgv[2] = {fArg0, nullptr};
    std::unique_ptr<TempDir> fHome;
    std::unique_ptr<TWizardApplication> fApp;
};

// Registration happens during static initialization; gtest takes ownership of the environment and
// runs SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

ScriptedBoxes::ScriptedBoxes() {
    // Every box is recorded, even an unscripted one; answers are consumed in order. An unscripted
    // box fails the test but still returns the default result, so the code under test carries on
    // instead of hanging.
    fSaved =
        SetMessageBoxHandler([this](const std::string& aText, const std::string& aCaption, uint32_t aFlags) {
            fAsked.push_back({aText, aCaption, aFlags});
            if (fAnswers.empty()) {
                ADD_FAILURE() << "unexpected message box: " << aText;
                return DefaultMessageBoxResult(aFlags);
            }
            Scripted answer = std::move(fAnswers.front());
            fAnswers.pop_front();
            // The Then callback runs while the box is still "open", before its answer reaches the
            // caller.
            if (answer.Then) answer.Then();
            return answer.Result;
        });
}

// Leftover answers mean an expected box never came. The handler that was active at construction is
// then put back.
ScriptedBoxes::~ScriptedBoxes() {
    EXPECT_TRUE(fAnswers.empty()) << fAnswers.size() << " scripted answer(s) were never asked for";
    SetMessageBoxHandler(std::move(fSaved));
}

// Clears global state a previous test may have left behind. The shell handler records each call
// and reports fShellStarts instead of launching anything.
WizardHarness::WizardHarness() {
    Application().ResetTerminated();
    DeviceTableClear();
    FreeDiskRepo();
    SetShellHandler([this](const std::string& aVerb, const std::string& aTarget) {
        fShellCalls.push_back({aVerb, aTarget});
        return fShellStarts;
    });
    SetMakerSiteBase("http://127.0.0.1:9");
}

// The form goes first because it is built on the module.
WizardHarness::~WizardHarness() {
    fForm.reset();
    fBoxes.reset(); // before the data module puts back the handler it replaced
    fModule.reset();
    FreeDiskRepo();
    DeviceTableClear();
    SetShellHandler(nullptr);
    SetMakerSiteBase("");
    QApplication::restoreOverrideCursor();
    Application().ResetTerminated();
    QCoreApplication::processEvents();
}

// A plain drive name is mapped under the device prefix; for example "D:" becomes \\.\D: backed by
// the image file.
void WizardHarness::AddDevice(const std::string& aName, const std::string& aImage) {
    DeviceTableSet("\\\\.\\" + aName, aImage);
}

void WizardHarness::Start(bool aPump) {
    // The boxes are made after the module, so their handler sits on top of whatever the module
    // installed and is the first to be restored.
    fModule = std::make_unique<TdmodMainUI>();
    fBoxes = std::make_unique<ScriptedBoxes>();
    fForm = std::make_unique<TformMain>(*fModule);
    fForm->show();
    fForm->activateWindow();
    QApplication::setActiveWindow(fForm.get());
    if (aPump) Pump();
}

// A failed assertion returns from this helper only, but it still fails the test. The click is
// never sent to a button the user could not press.
void WizardHarness::Click(QPushButton* aButton) {
    ASSERT_TRUE(aButton->isVisible()) << aButton->objectName().toStdString() << " is hidden";
    ASSERT_TRUE(aButton->isEnabled()) << aButton->objectName().toStdString() << " is disabled";
    aButton->click();
}

// Keys go to the focused widget, as a real keystroke would, so Esc reaches whatever is focused
// before the form sees it.
void WizardHarness::PressKey(int aKey) {
    QWidget* target = fForm->focusWidget() ? fForm->focusWidget() : fForm.get();
    QKeyEvent press(QEvent::KeyPress, aKey, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, aKey, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// The match must be exact, may be at any depth, and must be unique.
void WizardHarness::SelectNode(const QString& aText) {
    QList<QTreeWidgetItem*> found =
        fForm->trvwDriveList->findItems(aText, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << "no single node reads \"" << aText.toStdString() << "\"";
    fForm->trvwDriveList->setCurrentItem(found.first());
}

// Only two levels are listed; children are indented by two spaces.
std::vector<std::string> WizardHarness::TreeLines() const {
    std::vector<std::string> lines;
    QTreeWidget* tree = fForm->trvwDriveList;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        lines.push_back(top->text(0).toStdString());
        for (int j = 0; j < top->childCount(); ++j)
            lines.push_back("  " + top->child(j)->text(0).toStdString());
    }
    return lines;
}

void WizardHarness::Pump() {
    QCoreApplication::processEvents();
}

std::string SaveScreenshot(QWidget* aWidget, const std::string& aName) {
    std::filesystem::path folder = std::filesystem::path(QRT_BIN_DIR).parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    std::string file = (folder / (aName + ".png")).string();
    EXPECT_TRUE(aWidget->grab().save(QString::fromStdString(file), "PNG")) << file;
    return file;
}

// Waits in slices of up to 50 ms and checks once more at the end, so a condition that comes true
// right at the deadline still counts.
bool PumpUntil(const std::function<bool()>& aDone, int aTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!aDone() && timer.elapsed() < aTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return aDone();
}

std::string ScreenshotFolder() {
    std::filesystem::path folder = std::filesystem::path(QRT_BIN_DIR).parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    return folder.string();
}

// Unlike SelectNode, this sends a real press and release at the centre of the line, after
// scrolling it into view.
void ClickTreeLine(TformMain& aForm, const QString& aText) {
    QTreeWidget* tree = aForm.trvwDriveList;
    QList<QTreeWidgetItem*> found = tree->findItems(aText, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << "no single line reads \"" << aText.toStdString() << "\"";
    tree->scrollToItem(found.first());
    const QPoint at = tree->visualItemRect(found.first()).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, tree->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &event);
    }
}

// Uses the first tool found on the PATH, NTFS before ext4. The volume is formatted in a side file,
// then copied in at 512-byte sectors; aStartSector 2048 lands it at byte 1048576. Returns the
// name, or empty when neither tool exists.
std::string WriteOtherFileSystem(const std::string& aImage, uint64_t aStartSector, uint32_t aSizeKiB) {
    struct Maker {
        const char* Tool;
        const char* Command;
        const char* Name;
    };
    static const Maker kMakers[] = {
        {"mkfs.ntfs", "mkfs.ntfs -F -Q -q", "NTFS"},
        {"mkfs.ext4", "mkfs.ext4 -q -F", "ext4"},
    };
    for (const Maker& maker : kMakers) {
        if (RunCommand(std::string("command -v ") + maker.Tool + " >/dev/null") != 0) continue;
        const std::string volume = aImage + ".volume";
        MustRun("truncate -s " + std::to_string(aSizeKiB) + "K " + ShellQuote(volume) + " && " +
                maker.Command + " " + ShellQuote(volume) + " >/dev/null 2>&1 && dd if=" + ShellQuote(volume) +
                " of=" + ShellQuote(aImage) + " bs=512 seek=" + std::to_string(aStartSector) +
                " conv=notrunc status=none && rm " + ShellQuote(volume));
        return maker.Name;
    }
    return {};
}

// Buttons are taken in a fixed right-to-left order and hidden ones are skipped; Left is x and
// Right is x plus width.
std::vector<ButtonBox> VisibleButtonsFromRight(TformMain& aForm) {
    std::vector<ButtonBox> result;
    for (QPushButton* b : {aForm.btnCancel, aForm.btnContinue, aForm.btnBack, aForm.btnGetService}) {
        if (b->isHidden()) continue;
        result.push_back({b->objectName().toStdString(), b->x(), b->x() + b->width()});
    }
    return result;
}

} // namespace qrt::test
