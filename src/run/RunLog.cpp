#include "run/RunLog.h"

#include "formats/RtfWriter.h"

namespace korvun {

std::string RunLog::plainText() const {
    std::string text;
    for (const RunLogLine& line : lines_)
        text += line.text;
    return text;
}

std::string RunLog::toRtf() const {
    formats::RtfWriter writer;
    for (const RunLogLine& line : lines_) {
        formats::RtfWriter::Colour colour =
            line.colour == LogColour::Black ? formats::RtfWriter::Colour::Black
            : line.colour == LogColour::Red ? formats::RtfWriter::Colour::Red
                                            : formats::RtfWriter::Colour::Default;
        writer.append(line.text, colour);
    }
    return writer.finish();
}

} // namespace korvun
