#include "base/process_setup.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void prepareProcess() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0) {
            // The lowest free number is this one: the ones below are open.
            ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
}
