#pragma once
// The simulator's command line and its fault descriptions.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind { Status0, Status, Http, NotJson, Delay, Drop, Drip, Huge, Nested, Stall, Cut };

// How the body of an HTTP error fault is sent. JsonCharset exists because the app decodes an error body only when
// its Content-Type is exactly "application/json", and tests need the near miss.
enum class ErrorBody { Json, JsonCharset, Plain };

struct Fault {
    FaultKind kind = FaultKind::Status0;
    int httpStatus = 0;
    ErrorBody body = ErrorBody::Json;
    std::string msg;
    int delayMs = 0;         // delay; for drip, the pause after each byte
    std::string statusJson;  // status: the status value as JSON text, sent as it stands
    long long bytes =
        0;  // huge: the size of the answer; nested: how many '[' it holds; stall and cut: how much is sent
    // How many more requests the fault applies to; none means until it is cleared.
    std::optional<int> remaining;
    // The text it was given as, for the console and the records.
    std::string text;
};

// One --fault or control-endpoint line: an endpoint (or "*") and its fault, or no fault to clear it.
struct FaultRule {
    std::string endpoint;
    std::optional<Fault> fault;
};

struct Options {
    int port = -1;
    std::filesystem::path cert, key, data, record;
    std::string apiKey, tak;
    std::vector<FaultRule> faults;
    // Each download's answer made once, as text, and sent from memory (--from-memory), so that a benchmark times
    // the app and not the simulator's JSON writer.
    bool fromMemory = false;
};

// Every endpoint the simulator answers, as named in fault lines and record file names.
const std::vector<std::string>& endpointNames();

std::optional<FaultRule> parseFaultRule(const std::string& text, std::string& error);

// The parsed options, or an error text; help is set when --help was asked for.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& help);

extern const char* const kUsage;

}  // namespace sim
