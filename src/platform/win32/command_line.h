// Command lines of child processes, which Windows passes as one text that the child splits again.
#pragma once

#include <string>

// `argument` quoted so that the C runtime's rules (CommandLineToArgvW) give it back unchanged.
std::wstring quoted_argument(const std::wstring& argument);
// True when the text holds a character that cmd.exe treats as syntax even inside quotes ("%",
// "!", a line end) or a quote: such text must never reach a batch file's command line.
bool unsafe_for_batch_file(const std::wstring& text);
