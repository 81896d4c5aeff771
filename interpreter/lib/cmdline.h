#pragma once
// The Windows command-line rules (those of CommandLineToArgvW), so that the
// parameter strings of Windows scripts split into the same words on Linux,
// and a list of words joins back into a string that splits the same way.

#include <string>
#include <string_view>
#include <vector>

namespace qlib {

// Splits the parameters of a command line (the text after the program name):
// blanks and tabs separate words outside double quotes; 2n backslashes before
// a quote give n backslashes and the quote opens or closes a quoted part;
// 2n+1 backslashes before a quote give n backslashes and a literal quote;
// other backslashes are literal; inside a quoted part, "" gives a literal
// quote and ends the quoted part. "" alone is an empty word.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

// One word quoted so that SplitWindowsCommandLine gives it back unchanged;
// a word without blanks, tabs, line ends or quotes stays as it is.
std::string QuoteWindowsArgument(std::string_view word);

}  // namespace qlib
