// The key tables are hand-written data read three ways (by code, by name, by SDL key): a duplicate or a row that
// disagrees with another of the same code goes unnoticed by any one reader, so the tables are checked whole.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "modules/core/keycodes.h"
#include "platform/ui/KeyTable.h"

namespace {

using platform::KeyPlatform;

struct Run {
    int firstCode;
    char firstChar;
    int count;  // codes and characters count up together; 1 for a single key
};

// Every code that has a key character, and its character: the app's whole routing. Any other code is unknown.
std::map<int, std::string> charactersOf(const std::vector<Run>& runs, const std::map<int, std::string>& others) {
    std::map<int, std::string> out = others;
    for (const Run& r : runs)
        for (int i = 0; i < r.count; ++i) out[r.firstCode + i] = std::string(1, static_cast<char>(r.firstChar + i));
    return out;
}

const std::map<KeyPlatform, std::map<int, std::string>> kCharacters = {
    {KeyPlatform::Windows,
     charactersOf({{48, '0', 10}, {65, 'a', 26}, {96, '0', 10}},
                  {{13, "enter"}, {106, "*"}, {107, "+"}, {108, ","}, {109, "-"}, {110, "."}, {111, "/"}})},
    {KeyPlatform::Android,
     charactersOf({{7, '0', 10}, {29, 'a', 26}, {144, '0', 10}},
                  {{17, "*"},  {18, "#"},  {55, ","},      {56, "."},  {62, " "},  {66, "enter"}, {68, "`"},
                   {69, "-"},  {70, "="},  {71, "["},      {72, "]"},  {73, "\\"}, {74, ";"},     {75, "'"},
                   {76, "/"},  {77, "@"},  {81, "+"},      {154, "/"}, {155, "*"}, {156, "-"},    {157, "+"},
                   {158, "."}, {159, ","}, {160, "enter"}, {161, "="}, {162, "("}, {163, ")"}})},
};

TEST(KeyTable, EachCodeHasTheDocumentedCharacterAndNoOtherCodeHasOne) {
    for (const auto& [platform, expected] : kCharacters) {
        SCOPED_TRACE(platform == KeyPlatform::Android ? "android" : "windows");
        const auto& table = keycodes::forPlatform(platform);
        std::map<int, std::string> actual;
        for (int code = 0; code < 400; ++code) {
            const std::string c = keycodes::lookup(table, code);
            if (c != "unknown key " + std::to_string(code)) actual[code] = c;
        }
        EXPECT_EQ(actual, expected);
    }
}

TEST(KeyTable, RowsAgreeWithEachOther) {
    for (const KeyPlatform platform : {KeyPlatform::Windows, KeyPlatform::Android}) {
        SCOPED_TRACE(platform == KeyPlatform::Android ? "android" : "windows");
        std::set<std::int32_t> sdlKeys;
        std::map<int, std::string> characterOfCode;
        std::map<std::string, std::string> characterOfName;
        for (const platform::Key& k : platform::keyTable(platform).keys()) {
            SCOPED_TRACE(k.name + " " + std::to_string(k.code));
            EXPECT_GT(k.code, 0);
            EXPECT_FALSE(k.name.empty());
            // A second row for the same SDL key could never be reached: the window would report the first.
            EXPECT_NE(k.sdlKey, 0);
            EXPECT_TRUE(sdlKeys.insert(k.sdlKey).second) << "a second row for one SDL key";
            // Look-ups take the first row of a code or a name; a later row that routes differently would be wrong
            // in one reader and right in another.
            EXPECT_EQ(characterOfCode.emplace(k.code, k.character).first->second, k.character)
                << "two characters for one code";
            EXPECT_EQ(characterOfName.emplace(k.name, k.character).first->second, k.character)
                << "two characters for one name";
        }
        for (const char* name : {"back", "enter", "numPadEnter", "backspace", "space"})
            EXPECT_NE(platform::keyTable(platform).byName(name), nullptr) << name;
    }
}

// A key both platforms have goes by one name, so a script or a test names it the same on either.
TEST(KeyTable, AKeyHasOneNameOnEveryPlatform) {
    std::map<std::int32_t, std::string> windowsNames;
    for (const platform::Key& k : platform::keyTable(KeyPlatform::Windows).keys()) windowsNames[k.sdlKey] = k.name;
    for (const platform::Key& k : platform::keyTable(KeyPlatform::Android).keys()) {
        auto it = windowsNames.find(k.sdlKey);
        if (it == windowsNames.end()) continue;
        EXPECT_EQ(k.name, it->second) << "Android " << k.code;
    }
}

}  // namespace
