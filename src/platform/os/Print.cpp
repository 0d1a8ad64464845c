#include "platform/os/Print.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "platform/os/Utf8.h"

namespace platform {

namespace {
PrintFunction& currentPrint() {
    static PrintFunction fn = consolePrint;
    return fn;
}
}  // namespace

std::string identify(const void* address, std::string_view kind) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", address);
    return std::string(kind) + ": " + buf;
}

std::string formatNumber(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        if (std::string_view(buf) == "-0") return "0";
    } else {
        std::snprintf(buf, sizeof buf, "%.14g", value);
    }
    return buf;
}

namespace {
// The text form of one value, appended where it is wanted rather than made as a text of its own first.
void appendText(std::string& out, const PrintArg& arg) {
    struct Visitor {
        std::string& out;
        void operator()(std::monostate) const { out += "nil"; }
        void operator()(bool v) const { out += v ? "true" : "false"; }
        void operator()(long long v) const {
            char buf[24];
            out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        }
        void operator()(double v) const { out += formatNumber(v); }
        void operator()(const std::string& v) const { out += v; }
        void operator()(const ObjectIdentity& v) const { out += v.text; }
    };
    std::visit(Visitor{out}, arg);
}
}  // namespace

std::string toText(const PrintArg& arg) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(long long v) const { return std::to_string(v); }
        std::string operator()(double v) const { return formatNumber(v); }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const ObjectIdentity& v) const { return v.text; }
    };
    return std::visit(Visitor{}, arg);
}

PrintArg makePrintArg(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return std::monostate{};
        case nlohmann::json::value_t::boolean: return v.get<bool>();
        case nlohmann::json::value_t::number_integer: return v.get<long long>();
        case nlohmann::json::value_t::number_unsigned: {
            auto u = v.get<unsigned long long>();
            if (u <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<long long>(u);
            return static_cast<double>(u);
        }
        case nlohmann::json::value_t::number_float: return v.get<double>();
        case nlohmann::json::value_t::string: return v.get<std::string>();
        default: return ObjectIdentity{identify(&v)};
    }
}

std::string toText(const nlohmann::ordered_json& value) { return toText(makePrintArg(value)); }

PrintFunction setPrintFunction(PrintFunction fn) {
    PrintFunction old = std::move(currentPrint());
    currentPrint() = fn ? std::move(fn) : PrintFunction(consolePrint);
    return old;
}

void consolePrint(const std::vector<PrintArg>& args) {
    // One buffer per thread, kept from line to line: a line costs no allocation once the buffer has grown.
    thread_local std::string line;
    line.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += '\t';
        appendText(line, args[i]);
    }
    line += '\n';
    // Not flushed here: printing must stay cheap, and the event loop flushes the console each time it goes idle.
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (line.capacity() > 65536) std::string().swap(line);  // a rare long line does not stay allocated
}

void printValues(const std::vector<PrintArg>& args) { currentPrint()(args); }

namespace {

const std::string* textOf(const PrintArg& arg) {
    if (auto* s = std::get_if<std::string>(&arg)) return s;
    if (auto* o = std::get_if<ObjectIdentity>(&arg)) return &o->text;
    return nullptr;
}

// The length in bytes of the printable character that starts at s[i], or 0 when the byte there is to be written as
// an escape: a C0 control or DEL, or a byte that starts no well-formed UTF-8 character (a stray continuation byte,
// a lone 8-bit control such as 0x9b, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF). The
// C1 controls U+0080 to U+009F are well formed but are escapes too (see controlAt).
std::size_t printableAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c < 0x20 || c == 0x7f ? 0 : 1;
    const std::size_t n = utf8::sequenceLength(s, i);
    if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return 0;  // a C1 control
    return n;
}

// A C1 control, well formed: 0xc2 0x80 to 0xc2 0x9f.
bool c1ControlAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

// How many bytes the character starting at s[i] takes (1 for a byte that starts none).
std::size_t charLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xf0 && c <= 0xf7 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    if (c >= 0xf8) n = 1;
    return std::min(n, s.size() - i);
}

}  // namespace

std::string cutToLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t n = charLength(text, end);
        if (end + n > maxBytes) break;
        end += n;
    }
    return std::string(text.substr(0, end)) + " ... (" + std::to_string(text.size() - end) + " bytes cut)";
}

std::optional<std::vector<PrintArg>> boundedForLog(const std::vector<PrintArg>& args, std::size_t maxLine) {
    // The quick look: stops at the first control character or once the texts outgrow the line.
    bool fine = true;
    std::size_t total = 0;
    for (const auto& a : args) {
        const std::string* t = textOf(a);
        if (!t) continue;
        total += t->size();
        if (total > maxLine) {
            fine = false;
            break;
        }
        for (std::size_t i = 0; i < t->size() && fine;) {
            const std::size_t n = printableAt(*t, i);
            fine = n > 0;
            i += n;
        }
        if (!fine) break;
    }
    if (fine) return std::nullopt;

    std::vector<PrintArg> out;
    out.reserve(args.size());
    std::size_t room = maxLine;
    std::size_t cut = 0;
    std::string* last = nullptr;  // the last text kept, which takes the note
    for (const auto& a : args) {
        const std::string* t = textOf(a);
        if (!t) {
            if (cut == 0) out.push_back(a);
            continue;
        }
        if (cut > 0) {  // the line is full: later texts are left out whole
            cut += t->size();
            continue;
        }
        std::string kept;
        kept.reserve(std::min(t->size(), room) + 16);
        std::size_t i = 0;
        while (i < t->size()) {
            char piece[8];
            std::size_t pieceLen = 0, used = 1;
            const auto c = static_cast<unsigned char>((*t)[i]);
            const std::size_t printable = printableAt(*t, i);
            if (printable == 0) {
                if (c == '\n')
                    pieceLen = static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "\\n"));
                else if (c == '\r')
                    pieceLen = static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "\\r"));
                else if (c == '\t')
                    pieceLen = static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "\\t"));
                else if (c1ControlAt(*t, i)) {
                    pieceLen = static_cast<std::size_t>(
                        std::snprintf(piece, sizeof piece, "\\u%04x", static_cast<unsigned char>((*t)[i + 1])));
                    used = 2;
                } else {
                    // Any other byte alone: the bytes after it are looked at afresh.
                    pieceLen = static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "\\x%02x", c));
                }
            } else {
                used = printable;
            }
            const std::size_t need = pieceLen ? pieceLen : used;
            if (need > room) break;
            if (pieceLen)
                kept.append(piece, pieceLen);
            else
                kept.append(*t, i, used);
            room -= need;
            i += used;
        }
        cut += t->size() - i;
        if (std::holds_alternative<ObjectIdentity>(a)) {
            out.push_back(ObjectIdentity{std::move(kept)});
            last = &std::get<ObjectIdentity>(out.back()).text;
        } else {
            out.push_back(std::move(kept));
            last = &std::get<std::string>(out.back());
        }
    }
    if (cut > 0 && last) *last += " ... (" + std::to_string(cut) + " bytes cut)";
    return out;
}

}  // namespace platform
