#include "main.h"

#include <iostream>
#include <malloc.h>

int main() {
    // glibc's fast bins make freeing a large catalogue slow: chunks freed in
    // allocation order coalesce into large ones, and each such free first
    // consolidates every fast bin. Without them, loading and releasing a
    // catalogue of a million lots takes a quarter less processor time.
    mallopt(M_MXFAST, 0);
    // The program reads and writes only through C++ streams; std::cin stays
    // tied to std::cout, so every prompt is shown before input is read.
    std::ios::sync_with_stdio(false);
    return runPharmacy(CatalogueAtEnd::leftToExit);
}
