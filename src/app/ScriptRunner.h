#pragma once
// The scripted mode: a headless run of the app driven by a script of taps, keys, waits, checks, screenshots and
// tree dumps, one command per line. Support and demos use it as much as the tests do.

#include <filesystem>
#include <istream>
#include <string>

#include "app/Driver.h"

namespace app {

class ScriptRunner {
public:
    ScriptRunner(Driver& driver, std::filesystem::path outputFolder);

    // Runs the script to its end: 0, or 1 with "FILE:LINE: COMMAND: reason" in *failure.
    int run(std::istream& script, const std::string& name, std::string* failure);
    // One command line; an empty result means it succeeded.
    std::string runLine(const std::string& line);

private:
    Driver& m_driver;
    std::filesystem::path m_output;
    std::filesystem::path m_scriptFolder = ".";
};

// Splits a command line into words; a word in double quotes keeps its spaces (\" and \\ inside quotes escape).
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string* error);

}  // namespace app
