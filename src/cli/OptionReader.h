#pragma once
// The options of a subcommand, "--name VALUE" or "--name=VALUE", one at a time.
#include <optional>
#include <string>
#include <vector>

namespace korvun::cli {

/// Whether any argument asks for the command's help ("--help" or "-h").
inline bool wantsHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h")
            return true;
    return false;
}

class OptionReader {
  public:
    explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}
    /// Moves to the next argument; false after the last one. The first (the command) is
    /// never read.
    bool next() { return ++index_ < args_.size(); }
    /// The option's name, its value split off when written "--name=value".
    std::string name() {
        const std::string& arg = args_[index_];
        inlineValue_.reset();
        if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            inlineValue_ = arg.substr(equals + 1);
            return arg.substr(0, equals);
        }
        return arg;
    }
    /// The option's value: the inline one, else the next argument; nullopt (and *error) when
    /// there is none or it is empty.
    std::optional<std::string> value(const std::string& name, std::string* error) {
        if (!inlineValue_ && index_ + 1 >= args_.size()) {
            *error = "option " + name + " needs a value";
            return std::nullopt;
        }
        std::string value = inlineValue_ ? *inlineValue_ : args_[++index_];
        if (value.empty()) {
            *error = "option " + name + " needs a value";
            return std::nullopt;
        }
        return value;
    }
    bool hasInlineValue() const { return inlineValue_.has_value(); }

  private:
    const std::vector<std::string>& args_;
    std::size_t index_ = 0;
    std::optional<std::string> inlineValue_;
};

} // namespace korvun::cli
