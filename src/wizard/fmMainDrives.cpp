#include "wizard/fmMain.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskRepo.h"
#include "engine/RecoverySource.h"
#include "platform/DeviceIO.h"
#include "support/ListUtils.h"
#include "wizard/WizardFormat.h"
#include "wizard/WizardStartup.h"
#include "wizard/WizardTexts.h"
#include "wizard/dmMainUI.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <set>

namespace qrt {

namespace {

constexpr int kDiskRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;  // the image file an image volume lies in
constexpr int kVolumeRole = Qt::UserRole + 2; // its number in the image: a partition's, 0 the whole image
constexpr uint32_t kErrorBox = MB_OK | MB_ICONHAND | MB_DEFBUTTON2 | MB_TOPMOST; // 0x40110

// One volume of the list and what it holds.
struct TListedVolume {
    TxDiskAccessor* Disk = nullptr;
    TxVolumeFacts Facts; // Holds: "FAT16", "exFAT", the name of another file system, or empty
    int32_t Number = 0;  // the partition's number; 0 for a whole device
    std::string Scheme;  // "MBR", "EBR", "GPT"; empty for a whole device
};

TListedVolume Listed(TxDiskAccessor* aDisk, int32_t aNumber = 0, const std::string& aScheme = {}) {
    return {aDisk, TxRecoverySource::Facts({aNumber, aScheme, aDisk}), aNumber, aScheme};
}

// A volume formatted with another file system is shown for what it is, and cannot be chosen.
bool HoldsOther(const TListedVolume& aVolume) {
    return !aVolume.Disk->fFileSystem && !aVolume.Facts.Holds.empty();
}

std::string StateSuffix(const TListedVolume& aVolume) {
    if (aVolume.Disk->fFileSystem) return {};
    if (HoldsOther(aVolume) && aVolume.Facts.Holds == "exFAT") return texts::DamagedExFatLine;
    if (HoldsOther(aVolume))
        return QString(texts::OtherFileSystemLine)
            .arg(QString::fromStdString(aVolume.Facts.Holds))
            .toStdString();
    return texts::NoFileSystemFound;
}

// Where a volume lies: "/dev/sdb, logical partition 5".
std::string WhereText(const std::string& aDevice, const TListedVolume& aVolume) {
    if (aVolume.Number == 0) return aDevice;
    const char* kind = aVolume.Scheme == "EBR"   ? "logical partition "
                       : aVolume.Scheme == "GPT" ? "GPT partition "
                                                 : "partition ";
    return aDevice + ", " + kind + std::to_string(aVolume.Number);
}

// The tooltip: the whole line (the list may be narrower), where the volume lies, what it holds.
QString VolumeTooltip(const std::string& aLine, const std::string& aWhere, const TListedVolume& aVolume) {
    QString holds;
    if (aVolume.Disk->fFileSystem)
        holds = QString::fromStdString(aVolume.Facts.Holds +
                                       (aVolume.Facts.Label.empty() ? "" : ", label " + aVolume.Facts.Label));
    else if (HoldsOther(aVolume) && aVolume.Facts.Holds == "exFAT")
        holds = texts::DamagedExFatTip;
    else if (HoldsOther(aVolume))
        holds = QString(texts::OtherFileSystemTip).arg(QString::fromStdString(aVolume.Facts.Holds));
    else
        holds = texts::NoFileSystemTip;
    return QString::fromStdString(aLine) + "\n" + QString::fromStdString(aWhere) + "\n" + holds;
}

QTreeWidgetItem* NewVolumeNode(QTreeWidgetItem* aParent, const std::string& aText, const std::string& aWhere,
                               const TListedVolume& aVolume) {
    auto* node = new QTreeWidgetItem(aParent, QStringList(QString::fromStdString(aText)));
    node->setData(0, kDiskRole, QVariant::fromValue(reinterpret_cast<quintptr>(aVolume.Disk)));
    const QString tooltip = VolumeTooltip(aText, aWhere, aVolume);
    node->setToolTip(0, tooltip);
    node->setToolTip(1, tooltip);
    if (HoldsOther(aVolume)) node->setFlags(Qt::NoItemFlags);
    return node;
}

bool CanBeChosen(const QTreeWidgetItem* aNode) {
    return aNode->childCount() == 0 && (aNode->flags() & Qt::ItemIsSelectable) &&
           aNode->data(0, kDiskRole).value<quintptr>() != 0;
}

TxDiskAccessor* DiskOf(const QTreeWidgetItem* aNode) {
    return reinterpret_cast<TxDiskAccessor*>(aNode->data(0, kDiskRole).value<quintptr>());
}

// The nodes of the image aPath in the group of images.
std::vector<QTreeWidgetItem*> ImageNodes(QTreeWidgetItem* aGroup, const std::string& aPath) {
    std::vector<QTreeWidgetItem*> nodes;
    for (int i = 0; aGroup && i < aGroup->childCount(); ++i)
        if (aGroup->child(i)->data(0, kImageRole).toString() == QString::fromStdString(aPath))
            nodes.push_back(aGroup->child(i));
    return nodes;
}

// Of an image's nodes, the one to select: that of volume aNumber when it can be chosen, else the
// first with a mounted file system, else the first that can be chosen at all (one to rebuild).
QTreeWidgetItem* NodeToSelect(const std::vector<QTreeWidgetItem*>& aNodes, int32_t aNumber) {
    for (QTreeWidgetItem* node : aNodes)
        if (CanBeChosen(node) && node->data(0, kVolumeRole).toInt() == aNumber) return node;
    for (QTreeWidgetItem* node : aNodes)
        if (CanBeChosen(node) && DiskOf(node)->fFileSystem) return node;
    for (QTreeWidgetItem* node : aNodes)
        if (CanBeChosen(node)) return node;
    return nullptr;
}

} // namespace

void TformMain::RefreshDriveList() {
    // A selected image volume stays selected: the images are opened afresh below.
    if (fImageToSelect.empty()) {
        const QList<QTreeWidgetItem*> selected = trvwDriveList->selectedItems();
        if (selected.size() == 1 && selected.first()->data(0, kImageRole).isValid()) {
            fImageToSelect = selected.first()->data(0, kImageRole).toString().toStdString();
            fImageVolumeToSelect = selected.first()->data(0, kVolumeRole).toInt();
        }
    }
    trvwDriveList->clear();
    fRemovableNode = fPhysicalNode = fImageNode = nullptr;
    fModule.Engine().SetDisk(nullptr); // the devices it may point at go with the refresh
    fVolumeSources.clear();
    if (fDiskList) {
        delete fDiskList;
        fDiskList = nullptr;
        DiskRepo().RefreshPhysicalDisks();
        DiskRepo().RefreshLogicalDrives();
    }
    fDiskList = new TObjectList;
    fDiskList->OwnsItems = false;
    TxDiskRepo& repo = DiskRepo();
    // Physical disks are enumerated first, as they always were; their volumes are listed below.
    const int32_t lastDriveNo = repo.GetLastDriveNo();

    // Lettered drives with a mounted file system, or with another one (shown, not offered).
    std::vector<TListedVolume> lettered;
    std::set<std::string> letteredNodes;
    const char lastLetter = repo.GetLastDriveLetter();
    for (char letter = 'A'; lastLetter > 64 && letter <= lastLetter; ++letter) {
        TxDiskAccessor* drive = repo.FindLogicalDrive(letter);
        if (!drive || !IsRemovableDisk(drive)) continue;
        TListedVolume volume = Listed(drive);
        if (!drive->fFileSystem && !HoldsOther(volume)) continue;
        lettered.push_back(volume);
        letteredNodes.insert(DeviceResolve(drive->fParams.DevicePath));
    }

    // Physical disks, with the volumes the recovery source finds on them: a volume at sector 0, the
    // partitions of an MBR (with its logical partitions) or a GPT, else the whole disk to rebuild.
    std::vector<TListedVolume> wholeDisks, partitions, unmounted;
    for (int32_t n = 0; n <= lastDriveNo; ++n) {
        TxDiskAccessor* disk = repo.FindPhysicalDisk(n);
        // The floppy drives are offered under their letters.
        if (!disk || HasDriveLetter(disk) || !IsRemovableDisk(disk)) continue;
        const std::string node = DeviceResolve(disk->fParams.DevicePath);
        auto source = std::make_shared<TxRecoverySource>();
        std::string error;
        if (!source->Open(node, error)) continue;
        for (const TxSourceVolume& volume : source->Volumes()) {
            // A card without a partition table that has a letter is offered under that letter.
            if (volume.Number == 0 && letteredNodes.count(node)) continue;
            // Named after the physical disk it lies on.
            volume.Disk->fParams.DriveNo = disk->fParams.DriveNo;
            TListedVolume listed = Listed(volume.Disk, volume.Number, volume.Scheme);
            if (!volume.Disk->fFileSystem)
                unmounted.push_back(listed);
            else if (volume.Number == 0)
                wholeDisks.push_back(listed);
            else
                partitions.push_back(listed);
        }
        fVolumeSources.push_back(std::move(source));
        Application().ProcessMessages();
    }

    // Physical disks and partitions first, then the lettered drives, then the volumes without a
    // mounted file system: physical-disk lines are numbered by their place in that list.
    std::vector<TListedVolume> volumes = wholeDisks;
    volumes.insert(volumes.end(), partitions.begin(), partitions.end());
    volumes.insert(volumes.end(), lettered.begin(), lettered.end());
    volumes.insert(volumes.end(), unmounted.begin(), unmounted.end());
    for (const TListedVolume& volume : volumes)
        fDiskList->Add(volume.Disk);

    fRemovableNode = new QTreeWidgetItem(trvwDriveList, QStringList(texts::RemovableDrivesNode));
    for (const TListedVolume& volume : volumes) {
        TxDiskAccessor* disk = volume.Disk;
        if (HasDriveLetter(disk)) {
            char letter = DriveLetterOf(disk->fParams);
            std::string label = TxDiskRepo::GetVolumeLabel(letter);
            // The system names the labels of FAT drives; an exFAT volume's own is read from it.
            if (label.empty() && volume.Facts.Holds == "exFAT") label = volume.Facts.Label;
            std::string text = std::string(1, letter) + ": " +
                               (label.empty() ? texts::RemovableDisk : "'" + label + "'") + " (" +
                               FormatByteSize(disk->GetSizeInBytes()) + ")" + StateSuffix(volume);
            NewVolumeNode(fRemovableNode, text, DeviceResolve(disk->fParams.DevicePath), volume);
        }
        Application().ProcessMessages();
    }

    fPhysicalNode = new QTreeWidgetItem(trvwDriveList, QStringList(texts::PhysicalDisksNode));
    for (size_t i = 0; i < volumes.size(); ++i) {
        const TListedVolume& volume = volumes[i];
        TxDiskAccessor* disk = volume.Disk;
        if (!HasDriveLetter(disk)) {
            std::string text = std::to_string(i) + ":  " + disk->GetDisplayName() + " " +
                               FormatByteSize(disk->GetSizeInBytes()) + StateSuffix(volume);
            NewVolumeNode(fPhysicalNode, text, WhereText(disk->fParams.DevicePath, volume), volume);
        }
        Application().ProcessMessages();
    }

    if (fRemovableNode->childCount() > 0) {
        fPhysicalNode->setExpanded(false);
        trvwDriveList->expandRecursively(trvwDriveList->indexFromItem(fRemovableNode));
    } else {
        delete fRemovableNode;
        fRemovableNode = nullptr;
    }
    if (fPhysicalNode->childCount() == 0) {
        delete fPhysicalNode;
        fPhysicalNode = nullptr;
    }

    // Disk images, opened afresh as the devices are. One that cannot be read any more (deleted,
    // moved, its medium gone) leaves the list, and the user is told why.
    QTreeWidgetItem* toSelect = nullptr;
    std::vector<std::string> gone, reasons;
    for (const std::string& path : fImagePaths) {
        auto source = std::make_shared<TxRecoverySource>();
        std::string error;
        if (!source->Open(path, error)) {
            gone.push_back(path);
            reasons.push_back(error);
            continue;
        }
        QTreeWidgetItem* node = ListImage(source, path, path == fImageToSelect ? fImageVolumeToSelect : -1);
        if (path == fImageToSelect) toSelect = node;
    }
    for (const std::string& path : gone)
        fImagePaths.erase(std::find(fImagePaths.begin(), fImagePaths.end(), path));
    fImageToSelect.clear();
    fImageVolumeToSelect = -1;
    if (toSelect) {
        trvwDriveList->setCurrentItem(toSelect);
        trvwDriveList->scrollToItem(toSelect);
    }

    UpdateDriveNotes();
    actlstMainUpdate();
    for (const std::string& reason : reasons)
        MessageBox(reason + ".", Application().Title, kErrorBox);
}

QTreeWidgetItem* TformMain::ListImage(const std::shared_ptr<TxRecoverySource>& aSource,
                                      const std::string& aPath, int32_t aNumber) {
    if (!fImageNode) fImageNode = new QTreeWidgetItem(trvwDriveList, QStringList(texts::DiskImagesNode));
    const std::string name = QFileInfo(QString::fromStdString(aPath)).fileName().toStdString();
    std::vector<QTreeWidgetItem*> nodes;
    for (const TxSourceVolume& volume : aSource->Volumes()) {
        TListedVolume listed = Listed(volume.Disk, volume.Number, volume.Scheme);
        std::string text = name + (volume.Number ? " [part" + std::to_string(volume.Number) + "]" : "") +
                           "  " + FormatByteSize(volume.Disk->GetSizeInBytes()) + StateSuffix(listed);
        QTreeWidgetItem* node = NewVolumeNode(fImageNode, text, WhereText(aPath, listed), listed);
        node->setData(0, kImageRole, QString::fromStdString(aPath));
        node->setData(0, kVolumeRole, volume.Number);
        fDiskList->Add(volume.Disk);
        nodes.push_back(node);
    }
    fImageNode->setExpanded(true);
    fVolumeSources.push_back(aSource);
    return NodeToSelect(nodes, aNumber);
}

bool TformMain::AddDiskImage(const std::string& aPath) {
    auto source = std::make_shared<TxRecoverySource>();
    std::string error;
    if (!source->Open(aPath, error)) {
        MessageBox(error + ".\r\n\r\n" + texts::DiskImageChooseAnother, Application().Title, kErrorBox);
        return false;
    }
    if (std::find(fImagePaths.begin(), fImagePaths.end(), aPath) == fImagePaths.end())
        fImagePaths.push_back(aPath);
    if (ActivePage() != tabshSelectDrive || !fDiskList) {
        // Listed, and selected, when the drive page fills its list.
        fImageToSelect = aPath;
        fImageVolumeToSelect = -1;
        return true;
    }

    // On the drive page a new image joins the list at once; one listed already is selected again.
    std::vector<QTreeWidgetItem*> nodes = ImageNodes(fImageNode, aPath);
    QTreeWidgetItem* toSelect = nodes.empty() ? ListImage(source, aPath, -1) : NodeToSelect(nodes, -1);
    if (toSelect) {
        trvwDriveList->setCurrentItem(toSelect);
        trvwDriveList->scrollToItem(toSelect);
    }
    UpdateDriveNotes();
    actlstMainUpdate();
    return true;
}

void TformMain::UpdateDriveNotes() {
    const std::string refused = RefusedDrivesText(FindRefusedDrives());
    lblAccessDenied->setText(QString::fromStdString(refused));
    lblAccessDenied->setVisible(!refused.empty());
    const bool none = refused.empty() && (!fDiskList || fDiskList->Count == 0);
    lblNoDrives->setVisible(none);
    // The picture makes room for a note.
    if (auto* picture = tabshSelectDrive->findChild<QLabel*>("imgDrives"))
        picture->setVisible(refused.empty() && !none);
}

bool TformMain::CanLeaveDrivePage() const {
    const QList<QTreeWidgetItem*> selected = trvwDriveList->selectedItems();
    return selected.size() == 1 && CanBeChosen(selected.first());
}

TxDiskAccessor* TformMain::SelectedDisk() const {
    if (!CanLeaveDrivePage()) return nullptr;
    return DiskOf(trvwDriveList->selectedItems().first());
}

void TformMain::btnRefreshClick() {
    RefreshDriveList();
}

void TformMain::btnOpenImageClick() {
    const QString start = fImagePaths.empty()
                              ? QDir::homePath()
                              : QFileInfo(QString::fromStdString(fImagePaths.back())).absolutePath();
    QFileDialog dialog(this, texts::OpenDiskImageTitle, start);
    dialog.setObjectName("dlgOpenImage");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({texts::DiskImageFilter, texts::AllFilesFilter});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    AddDiskImage(dialog.selectedFiles().first().toStdString());
}

} // namespace qrt
