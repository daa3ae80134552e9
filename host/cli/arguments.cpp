#include "arguments.h"

#include "error.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace imageops::cli {

Arguments::Arguments(const std::vector<std::string> &args, const std::set<std::string> &valued,
                     const std::set<std::string> &flags)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a.size() < 2 || a[0] != '-' || (a[1] != '-' && !std::isalpha(static_cast<unsigned char>(a[1])))) {
            positionals_.push_back(a);
            continue;
        }
        std::string name = a.substr(a[1] == '-' ? 2 : 1);
        std::string value;
        bool inline_value = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        if (flags.count(name)) {
            if (inline_value)
                throw Error("option --" + name + " takes no value");
            flags_.insert(name);
        } else if (valued.count(name)) {
            if (!inline_value) {
                if (i + 1 >= args.size())
                    throw Error("option --" + name + " needs a value");
                value = args[++i];
            }
            values_[name] = value;
        } else {
            throw Error("unknown option " + a + " (see --help)");
        }
    }
}

std::string Arguments::text(const std::string &name, const std::string &fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

double Arguments::number(const std::string &name, double fallback) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return fallback;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(it->second.c_str(), &end);
    if (it->second.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        throw Error("--" + name + " needs a number (got '" + it->second + "')");
    return v;
}

int Arguments::integer(const std::string &name, int fallback) const
{
    double v = number(name, fallback);
    if (v != std::floor(v) || v < -1e9 || v > 1e9)
        throw Error("--" + name + " needs a whole number (got '" + text(name) + "')");
    return static_cast<int>(v);
}

std::vector<double> parse_numbers(const std::string &text, const std::string &what)
{
    std::vector<double> out;
    std::string item;
    auto flush = [&] {
        char *end = nullptr;
        double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !std::isfinite(v))
            throw Error(what + ": '" + item + "' is not a number");
        out.push_back(v);
        item.clear();
    };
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
