/*
 * Builds the wizard's main window: a fixed-size dialog with a page stack of five pages (intro,
 * drive, folder, progress, finish) above a bottom panel of four buttons. The constructor builds
 * the pages in stack order, then the panel, then starts timerUpdateUI, and only then registers the
 * form with the data module as the owner of message boxes and as the engine's view. The destructor
 * undoes each registration only while it still points at this form. On the first show the window
 * is centred on the primary screen and FormShow refreshes the wizard and loads the social page.
 * Closing the window and Escape both lead into Cancel's handling, so the window goes only once the
 * application is terminated.
 */
#include "wizard/fmMain.h"

#include "core/Application.h"
#include "support/ListUtils.h"
#include "wizard/ImageAnimator.h"
#include "wizard/LedProgressBar.h"
#include "wizard/MakerSite.h"
#include "wizard/Pictures.h"
#include "wizard/ShellExec.h"
#include "wizard/SocialBrowser.h"
#include "wizard/WizardStyle.h"
#include "wizard/WizardTexts.h"
#include "wizard/dmMainUI.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qrt {

namespace {

// Width of the pictures on the folder and finish pages; the intro picture is 10 pixels wider (170
// by 220).
constexpr int kPictureWidth = 160;

// Labels are styled by the "role" property that MakeLabel sets, and other widgets by the object
// names given through Named. A label whose role or name is not listed here keeps the default look.
const char* kStyleSheet = R"(
QDialog#formMain { background: #ffffff; }
QWidget#pnlBottom { background: #f0f2f5; border-top: 1px solid #d5dae0; }
QLabel[role="heading"] { color: #1f3a5a; font-weight: bold; font-size: 17px; }
QLabel[role="subheading"] { color: #1f3a5a; font-weight: bold; }
QLabel[role="text"] { color: #2b333b; }
QLabel[role="muted"] { color: #5f6b78; }
QLabel[role="contact"] { color: #1f3a5a; background: #eef4fb; border: 1px solid #d9e8f6;
                         border-radius: 4px; padding: 6px 8px; }
QLabel[role="caution"] { color: #5a3d0c; background: #fff6e5; border: 1px solid #f3d9a6;
                         border-left: 4px solid #e08a1e; border-radius: 3px; padding: 7px 9px; }
QLabel[role="denied"] { color: #6b1f1f; background: #fdeeee; border: 1px solid #f1c7c7;
                        border-left: 4px solid #c23b3b; border-radius: 3px; padding: 6px 8px; }
QPushButton { min-height: 23px; padding: 0 8px; }
QLineEdit { padding: 2px 4px; border: 1px solid #b9c3ce; border-radius: 3px; background: #ffffff; }
QLineEdit:read-only { background: #f6f8fa; color: #2b333b; }
QTreeWidget { border: 1px solid #b9c3ce; border-radius: 3px; }
QTreeWidget::item { height: 20px; }
QTreeWidget::item:selected { background: #1e6fb8; color: #ffffff; }
QTreeWidget::branch:selected { background: #1e6fb8; }
QPlainTextEdit#lblFinishText { border: none; background: transparent; color: #2b333b; }
)";

// Plain text format keeps a "<" or "&" in a text from being read as markup. Pass aWrap false for
// one-line captions that should not break.
QLabel* MakeLabel(const QString& aText, const char* aRole, QWidget* aParent, bool aWrap = true) {
    auto* label = new QLabel(aText, aParent);
    label->setProperty("role", aRole);
    label->setWordWrap(aWrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The label is fixed to the pixmap's size, so the page layouts can neither stretch nor squeeze the
// picture.
QLabel* MakePicture(const QPixmap& aPixmap, QWidget* aParent) {
    auto* label = new QLabel(aParent);
    label->setPixmap(aPixmap);
    label->setFixedSize(aPixmap.size());
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The drive list. Its one column is as wide as the longest line shown, and never narrower than the
// list: a long line scrolls sideways instead of being cut off, and a selected row is marked across.
class TDriveTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    // With ResizeToContents the header sizes the column from this hint. Lines needing 300 pixels
    // in a 340-pixel viewport give 340, so a selected row is marked across the full width. A
    // 500-pixel line gives 500, and the horizontal scroll bar appears.
    int sizeHintForColumn(int aColumn) const override {
        return std::max(QTreeWidget::sizeHintForColumn(aColumn), viewport()->width());
    }
};

// Sets the object name and returns the same pointer, so creating, naming and storing a widget fit
// in one expression. The names are also what the style sheet selects on (formMain, pnlBottom,
// lblFinishText).
template <typename T> T* Named(T* aWidget, const char* aName) {
    aWidget->setObjectName(aName);
    return aWidget;
}

} // namespace

TformMain::TformMain(TdmodMainUI& aModule, QWidget* aParent) : QDialog(aParent), fModule(aModule) {
    // FormCreate: the window itself.
    setObjectName("formMain");
    // The caption is the application title set at start-up, not a text of this form.
    setWindowTitle(QString::fromStdString(Application().Title));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The window never resizes: pages and the bottom panel are placed from the same ClientWidth,
    // ClientHeight and BottomPanelHeight constants.
    setFixedSize(ClientWidth, ClientHeight);
    setSizeGripEnabled(false);
    QFont font(style::FontFamily);
    font.setPixelSize(style::FontPixelSize);
    setFont(font);
    // Set on the dialog, the sheet reaches every child widget created below.
    setStyleSheet(kStyleSheet);
    setAutoFillBackground(true);

    pgctlWizard = Named(new QStackedWidget(this), "pgctlWizard");
    // The stack fills the client area except the strip at the bottom that BuildBottomPanel fills.
    pgctlWizard->setGeometry(0, 0, ClientWidth, ClientHeight - BottomPanelHeight);
    // The order of addWidget sets the stack indices: intro 0, drive 1, folder 2, progress 3,
    // finish 4.
    pgctlWizard->addWidget(tabshIntro = BuildIntroPage());
    pgctlWizard->addWidget(tabshSelectDrive = BuildDrivePage());
    pgctlWizard->addWidget(tabshSelectFolder = BuildFolderPage());
    pgctlWizard->addWidget(tabshRecoveryProgress = BuildProgressPage());
    pgctlWizard->addWidget(tabshFinished = BuildFinishPage());
    pgctlWizard->setCurrentWidget(tabshIntro);

    BuildBottomPanel();

    // Keeps firing every UpdateInterval for the form's whole life and drives timerUpdateUITimer.
    timerUpdateUI = Named(new QTimer(this), "timerUpdateUI");
    timerUpdateUI->setInterval(UpdateInterval);
    connect(timerUpdateUI, &QTimer::timeout, this, &TformMain::timerUpdateUITimer);
    timerUpdateUI->start();

    // Registered only after every page, the panel and the timer exist, so the module and engine
    // never see a half-built form.
    fModule.SetMainForm(this);
    fModule.Engine().SetView(this);
}

TformMain::~TformMain() {
    // FormDestroy: the list only; the devices belong to the disk repository.
    delete fDiskList;
    fDiskList = nullptr;
    // Unhooked only if still registered, so a form registered later stays in place.
    if (fModule.Engine().GetView() == this) fModule.Engine().SetView(nullptr);
    if (fModule.MainForm() == this) fModule.SetMainForm(nullptr);
}

QWidget* TformMain::BuildIntroPage() {
    auto* page = Named(new QWidget, "tabshIntro");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(18, 22, 22, 12);
    row->setSpacing(18);
    // The picture keeps the top of the row; the text column takes the rest of the width (stretch
    // 1).
    auto* picture = MakePicture(IntroPicture(QSize(kPictureWidth + 10, 220)), page);
    row->addWidget(picture, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(Named(MakeLabel(texts::IntroHeading, "heading", page), "lblIntroHeading"));
    column->addWidget(MakeLabel(texts::IntroText1, "text", page));
    column->addWidget(MakeLabel(texts::IntroText2, "text", page));
    column->addWidget(MakeLabel(texts::IntroText3, "text", page));
    // Phone and e-mail come from MakerPhone and MakerEmail on two lines. They can be selected with
    // the mouse to copy them, but the label takes no focus, so Tab skips it.
    auto* contact =
        MakeLabel(QString("Telephone:  %1\nE-mail:  %2")
                      .arg(QString::fromStdString(MakerPhone()), QString::fromStdString(MakerEmail())),
                  "contact", page);
    contact->setObjectName("lblIntroContact");
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contact->setFocusPolicy(Qt::NoFocus);
    column->addWidget(contact);
    column->addStretch(1);
    row->addLayout(column, 1);
    return page;
}

QWidget* TformMain::BuildDrivePage() {
    auto* page = Named(new QWidget, "tabshSelectDrive");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(18, 18, 18, 12);
    row->setSpacing(16);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->addWidget(
        Named(MakeLabel(texts::AvailableDrives, "subheading", page, false), "lblAvailableDrives"));
    header->addStretch(1);
    // Takes no focus, so Tab never stops on it; a click runs btnRefreshClick.
    btnRefresh = Named(new QToolButton(page), "btnRefresh");
    btnRefresh->setIcon(RefreshGlyph());
    btnRefresh->setIconSize(QSize(16, 16));
    btnRefresh->setFixedSize(24, 24);
    btnRefresh->setAutoRaise(true);
    btnRefresh->setToolTip("Refresh the list of drives");
    btnRefresh->setFocusPolicy(Qt::NoFocus);
    connect(btnRefresh, &QToolButton::clicked, this, &TformMain::btnRefreshClick);
    header->addWidget(btnRefresh);
    left->addLayout(header);

    trvwDriveList = Named(new TDriveTree(page), "trvwDriveList");
    trvwDriveList->setHeaderHidden(true);
    trvwDriveList->setColumnCount(1);
    trvwDriveList->setSelectionMode(QAbstractItemView::SingleSelection);
    trvwDriveList->setSelectionBehavior(QAbstractItemView::SelectRows);
    trvwDriveList->setAllColumnsShowFocus(true);
    trvwDriveList->setIndentation(23);
    trvwDriveList->setUniformRowHeights(true);
    // A fixed width together with ElideNone and TDriveTree's column hint makes long drive lines
    // scroll sideways rather than widen the list or be shortened.
    trvwDriveList->setFixedWidth(352);
    trvwDriveList->header()->setStretchLastSection(false);
    trvwDriveList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    trvwDriveList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    trvwDriveList->setTextElideMode(Qt::ElideNone);
    QFont treeFont(style::FontFamily);
    treeFont.setPixelSize(style::FontPixelSize);
    trvwDriveList->setFont(treeFont);
    // Each change of selection reruns actlstMainUpdate, which sees whether a usable drive is now
    // chosen.
    connect(trvwDriveList, &QTreeWidget::itemSelectionChanged, this, &TformMain::actlstMainUpdate);
    left->addWidget(trvwDriveList, 1);
    auto* imageRow = new QHBoxLayout;
    btnOpenImage = Named(new QPushButton(texts::OpenDiskImage, page), "btnOpenImage");
    // Not auto-default, so focusing it does not take the default role from Continue.
    btnOpenImage->setAutoDefault(false);
    btnOpenImage->setToolTip("List a disk image file (.img, .dd, .raw, .bin, .iso) to recover from it");
    connect(btnOpenImage, &QPushButton::clicked, this, &TformMain::btnOpenImageClick);
    imageRow->addWidget(btnOpenImage);
    imageRow->addStretch(1);
    left->addSpacing(4);
    left->addLayout(imageRow);
    row->addLayout(left);

    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    // What keeps drives out of the list comes first, so the texts below are not taken for the reason.
    lblAccessDenied = Named(MakeLabel(QString(), "denied", page), "lblAccessDenied");
    // Hidden until there is something to report; the same holds for lblNoDrives below.
    lblAccessDenied->setVisible(false);
    right->addWidget(lblAccessDenied);
    lblNoDrives = Named(MakeLabel(texts::NoDrivesFound, "caution", page), "lblNoDrives");
    lblNoDrives->setVisible(false);
    right->addWidget(lblNoDrives);
    right->addWidget(Named(MakePicture(DrivePicture(QSize(150, 120)), page), "imgDrives"), 0,
                     Qt::AlignHCenter);
    right->addWidget(Named(MakeLabel(texts::DriveHelp1, "text", page), "lblDriveHelp1"));
    right->addWidget(Named(MakeLabel(texts::DriveHelp2, "muted", page), "lblDriveHelp2"));
    right->addStretch(1);
    row->addLayout(right, 1);
    return page;
}

QWidget* TformMain::BuildFolderPage() {
    auto* page = Named(new QWidget, "tabshSelectFolder");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(18, 22, 22, 12);
    row->setSpacing(18);
    row->addWidget(MakePicture(SaveFolderPicture(QSize(kPictureWidth, 170)), page), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(Named(MakeLabel(texts::FolderIntro, "subheading", page), "lblSaveFolder"));
    auto* edit = new QHBoxLayout;
    edSaveFolder = Named(new QLineEdit(page), "edSaveFolder");
    // Qt calls slots in the order they were connected, so on each keystroke actlstMainUpdate runs
    // before edSaveFolderChange.
    connect(edSaveFolder, &QLineEdit::textChanged, this, &TformMain::actlstMainUpdate);
    connect(edSaveFolder, &QLineEdit::textChanged, this, &TformMain::edSaveFolderChange);
    edit->addWidget(edSaveFolder, 1);
    btnSelectFolder = Named(new QPushButton(texts::Browse, page), "btnSelectFolder");
    btnSelectFolder->setAutoDefault(false);
    connect(btnSelectFolder, &QPushButton::clicked, this, &TformMain::btnSelectFolderClick);
    edit->addWidget(btnSelectFolder);
    column->addLayout(edit);
    column->addWidget(Named(MakeLabel(texts::FolderBrowseHint, "muted", page), "lblBrowseHint"));
    lblFolderNote = Named(MakeLabel(QString(), "text", page), "lblFolderNote");
    // Stays hidden until there is a note for the folder typed or chosen.
    lblFolderNote->setVisible(false);
    column->addWidget(lblFolderNote);
    column->addSpacing(6);
    column->addWidget(Named(MakeLabel(texts::FolderCaution, "caution", page), "lblCaution"));
    column->addStretch(1);
    row->addLayout(column, 1);
    return page;
}

QWidget* TformMain::BuildProgressPage() {
    auto* page = Named(new QWidget, "tabshRecoveryProgress");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(27, 12, 28, 10);
    column->setSpacing(6);

    imganiRecoveryProgress = Named(new TImageAnimator(page), "imganiRecoveryProgress");
    imganiRecoveryProgress->SetFrames(WorkingAnimation::Frames());
    column->addWidget(imganiRecoveryProgress, 0, Qt::AlignHCenter);

    lblSlownessHeading = Named(MakeLabel(texts::SlownessHeading, "heading", page), "lblSlownessHeading");
    column->addWidget(lblSlownessHeading);
    lblSlownessWarning = Named(MakeLabel(texts::SlownessWarning, "text", page), "lblSlownessWarning");
    column->addWidget(lblSlownessWarning);
    lnkOtherProduct = Named(new QLabel(page), "lnkOtherProduct");
    lnkOtherProduct->setTextFormat(Qt::RichText);
    // Both the URL and the caption are HTML-escaped because the label renders rich text. The link
    // is opened through ShellExecute from linkActivated rather than by the label itself.
    lnkOtherProduct->setText(
        QString("<a href=\"%1\" style=\"color:#1e6fb8;\">%2</a>")
            .arg(QString::fromStdString(MakerUrl(texts::OtherProductPagePath)).toHtmlEscaped(),
                 QString(texts::OtherProductLink).toHtmlEscaped()));
    lnkOtherProduct->setFocusPolicy(Qt::NoFocus);
    lnkOtherProduct->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(lnkOtherProduct, &QLabel::linkActivated, this,
            [](const QString& aLink) { ShellExecute("open", aLink.toStdString()); });
    column->addWidget(lnkOtherProduct);
    column->addStretch(1);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    lblCurrRecoveryDir =
        Named(MakeLabel(texts::CurrentDirectory, "subheading", page, false), "lblCurrRecoveryDir");
    edCurrRecoveryDir = Named(new QLineEdit(page), "edCurrRecoveryDir");
    lblCurrRecoveryFile =
        Named(MakeLabel(texts::CurrentFile, "subheading", page, false), "lblCurrRecoveryFile");
    edCurrRecoveryFile = Named(new QLineEdit(page), "edCurrRecoveryFile");
    // Display only: neither field can be edited or reached with Tab.
    for (QLineEdit* edit : {edCurrRecoveryDir, edCurrRecoveryFile}) {
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
    }
    grid->addWidget(lblCurrRecoveryDir, 0, 0);
    grid->addWidget(edCurrRecoveryDir, 0, 1);
    grid->addWidget(lblCurrRecoveryFile, 1, 0);
    grid->addWidget(edCurrRecoveryFile, 1, 1);
    column->addLayout(grid);

    lblTimeElapsed = Named(MakeLabel(texts::TimeElapsedInitial, "muted", page, false), "lblTimeElapsed");
    column->addWidget(lblTimeElapsed);
    stprogRecoveryProgress = Named(new TLedProgressBar(page), "stprogRecoveryProgress");
    stprogRecoveryProgress->setFixedSize(575, 28);
    stprogRecoveryProgress->SetPercent(50);
    column->addWidget(stprogRecoveryProgress, 0, Qt::AlignHCenter);
    column->addStretch(2);
    return page;
}

QWidget* TformMain::BuildFinishPage() {
    auto* page = Named(new QWidget, "tabshFinished");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(14, 20, 15, 10);
    row->setSpacing(12);
    fFinishPicture = Named(MakePicture(FinishPicture(QSize(kPictureWidth, 200)), page), "imgFinish");
    row->addWidget(fFinishPicture, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    lblFinishHeading = Named(MakeLabel(texts::FinishHeading, "heading", page), "lblFinishHeading");
    column->addWidget(lblFinishHeading);
    // A read-only plain-text memo rather than a label, so a long stop reason can scroll. No frame,
    // no interaction and no document margin make it read like the other labels.
    lblFinishText = Named(new QPlainTextEdit(page), "lblFinishText");
    lblFinishText->setReadOnly(true);
    lblFinishText->setFrameShape(QFrame::NoFrame);
    lblFinishText->setFocusPolicy(Qt::NoFocus);
    lblFinishText->setTextInteractionFlags(Qt::NoTextInteraction);
    // A long reason for a stop must not be cut off: the memo scrolls when the text outgrows it.
    lblFinishText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lblFinishText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lblFinishText->setContextMenuPolicy(Qt::NoContextMenu);
    lblFinishText->document()->setDocumentMargin(0);
    column->addWidget(lblFinishText, 1);
    lblFinishSummary = Named(MakeLabel(QString(), "text", page), "lblFinishSummary");
    column->addWidget(lblFinishSummary);
    // The "log" href is only a marker: lnkFullLogClick handles the click. The link stays hidden
    // until it is shown elsewhere.
    lnkFullLog = Named(new QLabel(page), "lnkFullLog");
    lnkFullLog->setTextFormat(Qt::RichText);
    lnkFullLog->setText(QString("<a href=\"log\" style=\"color:#1e6fb8;\">%1</a>")
                            .arg(QString(texts::FullLogLink).toHtmlEscaped()));
    lnkFullLog->setFocusPolicy(Qt::NoFocus);
    lnkFullLog->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    lnkFullLog->setVisible(false);
    connect(lnkFullLog, &QLabel::linkActivated, this, &TformMain::lnkFullLogClick);
    column->addWidget(lnkFullLog);
    // Hidden at a fixed 429 by 136 until it is shown elsewhere; finished loads are reported to
    // webControlSocialNavigateComplete2.
    webControlSocial = Named(new TSocialBrowser(page), "webControlSocial");
    webControlSocial->setFixedSize(429, 136);
    webControlSocial->setVisible(false);
    connect(webControlSocial, &TSocialBrowser::NavigateComplete, this,
            &TformMain::webControlSocialNavigateComplete2);
    column->addWidget(webControlSocial);
    row->addLayout(column, 1);
    return page;
}

void TformMain::BuildBottomPanel() {
    pnlBottom = Named(new QWidget(this), "pnlBottom");
    // A plain QWidget paints the style sheet's background and border only with this attribute set.
    pnlBottom->setAttribute(Qt::WA_StyledBackground, true);
    pnlBottom->setGeometry(0, ClientHeight - BottomPanelHeight, ClientWidth, BottomPanelHeight);

    // Every panel button is auto-default, and Continue is made the default. Enter presses Continue
    // unless another panel button has focus, in which case Enter presses that button.
    auto button = [this](const char* aName, const char* aCaption, int aWidth) {
        auto* b = Named(new QPushButton(aCaption, pnlBottom), aName);
        b->resize(aWidth, ButtonHeight);
        b->setAutoDefault(true);
        return b;
    };
    btnGetService = button("btnGetService", texts::GetService, 150);
    btnBack = button("btnBack", texts::Back, 80);
    btnContinue = button("btnContinue", texts::Continue, 80);
    btnCancel = button("btnCancel", texts::CloseWizard, 80);
    btnContinue->setDefault(true);
    connect(btnGetService, &QPushButton::clicked, this, &TformMain::btnGetServiceClick);
    connect(btnBack, &QPushButton::clicked, this, &TformMain::btnBackClick);
    connect(btnContinue, &QPushButton::clicked, this, &TformMain::btnContinueClick);
    connect(btnCancel, &QPushButton::clicked, this, &TformMain::btnCancelClick);
    // Tab order of the panel: left to right.
    setTabOrder(btnGetService, btnBack);
    setTabOrder(btnBack, btnContinue);
    setTabOrder(btnContinue, btnCancel);
}

void TformMain::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    // Only the first show centres the window and runs FormShow; showing it again after it was
    // minimised does neither.
    if (fShown) return;
    fShown = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // Centres on the available area: a 640 by 480 window on a 1920 by 1040 area centred at
        // (959, 519) gets its top-left corner at (639, 279).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    FormShow();
}

void TformMain::FormShow() {
    RefreshWizard();
    // The page stack has no tab headers to hide.
    LoadSocialPage();
}

void TformMain::closeEvent(QCloseEvent* aEvent) {
    // The window's close button asks like Cancel; the window goes only when the program ends.
    if (Application().Terminated()) {
        // After termination was requested, the close goes through and the window goes.
        aEvent->accept();
        return;
    }
    // Otherwise the close is refused, and btnCancelClick is called directly, whether or not the
    // Cancel button is enabled.
    aEvent->ignore();
    btnCancelClick();
}

// Escape would otherwise close the dialog. Instead it clicks Cancel, and QAbstractButton::click
// does nothing while the button is disabled.
void TformMain::reject() {
    btnCancel->click();
}

} // namespace qrt
