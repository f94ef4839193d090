#include "main.h"

#include <iostream>

int main() {
    // The program reads and writes only through C++ streams; std::cin stays
    // tied to std::cout, so every prompt is shown before input is read.
    std::ios::sync_with_stdio(false);
    return runPharmacy();
}
