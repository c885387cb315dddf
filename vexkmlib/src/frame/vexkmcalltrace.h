// The developer call-trace log "ruvcdbg.log": a plain text file in the
// current directory, off unless VEXKM_StartTrace switches it on with its
// special arguments. Writers check KMCallTrace_IsEnabled() first (one atomic
// load) and pass their values through a format of their own; the message is
// never itself used as a format. Every line is
//   <local time "%Y%m%d|%H:%M:%S"> " | " <one blank per depth level> <mark> <message>
// where the mark is ">" entering a call, "<" leaving one and " " otherwise.
// Lines are written whole under the log's lock.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace vexkm::calltrace {
inline constexpr const char* kFileName = "ruvcdbg.log";
inline constexpr int kLeave = -1;
inline constexpr int kPlain = 0;
inline constexpr int kEnter = 1;

// One line (with its newline) for a message of that kind at that depth.
std::string formatLine(int kind, int depth, std::string_view message, std::time_t when);
}  // namespace vexkm::calltrace

// Opens (creates or empties) ruvcdbg.log in the current directory, closing a
// log already open; true on success. On failure the log stays off. The file
// is not followed through a symbolic link and is readable by its owner only.
bool KMCallTrace_Open();
// Switches the log off and closes the file.
void KMCallTrace_Close();
bool KMCallTrace_IsEnabled();
// Writes one line of the given kind with the message as text.
void KMCallTrace_WriteLine(int kind, std::string_view message);
// Writes one plain line whose message is format filled with the values.
void KMCallTrace_Write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The writer's pattern: nothing is formatted while the log is off.
#define VEXKM_CALLTRACE(...)                                    \
  do {                                                          \
    if (KMCallTrace_IsEnabled()) KMCallTrace_Write(__VA_ARGS__); \
  } while (0)
