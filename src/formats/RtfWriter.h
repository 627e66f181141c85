#pragma once
// A small RTF writer for coloured plain text: one paragraph per line, a colour table of black
// and red, the special characters escaped and everything beyond ASCII written as \uN with a
// fallback character, so any RTF reader shows the text as written.
#include <string>
#include <string_view>

namespace korvun::formats {

class RtfWriter {
  public:
    enum class Colour { Default, Black, Red };

    /// Appends text in a colour; every "\n" ends a paragraph. Text is UTF-8 (an invalid
    /// sequence is shown as U+FFFD).
    void append(std::string_view text, Colour colour);
    /// The whole document.
    std::string finish() const;

  private:
    void setColour(Colour colour);
    void appendCodePoint(char32_t codePoint);
    std::string body_;
    Colour colour_ = Colour::Default;
};

} // namespace korvun::formats
