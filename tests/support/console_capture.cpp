/*
 * Swaps the buffers of std::cin and std::cout for string buffers and puts the saved ones back on
 * destruction.
 */
#include "console_capture.h"

#include <iterator>

ConsoleCapture::ConsoleCapture(const std::string& input)
    : in(input), savedIn(std::cin.rdbuf(in.rdbuf())), savedOut(std::cout.rdbuf(out.rdbuf())) {
    std::cin.clear();
}

ConsoleCapture::~ConsoleCapture() {
    std::cin.rdbuf(savedIn);
    std::cout.rdbuf(savedOut);
    std::cin.clear();
    std::cout.clear();
}

// Takes the rest out of the buffer, so a second call returns an empty string.
std::string ConsoleCapture::unread() {
    return std::string(std::istreambuf_iterator<char>(in.rdbuf()), {});
}
