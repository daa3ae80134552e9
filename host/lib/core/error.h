// Failures the host reports to its user: one line, already phrased for a person.
#pragma once

#include <stdexcept>
#include <string>

namespace imageops {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

} // namespace imageops
