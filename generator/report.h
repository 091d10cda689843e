// The console report: every line the tool prints, worded in this one place. Each function
// prints one line, ended by a line feed, on standard output unless it says otherwise. The
// units that own the events call them: the driver, the output stage, the settings output
// and the ignore file; the merge of the standards takes the text of each lock warning
// from lockWarning. The report is a contract: its texts must not change by a byte.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace rw::report {

// An empty line; empty lines frame the banner, the warnings, the output stage and the
// summary.
void blankLine();

// Configuration. The two errors go to standard error and end the run.
void configMissing(std::string_view configPath);  // not indented, the first line of a run
void configReadError(std::string_view error);
void configParseError(std::string_view error);

// The banner.
void banner();
void project(std::string_view projectName);
void base(std::string_view basePath);
void overrides(std::string_view overridesPath);

// One line per core topic.
void baseMissing(std::string_view fileName);
void baseOnly(std::string_view fileName, std::size_t sections);
void merged(std::string_view fileName, std::size_t baseSections, std::size_t overrideSections);

// The notes on a standards document, named by its label, that is partly outside the
// format, printed under its topic's line. They are no warnings: the summary does not count
// them, and strict mode does not fail on them. A line they quote is cut to
// text::kQuotedCodePoints code points (text::quoteCut).
void frontMatterLeftOut(std::string_view label, std::size_t lines);
void linesLeftOut(std::string_view label, std::size_t lines, std::string_view firstLine);
void titleLinesLeftOut(std::string_view label, std::size_t lines, std::string_view title);
void noSections(std::string_view label);
void noTitle(std::string_view label);
void repeatedHeading(std::string_view label, std::string_view heading, std::size_t sections);

// A document, template or output that could not be read or written, named by its label.
void error(std::string_view label, std::string_view message);

// A lock warning, printed after all topics.
void warning(std::string_view text);

// The output stage.
void templateNotFound(std::string_view outputType);
// Under dry-run: the frame lines with the output text, unchanged, between them.
void dryRun(std::string_view label, std::span<const std::string_view> pieces);
void written(std::string_view label);
// A file "<name>.rulewright-..." that an earlier run left beside an output (or the ignore
// file) it writes: named, never removed.
void leftBeside(std::string_view label, std::string_view file);
// An output (or the ignore file) written whole, with a file of the run's own left beside
// it: what stays, and why.
void outputWarning(std::string_view label, std::string_view message);

// The settings output.
void noInstructionFiles();
void settingsLeftUnchanged(std::string_view label);
void settingsOverwritten(std::string_view label);

// The ignore file.
void ignoreFileUnreadable(std::string_view error);
void ignoreFileNotUpdated(std::string_view error);
void ignoreFileWritten(int added);

// The summary, and the line that ends a strict run with lock warnings.
void summary(int filesWritten, std::size_t sections, std::size_t warnings);
void strictFailure();

// The text of a lock warning: kept in the merge's result, printed later by `warning`.
std::string lockWarning(std::string_view heading, std::string_view sourceFile);

}  // namespace rw::report
