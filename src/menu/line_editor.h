#pragma once

// Line editing and an in-memory history of the answers, for a person who types
// at a terminal. The readings keep using std::cin and see the same bytes: each
// finished line with its line break.

#include <cstdint>
#include <memory>

// The clock that tells whether a second Ctrl-C came within 3 seconds of the
// first, in milliseconds: the monotonic clock, unless a test has put another
// in its place. Called from a signal handler, so it must be safe there.
using InterruptClock = std::int64_t (*)();
extern InterruptClock interruptClock;

// While it lives, std::cin takes its lines from the line editor; its end puts
// std::cin back and leaves the terminal in the modes it had at the start.
// An empty installation changes nothing.
class LineEditorInstallation {
public:
    class Editor;

    LineEditorInstallation();
    explicit LineEditorInstallation(std::unique_ptr<Editor> editor);
    LineEditorInstallation(const LineEditorInstallation&) = delete;
    LineEditorInstallation& operator=(const LineEditorInstallation&) = delete;
    ~LineEditorInstallation();

    bool active() const { return editor != nullptr; }

private:
    std::unique_ptr<Editor> editor;
};

// Puts the line editor under std::cin when standard input is a terminal (and
// the editor can be set up on it); otherwise leaves std::cin as it is.
// Ctrl-C typed at the terminal while the catalogue holds unsaved changes then
// drops the line being typed, says how to save or leave, and reads the same
// answer again; a second one within 3 seconds, or one with nothing unsaved,
// ends the run by SIGINT as it always did. SIGINT sent by a process ends it.
[[nodiscard]] LineEditorInstallation installLineEditor();
