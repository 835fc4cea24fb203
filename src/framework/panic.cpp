/*
 * Builds and writes the fatal-error report. current_thread_name picks a label for the calling
 * thread, and panic_report formats that label with the call site and the message. panic then
 * writes the report to standard error, flushes it, and ends the process at once.
 */
#include "framework/panic.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace skiff {

std::string current_thread_name() {
  // The main thread's kernel thread id equals the process id, so it is reported as "main" whatever
  // name it carries. Other threads use their pthread name, or "<unnamed>" when the lookup fails or
  // the name is empty.
  if (syscall(SYS_gettid) == getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  return "<unnamed>";
}

std::string panic_report(std::string_view thread_name, std::string_view message,
                         const std::source_location& where) {
  std::string report = "thread '";
  report += thread_name;
  report += "' panicked at ";
  report += where.file_name();
  report += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + ":\n";
  report += message;
  report += '\n';
  return report;
}

void panic(std::string_view message, std::source_location where) {
  const std::string report = panic_report(current_thread_name(), message, where);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  // _Exit runs no atexit handlers, static destructors or stream flushes, which is why stderr is
  // flushed by hand just before it.
  std::_Exit(kPanicExitStatus);
}

}  // namespace skiff
