/*
 * Reads a script line by line, turns each line into a call of a command function, and stops at the
 * first failure. run() strips blanks and comments and passes the rest to runLine(), which finds
 * the row in commands(), splits the words and turns the ScriptOutcome into a message, empty for
 * success. The helpers in namespace script check words for the command functions, which reach the
 * driver and the folders through the runner.
 */
#include "app/ScriptRunner.h"

#include <cstdlib>

#include "app/ScriptCommands.h"

namespace app {

namespace fs = std::filesystem;

// A quote opens a quoted word only at the start of a word; elsewhere it is an ordinary character.
// `""` gives an empty word, and `"a"b` gives two words, a and b.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string* error) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                // A backslash takes the next character as it is, whichever it is, so \n inside
                // quotes gives the letter n.
                if (c == '\\' && i < line.size()) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                if (error) *error = "a quoted text is not closed";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

namespace script {

bool number(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The whole string must be consumed, so "12px" is refused; the empty string needs its own test
    // because its end is reached at once.
    return !s.empty() && end && *end == '\0';
}

bool whole(const std::string& s, long long& out) {
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && end && *end == '\0';
}

bool coords(const Words& w, std::size_t from, std::size_t count, double* out) {
    for (std::size_t k = 0; k < count; ++k)
        if (!number(w[from + k], out[k])) return false;
    return true;
}

ScriptOutcome outputName(const Words& w, const std::string& ext) {
    if (w.size() != 2) return wrongUsage();
    const std::string& name = w[1];
    if (name.find('/') != std::string::npos)
        return failed(w[0] + " " + name +
                      ": paths are not allowed, only a file name (it is written to the --screenshots folder)");
    // The length test also refuses a bare ".png" and keeps the subtraction below from wrapping
    // under zero.
    if (name == "." || name == ".." || name.size() <= ext.size() ||
        name.compare(name.size() - ext.size(), std::string::npos, ext) != 0)
        return wrongUsage();
    return done();
}

}  // namespace script

using script::Words;

namespace {

// Whether line begins with the words of name, followed by its end, a space or a tab.
bool beginsWith(const std::string& line, const std::string& name) {
    // The character after the name must end the word, so `dialog numbers` does not match "dialog
    // number".
    return line.compare(0, name.size(), name) == 0 &&
           (line.size() == name.size() || line[name.size()] == ' ' || line[name.size()] == '\t');
}

}  // namespace

ScriptRunner::ScriptRunner(Driver& driver, fs::path outputFolder)
    : m_driver(driver), m_output(std::move(outputFolder)) {}

std::string ScriptRunner::runLine(const std::string& line) {
    const ScriptCommand* command = nullptr;
    Words w;
    // Verbatim commands come first, since splitWords() would strip the quotes from their JSON.
    for (const ScriptCommand& c : commands())
        if (c.verbatim && beginsWith(line, c.name)) {
            command = &c;
            w = {c.name, line.substr(c.name.size())};
            break;
        }
    if (!command) {
        std::string error;
        if (!splitWords(line, w, &error)) return error;
        if (w.empty()) return {};
        for (const ScriptCommand& c : commands())
            if (!c.verbatim && c.name == w[0]) {
                command = &c;
                break;
            }
        if (!command) return "unknown command";
    }
    ScriptOutcome outcome = command->run(*this, w);
    // With wrong usage, failure is a suffix that brings its own separator, as in ": unknown option
    // x".
    if (outcome.wrongUsage) return "usage: " + command->usage + outcome.failure;
    return outcome.failure;
}

int ScriptRunner::run(std::istream& script, const std::string& name, std::string* failure) {
    m_scriptFolder = fs::absolute(fs::path(name)).parent_path();
    std::string line;
    int number = 0;
    while (std::getline(script, line)) {
        ++number;
        // getline leaves the carriage return of a CRLF line ending, which would otherwise stick to
        // the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string reason = runLine(line.substr(first));
        // SIGINT or SIGTERM during a line (a sleep, an await-text): the run ends there, as the app does.
        if (m_driver.stopping()) reason = "stopped by a signal; the rest of the script is not run";
        if (!reason.empty()) {
            if (failure) *failure = name + ":" + std::to_string(number) + ": " + line.substr(first) + ": " + reason;
            return 1;
        }
    }
    return 0;
}

}  // namespace app
