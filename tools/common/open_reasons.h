// open_reasons.h - why a document name cannot be opened, in the words of the system: the
// errno text of a local file, the HTTP status or the transfer failure of a URL; and the
// default I/O table's stream opened as document open opens it.
#pragma once

#include <string>

#include "vekpda.h"

namespace vektools {

// "http:", "https:", "ftp:" in any case: a document read from the network.
bool IsUrlName(const std::string& name);
// "mem:", exactly so: an in-memory file of the memory-stream library.
bool IsMemoryName(const std::string& name);

// The system's reason why `name` cannot be opened for reading: "No such file or directory",
// "Is a directory", "HTTP 404 Not Found", "Couldn't connect to server: ...". Empty when no
// reason can be found (a "mem:" name, a file that opens after all).
std::string OpenFailureReason(const std::string& name);

// The one error text of a failed open: "REASON (ERR_OPEN -4515)", or the status alone.
std::string OpenFailureText(const std::string& name, int32_t status);

// Opens `name` for reading through a new document's default I/O table (narrow names), with the
// open settings document open passes, and returns the handle; *fns receives the table. Throws
// ToolError ("open") with the reason.
IoHandle OpenDefaultStream(const std::string& name, IOFns* fns);

} // namespace vektools
