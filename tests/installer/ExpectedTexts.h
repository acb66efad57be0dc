// What the installer must show and hand on, written down here from its documentation: the tests
// compare the program with this table, never with its own string table, resource ids or constants,
// so that a text that is wrong in the product cannot be wrong in the expectation as well.
#pragma once

namespace expected {

// A text by number and the text it must be.
struct NumberedText {
  unsigned id;
  const char *text;
};

// The program's own string table: exactly these ids, exactly these texts.
constexpr unsigned kUpdatingId = 7, kWelcomeId = 10, kFatalErrorId = 33, kCopyErrorId = 44, kAboutMenuId = 101,
                   kRestartId = 104, kNoSignatureId = 114;
constexpr char kUpdating[] = "Updating...";
constexpr char kWelcome[] = "This program updates your CV Scanning Software.";
constexpr char kFatalError[] = "Fatal Error. Setup is unable to continue";
constexpr char kCopyError[] = "Error copying file...";
constexpr char kAboutMenu[] = "&About Patchwell...";
constexpr char kRestart[] = "The computer must be shut down and restarted for this change to take effect.";
constexpr char kNoSignature[] = "No digital signature...";
constexpr NumberedText kProgramTable[] = {
    {kUpdatingId, kUpdating},     {kWelcomeId, kWelcome}, {kFatalErrorId, kFatalError},   {kCopyErrorId, kCopyError},
    {kAboutMenuId, kAboutMenu},   {kRestartId, kRestart}, {kNoSignatureId, kNoSignature},
};

// Texts 3 (status line at the end; the box of a system that is not Windows Me) and 26 (the
// scanning application is running) are not in the program's table. Their wording is this
// project's: the resource library stand-in carries it, and the program falls back on the same
// wording when the library is absent.
constexpr unsigned kEndedId = 3, kAppRunningId = 26;
constexpr char kEnded[] = "Setup has ended.";
constexpr char kAppRunning[] = "CV Pictora Pro is running. Please close it and run Setup again.";

// Captions.
constexpr char kCaptionSetup[] = "Setup";
constexpr char kCaptionOsError[] = "Setup OS Error";
constexpr char kCaptionInvalidPath[] = "Invalid Path";
constexpr char kCaptionSetupError[] = "Setup Error";
constexpr char kCaptionWinDir[] = "Error WinDir";
constexpr char kCaptionCopyError[] = "Copy Error ";  // + the file name
constexpr char kCaptionAdapterError[] = "Adapter Error";

// Message box flags.
constexpr unsigned kFlagsWelcome = 0x41;  // MB_OKCANCEL | MB_ICONINFORMATION
constexpr unsigned kFlagsNotice = 0x00;   // MB_OK
constexpr unsigned kFlagsError = 0x10;    // MB_OK | MB_ICONHAND
constexpr unsigned kFlagsRestart = 0x44;  // MB_YESNO | MB_ICONINFORMATION

// Fixed English texts.
constexpr char kDeviceNotConnected[] = "Device not connected.";
constexpr char kFileNotFound[] = "File not found.";
constexpr char kInvalidFlag[] = "Invalid flag.";
constexpr char kErrorAddingRegistry[] = "Error adding registry.";
constexpr char kErrorConvertingPath[] = "Error converting path.";
constexpr char kCopyButtonError[] = "Copy Button registration error.";
constexpr char kScanButtonError[] = "Scan Button registration error.";
constexpr char kMailButtonError[] = "Email Button registration error.";
constexpr char kFaxButtonError[] = "Fax Button registration error.";
constexpr char kRefreshError[] = "WIA refresh error.";
constexpr char kOpenFailedPrefix[] = "Couldn't open source file: ";

// The four buttons, in registration order.
struct Button {
  const char *registration;
  unsigned kind;
  const char *launchKey;
  const char *program;
  const char *argument;
  const char *guid;
  const char *failure;
};
constexpr Button kButtons[] = {
    {"CV7400c_COPY", 2, "LAUNCH_APPLICATION_COPY", "cvipcopy.exe", "", "{0A05B9A1-A644-11d2-BAFF-00A02491DF4E}",
     kCopyButtonError},
    {"CV7400c_SCAN", 2, "LAUNCH_APPLICATION_SCAN", "CV Pictora Pro.exe", "", "{0A05B9A0-A644-11d2-BAFF-00A02491DF4E}",
     kScanButtonError},
    {"CV7400c_MAIL", 1, "LAUNCH_APPLICATION_MAIL", "cvbmset.exe", " 7", "{0A05B9A3-A644-11d2-BAFF-00A02491DF4E}",
     kMailButtonError},
    {"CV7400c_FAX", 1, "LAUNCH_APPLICATION_FAX", "cvbmset.exe", " 8", "{0A05B9A4-A644-11d2-BAFF-00A02491DF4E}",
     kFaxButtonError},
};

}  // namespace expected
