#pragma once
// The global print function. Every layer reports what it does by printing values; the diagnostics log replaces
// the function at start-up so that each printed line is also time-stamped into its buffer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// An object printed by identity rather than by value: a record or a function.
struct ObjectIdentity {
    std::string text;
    bool operator==(const ObjectIdentity&) const = default;
};

using PrintArg = std::variant<std::monostate, bool, long long, double, std::string, ObjectIdentity>;

// "table: 0x..." / "function: 0x...": how a record or a handler is named in the log.
std::string identify(const void* address, std::string_view kind = "table");

// Numbers in decimal with up to 14 significant digits, whole numbers without a fraction part.
std::string formatNumber(double value);

// The text form of one printed value: texts as they are, "true"/"false", "nil", numbers as above.
std::string toText(const PrintArg& arg);

std::string toText(const nlohmann::ordered_json& value);

inline PrintArg makePrintArg(std::monostate) { return std::monostate{}; }
inline PrintArg makePrintArg(std::nullptr_t) { return std::monostate{}; }
inline PrintArg makePrintArg(std::nullopt_t) { return std::monostate{}; }
inline PrintArg makePrintArg(bool v) { return v; }
inline PrintArg makePrintArg(const char* v) { return v ? PrintArg(std::string(v)) : PrintArg(std::monostate{}); }
inline PrintArg makePrintArg(std::string_view v) { return std::string(v); }
inline PrintArg makePrintArg(const std::string& v) { return v; }
inline PrintArg makePrintArg(const ObjectIdentity& v) { return v; }
inline PrintArg makePrintArg(const PrintArg& v) { return v; }
PrintArg makePrintArg(const nlohmann::ordered_json& v);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) PrintArg makePrintArg(T v) {
    return static_cast<long long>(v);
}

template <class T>
requires std::is_floating_point_v<T> PrintArg makePrintArg(T v) { return static_cast<double>(v); }

template <class T>
PrintArg makePrintArg(const std::optional<T>& v) {
    return v ? makePrintArg(*v) : PrintArg(std::monostate{});
}

using PrintFunction = std::function<void(const std::vector<PrintArg>&)>;

// Replaces the global print function and returns the one it replaced.
PrintFunction setPrintFunction(PrintFunction fn);

// The console print: values separated by tabs, one line on standard output.
void consolePrint(const std::vector<PrintArg>& args);

void printValues(const std::vector<PrintArg>& args);

// text cut to at most maxBytes (never inside a UTF-8 character), followed by " ... (N bytes cut)" when anything was
// left out.
std::string cutToLength(std::string_view text, std::size_t maxBytes);

// The longest text of one log line, in bytes; what is longer is cut with a note of how much was left out.
inline constexpr std::size_t maxLogLineBytes = 4000;

// A printed line made fit for the console and the log, whatever text from outside it carries: control characters
// written as escapes ("\n", "\t", "\x1b", "\u009b" for C1 controls), and so is each byte that is no part of
// well-formed UTF-8 ("\x9b" for a lone 8-bit control), so no text starts a line or drives a terminal; and the
// texts cut to maxLine bytes in all (never inside a UTF-8 character), ending with " ... (N bytes cut)". Nothing
// when the line is fine as it is, which is the usual case and costs no copy.
std::optional<std::vector<PrintArg>> boundedForLog(const std::vector<PrintArg>& args,
                                                   std::size_t maxLine = maxLogLineBytes);

template <class... A>
void print(const A&... args) {
    printValues(std::vector<PrintArg>{makePrintArg(args)...});
}

}  // namespace platform
