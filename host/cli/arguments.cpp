/*
 * Parses one subcommand's command line into positionals, flags and valued options, then answers
 * typed lookups on the result. The constructor walks the words once, sorting each by the option
 * sets it is handed and throwing UsageError for an unknown, repeated, misplaced or valueless
 * option. text, number and integer read the stored values afterwards, with number and integer
 * sharing parse_number's strict check and throwing Error that names the allowed range.
 * parse_numbers splits a list on commas and semicolons with that same check.
 */
#include "arguments.h"

#include "number_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace imageops::cli {

namespace {

// Short spellings of flags, counted as the long ones when a flag is repeated.
std::string canonical(const std::string &name)
{
    // Only flags pass through here, so "-q --quiet" counts as one flag given twice and
    // has("quiet") is true after "-q"; valued names are stored as written.
    if (name == "q")
        return "quiet";
    if (name == "h")
        return "help";
    return name;
}

double parse_number(const std::string &text, bool &ok)
{
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Refuses empty text, trailing characters ("2x" stops strtod at 'x'), values beyond double's
    // range, and "inf" or "nan", which strtod itself accepts.
    ok = !text.empty() && *end == '\0' && errno != ERANGE && std::isfinite(v);
    return v;
}

} // namespace

Arguments::Arguments(const std::vector<std::string> &args, const std::set<std::string> &valued,
                     const std::set<std::string> &flags, const std::set<std::string> &elsewhere,
                     const std::string &who)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Only '-' followed by '-' or a letter starts an option, so "-" alone and "-5" are
        // positionals.
        if (a.size() < 2 || a[0] != '-' || (a[1] != '-' && !std::isalpha(static_cast<unsigned char>(a[1])))) {
            positionals_.push_back(a);
            continue;
        }
        std::string name = a.substr(a[1] == '-' ? 2 : 1);
        std::string value;
        bool inline_value = false;
        // "--sigma=2.5" splits at the first '=', so "--name=" gives an empty value and "--a=b=c"
        // gives "b=c".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        if (flags.count(name)) {
            if (inline_value)
                throw UsageError("option --" + name + " takes no value");
            if (!flags_.insert(canonical(name)).second)
                throw UsageError("option --" + canonical(name) + " is given twice");
        } else if (valued.count(name)) {
            if (!inline_value) {
                if (i + 1 >= args.size())
                    throw UsageError("option --" + name + " needs a value");
                // The next word is taken whole even when it starts with '-', so "--offset -5"
                // works.
                value = args[++i];
            }
            // emplace keeps the first value and reports failure for a second one, which is how a
            // repeat is caught.
            if (!values_.emplace(name, value).second)
                throw UsageError("option --" + name + " is given twice");
        } else if (elsewhere.count(name)) {
            // Reached only for names that are neither this command's flags nor its valued options,
            // so a name in both sets acts as this command's own.
            throw UsageError(who + " takes no --" + name + " (see imageops " + who + " --help)");
        } else {
            throw UsageError("unknown option " + a + " (see --help)");
        }
    }
}

void Arguments::throw_unknown_word(const std::string &name, const std::string &given,
                                   const std::vector<std::string> &words)
{
    std::string list;
    // Joins the words as "a, b, c", without a separator before the first.
    for (const auto &w : words)
        list += (list.empty() ? "" : ", ") + w;
    throw Error("unknown --" + name + " '" + given + "' (" + list + ")");
}

std::string Arguments::text(const std::string &name, const std::string &fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

double Arguments::number(const std::string &name, double fallback, double low, double high) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return fallback;
    bool ok = false;
    double v = parse_number(it->second, ok);
    if (!ok)
        throw Error("--" + name + " needs a number (got '" + it->second + "')");
    if (v < low || v > high)
        throw Error("--" + name + " " + it->second + " is out of range (" + number_text(low) + " to " +
                    number_text(high) + ")");
    return v;
}

int Arguments::integer(const std::string &name, int fallback, int low, int high) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return fallback;
    bool ok = false;
    double v = parse_number(it->second, ok);
    // "2.5" is refused here, while "1e3" passes as 1000 because strtod reads exponents.
    if (!ok || v != std::floor(v))
        throw Error("--" + name + " needs a whole number (got '" + it->second + "')");
    std::string range = " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
    // The range is checked on the double before the cast, so "1e12" is reported as too large
    // rather than wrapping.
    if (v > high)
        throw Error("--" + name + " " + it->second + " is too large" + range);
    if (v < low)
        throw Error("--" + name + " " + it->second + " is too small" + range);
    return static_cast<int>(v);
}

std::vector<double> parse_numbers(const std::string &text, const std::string &what)
{
    std::vector<double> out;
    std::string item;
    auto flush = [&] {
        bool ok = false;
        double v = parse_number(item, ok);
        if (!ok)
            throw Error(what + ": '" + item + "' is not a number");
        out.push_back(v);
        item.clear();
    };
    // Spaces are dropped and ';' separates like ',', so "1,2;3" gives three numbers; an empty
    // item, as in "1,,2", a trailing comma or empty text, fails in flush.
    for (char c : text) {
        if (c == ',' || c == ';')
            flush();
        else if (c != ' ')
            item += c;
    }
    flush();
    return out;
}

} // namespace imageops::cli
