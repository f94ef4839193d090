#include "line_editor.h"

#include "console_readings.h"
#include "console_stream.h"
#include "tab_completion.h"
#include "unsaved_changes.h"

#include <histedit.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <iostream>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <streambuf>
#include <string>
#include <string_view>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

std::int64_t monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace

InterruptClock interruptClock = &monotonicMilliseconds;

namespace {

// The terminal's modes outside a reading, for the signal handlers below.
termios modesOutsideReading{};

// The editor's modes while a stop signal has put them aside: they are put
// back once the program goes on in the foreground.
termios editorModes{};
volatile std::sig_atomic_t editorModesAside = 0;

// The signals whose default action ends the program. While a line is edited
// the terminal is in the editor's mode, so each one puts the modes back first.
constexpr std::array endingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The signals whose default action stops the program: the terminal gets its
// own modes back for as long as the program is stopped.
constexpr std::array stoppingSignals{SIGTSTP, SIGTTIN, SIGTTOU};

extern "C" void restoreTerminalAndResend(int signal) {
    const int savedErrno = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modesOutsideReading);
    // SA_RESETHAND has put the default action back, and the signal is blocked
    // until this returns: it then takes that default action.
    ::raise(signal);
    errno = savedErrno;
}

// Ctrl-C with unsaved changes: counted, and taken at the next reading.
volatile std::sig_atomic_t interruptPending = 0;
// When the last counted Ctrl-C came, by the interrupt clock.
constexpr std::int64_t noInterruptYet = INT64_MIN;
std::atomic<std::int64_t> lastInterrupt{noInterruptYet};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
constexpr std::int64_t secondInterruptWithin = 3000;

// SIGINT's default action, with the terminal in its own modes first: the run
// ends as it always did. Within the handler the signal is blocked, and the
// default action is taken once the handler returns.
void endByInterrupt() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modesOutsideReading);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGINT, &defaultAction, nullptr);
    ::raise(SIGINT);
}

extern "C" void interruptAtTerminal(int, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // The terminal's own Ctrl-C comes from the kernel; kill() from a process.
    const bool typed = info != nullptr && info->si_code == SI_KERNEL;
    const std::int64_t now = interruptClock();
    const std::int64_t last = lastInterrupt.load();
    if (!typed || !hasUnsavedChanges() ||
        (last != noInterruptYet && now - last <= secondInterruptWithin)) {
        endByInterrupt();
    } else {
        lastInterrupt.store(now);
        interruptPending = 1;
    }
    errno = savedErrno;
}

bool inForeground();

// Outside a reading, what Ctrl-C interrupts (a listing's writes) goes on.
bool setInterruptHandler() {
    struct sigaction handler {};
    handler.sa_sigaction = interruptAtTerminal;
    handler.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESTART);
    sigemptyset(&handler.sa_mask);
    return ::sigaction(SIGINT, &handler, nullptr) == 0;
}

// One byte of the terminal for the editor: 1, 0 at its end, -1 on an error
// or once Ctrl-C was counted. SIGINT, blocked while the editor works, is let
// through only while this waits for input, and the count is looked at before
// each wait, so that a Ctrl-C always ends the reading.
int readByte(char& byte) {
    for (;;) {
        if (interruptPending != 0) {
            errno = EINTR;
            return -1;
        }
        sigset_t waiting;
        ::sigprocmask(SIG_SETMASK, nullptr, &waiting);
        sigdelset(&waiting, SIGINT);
        ssize_t count = -1;
        if (inForeground()) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::ppoll(&input, 1, nullptr, &waiting) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            count = ::read(STDIN_FILENO, &byte, 1);
        } else {
            // In the background only a read stops the program (SIGTTIN)
            // until it is in the foreground again; no Ctrl-C reaches it there.
            sigset_t working;
            ::sigprocmask(SIG_SETMASK, &waiting, &working);
            count = ::read(STDIN_FILENO, &byte, 1);
            const int readError = errno;
            ::sigprocmask(SIG_SETMASK, &working, nullptr);
            errno = readError;
        }
        if (count >= 0) {
            return static_cast<int>(count);
        }
        if (errno != EINTR && errno != EAGAIN) {
            return -1;
        }
    }
}

// The editor's key reader: bytes decoded by the editing locale, in use while
// the editor works; a byte sequence that does not decode is dropped. Each key
// is counted for Tab (the editor's client data).
int readKey(EditLine* editor, wchar_t* key) {
    std::mbstate_t state{};
    for (;;) {
        char byte = 0;
        if (const int read = readByte(byte); read != 1) {
            *key = L'\0';
            return read;
        }
        const std::size_t used = std::mbrtowc(key, &byte, 1, &state);
        if (used == static_cast<std::size_t>(-2)) {
            continue;
        }
        if (used == static_cast<std::size_t>(-1)) {
            state = {};
            continue;
        }
        if (void* tab = nullptr; ::el_get(editor, EL_CLIENTDATA, &tab) == 0 && tab != nullptr) {
            static_cast<TabCompletion*>(tab)->keyRead();
        }
        return 1;
    }
}

// Whether the Ctrl-C handler is in place (SIGINT was at its default action).
bool interruptCaught = false;

// Only the foreground may set the modes: a program stopped or continued in
// the background leaves them to the job in the foreground.
bool inForeground() {
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

extern "C" void restoreTerminalAndStop(int signal) {
    const int savedErrno = errno;
    if (editorModesAside == 0 && inForeground() && ::tcgetattr(STDIN_FILENO, &editorModes) == 0 &&
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modesOutsideReading) == 0) {
        editorModesAside = 1;
    }
    // The default action stops the program as soon as the signal is let
    // through; the program goes on from here when it is continued.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    struct sigaction armed {};
    ::sigaction(signal, &defaultAction, &armed);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(signal, &armed, nullptr);
    // The interrupted read goes on (SA_RESTART) in the editor's modes.
    if (editorModesAside != 0 && inForeground() &&
        ::tcsetattr(STDIN_FILENO, TCSANOW, &editorModes) == 0) {
        editorModesAside = 0;
    }
    errno = savedErrno;
}

// For the length of one reading: notes the terminal's modes before the editor
// changes them and puts them back after, also when a signal ends or stops the
// program meanwhile. Only signals at their default action are caught, and only
// meanwhile: an ignored signal stays ignored, and outside a reading (during a
// save, say) every signal is as the rest of the program has it.
class ReadingScope {
public:
    ReadingScope() {
        if (::tcgetattr(STDIN_FILENO, &modesOutsideReading) != 0) {
            return;
        }
        modesNoted = true;
        editorModesAside = 0;
        // Each handler runs alone: the others wait until it returns.
        sigset_t mask;
        sigemptyset(&mask);
        for (const int signal : endingSignals) {
            sigaddset(&mask, signal);
        }
        for (const int signal : stoppingSignals) {
            sigaddset(&mask, signal);
        }
        struct sigaction ending {};
        ending.sa_handler = restoreTerminalAndResend;
        ending.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
        ending.sa_mask = mask;
        struct sigaction stopping {};
        stopping.sa_handler = restoreTerminalAndStop;
        stopping.sa_flags = SA_RESTART;
        stopping.sa_mask = mask;
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            catchIfDefault(endingSignals[i], ending, caughtEnding[i]);
        }
        for (std::size_t i = 0; i < stoppingSignals.size(); ++i) {
            catchIfDefault(stoppingSignals[i], stopping, caughtStopping[i]);
        }
        // Ctrl-C reaches the reading only while it waits for a key (readKey),
        // so that none is counted between two keys and then left waiting.
        if (interruptCaught) {
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
        }
    }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;
    ~ReadingScope() {
        if (!modesNoted) {
            return;
        }
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modesOutsideReading);
        if (interruptCaught) {
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            ::sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
        }
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            restoreDefault(endingSignals[i], caughtEnding[i]);
        }
        for (std::size_t i = 0; i < stoppingSignals.size(); ++i) {
            restoreDefault(stoppingSignals[i], caughtStopping[i]);
        }
    }

private:
    static void catchIfDefault(int signal, const struct sigaction& handler, bool& caught) {
        struct sigaction current {};
        caught = ::sigaction(signal, nullptr, &current) == 0 &&
                 (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL &&
                 ::sigaction(signal, &handler, nullptr) == 0;
    }
    static void restoreDefault(int signal, bool caught) {
        if (!caught) {
            return;
        }
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        ::sigaction(signal, &defaultAction, nullptr);
    }

    bool modesNoted = false;
    std::array<bool, endingSignals.size()> caughtEnding{};
    std::array<bool, stoppingSignals.size()> caughtStopping{};
};

// The editor decodes the keys by the character set of LC_CTYPE, and drops
// what that set cannot decode. The plain "C" locale's set is ASCII, which
// would lose every byte from 128 up, so UTF-8 stands in for it there.
locale_t editingLocale() {
    if (const locale_t fromEnvironment = ::newlocale(LC_CTYPE_MASK, "", locale_t{})) {
        if (std::string_view(::nl_langinfo_l(CODESET, fromEnvironment)) != "ANSI_X3.4-1968") {
            return fromEnvironment;
        }
        ::freelocale(fromEnvironment);
    }
    return ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
}

// The editing locale for this thread while the editor works (none: unchanged).
class LocaleScope {
public:
    explicit LocaleScope(locale_t locale)
        : previous(locale != locale_t{} ? ::uselocale(locale) : locale_t{}) {}
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    ~LocaleScope() {
        if (previous != locale_t{}) {
            ::uselocale(previous);
        }
    }

private:
    locale_t previous;
};

// What the editor writes goes to the terminal the keys come from: standard
// output when that is the terminal, otherwise the terminal opened by name, so
// that a redirected standard output receives only the program's own bytes.
FILE* openEcho() {
    if (::isatty(STDOUT_FILENO)) {
        return stdout;
    }
    std::array<char, 256> name{};
    if (::ttyname_r(STDIN_FILENO, name.data(), name.size()) != 0) {
        return nullptr;
    }
    const int descriptor = ::open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    FILE* echo = ::fdopen(descriptor, "w");
    if (echo == nullptr) {
        ::close(descriptor);
    }
    return echo;
}

char* emptyPrompt(EditLine*) {
    static char empty[] = "";
    return empty;
}

// Ctrl-D: the end of input on an empty line, with nothing shown, as the
// terminal in its own mode does; otherwise the editor's usual deletion of the
// character under the cursor.
unsigned char endOfInputOrDelete(EditLine* editor, int) {
    const LineInfo* line = ::el_line(editor);
    if (line->buffer == line->lastchar) {
        return CC_EOF;
    }
    if (line->cursor == line->lastchar) {
        return CC_ERROR;
    }
    ::el_cursor(editor, 1);
    ::el_deletestr(editor, 1);
    return CC_REFRESH;
}

} // namespace

class LineEditorInstallation::Editor final : public std::streambuf {
public:
    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    ~Editor() override {
        if (interruptCaught) {
            struct sigaction defaultAction {};
            defaultAction.sa_handler = SIG_DFL;
            sigemptyset(&defaultAction.sa_mask);
            ::sigaction(SIGINT, &defaultAction, nullptr);
            interruptCaught = false;
        }
        if (replaced != nullptr) {
            std::cin.rdbuf(replaced);
        }
        if (editor != nullptr) {
            const LocaleScope scope(locale);
            ::el_end(editor);
        }
        if (startModesNoted) {
            ::tcsetattr(STDIN_FILENO, TCSADRAIN, &startModes);
        }
        if (history != nullptr) {
            ::history_end(history);
        }
        if (echo != nullptr && echo != stdout) {
            std::fclose(echo);
        }
        if (locale != locale_t{}) {
            ::freelocale(locale);
        }
    }

    // Sets the editor up on the terminal of standard input; false when it
    // cannot be, and nothing has then changed for std::cin.
    bool setUp() {
        echo = openEcho();
        if (echo == nullptr || ::tcgetattr(STDIN_FILENO, &startModes) != 0) {
            return false;
        }
        startModesNoted = true;
        locale = editingLocale();
        history = ::history_init();
        if (history == nullptr) {
            return false;
        }
        HistEvent event;
        ::history(history, &event, H_SETSIZE, INT_MAX);
        {
            // The editor takes its character set, and which keys insert
            // themselves, from the locale it is set up in.
            const LocaleScope scope(locale);
            editor = ::el_init("pharmacy", stdin, echo, echo);
            if (editor == nullptr) {
                return false;
            }
            configure();
        }
        // Setting up may have changed the terminal's modes; outside a reading
        // they are the ones it had.
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &startModes);
        replaced = std::cin.rdbuf(this);
        modesOutsideReading = startModes;
        struct sigaction current {};
        interruptCaught = ::sigaction(SIGINT, nullptr, &current) == 0 &&
                          (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL &&
                          setInterruptHandler();
        return true;
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        while (!ended) {
            // A Ctrl-C that came while no answer was read counts now.
            takeInterrupt();
            std::cout.flush();
            // The window may have changed size since the last reading.
            ::el_resize(editor);
            int count = 0;
            const char* text = nullptr;
            {
                const ReadingScope reading;
                const LocaleScope scope(locale);
                text = ::el_gets(editor, &count);
            }
            // The program's own output comes next, past this buffer.
            std::fflush(echo);
            if (text == nullptr && interruptPending != 0) {
                dropInterruptedLine();
                continue;
            }
            if (text == nullptr || count <= 0) {
                // Ctrl-D on an empty line, or the terminal is gone: end of
                // input, for good.
                ended = true;
                break;
            }
            const std::size_t length = ::strnlen(text, static_cast<std::size_t>(count));
            const bool withBreak = length > 0 && text[length - 1] == '\n';
            // A line too long is the end of input, and none of it an answer;
            // so is a line that finds no memory.
            if (length - (withBreak ? 1 : 0) > answerLineLimit) {
                ended = true;
                break;
            }
            try {
                line.assign(text, length);
            } catch (const std::bad_alloc&) {
                ended = true;
                break;
            }
            if (!line.empty()) {
                remember();
                setg(line.data(), line.data(), line.data() + line.size());
                return traits_type::to_int_type(line.front());
            }
        }
        return traits_type::eof();
    }

private:
    // Emacs keys, with Ctrl-R searching the history backwards, Ctrl-U cutting
    // back to the start of the line as in a shell, a Ctrl-D that ends the
    // input without showing itself, and Tab completing what the prompt
    // offers; no prompt of its own, and no signal handlers of its own (each
    // reading has those).
    void configure() {
        ::el_set(editor, EL_EDITOR, "emacs");
        ::el_set(editor, EL_SIGNAL, 0);
        ::el_set(editor, EL_GETCFN, readKey);
        ::el_set(editor, EL_PROMPT, emptyPrompt);
        ::el_set(editor, EL_HIST, ::history, history);
        ::el_set(editor, EL_BIND, "^R", "em-inc-search-prev", static_cast<const char*>(nullptr));
        ::el_set(editor, EL_BIND, "^U", "vi-kill-line-prev", static_cast<const char*>(nullptr));
        // The wide form keeps the static texts as they are, where the narrow
        // one would copy them and never free the copies.
        ::el_wset(editor, EL_ADDFN, L"end-of-input-or-delete",
                  L"End of input on an empty line, else delete the character under the cursor",
                  endOfInputOrDelete);
        ::el_set(editor, EL_BIND, "^D", "end-of-input-or-delete",
                 static_cast<const char*>(nullptr));
        ::el_set(editor, EL_CLIENTDATA, &tab);
        ::el_wset(editor, EL_ADDFN, L"complete-offered",
                  L"Complete the answer from what the prompt offers", TabCompletion::pressed);
        ::el_set(editor, EL_BIND, "^I", "complete-offered", static_cast<const char*>(nullptr));
    }

    // A Ctrl-C counted since the last reading: the run ends if nothing is
    // unsaved any more (a save came in between), else the user is told.
    static void takeInterrupt() {
        if (interruptPending == 0) {
            return;
        }
        interruptPending = 0;
        if (!hasUnsavedChanges()) {
            endByInterrupt();
        }
        std::cerr << "Unsaved changes: choose 9 to save or 11 to leave without saving (Ctrl-C "
                     "again within 3 seconds leaves now)\n";
        std::cerr.flush();
    }

    // The reading that Ctrl-C ended: what was typed is dropped, and the
    // answer is read again on a line of its own.
    void dropInterruptedLine() {
        const LineInfo* typed = ::el_line(editor);
        if (typed->lastchar != typed->buffer) {
            std::fputs("\n", echo);
            std::fflush(echo);
        }
        {
            const LocaleScope scope(locale);
            ::el_reset(editor);
        }
    }

    // Every answer of the run goes into the history, blank lines apart.
    void remember() {
        std::string_view answer = line;
        if (answer.ends_with('\n')) {
            answer.remove_suffix(1);
        }
        if (std::all_of(answer.begin(), answer.end(), isClassicSpace)) {
            return;
        }
        HistEvent event;
        ::history(history, &event, H_ENTER, std::string(answer).c_str());
    }

    FILE* echo = nullptr;
    locale_t locale{};
    termios startModes{};
    bool startModesNoted = false;
    History* history = nullptr;
    EditLine* editor = nullptr;
    std::streambuf* replaced = nullptr;
    std::string line;
    bool ended = false;
    TabCompletion tab;
};

LineEditorInstallation::LineEditorInstallation() = default;
LineEditorInstallation::LineEditorInstallation(std::unique_ptr<Editor> editor)
    : editor(std::move(editor)) {}
LineEditorInstallation::~LineEditorInstallation() = default;

LineEditorInstallation installLineEditor() {
    if (!::isatty(STDIN_FILENO)) {
        return {};
    }
    auto editor = std::make_unique<LineEditorInstallation::Editor>();
    if (!editor->setUp()) {
        return {};
    }
    return LineEditorInstallation(std::move(editor));
}
