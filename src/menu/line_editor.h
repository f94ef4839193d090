#pragma once

// Line editing and an in-memory history of the answers, for a person who types
// at a terminal. The readings keep using std::cin and see the same bytes: each
// finished line with its line break.

#include <memory>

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
[[nodiscard]] LineEditorInstallation installLineEditor();
