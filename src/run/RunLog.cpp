#include "run/RunLog.h"

#include "tools/RtfWriter.h"

namespace korvun {

std::string RunLog::plainText() const {
    std::string text;
    for (const RunLogLine& line : lines_)
        text += line.text;
    return text;
}

std::string RunLog::toRtf() const {
    RtfWriter writer;
    for (const RunLogLine& line : lines_) {
        RtfWriter::Colour colour = line.colour == LogColour::Black ? RtfWriter::Colour::Black
                                   : line.colour == LogColour::Red ? RtfWriter::Colour::Red
                                                                   : RtfWriter::Colour::Default;
        writer.append(line.text, colour);
    }
    return writer.finish();
}

} // namespace korvun
