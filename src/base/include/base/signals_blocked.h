#pragma once

#include <csignal>
#include <pthread.h>

// Every signal blocked on the calling thread while it lives: threads made
// meanwhile inherit the mask, so that the process's signals reach the
// threads that handle them; the caller's own mask is restored at the end.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous{};
};
