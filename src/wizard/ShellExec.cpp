#include "wizard/ShellExec.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace qrt {

namespace {

constexpr int kStartTimeoutMs = 5000;

TShellHandler& CurrentShellHandler() {
    static TShellHandler handler;
    return handler;
}

// The desktop's opener runs as a child of its own: its exit status tells whether a program could be
// found for the target and could show it. The process is not tied to any window, so closing the
// wizard never takes down a file manager that the opener is still waiting for.
bool RunOpener(const QString& aOpener, const QString& aTarget, QObject* aContext,
               std::function<void()> aFailedLater) {
    auto* process = new QProcess;
    process->setProgram(aOpener);
    process->setArguments({aTarget});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(kStartTimeoutMs)) {
        delete process;
        return false;
    }
    QObject::connect(process, &QProcess::finished, process,
                     [process, context = QPointer<QObject>(aContext), tied = aContext != nullptr,
                      failed = std::move(aFailedLater)](int aCode, QProcess::ExitStatus aStatus) {
                         process->deleteLater();
                         if (aStatus == QProcess::NormalExit && aCode == 0) return;
                         if (tied && !context) return;
                         if (failed) failed();
                     });
    return true;
}

bool DesktopShell(const std::string& aVerb, const std::string& aTarget, QObject* aContext,
                  std::function<void()> aFailedLater) {
    QString target = QString::fromStdString(aTarget);
    const bool local = aVerb == "explore" || target.startsWith('/');
    if (local) {
        QString opener = QStandardPaths::findExecutable("xdg-open");
        if (!opener.isEmpty()) return RunOpener(opener, target, aContext, std::move(aFailedLater));
        return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
    }
    return QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

} // namespace

bool ShellExecute(const std::string& aVerb, const std::string& aTarget, QObject* aContext,
                  std::function<void()> aFailedLater) {
    auto& handler = CurrentShellHandler();
    if (handler) return handler(aVerb, aTarget);
    return DesktopShell(aVerb, aTarget, aContext, std::move(aFailedLater));
}

TShellHandler SetShellHandler(TShellHandler aHandler) {
    std::swap(CurrentShellHandler(), aHandler);
    return aHandler;
}

} // namespace qrt
