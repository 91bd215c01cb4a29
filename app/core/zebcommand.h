// zebcommand: how Zeb turns the text of ReaderCommand and NewMailCommand
// into the words of a command it starts without a shell. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a command line into its words as a POSIX shell does: blanks
// separate words; 'single quotes' keep everything; "double quotes" keep
// everything but \" \\ \$ \` (a backslash before another character stays);
// outside quotes a backslash keeps the next character. Nothing is expanded:
// $VAR, ~ and wildcards stay as written. The shell's operators (| & ; < >
// ( ) and `) outside quotes are refused, since no shell runs the command.
// False with a reason in `error` for an unterminated quote, an operator or
// a line without words.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words, std::string& error);
