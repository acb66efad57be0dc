// Message-box driver: starts a program, answers its message boxes by what they show, as a
// scenario's settings say (`box` and `answer` lines, the host simulation's rule:
// box_answers.h), and writes one transcript line per box in the host simulation's "msgbox" form:
//
//   owner=dialog flags=0x41 caption="Setup" text="This program updates ..." -> IDOK
//
// and finally "exit=<status>" when the program ends. The owner is "none", "dialog" (a "#32770"
// window) or "window" (any other class).
//
//   msgdriver.exe [-out FILE] [-answers SETTINGS] [-timeout SECONDS] [-hold MS]
//                 [-holdat N:MS] [-ignore CAPTION] [-verbose] -- PROGRAM [ARGS...]
//
// -hold leaves each box up for MS milliseconds after its line is written (for screenshots);
// -holdat does so for the N-th box only (from 1; may be given again for other boxes). -ignore leaves windows with that caption
// alone: a dialog of the program that looks like a message box (the About box) and that the
// harness handles itself.
//
// A message box is a top-level "#32770" window of the program whose children are only
// buttons and statics, one of them with text. The flags are rebuilt from what the box shows:
// the buttons give the MB_ type, the icon static the MB_ICON bits when its icon can be matched
// to a system icon; the harness can take the exact flags from a relay trace instead.
// SETTINGS is a settings.ini whose `box = ...` and `answer = ...` lines are read (others are
// skipped); without it only boxes with one button are answered.
// Exit status: 0 when every box was answered and the program ended, 2 on bad usage or a bad
// answer line, 3 when a box came that the answers do not settle (a choice no answer covers, an
// answer naming no button of the box: the line says why, and Cancel/No/OK lets the run end),
// 4 on timeout (the program is then terminated).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "box_answers.h"

namespace {

const char* ButtonToName(int id) { return box_answers::button_name(id); }

// The `box` and `answer` lines of a settings file; false (with a message) on a bad line.
bool ReadAnswers(const std::string& path, box_answers::Rules* rules)
{
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == NULL) {
        std::fprintf(stderr, "msgdriver: cannot read %s\n", path.c_str());
        return false;
    }
    char line[4096];
    bool good = true;
    while (good && std::fgets(line, sizeof line, in) != NULL) {
        const std::string t = box_answers::trim(line);
        const size_t eq = t.find('=');
        if (t.empty() || t[0] == '#' || t[0] == ';' || eq == std::string::npos)
            continue;
        const std::string key = box_answers::trim(t.substr(0, eq)), value = box_answers::trim(t.substr(eq + 1));
        std::string why;
        if (key == "box") {
            box_answers::Name n;
            why = box_answers::parse_name(value, &n);
            rules->names.push_back(n);
        } else if (key == "answer") {
            box_answers::Answer a;
            why = box_answers::parse_answer(value, &a);
            rules->answers.push_back(a);
        }
        if (!why.empty()) {
            std::fprintf(stderr, "msgdriver: %s: %s: %s\n", path.c_str(), t.c_str(), why.c_str());
            good = false;
        }
    }
    std::fclose(in);
    const std::string why = rules->check();
    if (good && !why.empty()) {
        std::fprintf(stderr, "msgdriver: %s: %s\n", path.c_str(), why.c_str());
        good = false;
    }
    return good;
}

// Owns a kernel handle.
class Handle {
public:
    explicit Handle(HANDLE h = NULL) : h_(h) {}
    ~Handle()
    {
        if (h_ != NULL)
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

std::string ClassOf(HWND hwnd)
{
    char buf[256] = "";
    GetClassNameA(hwnd, buf, sizeof buf);
    return buf;
}

std::string TextOf(HWND hwnd)
{
    // Cross-process WM_GETTEXT: the system copies the text for us.
    char buf[4096] = "";
    SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                        SMTO_ABORTIFHUNG, 2000, NULL);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// The host simulation's quoting: quote, CR, LF and tab escaped, other control characters as
// \xNN; a backslash stands for itself.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct Box {
    HWND hwnd = NULL;
    std::string owner;
    std::string caption;
    std::string text;
    std::set<int> buttons;  // visible buttons by id
    HICON icon = NULL;
    bool iconShown = false;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM param)
{
    Box* box = reinterpret_cast<Box*>(param);
    const std::string cls = ClassOf(child);
    if (lstrcmpiA(cls.c_str(), "Button") == 0) {
        if (IsWindowVisible(child))
            box->buttons.insert(GetDlgCtrlID(child));
    } else if (lstrcmpiA(cls.c_str(), "Static") == 0) {
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            if (IsWindowVisible(child)) {
                DWORD_PTR result = 0;
                SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
                box->icon = reinterpret_cast<HICON>(result);
                box->iconShown = true;
            }
        } else if (box->text.empty()) {
            box->text = TextOf(child);
        }
    } else {
        box->hwnd = NULL;  // a control a message box does not have: some other dialog
        return FALSE;
    }
    return TRUE;
}

bool ReadBox(HWND hwnd, Box* box)
{
    box->hwnd = hwnd;
    EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(box));
    if (box->hwnd == NULL || box->buttons.empty() || box->text.empty())
        return false;
    box->caption = TextOf(hwnd);
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (owner == NULL)
        box->owner = "none";
    else if (ClassOf(owner) == "#32770")
        box->owner = "dialog";
    else
        box->owner = "window";
    return true;
}

// The MB_ type that shows exactly these buttons.
int TypeFlags(const std::set<int>& b)
{
    const std::set<int> ok = {IDOK}, okCancel = {IDOK, IDCANCEL},
                        ari = {IDABORT, IDRETRY, IDIGNORE}, ync = {IDYES, IDNO, IDCANCEL},
                        yn = {IDYES, IDNO}, rc = {IDRETRY, IDCANCEL};
    if (b == ok) return MB_OK;
    if (b == okCancel) return MB_OKCANCEL;
    if (b == ari) return MB_ABORTRETRYIGNORE;
    if (b == ync) return MB_YESNOCANCEL;
    if (b == yn) return MB_YESNO;
    if (b == rc) return MB_RETRYCANCEL;
    return -1;
}

// The pixels of one of an icon's bitmaps (empty when unreadable).
std::vector<char> BitmapBytes(HBITMAP bitmap)
{
    BITMAP info = {};
    if (bitmap == NULL || GetObjectA(bitmap, sizeof info, &info) == 0)
        return {};
    std::vector<char> bytes(static_cast<size_t>(info.bmWidthBytes) * info.bmHeight * info.bmPlanes);
    if (bytes.empty() || GetBitmapBits(bitmap, static_cast<LONG>(bytes.size()), bytes.data()) == 0)
        return {};
    return bytes;
}

// Icons are per process: one shown by the target is compared with ours by its pixels.
std::vector<char> IconBytes(HICON icon)
{
    ICONINFO info = {};
    if (icon == NULL || !GetIconInfo(icon, &info))
        return {};
    std::vector<char> bytes = BitmapBytes(info.hbmColor);
    const std::vector<char> mask = BitmapBytes(info.hbmMask);
    bytes.insert(bytes.end(), mask.begin(), mask.end());
    if (info.hbmColor != NULL)
        DeleteObject(info.hbmColor);
    if (info.hbmMask != NULL)
        DeleteObject(info.hbmMask);
    return bytes;
}

// The MB_ICON bits whose system icon the box shows; -1 when it shows one we cannot match.
int IconFlags(const Box& box)
{
    if (!box.iconShown || box.icon == NULL)
        return 0;
    const std::vector<char> shown = IconBytes(box.icon);
    struct Known {
        LPCSTR id;
        int flag;
    };
    const Known known[] = {{IDI_HAND, MB_ICONHAND}, {IDI_QUESTION, MB_ICONQUESTION},
                           {IDI_EXCLAMATION, MB_ICONEXCLAMATION}, {IDI_ASTERISK, MB_ICONASTERISK}};
    for (const Known& k : known) {
        const HICON system = LoadIconA(NULL, k.id);
        if (system == box.icon || (!shown.empty() && IconBytes(system) == shown))
            return k.flag;
    }
    return -1;
}

struct FindState {
    DWORD pid;
    const std::set<HWND>* seen;
    const std::string* ignore;
    HWND found;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM param)
{
    FindState* st = reinterpret_cast<FindState*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != st->pid || st->seen->count(hwnd) || !IsWindowVisible(hwnd) || ClassOf(hwnd) != "#32770")
        return TRUE;
    Box probe;
    if (!ReadBox(hwnd, &probe) || (!st->ignore->empty() && probe.caption == *st->ignore))
        return TRUE;
    st->found = hwnd;
    return FALSE;
}

std::string QuoteArg(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void Usage()
{
    std::fprintf(stderr, "usage: msgdriver [-out FILE] [-answers SETTINGS] [-timeout SECONDS] [-hold MS] "
                         "[-holdat N:MS] [-ignore CAPTION] [-verbose] -- PROGRAM [ARGS...]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string outPath;
    box_answers::Rules rules;
    long timeoutSeconds = 120;
    long holdMs = 0;
    std::map<long, long> holdAt;  // box number -> milliseconds
    std::string ignore;
    bool verbose = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-verbose") {
            verbose = true;
            continue;
        }
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        if (a == "-out") {
            outPath = argv[++i];
        } else if (a == "-answers") {
            if (!ReadAnswers(argv[++i], &rules))
                return 2;
        } else if (a == "-timeout") {
            timeoutSeconds = std::strtol(argv[++i], NULL, 10);
        } else if (a == "-hold") {
            holdMs = std::strtol(argv[++i], NULL, 10);
        } else if (a == "-holdat") {
            char* rest = NULL;
            const long box = std::strtol(argv[++i], &rest, 10);
            if (rest == NULL || *rest != ':' || box < 1) {
                Usage();
                return 2;
            }
            holdAt[box] = std::strtol(rest + 1, NULL, 10);
        } else if (a == "-ignore") {
            ignore = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    if (i >= argc) {
        Usage();
        return 2;
    }
    std::string command;
    for (int j = i; j < argc; ++j)
        command += (command.empty() ? "" : " ") + QuoteArg(argv[j]);

    FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "w");
    if (out == NULL) {
        std::fprintf(stderr, "msgdriver: cannot write %s\n", outPath.c_str());
        return 2;
    }

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> cmdBuf(command.begin(), command.end());
    cmdBuf.push_back('\0');
    if (!CreateProcessA(NULL, cmdBuf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        std::fprintf(stderr, "msgdriver: cannot start %s (error %lu)\n", command.c_str(), GetLastError());
        return 2;
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);

    int status = 0;
    long boxNumber = 0;
    std::set<HWND> seen;
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutSeconds) * 1000;
    for (;;) {
        if (WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0)
            break;
        if (static_cast<LONG>(GetTickCount() - deadline) > 0) {
            std::fprintf(out, "timeout after %ld s\n", timeoutSeconds);
            TerminateProcess(process.get(), 0xFFFFFFFF);
            WaitForSingleObject(process.get(), 5000);
            status = 4;
            break;
        }
        FindState st = {pi.dwProcessId, &seen, &ignore, NULL};
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&st));
        if (st.found == NULL)
            continue;
        Sleep(150);  // let the box finish laying itself out
        Box box;
        if (!ReadBox(st.found, &box))
            continue;
        seen.insert(st.found);
        ++boxNumber;

        std::string note;
        const std::vector<int> shown(box.buttons.begin(), box.buttons.end());
        int answer = box_answers::answer(rules, box.caption, box.text, shown, &note);
        if (answer == 0) {
            note = " (" + note + ")";
            status = 3;
            for (int fallback : {IDCANCEL, IDNO, IDOK}) {
                if (box.buttons.count(fallback)) {
                    answer = fallback;
                    break;
                }
            }
        }
        const int type = TypeFlags(box.buttons);
        const int icon = IconFlags(box);
        if (verbose) {
            std::string ids;
            for (int b : box.buttons)
                ids += " " + std::to_string(b);
            std::fprintf(stderr, "msgdriver: box %p buttons%s icon shown %d handle %p\n",
                         static_cast<void*>(box.hwnd), ids.c_str(), box.iconShown ? 1 : 0,
                         static_cast<void*>(box.icon));
        }
        char flags[32];
        if (type < 0 || icon < 0)
            std::snprintf(flags, sizeof flags, "?");
        else
            std::snprintf(flags, sizeof flags, "0x%02X", type | icon);
        std::fprintf(out, "owner=%s flags=%s caption=%s text=%s -> %s%s\n", box.owner.c_str(), flags,
                     Quote(box.caption).c_str(), Quote(box.text).c_str(), ButtonToName(answer), note.c_str());
        std::fflush(out);
        const long hold = holdAt.count(boxNumber) ? holdAt[boxNumber] : holdMs;
        if (hold > 0)
            Sleep(static_cast<DWORD>(hold));  // the box stays up for a screenshot

        HWND button = GetDlgItem(box.hwnd, answer);
        SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, NULL);
        for (int wait = 0; wait < 200 && IsWindow(box.hwnd); ++wait)
            Sleep(50);
        if (!IsWindow(box.hwnd))
            seen.erase(box.hwnd);  // the handle value may come back for a later box
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    std::fprintf(out, "exit=%ld\n", static_cast<long>(code));
    if (out != stdout)
        std::fclose(out);
    return status;
}
