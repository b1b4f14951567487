// qrtwizard [IMAGE]: the program a user starts to recover files from a flash drive, a memory card
// or a disk image file.

#include "core/Application.h"
#include "update/SignatureRefresh.h"
#include "wizard/WizardApplication.h"
#include "wizard/WizardStartup.h"
#include "wizard/WizardTexts.h"
#include "wizard/dmMainUI.h"
#include "wizard/fmMain.h"

int main(int argc, char** argv) {
    using namespace qrt;
    TWizardApplication app(argc, argv);
    InitWizardApplication();
    const std::string image = ParseWizardCommandLine(QCoreApplication::arguments());
    SetSignatureFolder(ChooseSignatureFolder());

    // The data module first: its creation sets the default output folder and refreshes the
    // signature database before any window is shown. The first form created after it is the main
    // window.
    TdmodMainUI dataModule;
    TformMain form(dataModule);
    form.show();
    // An image from the command line is listed, and selected, on the drive page.
    if (!image.empty()) form.AddDiskImage(image);
    return Application().Terminated() ? 0 : app.exec();
}
