// The machine core: scenario loading, settings, staged faults, and the system functions that
// read them (version, language, programs started, pauses, driver updates, message texts).
#include "scenario.h"

#include <algorithm>
#include <cstdarg>

namespace {

TEST(Scenario, LoadsMachineRegistryAndSettingsIntoAFreshWorkFolder) {
  Scenario s;
  s.file("e/PATCH/mepatch.exe").file("c/WINDOWS/win.ini", "[windows]\n");
  s.setting("program = E:\\PATCH\\mepatch.exe").setting("langid = 0x0407");
  // The uneven blanks around '|' and ':' are deliberate: the readers below must get one tidy form.
  // An answer may name its box, as with "welcome", or describe it by a caption and a text pattern.
  s.setting("box = welcome |Setup| Welcome*").setting("answer = welcome:IDOK").setting("answer = Setup|*restart* : IDNO");
  s.registry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Name\"=\"value\"\n");
  std::string error;
  ASSERT_TRUE(s.load(&error)) << error;

  EXPECT_TRUE(fs::exists(s.machine() / "c" / "WINDOWS" / "win.ini"));
  std::string v;
  EXPECT_TRUE(hostwin::reg::get_string("HKEY_LOCAL_MACHINE\\Software\\Test", "Name", &v));
  EXPECT_EQ(v, "value");
  EXPECT_EQ(hostwin::sim::settings("box"), (std::vector<std::string>{"welcome | Setup | Welcome*"}));
  EXPECT_EQ(hostwin::sim::settings("answer"), (std::vector<std::string>{"welcome: IDOK", "Setup | *restart*: IDNO"}));
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
  char cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  // No call has set the current folder; the load took it from the folder of the program setting.
  EXPECT_STREQ(cwd, "E:\\PATCH");

  // The run changes only the work folder's copy.
  ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\win.ini"));
  EXPECT_TRUE(fs::exists(s.scenario_dir() / "machine" / "c" / "WINDOWS" / "win.ini"));
  // Loading again starts over from the scenario.
  ASSERT_TRUE(s.load(&error)) << error;
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\win.ini"), INVALID_FILE_ATTRIBUTES);
}

// The table pairs a faulty line with a part of the message it must cause. Matching only a part
// leaves the wording free to change around the words that tell a scenario's writer what is wrong.
TEST(Scenario, BadInputIsRefusedWithAMessage) {
  struct Case {
    const char *setting;
    const char *message;
  } cases[] = {
      {"versoin = winme", "unknown setting"},
      {"version = winvista", "unknown version"},
      {"langid = 0x12345", "16-bit"},
      {"answer = IDYES", "an answer names its box"},
      {"answer = welcome: YES", "unknown button 'YES'"},
      {"answer = nothing: IDOK", "no box named 'nothing'"},
      {"answer = Setup | : IDOK", "needs the text"},
      {"box = welcome | Setup", "name | caption | text"},
      {"box = wel:come | Setup | *", "no ':'"},
      {"window = KestrelClass|", "class|title|behaviour"},
      {"window = KestrelClass||sometimes", "closes-after-polls"},
      {"fail = GetWindowsDirectoryA", "unknown setting"},
      {"driver = USB\\X|ok", "unknown setting"},
      {"just words", "key = value"},
      {"program = Q:\\x.exe", "not a path on the machine"},
      {"program = C:\\MISSING\\x.exe", "folder does not exist"},
      // Every setting is checked before the run: what a function would later trip over is
      // refused here, with the line.
      {"window = KestrelClass||closes-after-polls \t2", "control character"},
      {"window = KestrelClass||closes-after-polls  2", "closes-after-polls N"},
      {"window = KestrelClass||closes-after-polls -2", "closes-after-polls N"},
      {"window = KestrelClass||closes-after-polls 2000000", "closes-after-polls N"},
      {"window = |title|never", "needs a class"},
      {"langid = 0x", "16-bit"},
      {"langid = -1", "16-bit"},
      {"readonly = C:\\missing.dll", "no such file"},
      {"readonly = C:\\", "no such file"},
  };
  // A new Scenario for each row keeps a bad line from one case out of the next.
  for (const Case &c : cases) {
    Scenario s;
    // The comment and the valid version put the line under test third, which shows that comment
    // lines are counted. In the "winvista" row that line is also a second version, and the error
    // still speaks of the unknown value, not of the repetition.
    s.dir("c").setting("# a comment first").setting("version = winme").setting(c.setting);
    std::string error;
    EXPECT_FALSE(s.load(&error)) << c.setting;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.setting << ": " << error;
    // rfind with position 0 can match only at the start, so this is a prefix test: the message has
    // to open with the file and the line.
    EXPECT_EQ(error.rfind("settings.ini line 3: ", 0), 0u) << c.setting << ": " << error;
  }

  Scenario twice;
  twice.dir("c").setting("version = winme").setting("version = win98");
  std::string error;
  EXPECT_FALSE(twice.load(&error));
  EXPECT_NE(error.find("given twice"), std::string::npos) << error;

  // Folders under machine/ are drives, and only the letters c to z are accepted, so a folder named
  // "a" stops the load.
  Scenario bad_drive;
  bad_drive.dir("a");
  EXPECT_FALSE(bad_drive.load(&error));
  EXPECT_NE(error.find("c to z"), std::string::npos) << error;

  Scenario bad_registry;
  // The key's closing bracket is left out on purpose, and the error must name the registry file
  // instead of the settings.
  bad_registry.dir("c").registry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\n");
  EXPECT_FALSE(bad_registry.load(&error));
  EXPECT_NE(error.find("registry.reg"), std::string::npos) << error;
}

// What a setting's readers see is the one form the load accepted.
TEST(Scenario, SettingsAreReadBackInOneForm) {
  Scenario s;
  // Blanks around the fields go, the blank title becomes an empty field and the number is
  // rewritten, so "02" is read back as "2". Code that reads the setting therefore need not trim or
  // parse variants.
  s.dir("c").setting("window =  KestrelClass | | closes-after-polls 02 ").setting("langid = 0x0407");
  ASSERT_TRUE(s.load());
  EXPECT_EQ(hostwin::sim::settings("window"), std::vector<std::string>{"KestrelClass||closes-after-polls 2"});
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
}

// A scenario on a base: the base's machine without the removed files and with the scenario's
// own over it, the base's registry and then the scenario's, the base's settings but for the keys
// the scenario gives. The work folder keeps the scenario as loaded, as one folder without a base.
TEST(Scenario, ABaseIsChangedByTheScenarioOnIt) {
  Scenario base;
  base.file("e/PATCH/mepatch.exe").file("e/PATCH/Lexicon.dat", "table").file("d/App.exe");
  base.setting("program = E:\\PATCH\\mepatch.exe").setting("langid = 0x0407").setting("box = welcome | Setup | *");
  base.setting("answer = welcome: IDOK").setting("window = Kestrel||never");
  base.registry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Base\"=\"1\"\n\"Both\"=\"base\"\n");
  // The base is only written to disk, never loaded here: loading s reads it from its folder.
  base.write_files();
  Scenario s;
  // An empty file is still the scenario's own file and must replace the base's "table"; treating
  // empty content as absent would let the base show through.
  s.file("e/PATCH/Lexicon.dat", "");
  // A relative base is resolved from the scenario's own folder, not from the folder the test
  // program happens to run in.
  s.setting("base = " + fs::relative(base.scenario_dir(), s.scenario_dir()).string());
  // These lines cover three ways to change a base. "remove" finds d/App.exe in any case, an answer
  // replaces the base's answers as a group instead of joining them, and "none" leaves the window
  // list empty. The keys not given here, program and langid, come from the base.
  s.setting("remove = d:\\app.exe").setting("answer = welcome: IDCANCEL").setting("window = none");
  // Both registries define "Both", and the scenario's is applied second, so "own" wins while
  // "Base" stays.
  s.registry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Both\"=\"own\"\n");
  std::string error;
  ASSERT_TRUE(s.load(&error)) << error;

  // Kept as a lambda because the same checks must hold twice: after composing from the base and
  // after loading the saved result alone. The text passed in tells the two runs apart in a
  // failure.
  auto machine_is_composed = [&](const std::string &what) {
    EXPECT_FALSE(fs::exists(s.machine() / "d" / "App.exe")) << what;
    EXPECT_TRUE(fs::exists(s.machine() / "e" / "PATCH" / "mepatch.exe")) << what;
    EXPECT_EQ(read_host(s.machine() / "e" / "PATCH" / "Lexicon.dat"), "") << what;
    std::string v;
    EXPECT_TRUE(hostwin::reg::get_string("HKEY_LOCAL_MACHINE\\Software\\Test", "Base", &v) && v == "1") << what;
    EXPECT_TRUE(hostwin::reg::get_string("HKEY_LOCAL_MACHINE\\Software\\Test", "Both", &v) && v == "own") << what;
    EXPECT_EQ(hostwin::sim::settings("answer"), std::vector<std::string>{"welcome: IDCANCEL"}) << what;
    EXPECT_TRUE(hostwin::sim::settings("window").empty()) << what;
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0407) << what;
    EXPECT_EQ(hostwin::sim::setting("program"), "E:\\PATCH\\mepatch.exe") << what;
  };
  machine_is_composed("on the base");
  // The removal applied to the composed copy only; the base's folder still has the file for other
  // scenarios.
  EXPECT_TRUE(fs::exists(base.scenario_dir() / "machine" / "d" / "App.exe"));

  // The scenario as loaded, from the work folder, is the same machine on its own.
  const fs::path loaded = s.work_dir().parent_path() / "loaded";
  // Moved out of the work folder first, because the next load starts that folder over and would
  // otherwise destroy its own source.
  fs::rename(s.work_dir() / "scenario", loaded);
  // Calls the loader directly with the saved folder; s.load would read the original scenario and
  // its base again and prove nothing about the saved one.
  ASSERT_TRUE(hostwin::sim::load_scenario(loaded.string(), s.work_dir().string(), &error)) << error;
  machine_is_composed("as loaded");
  // Loaded again, it is written again as it is.
  EXPECT_EQ(read_host(s.work_dir() / "scenario" / "settings.ini"), read_host(loaded / "settings.ini"));
}

// A Windows folder holds one entry per name, whatever its case: a scenario's own file replaces
// the base's file of that name (its own spelling stays), with or without a `remove` of the base's
// name, and its folders go into the base's folders of their name.
TEST(Scenario, AScenariosOwnFileReplacesTheBasesOfTheSameNameInAnyCase) {
  Scenario base;
  base.file("d/App/cvbmset.exe", "base").file("d/App/Other.exe", "other").dir("c");
  base.write_files();
  // Both ways must end the same: removing the base's file first must not take the scenario's own
  // file with it, and leaving out the removal must not leave two files.
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "with remove" : "without remove");
    Scenario s;
    s.file("d/APP/CVBMSet.exe", "own");
    s.setting("base = " + fs::relative(base.scenario_dir(), s.scenario_dir()).string());
    if (remove) s.setting("remove = D:\\App\\cvbmset.exe");
    std::string error;
    ASSERT_TRUE(s.load(&error)) << error;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(s.machine() / "d")) names.push_back(e.path().filename().string());
    // Folder and file differ in whose spelling survives. The folder already exists in the base and
    // stays "App", while the file is replaced as a whole and takes the scenario's spelling,
    // "CVBMSet.exe".
    EXPECT_EQ(names, std::vector<std::string>{"App"});
    names.clear();
    for (const auto &e : fs::directory_iterator(s.machine() / "d" / "App")) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no particular order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CVBMSet.exe", "Other.exe"}));
    EXPECT_EQ(read_host(s.machine() / "d" / "App" / "CVBMSet.exe"), "own");
    // The scenario as loaded holds the same one file.
    EXPECT_EQ(read_host(s.work_dir() / "scenario" / "machine" / "d" / "App" / "CVBMSet.exe"), "own");
    EXPECT_FALSE(fs::exists(s.work_dir() / "scenario" / "machine" / "d" / "App" / "cvbmset.exe"));
  }
}

TEST(Scenario, ABadBaseOrRemovalIsRefusedWithItsFileAndLine) {
  Scenario nested;
  // Having a base of its own is what disqualifies this scenario as a base: bases do not nest, and
  // the error points at this line in the nested file.
  nested.dir("c").setting("base = /");
  nested.write_files();
  Scenario bad;
  bad.dir("c").setting("# comment").setting("versoin = winme");
  bad.write_files();
  Scenario base;
  base.file("c/x.txt").setting("window = none");
  base.write_files();
  // An error inside a base is reported with the full path of the base's settings file, whereas an
  // error in the scenario itself says just "settings.ini"; the two strings here build the expected
  // starts.
  const std::string nested_ini = (nested.scenario_dir() / "settings.ini").string();
  const std::string bad_ini = (bad.scenario_dir() / "settings.ini").string();
  struct Case {
    std::vector<std::string> settings;
    std::string message;  // the start of the error
  } cases[] = {
      {{"base = /no/such/folder"}, "settings.ini line 1: base: not a scenario (no machine/ folder)"},
      {{"base = " + nested.scenario_dir().string()}, nested_ini + " line 1: base: a base scenario has no base"},
      {{"base = " + bad.scenario_dir().string()}, bad_ini + " line 2: versoin: unknown setting"},
      {{"remove = C:\\x.txt"}, "settings.ini line 1: remove: only a scenario with a base"},
      {{"base = " + base.scenario_dir().string(), "remove = C:\\missing.txt"},
       "settings.ini line 2: remove: no such file on the machine"},
      {{"base = " + base.scenario_dir().string(), "remove = C:\\"}, "settings.ini line 2: remove: no such file"},
      {{"window = none", "window = Kestrel||never"}, "settings.ini line 1: window: 'none' stands alone"},
      {{"box = prompt | Setup | *", "box = prompt | Setup | Other*"}, "settings.ini line 2: box: 'prompt' named twice"},
  };
  // Where two lines conflict, the table fixes which one is blamed: "none" beside another window is
  // reported at the line with "none", a box name used twice at its second use.
  for (const Case &c : cases) {
    Scenario s;
    s.dir("c");
    for (const std::string &line : c.settings) s.setting(line);
    std::string error;
    EXPECT_FALSE(s.load(&error)) << c.message;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

TEST(Scenario, NeverEmptiesAForeignWorkFolderAndRefusesLinks) {
  Scenario s;
  s.dir("c");
  fs::create_directories(s.work_dir());
  // The work folder is emptied by a load only if it is one the loader may reuse. A file it did not
  // put there makes it refuse, and the file must survive the refusal.
  std::ofstream(s.work_dir() / "precious.txt") << "keep";
  std::string error;
  EXPECT_FALSE(s.load(&error));
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(s.work_dir() / "precious.txt"));

  Scenario linked;
  linked.dir("c");
  // Placed straight into the scenario's folder on the host, since a link to "/" would let paths on
  // drive C: lead out of the machine.
  fs::create_directory_symlink("/", linked.scenario_dir() / "machine" / "c" / "escape");
  EXPECT_FALSE(linked.load(&error));
  EXPECT_NE(error.find("symbolic links"), std::string::npos) << error;
}

TEST(Faults, BadStagedValuesAreRefusedAtLoad) {
  struct Case {
    const char *name, *value, *message;
  } cases[] = {
      {"newdev.USB\\X", "maybe", "'ok', 'fail' or 'fail CODE'"},
      {"newdev.USB\\X", "fail soon", "'ok', 'fail' or 'fail CODE'"},
      {"newdev.USB\\X", "fail 010x", "'fail CODE'"},
      {"newdev.", "ok", "needs a hardware id"},
      {"GetWindowsDirectoryA", "yes", "is \"fail\""},
      {"CopyFile", "fail", "no staged fault for 'CopyFile'"},
      {"GetWindowsDirectoryA.C:\\", "fail", "takes no argument"},
      {"CopyFileA.", "fail", "empty argument"},
  };
  // The message must also name the fault, because a scenario can stage many and the reason alone
  // would not tell which one to correct. The rows cover bad values, a name without its "A" suffix,
  // and arguments that are absent, empty or not allowed.
  for (const Case &c : cases) {
    Scenario s;
    s.dir("c").stage(c.name, c.value);
    std::string error;
    EXPECT_FALSE(s.load(&error)) << c.name << "=" << c.value;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
  }
}

TEST(Faults, StagedPlatformFaultsFailTheNamedCalls) {
  Scenario s;
  s.file("e/PATCH/mepatch.exe").file("d/Apps/Long Name.exe");
  s.setting("program = E:\\PATCH\\mepatch.exe");
  s.stage("GetWindowsDirectoryA").stage("GetModuleFileNameA").stage("GetShortPathNameA");
  // The function's name ends at the first dot, so the argument here is "b.dll", dot included.
  s.stage("CopyFileA.b.dll");
  ASSERT_TRUE(s.load());
  // Filled beforehand so that the check after the three failing calls can show that none of them
  // wrote to the buffer.
  char buf[MAX_PATH] = "unchanged";
  SetLastError(0);
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), 0u);
  EXPECT_EQ(GetShortPathNameA("D:\\Apps\\Long Name.exe", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "unchanged");
  // A fault with an argument hits only that argument.
  EXPECT_TRUE(CopyFileA("E:\\PATCH\\mepatch.exe", "D:\\a.dll", FALSE));
  // Succeeds although the target is b.dll: the fault goes by the file name of the source. The next
  // copy reads from b.dll and fails.
  ASSERT_TRUE(CopyFileA("E:\\PATCH\\mepatch.exe", "D:\\b.dll", FALSE));
  EXPECT_FALSE(CopyFileA("D:\\b.dll", "D:\\c.dll", FALSE));
  EXPECT_TRUE(hostwin::sim::fault("CopyFileA", "B.DLL"));
  EXPECT_FALSE(hostwin::sim::fault("CopyFileA", "a.dll"));
  // Unstaged functions work.
  EXPECT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
}

TEST(Faults, StagedRegistryFaultsFailTheNamedKeyOrValue) {
  Scenario s;
  // A fault on opening is matched by the key's path below the root, one on reading or writing by
  // the value's name. Case plays no part, as the lower-case open below shows.
  s.dir("c").stage("RegOpenKeyExA.Software\\Locked").stage("RegQueryValueExA.Hidden");
  s.stage("RegSetValueExA.Refused");
  s.registry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Locked]\n\n[HKEY_LOCAL_MACHINE\\Software\\Open]\n"
             "\"Hidden\"=\"x\"\n\"Shown\"=\"y\"\n");
  ASSERT_TRUE(s.load());
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\locked", 0, KEY_READ, &hKey), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Open", 0, KEY_ALL_ACCESS, &hKey), ERROR_SUCCESS);
  char data[16];
  DWORD size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(hKey, "Hidden", nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size), ERROR_ACCESS_DENIED);
  // RegQueryValueExA uses the size for input and output, so it is set again to the full buffer
  // before the next query.
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(hKey, "Shown", nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size), ERROR_SUCCESS);
  const BYTE text[] = "z";
  EXPECT_EQ(RegSetValueExA(hKey, "Refused", 0, REG_SZ, text, sizeof text), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(hKey, "Other", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
  RegCloseKey(hKey);
  // A refused write must leave no value behind, not even an empty one.
  EXPECT_FALSE(hostwin::reg::get_value("HKLM\\Software\\Open", "Refused", nullptr));
}

TEST(System, EnvironmentStringsExpandAsOnWindowsMe) {
  Scenario s;
  // Moves the Windows folder so that the expansions below cannot pass with a fixed C:\WINDOWS;
  // %Temp% has to follow it to C:\WIN\TEMP.
  s.dir("c").setting("windows = C:\\WIN");
  ASSERT_TRUE(s.load());
  struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"%windir%\\SYSTEM\\STIMON.EXE", "C:\\WIN\\SYSTEM\\STIMON.EXE"},
      {"%WINDIR%;%Temp%", "C:\\WIN;C:\\WIN\\TEMP"},
      {"%nosuch%\\x %windir%", "%nosuch%\\x C:\\WIN"},
      {"100% done", "100% done"},
      {"%%", "%%"},
      {"", ""},
  };
  for (const auto &c : cases) {
    char out[64] = {};
    // The result counts the terminator, so the empty string gives 1. Unknown names and stray
    // percent signs stay in the text as they are, and so they count too.
    EXPECT_EQ(ExpandEnvironmentStringsA(c.in, out, sizeof out), std::strlen(c.out) + 1) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Too small a buffer: the size needed, the buffer untouched.
  char small[4] = "abc";
  // "C:\WIN" has six characters and the terminator makes seven.
  EXPECT_EQ(ExpandEnvironmentStringsA("%windir%", small, sizeof small), 7u);
  EXPECT_STREQ(small, "abc");
}

TEST(System, VersionAndLanguageFollowTheSettings) {
  struct Case {
    const char *version;
    DWORD platform, major, minor;
  } cases[] = {{"winme", VER_PLATFORM_WIN32_WINDOWS, 4, 90},
               {"win98", VER_PLATFORM_WIN32_WINDOWS, 4, 10},
               {"winxp", VER_PLATFORM_WIN32_NT, 5, 1}};
  for (const Case &c : cases) {
    Scenario s;
    s.dir("c").setting(std::string("version = ") + c.version);
    ASSERT_TRUE(s.load());
    OSVERSIONINFOA v;
    // Filled with a non-zero pattern so that a field the call forgets to set cannot match by luck.
    // The size has to be stored afterwards, since the fill overwrites it.
    std::memset(&v, 0xCC, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v)) << c.version;
    EXPECT_EQ(v.dwPlatformId, c.platform) << c.version;
    EXPECT_EQ(v.dwMajorVersion, c.major) << c.version;
    EXPECT_EQ(v.dwMinorVersion, c.minor) << c.version;
    // A wrong record size is refused, as by Windows.
    v.dwOSVersionInfoSize = sizeof v - 4;
    EXPECT_FALSE(GetVersionExA(&v));
  }
  Scenario defaults;
  defaults.dir("c");
  ASSERT_TRUE(defaults.load());
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMinorVersion, 90u);  // Windows Me unless told otherwise
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
  char windir[MAX_PATH];
  // On success the count leaves out the terminator, 10 for "C:\WINDOWS"; the call with too small a
  // buffer further down returns 11 because the size needed includes it.
  ASSERT_EQ(GetWindowsDirectoryA(windir, sizeof windir), 10u);
  EXPECT_STREQ(windir, "C:\\WINDOWS");
  ASSERT_EQ(GetSystemDirectoryA(windir, sizeof windir), 17u);
  EXPECT_STREQ(windir, "C:\\WINDOWS\\SYSTEM");
  // Too small a buffer: the size needed, buffer untouched.
  char small[4] = "abc";
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u);
  EXPECT_STREQ(small, "abc");
}

TEST(System, ProgramsStartedAndPausesAreRecordedOnTheVirtualClock) {
  Scenario s;
  s.file("c/WINDOWS/SYSTEM/STIMON.EXE", "MZ").setting("missing-program = C:\\WINDOWS\\SYSTEM\\GONE.EXE");
  ASSERT_TRUE(s.load());
  // WinExec reports success with a value above 31; smaller values are error codes, as in the next
  // call.
  EXPECT_GT(WinExec("C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q", SW_SHOWNA), 31u);
  // To match the missing-program setting, the path is taken out of its quotes, separated from "/x"
  // and compared without regard to case.
  EXPECT_EQ(WinExec("\"c:\\windows\\system\\gone.exe\" /x", SW_SHOWNORMAL), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  DWORD start = GetTickCount();
  Sleep(2000);
  // Exactly 2000 and not "at least": the pause moves a virtual clock forward, so the test neither
  // waits nor needs a tolerance.
  EXPECT_EQ(GetTickCount() - start, 2000u);
  // The record puts its own quotes around the command line, hence the doubled ones in the second
  // entry. The numbers are the show values passed in, 8 for SW_SHOWNA and 1 for SW_SHOWNORMAL.
  EXPECT_EQ(events("exec"), (std::vector<std::string>{"\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q\" show=8",
                                                      "\"\"c:\\windows\\system\\gone.exe\" /x\" show=1 -> not found"}));
  ASSERT_EQ(events("sleep"), std::vector<std::string>{"2000"});
  // The event carries the time at the end of the pause, not at its start.
  EXPECT_EQ(hostwin::sim::transcript().back().clock_ms, start + 2000);
}

TEST(System, DriverUpdateResultsAreStaged) {
  Scenario s;
  // "fail 1004" sets the last error to that code, which is ERROR_INVALID_FLAGS, while a bare
  // "fail" returns FALSE with error 0. A device that is not staged counts as not present.
  s.file("e/PATCH/cv74sti.inf").stage("newdev.USB\\VID_0C5E&PID_0917", "fail 1004").stage("newdev.SCANNER\\LS7400STI", "ok");
  s.stage("newdev.SCANNER\\ZERO", "fail");
  ASSERT_TRUE(s.load());
  struct Case {
    const char *hwid, *inf;
    DWORD flags;
    BOOL result;
    DWORD error;
  } cases[] = {
      {"USB\\VID_0C5E&PID_0917", "E:\\PATCH\\cv74sti.inf", INSTALLFLAG_FORCE, FALSE, ERROR_INVALID_FLAGS},
      {"scanner\\ls7400sti", "E:\\PATCH\\cv74sti.inf", INSTALLFLAG_FORCE, TRUE, 0},
      {"SCANNER\\ZERO", "E:\\PATCH\\cv74sti.inf", INSTALLFLAG_FORCE, FALSE, 0},
      {"USB\\UNLISTED", "E:\\PATCH\\cv74sti.inf", INSTALLFLAG_FORCE, FALSE, ERROR_NO_SUCH_DEVINST},
      {"SCANNER\\LS7400STI", "E:\\PATCH\\missing.inf", INSTALLFLAG_FORCE, FALSE, ERROR_FILE_NOT_FOUND},
      {"SCANNER\\LS7400STI", "E:\\PATCH\\cv74sti.inf", 0x10, FALSE, ERROR_INVALID_FLAGS},
  };
  // The last two rows use a device staged as "ok", so their failures show that a missing inf file
  // and unknown flags are refused before the staged result is used.
  for (const Case &c : cases) {
    // Starts as TRUE so that the check below proves the call wrote FALSE, on failure as well as on
    // success.
    BOOL reboot = TRUE;
    // An arbitrary code that no row expects: the rows with error 0 pass only if the call really
    // resets the last error.
    SetLastError(12345);
    EXPECT_EQ(UpdateDriverForPlugAndPlayDevicesA(nullptr, c.hwid, c.inf, c.flags, &reboot), c.result) << c.hwid;
    EXPECT_EQ(GetLastError(), c.error) << c.hwid;
    EXPECT_FALSE(reboot);
  }
  auto d = events("driver");
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0], "hwid=\"USB\\VID_0C5E&PID_0917\" inf=\"E:\\PATCH\\cv74sti.inf\" flags=1 -> FALSE err=1004");
  EXPECT_EQ(d[1], "hwid=\"scanner\\ls7400sti\" inf=\"E:\\PATCH\\cv74sti.inf\" flags=1 -> TRUE err=0");
  // Codes are written in decimal when small, such as 1004, but this one appears in hexadecimal,
  // the form in which setup errors of this range are usually given.
  EXPECT_EQ(d[3], "hwid=\"USB\\UNLISTED\" inf=\"E:\\PATCH\\cv74sti.inf\" flags=1 -> FALSE err=0xE000020B");
}

// Shortens the calls below by fixing the arguments they share: no source, language 0 and no
// inserts.
DWORD format(DWORD flags, DWORD code, char *buf, DWORD size) {
  return FormatMessageA(flags, nullptr, code, 0, buf, size, nullptr);
}

TEST(System, FormatMessageGivesTheSystemTextsWithTheirLineEnd) {
  Scenario s;
  s.dir("c");
  ASSERT_TRUE(s.load());
  char buf[256];
  // Without FORMAT_MESSAGE_IGNORE_INSERTS the "%1" in the text for ERROR_BAD_EXE_FORMAT would call
  // for an argument, and none is passed.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  ASSERT_GT(format(flags, ERROR_FILE_NOT_FOUND, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "The system cannot find the file specified.\r\n");
  ASSERT_GT(format(flags, ERROR_PATH_NOT_FOUND, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "The system cannot find the path specified.\r\n");
  ASSERT_GT(format(flags, ERROR_BAD_EXE_FORMAT, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "%1 is not a valid Win32 application.\r\n");
  EXPECT_EQ(format(flags, 0xDEAD, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(format(flags, ERROR_ACCESS_DENIED, buf, 5), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char *allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
  // that receives the new block, hence the cast. The size then means a minimum and may be 0. The
  // caller owns the block and frees it with LocalFree.
  DWORD n = format(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, ERROR_ACCESS_DENIED, reinterpret_cast<char *>(&allocated), 0);
  // "Access is denied." has 17 characters, and the carriage return and line feed make 19; the
  // terminator is not counted.
  ASSERT_EQ(n, 19u);
  EXPECT_STREQ(allocated, "Access is denied.\r\n");
  EXPECT_EQ(LocalFree(allocated), nullptr);
}

TEST(Transcript, ListenersSeeEveryEventAsItIsRecorded) {
  Scenario s;
  s.dir("c");
  ASSERT_TRUE(s.load());
  // Static because the listener captures nothing and may be called after this test has returned,
  // when a local vector would be gone.
  static std::vector<std::string> seen;
  // Keeps the listener from being registered a second time if the test runs again in the same
  // process.
  static bool installed = false;
  if (!installed) {
    hostwin::sim::on_event([](const hostwin::sim::Event &e) { seen.push_back(e.kind + ":" + e.text); });
    installed = true;
  }
  // Drops events heard before this point, for instance those of a load in a repeated run.
  seen.clear();
  Sleep(5);
  hostwin::sim::record("custom", "text");
  EXPECT_EQ(seen, (std::vector<std::string>{"sleep:5", "custom:text"}));
  hostwin::sim::clear_transcript();
  EXPECT_TRUE(hostwin::sim::transcript().empty());
}

TEST(Transcript, EventLinesSurviveEveryCharacterThatFramesThem) {
  // The samples hold what could break a line-based format: line feeds and carriage returns in the
  // text, a tab in both parts, a backslash as the very last character, and two empty parts.
  const std::pair<std::string, std::string> cases[] = {
      {"msgbox", "caption=\"Setup\" text=\"two\nlines\r\n\" -> IDOK"},
      {"exec", "\"C:\\WINDOWS\\SYSTEM\\STIMON.EXE -q\" show=8"},
      {"odd\tkind", "tab\there, backslash at the end \\"},
      {"", ""},
  };
  for (const auto &[kind, text] : cases) {
    std::string line = hostwin::sim::event_line(kind, text);
    ASSERT_EQ(line.back(), '\n');
    // event_line ends its result with the line feed, while parse_event_line is given the line
    // without it, as a reader splitting a stream into lines would pass it.
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one event, one line";
    hostwin::sim::Event e = hostwin::sim::parse_event_line(line);
    EXPECT_EQ(e.kind, kind);
    EXPECT_EQ(e.text, text);
  }
}

TEST(Unsupported, AnUnmodelledCallEndsTheRunLoudly) {
  Scenario s;
  s.dir("c");
  ASSERT_TRUE(s.load());
  // EXPECT_DEATH runs the call in a child process and looks for the text on its standard error, so
  // the test program itself survives the abort.
  EXPECT_DEATH(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, nullptr, 0, nullptr),
               "call not modelled by the simulation: FormatMessageA");
}

}  // namespace

namespace {

void print_exit_events() {
  // Writes to standard error because that is the stream EXPECT_EXIT compares with its pattern.
  hostwin::sim::on_event([](const hostwin::sim::Event &e) {
    if (e.kind == "exit") std::fprintf(stderr, "event exit %s\n", e.text.c_str());
  });
}

TEST(Process, ExitProcessIsRecordedBeforeTheProcessEnds) {
  Scenario s;
  s.dir("c");
  ASSERT_TRUE(s.load());
  // The comma expression runs entirely in the child process, so the listener is never added to the
  // test program itself. An exit code of -1 keeps only its low eight bits in the host's exit
  // status, which gives 255, while the recorded event shows the signed value.
  EXPECT_EXIT((print_exit_events(), ExitProcess(static_cast<UINT>(-1))), ::testing::ExitedWithCode(255), "event exit -1");
  EXPECT_EXIT((print_exit_events(), ExitProcess(3)), ::testing::ExitedWithCode(3), "event exit 3");
}

}  // namespace
