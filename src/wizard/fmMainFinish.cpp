/*
 * Drives the wizard's progress and finish pages from the recovery engine's state. Four setters
 * carry the engine's text and percent updates to the progress page. ResetProgressPage readies that
 * page before a run. When the run ends, ShowRunEnd replaces the last update shown with the outcome
 * and the last file saved. UpdateContinueState sets Continue for whichever page is active and
 * reloads the social page after SocialReloadMs. SetFinishText picks the finish heading and text
 * from how the run ended, then calls SetFinishSummary for the counts, the problems and the output
 * folder.
 */
#include "wizard/fmMain.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "core/Ticks.h"
#include "support/PathUtils.h"
#include "wizard/ImageAnimator.h"
#include "wizard/LedProgressBar.h"
#include "wizard/MakerSite.h"
#include "wizard/Pictures.h"
#include "wizard/ShellExec.h"
#include "wizard/SocialBrowser.h"
#include "wizard/WizardTexts.h"
#include "wizard/dmMainUI.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace qrt {

namespace {

// Flags of the box shown when no program opens the full log.
constexpr uint32_t kTellBox = MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST;
// Problem kinds named in the tooltip of the finish page's summary; the full log has them all.
constexpr size_t kProblemKindsShown = 8;

} // namespace

// --- Progress page: the engine's view ---------------------------------------------------------------

void TformMain::SetDirectoryText(const std::string& aText) {
    edCurrRecoveryDir->setText(QString::fromStdString(aText));
}

void TformMain::SetFileText(const std::string& aText) {
    edCurrRecoveryFile->setText(QString::fromStdString(aText));
}

void TformMain::SetElapsedText(const std::string& aText) {
    lblTimeElapsed->setText(QString::fromStdString(aText));
}

void TformMain::SetPercent(int32_t aPercent) {
    stprogRecoveryProgress->SetPercent(aPercent);
}

// The end texts appear only for a run that started, but an output failure always gets an error box
// with its reason, started or not.
void TformMain::ShowOutcome(const TxRunOutcome& aOutcome) {
    if (aOutcome.Started) ShowRunEnd(aOutcome);
    if (aOutcome.End == TxRunEnd::OutputFailed)
        MessageBox(aOutcome.Reason, Application().Title, MB_OK | MB_ICONHAND | MB_TOPMOST);
}

// Clears the tooltips that UpdateContinueState sets once files are saved, so a new run does not
// show the previous run's count.
void TformMain::ResetProgressPage() {
    lblSlownessHeading->setText(texts::SlownessHeading);
    lblSlownessWarning->setText(texts::SlownessWarning);
    edCurrRecoveryDir->clear();
    edCurrRecoveryFile->clear();
    lblTimeElapsed->setText(texts::TimeElapsedInitial);
    stprogRecoveryProgress->SetPercent(50);
    for (QWidget* w :
         std::initializer_list<QWidget*>{stprogRecoveryProgress, edCurrRecoveryFile, edCurrRecoveryDir})
        w->setToolTip(QString());
}

// Any end other than Finished shows the stopped heading; the warning line holds the user-stop text
// for Stopped and the engine's reason for the other ends.
void TformMain::ShowRunEnd(const TxRunOutcome& aOutcome) {
    const TdmodMain& engine = fModule.Engine();
    imganiRecoveryProgress->SetAnimate(false);
    if (aOutcome.End == TxRunEnd::Finished) {
        lblSlownessHeading->setText(texts::ScanFinishedHeading);
        lblSlownessWarning->setText(texts::ScanFinishedText);
    } else {
        lblSlownessHeading->setText(texts::ScanStoppedHeading);
        lblSlownessWarning->setText(aOutcome.End == TxRunEnd::Stopped
                                        ? QString(texts::ScanStoppedByUser)
                                        : QString::fromStdString(aOutcome.Reason));
    }
    // The progress updates are spaced out, so the last one shown may be long past (or the very first):
    // the page ends on the last file the run saved, as its logs name it. A folder whose place on the
    // card is unknown ("?") is where such files went: the lost files' folder.
    std::string last = engine.LastSaved();
    // Only the leading "?" is replaced and the backslash after it is kept: "?\a.jpg" becomes "\" +
    // LostFilesFolder + "\a.jpg".
    if (last.rfind("?\\", 0) == 0) last = std::string("\\") + texts::LostFilesFolder + last.substr(1);
    // Split at the last backslash: "\DCIM\IMG_1.JPG" gives folder "\DCIM" and file "IMG_1.JPG";
    // "\IMG_1.JPG" has its slash at 0 and gives folder "\"; a name without any backslash, such as
    // an empty one, leaves the folder blank.
    const size_t slash = last.rfind('\\');
    if (slash == std::string::npos) {
        SetDirectoryText(std::string());
        SetFileText(last);
    } else {
        SetDirectoryText(slash == 0 ? std::string("\\") : last.substr(0, slash));
        SetFileText(last.substr(slash + 1));
    }
    SetElapsedText(texts::TimeElapsedPrefix + FormatElapsed(engine.Elapsed()));
}

// --- Continue state, per page ------------------------------------------------------------------------

void TformMain::UpdateContinueState() {
    // Called on every tick of the UI timer and from UpdateWizardButtons, so the button follows the
    // engine while a run is going.
    QWidget* page = ActivePage();
    TdmodMain& engine = fModule.Engine();
    if (page == tabshIntro) {
        btnContinue->setEnabled(true);
    } else if (page == tabshSelectDrive) {
        btnContinue->setEnabled(CanLeaveDrivePage());
    } else if (page == tabshSelectFolder) {
        btnContinue->setEnabled(CanLeaveFolderPage());
    } else if (page == tabshRecoveryProgress) {
        // Continue stays off while recovering; the saved-count tooltips are set only after the
        // first file, until then they stay as ResetProgressPage cleared them.
        btnContinue->setEnabled(!engine.IsRecovering());
        if (engine.fSavedFileCount > 0) {
            QString hint = QString::number(engine.fSavedFileCount) + texts::FilesRecoveredSoFar;
            stprogRecoveryProgress->setToolTip(hint);
            edCurrRecoveryFile->setToolTip(hint);
            edCurrRecoveryDir->setToolTip(hint);
        }
    } else if (page == tabshFinished) {
        btnContinue->setEnabled(true);
        // Back is off on the finish page, so a finished run cannot be reopened from here.
        btnBack->setEnabled(false);
        // The interval counts from the last load or finished navigation, both of which set
        // fSocialLoadTime.
        if (webControlSocial->isVisible() && ElapsedTicks(fSocialLoadTime, TimeGetTime()) > SocialReloadMs)
            LoadSocialPage();
    }
}

// --- Finish page ---------------------------------------------------------------------------------------

void TformMain::SetFinishText() {
    const TdmodMain& engine = fModule.Engine();
    const TxRunOutcome& outcome = engine.Outcome();
    const QString folder = QString::fromStdString(engine.fOutputFolder);
    // The plain text chosen by whether at least one file was saved; the Finished and NoVolume
    // cases use it.
    const std::string usual =
        engine.fSavedFileCount < 1 ? texts::FinishNothingSaved : texts::FinishFilesSaved;
    // Never the success texts for a run that did not get through: the heading says it stopped, the
    // text says why first.
    switch (outcome.End) {
    case TxRunEnd::Finished:
        lblFinishHeading->setText(texts::FinishHeading);
        fFinishText = usual;
        break;
    case TxRunEnd::OutputFailed:
        lblFinishHeading->setText(texts::FinishStoppedHeading);
        // The reason comes first, then a blank line, then the saved count and the output folder
        // filled into FinishStoppedSaved.
        fFinishText =
            outcome.Reason + "\r\n\r\n" +
            QString(texts::FinishStoppedSaved).arg(engine.fSavedFileCount).arg(folder).toStdString();
        break;
    case TxRunEnd::NoVolume:
        lblFinishHeading->setText(texts::FinishStoppedHeading);
        fFinishText = outcome.Reason + "\r\n\r\n" + usual;
        break;
    case TxRunEnd::Stopped:
        lblFinishHeading->setText(texts::FinishStoppedHeading);
        fFinishText =
            QString(texts::FinishStoppedByUser).arg(engine.fSavedFileCount).arg(folder).toStdString();
        break;
    }
    lblFinishText->setPlainText(QString::fromStdString(fFinishText));
    // The picture's success form is used only for a Finished run that saved at least one file.
    fFinishPicture->setPixmap(FinishPicture(fFinishPicture->size(), engine.fSavedFileCount >= 1 &&
                                                                        outcome.End == TxRunEnd::Finished));
    SetFinishSummary();
}

void TformMain::SetFinishSummary() {
    const TdmodMain& engine = fModule.Engine();
    const TxSavedFileCounts& saved = engine.fSavedCounts;
    QStringList lines;
    QString recovered = QString(texts::SummaryRecovered).arg(engine.fSavedFileCount);
    // The kinds are told when they account for every file saved.
    if (engine.fSavedFileCount > 0 &&
        saved.Live + saved.Deleted + saved.Lost + saved.Carved == engine.fSavedFileCount)
        recovered += QString(texts::SummaryRecoveredKinds)
                         .arg(saved.Live)
                         .arg(saved.Deleted)
                         .arg(saved.Lost)
                         .arg(saved.Carved);
    lines << recovered;
    if (engine.fBlankChainCount > 0) lines << QString(texts::SummaryBlankChains).arg(engine.fBlankChainCount);
    const TxRunProblems& problems = engine.Problems();
    lines << (problems.Count() > 0 ? QString(texts::SummaryProblems).arg(problems.Count())
                                   : QString(texts::SummaryNoProblems));
    // A long folder loses its middle rather than running off the page; the tooltip has it whole.
    const QString folder = QString::fromStdString(engine.fOutputFolder);
    // The label with an empty folder is measured so that room is the width left for the folder
    // itself; the label width is taken as at least 300.
    const QString label = QString(texts::SummaryFolder).arg(QString());
    const int room =
        std::max(lblFinishSummary->width(), 300) - lblFinishSummary->fontMetrics().horizontalAdvance(label);
    lines << QString(texts::SummaryFolder)
                 .arg(lblFinishSummary->fontMetrics().elidedText(folder, Qt::ElideMiddle, room));
    lblFinishSummary->setText(lines.join('\n'));

    QStringList tip;
    size_t shown = 0;
    for (const TxRunProblems::TxKind& kind : problems.Kinds()) {
        // The count is tested before it is raised, so kinds 0 to 7 are listed and a ninth kind
        // becomes "...", giving at most kProblemKindsShown sentences.
        if (shown++ == kProblemKindsShown) {
            tip << QString("...");
            break;
        }
        QString sentence = QString::fromStdString(kind.First);
        // Each kind gives its first sentence, with the times added only when it happened more than
        // once.
        tip << (kind.Count > 1 ? sentence + QString(texts::ProblemTimes).arg(kind.Count) : sentence);
    }
    tip << QString(texts::SummaryFolder).arg(folder);
    lblFinishSummary->setToolTip(tip.join('\n'));
    // The log link shows only when the full log file is found under the output folder.
    lnkFullLog->setVisible(FileExists(engine.fOutputFolder + TxSavedFilesLogs::FullLogName));
}

void TformMain::lnkFullLogClick() {
    const std::string log = fModule.Engine().fOutputFolder + TxSavedFilesLogs::FullLogName;
    // The lambda holds its own copy of the path; it is handed to ShellExecute and also run
    // directly when ShellExecute returns false.
    auto tell = [log] { MessageBox(texts::NoLogViewer + log, Application().Title, kTellBox); };
    if (!ShellExecute("open", log, this, tell)) tell();
}

// The control is blanked before navigating; the page path depends on whether any file was saved.
void TformMain::LoadSocialPage() {
    fSocialLoadTime = TimeGetTime();
    webControlSocial->LoadFromString(texts::BlankSocialDocument);
    const char* path =
        fModule.Engine().fSavedFileCount <= 0 ? texts::SocialNoRecoveredPagePath : texts::SocialPagePath;
    webControlSocial->Navigate(QUrl(QString::fromStdString(MakerUrl(path))));
}

void TformMain::webControlSocialNavigateComplete2() {
    // Resetting the time here makes the reload interval count from when the page arrived, not from
    // when it was requested.
    fSocialLoadTime = TimeGetTime();
    webControlSocial->setVisible(true);
}

// GoToPage calls this on entering the finish page.
void TformMain::tabshFinishedEnter() {
    webControlSocial->setVisible(true);
}

} // namespace qrt
