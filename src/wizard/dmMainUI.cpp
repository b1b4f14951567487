#include "wizard/dmMainUI.h"

#include "core/Application.h"
#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskRepo.h"
#include "disk/PartitionTable.h"
#include "platform/DeviceIO.h"
#include "support/ListUtils.h"
#include "support/PathUtils.h"
#include "update/SignatureRefresh.h"
#include "wizard/WizardApplication.h"
#include "wizard/WizardStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

QRT_UNIT("dmMain")

namespace qrt {

TdmodMainUI* dmodMain = nullptr;

namespace {

constexpr int kMainTimerInterval = 250;

} // namespace

TdmodMainUI::TdmodMainUI(QObject* aParent) : QObject(aParent) {
    QRT_ASSERT(dmodMain == nullptr, "WTF? The data module exists already");
    dmodMain = this;
    setObjectName("dmodMain");

    timerMain = new QTimer(this);
    timerMain->setObjectName("timerMain");
    timerMain->setInterval(kMainTimerInterval);
    connect(timerMain, &QTimer::timeout, this, &TdmodMainUI::timerMainTimer);
    timerMain->start();

    actnAppAbout = new QAction("About...", this);
    actnAppAbout->setObjectName("actnAppAbout");
    actnAppExit = new QAction("Exit", this);
    actnAppExit->setObjectName("actnAppExit");
    connect(actnAppExit, &QAction::triggered, this, &TdmodMainUI::actnAppExitExecute);
    actnHelpTopics = new QAction(this);
    actnHelpTopics->setObjectName("actnHelpTopics");
    actnHelpFAQ = new QAction(this);
    actnHelpFAQ->setObjectName("actnHelpFAQ");

    // The engine pumps Qt's events while it works and reports through message boxes owned by the
    // main form; a run in progress keeps error boxes of escaped exceptions away.
    fSavedPump = Application().SetMessagePump([] { QCoreApplication::processEvents(); });
    fSavedMessageBox =
        SetMessageBoxHandler([this](const std::string& aText, const std::string& aCaption, uint32_t aFlags) {
            return ShowQtMessageBox(fMainForm, aText, aCaption, aFlags);
        });
    if (auto* app = qobject_cast<TWizardApplication*>(QCoreApplication::instance()))
        app->SetBusyQuery([this] { return fEngine.IsRecovering(); });
    // The crash reporter: every exception the engine and the start-up work catch is written as one
    // line to stderr and to the wizard's error log; it never opens a box, so a run is never held up.
    fSavedExceptionHandler = SetExceptionHandler(nullptr);
    SetErrorLogFile(WizardErrorLogFile());

    DataModuleCreate();
}

TdmodMainUI::~TdmodMainUI() {
    DataModuleDestroy();
    if (auto* app = qobject_cast<TWizardApplication*>(QCoreApplication::instance()))
        app->SetBusyQuery(nullptr);
    SetErrorLogFile("");
    SetExceptionHandler(std::move(fSavedExceptionHandler));
    SetMessageBoxHandler(std::move(fSavedMessageBox));
    Application().SetMessagePump(std::move(fSavedPump));
    dmodMain = nullptr;
}

void TdmodMainUI::DataModuleCreate() {
    fEngine.fOutputFolder = DefaultOutputFolder();
    RefreshSignatureDatabase();
}

void TdmodMainUI::DataModuleDestroy() {
    delete fEngine.ClusterBitmap;
    fEngine.ClusterBitmap = nullptr;
}

void TdmodMainUI::RequestTermination() {
    Application().Terminate();
    // Outside a run the main loop ends at once; inside one, the run unwinds first and the loop ends
    // when the click handler that started it returns. The window stays up meanwhile. (Without a
    // running loop there is nothing to end, and asking would make every later loop return at once.)
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void TdmodMainUI::actnAppExitExecute() {
    RequestTermination();
}

std::string ChooseSignatureFolder() {
    // An installed database (DataFolder is not the program's folder) belongs to the package and is
    // never written: the refresh works on a per-user copy.
    const std::string shippedFolder = TApplication::DataFolder();
    auto writable = [](const std::string& aPath) { return ::access(aPath.c_str(), W_OK) == 0; };
    bool shippedOk = shippedFolder == TApplication::ExeFolder() && writable(shippedFolder);
    for (const char* name : {"FileIds.ini", "FileIdChecks.ini"}) {
        std::string file = shippedFolder + name;
        if (FileExists(file) && !writable(file)) shippedOk = false;
    }
    if (shippedOk) return shippedFolder;

    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data)) return shippedFolder;
    std::string folder = IncludeTrailingBackslash(data.toStdString());
    for (const char* name : {"FileIds.ini", "FileIdChecks.ini"}) {
        QString source = QString::fromStdString(shippedFolder + name);
        QString copy = QString::fromStdString(folder + name);
        if (!QFile::exists(copy) && QFile::exists(source) && QFile::copy(source, copy))
            QFile::setPermissions(copy,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return folder;
}

} // namespace qrt
