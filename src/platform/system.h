// Clock, locale, random numbers, the console and worker threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform_constants.h"  // kLineBreak

namespace qvl::platform {

std::int64_t MonotonicMs();

struct TDateTime {
  int year, month, day, hour, minute;
  int second = 0;
};
TDateTime Now();

// The user's separators (decimal, date, time).
char DecimalSeparator();
char DateSeparator();
char TimeSeparator();

std::uint32_t ProcessId();

// Pseudo-random numbers.
void Randomize();  // seed from the clock
void RandSeed(std::uint32_t seed);
std::uint32_t Random32();  // a random 32-bit value
int Random(int range);     // 0 .. range-1

// Console: bytes written unchanged; lines end with the platform's line break.
void WriteStdout(const std::string& bytes);
void WriteStdoutLine(const std::string& line);
void WriteStderrLine(const std::string& line);
// Standard error as it stands (no line break added), and whether standard output
// or standard error is a terminal that a person watches (not a file, a pipe or
// nothing).
void WriteStderr(const std::string& bytes);
bool StdoutIsTerminal();
bool StderrIsTerminal();

// How many threads work on many files at once: the environment variable
// QUARVEL_THREADS when it holds a whole number from 1 up (larger than 64 counts
// as 64), otherwise (unset, empty, 0, anything else) the number of processors.
// 1 means no worker thread at all.
unsigned WorkerThreads();

// Called before worker threads start: large buffers freed by any thread stay
// with the process for the next file instead of going back to the system at
// once. In a process with threads, each return of memory interrupts the other
// processors to flush their address caches, and a many-file run frees a buffer
// or two per file.
void PrepareMemoryForWorkers();

}  // namespace qvl::platform
