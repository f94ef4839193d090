#pragma once

// What both programs make sure of before anything else: descriptors 0, 1 and
// 2 are open (on /dev/null where they were closed), so that no file opened
// later takes one of their numbers and receives the program's messages; and
// SIGXFSZ is ignored, so that a file-size limit fails a write, which a save
// then reports and undoes, instead of killing the run part way through it.
// Then the settings both programs run with: no glibc fast bins, and C++
// streams not synchronised with C's stdio. Call it first, before any input
// or output.
void prepareProcess();
