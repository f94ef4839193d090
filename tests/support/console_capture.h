#pragma once

#include <iostream>
#include <sstream>
#include <string>

// Points std::cin at a scripted input and std::cout at a buffer for the
// lifetime of the object; the streams and their states are restored after.
class ConsoleCapture {
public:
    explicit ConsoleCapture(const std::string& input = "");
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    ~ConsoleCapture();

    std::string output() const { return out.str(); }
    // What is left unread of the scripted input.
    std::string unread();

private:
    std::istringstream in;
    std::ostringstream out;
    std::streambuf* savedIn;
    std::streambuf* savedOut;
};
