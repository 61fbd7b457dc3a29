// Text the bench writes for people and files: numbers in hexadecimal, the
// module's bytes made readable, XML escapes. Every report, picture, log and
// scene file formats these through here, so that the same bytes always come
// out the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// ---- numbers in hexadecimal, upper-case digits --------------------------------

// The value of a hexadecimal digit, either case, or -1: the one reading of
// hex digits for item IDs and JSON escapes.
constexpr int hexDigit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

std::string hexNumber(std::uint64_t value);    // "0x1A": as few digits as the value needs
std::string hexWord(std::uint32_t value);      // "0x0000001A": always eight digits
std::string hexId(std::uint64_t id);           // "0x1000002A"; sixteen digits when bits above 32 are set
std::string idText(std::uint32_t low32);       // "1000002A": the ID text of the module's commands
std::string hexBytes(std::string_view bytes);  // "E784A1": two digits a byte, nothing between
std::string shortDecimal(double value);        // "60", "0.5": as few digits as printf's %g needs

// ---- the module's bytes as text ----------------------------------------------------

// What passes through escapeBytes as it is; every other byte is written as \xNN.
enum class Keep {
    Ascii,  // printable ASCII but the backslash, so that the text reads back to the bytes
    Utf8,   // valid UTF-8 without control characters: the text is fit for JSON and XML
};
std::string escapeBytes(std::string_view bytes, Keep keep);

// Bytes from the module made into valid UTF-8 for display: escapeBytes with
// Keep::Utf8, except that the three Shift-JIS characters of the controller
// dialogs' no-change label (on builds up to 1539) become their UTF-8 forms.
struct DisplayText {
    std::string text;
    bool shiftJis = false;  // a Shift-JIS character was converted
    bool escaped = false;   // a byte was written as \xNN
    bool changed() const { return shiftJis || escaped; }
};
DisplayText displayText(std::string_view bytes);

// Columns a text takes in a terminal: one per character, two for the wide
// East Asian ones.
std::size_t displayWidth(std::string_view utf8);

// A text the module passed, in double quotes, or null for a null pointer
// (as the host's call log and the file checks show it).
std::string quotedOrNull(const char *text);

// ---- lines for people ----------------------------------------------------------

// The longest error line layoutsim prints, in bytes; what a user gave is
// quoted shorter still (kQuoteMax), so that a 10 MB label is not echoed whole.
inline constexpr std::size_t kErrorLineMax = 1000;
inline constexpr std::size_t kQuoteMax = 80;

// UTF-8 text cut to at most `most` bytes at a character boundary, with an
// ellipsis ("\u2026", three bytes, counted in `most`) in place of the rest.
std::string shortened(std::string_view utf8, std::size_t most);

// One error line as layoutsim prints it: valid UTF-8 with no control
// characters (escapeBytes with Keep::Utf8, so a new line becomes \x0A),
// cut to kErrorLineMax bytes.
std::string errorLine(std::string_view text);

// ---- XML -------------------------------------------------------------------------

// Text made safe for XML character data and double-quoted attribute values
// (& < > "), and with `apostrophes` for single-quoted ones too (').
std::string xmlEscape(std::string_view utf8, bool apostrophes = true);

}  // namespace sim
