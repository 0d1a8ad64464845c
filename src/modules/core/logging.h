#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
// The diagnostics log file: the buffer of printed lines is moved into "brindledebuglog.txt" of the documents
// folder by a 30-second timer once it holds more than 50 lines; the file is discarded when it grows beyond
// 5000000 bytes or has not been written for more than 48 hours; and it can be e-mailed to the support mailbox.

namespace logging {

// The diagnostics log limits.
inline constexpr std::size_t maxDebugTableSize = 50;
inline constexpr std::uint64_t maxDebugLogSize = 5000000;
inline constexpr int debugInterval = 30000;
inline const std::string debugLogFile = "brindledebuglog.txt";

// Appends the buffer to the log file when it holds more than maxDebugTableSize lines.
void saveLog();
// The rotation rules, applied before each append.
void checkLogs();
void createLogs();
void deleteLogs();
// Opens the e-mail form, addressed to the support mailbox, with the log file attached.
// Hands the log e-mail to the platform's mail service; where it went ("outbox/...", the mail program), or an empty
// text when it could not be handed on.
std::string emailLog();

// Starts the repeating save timer on the installed event loop (the one started before, if any, ends).
void startSaveTimer();
// From start() on, every printed line is time-stamped into the log buffer as well (and reaches the console when
// console is true), as lib::appDebug sets it up with the logging switch; stop() takes that capture away and ends
// the save timer. The application's module lifetime calls them.
void start(bool console);
void stop();

// On a clean shutdown: whatever the buffer holds goes to the file, under the same rotation rules.
void flushOnExit();

}  // namespace logging
