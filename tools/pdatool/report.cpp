// report.cpp - the one-line error and warning messages of every command.
#include <iostream>

#include "commands.h"

namespace pdatool {

void ReportError(const std::string& name, const std::string& operation,
                 const std::string& message) {
    std::cerr << "pdatool: " << name << ": " << operation << ": " << message << '\n';
}

void ReportWarning(const std::string& name, const std::string& message) {
    std::cerr << "pdatool: " << name << ": warning: " << message << '\n';
}

} // namespace pdatool
