#include "base/process_setup.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <unistd.h>

void prepareProcess() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0) {
            // The lowest free number is this one: the ones below are open.
            ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    // glibc's fast bins make freeing a large catalogue slow: chunks freed in
    // allocation order coalesce into large ones, and each such free first
    // consolidates every fast bin. Without them, loading and releasing a
    // catalogue of a million lots takes a quarter less processor time.
    mallopt(M_MXFAST, 0);
    // The programs read and write only through C++ streams; std::cin stays
    // tied to std::cout, so every prompt is shown before input is read.
    std::ios::sync_with_stdio(false);
}
