// Command-line arguments of one subcommand: positionals, and options written
// --name value or --name=value.
#pragma once

#include "error.h"

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace imageops::cli {

// A malformed command line: an unknown, repeated or ignored option, a missing
// value or a wrong number of files. The tool exits with 2 for these.
class UsageError : public Error {
public:
    using Error::Error;
};

class Arguments {
public:
    // flags: options that take no value. Throws UsageError for an unknown or
    // repeated option and for a valued option without its value.
    // elsewhere: options other commands take, refused as ignored by this one,
    // named by who.
    Arguments(const std::vector<std::string> &args, const std::set<std::string> &valued,
              const std::set<std::string> &flags, const std::set<std::string> &elsewhere = {},
              const std::string &who = {});

    const std::vector<std::string> &positionals() const { return positionals_; }
    bool has(const std::string &name) const { return flags_.count(name) > 0 || values_.count(name) > 0; }
    std::string text(const std::string &name, const std::string &fallback = {}) const;
    // The option's value as a number within [low, high], or fallback when absent.
    // Throws Error naming the option and its range otherwise.
    double number(const std::string &name, double fallback, double low, double high) const;
    // The same for a whole number; a whole number beyond the range is "too large"
    // or "too small", not "not a whole number".
    int integer(const std::string &name, int fallback, int low, int high) const;
    // The value paired with the option's word (fallback's when absent). Throws Error
    // naming the option and every word it takes otherwise.
    template <typename Value>
    Value choice(const std::string &name, const std::string &fallback,
                 std::initializer_list<std::pair<const char *, Value>> words) const
    {
        const std::string given = text(name, fallback);
        for (const auto &[word, value] : words)
            if (given == word)
                return value;
        std::vector<std::string> names;
        for (const auto &w : words)
            names.emplace_back(w.first);
        throw_unknown_word(name, given, names);
    }

private:
    [[noreturn]] static void throw_unknown_word(const std::string &name, const std::string &given,
                                                const std::vector<std::string> &words);

    std::vector<std::string> positionals_;
    std::set<std::string> flags_; // the flags given
    std::map<std::string, std::string> values_;
};

// "1,4,6,4,1" or "a,b,c;d,e,f;g,h,i" as numbers, rows joined.
std::vector<double> parse_numbers(const std::string &text, const std::string &what);

} // namespace imageops::cli
