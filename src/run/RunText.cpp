#include "run/RunText.h"

#include "platform/Localization.h"

namespace korvun {

std::string tr(const std::string& english) {
    return platform::localized(english);
}

std::string fill(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(format.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const bool placeholder = format[i] == '%' && i + 1 < format.size() &&
                                 (format[i + 1] == '@' || format[i + 1] == 'd');
        if (placeholder && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string trFill(const std::string& english, const std::vector<std::string>& values) {
    return fill(tr(english), values);
}

} // namespace korvun
