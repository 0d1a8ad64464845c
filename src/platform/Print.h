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
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
PrintArg makePrintArg(T v) {
    return static_cast<long long>(v);
}

template <class T>
    requires std::is_floating_point_v<T>
PrintArg makePrintArg(T v) {
    return static_cast<double>(v);
}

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

template <class... A>
void print(const A&... args) {
    printValues(std::vector<PrintArg>{makePrintArg(args)...});
}

}  // namespace platform
