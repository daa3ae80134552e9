// Command-line arguments of one subcommand: positionals, and options written
// --name value or --name=value.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace imageops::cli {

class Arguments {
public:
    // flags: options that take no value. Throws Error for an unknown option.
    Arguments(const std::vector<std::string> &args, const std::set<std::string> &valued,
              const std::set<std::string> &flags);

    const std::vector<std::string> &positionals() const { return positionals_; }
    bool has(const std::string &name) const { return flags_.count(name) > 0 || values_.count(name) > 0; }
    std::string text(const std::string &name, const std::string &fallback = {}) const;
    double number(const std::string &name, double fallback) const;
    int integer(const std::string &name, int fallback) const;

private:
    std::vector<std::string> positionals_;
    std::set<std::string> flags_; // the flags given
    std::map<std::string, std::string> values_;
};

// "1,4,6,4,1" or "a,b,c;d,e,f;g,h,i" as numbers, rows joined.
std::vector<double> parse_numbers(const std::string &text, const std::string &what);

} // namespace imageops::cli
