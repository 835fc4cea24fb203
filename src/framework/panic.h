#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace skiff {

// Stops the program for a failure it cannot go on from: writes the standard panic report to
// standard error ("thread '<name>' panicked at <file>:<line>:<column>:" and, on the next line,
// the message) and ends the process with exit status 101 without unwinding.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The report panic() writes, for `thread_name`.
std::string panic_report(std::string_view thread_name, std::string_view message,
                         const std::source_location& where);

// The name of the calling thread: "main" for the process's first thread.
std::string current_thread_name();

inline constexpr int kPanicExitStatus = 101;

}  // namespace skiff
