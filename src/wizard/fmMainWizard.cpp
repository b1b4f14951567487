#include "wizard/fmMain.h"

#include "core/Application.h"
#include "core/Assert.h"
#include "core/Exceptions.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "engine/RecoverySource.h"
#include "engine/SavedFilesLogs.h"
#include "support/PathUtils.h"
#include "wizard/ImageAnimator.h"
#include "wizard/MakerSite.h"
#include "wizard/ShellExec.h"
#include "wizard/WizardTexts.h"
#include "wizard/dmMainUI.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <cerrno>
#include <unistd.h>

QRT_UNIT("fmMain")

namespace qrt {

namespace {

// Flags of the three questions and of the error boxes: the buttons, the icon, the default button
// and the topmost flag.
constexpr uint32_t kAskBack = MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2 | MB_TOPMOST;         // 0x40114
constexpr uint32_t kAskQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST; // 0x40124
constexpr uint32_t kErrorBox = MB_OK | MB_ICONHAND | MB_DEFBUTTON2 | MB_TOPMOST;           // 0x40110
constexpr uint32_t kTellBox = MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST;

int Ask(const std::string& aText, uint32_t aFlags) {
    return MessageBox(aText, Application().Title, aFlags);
}

} // namespace

QWidget* TformMain::ActivePage() const {
    return pgctlWizard->currentWidget();
}

void TformMain::GoToPage(QWidget* aPage) {
    pgctlWizard->setCurrentWidget(aPage);
    if (aPage == tabshFinished) tabshFinishedEnter();
    RefreshWizard();
}

void TformMain::GoToNextPage() {
    int next = pgctlWizard->currentIndex() + 1;
    QRT_ASSERT(next < pgctlWizard->count(), "WTF?");
    GoToPage(pgctlWizard->widget(next));
}

void TformMain::RefreshWizard() {
    UpdateWizardButtons();
    Application().ProcessMessages();
}

void TformMain::UpdateWizardButtons() {
    QWidget* page = ActivePage();
    btnGetService->setVisible(page != tabshRecoveryProgress);

    if (page == tabshSelectFolder) {
        btnContinue->setText(texts::RecoverMyFiles);
        btnContinue->resize(130, ButtonHeight);
    } else if (page == tabshFinished) {
        btnContinue->setText(texts::OpenRecoveryFolder);
        btnContinue->resize(160, ButtonHeight);
    } else {
        btnContinue->setText(texts::Continue);
        btnContinue->resize(80, ButtonHeight);
    }

    btnBack->setVisible(page != tabshIntro);
    if (page == tabshSelectFolder) {
        edSaveFolder->setText(QString::fromStdString(fModule.Engine().fOutputFolder));
        edSaveFolderChange(); // the folder may have filled up since the text was set
    }
    UpdateContinueState();

    if (page == tabshFinished) {
        btnCancel->setText(texts::CloseWizard);
        btnCancel->resize(110, ButtonHeight);
        SetFinishText();
    } else {
        btnCancel->setText(texts::Cancel);
        btnCancel->resize(80, ButtonHeight);
    }

    LayOutButtons();

    btnContinue->setDefault(true);
    if (btnContinue->isEnabled()) btnContinue->setFocus();
    if (QWidget* first = FirstTabStop()) first->setFocus();
    if (page == tabshFinished && isActiveWindow())
        (fModule.Engine().fSavedFileCount < 1 ? btnGetService : btnContinue)->setFocus();
}

void TformMain::LayOutButtons() {
    int x = pnlBottom->width() - ButtonGap;
    const int top = (BottomPanelHeight - ButtonHeight) / 2;
    for (QPushButton* button : {btnCancel, btnContinue, btnBack, btnGetService}) {
        if (button->isHidden()) continue;
        x -= ButtonGap + button->width();
        button->move(x, top);
    }
}

QWidget* TformMain::FirstTabStop() const {
    QWidget* page = ActivePage();
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w)) continue;
        if (w->isEnabled() && !w->isHidden() && w->isVisibleTo(page) && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

bool TformMain::CanLeaveFolderPage() const {
    return !edSaveFolder->text().isEmpty();
}

void TformMain::timerUpdateUITimer() {
    UpdateContinueState();
}

void TformMain::actlstMainUpdate() {
    QWidget* page = ActivePage();
    if (page == tabshSelectDrive)
        btnContinue->setEnabled(CanLeaveDrivePage());
    else if (page == tabshSelectFolder)
        btnContinue->setEnabled(CanLeaveFolderPage());
}

void TformMain::btnContinueClick() {
    QWidget* page = ActivePage();
    if (page == tabshIntro) {
        RefreshDriveList();
        GoToNextPage();
    } else if (page == tabshSelectDrive) {
        TxDiskAccessor* disk = SelectedDisk();
        QRT_ASSERT(disk != nullptr, "WTF?");
        fModule.Engine().SetDisk(disk);
        GoToNextPage();
    } else if (page == tabshSelectFolder) {
        StartRecovery();
    } else if (page == tabshRecoveryProgress) {
        GoToNextPage();
    } else if (page == tabshFinished) {
        const std::string folder = fModule.Engine().fOutputFolder;
        auto tell = [folder] { MessageBox(texts::NoFileManager + folder, Application().Title, kTellBox); };
        if (!ShellExecute("explore", folder, this, tell)) tell();
    }
}

void TformMain::edSaveFolderChange() {
    // Recovered files never replace what is there; the user is told so before choosing to go on.
    QString note;
    const std::string folder = FolderFromEdit();
    if (!edSaveFolder->text().trimmed().isEmpty() && DirectoryExists(folder) &&
        !QDir(QString::fromStdString(folder))
             .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        note = texts::FolderNotEmpty;
        if (FileExists(IncludeTrailingBackslash(folder) + TxSavedFilesLogs::ShortLogName))
            note += texts::FolderNotEmptyLog;
    }
    lblFolderNote->setText(note);
    lblFolderNote->setVisible(!note.isEmpty());
}

std::string TformMain::FolderFromEdit() const {
    QString text = edSaveFolder->text().trimmed();
    if (text == "~" || text.startsWith("~/")) text = QDir::homePath() + text.mid(1);
    if (QDir::isRelativePath(text)) text = QDir::home().absoluteFilePath(text);
    return text.toStdString();
}

void TformMain::StartRecovery() {
    TdmodMain& engine = fModule.Engine();
    QRT_ASSERT(engine.fDisk != nullptr, "WTF?");
    TxDiskAccessor* disk = engine.fDisk;

    std::string folder = FolderFromEdit();
    // Never write onto the device being read: that could overwrite the very files to be recovered.
    if (OutputLiesOnDevice(folder, disk->fParams.DevicePath)) {
        MessageBox(texts::FolderOnSourceDevice, Application().Title, kErrorBox);
        return;
    }
    if (!AcceptOutputFolder(folder)) return;

    if (!disk->fFileSystem && !PrepareUnmountedDisk(disk)) return;
    QRT_ASSERT(disk->fFileSystem != nullptr, "WTF?");

    engine.SetOutputFolder(folder);
    edSaveFolder->setText(QString::fromStdString(engine.fOutputFolder));
    fReturnToFolderPage = false;
    engine.ResetStop();
    ResetProgressPage();
    GoToNextPage();
    imganiRecoveryProgress->SetAnimate(true);
    RefreshWizard();
    // The pump above may have handled Back or Cancel already: then there is nothing to start.
    if (ActivePage() != tabshRecoveryProgress || Application().Terminated()) return;
    engine.RecoverFileSystem(disk->fFileSystem);

    // A run the output folder did not let start (the box said why): the folder is chosen again.
    if (!engine.Outcome().Started && !Application().Terminated()) {
        imganiRecoveryProgress->SetAnimate(false);
        GoToPage(tabshSelectFolder);
        return;
    }
    if (fReturnToFolderPage) {
        fReturnToFolderPage = false;
        engine.ResetStop();
        if (!Application().Terminated()) GoToPage(tabshSelectFolder);
    }
}

bool TformMain::AcceptOutputFolder(const std::string& aFolder) {
    int error = 0;
    if (!DirectoryExists(aFolder)) {
        const std::string path = ExcludeTrailingBackslash(IncludeTrailingBackslash(aFolder));
        if (!path.empty()) ForceDirectories(path, &error);
        if (error == 0 && !DirectoryExists(aFolder)) error = ENOTDIR;
    }
    // Access is what the run needs: to make folders and files in it.
    if (error == 0 && ::access(aFolder.c_str(), W_OK | X_OK) != 0) error = errno;
    if (error == 0) return true;
    // The page stays, and says why.
    MessageBox(std::string(texts::FolderCannotBeCreated) + aFolder + " (" + SysErrorMessage(error) +
                   ").\r\n\r\n" + texts::FolderChooseAnother,
               Application().Title, kErrorBox);
    return false;
}

bool TformMain::PrepareUnmountedDisk(TxDiskAccessor* aDisk) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string other;
    TxVolumeReadiness readiness;
    try {
        readiness = PrepareVolume(aDisk, other);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    switch (readiness) {
    case TxVolumeReadiness::Ready:
        return true;
    case TxVolumeReadiness::OtherFileSystem:
        // Another file system is no damage to rebuild from: the user is told what the drive holds. An
        // exFAT volume the system names but that did not mount has lost both of its boot regions.
        MessageBox(other == "exFAT" ? std::string(texts::DamagedExFat)
                                    : texts::OtherFileSystemBefore + other + texts::OtherFileSystemAfter,
                   Application().Title, kErrorBox);
        return false;
    case TxVolumeReadiness::NothingToRebuild:
        break;
    }
    MessageBox(std::string(texts::TooMuchDamage) + texts::NothingToRebuild, Application().Title, kErrorBox);
    return false;
}

void TformMain::btnBackClick() {
    QWidget* page = ActivePage();
    if (page == tabshSelectDrive) {
        GoToPage(tabshIntro);
    } else if (page == tabshSelectFolder) {
        GoToPage(tabshSelectDrive);
    } else if (page == tabshRecoveryProgress) {
        // Once the run is over there is nothing to cancel: Back leads to the folder page.
        if (!fModule.Engine().IsRecovering()) {
            GoToPage(tabshSelectFolder);
            return;
        }
        if (Ask(texts::ConfirmBackDuringRun, kAskBack) != IDYES) return;
        // The run unwinds (it waited while the question was open); the click handler that started it
        // then returns to the folder page.
        fReturnToFolderPage = true;
        fModule.Engine().RequestStop();
    }
}

void TformMain::btnCancelClick() {
    if (ActivePage() == tabshFinished) {
        fModule.RequestTermination();
        return;
    }
    if (Ask(texts::ConfirmExit, kAskQuestion) != IDYES) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    btnCancel->setCursor(Qt::ArrowCursor);
    setWindowTitle(texts::ExitingCaption);
    fModule.RequestTermination();
}

void TformMain::btnGetServiceClick() {
    if (Ask(std::string(texts::GoToPrefix) + MakerHost() + "?", kAskQuestion) != IDYES) return;
    ShellExecute("open", MakerUrl(texts::ServicePagePath));
    fModule.RequestTermination();
}

void TformMain::btnSelectFolderClick() {
    TdmodMain& engine = fModule.Engine();
    // The chooser opens where the output folder is, or at its nearest parent that exists (the
    // default folder is made only when a run starts).
    std::string start = engine.fOutputFolder;
    while (!start.empty() && !DirectoryExists(start)) {
        if (start.size() > 1 && start.back() == '/') start.pop_back();
        start = ExtractFilePath(start);
    }
    std::string folder;
    bool confirmed = false;
    if (fFolderDialog) {
        confirmed = fFolderDialog(start, folder);
    } else {
        QFileDialog dialog(this, texts::SaveDialogTitle, QString::fromStdString(start));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
        dialog.setSizeGripEnabled(true);
        confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (confirmed) folder = dialog.selectedFiles().first().toStdString();
    }
    if (!confirmed || folder.empty() || !AcceptOutputFolder(folder)) return;
    engine.SetOutputFolder(folder);
    edSaveFolder->setText(QString::fromStdString(engine.fOutputFolder));
}

} // namespace qrt
