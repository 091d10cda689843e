// How a text from a repository is written into each report format, so that no name, tag or
// message can break the format: a JSON string (always valid UTF-8), a Markdown table cell
// (no new row, cell or HTML), a cell of the text table (no control character reaches the
// terminal).
#pragma once

#include <string>
#include <string_view>

namespace rw::team::escape {

// The JSON string of `s`, quoted: escaped as the JSON writer escapes, a byte that is not
// UTF-8 written as U+FFFD.
std::string json(std::string_view s);

// A Markdown table cell: "\", "|" and "`" escaped with "\", "<", ">" and "&" as entities,
// line ends and other control characters as the text form shows them.
std::string markdown(std::string_view s);

// For a terminal: as it is where every character is printable (or a blank), else quoted
// as the generator quotes (text::quote: escapes for control characters, invalid bytes and
// unprintable characters).
std::string text(std::string_view s);

// For a line of a message: each character that is not printable (nor a blank) written as
// text::quote writes it, without quotes around the line; the rest as it is.
std::string inLine(std::string_view s);

}  // namespace rw::team::escape
