#pragma once
// The scripted mode: a headless run of the app driven by a script of taps, keys, waits, checks, screenshots and
// tree dumps, one command per line. Support and demos use it as much as the tests do.

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "app/Driver.h"

namespace app {

class ScriptRunner;

// What a command made of its line.
struct ScriptOutcome {
    std::string failure;      // empty when the line did what it says
    bool wrongUsage = false;  // the line does not fit the command: it fails with its usage, then failure
};

// One command of the scripted mode. --help prints the table, and a line that does not fit a command fails with the
// command's usage, so the two always agree.
struct ScriptCommand {
    std::string name;   // the line's first word; "dialog number" and "dialog text" are two
    std::string usage;  // the forms its line takes
    std::string help;   // what it does, in one line
    // Runs a line split into words, words[0] being the command's name.
    ScriptOutcome (*run)(ScriptRunner& runner, const std::vector<std::string>& words);
    // The rest of the line after the name is taken as it stands, as words[1] (a JSON object needs no escaping).
    bool verbatim = false;
};

class ScriptRunner {
public:
    ScriptRunner(Driver& driver, std::filesystem::path outputFolder);

    // Runs the script to its end: 0, or 1 with "FILE:LINE: COMMAND: reason" in *failure.
    int run(std::istream& script, const std::string& name, std::string* failure);
    // One command line; an empty result means it succeeded.
    std::string runLine(const std::string& line);

    static const std::vector<ScriptCommand>& commands();
    // The script section of --help: every command's usage and what it does.
    static std::string help();

    Driver& driver() { return m_driver; }
    // Where screenshots, dumps and kept files go.
    const std::filesystem::path& outputFolder() const { return m_output; }
    // The folder of the script being run; relative paths in it are taken from there.
    const std::filesystem::path& scriptFolder() const { return m_scriptFolder; }

private:
    Driver& m_driver;
    std::filesystem::path m_output;
    std::filesystem::path m_scriptFolder = ".";
};

// Splits a command line into words; a word in double quotes keeps its spaces (\" and \\ inside quotes escape).
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string* error);

}  // namespace app
