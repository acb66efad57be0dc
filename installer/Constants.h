// Names, paths, registry keys, identifiers and the fixed English texts of the installer.
// Texts by number live in res/mepatch.rc.
#pragma once

// ---- Files --------------------------------------------------------------------------------
constexpr char szAppFileName[] = "CV Pictora Pro.exe";    // the scanning application
constexpr char szAppName[] = "CV Pictora Pro";            // its window title while it runs
constexpr char szCopyFileName[] = "cvipcopy.exe";         // the copy application
constexpr char szButtonSetFileName[] = "cvbmset.exe";     // E-mail and Fax buttons' program
constexpr char szResourceLibrary[] = "resxlat.dll";
constexpr char szLaunchTableFile[] = "Lexicon.dat";
constexpr char szWiaDriverFile[] = "cvkwiamd.dll";
constexpr char szCollabFile[] = "cvkcollab.dll";
constexpr char szStiInfFile[] = "cv74sti.inf";
constexpr char szCopyInfFile[] = "cv7400cp.inf";
constexpr char szVxdFile[] = "cv7400cp.vxd";
constexpr char szInfSubfolder[] = "\\inf";
constexpr char szSystemSubfolder[] = "\\system";

// ---- Still-image monitor --------------------------------------------------------------------
constexpr char szRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr char szMonitorValue[] = "StillImageMonitor";
constexpr char szMonitorQuietSwitch[] = " -q";
constexpr DWORD dwMonitorStopPause = 2000;     // ms after the monitor was told to stop
constexpr DWORD dwMonitorRestartPause = 1000;  // ms after it was started again

// ---- The scanning application's window ------------------------------------------------------
constexpr char szAppWindowClass[] = "KestrelClass";
constexpr char szAppWindowTitle[] = "";
// The wait for the window to go away after WM_CLOSE: at most 100 polls 100 ms apart (10 s).
constexpr DWORD dwWindowPollPause = 100;
constexpr int nWindowPollLimit = 100;

// ---- Driver update --------------------------------------------------------------------------
constexpr char szUsbHardwareId[] = "USB\\VID_0C5E&PID_0917";
constexpr char szScannerHardwareId[] = "SCANNER\\LS7400STI";
constexpr char szDriverInfFile[] = "\\cv74sti.inf";

// ---- Button Manager and scanner buttons -----------------------------------------------------
constexpr char szButtonManagerKey[] = "Software\\Corvane\\Button Manager\\Registered Applications";
constexpr char szLaunchScanKey[] = "LAUNCH_APPLICATION_SCAN";
constexpr char szLaunchCopyKey[] = "LAUNCH_APPLICATION_COPY";
constexpr char szLaunchMailKey[] = "LAUNCH_APPLICATION_MAIL";
constexpr char szLaunchFaxKey[] = "LAUNCH_APPLICATION_FAX";
constexpr char szMailArgument[] = " 7";
constexpr char szFaxArgument[] = " 8";
constexpr int nLaunchKindApplication = 2;  // Copy and Scan
constexpr int nLaunchKindSetting = 1;      // E-mail and Fax
constexpr char szCopyRegistration[] = "CV7400c_COPY";
constexpr char szScanRegistration[] = "CV7400c_SCAN";
constexpr char szMailRegistration[] = "CV7400c_MAIL";
constexpr char szFaxRegistration[] = "CV7400c_FAX";
constexpr char szCopyEventGuid[] = "{0A05B9A1-A644-11d2-BAFF-00A02491DF4E}";
constexpr char szScanEventGuid[] = "{0A05B9A0-A644-11d2-BAFF-00A02491DF4E}";
constexpr char szMailEventGuid[] = "{0A05B9A3-A644-11d2-BAFF-00A02491DF4E}";
constexpr char szFaxEventGuid[] = "{0A05B9A4-A644-11d2-BAFF-00A02491DF4E}";

// ---- Captions -------------------------------------------------------------------------------
constexpr char szCaptionSetup[] = "Setup";
constexpr char szCaptionOsError[] = "Setup OS Error";
constexpr char szCaptionInvalidPath[] = "Invalid Path";
constexpr char szCaptionSetupError[] = "Setup Error";
constexpr char szCaptionWinDir[] = "Error WinDir";
constexpr char szCaptionCopyError[] = "Copy Error ";  // followed by the file name
constexpr char szCaptionAdapterError[] = "Adapter Error";

// ---- Fixed texts ----------------------------------------------------------------------------
constexpr char szDeviceNotConnected[] = "Device not connected.";
constexpr char szFileNotFound[] = "File not found.";
constexpr char szInvalidFlag[] = "Invalid flag.";
constexpr char szErrorAddingRegistry[] = "Error adding registry.";
constexpr char szErrorConvertingPath[] = "Error converting path.";
constexpr char szCopyButtonError[] = "Copy Button registration error.";
constexpr char szScanButtonError[] = "Scan Button registration error.";
constexpr char szMailButtonError[] = "Email Button registration error.";
constexpr char szFaxButtonError[] = "Fax Button registration error.";
constexpr char szRefreshError[] = "WIA refresh error.";
constexpr char szOpenFailedFormat[] = "Couldn't open source file: %s";
