// tool_error.h - the one failure the tools report: an operation on a file that did not succeed,
// printed as one line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "status_names.h"

namespace vektools {

class ToolError : public std::runtime_error {
  public:
    ToolError(std::string operation, const std::string& message, int32_t status = 0)
        : std::runtime_error(message), operation_(std::move(operation)), status_(status) {}

    // A driver or host status, named in the message.
    static ToolError Status(std::string operation, int32_t status) {
        return ToolError(std::move(operation), StatusText(status), status);
    }

    const std::string& operation() const { return operation_; }
    int32_t status() const { return status_; } // 0 when the failure is no status
    // Whether the failure concerns the output being made rather than the input.
    bool ConcernsOutput() const { return operation_ == "create" || operation_ == "write"; }

  private:
    std::string operation_;
    int32_t status_;
};

} // namespace vektools
