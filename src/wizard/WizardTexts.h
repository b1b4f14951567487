#pragma once

// The wizard's own texts. Captions, messages and the finish texts are read by users and by support
// staff who quote them back, so they stay exactly as written here.

namespace qrt::texts {

inline constexpr const char* AppTitle = "Morvask | Data Recovery Wizard";
inline constexpr const char* HelpFile = "Quillaby.chm";
inline constexpr const char* ExitingCaption =
    "Morvask | Exiting... Please wait while we cancel pending tasks...";

// --- Bottom panel ---------------------------------------------------------------------------------
inline constexpr const char* GetService = "Get Recovery Service";
inline constexpr const char* Back = "Back";
inline constexpr const char* Continue = "Continue";
inline constexpr const char* RecoverMyFiles = "Recover My Files!";
inline constexpr const char* OpenRecoveryFolder = "Open Recovery Folder";
inline constexpr const char* Cancel = "Cancel";
inline constexpr const char* CloseWizard = "Close Wizard";

// --- Questions ------------------------------------------------------------------------------------
inline constexpr const char* ConfirmExit = "Are you sure you want to exit?";
inline constexpr const char* ConfirmBackDuringRun =
    "Pressing the Back button will cancel the current recover process. Are you sure you want to proceed?";
inline constexpr const char* GoToPrefix = "Go to ";
inline constexpr const char* TooMuchDamage = "Sorry, too much damage found: ";
// Why a device without a file system cannot be recovered.
inline constexpr const char* NothingToRebuild = "No valid boot sector could be found or recreated!";
// A drive formatted with another file system; its name goes between the two.
inline constexpr const char* OtherFileSystemBefore = "The drive you chose holds a volume formatted as ";
inline constexpr const char* OtherFileSystemAfter =
    ", not FAT or exFAT. QRT Wizard recovers FAT12, FAT16, FAT32 and exFAT volumes; please choose another "
    "drive.";

// --- Intro page -----------------------------------------------------------------------------------
inline constexpr const char* IntroHeading = "Regarding Physical Damage:";
// The paragraphs of the intro text; the phone number and e-mail address follow the last one.
inline constexpr const char* IntroText1 =
    "No software can recover files from a flash drive or memory card that is physically damaged: "
    "a cracked casing, a bent connector, water damage, or a card that is no longer recognised when it "
    "is plugged in. Trying again and again can make such damage worse.";
inline constexpr const char* IntroText2 =
    "If you think your device may be physically damaged, press \"Get Recovery Service\". Our "
    "engineers work in a clean-room laboratory and recover files from devices that software cannot "
    "read.";
inline constexpr const char* IntroText3 = "Otherwise press Continue to start recovering your files. "
                                          "Questions? Call us or write to us:";

// --- Drive page -----------------------------------------------------------------------------------
inline constexpr const char* AvailableDrives = "Available Drives:";
inline constexpr const char* RemovableDrivesNode = "Removable drives: ";
inline constexpr const char* PhysicalDisksNode = "Physical disks: ";
inline constexpr const char* RemovableDisk = "Removable Disk";
inline constexpr const char* NoFileSystemFound = " (no file system found)";
inline constexpr const char* DriveHelp1 =
    "Select your flash drive or memory card from the list on the left. It may appear under "
    "\"Removable drives\" or under \"Physical disks\". Choose it under \"Removable drives\" first; if "
    "that does not bring back the files you want, start over and try it under \"Physical disks\".";
inline constexpr const char* DriveHelp2 =
    "If your drive is not in the list, it is most likely physically damaged. Press \"Get Recovery "
    "Service\" to have our engineers recover your files.";
// A volume that holds another file system: its name goes in place of %1.
inline constexpr const char* OtherFileSystemLine = " (%1, unsupported)";
inline constexpr const char* OtherFileSystemTip =
    "This volume holds %1. QRT Wizard recovers FAT12, FAT16, FAT32 and exFAT volumes only.";
// An exFAT volume the system still names, but whose boot region and its backup are both damaged.
inline constexpr const char* DamagedExFatLine = " (exFAT, boot region damaged)";
inline constexpr const char* DamagedExFatTip =
    "The boot region of this exFAT volume and its backup copy are both damaged: QRT Wizard cannot read it.";
inline constexpr const char* DamagedExFat =
    "The boot region of the exFAT volume on the drive you chose and its backup copy are both damaged; QRT "
    "Wizard cannot read it. Please choose another drive.";
inline constexpr const char* NoFileSystemTip =
    "No file system was found here. QRT Wizard rebuilds the FAT volume from the folders left on it "
    "before it recovers the files.";
inline constexpr const char* NoDrivesFound =
    "No flash drive or memory card was found. Plug in the drive or the card reader and press the "
    "refresh button above the list, or open a disk image file.";
// Devices this user may not open: their nodes go in place of %1 ("/dev/sdb and 2 more").
inline constexpr const char* RefusedDrives = "Drives this user may not read are missing from the list: %1.";
inline constexpr const char* RefusedDrivesAsRoot =
    "Drives the system does not let QRT Wizard read are missing from the list, although it runs as "
    "root: %1.";
inline constexpr const char* MoreDrives = "%1 and %2 more";
// How to get the rights: the pkexec command goes in place of %1, the quoted group names of %2.
inline constexpr const char* RightsByPkexecOrGroup =
    "To read them, close the wizard and start it with \"%1\", or have your user added to the group %2 "
    "and log in again.";
inline constexpr const char* RightsByPkexec = "To read them, close the wizard and start it with \"%1\".";
inline constexpr const char* RightsByGroup =
    "To read them, have your user added to the group %2, log in again and start the wizard again.";
inline constexpr const char* RightsByAdministrator =
    "Ask the administrator of this computer for the rights to read them.";
// Disk image files, listed in a group of their own.
inline constexpr const char* DiskImagesNode = "Disk images: ";
inline constexpr const char* OpenDiskImage = "Disk image file...";
inline constexpr const char* OpenDiskImageTitle = "Open a disk image file";
inline constexpr const char* DiskImageFilter = "Disk images (*.img *.dd *.raw *.bin *.iso)";
inline constexpr const char* AllFilesFilter = "All files (*)";
// Why a file cannot be listed as an image: the reason, then this.
inline constexpr const char* DiskImageChooseAnother = "Please choose another disk image file.";

// --- Folder page ----------------------------------------------------------------------------------
inline constexpr const char* FolderIntro =
    "Your files will now be recovered and placed in this folder on your hard drive:";
inline constexpr const char* Browse = "Browse";
inline constexpr const char* FolderBrowseHint =
    "Click Browse if you want to save the files to a different location.";
inline constexpr const char* FolderCaution =
    "CAUTION: Do not save your files to the drive that is being recovered or the files may be "
    "irretrievably lost. If in doubt, just keep the default settings and hit Recover My Files!";
inline constexpr const char* FolderOnSourceDevice =
    "The folder you chose lies on the drive that is being recovered. Saving there could overwrite the "
    "very files you want back. Please choose a folder on another drive.";
// Why the folder cannot be used; the folder and the system's reason follow.
inline constexpr const char* FolderCannotBeCreated = "The folder cannot be created or written to: ";
inline constexpr const char* FolderChooseAnother = "Please choose another folder.";
// Shown under the folder when it holds something already.
inline constexpr const char* FolderNotEmpty =
    "This folder is not empty. Nothing in it will be replaced: a recovered file whose name is taken "
    "gets a free name such as \"name (2).ext\".";
// Added when an earlier recovery left its list of saved files there.
inline constexpr const char* FolderNotEmptyLog =
    " Only the list of an earlier recovery, SavedFilesLog.txt, starts over.";
inline constexpr const char* SaveDialogTitle = "Select folder to save recovered files...";

// --- Progress page --------------------------------------------------------------------------------
inline constexpr const char* SlownessHeading = "Deep scan in progress...";
inline constexpr const char* SlownessWarning =
    "Depending on the size of your flash drive, this could take anywhere from 3 minutes to several "
    "hours to complete. While you wait: pictures that come back damaged or only in part can often be "
    "repaired with Morvask Photo Mender.";
inline constexpr const char* OtherProductLink = "Learn more about Morvask Photo Mender";
inline constexpr const char* CurrentDirectory = "Current Directory:";
inline constexpr const char* CurrentFile = "Current File:";
inline constexpr const char* TimeElapsedInitial = "Time Elapsed: xx:xx:xx";
inline constexpr const char* TimeElapsedPrefix = "Time elapsed: ";
inline constexpr const char* FilesRecoveredSoFar = " file(s) recovered so far!";
// The page once the run is over.
inline constexpr const char* ScanFinishedHeading = "Deep scan finished.";
inline constexpr const char* ScanFinishedText =
    "The whole drive has been scanned. Press Continue to see how many files came back and where they "
    "are.";
inline constexpr const char* ScanStoppedHeading = "Deep scan stopped.";
inline constexpr const char* ScanStoppedByUser = "The recovery was stopped before it could finish.";
// The output's folder of files whose place on the card is unknown.
inline constexpr const char* LostFilesFolder = "~LostFiles";

// --- Finish page ----------------------------------------------------------------------------------
inline constexpr const char* FinishHeading = "Recovery Complete!";
inline constexpr const char* FinishNothingSaved =
    "We regret that our software was unable to recover any file from your flash drive. The Morvask LLC "
    "data recovery engineers have advanced data recovery tools and techniques and can almost certainly "
    "recover your files. \r\n\r\nClick below to learn more about our discounted service.";
// "don’t" carries the typographic apostrophe (U+2019) and two blanks follow it.
inline constexpr const char* FinishFilesSaved =
    "QRT Wizard has finished recovering all files salvageable using automated software. If the folder is "
    "empty, or you don\u2019t  see the files you were hoping to find, more advanced procedures are "
    "required. The Morvask LLC data recoveryengineers have many advanced tools and can almost certainly "
    "get your data back. \r\nClick below to learn more about our discounted data recovery service.";

// A run that the output drive stopped: the heading, then the engine's reason, then this text with the
// number of files saved and the folder.
inline constexpr const char* FinishStoppedHeading = "Recovery Stopped";
inline constexpr const char* FinishStoppedSaved =
    "%1 file(s) were saved in %2 before the stop; the rest were not "
    "saved. Make room on that drive, or choose a folder on another "
    "drive, and run the recovery again.";

// A run stopped by the user: this text, then the number of files saved and the folder.
inline constexpr const char* FinishStoppedByUser =
    "The recovery was stopped before it could finish. %1 file(s) were saved in %2 until then.";
// What came back and where, under the finish text.
inline constexpr const char* SummaryRecovered = "Files recovered: %1";
// After the number, when files came back: where they came from.
inline constexpr const char* SummaryRecoveredKinds = " (%1 live, %2 deleted, %3 lost, %4 found by content)";
inline constexpr const char* SummaryBlankChains =
    "Not saved: %1 nameless chain(s) holding only one repeated byte";
inline constexpr const char* SummaryProblems = "Problems: %1";
inline constexpr const char* SummaryNoProblems = "Problems: none";
// After a problem's sentence in the summary's tooltip, when it came up more than once.
inline constexpr const char* ProblemTimes = " (%1 times)";
inline constexpr const char* SummaryFolder = "Saved in: %1";
inline constexpr const char* FullLogLink = "Open the full log";
// A folder or log that no program could be started for; its path follows.
inline constexpr const char* NoFileManager =
    "No file manager could be started to show the recovery folder. Your files are in: ";
inline constexpr const char* NoLogViewer = "No program could be started to show the log. It is the file: ";

// --- Web content of the finish page ---------------------------------------------------------------
inline constexpr const char* BlankSocialDocument =
    "<!DOCTYPE html><html><head><title>Morvask Recovery Wizard</title></head><body "
    "bgcolor=\"#FFFCF1\"></body></html>";
inline constexpr const char* SocialPagePath = "/Tarnwell/social.htm";
inline constexpr const char* SocialNoRecoveredPagePath = "/Tarnwell/socialNoRecovered.htm";
inline constexpr const char* ServicePagePath = "/Tarnwell/service.htm";
inline constexpr const char* OtherProductPagePath = "/Tarnwell/photomender.htm";

} // namespace qrt::texts
