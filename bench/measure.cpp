// Runs one command and prints its wall time in microseconds, its own peak
// resident memory in KiB (from the rusage of its wait) and its exit status:
// "MICROSECONDS KIB STATUS". Standard input and output are redirected to the
// files named, so that no shell stands between the clock and the command.
//
//   pharmacy_bench_measure DIRECTORY INPUT OUTPUT COMMAND [ARGUMENT...]

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DIRECTORY INPUT OUTPUT COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const int input = open(argv[2], O_RDONLY | O_CLOEXEC);
    const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0) {
        std::fprintf(stderr, "%s: cannot open %s or %s: %s\n", argv[0], argv[2], argv[3],
                     std::strerror(errno));
        return 2;
    }
    const long long start = nowMicroseconds();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        if (chdir(argv[1]) != 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) {
            std::perror(argv[1]);
            _exit(127);
        }
        execvp(argv[4], argv + 4);
        std::perror(argv[4]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    const long long elapsed = nowMicroseconds() - start;
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, exitStatus);
    return 0;
}
