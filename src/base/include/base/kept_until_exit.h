#pragma once

// Storage whose destructor never runs: what it holds stays reachable until
// the process ends, and the kernel takes its memory back at once instead of
// a free for every text of a million lots. No leak checker reports it.
template <class T> union KeptUntilExit {
    KeptUntilExit() : value() {}
    ~KeptUntilExit() {}
    KeptUntilExit(const KeptUntilExit&) = delete;
    KeptUntilExit& operator=(const KeptUntilExit&) = delete;
    T value;
};
